// The order and trade record parsers fed arbitrary list replies, one record per "<REC>" as the
// order and trade queries and the market watch read them, with the promises the host relies on:
// every text field ends within its bytes, the reserved bytes stay zero, and the flags hold only the
// values the host knows.
#include <cstdint>

#include "protocol/reply_scanner.h"
#include "record_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orva::ServerReply reply;
    reply.completed = true;
    reply.text.assign(reinterpret_cast<const char*>(data), size);
    orva::ForEachRecord(reply, [](const orva::RecordView& record) {
        fuzz::CheckRecord(orva::ParseOrderRecord(record));
        fuzz::CheckRecord(orva::ParseTradeRecord(record));
    });
    return 0;
}
