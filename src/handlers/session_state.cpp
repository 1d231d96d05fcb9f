#include "handlers/session_state.h"

#include "protocol/server_exchange.h"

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

namespace {

// The objects that live from load to unload, created in this order when the library is loaded: the
// ServerLock, the IdleEvent, WorkEvent and StopEvent, and the HTTP session. A missing one is
// noticed by log-in, which then refuses to start a session.
struct LibraryLifetime {
    LibraryLifetime()
    {
        LibraryObjects& lib = Library();
        plat::InitCriticalSection(&lib.serverLock, 4000);
        lib.serverLockReady = true;
        lib.idleEvent = plat::CreateAutoResetEvent();
        lib.workEvent = plat::CreateAutoResetEvent();
        lib.stopEvent = plat::CreateAutoResetEvent();
        lib.exchange = new ServerExchange();
        lib.exchange->OpenSession();
    }
    ~LibraryLifetime()
    {
        LibraryObjects& lib = Library();
        plat::CloseEvent(lib.idleEvent);
        plat::CloseEvent(lib.workEvent);
        plat::CloseEvent(lib.stopEvent);
        lib.idleEvent = lib.workEvent = lib.stopEvent = nullptr;
        if (lib.serverLockReady) plat::DeleteCriticalSection(&lib.serverLock);
        lib.serverLockReady = false;
        delete lib.exchange;
        lib.exchange = nullptr;
    }
};

LibraryLifetime lifetime;

}  // namespace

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
