// The server's clock: the wall clock, a multiple of it from a chosen start, or a fixed list of
// times that moves one entry per time query, so that a short run can cross the market's opening
// and closing times. With the wall clock and the scaled clock the market moves one step per
// interval of simulated time, however many clients ask for the time and however often; with the
// list the market moves one step per time query, which scripted runs count on.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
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

    // True when the market follows the time queries (list mode) rather than the clock.
    bool StepsPerQuery() const { return spec_.mode == ClockSpec::Mode::List; }
    // Real and scaled mode: the number of market steps that simulated time has passed since the
    // start, and the time of step k (step 0 is the start).
    size_t StepsDue() const;
    SimTime StepTime(size_t k) const;

    // Replaces the steady clock that real and scaled time are measured on, from now on, so that a
    // test can move time by hand. Simulated time starts again at the start.
    using Source = std::function<std::chrono::steady_clock::time_point()>;
    void SetSource(Source source);

private:
    SimTime FromSeconds(std::time_t t) const;
    double SimulatedSeconds() const;    // since the start, real and scaled mode
    SimTime ListEntry(size_t index) const;

    ClockSpec spec_;
    std::time_t start_ = 0;    // scaled mode: simulated start, seconds of a UTC calendar
    std::time_t wallStart_ = 0;    // real mode: the local wall time at the start
    Source source_;
    std::chrono::steady_clock::time_point origin_;
    size_t next_ = 0;
    size_t current_ = 0;
};

}  // namespace veldsim
