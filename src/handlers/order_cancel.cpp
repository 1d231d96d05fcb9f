// Cancelling one order: the server is asked by order number, and the host then receives the order
// as the fresh order list shows it, or its own record when the list does not show it.
#include <cstring>

#include "handlers/handlers.h"
#include "protocol/reply_scanner.h"
#include "protocol/request_catalogue.h"
#include "session/exchange_table.h"
#include "session/host_notice.h"
#include "session/order_files.h"
#include "session/order_record.h"
#include "session/session_state.h"

namespace orva {

namespace {

// The refusal tells the host which order stayed, by the 13 bytes of its own number field.
using CancelFailureRecord = ::OrvaCancelFailureRecord;

}  // namespace

Outcome RefuseCancel(const char* text, ServerLockGuard lock)
{
    CancelFailureRecord failure;
    std::memset(&failure, 0, sizeof failure);
    std::memcpy(failure.orderNumber, Session().request.orderToCancel + offsetof(OrderRecord, orderNumber),
                sizeof failure.orderNumber);
    CopyServerText(failure.message, sizeof failure.message, text);
    return Outcome::Record(ORVA_NOTICE_CANCEL_FAILED, &failure, sizeof failure, std::move(lock), true);
}

Outcome RunOrderCancel(const ServerCall& call)
{
    SessionState& s = Session();
    const unsigned char* hostRecord = s.request.orderToCancel;
    const std::size_t numberOffset = offsetof(OrderRecord, orderNumber);
    const std::size_t numberBytes = sizeof(OrderRecord::orderNumber);

    char orderNumber[numberBytes + 1] = {};
    std::memcpy(orderNumber, hostRecord + numberOffset, numberBytes);

    ServerLockGuard lock;
    ServerReply reply = SendOrderCancel(call, orderNumber);
    const Verdict verdict = JudgeReply(reply, sizeof CancelFailureRecord{}.message);
    // A cancellation whose outcome is unknown (the exchange failed after it went out, or the reply
    // says nothing readable) ends as a failed exchange always has: the refusal record with the
    // order's number and the text, so that the host asks the order list how the order stands
    // rather than being told that it was cancelled.
    if (verdict.failed) return RefuseCancel(verdict.text, std::move(lock));

    // Without a block there is nothing to report the order in: the host hears only that the
    // cancellation went through, and the list is not fetched.
    void* block = TakeResultBlock();
    if (block == nullptr) return Outcome::EndOfList(ORVA_NOTICE_ORDER_CHANGED, std::move(lock));

    // Until the list shows the order, the host's own record is the best account of it.
    OrderRecord report;
    std::memcpy(&report, hostRecord, sizeof report);
    ServerReply list = SendMyWeekOrderQuery(call);
    if (!JudgeReply(list).failed) {
        OrderFiles files;
        ForEachRecord(list, [&](const RecordView& listed) {
            OrderRecord record = ParseOrderRecord(listed);
            if (!IsListedOrder(record) || !SameTextIgnoringCase(record.orderNumber, orderNumber)) return;
            files.ApplyCloseMode(record);
            report = record;
        });
    }
    std::memcpy(block, &report, sizeof report);
    return Outcome::Block(ORVA_NOTICE_ORDER_CHANGED, block, std::move(lock));
}

}  // namespace orva
