// The order list: one OrderRecord per listed order, and the known-orders file rebuilt from it.
#include <cstring>
#include <string>

#include "handlers/handlers.h"
#include "handlers/host_notice.h"
#include "handlers/order_record.h"
#include "handlers/session_state.h"
#include "platform/platform.h"
#include "protocol/reply_scanner.h"
#include "protocol/request_catalogue.h"

namespace orva {

void RunOrderQuery()
{
    SessionState& s = Session();
    ServerLockGuard lock;

    char failure[128];
    ServerReply reply = SendMyWeekOrderQuery(*Library().exchange, s.sessionId, s.userId);
    if (JudgeReply(reply, failure, sizeof failure).failed) {
        // The known orders stay as they were: forgetting them without a new list would let the
        // next submission take an older twin for its new order.
        SetIdle();
        PostFailureNotice(notice::kOrderFailed, failure);
        return;
    }

    // The list has arrived, so it replaces what was known; the snapshot goes too and is made anew
    // by the next submission or the market watch.
    std::string known = UserFilePath(kKnownOrdersFile);
    std::string snapshot = UserFilePath(kOrderSnapshotFile);
    plat::DeleteFile(known.c_str());
    plat::DeleteFile(snapshot.c_str());

    for (const char* rec = FindTag(reply.c_str(), "<REC>"); rec != nullptr; rec = FindTag(rec + 5, "<REC>")) {
        OrderRecord record = ParseOrderRecord(rec + 5);
        if (!IsListedOrder(record)) continue;
        if (UsableAsProfileKey(record.orderNumber))
            plat::ProfileWriteString(kKnownOrdersSection, record.orderNumber, "1", known.c_str());
        ApplyCloseMode(record);
        PostRecordNotice(notice::kOrder, &record, sizeof record);
    }

    SetIdle();
    PostPlainNotice(notice::kOrder, 0);
}

}  // namespace orva
