// The order list: one OrderRecord per listed order, and the known-orders file rebuilt from it.
#include "handlers/handlers.h"
#include "protocol/reply_scanner.h"
#include "protocol/request_catalogue.h"
#include "session/host_notice.h"
#include "session/order_files.h"
#include "session/order_record.h"
#include "session/session_state.h"

namespace orva {

Outcome RunOrderQuery(const ServerCall& call)
{
    ServerLockGuard lock;

    ServerReply reply = SendMyWeekOrderQuery(call);
    const Verdict verdict = JudgeReply(reply);
    // The known orders stay as they were: forgetting them without a new list would let the next
    // submission take an older twin for its new order.
    if (verdict.failed) return Outcome::Failure(ORVA_NOTICE_ORDER_FAILED, verdict.text, std::move(lock));

    // The list has arrived, so it replaces what was known; the snapshot goes too and is made anew by
    // the next submission or the market watch.
    OrderFiles files;
    bool whole = true;
    NoticeBatch batch;
    ForEachRecord(reply, [&](const RecordView& order) {
        OrderRecord record = ParseOrderRecord(order);
        if (!IsListedOrder(record)) return;
        files.AddKnown(record.orderNumber);
        files.ApplyCloseMode(record);
        // An order without a block is not posted, yet it is known all the same.
        if (!PostRecordNotice(ORVA_NOTICE_ORDER, &record, sizeof record)) whole = false;
    });
    files.FinishKnown();
    // A list that the host did not get whole ends with its failure notice (no block), never with
    // the end that would tell it that it has every order.
    return Outcome::EndOfList(whole ? ORVA_NOTICE_ORDER : ORVA_NOTICE_ORDER_FAILED, std::move(lock));
}

}  // namespace orva
