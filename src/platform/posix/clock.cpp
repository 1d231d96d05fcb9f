// Local time and sleeping on POSIX.
#include <time.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace plat {

LocalTime GetLocalTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    localtime_r(&now.tv_sec, &parts);
    LocalTime local;
    local.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    local.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
    local.day = static_cast<std::uint16_t>(parts.tm_mday);
    local.hour = static_cast<std::uint16_t>(parts.tm_hour);
    local.minute = static_cast<std::uint16_t>(parts.tm_min);
    // A leap second reads as the last second of its minute, as Windows never shows second 60.
    local.second = static_cast<std::uint16_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
    local.millisecond = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    return local;
}

std::uint32_t SecondsNow()
{
    return static_cast<std::uint32_t>(::time(nullptr));
}

void SleepMs(std::uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace plat
