#include "interface/request_worker.h"

#include "handlers/handlers.h"
#include "handlers/host_notice.h"
#include "handlers/request_kinds.h"
#include "handlers/session_state.h"
#include "platform/platform.h"
#include "protocol/reply_scanner.h"

namespace orva {

namespace {

// What the host is told when a handler could not finish (nothing may be thrown into the host).
const char kRequestNotCompletedText[] = "请求处理失败，请稍后重试。";

Outcome RunHandler(std::int32_t kind)
{
    switch (kind) {
#define ORVA_REQUEST_KIND_CASE(name, number, handler, failure, busy) \
    case kRequest##name:                                             \
        return handler();
        ORVA_REQUEST_KINDS(ORVA_REQUEST_KIND_CASE)
#undef ORVA_REQUEST_KIND_CASE
    default:
        return Outcome();   // a kind nobody handles only frees the slot
    }
}

std::uint32_t FailureCodeOf(std::int32_t kind)
{
    switch (kind) {
#define ORVA_REQUEST_KIND_FAILURE(name, number, handler, failure, busy) \
    case kRequest##name:                                                \
        return failure;
        ORVA_REQUEST_KINDS(ORVA_REQUEST_KIND_FAILURE)
#undef ORVA_REQUEST_KIND_FAILURE
    default:
        return 0;
    }
}

// A handler that threw has left the ServerLock on its way out. The request still ends as every
// request does, under the lock: the failure goes where the host looks for the request's answer
// (for a submission its result, for a cancellation the refusal record with the order's number).
void EndFailedRequest(std::int32_t kind)
{
    ServerLockGuard lock;
    if (!ThreadServesCurrentSession()) return;
    if (kind == kRequestPlaceOrder) {
        RequestBlock& request = Session().request;
        request.result = -1;
        CopyServerText(request.message, sizeof request.message, kRequestNotCompletedText);
    }
    Outcome outcome = kind == kRequestCancelOrder ? RefuseCancel(kRequestNotCompletedText, ServerLockGuard::None())
                                                  : Outcome();
    SetIdle();
    outcome.Post();
    const std::uint32_t code = FailureCodeOf(kind);
    if (code != 0 && kind != kRequestCancelOrder) PostFailureNotice(code, kRequestNotCompletedText);
}

}  // namespace

void ServeRequest(std::int32_t kind)
{
    try {
        Outcome outcome = RunHandler(kind);
        // A worker that log-out left behind has no slot to free any more: the slot and the host
        // window may already be the next session's. Its outcome goes with it (SessionActive is
        // false on its thread, so nothing is posted).
        if (!ThreadServesCurrentSession()) return;
        SetIdle();
        outcome.Post();
    } catch (...) {
        EndFailedRequest(kind);
    }
}

BusyNotice BusyNoticeOf(std::int32_t kind)
{
    switch (kind) {
#define ORVA_REQUEST_KIND_BUSY(name, number, handler, failure, busy) \
    case kRequest##name:                                             \
        return BusyNotice{failure, busy};
        ORVA_REQUEST_KINDS(ORVA_REQUEST_KIND_BUSY)
#undef ORVA_REQUEST_KIND_BUSY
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
        const std::int32_t kind = Session().request.kind;
        if (kind == kRequestStop) break;
        ServeRequest(kind);
        if (!ThreadServesCurrentSession()) break;
    }
    plat::ComUninitialize();
    return 0;
}

}  // namespace orva
