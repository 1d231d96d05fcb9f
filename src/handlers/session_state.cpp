#include "handlers/session_state.h"

namespace orva {

SessionState& Session()
{
    static SessionState state{};
    return state;
}

LibraryObjects& Library()
{
    static LibraryObjects objects;
    return objects;
}

ServerLockGuard::ServerLockGuard()
{
    if (Library().serverLockReady) plat::EnterCriticalSection(&Library().serverLock);
}

ServerLockGuard::~ServerLockGuard()
{
    if (Library().serverLockReady) plat::LeaveCriticalSection(&Library().serverLock);
}

void SetIdle()
{
    plat::SetEvent(Library().idleEvent);
}

}  // namespace orva
