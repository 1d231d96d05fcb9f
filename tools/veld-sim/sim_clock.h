// The server's clock: the wall clock, a multiple of it from a chosen start, or a fixed list of
// times that moves one entry per time query, so that a short run can cross the market's opening
// and closing times.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

#include "scenario.h"

namespace veldsim {

struct SimTime {
    std::string date;    // "YYYY-MM-DD"
    std::string time;    // "HH:MM:SS"
    std::string Full() const { return date + " " + time; }
};

class SimClock {
public:
    explicit SimClock(const ClockSpec& setting);

    // The time stamped on orders and trades: in list mode the entry last handed out by Tick (the
    // first entry before any).
    SimTime Now() const;
    // The time of a time query: in list mode the next entry, staying on the last one at the end.
    SimTime Tick();

private:
    SimTime FromSeconds(std::time_t t) const;
    SimTime ListEntry(size_t index) const;

    ClockSpec spec_;
    std::time_t start_ = 0;    // scaled mode: simulated start, seconds of a UTC calendar
    std::chrono::steady_clock::time_point origin_;
    size_t next_ = 0;
    size_t current_ = 0;
};

}  // namespace veldsim
