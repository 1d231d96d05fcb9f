// Every request handler fed arbitrary server replies through the fake exchange, as the request
// worker serves them: the handler's exchanges, its files in the user folder, its notices, and the
// end of the request, whatever the server answered.
//
// Input: two bytes that choose the requests served one after the other (so that one request may
// find what an earlier one left: the contract list's exchange table, the order files), a byte that
// chooses the host's parameters, then the replies, separated by NUL bytes (see fake_exchange.h).
#include <cstdint>
#include <cstring>
#include <iterator>

#include "fake_exchange.h"
#include "fuzz_support.h"
#include "interface/request_worker.h"
#include "offline_session.h"
#include "protocol/reply_scanner.h"
#include "session/request_kinds.h"
#include "session/session_state.h"

namespace {

const std::int32_t kKinds[] = {
#define ORVA_FUZZ_KIND(name, number, handler, failure, busy) orva::kRequest##name,
    ORVA_REQUEST_KINDS(ORVA_FUZZ_KIND)
#undef ORVA_FUZZ_KIND
};

// The host's side of a request, as the exports leave it in the RequestBlock.
struct HostParameters {
    const char* textA;      // contract code, old password
    const char* textB;      // exchange code, new password
    std::uint32_t side, openClose, volume;
    double price;
    const char* orderNumber;    // of the host's record that a cancellation names
};

const HostParameters kParameters[] = {
    {"AG", "SG", 0, 0, 2, 4000.0, "1001"},
    {"CU", "sg", 1, 2, 1, 52100.5, "1002"},
    {"123456", "654321", 1, 1, 500, 0.01, "999999999999"},
    {"PT", "PM", 1, 0, 0, 1e12, ""},
    {"AG\xb0\xd7", "SG", 0, 1, 4294967295u, -1.0, "1001\xb0"},
};

void PrepareRequest(std::int32_t kind, const HostParameters& p)
{
    orva::RequestBlock& request = orva::Session().request;
    std::memset(&request, 0, sizeof request);
    request.kind = kind;
    orva::CopyHostText(request.textA, sizeof request.textA, p.textA);
    orva::CopyHostText(request.textB, sizeof request.textB, p.textB);
    request.side = p.side;
    request.openClose = p.openClose;
    request.volume = p.volume;
    request.price = p.price;
    // A cancellation names a record the host received earlier.
    orva::OrderRecord record;
    std::memset(&record, 0, sizeof record);
    orva::CopyServerText(record.orderNumber, sizeof record.orderNumber, p.orderNumber);
    orva::CopyServerText(record.contractCode, sizeof record.contractCode, p.textA);
    record.marker103 = '1';
    record.state = 'a';
    record.quantity = 2;
    static_assert(sizeof record == sizeof request.orderToCancel, "the host's record");
    std::memcpy(request.orderToCancel, &record, sizeof record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzz::OfflineSession session;
    if (size < 3) return -1;
    // The account statement is written to the host's current folder.
    const fuzz::InScratchFolder here;
    session.Reset();
    fuzz::SetReplies(fuzz::SplitReplies(reinterpret_cast<const char*>(data) + 3, size - 3));
    const HostParameters& parameters = kParameters[data[2] % std::size(kParameters)];
    for (int i = 0; i < 2; ++i) {
        // The last choice of each byte serves nothing, so one request alone is tried as well.
        const std::size_t pick = data[i] % (std::size(kKinds) + 1);
        if (pick == std::size(kKinds)) continue;
        PrepareRequest(kKinds[pick], parameters);
        orva::ServeRequest(kKinds[pick]);
        // A submission's result stays in the request block for the export to copy out.
        const orva::RequestBlock& request = orva::Session().request;
        FUZZ_CHECK(std::memchr(request.message, '\0', sizeof request.message) != nullptr);
        FUZZ_CHECK(std::memchr(request.orderNumber, '\0', sizeof request.orderNumber) != nullptr);
        session.Drain();
    }
    return 0;
}
