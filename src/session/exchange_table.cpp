#include "session/exchange_table.h"

#include <cstddef>

#include "session/session_state.h"

namespace orva {

namespace {

constexpr std::size_t kTableRows = sizeof(ExchangeTable::rows) / sizeof(ExchangeRow);

char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool SameTextIgnoringCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b)) return false;
        if (*a == '\0') return true;
    }
}

const char* CustomerIdOf(const char* exchangeCode)
{
    const ExchangeTable& table = Session().exchanges;
    for (std::size_t i = 0; i < kTableRows; ++i) {
        const ExchangeRow& row = table.rows[i];
        if (row.code[0] == '\0') break;
        if (SameTextIgnoringCase(row.code, exchangeCode)) return row.customerId;
    }
    return "";
}

}  // namespace orva
