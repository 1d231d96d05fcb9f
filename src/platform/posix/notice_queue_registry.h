// The doors from the POSIX host-window services into the notice queues: PostNotice and
// WithdrawNotices, in host_window.cpp as on Windows, reach the queue that the window value names.
#pragma once

#include <cstdint>

#include "orvatrader.h"

namespace plat {

// Appends the notice to the queue named by value and wakes a waiter. False when no such queue
// exists or it is being destroyed, as PostMessage fails for a window that is gone.
bool AppendToNoticeQueue(std::uintptr_t value, const OrvaNotice& notice);

// Takes back the notices of message whose lParam going(lParam, context) says is about to be
// destroyed, keeping the others in their order; from any thread, while others post and read.
// Nothing when no such queue exists.
void WithdrawFromNoticeQueue(std::uintptr_t value, std::uint32_t message,
                             bool (*going)(std::uintptr_t, void*), void* context);

}  // namespace plat
