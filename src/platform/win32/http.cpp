// HTTP client on WinInet.
//
// The session is the InternetOpen handle, a connection is an InternetConnect handle (it makes no
// exchange itself; WinInet keeps the TCP connection of a kept-alive request for the next one), and
// every POST opens and closes a request handle of its own.
#include "platform/win32/windows_api.h"

#include <wininet.h>

#include <atomic>
#include <string>

#include "platform/platform.h"

namespace plat {

#if defined(ORVA_TEST_HOOKS)
bool IgnoreRevocationForTesting();
#endif

struct HttpSessionObject {
    HINTERNET handle;
};

namespace {
struct Attempt;
}

struct HttpConnectionObject {
    HttpConnectionObject(HINTERNET session_, const std::string& host_, INTERNET_PORT port_, HINTERNET handle_)
        : session(session_), host(host_), port(port_), handle(handle_)
    {
        InitializeCriticalSection(&lock);
    }
    ~HttpConnectionObject() { DeleteCriticalSection(&lock); }

    HINTERNET session;
    std::string host;
    INTERNET_PORT port;
    HINTERNET handle;
    std::atomic<bool> aborted{false};
    // The kept-alive connection that the last request left may hold bytes that are not its own:
    // the next request goes out on a fresh one.
    bool replace = false;
    // The attempt under way, so that HttpAbort can end it from another thread.
    CRITICAL_SECTION lock;
    Attempt* current = nullptr;
};

namespace {

// A body without a length is read through a buffer of this size; one with a length straight into
// its place, up to kLongRead at a time. A long list arrives in a few reads.
constexpr std::size_t kReadPiece = 65536;
constexpr std::size_t kLongRead = 1u << 20;

// Keep the connection alive, follow no redirection, neither send nor store cookies.
constexpr DWORD kRequestFlags = INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTO_REDIRECT |
                                INTERNET_FLAG_NO_COOKIES;
static_assert(kRequestFlags == 0x680000, "request flags");

// The time left before the exchange's deadline, at least 1 ms while any is left.
struct Deadline {
    DWORD start = GetTickCount();
    DWORD limit = ExchangeDeadlineMs();
    DWORD Left() const
    {
        const DWORD spent = GetTickCount() - start;
        return spent >= limit ? 0 : limit - spent;
    }
};

// Done; Again: a query to send once more on a fresh connection; LongBody: the head has arrived and
// a long body is to be read by a helper (a thread of the system's pool).
enum class Step { Done, Again, LongBody };

// One attempt of a POST: everything it reads and writes, so that it can run on a thread of its own
// and be left there. WinInet bounds its waits by the time-outs set below, except one: under some
// implementations the TLS handshake waits for the server without any time-out. A secure attempt
// therefore runs on a helper thread, and the caller gives up on it at the deadline: it closes the
// request's handle (which ends the pending call where WinInet allows) and leaves the attempt to end
// by itself, on a connection handle of its own.
struct Attempt {
    volatile LONG references = 1;
    // 0 under way, 1 finished, 2 given up by the caller; the helper and the caller agree on it once.
    volatile LONG state = 0;
    HANDLE finished = NULL;
    HINTERNET connect;              // the connection handle the request is opened on
    bool ownsConnect = false;       // given up: the attempt closes the handle when it ends
    std::string path;
    bool secure;
    std::string body;
    std::size_t maxBody;
    HttpRepeat repeat;
    bool lastAttempt;
    bool dropReply;
    bool replaceBefore;
    Deadline deadline;
    // The request under way; whoever takes it out of here closes it, so it is closed exactly once.
    std::atomic<HINTERNET> request{nullptr};
    std::atomic<bool> aborted{false};
    bool onHelper = false;          // runs on a helper that the caller gives up on in time
    bool keepRequest = false;       // the body is left to a helper: the request stays open
    bool hasLength = false;
    std::size_t declared = 0;
    // Results.
    HttpAnswer answer;
    HttpOutcome outcome = HttpOutcome::Failed;
    Step step = Step::Done;
    bool replaceAfter = false;
};

void Release(Attempt* attempt)
{
    if (::InterlockedDecrement(&attempt->references) != 0) return;
    if (attempt->finished != NULL) CloseHandle(attempt->finished);
    if (attempt->ownsConnect) InternetCloseHandle(attempt->connect);
    delete attempt;
}

// Ends the attempt's pending call where WinInet allows: closing the handle ends a call that
// another thread has pending on it.
void CloseRequest(Attempt* attempt)
{
    if (HINTERNET request = attempt->request.exchange(nullptr)) InternetCloseHandle(request);
}

// Closes a request handle however the attempt ends, unless it was closed from outside already.
struct RequestHandle {
    Attempt* attempt;
    HINTERNET handle = nullptr;
    ~RequestHandle()
    {
        if (!attempt->keepRequest) CloseRequest(attempt);
    }
};

// WinInet waits on its own time-outs; each wait is bounded by what is left of the deadline.
void BoundWaits(HINTERNET handle, DWORD left)
{
    InternetSetOptionA(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &left, sizeof left);
    InternetSetOptionA(handle, INTERNET_OPTION_SEND_TIMEOUT, &left, sizeof left);
    InternetSetOptionA(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
}

// WinInet sends a request again, on a new connection, when a connection that it took from its pool
// of kept-alive ones closes after the request went out and before any answer came: it takes the
// server for one that closed an idle connection, although the server may have read the request and
// acted on it. It never does so on a connection it has just made, and it notices a connection that
// the server closed while idle before it sends anything. A request that must arrive at most once
// therefore goes out on a fresh connection: telling WinInet that its settings have changed makes it
// close its idle connections (the whole process's, which costs the host's own idle connections a
// new connection each). The request's bytes stay as they are.
void CloseIdleConnections()
{
    if (FaultHits(FaultPoint::HttpFreshConnection)) return;
    InternetSetOptionA(NULL, INTERNET_OPTION_SETTINGS_CHANGED, NULL, 0);
}

// A request that WinInet sends again all the same (a change, should WinInet keep its idle
// connections; any other request that it took a pooled connection for) shows as a connection made
// after the request had begun to go out. WinInet reports both to a status callback on the thread
// that sends, in synchronous operation.
struct SendWatch {
    bool connected = false;     // a connection was made for this request: none was reused
    bool sending = false;
    bool repeated = false;
};
thread_local SendWatch* tSendWatch = nullptr;

void CALLBACK OnRequestStatus(HINTERNET, DWORD_PTR, DWORD status, LPVOID, DWORD)
{
    SendWatch* watch = tSendWatch;
    if (watch == nullptr) return;
    const bool connecting =
        status == INTERNET_STATUS_CONNECTING_TO_SERVER || status == INTERNET_STATUS_CONNECTED_TO_SERVER;
    if (status == INTERNET_STATUS_SENDING_REQUEST) watch->sending = true;
    else if (connecting && watch->sending) watch->repeated = true;
    else if (connecting) watch->connected = true;
}

// Watches the sends of one request on the calling thread for as long as it lives.
struct WatchedSend {
    SendWatch watch;
    explicit WatchedSend(HINTERNET request)
    {
        InternetSetStatusCallbackA(request, OnRequestStatus);
        tSendWatch = &watch;
    }
    ~WatchedSend() { tSendWatch = nullptr; }
};

}  // namespace

HttpSession HttpOpenSession(const char* agent)
{
    if (FaultHits(FaultPoint::HttpOpenSession)) return nullptr;
    HINTERNET handle = InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG, NULL, NULL, 0);
    if (handle == NULL) return nullptr;
    return new HttpSessionObject{handle};
}

void HttpCloseSession(HttpSession session)
{
    if (session == nullptr) return;
    InternetCloseHandle(session->handle);
    delete session;
}

bool HttpParseUrl(const char* address, UrlParts* parts)
{
    if (address == nullptr || parts == nullptr || address[0] == '\0') return false;
    char host[INTERNET_MAX_HOST_NAME_LENGTH + 1] = {};
    char path[INTERNET_MAX_PATH_LENGTH + 1] = {};
    char extra[INTERNET_MAX_PATH_LENGTH + 1] = {};
    URL_COMPONENTSA url = {};
    url.dwStructSize = sizeof url;
    url.lpszHostName = host;
    url.dwHostNameLength = sizeof host;
    url.lpszUrlPath = path;
    url.dwUrlPathLength = sizeof path;
    url.lpszExtraInfo = extra;
    url.dwExtraInfoLength = sizeof extra;
    if (!InternetCrackUrlA(address, 0, 0, &url)) return false;
    if (url.nScheme != INTERNET_SCHEME_HTTP && url.nScheme != INTERNET_SCHEME_HTTPS) return false;
    if (host[0] == '\0' || url.nPort == 0) return false;
    parts->secure = url.nScheme == INTERNET_SCHEME_HTTPS;
    parts->host = host;
    parts->port = url.nPort;
    parts->path = path[0] != '\0' ? path : "/";
    parts->path += extra;
    return true;
}

HttpConnection HttpConnect(HttpSession session, const UrlParts& parts)
{
    if (session == nullptr || FaultHits(FaultPoint::HttpConnect)) return nullptr;
    HINTERNET handle = InternetConnectA(session->handle, parts.host.c_str(), parts.port, NULL, NULL,
                                        INTERNET_SERVICE_HTTP, 0, 1);
    if (handle == NULL) return nullptr;
    return new HttpConnectionObject(session->handle, parts.host, parts.port, handle);
}

void HttpAbort(HttpConnection connection)
{
    if (connection == nullptr) return;
    connection->aborted.store(true);
    EnterCriticalSection(&connection->lock);
    if (connection->current != nullptr) {
        connection->current->aborted.store(true);
        CloseRequest(connection->current);
    }
    LeaveCriticalSection(&connection->lock);
}

void HttpCloseConnection(HttpConnection connection)
{
    if (connection == nullptr) return;
    InternetCloseHandle(connection->handle);
    delete connection;
}

namespace {

CertificateFault CertificateFaultOf(DWORD error)
{
    switch (error) {
    case ERROR_INTERNET_INVALID_CA: return CertificateFault::Untrusted;
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID: return CertificateFault::Expired;
    case ERROR_INTERNET_SEC_CERT_CN_INVALID: return CertificateFault::OtherName;
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED: return CertificateFault::Other;
    default: return CertificateFault::None;
    }
}

// The errors of a connection that the server closed under a request, before any answer came.
bool DiedUnanswered(DWORD error)
{
    return error == ERROR_INTERNET_CONNECTION_RESET || error == ERROR_INTERNET_CONNECTION_ABORTED ||
           error == ERROR_HTTP_INVALID_SERVER_RESPONSE;
}

// The head as the server sent it, status line first, or false when WinInet cannot give it.
bool ReadHead(HINTERNET request, std::string* head)
{
    DWORD size = 0;
    if (HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, NULL, &size, NULL) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    head->resize(size + 1);
    if (!HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, &(*head)[0], &size, NULL)) return false;
    head->resize(size);
    return true;
}

// The head of a reply that a server sent: a status line and at least one header line, within the
// limits of platform.h. WinInet takes bytes without a status line for an answer of its own making,
// a status line "HTTP/1.0 200 OK" with no header line at all, and it cuts a header line of 4095
// bytes or more to 4095 bytes: a line that long cannot be told from a cut one.
bool HeadWithinLimits(const std::string& head)
{
    if (head.size() > kMaxReplyHeadBytes || head.compare(0, 5, "HTTP/") != 0) return false;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < head.size();) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        if (end - at > kMaxReplyHeadLineBytes) return false;
        if (end != at) ++lines;
        at = end + 2;
    }
    return lines >= 2;
}

// Reads the body of the attempt's request into its answer and sets the outcome. A blocking read
// (on a helper, whose caller gives up on it at the deadline) asks for large pieces and waits
// until each has arrived; otherwise each wait is for bytes to arrive, bounded by what is left of the
// deadline, and a read takes whatever has arrived without waiting for more, so that a reply that
// keeps trickling in is given up at the deadline, between two reads.
void ReadBody(Attempt* x, bool blocking)
{
    HINTERNET request = x->request.load();
    HttpOutcome* outcome = &x->outcome;
    const Deadline& deadline = x->deadline;
    const bool hasLength = x->hasLength;
    const std::size_t declared = x->declared;
    std::string& reply = x->answer.body;
    bool& replace = x->replaceAfter;
    if (request == NULL) return;
    std::size_t received = 0;
    char piece[kReadPiece];
    // Nothing past the announced length is asked for: bytes that a server sends beyond it are not
    // part of this answer (and asking would wait for them).
    while (!hasLength || received < declared) {
        DWORD left = deadline.Left();
        if (left == 0 || x->aborted.load()) return;
        InternetSetOptionA(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
        char* into = hasLength ? &reply[received] : piece;
        std::size_t want = hasLength ? declared - received : sizeof piece;
        if (want > kLongRead) want = kLongRead;
        std::size_t got = 0;
        if (blocking && hasLength) {
            DWORD read = 0;
            if (!InternetReadFile(request, into, static_cast<DWORD>(want), &read)) return;
            got = read;
        } else {
            DWORD ready = 0;
            if (!InternetQueryDataAvailable(request, &ready, 0, 0)) return;
            if (ready != 0) {
                INTERNET_BUFFERSA buffers = {};
                buffers.dwStructSize = sizeof buffers;
                buffers.lpvBuffer = into;
                buffers.dwBufferLength = static_cast<DWORD>(want);
                if (!InternetReadFileExA(request, &buffers, IRF_NO_WAIT, 0)) return;
                got = buffers.dwBufferLength;
            }
        }
        // The end of the body. Short of the announced length it was cut: WinInet reports a closed
        // connection as a normal end.
        if (got == 0) {
            if (hasLength) return;
            break;
        }
        if (!hasLength) {
            if (got > x->maxBody - reply.size()) {
                *outcome = HttpOutcome::TooLong;
                return;
            }
            reply.append(piece, got);
        }
        received += got;
    }
    if (hasLength) {
        // A server that sent more than it announced leaves the surplus waiting on the connection,
        // where the next answer would begin with it. Asking whether anything waits answers at once
        // when nothing does; a wait, or bytes, mean surplus: the connection is not used again.
        DWORD probe = 1;
        InternetSetOptionA(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &probe, sizeof probe);
        DWORD ready = 0;
        if (!InternetQueryDataAvailable(request, &ready, 0, 0) || ready != 0) replace = true;
    }
    *outcome = HttpOutcome::Completed;
}

// One attempt of a POST. Again: a query that died unanswered on a reused connection, to be sent
// once more on a fresh one.
Step PostOnce(Attempt* x)
{
    HttpAnswer* answer = &x->answer;
    HttpOutcome* outcome = &x->outcome;
    const Deadline& deadline = x->deadline;
    const std::size_t maxBody = x->maxBody;
    bool& replace = x->replaceAfter;
    if (deadline.Left() == 0) return Step::Done;
    // A secure address is spoken to over TLS, with WinInet's certificate checks left on.
    DWORD flags = kRequestFlags | (x->secure ? INTERNET_FLAG_SECURE : 0);
    RequestHandle request{x};
    request.handle = HttpOpenRequestA(x->connect, "POST", x->path.c_str(), "HTTP/1.0", NULL, NULL, flags, 1);
    if (request.handle == NULL) {
        *outcome = HttpOutcome::NoRequest;
        return Step::Done;
    }
    x->request.store(request.handle);
    // An abort that came while the request was being opened has not seen its handle.
    if (x->aborted.load()) {
        *outcome = HttpOutcome::NotSent;
        return Step::Done;
    }
    BoundWaits(request.handle, deadline.Left());
#if defined(ORVA_TEST_HOOKS)
    if (x->secure && IgnoreRevocationForTesting()) {
        DWORD security = 0;
        DWORD size = sizeof security;
        if (InternetQueryOptionA(request.handle, INTERNET_OPTION_SECURITY_FLAGS, &security, &size)) {
            security |= SECURITY_FLAG_IGNORE_REVOCATION;
            InternetSetOptionA(request.handle, INTERNET_OPTION_SECURITY_FLAGS, &security, sizeof security);
        }
    }
#endif

    const bool once = x->repeat == HttpRepeat::Harmful;
    if (once || x->replaceBefore) CloseIdleConnections();
    WatchedSend sent(request.handle);
    if (!HttpSendRequestA(request.handle, NULL, 0, &x->body[0], static_cast<DWORD>(x->body.size()))) {
        const DWORD error = GetLastError();
        const CertificateFault fault = CertificateFaultOf(error);
        if (fault != CertificateFault::None) {
            answer->certificate = fault;
            *outcome = HttpOutcome::Untrusted;
            return Step::Done;
        }
        // A query that a reused connection failed under, without WinInet's own second try, gets
        // one more on a fresh connection.
        if (!once && !x->lastAttempt && !sent.watch.connected && !sent.watch.repeated && DiedUnanswered(error) &&
            !x->aborted.load()) {
            replace = true;
            return Step::Again;
        }
        // A connection that could not be made carried nothing, unless it was the second try of a
        // request that had gone out; any other error may have come after the server received it.
        *outcome = (error == ERROR_INTERNET_CANNOT_CONNECT || error == ERROR_INTERNET_NAME_NOT_RESOLVED) &&
                           !sent.watch.repeated
                       ? HttpOutcome::NotSent
                       : HttpOutcome::Failed;
        return Step::Done;
    }
    // A change that went out twice may have been acted on twice: whatever the answer to the second
    // says, the outcome of the first is unknown. A query's second answer is as good as its first.
    if (x->dropReply || (once && sent.watch.repeated)) return Step::Done;

    // A request that got no status line was dropped, whatever the send reported: some WinInet
    // implementations report success with status 0 for a connection closed without an answer, or
    // take bytes without a status line for a whole answer of status 200.
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!HttpQueryInfoA(request.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, NULL) ||
        status == 0)
        return Step::Done;
    std::string head;
    const bool gotHead = ReadHead(request.handle, &head);
    if (!gotHead || !HeadWithinLimits(head)) {
        // The connection holds what is left of an answer that was not read: it is not used again.
        replace = true;
        return Step::Done;
    }
    const std::size_t lineEnd = head.find_first_of("\r\n");
    answer->statusLine = head.substr(0, lineEnd);
    answer->status = static_cast<int>(status);

    DWORD declared = 0;
    size = sizeof declared;
    const bool hasLength = HttpQueryInfoA(request.handle, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                                          &declared, &size, NULL) != FALSE;
    if (hasLength && declared > maxBody) {
        replace = true;
        *outcome = HttpOutcome::TooLong;
        return Step::Done;
    }
    x->hasLength = hasLength;
    x->declared = declared;
    // With a length the body goes straight into one buffer of that size; without one it grows.
    if (hasLength) answer->body.resize(declared);
    if (hasLength && declared > kReadPiece && !x->onHelper) {
        x->keepRequest = true;
        return Step::LongBody;
    }
    ReadBody(x, x->onHelper);
    return Step::Done;
}

// The end of a helper thread: the results go to the caller, or, when it gave up, nobody reads
// them. The thread held a reference to the module it runs in, so that a host that unloads the
// library while an attempt is left running does not pull the code from under it.
DWORD EndHelper(Attempt* attempt)
{
    if (InterlockedCompareExchange(&attempt->state, 1, 0) == 0) ::SetEvent(attempt->finished);
    else CloseRequest(attempt);
    Release(attempt);
    HMODULE self = NULL;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&EndHelper), &self) &&
        self != GetModuleHandleA(NULL))
        FreeLibraryAndExitThread(self, 0);
    return 0;
}

// A secure attempt, whole.
DWORD WINAPI RunAttempt(void* argument)
{
    Attempt* attempt = static_cast<Attempt*>(argument);
    tSendWatch = nullptr;
    attempt->onHelper = true;
    attempt->step = PostOnce(attempt);
    return EndHelper(attempt);
}

// The long body of a plain attempt, in large blocking reads, on a thread of the system's pool: a
// thread of its own would take longer to start on some systems than the whole read. The module
// reference taken for it is given back once the callback has returned, so that no code of the
// module runs after the host has let it go.
struct LongBodyJob {
    Attempt* attempt;
    HMODULE module;
};

VOID CALLBACK RunLongBody(PTP_CALLBACK_INSTANCE instance, PVOID context)
{
    const LongBodyJob job = *static_cast<LongBodyJob*>(context);
    delete static_cast<LongBodyJob*>(context);
    // It may wait on the server for long: the pool gives other work other threads meanwhile.
    CallbackMayRunLong(instance);
    if (job.module != NULL) FreeLibraryWhenCallbackReturns(instance, job.module);
    Attempt* attempt = job.attempt;
    attempt->onHelper = true;
    ReadBody(attempt, true);
    attempt->keepRequest = false;
    CloseRequest(attempt);
    attempt->step = Step::Done;
    if (InterlockedCompareExchange(&attempt->state, 1, 0) == 0) ::SetEvent(attempt->finished);
    else CloseRequest(attempt);
    Release(attempt);
}

// Starts the attempt's helper: a thread of its own for a whole secure attempt, a pool callback for
// a long body. False when none can be had.
bool StartHelper(Attempt* attempt, bool longBody)
{
    HMODULE self = NULL;
    // The reference that the helper gives back as it ends (none when the code is the program's).
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&RunAttempt), &self);
    if (self == GetModuleHandleA(NULL)) self = NULL;
    InterlockedExchangeAdd(&attempt->references, 1);
    bool started = false;
    if (longBody) {
        LongBodyJob* job = new LongBodyJob{attempt, self};
        started = TrySubmitThreadpoolCallback(RunLongBody, job, NULL) != FALSE;
        if (!started) delete job;
    } else if (HANDLE thread = CreateThread(NULL, 0, RunAttempt, attempt, 0, NULL)) {
        CloseHandle(thread);
        started = true;
    }
    if (!started) {
        ::InterlockedDecrement(&attempt->references);
        if (self != NULL) FreeLibrary(self);
    }
    return started;
}

// Runs the attempt (the whole of a secure one, or the long body of a plain one) on a helper and
// waits for it until its deadline has passed, with a little time for WinInet's own time-outs to end
// it first. False when it was given up.
bool RunBounded(HttpConnectionObject* connection, Attempt* attempt, bool longBody)
{
    attempt->finished = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (attempt->finished == NULL || !StartHelper(attempt, longBody)) {
        // No helper to be had: the caller runs it, bounded as a plain attempt is.
        if (!longBody) {
            attempt->step = PostOnce(attempt);
        } else {
            ReadBody(attempt, false);
            attempt->keepRequest = false;
            CloseRequest(attempt);
            attempt->step = Step::Done;
        }
        return true;
    }
    // Waits in slices, so that an abort from another thread ends the wait too.
    const DWORD grace = 2000;
    const DWORD start = GetTickCount();
    const DWORD limit = attempt->deadline.Left() + grace;
    for (;;) {
        const DWORD spent = GetTickCount() - start;
        if (spent >= limit || attempt->aborted.load()) break;
        const DWORD slice = limit - spent < 100 ? limit - spent : 100;
        if (WaitForSingleObject(attempt->finished, slice) == WAIT_OBJECT_0) return true;
    }
    if (InterlockedCompareExchange(&attempt->state, 2, 0) != 0) return true;   // it finished just now
    // Given up. The attempt keeps the connection handle it is stuck on and closes it when it ends;
    // the connection goes on with a new one.
    attempt->aborted.store(true);
    CloseRequest(attempt);
    attempt->ownsConnect = true;
    HINTERNET fresh = InternetConnectA(connection->session, connection->host.c_str(), connection->port, NULL,
                                       NULL, INTERNET_SERVICE_HTTP, 0, 1);
    if (fresh != NULL) {
        connection->handle = fresh;
    } else {
        // Nothing more can go out on this connection; the next log-in makes another.
        attempt->ownsConnect = false;
        connection->aborted.store(true);
    }
    return false;
}

HttpOutcome PostAttempt(HttpConnectionObject* connection, const UrlParts& parts, const char* body,
                        std::size_t length, std::size_t maxBody, HttpAnswer* answer, HttpRepeat repeat,
                        const Deadline& deadline, bool lastAttempt, bool dropReply, Step* step)
{
    Attempt* attempt = new Attempt;
    attempt->connect = connection->handle;
    attempt->path = parts.path;
    attempt->secure = parts.secure;
    attempt->body.assign(body, length);
    attempt->maxBody = maxBody;
    attempt->repeat = repeat;
    attempt->lastAttempt = lastAttempt;
    attempt->dropReply = dropReply;
    attempt->replaceBefore = connection->replace;
    attempt->deadline = deadline;
    connection->replace = false;

    EnterCriticalSection(&connection->lock);
    connection->current = attempt;
    if (connection->aborted.load()) attempt->aborted.store(true);
    LeaveCriticalSection(&connection->lock);

    bool ended = true;
    if (parts.secure) {
        ended = RunBounded(connection, attempt, false);
    } else {
        attempt->step = PostOnce(attempt);
        if (attempt->step == Step::LongBody) ended = RunBounded(connection, attempt, true);
    }

    EnterCriticalSection(&connection->lock);
    connection->current = nullptr;
    LeaveCriticalSection(&connection->lock);

    HttpOutcome outcome = HttpOutcome::Failed;
    *step = Step::Done;
    if (ended) {
        *answer = std::move(attempt->answer);
        outcome = attempt->outcome;
        *step = attempt->step;
        connection->replace = attempt->replaceAfter;
    } else {
        *answer = HttpAnswer();
    }
    Release(attempt);
    return outcome;
}

}  // namespace

#if defined(ORVA_TEST_HOOKS)
namespace {
std::atomic<bool> gIgnoreRevocation{false};
}
bool IgnoreRevocationForTesting() { return gIgnoreRevocation.load(); }
void SetIgnoreRevocationForTesting(bool ignore) { gIgnoreRevocation.store(ignore); }
#endif

HttpOutcome HttpPost(HttpConnection connection, const UrlParts& parts, const char* body,
                     std::size_t length, std::size_t maxBody, HttpAnswer* answer, HttpRepeat repeat)
{
    if (connection == nullptr || connection->aborted.load()) return HttpOutcome::Failed;
    if (FaultHits(FaultPoint::HttpOpenRequest)) return HttpOutcome::NoRequest;
    // A refused send fails before anything leaves; a dropped reply fails once the request is out,
    // so that the server has acted on a request whose answer never arrives.
    if (FaultHits(FaultPoint::HttpSendRequest)) return HttpOutcome::NotSent;
    const bool dropReply = FaultHits(FaultPoint::HttpReceiveReply);
    const Deadline deadline;
    Step step = Step::Done;
    HttpOutcome outcome =
        PostAttempt(connection, parts, body, length, maxBody, answer, repeat, deadline, false, dropReply, &step);
    if (step == Step::Again)
        outcome = PostAttempt(connection, parts, body, length, maxBody, answer, repeat, deadline, true, dropReply, &step);
    return outcome;
}

}  // namespace plat
