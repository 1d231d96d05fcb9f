// The password change: the old and the new trading password go to the server, and the session's
// password becomes the new one only once the server has accepted it.
#include "handlers/handlers.h"
#include "protocol/reply_scanner.h"
#include "protocol/request_catalogue.h"
#include "session/session_state.h"

namespace orva {

// An exchange that failed after the request may have reached the server, or a reply that does not
// say what the server did, leaves the password in doubt: the server may hold the new one while the
// session keeps the old. Saying only that the server was disconnected, or that its answer could not
// be read, would let the user believe the old password still holds there.
const char kPasswordOutcomeUnknownText[] = "密码修改结果未知，请重新登录确认。";

Outcome RunPasswordChange(const ServerCall& call)
{
    SessionState& s = Session();
    const RequestBlock& request = s.request;
    ServerLockGuard lock;

    ServerReply reply = SendChangePassword(call, request.textA, request.textB);
    const Verdict verdict = JudgeReply(reply);
    if (verdict.failed) {
        const char* text = verdict.outcomeUnknown ? kPasswordOutcomeUnknownText : verdict.text;
        return Outcome::Failure(ORVA_NOTICE_PASSWORD_FAILED, text, std::move(lock));
    }

    // Only the trading password (kind 0) reaches this handler; the export has checked that the new
    // one fits the session's field, so it is kept exactly as typed.
    if (request.side == 0) CopyHostText(s.password, sizeof s.password, request.textB);
    return Outcome::EndOfList(ORVA_NOTICE_PASSWORD_CHANGED, std::move(lock));
}

}  // namespace orva
