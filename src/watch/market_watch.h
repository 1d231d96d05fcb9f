// The market watcher thread: polls the server's clock, tells the host when the market opens and
// closes, and reports new fills and the changed order.
#pragma once

#include <cstdint>

namespace orva {

// Thread entry; returns 0 when the StopEvent ends the thread.
std::uint32_t RunMarketWatch(void* generation);   // the session's number, as for the request worker

#if defined(ORVA_TEST_HOOKS)
// Tests shorten the wait between two rounds (2000 ms); 0 restores it. Read at every wait, so it
// may be set while a watcher runs.
void SetMarketWatchIntervalForTesting(std::uint32_t ms);
#endif

}  // namespace orva
