// HTTP client on libcurl.
//
// A connection object is one curl easy handle, kept for the life of the connection: curl keeps the
// TCP connection of a handle alive between transfers, which is how every exchange of a session
// shares one connection. The options that are the same for every exchange, the request headers and
// the parsed address are set once on that handle when the connection is made; each POST sets only
// what belongs to it (its body, its reply, its deadline), and the address again only when a POST
// names another path.
#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/http_lines.h"
#include "platform/platform.h"

namespace plat {

struct HttpSessionObject {
    std::string agent;
};

struct HttpConnectionObject {
    CURL* easy = nullptr;
    std::atomic<bool> aborted{false};   // set by HttpAbort from any thread
    std::string agent;
    std::string host;
    std::uint16_t port = 0;
    curl_slist* headers = nullptr;
    CURLU* address = nullptr;           // the parsed address that the handle is set to
    bool addressSecure = false;         // ... and the scheme and path it was made from
    std::string addressPath;
};

namespace {

bool GlobalInit()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* value = nullptr;
    std::string text;
    if (curl_url_get(url, part, &value, flags) == CURLUE_OK && value != nullptr) text = value;
    curl_free(value);
    return text;
}

struct Transfer {
    HttpLineSplitter lines;
    const char* body;
    std::size_t bodyLeft;
    std::size_t received = 0;
    std::size_t maxBody;
    bool tooLong = false;
    bool dropReply = false;   // a test build's dropped reply: the answer is refused unread
    bool bodyHandedOut = false;     // curl has taken body bytes to send
};

size_t OnBodyBytes(char* data, size_t size, size_t count, void* user)
{
    Transfer* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->dropReply) return 0;
    if (n > t->maxBody - t->received) {
        // Returning less than was offered makes curl end the transfer with an error.
        t->tooLong = true;
        return 0;
    }
    t->received += n;
    t->lines.Feed(data, n);
    return n;
}

// The body is handed to curl through a read callback that cannot rewind. When a kept-alive
// connection closes after the request went out and before any answer came, curl would send the
// request once more on a new connection; for an order that would place it twice. Without a way to
// rewind the body curl fails the exchange instead, and the caller treats it as a dropped
// connection. A connection found dead before anything was sent is replaced as usual.
size_t OnBodyRead(char* buffer, size_t size, size_t count, void* user)
{
    Transfer* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (n > t->bodyLeft) n = t->bodyLeft;
    std::memcpy(buffer, t->body, n);
    if (n != 0) t->bodyHandedOut = true;
    t->body += n;
    t->bodyLeft -= n;
    return n;
}

int RefuseRewind(void*, curl_off_t, int) { return CURL_SEEKFUNC_FAIL; }

// curl asks about once a second, and more often while bytes flow; a non-zero answer ends the
// transfer with an error.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<HttpConnectionObject*>(user)->aborted.load() ? 1 : 0;
}

// The options of every exchange on this connection.
bool SetUpConnection(HttpConnectionObject* connection)
{
    CURL* easy = connection->easy;
    // curl would otherwise declare a form content type and accept any type; the server is sent
    // the body and nothing said about it, and the request names no accepted types. "Expect" is
    // never sent by an HTTP/1.0 request, but is removed all the same.
    curl_slist* headers = nullptr;
    for (const char* line : {"Connection: Keep-Alive", "Content-Type:", "Accept:", "Expect:"}) {
        curl_slist* longer = curl_slist_append(headers, line);
        if (longer == nullptr) {
            curl_slist_free_all(headers);
            return false;
        }
        headers = longer;
    }
    connection->headers = headers;

    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, connection->agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, OnBodyRead);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, RefuseRewind);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // The library sets no time-outs of its own and leaves the client's defaults. curl's default is
    // to wait for ever on a server that accepts and then says nothing, which would hold the
    // ServerLock and with it every waiting export of the host; these limits stand in for the
    // default time-outs that the Windows client applies (a minute to connect, and a reply that
    // stalls for a minute is given up).
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, connection);
    // A secure address is only ever spoken to with its certificate checked.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBodyBytes);
    return true;
}

// Sets the handle to the address of this POST, parsing it only when it differs from the last one.
bool SetAddress(HttpConnectionObject* connection, const UrlParts& parts)
{
    if (connection->address != nullptr && connection->addressSecure == parts.secure &&
        connection->addressPath == parts.path)
        return true;
    const std::string url = std::string(parts.secure ? "https://" : "http://") + connection->host + ":" +
                            std::to_string(connection->port) + parts.path;
    CURLU* address = curl_url();
    if (address == nullptr) return false;
    if (curl_url_set(address, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        // An address curl cannot take is left for the transfer to refuse, as before.
        curl_url_cleanup(address);
        curl_easy_setopt(connection->easy, CURLOPT_CURLU, nullptr);
        curl_easy_setopt(connection->easy, CURLOPT_URL, url.c_str());
        if (connection->address != nullptr) curl_url_cleanup(connection->address);
        connection->address = nullptr;
        return true;
    }
    curl_easy_setopt(connection->easy, CURLOPT_CURLU, address);
    if (connection->address != nullptr) curl_url_cleanup(connection->address);
    connection->address = address;
    connection->addressSecure = parts.secure;
    connection->addressPath = parts.path;
    return true;
}

}  // namespace

HttpSession HttpOpenSession(const char* agent)
{
    if (FaultHits(FaultPoint::HttpOpenSession) || !GlobalInit()) return nullptr;
    HttpSessionObject* session = new HttpSessionObject;
    session->agent = agent != nullptr ? agent : "";
    return session;
}

void HttpCloseSession(HttpSession session)
{
    delete session;
}

bool HttpParseUrl(const char* address, UrlParts* parts)
{
    if (address == nullptr || parts == nullptr) return false;
    CURLU* url = curl_url();
    if (url == nullptr) return false;
    bool ok = false;
    // Without a default scheme curl refuses a bare host name, as it should: only full http and
    // https addresses are server addresses.
    if (curl_url_set(url, CURLUPART_URL, address, 0) == CURLUE_OK) {
        std::string scheme = UrlPart(url, CURLUPART_SCHEME);
        std::string host = UrlPart(url, CURLUPART_HOST);
        std::string port = UrlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
        if ((scheme == "http" || scheme == "https") && !host.empty() && !port.empty()) {
            long number = std::strtol(port.c_str(), nullptr, 10);
            if (number > 0 && number <= 65535) {
                parts->secure = scheme == "https";
                parts->host = host;
                parts->port = static_cast<std::uint16_t>(number);
                parts->path = UrlPart(url, CURLUPART_PATH);
                if (parts->path.empty()) parts->path = "/";
                std::string query = UrlPart(url, CURLUPART_QUERY);
                if (!query.empty()) parts->path += "?" + query;
                ok = true;
            }
        }
    }
    curl_url_cleanup(url);
    return ok;
}

HttpConnection HttpConnect(HttpSession session, const UrlParts& parts)
{
    if (session == nullptr || FaultHits(FaultPoint::HttpConnect)) return nullptr;
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return nullptr;
    HttpConnectionObject* connection = new HttpConnectionObject;
    connection->easy = easy;
    connection->agent = session->agent;
    connection->host = parts.host;
    connection->port = parts.port;
    if (!SetUpConnection(connection)) {
        curl_easy_cleanup(easy);
        delete connection;
        return nullptr;
    }
    return connection;
}

void HttpAbort(HttpConnection connection)
{
    if (connection != nullptr) connection->aborted.store(true);
}

void HttpCloseConnection(HttpConnection connection)
{
    if (connection == nullptr) return;
    curl_easy_cleanup(connection->easy);
    curl_slist_free_all(connection->headers);
    if (connection->address != nullptr) curl_url_cleanup(connection->address);
    delete connection;
}

// Every request is sent at most once here (see OnBodyRead), so a harmful repeat needs nothing more.
HttpOutcome HttpPost(HttpConnection connection, const UrlParts& parts, const char* body,
                     std::size_t length, std::size_t maxBody, HttpLineSink onLine, void* context,
                     HttpRepeat)
{
    if (connection == nullptr || connection->aborted.load()) return HttpOutcome::Failed;
    if (FaultHits(FaultPoint::HttpOpenRequest)) return HttpOutcome::NoRequest;
    // A refused send fails before anything leaves; a dropped reply fails once the request is out,
    // so that the server has acted on a request whose answer never arrives.
    if (FaultHits(FaultPoint::HttpSendRequest)) return HttpOutcome::NotSent;
    const bool dropReply = FaultHits(FaultPoint::HttpReceiveReply);
    CURL* easy = connection->easy;

    if (!SetAddress(connection, parts)) return HttpOutcome::NotSent;

    Transfer transfer{HttpLineSplitter(onLine, context), body, length, 0, maxBody, false, false};
    transfer.dropReply = dropReply;

    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
    curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(ExchangeDeadlineMs()));
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

    CURLcode rc = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

    // The handle keeps pointers to the transfer; clear them before it goes away.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_READDATA, nullptr);

    if (transfer.dropReply) return HttpOutcome::Failed;
    if (transfer.tooLong) return HttpOutcome::TooLong;
    // Until curl has taken the body no server can hold the whole request, whatever went wrong (a
    // refused connection, a name that does not resolve). Once it has, a failure may have come
    // after the server received the request, and that includes a refused reconnection after a
    // kept-alive connection broke under it.
    if (rc != CURLE_OK && !transfer.bodyHandedOut) return HttpOutcome::NotSent;
    // No status line means nothing was answered: the connection was dropped.
    if (rc != CURLE_OK || status == 0) return HttpOutcome::Failed;
    transfer.lines.Finish();
    return HttpOutcome::Completed;
}

}  // namespace plat
