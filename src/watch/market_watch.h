// The market watcher thread: polls the server's clock, tells the host when the market opens and
// closes, and reports new fills and the changed order.
#pragma once

#include <cstdint>

namespace orva {

// Thread entry; returns 0 when the StopEvent ends the thread.
std::uint32_t RunMarketWatch(void* ignored);

}  // namespace orva
