// What the host may rely on in every record the library hands it, checked on records from
// arbitrary replies: each text field ends within its bytes, the reserved bytes are zero, and each
// flag holds one of the values the host knows.
#pragma once

#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "session/contract_record.h"
#include "session/order_record.h"
#include "session/trade_record.h"

namespace fuzz {

inline bool Zero(const std::uint8_t* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

template <std::size_t N>
bool EndsWithin(const char (&field)[N])
{
    return std::memchr(field, '\0', N) != nullptr;
}

inline bool OneOf(char c, const char* values, bool zeroAllowed)
{
    return (zeroAllowed && c == '\0') || (c != '\0' && std::strchr(values, c) != nullptr);
}

// openCloseFlags: "01" as parsed, "013" once the close-today mark may have been applied.
inline void CheckRecord(const orva::OrderRecord& r, const char* openCloseFlags = "01")
{
    FUZZ_CHECK(Zero(r.zero0, sizeof r.zero0) && Zero(r.zero16, sizeof r.zero16));
    FUZZ_CHECK(Zero(r.zero104, sizeof r.zero104) && r.zero127 == 0);
    FUZZ_CHECK(Zero(r.zero148, sizeof r.zero148) && Zero(r.zero174, sizeof r.zero174));
    FUZZ_CHECK(EndsWithin(r.contractCode) && EndsWithin(r.statusText) && EndsWithin(r.orderNumber));
    FUZZ_CHECK(EndsWithin(r.timeOfDay) && EndsWithin(r.wdt));
    FUZZ_CHECK(OneOf(r.direction, "01", true));
    FUZZ_CHECK(OneOf(r.openClose, openCloseFlags, true));
    FUZZ_CHECK(r.marker103 == '1');
    FUZZ_CHECK(OneOf(r.state, "3105a", false));
    FUZZ_CHECK(r.stateMark == (r.state == 'a' ? '\0' : '3'));
    FUZZ_CHECK((r.state == 'a') == (r.statusText[0] == '\0'));
    FUZZ_CHECK(r.price == r.price);     // never NaN
    if (orva::IsListedOrder(r)) FUZZ_CHECK(r.orderNumber[0] && r.contractCode[0] && r.quantity != 0);
}

inline void CheckRecord(const orva::TradeRecord& r, const char* openCloseFlags = "01")
{
    FUZZ_CHECK(Zero(r.zero43, sizeof r.zero43) && Zero(r.zero66, sizeof r.zero66) && Zero(r.zero93, sizeof r.zero93));
    FUZZ_CHECK(EndsWithin(r.contractCode) && EndsWithin(r.orderNumber) && EndsWithin(r.tradeNumber));
    FUZZ_CHECK(EndsWithin(r.timeOfDay));
    FUZZ_CHECK(OneOf(r.direction, "01", true));
    FUZZ_CHECK(OneOf(r.openClose, openCloseFlags, true));
    FUZZ_CHECK(r.category == '1');
    FUZZ_CHECK(r.price == r.price);
    if (orva::IsListedTrade(r)) FUZZ_CHECK(r.tradeNumber[0] && r.orderNumber[0] && r.contractCode[0] && r.quantity != 0);
}

inline void CheckRecord(const orva::ContractRecord& r)
{
    FUZZ_CHECK(EndsWithin(r.contractCode) && EndsWithin(r.exchangeCode) && EndsWithin(r.contractName));
    FUZZ_CHECK(Zero(r.zero36, sizeof r.zero36) && Zero(r.zero52, sizeof r.zero52));
    FUZZ_CHECK(r.tradable == 1);
    FUZZ_CHECK(r.tickSize == r.tickSize);
}

}  // namespace fuzz
