// The order and trade record parsers fed arbitrary list replies, one record per "<REC>" as the
// order and trade queries and the market watch read them, with the promises the host relies on:
// every text field ends within its bytes, the reserved bytes stay zero, and the flags hold only the
// values the host knows.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "handlers/order_record.h"
#include "handlers/trade_record.h"
#include "protocol/reply_scanner.h"

namespace {

bool Zero(const std::uint8_t* bytes, std::size_t size)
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

bool OneOf(char c, const char* values, bool zeroAllowed)
{
    return (zeroAllowed && c == '\0') || (c != '\0' && std::strchr(values, c) != nullptr);
}

void Check(const orva::OrderRecord& r)
{
    FUZZ_CHECK(Zero(r.zero0, sizeof r.zero0) && Zero(r.zero16, sizeof r.zero16));
    FUZZ_CHECK(Zero(r.zero104, sizeof r.zero104) && r.zero127 == 0);
    FUZZ_CHECK(Zero(r.zero148, sizeof r.zero148) && Zero(r.zero174, sizeof r.zero174));
    FUZZ_CHECK(EndsWithin(r.contractCode) && EndsWithin(r.statusText) && EndsWithin(r.orderNumber));
    FUZZ_CHECK(EndsWithin(r.timeOfDay) && EndsWithin(r.wdt));
    FUZZ_CHECK(OneOf(r.direction, "01", true));
    FUZZ_CHECK(OneOf(r.openClose, "01", true));
    FUZZ_CHECK(r.marker103 == '1');
    FUZZ_CHECK(OneOf(r.state, "3105a", false));
    FUZZ_CHECK(r.stateMark == (r.state == 'a' ? '\0' : '3'));
    FUZZ_CHECK((r.state == 'a') == (r.statusText[0] == '\0'));
    FUZZ_CHECK(r.price == r.price);     // never NaN
    if (orva::IsListedOrder(r)) FUZZ_CHECK(r.orderNumber[0] && r.contractCode[0] && r.quantity != 0);
}

void Check(const orva::TradeRecord& r)
{
    FUZZ_CHECK(Zero(r.zero43, sizeof r.zero43) && Zero(r.zero66, sizeof r.zero66) && Zero(r.zero93, sizeof r.zero93));
    FUZZ_CHECK(EndsWithin(r.contractCode) && EndsWithin(r.orderNumber) && EndsWithin(r.tradeNumber));
    FUZZ_CHECK(EndsWithin(r.timeOfDay));
    FUZZ_CHECK(OneOf(r.direction, "01", true));
    FUZZ_CHECK(OneOf(r.openClose, "01", true));
    FUZZ_CHECK(r.category == '1');
    FUZZ_CHECK(r.price == r.price);     // never NaN
    if (orva::IsListedTrade(r)) FUZZ_CHECK(r.tradeNumber[0] && r.orderNumber[0] && r.contractCode[0] && r.quantity != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orva::ServerReply reply;
    reply.completed = true;
    reply.text.assign(reinterpret_cast<const char*>(data), size);
    orva::ForEachRecord(reply, [](const orva::RecordView& record) {
        Check(orva::ParseOrderRecord(record));
        Check(orva::ParseTradeRecord(record));
    });
    return 0;
}
