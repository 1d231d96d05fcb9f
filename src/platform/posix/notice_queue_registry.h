// The one door from the POSIX host-window services into the notice queues: PostNotice, in
// host_window.cpp as on Windows, hands its notice to the queue that the window value names.
#pragma once

#include <cstdint>

#include "orvatrader.h"

namespace plat {

// Appends the notice to the queue named by value and wakes a waiter. False when no such queue
// exists or it is being destroyed, as PostMessage fails for a window that is gone.
bool AppendToNoticeQueue(std::uintptr_t value, const OrvaNotice& notice);

}  // namespace plat
