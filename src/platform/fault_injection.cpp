// The fault points of a test build: one entry per point of fault_points.h, each armed by a test
// so that the Nth call of its operation from the arming on fails, once or from then on.
//
// The backends ask from any thread (the request worker, the market watcher, the host's), so the
// table is read and changed under one lock. Builds without ORVA_TEST_HOOKS compile nothing here:
// there FaultHits is a constant false in platform.h.
#if defined(ORVA_TEST_HOOKS)

#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/platform.h"

namespace plat {

namespace {

struct FaultState {
    const char* name;
    bool armed;
    bool persistent;
    int remaining;      // calls to let through before the failing one
};

FaultState faultTable[] = {
#define ORVA_FAULT_POINT_ENTRY(name, effect) {#name, false, false, 0},
    ORVA_FAULT_POINTS(ORVA_FAULT_POINT_ENTRY)
#undef ORVA_FAULT_POINT_ENTRY
};

std::mutex& FaultMutex()
{
    static std::mutex m;
    return m;
}

FaultState& Entry(FaultPoint point) { return faultTable[static_cast<std::size_t>(point)]; }

}  // namespace

void ArmFault(FaultPoint point, int nthCall, bool persistent)
{
    std::lock_guard<std::mutex> lock(FaultMutex());
    FaultState& entry = Entry(point);
    entry.armed = true;
    entry.persistent = persistent;
    entry.remaining = nthCall > 0 ? nthCall - 1 : 0;
}

void ClearFaults()
{
    std::lock_guard<std::mutex> lock(FaultMutex());
    for (FaultState& entry : faultTable) {
        entry.armed = false;
        entry.persistent = false;
        entry.remaining = 0;
    }
}

bool FaultHits(FaultPoint point)
{
    std::lock_guard<std::mutex> lock(FaultMutex());
    FaultState& entry = Entry(point);
    if (!entry.armed) return false;
    if (entry.remaining > 0) {
        --entry.remaining;
        return false;
    }
    if (!entry.persistent) entry.armed = false;
    return true;
}

const char* FaultPointName(FaultPoint point) { return Entry(point).name; }

namespace {
std::atomic<std::uint32_t> deadlineOverride{0};
}  // namespace

void SetExchangeDeadlineForTesting(std::uint32_t ms) { deadlineOverride.store(ms); }

std::uint32_t ExchangeDeadlineMs()
{
    const std::uint32_t ms = deadlineOverride.load();
    return ms != 0 ? ms : kExchangeDeadlineMs;
}

}  // namespace plat

#else

#include "platform/platform.h"

namespace plat {

std::uint32_t ExchangeDeadlineMs() { return kExchangeDeadlineMs; }

}  // namespace plat

#endif  // ORVA_TEST_HOOKS
