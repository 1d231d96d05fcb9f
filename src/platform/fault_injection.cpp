// Fault injection shared by both backends: a test arms an operation so that its Nth call from now
// fails, once or from then on.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace plat {

namespace {

struct Fault {
    int remaining;      // calls to let through before the failing one
    bool persistent;
};

std::mutex& FaultMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, Fault>& Faults()
{
    static std::map<std::string, Fault> faults;
    return faults;
}

}  // namespace

void ArmFault(const char* operation, int nthCall, bool persistent)
{
    std::lock_guard<std::mutex> lock(FaultMutex());
    Faults()[operation] = Fault{nthCall > 0 ? nthCall - 1 : 0, persistent};
}

void ClearFaults()
{
    std::lock_guard<std::mutex> lock(FaultMutex());
    Faults().clear();
}

bool FaultHits(const char* operation)
{
    std::lock_guard<std::mutex> lock(FaultMutex());
    auto it = Faults().find(operation);
    if (it == Faults().end()) return false;
    if (it->second.remaining > 0) {
        --it->second.remaining;
        return false;
    }
    if (!it->second.persistent) Faults().erase(it);
    return true;
}

}  // namespace plat
