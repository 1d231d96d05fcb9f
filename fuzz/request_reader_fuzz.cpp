// The simulator's request reader fed arbitrary request bodies: the request name and the value of
// every tag a client sends, and the entity coding that the values pass through both ways.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "request_reader.h"

namespace {

const char* const kTags[] = {
    "USER_ID",  "PASSWORD", "OLD_PASSWORD", "NEW_PASSWORD", "SESSION_ID", "CUSTOMER_ID",
    "BUY_SELL", "COMMODITY_ID", "PRICE",    "QTY",          "SETTLE_BASIS", "CLOSEMODE",
    "TIMEFLAG", "ORDER_NO", "STARTNUM",     "RECCNT",       "LAST_TRADE_ID", "CU_LG", "",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    (void)veldsim::RequestName(body);
    for (const char* tag : kTags) {
        const std::string value = veldsim::RequestValue(body, tag);
        FUZZ_CHECK(veldsim::HasTag(body, tag) || value.empty());
        if (!value.empty()) FUZZ_CHECK(value.find_first_of(" \t\r\n") != 0);
    }
    // Escaping then decoding gives the text back, whatever it holds.
    FUZZ_CHECK(veldsim::DecodeEntities(veldsim::EscapeText(body)) == body);
    const std::string decoded = veldsim::DecodeEntities(body);
    FUZZ_CHECK(decoded.size() <= body.size());
    return 0;
}
