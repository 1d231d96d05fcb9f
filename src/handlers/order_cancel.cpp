// Cancelling one order: the server is asked by order number, and the host then receives the order
// as the fresh order list shows it, or its own record when the list does not show it.
#include <cstring>

#include "handlers/exchange_table.h"
#include "handlers/handlers.h"
#include "handlers/host_notice.h"
#include "handlers/order_record.h"
#include "handlers/session_state.h"
#include "protocol/reply_scanner.h"
#include "protocol/request_catalogue.h"

namespace orva {

namespace {

// The refusal tells the host which order stayed, by the 13 bytes of its own number field.
struct CancelFailureRecord {
    unsigned char orderNumber[13];
    char message[256];
};
static_assert(sizeof(CancelFailureRecord) == 269, "13 bytes of order number, then 256 of text");
static_assert(offsetof(CancelFailureRecord, message) == 13, "message at 13");

}  // namespace

void RunOrderCancel()
{
    SessionState& s = Session();
    const unsigned char* hostRecord = s.request.orderToCancel;
    const std::size_t numberOffset = offsetof(OrderRecord, orderNumber);
    const std::size_t numberBytes = sizeof(OrderRecord::orderNumber);

    char orderNumber[numberBytes + 1] = {};
    std::memcpy(orderNumber, hostRecord + numberOffset, numberBytes);

    ServerLockGuard lock;
    CancelFailureRecord failure;
    std::memset(&failure, 0, sizeof failure);
    ServerReply reply = SendOrderCancel(*Library().exchange, s.sessionId, s.userId, orderNumber);
    if (JudgeReply(reply, failure.message, sizeof failure.message).failed) {
        std::memcpy(failure.orderNumber, hostRecord + numberOffset, numberBytes);
        SetIdle();
        PostRecordNotice(notice::kCancelFailed, &failure, sizeof failure, true);
        return;
    }

    void* block = TakeResultBlock();
    if (block == nullptr) {
        SetIdle();
        PostBlockNotice(notice::kOrderChanged, nullptr);
        return;
    }

    // Until the list shows the order, the host's own record is the best account of it.
    OrderRecord report;
    std::memcpy(&report, hostRecord, sizeof report);
    ServerReply list = SendMyWeekOrderQuery(*Library().exchange, s.sessionId, s.userId);
    char ignored[16];
    if (!JudgeReply(list, ignored, sizeof ignored).failed) {
        for (const char* rec = FindTag(list.c_str(), "<REC>"); rec != nullptr; rec = FindTag(rec + 5, "<REC>")) {
            OrderRecord record = ParseOrderRecord(rec + 5);
            if (!IsListedOrder(record) || !SameTextIgnoringCase(record.orderNumber, orderNumber)) continue;
            ApplyCloseMode(record);
            report = record;
        }
    }
    std::memcpy(block, &report, sizeof report);
    SetIdle();
    PostBlockNotice(notice::kOrderChanged, block);
}

}  // namespace orva
