/*
 * Computes simulated time in two ways: real and scaled mode add the seconds passed on a
 * replaceable source to a fixed base, while list mode moves two indexes through a list of texts.
 * The constructor sets the bases and parses the date, the start and, in list mode, each entry, so
 * a setting that does not parse fails there and not at a later query. Bases are seconds of a UTC
 * calendar, so timegm and gmtime_r undo each other without a time zone coming in.
 */
#include "sim_clock.h"

#include <cstdio>
#include <stdexcept>

namespace veldsim {
namespace {

// Reads "YYYY-MM-DD" and "HH:MM:SS" into a broken-down time; false when either does not parse.
bool ReadDateTime(const std::string& date, const std::string& time, std::tm& tm) {
    tm = {};
    int y, mo, d, h, mi, s;
    if (std::sscanf(date.c_str(), "%d-%d-%d", &y, &mo, &d) != 3) return false;
    if (std::sscanf(time.c_str(), "%d:%d:%d", &h, &mi, &s) != 3) return false;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return true;
}

}  // namespace

namespace {

// The local wall time as seconds of a UTC calendar, so that FromSeconds shows it unchanged.
std::time_t LocalWallSeconds() {
    // In a zone eight hours ahead of UTC, 06:30 UTC is 14:30 local; the result is the count that
    // gmtime_r turns back into 14:30.
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return timegm(&tm);
}

}  // namespace

// source_ is declared before origin_ and so is built first, which matters because origin_ is set
// by calling it.
SimClock::SimClock(const ClockSpec& setting)
    : spec_(setting), wallStart_(LocalWallSeconds()), source_([] { return std::chrono::steady_clock::now(); }),
      origin_(source_()) {
    std::tm tm;
    if (!ReadDateTime(spec_.date, spec_.start, tm)) {
        throw std::runtime_error("clock date or start does not parse: " + spec_.date + " " + spec_.start);
    }
    start_ = timegm(&tm);
    if (spec_.mode == ClockSpec::Mode::List) {
        if (spec_.times.empty()) spec_.times.push_back(spec_.start);
        for (size_t i = 0; i < spec_.times.size(); ++i) {
            SimTime t = ListEntry(i);
            if (!ReadDateTime(t.date, t.time, tm)) throw std::runtime_error("clock time does not parse: " + spec_.times[i]);
        }
    }
}

SimTime SimClock::FromSeconds(std::time_t t) const {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char date[32], time[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return {date, time};
}

SimTime SimClock::ListEntry(size_t index) const {
    const std::string& entry = spec_.times[index];
    size_t space = entry.find(' ');
    if (space == std::string::npos) return {spec_.date, entry};
    return {entry.substr(0, space), entry.substr(space + 1)};
}

double SimClock::SimulatedSeconds() const {
    double real = std::chrono::duration<double>(source_() - origin_).count();
    return spec_.mode == ClockSpec::Mode::Scaled ? real * spec_.scale : real;
}

SimTime SimClock::Now() const {
    switch (spec_.mode) {
    case ClockSpec::Mode::Real:
        return FromSeconds(wallStart_ + static_cast<std::time_t>(SimulatedSeconds()));
    case ClockSpec::Mode::Scaled:
        return FromSeconds(start_ + static_cast<std::time_t>(SimulatedSeconds()));
    case ClockSpec::Mode::List:
        break;
    }
    return ListEntry(current_);
}

size_t SimClock::StepsDue() const {
    if (StepsPerQuery()) return 0;
    double passed = SimulatedSeconds();
    // With a step of 2.0, 7.5 simulated seconds make 3 steps. The test for above 0 keeps a
    // negative span from being converted to size_t.
    return passed > 0 ? static_cast<size_t>(passed / spec_.step) : 0;
}

SimTime SimClock::StepTime(size_t k) const {
    std::time_t base = spec_.mode == ClockSpec::Mode::Real ? wallStart_ : start_;
    return FromSeconds(base + static_cast<std::time_t>(k * spec_.step));
}

void SimClock::SetSource(Source source) {
    source_ = std::move(source);
    // The origin must be read from the new source, as the two clocks need not share a zero point.
    origin_ = source_();
    wallStart_ = LocalWallSeconds();
}

SimTime SimClock::Tick() {
    if (spec_.mode != ClockSpec::Mode::List) return Now();
    // With two entries the calls give entries 0, 1, 1: next_ stops at the last one, and current_
    // keeps the entry that Now repeats.
    current_ = next_;
    if (next_ + 1 < spec_.times.size()) ++next_;
    return ListEntry(current_);
}

}  // namespace veldsim
