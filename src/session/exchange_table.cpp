/*
 * Finds the customer id for an exchange code by walking the session's exchange table from row 0,
 * comparing codes without regard to ASCII case.
 */
#include "session/exchange_table.h"

#include <cstddef>
#include <cstring>

#include "platform/gb_text.h"
#include "session/session_state.h"

namespace orva {

namespace {

constexpr std::size_t kTableRows = sizeof(ExchangeTable::rows) / sizeof(ExchangeRow);

}  // namespace

bool SameTextIgnoringCase(const char* a, const char* b)
{
    return plat::gb_text::EqualNoCase(a, std::strlen(a), b, std::strlen(b));
}

const char* CustomerIdOf(const char* exchangeCode)
{
    const ExchangeTable& table = Session().exchanges;
    for (std::size_t i = 0; i < kTableRows; ++i) {
        const ExchangeRow& row = table.rows[i];
        // The first empty code marks the end of the filled rows; nothing after it is looked at.
        if (row.code[0] == '\0') break;
        if (SameTextIgnoringCase(row.code, exchangeCode)) return row.customerId;
    }
    return "";
}

}  // namespace orva
