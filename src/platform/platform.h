// The one boundary between the library and the operating system.
//
// Every operating-system service that the library uses is declared here once and implemented twice,
// under the same names: in win32/ on the real Windows services, and in posix/ on POSIX, the C++
// standard library and libcurl. Nothing outside src/platform/ includes an OS header.
//
// Map of this header:
//   1. Handles and small types
//   2. Synchronisation: events, critical sections, interlocked increment
//   3. Threads
//   4. Memory and system information
//   5. INI profile files
//   6. Files and folders (paths are Windows texts; the POSIX side turns '\' into '/')
//   7. Local time, sleeping
//   8. Host window: notices, message pump, message boxes, quit request, COM, last error
//   9. HTTP client
//  10. Fault points (test builds only)
//  11. Notice queue of the native build (a POSIX host's stand-in for a window)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fault_points.h"

namespace plat {

// ---------------------------------------------------------------------------------------------
// 1. Handles and small types

// The host window is an opaque pointer-sized value. On Windows it is the HWND; on POSIX it is the
// value of a notice queue created with OrvaCreateNoticeQueue (section 11).
using HostWindow = std::uintptr_t;

struct EventObject;                 // defined by each backend
using EventHandle = EventObject*;   // null means "does not exist"

struct ThreadObject;
using ThreadHandle = ThreadObject*;

constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { Signaled, TimedOut, Failed };

// Storage for a critical section, sized for the backend's native object so that it can live inside
// fixed layouts (the block pool's chunk descriptor). Never touched outside the backend.
#if defined(_WIN32)
constexpr std::size_t kCriticalSectionBytes = 24;   // CRITICAL_SECTION on 32-bit Windows
#else
constexpr std::size_t kCriticalSectionBytes = 64;   // room for a pthread mutex
#endif
struct CriticalSection {
    alignas(8) unsigned char storage[kCriticalSectionBytes];
};

// ---------------------------------------------------------------------------------------------
// 2. Synchronisation

// Auto-reset event, initially not set, unnamed. Returns null when it cannot be created.
EventHandle CreateAutoResetEvent();
void CloseEvent(EventHandle event);            // null is ignored
bool SetEvent(EventHandle event);
bool ResetEvent(EventHandle event);
// Waits until the event is set (and resets it: auto-reset) or the time-out ends.
WaitResult WaitForEvent(EventHandle event, std::uint32_t timeoutMs);

void InitCriticalSection(CriticalSection* cs, std::uint32_t spinCount);
void DeleteCriticalSection(CriticalSection* cs);
void EnterCriticalSection(CriticalSection* cs);
void LeaveCriticalSection(CriticalSection* cs);

// Atomically adds 1 and returns the new value.
std::int32_t InterlockedIncrement(volatile std::int32_t* value);

// ---------------------------------------------------------------------------------------------
// 3. Threads

using ThreadEntry = std::uint32_t (*)(void* argument);

// Starts a thread with the default stack size. Returns null when it cannot be started.
ThreadHandle StartThread(ThreadEntry entry, void* argument);
// Waits until every non-null thread of the list has ended, or the time-out ends.
WaitResult WaitForThreads(ThreadHandle* threads, std::size_t count, std::uint32_t timeoutMs);
// True while the thread has not ended (its exit code still reads as "still active", 259).
bool ThreadStillActive(ThreadHandle thread);
// Ends a thread that would not stop. On Windows the thread is terminated with exit code 0; on POSIX,
// where a thread cannot be stopped safely, it is detached and left to finish, and stderr says so.
// True when the thread no longer runs; false for a thread left to finish, which may still use
// whatever it was using.
bool TerminateThread(ThreadHandle thread);
// Releases the handle (a thread still running is detached).
void CloseThread(ThreadHandle thread);

// Keeps the library's code loaded for the rest of the process, whatever the host unloads, so that a
// thread of the library never runs on in code that is gone. On POSIX the library's module is made
// one that is never unloaded; on Windows nothing is needed: every thread started with StartThread
// holds a reference to the module while it runs and drops it as it ends.
void PinLibraryModule();
// Calls leave when the process exits, before the objects that were made after this call are
// destroyed. POSIX only: on Windows the system ends every other thread before the library hears of
// the exit, and what runs then runs inside the loader lock, where nothing may wait.
void RunAtProcessExit(void (*leave)());

// The calling process's id, and whether a process of that id still runs.
std::uint32_t CurrentProcessId();
bool ProcessRunning(std::uint32_t processId);

// ---------------------------------------------------------------------------------------------
// 4. Memory and system information

std::uint32_t PageSize();
std::uint32_t ProcessorCount();
// Reserves and commits a read-write region in one call, from the top of the address space where the
// system offers that. Returns null on failure.
void* ReserveAndCommit(std::size_t bytes);
void Decommit(void* region, std::size_t bytes);
void Release(void* region, std::size_t bytes);

// ---------------------------------------------------------------------------------------------
// 5. INI profile files (GetPrivateProfileString / WritePrivateProfileString semantics)

// Copies the value of key in section of file into buffer (at most size - 1 bytes and a NUL), or the
// default when the key or the file is missing. Returns the number of bytes copied, without the NUL.
// Sections and keys match without regard to letter case.
std::uint32_t ProfileGetString(const char* section, const char* key, const char* defaultValue,
                               char* buffer, std::uint32_t size, const char* path);
// The integer at the start of the value (GetPrivateProfileInt), or the default when the key is missing.
std::uint32_t ProfileGetInt(const char* section, const char* key, int defaultValue, const char* path);
// Writes one key; creates the file and the section when missing. Returns false when the file cannot
// be written, or when the entry would not read back as written (both backends refuse the same
// entries, by the rules of profile_rules.h): a line break anywhere, an '=' in the key, a ']' in
// the section, a key opening with '[' whose line holds a ']', a lead byte without its second byte,
// a value with blanks at either end or enclosed in quotes.
// As with the system call, a null value removes the key and a null key removes the section.
bool ProfileWriteString(const char* section, const char* key, const char* value, const char* path);
// True when ProfileWriteString would accept the entry (a null value: a removal); a caller that writes
// a profile file's text itself keeps to the same rule, so both ways leave the same readable files.
bool ProfileWriteAllowed(const char* section, const char* key, const char* value);
// The keys of the section, with their values, in file order, as the system's section listing gives
// them: the first section so named, keys and values trimmed, key lines without '=' and keys that
// begin with ';' left out (a look-up by name still finds those). A missing file is an empty section.
// Lets a caller look many keys up with one read of the file.
using ProfileEntries = std::vector<std::pair<std::string, std::string>>;
ProfileEntries ProfileReadSection(const char* section, const char* path);
// Makes the file at path one section holding the entries in the order given, laid out as writing
// each key in turn into a new file would leave it: "[section]", then "key=value" lines, CR LF line
// ends. No entry removes the file. The file is replaced whole, so a failed write keeps the old one.
// Refused (false, the file untouched) unless the section has a name, ProfileWriteString would
// accept every entry, each key is trimmed and no two keys match. When bytes is given it receives
// the file's new content.
using ProfileEntryViews = std::vector<std::pair<std::string_view, std::string_view>>;
bool ProfileReplaceSection(const char* path, const char* section, const ProfileEntryViews& entries,
                           std::string* bytes = nullptr);
// One "key=value" line as the profile calls write it, CR LF included, for a caller that appends an
// entry to a file it knows ends in a whole line.
std::string ProfileEntryLine(std::string_view key, std::string_view value);

// ---------------------------------------------------------------------------------------------
// 6. Files and folders. Paths are Windows texts (".\\10086Account.txt", "..\\CFG\\Consign.ini").

bool PathExists(const char* path);                               // file or folder
bool CreateFolder(const char* path);                             // one level, like CreateDirectoryA
bool CopyFile(const char* from, const char* to, bool failIfExists);
bool DeleteFile(const char* path);
// When the file was last written, in seconds since 1970; false when it cannot be read.
bool FileWriteTime(const char* path, std::uint64_t* seconds);
// Lists folder (a path ending in '\'); calls visit(name, isFolder, context) for every entry, "." and
// ".." included where the system reports them. Returns false when the listing cannot be opened.
using FolderVisitor = void (*)(const char* name, bool isFolder, void* context);
bool ListFolder(const char* folder, FolderVisitor visit, void* context);
// The process's current folder, without a trailing separator, in Windows form on Windows and in POSIX
// form on POSIX. Returns false when it does not fit.
bool GetCurrentFolder(char* buffer, std::size_t size);
// fopen on a Windows path. Modes as for fopen; "t" is text mode (CR LF line ends on both systems),
// and so is a mode without "b", as on Windows.
std::FILE* OpenFile(const char* path, const char* mode);
// Writes bytes to a new file in the folder of path and renames it over path (MoveFileEx with
// MOVEFILE_REPLACE_EXISTING on Windows), so that path holds either its old content or the whole new
// one, never a part: a full disk keeps the last good file. False when anything failed.
bool ReplaceFileContents(const char* path, const std::string& bytes);

// What tells whether a file still holds what it held, without reading it: the volume and the file's
// number on it (device and inode on POSIX), its size and the time of its last write. A file
// replaced by a rename has another number, a change of length another size; a change of the same
// length shows only in the time, which moves in the file system's ticks (up to two seconds on some
// volumes). So two equal stamps prove nothing while the write is younger than a tick: writeAgeMs,
// the time from the last write to the call, tells such a file apart. False (stamp untouched) when
// path is not a file that can be looked at.
struct FileStamp {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t lastWrite = 0;     // in the system's own units
    std::int64_t writeAgeMs = 0;    // not part of what identifies the content; negative if the clock went back

    bool SameContent(const FileStamp& other) const
    {
        return volume == other.volume && index == other.index && size == other.size && lastWrite == other.lastWrite;
    }
};
bool GetFileStamp(const char* path, FileStamp* stamp);

// ---------------------------------------------------------------------------------------------
// 7. Local time, sleeping

struct LocalTime {
    std::uint16_t year, month, day, hour, minute, second, millisecond;
};
LocalTime GetLocalTime();
std::uint32_t SecondsNow();     // seconds since 1970, for seeding pseudo-random numbers
void SleepMs(std::uint32_t ms);

// ---------------------------------------------------------------------------------------------
// 8. Host window and user interface

// Posts one window message. Returns false when it could not be posted.
bool PostNotice(HostWindow window, std::uint32_t message, std::uintptr_t wParam, std::uintptr_t lParam);
// A batch of notices on the calling thread, for a list's notices, which come thousands in a row. While
// one is open (batches nest), the thread's notices after the first are held back and put out a run
// at a time: when a run is full, when a notice goes to another window, and when the batch ends; each poster's notices
// keep their order and none is lost. A notice held back has been posted as far as its poster knows: it
// is refused only for a window already gone, and one whose window goes before the run is put out is
// dropped with the window's other notices. WithdrawNotices cannot reach notices still held back, so
// every batch of the notices it may concern has ended before it runs. EndNoticeBatch(false) drops
// what is held instead of putting it out, for a thread whose session has ended meanwhile. On Windows
// each notice is posted at once and a batch changes nothing.
void BeginNoticeBatch();
void EndNoticeBatch(bool putOut);
// Removes and dispatches every message waiting in the calling thread's queue (no-op on POSIX).
void PumpThreadMessages();
// Takes back the notices of message to window that still wait in its queue and whose lParam
// going(lParam, context) says is about to be destroyed; the others stay, in their order. On
// Windows only the thread that owns the window can reach its queue (the calling thread's); for
// another thread this does nothing. On POSIX it reaches the notice queue that window names from
// any thread, also while the host's thread reads it and other threads post to it; going is then
// asked under the queue's lock and must not post or read.
void WithdrawNotices(HostWindow window, std::uint32_t message, bool (*going)(std::uintptr_t, void*),
                     void* context);
// A modal message box with the error icon and an OK button, topmost unless asked otherwise. On
// POSIX it prints to stderr.
void ShowErrorBox(HostWindow owner, const char* text, const char* caption, bool topmost = true);
// PostQuitMessage(0) on Windows; nothing on POSIX.
void PostQuitRequest();
void ComInitialize();
void ComUninitialize();
// Records ERROR_INVALID_HANDLE as the calling thread's last error.
void SetLastErrorInvalidHandle();

// ---------------------------------------------------------------------------------------------
// 9. HTTP client

struct HttpSessionObject;
using HttpSession = HttpSessionObject*;
struct HttpConnectionObject;
using HttpConnection = HttpConnectionObject*;

struct UrlParts {
    bool secure = false;        // scheme https
    std::string host;
    std::uint16_t port = 0;     // the scheme's port when the address names none
    std::string path;           // "/" when the address has none
};

// Opens the session with the user agent, the system's pre-configured proxy settings, synchronous.
HttpSession HttpOpenSession(const char* agent);
void HttpCloseSession(HttpSession session);
// Parses an http or https address; false when it is not such a URL.
bool HttpParseUrl(const char* address, UrlParts* parts);
// Makes a connection object for host and port (no exchange happens yet). Null on error.
HttpConnection HttpConnect(HttpSession session, const UrlParts& parts);
void HttpCloseConnection(HttpConnection connection);

enum class HttpOutcome {
    Completed,      // a status line, a head within its limit and a whole body were received
    NotSent,        // no connection could be made (refused, name not resolved): nothing went out
    Failed,         // dropped, send or read error, no status line, a head past its limit: the
                    // request may have arrived
    TooLong,        // the body passed maxBody bytes
    NoRequest,      // no request object could be made; nothing was sent
    Untrusted,      // the server's certificate was refused; nothing was sent (see HttpAnswer::certificate)
};

// Why a secure server's certificate was refused, as far as the backend can tell.
enum class CertificateFault {
    None,
    Untrusted,      // no trusted issuer: self-signed, or signed by an authority the machine does not know
    Expired,        // outside its dates
    OtherName,      // issued for another name than the address's host
    Other,          // revoked, wrong use, or a cause the backend does not name
};

// What came back for one POST. The body is handed up as the bytes that arrived, held in one
// buffer reserved to the announced length when the server announced one; splitting it into lines
// is the caller's business.
struct HttpAnswer {
    int status = 0;             // the HTTP status, 0 when no status line arrived
    std::string statusLine;     // "HTTP/1.1 502 Bad Gateway", without its line end
    std::string body;           // the body's bytes, when Completed
    CertificateFault certificate = CertificateFault::None;   // when Untrusted
};

// The head of a reply (status line and headers) may hold this many bytes, and one line of it this
// many without its line end; a longer one is a failure on both backends, whatever each client's
// own limit (WinInet cuts a longer line short without a word). So is a head of a status line
// alone: no server sends one, and WinInet makes one up for bytes that came without a status line.
constexpr std::size_t kMaxReplyHeadBytes = 64u << 10;
constexpr std::size_t kMaxReplyHeadLineBytes = 4094;

// One exchange, from making the connection to the last byte of the reply, the TLS handshake
// included, is given up after this long, however slowly the server keeps sending: a server that
// trickles its reply must not hold the ServerLock, and with it every waiting export of the host,
// for longer. A given-up exchange is Failed.
constexpr std::uint32_t kExchangeDeadlineMs = 60000;
// The deadline in force: kExchangeDeadlineMs, or what a test build set.
std::uint32_t ExchangeDeadlineMs();
#if defined(ORVA_TEST_HOOKS)
void SetExchangeDeadlineForTesting(std::uint32_t ms);   // 0 restores kExchangeDeadlineMs
// POSIX only: certificates of this PEM file are trusted instead of the system's (empty: the
// system's again), so that a test can stand up a server whose authority the machine trusts.
void SetTrustedCertificatesForTesting(const std::string& pemPath);
// Windows only: a certificate whose revocation cannot be checked (a test authority publishes no
// list) is not refused for that, so that a test sees the checks that come after.
void SetIgnoreRevocationForTesting(bool ignore);
#endif

// What a request would do if it reached the server twice. A query may; an order, a cancellation or
// a password change must reach it at most once.
//
// HTTP clients send a request again on a new connection when a kept-alive connection closes after
// the request went out and before any answer came (they take it for a server that closed an idle
// connection). A Harmful request is sent where the client has no cause to repeat it, and a repeat
// that happens all the same makes the exchange Failed: its outcome is unknown, whatever answer
// came. A Harmless request that fails that way, on a connection that was reused and before any byte
// of an answer, is sent once more on a fresh connection by HttpPost itself, so that a server's idle
// close never loses a query; a second failure is the exchange's failure.
enum class HttpRepeat { Harmless, Harmful };

// Makes the exchange under way on the connection, if any, and every later one fail promptly: on
// POSIX at once, on Windows by closing the request's handle. Safe to call from another thread while
// HttpPost runs on the connection; the connection object itself stays valid until it is closed.
void HttpAbort(HttpConnection connection);
// POSTs body (exactly length bytes) to path with HTTP/1.0, keep-alive, no redirections, no cookies,
// no content type, over TLS when secure, and fills answer. Stops when the body passes maxBody
// bytes, and reads no further than the announced Content-Length: surplus bytes after it are
// dropped, the answer stands, and the connection they came on is not used again.
HttpOutcome HttpPost(HttpConnection connection, const UrlParts& parts, const char* body,
                     std::size_t length, std::size_t maxBody, HttpAnswer* answer,
                     HttpRepeat repeat = HttpRepeat::Harmless);

// ---------------------------------------------------------------------------------------------
// 10. Fault points (test builds only)
//
// The points are listed in fault_points.h. In a build with ORVA_TEST_HOOKS a test arms a point so
// that the Nth call of its operation, counted from the arming, fails once or from then on; the
// backends ask FaultHits just before they call the system. In every other build FaultHits is a
// constant false, so the shipped library holds neither the table nor a test entry point.
#if defined(ORVA_TEST_HOOKS)
void ArmFault(FaultPoint point, int nthCall, bool persistent);
void ClearFaults();
bool FaultHits(FaultPoint point);
const char* FaultPointName(FaultPoint point);   // the row's name, for test messages
#else
// Always inlined, even without optimisation, so that no build without the hooks has a symbol for it.
[[gnu::always_inline]] constexpr bool FaultHits(FaultPoint) { return false; }
#endif

}  // namespace plat

// 11. The notice queue of the native build is part of the API, declared in orvatrader.h with the
// notice codes.
#include "orvatrader.h"
