// HTTP client on libcurl.
//
// A connection object is one curl easy handle, kept for the life of the connection: curl keeps the
// TCP connection of a handle alive between transfers, which is how every exchange of a session
// shares one connection. The options that are the same for every exchange, the request headers and
// the parsed address are set once on that handle when the connection is made; each POST sets only
// what belongs to it (its body, its reply, its deadline), and the address again only when a POST
// names another path.
#include <curl/curl.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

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
    // The kept-alive connection that the last POST left in curl's cache, if any.
    curl_socket_t kept = CURL_SOCKET_BAD;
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
    CURL* easy;
    HttpAnswer* answer;
    const char* body;
    std::size_t bodyLeft;
    std::size_t maxBody;
    std::size_t headBytes = 0;
    std::size_t headLines = 0;      // of the last head, the status line included
    bool tooLong = false;
    bool headTooLong = false;
    bool dropReply = false;         // a test build's dropped reply: the answer is refused unread
    bool bodyHandedOut = false;     // curl has taken body bytes to send
    bool reserved = false;
};

// Each line of the head, the status line first. The head is bounded here, not by curl's own
// limit, so that both backends refuse the same replies.
size_t OnHeadLine(char* data, size_t size, size_t count, void* user)
{
    Transfer* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->headBytes += n;
    if (t->headBytes > kMaxReplyHeadBytes) {
        t->headTooLong = true;
        return 0;
    }
    size_t end = n;
    while (end > 0 && (data[end - 1] == '\n' || data[end - 1] == '\r')) --end;
    if (end > kMaxReplyHeadLineBytes) {
        t->headTooLong = true;
        return 0;
    }
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        // An interim answer (100 Continue) is followed by the final one, which replaces it.
        t->answer->statusLine.assign(data, end);
        t->headLines = 0;
    }
    if (end != 0) ++t->headLines;
    return n;
}

size_t OnBodyBytes(char* data, size_t size, size_t count, void* user)
{
    Transfer* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->dropReply) return 0;
    std::string& body = t->answer->body;
    if (n > t->maxBody - body.size()) {
        // Returning less than was offered makes curl end the transfer with an error.
        t->tooLong = true;
        return 0;
    }
    if (!t->reserved) {
        // The whole body goes into one buffer of the announced length, not grown piece by piece.
        t->reserved = true;
        curl_off_t announced = -1;
        if (curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0)
            body.reserve(static_cast<std::size_t>(announced) < t->maxBody ? static_cast<std::size_t>(announced)
                                                                          : t->maxBody);
    }
    body.append(data, n);
    return n;
}

// The body is handed to curl through a read callback that cannot rewind. When a kept-alive
// connection closes after the request went out and before any answer came, curl would send the
// request once more on a new connection; for an order that would place it twice. Without a way to
// rewind the body curl fails the exchange instead, and HttpPost decides whether the request may be
// sent again (a query, once). A connection that fails before curl took any of the body is retried
// by curl itself: the server cannot hold a request whose body it never got.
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

#if defined(ORVA_TEST_HOOKS)
std::mutex gTrustedMutex;
std::string gTrusted;

std::string TrustedCertificates()
{
    std::lock_guard<std::mutex> lock(gTrustedMutex);
    return gTrusted;
}
#endif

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
    // The system's certificate store is read once and kept for every later TLS connection of this
    // handle (a reconnection would otherwise read the whole bundle again). curl keeps it only when
    // the authorities come from the bundle file alone: the folder of single certificates that a
    // distribution's build may name as well holds the same authorities, and is left out.
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 86400L);
#if defined(ORVA_TEST_HOOKS)
    const std::string trusted = TrustedCertificates();
    if (!trusted.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, trusted.c_str());
#endif
    // One connection: a fresh one that replaces a kept-alive connection unfit for use closes it.
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeadLine);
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

namespace {

// A kept-alive connection that has something to read while no request is under way is unfit for
// the next one: the server has closed it (an end of stream, or the close alert of a TLS connection,
// which curl takes for data and reuses the connection), or it sent bytes past the end of the last
// reply. A request sent on it would fail, or read those bytes as its answer.
bool KeptConnectionUnfit(curl_socket_t kept)
{
    if (kept == CURL_SOCKET_BAD) return false;
    pollfd p{kept, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

// What curl's verdict on the server's certificate was. A chain that does not verify ends the
// handshake, with the verifier's code. Curl checks the name itself once the chain is found good,
// before it stores that code: a refusal then leaves the code as curl set it at the start of the
// handshake (1, "not yet verified"), or a verifier that checks names reports its mismatch.
CertificateFault CertificateFaultOf(CURL* easy)
{
    long verdict = 0;
    if (curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verdict) != CURLE_OK) return CertificateFault::Other;
    switch (verdict) {
    case 0:                                                      // X509_V_OK
    case 1: return CertificateFault::OtherName;                  // not yet verified: see above
    case 9:                                                      // X509_V_ERR_CERT_NOT_YET_VALID
    case 10: return CertificateFault::Expired;                   // X509_V_ERR_CERT_HAS_EXPIRED
    case 2:                                                      // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT
    case 18:                                                     // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
    case 19:                                                     // X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN
    case 20:                                                     // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY
    case 21: return CertificateFault::Untrusted;                 // X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE
    case 62: return CertificateFault::OtherName;                 // X509_V_ERR_HOSTNAME_MISMATCH
    default: return CertificateFault::Other;
    }
}

}  // namespace

#if defined(ORVA_TEST_HOOKS)
void SetTrustedCertificatesForTesting(const std::string& pemPath)
{
    std::lock_guard<std::mutex> lock(gTrustedMutex);
    gTrusted = pemPath;
}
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
    CURL* easy = connection->easy;

    if (!SetAddress(connection, parts)) return HttpOutcome::NotSent;

    const auto start = std::chrono::steady_clock::now();
    const long deadline = static_cast<long>(ExchangeDeadlineMs());
    bool fresh = KeptConnectionUnfit(connection->kept);
    for (int attempt = 1;; ++attempt) {
        *answer = HttpAnswer();
        Transfer transfer{easy, answer, body, length, maxBody};
        transfer.dropReply = dropReply;
        const long spent = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        if (spent >= deadline) return HttpOutcome::Failed;

        const bool reused = !fresh && connection->kept != CURL_SOCKET_BAD;
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
        curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, deadline - spent);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);

        const CURLcode rc = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        long connects = 0;
        curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
        curl_socket_t kept = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &kept) != CURLE_OK) kept = CURL_SOCKET_BAD;
        connection->kept = kept;

        // The handle keeps pointers to the transfer; clear them before it goes away.
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(easy, CURLOPT_READDATA, nullptr);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);

        if (transfer.dropReply) return HttpOutcome::Failed;
        if (transfer.tooLong) return HttpOutcome::TooLong;
        if (rc == CURLE_PEER_FAILED_VERIFICATION) {
            answer->certificate = CertificateFaultOf(easy);
            return HttpOutcome::Untrusted;
        }
        // A status line alone, without a header line, is what the Windows client makes up for an
        // answer without one: both backends refuse it.
        if (rc == CURLE_OK && status != 0 && !transfer.headTooLong && transfer.headLines >= 2) {
            answer->status = static_cast<int>(status);
            return HttpOutcome::Completed;
        }
        // A query that died on a reused connection before any byte of an answer came is what a
        // server's close of an idle connection does to it: it is sent once more on a fresh one. A
        // change is not, since the server may have read it before it closed.
        // curl asks to rewind the body only to send it again after a reused connection died with
        // nothing answered; it made a new connection for that, so the count of connections no
        // longer tells whether the first one was reused.
        const bool diedUnanswered =
            rc == CURLE_SEND_FAIL_REWIND ||
            (reused && connects == 0 && (rc == CURLE_GOT_NOTHING || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR));
        if (attempt == 1 && repeat == HttpRepeat::Harmless && diedUnanswered && transfer.headBytes == 0 &&
            !connection->aborted.load()) {
            fresh = true;
            continue;
        }
        // Until curl has taken the body no server can hold the whole request, whatever went wrong
        // (a refused connection, a name that does not resolve). Once it has, a failure may have
        // come after the server received the request, and that includes a refused reconnection
        // after a kept-alive connection broke under it.
        if (!transfer.bodyHandedOut) return HttpOutcome::NotSent;
        // No status line, or a head past its limit: nothing usable was answered.
        return HttpOutcome::Failed;
    }
}

}  // namespace plat
