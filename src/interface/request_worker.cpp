#include "interface/request_worker.h"

#include <optional>

#include "handlers/handlers.h"
#include "platform/platform.h"
#include "protocol/reply_scanner.h"
#include "session/host_notice.h"
#include "session/request_kinds.h"
#include "session/session_state.h"

namespace orva {

namespace {

// What the host is told when a handler could not finish (nothing may be thrown into the host).
const char kRequestNotCompletedText[] = "请求处理失败，请稍后重试。";

Outcome RunHandler(std::int32_t kind, const ServerCall& call)
{
    switch (kind) {
#define ORVA_REQUEST_KIND_CASE(name, number, handler, failure, busy) \
    case kRequest##name:                                             \
        return handler(call);
        ORVA_REQUEST_KINDS(ORVA_REQUEST_KIND_CASE)
#undef ORVA_REQUEST_KIND_CASE
    default:
        return Outcome();   // a kind nobody handles only frees the slot
    }
}

// A handler that threw has left the ServerLock on its way out. The request still ends as every
// request does, under the lock: the failure goes where the host looks for the request's answer (for
// a submission its result, for a cancellation the refusal record with the order's number). A
// submission or a password change may have reached the server before the handler gave up, so the
// host is told that their outcome is unknown rather than that they failed.
void EndFailedRequest(std::int32_t kind)
{
    ServerLockGuard lock;
    if (!ThreadServesCurrentSession()) return;
    if (kind == kRequestPlaceOrder) {
        RequestBlock& request = Session().request;
        request.result = -1;
        CopyServerText(request.message, sizeof request.message, kOrderOutcomeUnknownText);
    }
    Outcome outcome = kind == kRequestCancelOrder ? RefuseCancel(kRequestNotCompletedText, ServerLockGuard::None())
                                                  : Outcome();
    SetIdle();
    outcome.Post();
    const std::uint32_t code = BusyNoticeOf(kind).code;
    if (code == 0 || kind == kRequestCancelOrder) return;
    PostFailureNotice(code, kind == kRequestChangePassword ? kPasswordOutcomeUnknownText : kRequestNotCompletedText);
}

}  // namespace

void ServeRequest(std::int32_t kind)
{
    // Only the handler is inside the barrier: once the slot is free the request is over, and a
    // failure after that must not end it a second time.
    // What the handler serves the request with, made once: the exchange and who sends.
    const ServerCall call = CurrentCall();
    std::optional<Outcome> outcome;
    try {
        outcome.emplace(RunHandler(kind, call));
    } catch (...) {
        EndFailedRequest(kind);
        return;
    }
    // A worker that log-out left behind has no slot to free any more: the slot and the host window
    // may already be the next session's. Its outcome goes with it (SessionActive is false on its
    // thread, so nothing is posted).
    if (!ThreadServesCurrentSession()) return;
    SetIdle();
    outcome->Post();
}

BusyNotice BusyNoticeOf(std::int32_t kind)
{
    switch (kind) {
#define ORVA_REQUEST_KIND_NOTICE(name, number, handler, failure, busy) \
    case kRequest##name:                                               \
        return BusyNotice{failure, busy};
        ORVA_REQUEST_KINDS(ORVA_REQUEST_KIND_NOTICE)
#undef ORVA_REQUEST_KIND_NOTICE
    default:
        return BusyNotice{0, nullptr};
    }
}

std::uint32_t RequestWorker(void* generation)
{
    BindThreadToSession(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(generation)));
    plat::ComInitialize();
    for (;;) {
        // Log-in never starts the worker without its events; a wait that fails all the same can
        // never succeed later, so the worker ends rather than spin.
        if (plat::WaitForEvent(Library().workEvent, plat::kInfinite) != plat::WaitResult::Signaled) break;
        // A worker told to stop ends whatever the events say: by the stop value, or because log-out
        // gave up waiting for it and the session it served is over.
        if (!ThreadServesCurrentSession()) break;
        // The kind stays as it is after the request: the next export overwrites it.
        const std::int32_t kind = RequestKindNow();
        if (kind == kRequestStop) break;
        ServeRequest(kind);
        if (!ThreadServesCurrentSession()) break;
    }
    plat::ComUninitialize();
    return 0;
}

}  // namespace orva
