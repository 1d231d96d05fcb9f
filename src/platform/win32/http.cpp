// HTTP client on WinInet.
//
// The session is the InternetOpen handle, a connection is an InternetConnect handle (it makes no
// exchange itself; WinInet keeps the TCP connection of a kept-alive request for the next one), and
// every POST opens and closes a request handle of its own.
#include "platform/win32/windows_api.h"

#include <wininet.h>

#include <atomic>
#include <string>

#include "platform/http_lines.h"
#include "platform/platform.h"

namespace plat {

struct HttpSessionObject {
    HINTERNET handle;
};

struct HttpConnectionObject {
    HINTERNET handle;
    // The request under way, so that HttpAbort can close it from another thread; whoever takes it
    // out of here closes it, so it is closed exactly once.
    std::atomic<HINTERNET> request{nullptr};
    std::atomic<bool> aborted{false};
};

namespace {

// Keep the connection alive, follow no redirection, neither send nor store cookies.
constexpr DWORD kRequestFlags = INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTO_REDIRECT |
                                INTERNET_FLAG_NO_COOKIES;
static_assert(kRequestFlags == 0x680000, "request flags");

// Closes a request handle however the exchange ends, unless HttpAbort has closed it already.
struct RequestHandle {
    HttpConnectionObject* connection;
    HINTERNET handle = nullptr;
    ~RequestHandle()
    {
        if (connection->request.exchange(nullptr) != nullptr) InternetCloseHandle(handle);
    }
};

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
    bool sending = false;
    bool repeated = false;
};
thread_local SendWatch* tSendWatch = nullptr;

void CALLBACK OnRequestStatus(HINTERNET, DWORD_PTR, DWORD status, LPVOID, DWORD)
{
    SendWatch* watch = tSendWatch;
    if (watch == nullptr) return;
    if (status == INTERNET_STATUS_SENDING_REQUEST) watch->sending = true;
    else if (watch->sending &&
             (status == INTERNET_STATUS_CONNECTING_TO_SERVER || status == INTERNET_STATUS_CONNECTED_TO_SERVER))
        watch->repeated = true;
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
    return new HttpConnectionObject{handle};
}

void HttpAbort(HttpConnection connection)
{
    if (connection == nullptr) return;
    connection->aborted.store(true);
    // Closing the handle ends a call that another thread has pending on it.
    if (HINTERNET request = connection->request.exchange(nullptr)) InternetCloseHandle(request);
}

void HttpCloseConnection(HttpConnection connection)
{
    if (connection == nullptr) return;
    InternetCloseHandle(connection->handle);
    delete connection;
}

HttpOutcome HttpPost(HttpConnection connection, const UrlParts& parts, const char* body,
                     std::size_t length, std::size_t maxBody, HttpLineSink onLine, void* context,
                     HttpRepeat repeat)
{
    if (connection == nullptr || connection->aborted.load()) return HttpOutcome::Failed;
    if (FaultHits(FaultPoint::HttpOpenRequest)) return HttpOutcome::NoRequest;
    const Deadline deadline;
    // A secure address is spoken to over TLS, with WinInet's certificate checks left on.
    DWORD flags = kRequestFlags | (parts.secure ? INTERNET_FLAG_SECURE : 0);
    RequestHandle request{connection};
    request.handle =
        HttpOpenRequestA(connection->handle, "POST", parts.path.c_str(), "HTTP/1.0", NULL, NULL, flags, 1);
    if (request.handle == NULL) return HttpOutcome::NoRequest;
    connection->request.store(request.handle);
    // An abort that came while the request was being opened has not seen its handle.
    if (connection->aborted.load()) return HttpOutcome::NotSent;
    BoundWaits(request.handle, deadline.Left());

    // A refused send fails before anything leaves; a dropped reply fails once the request is out,
    // so that the server has acted on a request whose answer never arrives.
    if (FaultHits(FaultPoint::HttpSendRequest)) return HttpOutcome::NotSent;
    const bool dropReply = FaultHits(FaultPoint::HttpReceiveReply);
    const bool once = repeat == HttpRepeat::Harmful;
    if (once) CloseIdleConnections();
    WatchedSend sent(request.handle);
    if (!HttpSendRequestA(request.handle, NULL, 0, const_cast<char*>(body), static_cast<DWORD>(length))) {
        // A connection that could not be made carried nothing, unless it was the second try of a
        // request that had gone out; any other error may have come after the server received it.
        const DWORD error = GetLastError();
        return (error == ERROR_INTERNET_CANNOT_CONNECT || error == ERROR_INTERNET_NAME_NOT_RESOLVED) &&
                       !sent.watch.repeated
                   ? HttpOutcome::NotSent
                   : HttpOutcome::Failed;
    }
    // A change that went out twice may have been acted on twice: whatever the answer to the second
    // says, the outcome of the first is unknown. A query's second answer is as good as its first.
    if (dropReply || (once && sent.watch.repeated)) return HttpOutcome::Failed;

    // A request that got no status line was dropped, whatever the send reported: some WinInet
    // implementations report success with status 0 for a connection closed without an answer.
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!HttpQueryInfoA(request.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                        NULL) ||
        status == 0)
        return HttpOutcome::Failed;

    // A connection that closes before the declared length has arrived cut the body short; WinInet
    // reports that as a normal end of the body, so the count is checked here.
    DWORD declared = 0;
    size = sizeof declared;
    bool hasLength = HttpQueryInfoA(request.handle, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER,
                                    &declared, &size, NULL) != FALSE;

    HttpLineSplitter lines(onLine, context);
    std::size_t received = 0;
    // Large pieces: a long list arrives in a few reads rather than hundreds.
    char buffer[65536];
    for (;;) {
        // A reply that keeps trickling in is given up at the deadline, between two reads. A read
        // asks only for what has arrived, since a blocking read waits until its buffer is full.
        DWORD left = deadline.Left();
        if (left == 0 || connection->aborted.load()) return HttpOutcome::Failed;
        InternetSetOptionA(request.handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
        DWORD ready = 0;
        if (!InternetQueryDataAvailable(request.handle, &ready, 0, 0)) return HttpOutcome::Failed;
        if (ready == 0) break;
        DWORD got = 0;
        if (!InternetReadFile(request.handle, buffer, ready < sizeof buffer ? ready : sizeof buffer, &got))
            return HttpOutcome::Failed;
        if (got == 0) break;
        if (got > maxBody - received) return HttpOutcome::TooLong;
        received += got;
        lines.Feed(buffer, got);
    }
    if (hasLength && received < declared) return HttpOutcome::Failed;
    lines.Finish();
    return HttpOutcome::Completed;
}

}  // namespace plat
