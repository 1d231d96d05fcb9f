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
        if (plat::CriticalSection* replacement = lib.replacementServerLock.exchange(nullptr)) {
            plat::DeleteCriticalSection(replacement);
            delete replacement;
        }
        delete lib.exchange;
        lib.exchange = nullptr;
    }
};

LibraryLifetime lifetime;

}  // namespace

plat::CriticalSection* CurrentServerLock()
{
    LibraryObjects& lib = Library();
    if (!lib.serverLockReady) return nullptr;
    plat::CriticalSection* replacement = lib.replacementServerLock.load();
    return replacement != nullptr ? replacement : &lib.serverLock;
}

void RecreateServerLock()
{
    LibraryObjects& lib = Library();
    auto* fresh = new plat::CriticalSection;
    plat::InitCriticalSection(fresh, 4000);
    // The lock given up is leaked on purpose: deleting a critical section that a dead thread owns,
    // or a mutex that a detached thread may still leave, is not safe.
    lib.replacementServerLock.store(fresh);
    lib.serverLockReady = true;
}

ServerLockGuard::ServerLockGuard() : held_(CurrentServerLock())
{
    if (held_ != nullptr) plat::EnterCriticalSection(held_);
}

ServerLockGuard::~ServerLockGuard()
{
    if (held_ != nullptr) plat::LeaveCriticalSection(held_);
}

void SetIdle()
{
    plat::SetEvent(Library().idleEvent);
}

namespace {

thread_local std::uint32_t threadGeneration = 0;    // 0: the host's thread

}  // namespace

void BindThreadToSession(std::uint32_t generation)
{
    threadGeneration = generation;
}

bool ThreadServesCurrentSession()
{
    return threadGeneration == 0 || threadGeneration == Library().generation.load();
}

ServerExchange& CurrentExchange()
{
    if (ThreadServesCurrentSession()) return *Library().exchange;
    static ServerExchange neverConnected;
    return neverConnected;
}

bool SessionActive()
{
    const SessionState& s = Session();
    return s.hostWindow != 0 && s.pool != nullptr && ThreadServesCurrentSession();
}

}  // namespace orva
