// Log-in and log-out.
//
// Map of this file:
//   1. The trade date from the server's time reply
//   2. The log-in summary file (.\<user id>.txt)
//   3. The steps of one attempt, and what log-out shares with them
//   4. Checks made before any server is tried
//   5. AttemptLogin: one server, step by step
//   6. TradeInitialize: the candidate servers, the random start, fail-over within the group
//   7. TradeFinalize
#include "interface/login.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "interface/exports.h"
#include "interface/host_config.h"
#include "interface/request_worker.h"
#include "interface/user_folder.h"
#include "journal/trade_journal.h"
#include "platform/platform.h"
#include "protocol/reply_scanner.h"
#include "protocol/request_catalogue.h"
#include "protocol/server_exchange.h"
#include "session/host_notice.h"
#include "session/order_files.h"
#include "session/session_state.h"
#include "support/block_pool.h"
#include "support/packed_date_time.h"
#include "watch/market_watch.h"

namespace orva {

namespace {

const char kLoginFailedCaption[] = "登录交易失败";
const char kWrongPasswordText[] = "密码不正确";

// The longest path derived from the UserFolder is a journal file:
// UserFolder + "tradelog\" + eight digits + "tradeodr.txt".
constexpr std::size_t kJournalTailLength = sizeof "tradelog\\" - 1 + 8 + sizeof "tradeodr.txt" - 1;

#if defined(ORVA_TEST_HOOKS)
int pickOverride = -1;
#endif
// Set when a log-out had to end a thread by force; the next log-in then replaces the ServerLock.
bool threadEndedByForce = false;
// A thread told to stop gets this long to finish the exchange it is in; once the exchange is
// aborted, this much more to leave its handler (the HTTP client notices an abort within about a
// second). The host's thread is back within about twelve seconds.
constexpr std::uint32_t kStopWaitMs = 10000;
constexpr std::uint32_t kAbortWaitMs = 2000;
// A process that exits with a session open gives its threads this long to leave, their exchanges
// aborted at once: nobody waits for their answers any more.
constexpr std::uint32_t kLeaveWaitMs = 5000;

// Log-in and log-out run one at a time, whichever threads of the host call them. Recursive, as
// every critical section is: a failed attempt logs out from inside the log-in.
plat::CriticalSection& SessionChangeLock()
{
    static plat::CriticalSection* lock = [] {
        auto* made = new plat::CriticalSection;
        plat::InitCriticalSection(made, 4000);
        return made;
    }();
    return *lock;
}

class SessionChange {
public:
    SessionChange() { plat::EnterCriticalSection(&SessionChangeLock()); }
    ~SessionChange() { plat::LeaveCriticalSection(&SessionChangeLock()); }
    SessionChange(const SessionChange&) = delete;
    SessionChange& operator=(const SessionChange&) = delete;
};

bool SessionLeftBehind()
{
    const SessionState& s = Session();
    return s.hostWindow != 0 || s.pool != nullptr || s.threads[0] != nullptr || s.threads[1] != nullptr;
}

// ---------------------------------------------------------------------------------------------
// 1. The trade date from the server's time reply

unsigned MonthLength(long year, long month)
{
    static const unsigned lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 400 == 0 || (year % 100 != 0 && year % 4 == 0);
    return lengths[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool ValidDate(long year, long month, long day)
{
    return year >= 1 && year <= 4095 && month >= 1 && month <= 12 && day >= 1 &&
           day <= static_cast<long>(MonthLength(year, month));
}

// The number written at offset of text, or 0 when the text is shorter.
long NumberAt(const char* text, std::size_t offset)
{
    return std::strlen(text) > offset ? ReadInteger(text + offset) : 0;
}

void FixTradeDate(const char* timeReply, char* tradeDate, std::size_t size)
{
    long year, month, day;
    char serverDate[16];
    if (ExtractTag(timeReply, "<CU_D>", 0, serverDate, sizeof serverDate)) {
        year = NumberAt(serverDate, 0);
        month = NumberAt(serverDate, 5);
        day = NumberAt(serverDate, 8);
        std::snprintf(tradeDate, size, "%04i%02i%02i", static_cast<int>(year), static_cast<int>(month),
                      static_cast<int>(day));
    } else {
        const plat::LocalTime now = plat::GetLocalTime();
        year = now.year;
        month = now.month;
        day = now.day;
        std::snprintf(tradeDate, size, "%04u%02u%02u", unsigned{now.year}, unsigned{now.month},
                      unsigned{now.day});
    }

    // The trade date is the first date on or after the current one whose day of month is DAY. No
    // day of month is above 31, so such a DAY is ignored; the walk starts only from a real date and
    // every day from 1 to 31 is met within two months.
    const TagNumber target = ReadTagNumber(timeReply, "<DAY>");
    if (!target.found || target.value < 1 || target.value > 31 || !ValidDate(year, month, day)) return;
    PackedDateTime date(static_cast<std::uint32_t>(year), static_cast<std::uint32_t>(month),
                        static_cast<std::uint32_t>(day));
    for (int step = 0; step < 62 && date.Day() != static_cast<std::uint32_t>(target.value); ++step)
        date.AddOneDay();
    if (date.Day() == static_cast<std::uint32_t>(target.value))
        std::snprintf(tradeDate, size, "%04u%02u%02u", date.Year(), date.Month(), date.Day());
}

// ---------------------------------------------------------------------------------------------
// 2. The log-in summary file (.\<user id>.txt)

void WriteLoginSummary(const char* loginReply)
{
    SessionState& s = Session();
    char path[64];
    std::snprintf(path, sizeof path, ".\\%s.txt", s.userId);
    std::FILE* file = plat::OpenFile(path, "wb");
    ExtractTag(loginReply, "<NAME>", 0, s.investorName, sizeof s.investorName);
    if (file == nullptr) return;
    std::fprintf(file, "\r\n 客户名称:     %s          客户号: %s\r\n", s.investorName, s.userId);
    char value[256];
    if (ExtractTag(loginReply, "<LAST_IP>", 0, value, sizeof value))
        std::fprintf(file, " 上次登录地址: %s\r\n", value);
    if (ExtractTag(loginReply, "<LAST_TIME>", 0, value, sizeof value))
        std::fprintf(file, " 上次登录时间: %s\r\n", value);
    std::fclose(file);
}

// ---------------------------------------------------------------------------------------------
// 3. The steps of one attempt, and what log-out shares with them

// Resets the three events and clears what one session put into the SessionState. Log-out and
// every log-in attempt go through here, so both leave the same fields behind: the folders, the
// journal paths and the session id, which stay readable until the next log-in derives them anew.
void ResetSession()
{
    SessionState& s = Session();
    LibraryObjects& lib = Library();
    if (lib.idleEvent != nullptr) plat::ResetEvent(lib.idleEvent);
    if (lib.workEvent != nullptr) plat::ResetEvent(lib.workEvent);
    if (lib.stopEvent != nullptr) plat::ResetEvent(lib.stopEvent);
    std::memset(s.userId, 0, sizeof s.userId);
    s.hostWindow = 0;
    s.hostMessage = 0;
    std::memset(s.password, 0, sizeof s.password);
    std::memset(s.tradeDate, 0, sizeof s.tradeDate);
    std::memset(s.investorName, 0, sizeof s.investorName);
    std::memset(&s.exchanges, 0, sizeof s.exchanges);
    std::memset(&s.request, 0, sizeof s.request);
}

// A clean SessionState for the host's window and user. The session id of an earlier session goes
// only now, so that a refused attempt cannot leave it standing.
void BeginSession(plat::HostWindow hostWindow, std::uint32_t hostMessage, const char* userId,
                  const char* password)
{
    SessionState& s = Session();
    ResetSession();
    std::memset(s.sessionId, 0, sizeof s.sessionId);
    s.hostWindow = hostWindow;
    s.hostMessage = hostMessage;
    std::strncpy(s.userId, userId, sizeof s.userId - 1);
    std::strncpy(s.password, password, sizeof s.password - 1);
}

bool OpenBlockPool()
{
    BlockPool* pool = new (std::nothrow) BlockPool(kResultBlockSize, 1024, 2, false);
    if (pool != nullptr && !pool->Usable()) {
        delete pool;
        pool = nullptr;
    }
    Session().pool = pool;
    return pool != nullptr;
}

// Connects to the server and sends the log-in request. The server accepts by answering with a
// session id of 1 or more; otherwise the reason is left in errorText.
bool LogInOnce(const char* address, const char* userId, const char* password, ServerReply& reply,
               char* errorText, std::size_t errorTextSize)
{
    SessionState& s = Session();
    ServerExchange& exchange = CurrentExchange();
    exchange.ConnectServer(address);
    reply = SendUserLogin(exchange, userId, password);
    if (!reply.completed) {
        // No answer at all is this server's refusal: fail-over goes on and the last message box
        // says why.
        CopyServerText(errorText, errorTextSize, reply.failure.c_str());
        return false;
    }
    ExtractTag(reply.c_str(), "<RETCODE>", 0, s.sessionId, sizeof s.sessionId);
    if (ReadInteger(s.sessionId) >= 1) return true;
    if (!ExtractTag(reply.c_str(), "<MESSAGE>", 0, errorText, errorTextSize < 256 ? errorTextSize : 256))
        CopyServerText(errorText, errorTextSize, kUnrecognisedReplyText);
    return false;
}

OrvaLoginFlags LoginFlags(const char* loginReply)
{
    OrvaLoginFlags flags;
    std::memset(&flags, 0, sizeof flags);
    flags.first = '0';
    flags.second = '1';
    char changeDemanded[8];
    if (ExtractTag(loginReply, "<CHG_PWD>", 0, changeDemanded, sizeof changeDemanded) &&
        changeDemanded[0] == '1')
        flags.passwordChange = '1';
    return flags;
}

// Fixes the trade date from the server's clock, opens the day's journal with both replies and
// starts the open/close memory afresh when it belongs to another day.
void PrepareTradeDay(const ServerReply& loginReply, const char* userId)
{
    SessionState& s = Session();
    LibraryObjects& lib = Library();
    // The user id as the host gave it and as log-in sent it, not the session's copy of it.
    const ServerReply timeReply = SendSysTimeQuery(ServerCall{CurrentExchange(), userId, s.sessionId});
    FixTradeDate(timeReply.c_str(), s.tradeDate, sizeof s.tradeDate);

    // TradeInitialize has made sure that both paths fit; a cut one would name another file.
    if (std::snprintf(s.journalPlainPath, sizeof s.journalPlainPath, "%stradelog\\%stradeodr.txt",
                      s.userFolder, s.tradeDate) >= static_cast<int>(sizeof s.journalPlainPath))
        s.journalPlainPath[0] = '\0';
    if (std::snprintf(s.journalCipherPath, sizeof s.journalCipherPath, "%stradelog\\%stradeodr.dat",
                      s.userFolder, s.tradeDate) >= static_cast<int>(sizeof s.journalCipherPath))
        s.journalCipherPath[0] = '\0';
    ReadJournalKey(lib.journalKey, sizeof lib.journalKey);
    WriteJournalEntry(s.journalPlainPath, s.journalCipherPath, lib.journalKey, loginReply.c_str());
    WriteJournalEntry(s.journalPlainPath, s.journalCipherPath, lib.journalKey, timeReply.c_str());

    OrderFiles::RestampCloseModes(Session().tradeDate);
}

// The request worker first, then the market watcher; true when both run. Both carry the session's
// number, by which they know when a log-out has given up on them.
bool StartThreads()
{
    SessionState& s = Session();
    void* generation = reinterpret_cast<void*>(static_cast<std::uintptr_t>(Library().generation.load()));
    s.threads[0] = plat::StartThread(RequestWorker, generation);
    if (s.threads[0] != nullptr) s.threads[1] = plat::StartThread(RunMarketWatch, generation);
    return s.threads[0] != nullptr && s.threads[1] != nullptr;
}

// The session's threads are over for the library: a new number makes them leave whatever they do
// next, and an exchange they are inside is ended.
void GiveUpThreads()
{
    LibraryObjects& lib = Library();
    std::uint32_t next = lib.generation.load() + 1;
    if (next == 0) next = 1;
    lib.generation.store(next);
    lib.exchange->Abort();
}

// The stop value reaches the request worker through the WorkEvent, the StopEvent the watcher. A
// thread inside a server exchange finishes it first. One still running after ten seconds is given
// up: its exchange is aborted and it gets two seconds more to leave; after that it is ended by force
// (Windows) or left to finish (POSIX), and the next log-in replaces the ServerLock it may hold.
// Returns true when a thread was left running (POSIX cannot end one): the pool it may still take
// blocks from is then given up rather than freed, and the exchange it may still be inside is
// retired and replaced.
bool StopThreads()
{
    bool leftBehind = false;
    SessionState& s = Session();
    LibraryObjects& lib = Library();
    // Closed before the stop value is written: an export of another thread can no longer hand a
    // request over that would overwrite it.
    CloseSessionGate();
    SetRequestKind(kRequestStop);
    if (lib.workEvent != nullptr) plat::SetEvent(lib.workEvent);
    if (lib.stopEvent != nullptr) plat::SetEvent(lib.stopEvent);
    if ((s.threads[0] != nullptr || s.threads[1] != nullptr) &&
        plat::WaitForThreads(s.threads, 2, kStopWaitMs) != plat::WaitResult::Signaled) {
        GiveUpThreads();
        if (plat::WaitForThreads(s.threads, 2, kAbortWaitMs) != plat::WaitResult::Signaled) {
            for (plat::ThreadHandle thread : s.threads) {
                if (thread == nullptr || !plat::ThreadStillActive(thread)) continue;
                threadEndedByForce = true;
                if (!plat::TerminateThread(thread)) leftBehind = true;
            }
        }
    }
    for (plat::ThreadHandle& thread : s.threads) {
        if (thread != nullptr) plat::CloseThread(thread);
        thread = nullptr;
    }
    if (leftBehind) {
        // The thread keeps the exchange it is in; the next session gets one of its own. The old one
        // is never freed: a thread that might still read it could outlive any moment chosen.
        lib.retiredExchanges.push_back(lib.exchange);
        lib.exchange = new ServerExchange();
        lib.exchange->OpenSession();
    }
    // No handler of this session will free the slot any more: an export still waiting for one
    // stops waiting.
    lib.threadsGone.store(true);
    return leftBehind;
}

// Every ResultBlock dies with the pool, also those the host still holds. A pool that a thread left
// running may still take blocks from is given up instead, never freed.
bool BlockOfPool(std::uintptr_t lParam, void* pool)
{
    return static_cast<BlockPool*>(pool)->Owns(reinterpret_cast<const void*>(lParam));
}

void CloseBlockPool(bool threadLeftBehind)
{
    SessionState& s = Session();
    BlockPool* pool = s.pool;
    // Cleared first: taking notices back may dispatch a message sent to the host's thread, whose
    // handler may call into the library again, log-out included.
    s.pool = nullptr;
    if (pool == nullptr) return;
    if (threadLeftBehind) {
        Library().retiredPools.push_back(pool);
        return;
    }
    // A notice of this session that the host has not yet taken from its queue would point into
    // memory that is about to go; it is taken back rather than left for the host to read.
    if (s.hostWindow != 0) plat::WithdrawNotices(s.hostWindow, s.hostMessage, BlockOfPool, pool);
    delete pool;
}

// The end of a process that still has a session: the threads are told to stop and their exchanges
// aborted at once, and they get a bounded time to leave. A thread still running after it is left
// as it is, and so is everything it may use (events, locks, exchange, pool): the process is ending,
// and destroying what a running thread uses is how an exit hangs or crashes.
void LeaveWithSessionOpen()
{
    SessionState& s = Session();
    LibraryObjects& lib = Library();
    if (s.threads[0] == nullptr && s.threads[1] == nullptr && s.pool == nullptr) return;
    CloseSessionGate();
    SetRequestKind(kRequestStop);
    if (lib.workEvent != nullptr) plat::SetEvent(lib.workEvent);
    if (lib.stopEvent != nullptr) plat::SetEvent(lib.stopEvent);
    if (lib.exchange != nullptr) lib.exchange->Abort();
    if ((s.threads[0] != nullptr || s.threads[1] != nullptr) &&
        plat::WaitForThreads(s.threads, 2, kLeaveWaitMs) != plat::WaitResult::Signaled) {
        lib.threadLeftAtExit = true;
        return;
    }
    for (plat::ThreadHandle& thread : s.threads) {
        if (thread != nullptr) plat::CloseThread(thread);
        thread = nullptr;
    }
    lib.threadsGone.store(true);
    // An export of another host thread still inside the gate keeps the pool alive.
    if (!AwaitSessionUsers(kLeaveWaitMs)) {
        lib.threadLeftAtExit = true;
        return;
    }
    CloseBlockPool(false);
    ResetSession();
}

// Once per process, at the first log-in: from then on the library's code stays loaded whatever the
// host unloads, and the end of the process ends a session that is still open.
void PrepareForLeaving()
{
    static bool prepared = false;
    if (prepared) return;
    prepared = true;
    plat::PinLibraryModule();
    plat::RunAtProcessExit(LeaveWithSessionOpen);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// 4. Checks made before any server is tried

bool IsSafeUserId(const char* userId)
{
    if (userId == nullptr || userId[0] == '\0') return false;
    if (std::strcmp(userId, ".") == 0 || std::strstr(userId, "..") != nullptr) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(userId); *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7F) return false;
        if (std::strchr("\\/:*?\"<>|", *p) != nullptr) return false;
    }
    return true;
}

#if defined(ORVA_TEST_HOOKS)
void SetLoginPickForTesting(int pick) { pickOverride = pick; }
#endif

// ---------------------------------------------------------------------------------------------
// 5. AttemptLogin: one server, step by step

int AttemptLogin(plat::HostWindow hostWindow, std::uint32_t hostMessage, int serverIndex,
                 const char* userId, const char* password, const char* profilePath,
                 char* errorText, std::size_t errorTextSize)
{
    WriteChosenServer(serverIndex, profilePath);

    PrepareUserFolder(profilePath, userId);

    char address[128];
    ReadServerAddress(static_cast<unsigned>(serverIndex) + 1, address, sizeof address);
    if (address[0] == '\0') return kLoginNotAttempted;

    BeginSession(hostWindow, hostMessage, userId, password);
    if (!OpenBlockPool()) {
        TradeFinalize();
        return kLoginNoResources;
    }

    // The requests carry the user id and password as the host gave them, not the cut copies.
    ServerReply loginReply;
    if (!LogInOnce(address, userId, password, loginReply, errorText, errorTextSize)) {
        TradeFinalize();
        return kLoginRefused;
    }

    void* flagsBlock = TakeResultBlock();
    if (flagsBlock == nullptr) {
        TradeFinalize();
        return kLoginNoResources;
    }
    WriteLoginSummary(loginReply.c_str());
    const OrvaLoginFlags flags = LoginFlags(loginReply.c_str());
    std::memcpy(flagsBlock, &flags, sizeof flags);

    PrepareTradeDay(loginReply, userId);

    if (StartThreads()) {
        // From here on the exports of other threads of the host may use the session; until now
        // they answered as without one, while log-in filled the session in. Log-out closes the gate
        // again.
        OpenSessionGate();
        SetIdle();
        PostBlockNotice(ORVA_NOTICE_LOGIN, flagsBlock);
        return kLoginDone;
    }
    Session().pool->FreeBlock(flagsBlock);
    TradeFinalize();
    plat::ShowErrorBox(hostWindow, "启动线程失败。  ", "登录失败");
    return kLoginNoResources;
}

}  // namespace orva

using namespace orva;

extern "C" {

// ---------------------------------------------------------------------------------------------
// 6. TradeInitialize: the candidate servers, the random start, fail-over within the group

int ORVA_API TradeInitialize(std::uintptr_t hostWindow, std::uint32_t hostMessage, int serverIndex,
                             const char* userId, const char* password, int, const char* profilePath)
{
    if (hostWindow == 0 || hostMessage == 0 || userId == nullptr || userId[0] == '\0' ||
        password == nullptr || password[0] == '\0' || profilePath == nullptr)
        return kLoginNotAttempted;
    // The user id names a folder and two files, so it must not lead anywhere else; the log-in
    // body must fit the exchange; every path derived from the profile path must fit its field.
    if (!IsSafeUserId(userId)) return kLoginNotAttempted;
    if (FormUserLogin(userId, password).size() > ServerExchange::kMaxBody) return kLoginNotAttempted;
    char hostFolder[kPathBytes];
    char userFolder[kPathBytes];
    if (!DeriveUserFolder(profilePath, userId, hostFolder, userFolder) ||
        std::strlen(userFolder) + kJournalTailLength >= kPathBytes)
        return kLoginNotAttempted;
    if (!LibraryObjectsReady()) return kLoginNoResources;

    SessionChange change;
    PrepareForLeaving();
    // A session still running would leave its threads and pool behind.
    if (SessionLeftBehind()) TradeFinalize();
    if (threadEndedByForce) {
        RecreateServerLock();
        threadEndedByForce = false;
    }

    const int group = ReadServerGroup(static_cast<unsigned>(serverIndex) + 1);
    unsigned candidates = 0;
    for (unsigned n = 1; ServerHasName(n); ++n)
        if (ReadServerGroup(n) == group) ++candidates;
    if (candidates == 0) return kLoginNotAttempted;

    std::minstd_rand random(plat::SecondsNow());
    unsigned r = static_cast<unsigned>(random()) % candidates;
#if defined(ORVA_TEST_HOOKS)
    if (pickOverride >= 0) r = static_cast<unsigned>(pickOverride) % candidates;
#endif
    int start = serverIndex;
    for (unsigned n = 1; ServerHasName(n); ++n) {
        if (ReadServerGroup(n) != group) continue;
        if (r == 0) {
            start = static_cast<int>(n) - 1;
            break;
        }
        --r;
    }

    char errorText[256] = "";
    int i = start;
    for (;;) {
        if (ReadServerGroup(static_cast<unsigned>(i) + 1) == group) {
            plat::PostNotice(hostWindow, hostMessage,
                             ORVA_NOTICE_LOGIN_ATTEMPT + static_cast<std::uint32_t>(i) * 65536u, 0);
            plat::PumpThreadMessages();
            const int result = AttemptLogin(hostWindow, hostMessage, i, userId, password, profilePath,
                                            errorText, sizeof errorText);
            if (result != kLoginRefused) return result;
            if (std::strstr(errorText, kWrongPasswordText) != nullptr) {
                plat::ShowErrorBox(hostWindow, errorText, kLoginFailedCaption);
                return kLoginRefused;
            }
        }
        ++i;
        if (!ServerHasName(static_cast<unsigned>(i) + 1)) i = 0;
        if (i == start) {
            plat::ShowErrorBox(hostWindow, errorText, kLoginFailedCaption);
            return kLoginRefused;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// 7. TradeFinalize

int ORVA_API TradeFinalize()
{
    SessionChange change;
    const bool leftBehind = StopThreads();
    // Exports of other threads of the host leave the gate promptly once it is closed and the
    // threads are gone; only then may the pool and the slot go.
    AwaitSessionUsers();
    CloseBlockPool(leftBehind);
    ResetSession();
    return 0;
}

}  // extern "C"
