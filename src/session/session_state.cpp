#include "session/session_state.h"

#include "platform/platform.h"
#include "protocol/request_catalogue.h"
#include "protocol/server_exchange.h"

namespace orva {

SessionState& Session()
{
    static SessionState state{};
    return state;
}

LibraryObjects& Library()
{
    // Never destroyed: a thread that log-out or the end of the process left running may still read
    // it, and nothing here can tell when such a thread is gone. The objects it holds are created and
    // released by the library's lifetime below.
    static LibraryObjects* objects = [] {
        auto* made = new LibraryObjects;
        plat::InitCriticalSection(&made->gateLock, 4000);
        return made;
    }();
    return *objects;
}

// The objects that live from load to unload: the ServerLock, the IdleEvent, WorkEvent and
// StopEvent, and the HTTP session, created in this order when the library is loaded. A missing one
// is noticed by log-in, which then refuses to start a session.
//
// They are released when the library really goes, and only when no thread of the library can still
// use them. A session normally ends before that: on Windows the session's threads hold the module
// loaded until they end; natively a process that exits with a session open ends it first, with a
// bounded wait (the log-out code). Whenever a thread of the library may still run at that moment (one left
// running at the exit, one that a log-out gave up on, or threads the system ended at the exit of a
// Windows process while they held whatever they held) nothing is released at all: the process is
// ending, and releasing what a running thread waits on is how an exit hangs.

namespace {

bool ThreadMayStillRun()
{
    const SessionState& s = Session();
    const LibraryObjects& lib = Library();
    return s.threads[0] != nullptr || s.threads[1] != nullptr || lib.threadLeftAtExit ||
           !lib.retiredExchanges.empty() || !lib.retiredPools.empty();
}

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
        if (ThreadMayStillRun()) return;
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

bool LibraryObjectsReady()
{
    const LibraryObjects& lib = Library();
    return lib.serverLockReady && lib.idleEvent != nullptr && lib.workEvent != nullptr &&
           lib.stopEvent != nullptr && lib.exchange != nullptr;
}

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

ServerCall CurrentCall()
{
    const SessionState& s = Session();
    return ServerCall{CurrentExchange(), s.userId, s.sessionId};
}

SessionUse::SessionUse()
{
    LibraryObjects& lib = Library();
    plat::EnterCriticalSection(&lib.gateLock);
    entered_ = lib.gateOpen;
    if (entered_) ++lib.gateUsers;
    plat::LeaveCriticalSection(&lib.gateLock);
}

SessionUse::~SessionUse()
{
    if (!entered_) return;
    LibraryObjects& lib = Library();
    plat::EnterCriticalSection(&lib.gateLock);
    --lib.gateUsers;
    plat::LeaveCriticalSection(&lib.gateLock);
}

void OpenSessionGate()
{
    LibraryObjects& lib = Library();
    lib.threadsGone.store(false);
    plat::EnterCriticalSection(&lib.gateLock);
    lib.gateOpen = true;
    plat::LeaveCriticalSection(&lib.gateLock);
}

void CloseSessionGate()
{
    LibraryObjects& lib = Library();
    plat::EnterCriticalSection(&lib.gateLock);
    lib.gateOpen = false;
    plat::LeaveCriticalSection(&lib.gateLock);
}

bool AwaitSessionUsers(std::uint32_t timeoutMs)
{
    // Every export inside the gate waits in short slices and leaves once it sees the gate closed (and,
    // for a waiting one, the threads gone), so this ends within one slice of log-out's own steps.
    LibraryObjects& lib = Library();
    for (std::uint32_t waited = 0;; ++waited) {
        plat::EnterCriticalSection(&lib.gateLock);
        const std::uint32_t users = lib.gateUsers;
        plat::LeaveCriticalSection(&lib.gateLock);
        if (users == 0) return true;
        if (timeoutMs != plat::kInfinite && waited >= timeoutMs) return false;
        plat::SleepMs(1);
    }
}

bool SessionGateOpen()
{
    LibraryObjects& lib = Library();
    plat::EnterCriticalSection(&lib.gateLock);
    const bool open = lib.gateOpen;
    plat::LeaveCriticalSection(&lib.gateLock);
    return open;
}

bool SessionActive()
{
    const SessionState& s = Session();
    return s.hostWindow != 0 && s.pool != nullptr && ThreadServesCurrentSession();
}

}  // namespace orva
