// The notice queue of the native build: a POSIX host's stand-in for a window. The host creates a
// queue, passes its value to TradeInitialize as the window, and drains it. These are plain C
// functions, exported by the native build only; on Windows notices are window messages.
#pragma once

#include <cstdint>

#include "orvatrader.h"

#if !defined(_WIN32)
extern "C" {
struct OrvaNotice {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::uintptr_t lParam;
};
ORVA_EXPORT std::uintptr_t OrvaCreateNoticeQueue();
// Waits up to timeoutMs for the next notice; returns 1 and fills *notice, or 0 on time-out.
ORVA_EXPORT int OrvaNextNotice(std::uintptr_t queue, std::uint32_t timeoutMs, OrvaNotice* notice);
// Notices still queued when the queue is destroyed are dropped.
ORVA_EXPORT void OrvaDestroyNoticeQueue(std::uintptr_t queue);
}
#endif
