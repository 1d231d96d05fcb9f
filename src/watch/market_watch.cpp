// Not built yet: the watcher only waits for the StopEvent, one round every 2000 ms.
#include "watch/market_watch.h"

#include "handlers/session_state.h"
#include "platform/platform.h"

namespace orva {

std::uint32_t RunMarketWatch(void*)
{
    plat::ComInitialize();
    for (;;) {
        plat::EventHandle stop = Library().stopEvent;
        if (stop == nullptr) break;
        if (plat::WaitForEvent(stop, 2000) != plat::WaitResult::TimedOut) break;
    }
    plat::ComUninitialize();
    return 0;
}

}  // namespace orva
