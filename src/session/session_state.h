// The library-wide record of the current session and the objects that live from load to unload.
//
// Written by log-in and log-out on the host's thread; during a session only the contract list
// (the ExchangeTable) and the password change (the password) write it. The RequestBlock belongs to
// whichever side holds the request slot: the IdleEvent / WorkEvent hand-over orders every access.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orvatrader.h"
#include "platform/platform.h"
#include "session/request_kinds.h"

namespace orva {

class BlockPool;
class ServerExchange;
struct ServerCall;

constexpr std::uint32_t kResultBlockSize = ORVA_RESULT_BLOCK_SIZE;
constexpr std::size_t kPathBytes = 260;

// What the request worker is to do: the kinds of request_kinds.h, and the stop value.
enum RequestKind : std::int32_t {
    kRequestStop = -1,
#define ORVA_REQUEST_KIND_ENUM(name, number, handler, failure, busy) kRequest##name = number,
    ORVA_REQUEST_KINDS(ORVA_REQUEST_KIND_ENUM)
#undef ORVA_REQUEST_KIND_ENUM
};

// The single pending request.
struct RequestBlock {
    std::int32_t kind;
    char textA[64];             // contract code; old password; first quote text
    char textB[64];             // exchange code; direction byte; new password; second quote text
    char orderNumber[128];      // number of the order just placed
    std::uint32_t side;         // order direction; the password kind
    std::uint32_t openClose;
    std::uint32_t volume;
    double price;
    std::int32_t result;        // 0 accepted, else the server's RETCODE
    char message[256];          // reason of a refused order
    unsigned char orderToCancel[200];   // the host's order record
};

// Exchange codes met in the contract list, with the customer id in row 0.
struct ExchangeRow {
    char code[8];
    char customerId[16];
};
struct ExchangeTable {
    ExchangeRow rows[8];
};

struct SessionState {
    plat::HostWindow hostWindow;
    std::uint32_t hostMessage;
    char userId[16];
    char password[41];
    char sessionId[20];
    char investorName[32];
    char tradeDate[16];
    char hostFolder[kPathBytes];
    char userFolder[kPathBytes];
    char journalPlainPath[kPathBytes];
    char journalCipherPath[kPathBytes];
    plat::ThreadHandle threads[2];      // request worker, market watcher
    BlockPool* pool;
    ExchangeTable exchanges;
    RequestBlock request;
};

// Objects created when the library is loaded and released when it is unloaded.
struct LibraryObjects {
    plat::CriticalSection serverLock;
    bool serverLockReady = false;
    // A lock made by log-in in place of serverLock after a log-out had to end a thread by force:
    // that thread may have died holding the lock. Null while serverLock itself is in use.
    std::atomic<plat::CriticalSection*> replacementServerLock{nullptr};
    plat::EventHandle idleEvent = nullptr;
    plat::EventHandle workEvent = nullptr;
    plat::EventHandle stopEvent = nullptr;
    ServerExchange* exchange = nullptr;
    // The threads of one log-in carry its number. A log-out that gives up waiting for them (left
    // behind inside a server exchange) moves it on, so such a thread knows it is no longer the
    // session's and touches nothing of the next session: not its exchange, slot, pool, files or host
    // window. 0 is never a session's number.
    std::atomic<std::uint32_t> generation{1};
    // What a thread left running by a log-out may still use (POSIX cannot end a thread): given up,
    // never freed, and kept here so that it stays reachable rather than lost.
    std::vector<ServerExchange*> retiredExchanges;
    std::vector<BlockPool*> retiredPools;
    char journalKey[17] = {};           // from the host's configuration, or the default key

    // The session gate. Exports may be called from any thread of the host, also while another one
    // logs out; an export that touches the session (its pool, its host window, its slot) does so
    // only from inside the gate, and log-out closes the gate and waits for the exports inside to
    // leave before it destroys anything. Guarded by gateLock.
    plat::CriticalSection gateLock;
    bool gateOpen = false;
    std::uint32_t gateUsers = 0;
    // Set once log-out has stopped (or given up) the session's threads: no handler of the session
    // will free the slot any more, so an export still waiting for one stops waiting.
    std::atomic<bool> threadsGone{false};
    // Set when the process ended with a thread of the library still running: from then on nothing
    // it may use is destroyed.
    bool threadLeftAtExit = false;
};

SessionState& Session();
LibraryObjects& Library();
// True when every object made when the library was loaded exists.
bool LibraryObjectsReady();

// The ServerLock, held from construction until the guard (or the guard it was moved into) ends. A
// handler hands its guard to the worker with its Outcome, so that the lock is released only after
// the request's last notice.
class ServerLockGuard {
public:
    ServerLockGuard();
    ~ServerLockGuard();
    ServerLockGuard(ServerLockGuard&& other) noexcept : held_(other.held_) { other.held_ = nullptr; }
    ServerLockGuard& operator=(ServerLockGuard&&) = delete;
    ServerLockGuard(const ServerLockGuard&) = delete;
    ServerLockGuard& operator=(const ServerLockGuard&) = delete;

    // A guard that holds nothing, for an outcome reached before any exchange.
    static ServerLockGuard None() { return ServerLockGuard(nullptr); }

private:
    explicit ServerLockGuard(std::nullptr_t) {}

    plat::CriticalSection* held_ = nullptr;     // the lock entered, left even if replaced meanwhile
};

// The ServerLock that guards take now.
plat::CriticalSection* CurrentServerLock();
// Puts a fresh ServerLock in place of the current one, which is abandoned, never entered again and
// never deleted (a thread ended by force may still be its owner). Called by log-in only, while no
// thread of the library runs.
void RecreateServerLock();

// The RequestKind of the slot. The export writes it under the slot's hand-over, but log-out writes the
// stop value while a handler may still run, so it is read and written as one atomic word.
inline std::int32_t RequestKindNow() { return __atomic_load_n(&Session().request.kind, __ATOMIC_ACQUIRE); }
inline void SetRequestKind(std::int32_t kind) { __atomic_store_n(&Session().request.kind, kind, __ATOMIC_RELEASE); }

// Frees the request slot.
void SetIdle();

// Marks the calling thread as one of the threads of the session numbered generation (the request
// worker and the market watch call it first thing). The host's thread is never marked.
void BindThreadToSession(std::uint32_t generation);
// False on a thread of an earlier session that log-out left behind; true on the host's thread and
// on the current session's threads.
bool ThreadServesCurrentSession();
// The exchange the calling thread may use: the library's, or for a thread left behind one that is
// never connected, so that every exchange it still tries fails at once.
ServerExchange& CurrentExchange();
// What the calling thread's requests go out with: CurrentExchange() and the session's user id and
// session id. Made once by whoever serves a request or a round of the market watch, and kept to its
// end: a thread that log-out gives up on meanwhile keeps the exchange, which log-out has aborted, so
// every request it still sends fails at once (an aborted exchange stays so until a log-in connects
// it again, and a log-in never does while such a thread may still use it).
ServerCall CurrentCall();

// An export's use of the session, for as long as the object lives; false when no session is open
// (or log-out has begun), and then the export answers as it does without a session. While any use
// lasts, log-out destroys nothing.
class SessionUse {
public:
    SessionUse();
    ~SessionUse();
    SessionUse(const SessionUse&) = delete;
    SessionUse& operator=(const SessionUse&) = delete;
    explicit operator bool() const { return entered_; }

private:
    bool entered_ = false;
};

// Opens the gate once the session's pool and host window are in place (log-in).
void OpenSessionGate();
// Closes the gate: no export enters from now on, and RunIfSessionOpen runs nothing more.
void CloseSessionGate();
// Returns true once no export is inside the gate any more, false when some still are after
// timeoutMs.
bool AwaitSessionUsers(std::uint32_t timeoutMs = plat::kInfinite);
// False once log-out has begun.
bool SessionGateOpen();
// Runs action under the gate's lock if the gate is open; false otherwise. Log-out closes the gate
// under the same lock before it writes the stop value, so a request handed over this way can never
// overwrite the stop value.
template <typename Action>
bool RunIfSessionOpen(Action action)
{
    LibraryObjects& lib = Library();
    plat::EnterCriticalSection(&lib.gateLock);
    const bool open = lib.gateOpen;
    if (open) action();
    plat::LeaveCriticalSection(&lib.gateLock);
    return open;
}

// True while a session can be served from the calling thread: a host window to post to and a
// BlockPool for the blocks, and the thread not left behind by an earlier session. Log-in sets both
// before its first notice, log-out clears them, so without a session nothing is posted and no export
// waits for a slot that no worker would free.
bool SessionActive();

}  // namespace orva
