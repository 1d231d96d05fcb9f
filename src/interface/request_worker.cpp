#include "interface/request_worker.h"

#include "handlers/handlers.h"
#include "handlers/session_state.h"
#include "platform/platform.h"

namespace orva {

std::uint32_t RequestWorker(void*)
{
    plat::ComInitialize();
    for (;;) {
        // Log-in never starts the worker without its events; a wait that fails all the same can
        // never succeed later, so the worker ends rather than spin.
        if (plat::WaitForEvent(Library().workEvent, plat::kInfinite) != plat::WaitResult::Signaled)
            break;
        // The kind stays as it is after the request: the next export overwrites it. Each handler
        // frees the slot itself, before its last notice; only the kinds without one are freed here.
        const std::int32_t kind = Session().request.kind;
        if (kind == kRequestStop) break;
        switch (kind) {
        case kRequestContracts: RunContractQuery(); break;
        case kRequestPlaceOrder: RunOrderInsert(); break;
        case kRequestCancelOrder: RunOrderCancel(); break;
        case kRequestAccount: RunAccountQuery(); break;
        case kRequestPositions: RunPositionQuery(); break;
        case kRequestTrades: RunTradeQuery(); break;
        case kRequestOrders: RunOrderQuery(); break;
        case kRequestChangePassword: RunPasswordChange(); break;
        case kRequestSinglePosition: RunSinglePositionQuery(); break;
        default: SetIdle(); break;      // the quote, and any kind nobody handles
        }
    }
    plat::ComUninitialize();
    return 0;
}

}  // namespace orva
