// Local time and sleeping on Win32.
#include "platform/win32/windows_api.h"

#include <ctime>

#include "platform/platform.h"

namespace plat {

LocalTime GetLocalTime()
{
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return LocalTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                     now.wMilliseconds};
}

std::uint32_t SecondsNow()
{
    // Seconds since 1970, cut to 32 unsigned bits, which wrap to zero in 2106.
    return static_cast<std::uint32_t>(std::time(nullptr));
}

// Zero merely yields the time slice; 0xFFFFFFFF is INFINITE and never returns.
void SleepMs(std::uint32_t ms)
{
    ::Sleep(ms);
}

}  // namespace plat
