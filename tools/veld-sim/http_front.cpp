// Sections, in order: reading a connection's bytes against a deadline, reading one request out of
// the connection's buffer, writing answers, serving one connection, accepting connections.
#include "http_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace veldsim {
namespace {

using Clock = std::chrono::steady_clock;

bool SameText(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string Trim(const std::string& s) {
    size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// ---- Reading against a deadline ----

enum class Read { Data, Timeout, Closed };

// Waits at most waitMs for bytes and appends what arrives.
Read ReadSome(int fd, std::string& buffer, int waitMs) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, waitMs < 0 ? 0 : waitMs);
    while (ready < 0 && errno == EINTR);
    if (ready == 0) return Read::Timeout;
    if (ready < 0) return Read::Closed;
    char chunk[16384];
    ssize_t n;
    do n = recv(fd, chunk, sizeof chunk, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return Read::Closed;
    buffer.append(chunk, static_cast<size_t>(n));
    return Read::Data;
}

int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// ---- Reading one request out of the buffer ----

// Where the head ends (just after its empty line), or npos while it has not arrived. Clients
// end lines with CR LF; a bare LF is taken too.
size_t HeadEnd(const std::string& buffer) {
    size_t crlf = buffer.find("\r\n\r\n");
    size_t lf = buffer.find("\n\n");
    if (crlf != std::string::npos && (lf == std::string::npos || crlf + 1 < lf)) return crlf + 4;
    return lf == std::string::npos ? std::string::npos : lf + 2;
}

// Reads the request line and the headers; false when they are not HTTP/1.x.
bool ParseHead(const std::string& head, HttpRequest& req) {
    size_t at = 0;
    bool first = true;
    while (at < head.size()) {
        size_t end = head.find('\n', at);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            first = false;
            size_t s1 = line.find(' ');
            size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
            if (s2 == std::string::npos) return false;
            req.method = line.substr(0, s1);
            req.target = line.substr(s1 + 1, s2 - s1 - 1);
            req.version = line.substr(s2 + 1);
            if (req.method.empty() || req.target.empty() || req.version.compare(0, 7, "HTTP/1.") != 0) return false;
            continue;
        }
        if (line.empty()) break;
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) return false;
        req.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    return !first;
}

enum class Body { Complete, Incomplete, Bad, TooBig };

// A chunked body that starts at from: the decoded bytes and the end of the last chunk's trailer.
Body DecodeChunked(const std::string& buffer, size_t from, size_t limit, std::string& body, size_t& end) {
    body.clear();
    size_t at = from;
    for (;;) {
        size_t line = buffer.find("\r\n", at);
        if (line == std::string::npos) return buffer.size() - at > 64 ? Body::Bad : Body::Incomplete;
        std::string size = buffer.substr(at, line - at);
        size = size.substr(0, size.find(';'));
        char* stop = nullptr;
        errno = 0;
        unsigned long long n = std::strtoull(size.c_str(), &stop, 16);
        if (Trim(size).empty() || (*stop && *stop != ' ' && *stop != '\t') || errno) return Body::Bad;
        if (n > limit || body.size() + n > limit) return Body::TooBig;
        at = line + 2;
        if (n == 0) {
            // The trailer: header lines up to an empty line, all ignored.
            for (;;) {
                size_t t = buffer.find("\r\n", at);
                if (t == std::string::npos) return Body::Incomplete;
                bool empty = t == at;
                at = t + 2;
                if (empty) break;
            }
            end = at;
            return Body::Complete;
        }
        if (buffer.size() < at + n + 2) return Body::Incomplete;
        body.append(buffer, at, n);
        if (buffer.compare(at + n, 2, "\r\n") != 0) return Body::Bad;
        at += n + 2;
    }
}

const char* StatusText(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    }
    return "Error";
}

std::string Head(int status, const std::string& contentType, size_t length, const char* connection) {
    std::string h = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
    if (!contentType.empty()) h += "Content-Type: " + contentType + "\r\n";
    h += "Content-Length: " + std::to_string(length) + "\r\n";
    if (connection) h += std::string("Connection: ") + connection + "\r\n";
    return h + "\r\n";
}

}  // namespace

std::string HttpRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (SameText(key, name.c_str())) return value;
    }
    return {};
}

HttpFront::HttpFront(HttpLimits limits, Handler handler) : limits_(limits), handler_(std::move(handler)) {}

HttpFront::~HttpFront() { Stop(); }

// ---- Writing answers ----

bool HttpFront::WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// ---- Serving one connection ----

void HttpFront::Serve(int fd, std::string peerAddr, int peerPort) {
    std::string buffer;
    // Answers a request that cannot be served and ends the connection. The client may still be
    // sending (a body beyond the limit): the sending side is closed first and what comes in is
    // read away for a moment, so that the answer is not lost to a reset.
    auto refuse = [&](int status) {
        std::string text = StatusText(status);
        std::string answer = Head(status, "text/plain", text.size(), "close") + text;
        if (WriteAll(fd, answer.data(), answer.size())) {
            shutdown(fd, SHUT_WR);
            std::string drain;
            size_t drained = 0;
            auto until = Clock::now() + std::chrono::milliseconds(1000);
            while (!stopping_ && drained < (8u << 20) && ReadSome(fd, drain, MsLeft(until)) == Read::Data) {
                drained += drain.size();
                drain.clear();
            }
        }
    };

    while (!stopping_) {
        // The head. Between requests the connection may idle; once a request has begun it must
        // arrive whole before its deadline, however slowly its bytes trickle in.
        bool begun = !buffer.empty();
        Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits_.requestTimeoutMs);
        size_t headEnd;
        while ((headEnd = HeadEnd(buffer)) == std::string::npos) {
            if (buffer.size() > limits_.maxHead) return refuse(431);
            if (begun && MsLeft(deadline) == 0) return refuse(408);
            Read r = ReadSome(fd, buffer, begun ? MsLeft(deadline) : limits_.idleTimeoutMs);
            if (r == Read::Closed || stopping_) return;
            if (r == Read::Timeout) {
                if (begun) return refuse(408);
                return;    // an idle connection is closed without a word
            }
            if (!begun) {
                begun = true;
                deadline = Clock::now() + std::chrono::milliseconds(limits_.requestTimeoutMs);
            }
        }
        if (headEnd > limits_.maxHead) return refuse(431);
        HttpRequest req;
        req.peerAddr = peerAddr;
        req.peerPort = peerPort;
        if (!ParseHead(buffer.substr(0, headEnd), req)) return refuse(400);

        // The body, by its length or in chunks, within the limit.
        std::string encoding = req.Header("Transfer-Encoding");
        std::string length = req.Header("Content-Length");
        bool chunked = !encoding.empty();
        if (chunked && !SameText(encoding, "chunked")) return refuse(501);
        size_t bodyLength = 0;
        if (!chunked && !length.empty()) {
            if (length.find_first_not_of("0123456789") != std::string::npos) return refuse(400);
            if (length.size() > 12 || std::stoull(length) > limits_.maxBody) return refuse(413);
            bodyLength = static_cast<size_t>(std::stoull(length));
        }
        bool continued = false;
        size_t end = 0;
        for (;;) {
            if (chunked) {
                Body b = DecodeChunked(buffer, headEnd, limits_.maxBody, req.body, end);
                if (b == Body::Bad) return refuse(400);
                if (b == Body::TooBig) return refuse(413);
                if (b == Body::Complete) break;
            } else if (buffer.size() >= headEnd + bodyLength) {
                req.body = buffer.substr(headEnd, bodyLength);
                end = headEnd + bodyLength;
                break;
            }
            // A client that waits for leave to send its body gets it once.
            if (!continued && SameText(req.Header("Expect"), "100-continue") && req.version != "HTTP/1.0") {
                continued = true;
                const char go[] = "HTTP/1.1 100 Continue\r\n\r\n";
                if (!WriteAll(fd, go, sizeof go - 1)) return;
            }
            if (MsLeft(deadline) == 0) return refuse(408);
            Read r = ReadSome(fd, buffer, MsLeft(deadline));
            if (r == Read::Closed || stopping_) return;
            if (r == Read::Timeout) return refuse(408);
        }
        // Whatever follows is the next request, already on its way.
        buffer.erase(0, end);

        // HTTP/1.1 keeps the connection unless told otherwise; HTTP/1.0 only when asked to, and
        // then the answer says that it does.
        std::string connection = req.Header("Connection");
        bool http10 = req.version == "HTTP/1.0";
        bool keep = http10 ? SameText(connection, "keep-alive") : !SameText(connection, "close");

        HttpAnswer answer = handler_(req);
        if (answer.kind == HttpAnswer::Kind::Refuse) {
            shutdown(fd, SHUT_RDWR);
            return;
        }
        if (answer.kind == HttpAnswer::Kind::HalfReply) {
            std::string wire = Head(answer.status, answer.contentType, answer.body.size(), nullptr) +
                               answer.body.substr(0, answer.body.size() / 2);
            WriteAll(fd, wire.data(), wire.size());
            shutdown(fd, SHUT_RDWR);
            return;
        }
        const char* says = !keep ? "close" : http10 ? "Keep-Alive" : nullptr;
        std::string wire = Head(answer.status, answer.contentType, answer.body.size(), says) + answer.body;
        if (!WriteAll(fd, wire.data(), wire.size()) || !keep) return;
    }
}

void HttpFront::Forget(int fd) {
    std::lock_guard<std::mutex> g(lock_);
    open_.erase(fd);
    close(fd);
    --active_;
    idle_.notify_all();
}

// ---- Accepting connections ----

int HttpFront::Start(int port) {
    if (listener_ >= 0) {
        startError_ = EISCONN;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        startError_ = errno;
        return -1;
    }
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Accepted sockets inherit TCP_NODELAY from the listener: without it every small reply waits
    // for the peer's delayed acknowledgement, about 40 ms.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 256) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        startError_ = errno;
        close(fd);
        return -1;
    }
    listener_ = fd;
    stopping_ = false;
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return ntohs(addr.sin_port);
}

void HttpFront::AcceptLoop() {
    while (!stopping_) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) break;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        int yes = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        timeval wait{limits_.writeTimeoutMs / 1000, (limits_.writeTimeoutMs % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stopping_ || active_ >= limits_.maxConnections) {
                // Beyond the cap a client is told so at once rather than left waiting.
                std::string busy = Head(503, "text/plain", 4, "close") + "busy";
                send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                close(fd);
                continue;
            }
            ++active_;
            open_.insert(fd);
        }
        std::thread([this, fd, addr = std::string(text), port = ntohs(peer.sin_port)] {
            Serve(fd, addr, port);
            Forget(fd);
        }).detach();
    }
}

void HttpFront::Stop() {
    if (listener_ < 0) return;
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);    // wakes the accepting thread
    if (acceptor_.joinable()) acceptor_.join();
    close(listener_);
    listener_ = -1;
    std::unique_lock<std::mutex> g(lock_);
    for (int fd : open_) shutdown(fd, SHUT_RDWR);
    idle_.wait(g, [this] { return active_ == 0; });
}

}  // namespace veldsim
