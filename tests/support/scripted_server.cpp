// The scripted reply server.
//
// Parsing and routing are cpp-httplib's; what it cannot do is done here on plain sockets: the
// server takes over each accepted connection (so that it can count TCP connections and record the
// exact bytes of every request) and drives httplib's request processing over a stream of its own.
// That stream holds back everything httplib writes until the request has been handled, and then
// sends all of it, nothing of it (a refused request) or the headers and half the body (a
// connection dropped part-way), before it goes on or closes the socket.
#include "scripted_server.h"
#include "test_certificates.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace orva::test {

namespace {

// How a handled request is to be answered on the wire.
enum class WireMode { Answer, AnswerThenClose, Refuse, DropMidBody, Trickle, Custom };

// A stream over one accepted socket. Reads are buffered and every byte handed to httplib is kept as
// the raw text of the current request; writes are collected until Finish.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int sock, SSL* ssl, const std::atomic<bool>& stopping, int idleMs)
        : sock_(sock), ssl_(ssl), stopping_(stopping), idleMs_(idleMs > 0 ? idleMs : 60000)
    {
    }

    bool is_readable() const override { return Pending() || WaitFor(POLLIN, 5000); }
    bool is_writable() const override { return WaitFor(POLLOUT, 5000); }

    ssize_t read(char* ptr, size_t size) override
    {
        if (begin_ == end_) {
            // Anything httplib wrote before it asks for more input (an interim answer) goes out
            // first, or the client would wait for it forever.
            if (mode_ == WireMode::Answer && !pending_.empty()) SendAll(pending_), pending_.clear();
            if (!Pending() && !WaitFor(POLLIN, 5000)) return -1;
            ssize_t got = Recv(buffer_, sizeof buffer_);
            if (got <= 0) return got;
            begin_ = 0;
            end_ = static_cast<size_t>(got);
        }
        size_t n = std::min(size, end_ - begin_);
        std::memcpy(ptr, buffer_ + begin_, n);
        raw_.append(ptr, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        pending_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { Address(false, ip, port); }
    socket_t socket() const override { return sock_; }

    // Waits until a next request begins; false when the peer closed, the server stops or the
    // connection stayed idle for its time.
    bool AwaitNextRequest()
    {
        if (begin_ != end_ || Pending()) return true;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(idleMs_)) {
            if (stopping_) return false;
            pollfd p{sock_, POLLIN, 0};
            int r = ::poll(&p, 1, std::min(idleMs_, 20));
            if (r < 0) return false;
            if (r == 0) continue;
            char c;
            return ssl_ != nullptr ? SSL_peek(ssl_, &c, 1) > 0 : ::recv(sock_, &c, 1, MSG_PEEK) > 0;
        }
        return false;
    }

    void BeginRequest()
    {
        raw_.clear();
        pending_.clear();
        mode_ = WireMode::Answer;
    }
    void SetMode(WireMode mode, int trickleMs = 0)
    {
        mode_ = mode;
        trickleMs_ = trickleMs;
    }
    // Sends these bytes instead of the HTTP library's answer; closes afterwards unless keep.
    void SetCustom(std::string wire, bool keep)
    {
        mode_ = WireMode::Custom;
        custom_ = std::move(wire);
        customKeep_ = keep;
    }
    const std::string& Raw() const { return raw_; }

    // Sends what the handled request allows; false when the connection must be closed now.
    bool Finish()
    {
        bool keep = true;
        switch (mode_) {
        case WireMode::Answer:
            keep = SendAll(pending_);
            break;
        case WireMode::AnswerThenClose:
            SendAll(pending_);
            keep = false;
            break;
        case WireMode::Refuse:
            keep = false;
            break;
        case WireMode::Trickle: {
            // The headers at once, then the body a byte at a time.
            std::size_t i = pending_.find("\r\n\r\n");
            i = i == std::string::npos ? 0 : i + 4;
            keep = SendAll(pending_.substr(0, i));
            for (; keep && i < pending_.size() && !stopping_; ++i) {
                keep = SendAll(pending_.substr(i, 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(trickleMs_));
            }
            keep = keep && !stopping_;
            break;
        }
        case WireMode::Custom:
            keep = SendAll(custom_) && customKeep_;
            break;
        case WireMode::DropMidBody: {
            size_t head = pending_.find("\r\n\r\n");
            if (head != std::string::npos) {
                head += 4;
                SendAll(pending_.substr(0, head + (pending_.size() - head) / 2));
            }
            keep = false;
            break;
        }
        }
        pending_.clear();
        return keep;
    }

private:
    bool WaitFor(short events, int timeoutMs) const
    {
        pollfd p{sock_, events, 0};
        return ::poll(&p, 1, timeoutMs) > 0;
    }

    bool Pending() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

    ssize_t Recv(char* into, size_t size)
    {
        if (ssl_ == nullptr) return ::recv(sock_, into, size, 0);
        int got = SSL_read(ssl_, into, static_cast<int>(size));
        return got > 0 ? got : (SSL_get_error(ssl_, got) == SSL_ERROR_ZERO_RETURN ? 0 : -1);
    }

    bool SendAll(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                                        : ::send(sock_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    void Address(bool remote, std::string& ip, int& port) const
    {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int r = remote ? ::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len)
                       : ::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len);
        if (r != 0) return;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(addr.sin_port);
    }

    int sock_;
    SSL* ssl_;
    const std::atomic<bool>& stopping_;
    int idleMs_;
    std::string custom_;
    bool customKeep_ = false;
    char buffer_[4096];
    size_t begin_ = 0, end_ = 0;
    std::string raw_;
    std::string pending_;
    WireMode mode_ = WireMode::Answer;
    int trickleMs_ = 0;
};

// The connection being served by the calling thread, for the request handler.
struct ConnectionContext {
    ConnectionStream* stream;
    int number;
    int requests;   // requests received on this connection so far
};
thread_local ConnectionContext* tCurrent = nullptr;

std::string RequestNameOf(const std::string& body)
{
    static const char kMarker[] = "<REQ name=\"";
    size_t at = body.find(kMarker);
    if (at == std::string::npos) return {};
    at += sizeof kMarker - 1;
    size_t end = body.find('"', at);
    return end == std::string::npos ? std::string() : body.substr(at, end - at);
}

const char* Reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// The bytes of an answer that the HTTP library would not write.
bool IsCustom(const ScriptedReply& r)
{
    return r.noLength || r.noStatusLine || r.headerPad != 0 || r.headerLine != 0 || !r.surplus.empty();
}

std::string CustomWire(const ScriptedReply& r, bool* keep)
{
    *keep = !(r.noLength || r.noStatusLine || r.closeAfter);
    if (r.noStatusLine) return r.body;
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + Reason(r.status) +
                       "\r\nContent-Type: text/html\r\n";
    for (std::size_t padded = 0, n = 1; padded < r.headerPad; ++n) {
        const std::string line = "X-Pad-" + std::to_string(n) + ": " + std::string(1000, 'p') + "\r\n";
        head += line;
        padded += line.size();
    }
    if (r.headerLine >= 8) head += "X-Long: " + std::string(r.headerLine - 8, 'l') + "\r\n";
    if (r.noLength) head += "Connection: close\r\n";
    else head += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: Keep-Alive\r\n";
    return head + "\r\n" + r.body + r.surplus;
}

// The scope of a request: what its path holds after "/trade/", the path of Url().
std::string ScopeOf(const std::string& path)
{
    const std::string base = "/trade/";
    return path.compare(0, base.size(), base) == 0 ? path.substr(base.size()) : std::string();
}

std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

struct ScriptedServer::Impl : httplib::Server {
    std::atomic<bool> stopping{false};
    std::thread listener;
    int port = 0;

    mutable std::mutex mutex;    // guards everything below
    using Key = std::pair<std::string, std::string>;     // the scope and the request name
    std::map<Key, std::deque<ScriptedReply>> queues;
    std::map<Key, ScriptedReply> defaults;
    std::vector<RecordedRequest> requests;
    int connections = 0;
    RequestSink sink;
    SSL_CTX* tls = nullptr;      // set before connections come, then only read
    std::atomic<int> idleMs{0};
    std::atomic<bool> silent{false};
    // A request refused on a kept-alive connection is sent again at once by HTTP clients, on a new
    // connection, as if the server had merely closed an idle connection; that resend is refused
    // too, so that a refusal reaches the client whichever connection it came on.
    bool refuseResend = false;
    std::string refusedBody;

    // Called with the mutex held.
    bool Take(const Key& key, ScriptedReply& reply)
    {
        auto q = queues.find(key);
        if (q != queues.end() && !q->second.empty()) {
            reply = q->second.front();
            q->second.pop_front();
            return true;
        }
        auto d = defaults.find(key);
        if (d == defaults.end()) return false;
        reply = d->second;
        return true;
    }

    // Called with the mutex held.
    ScriptedReply Next(const std::string& scope, const std::string& name)
    {
        ScriptedReply reply;
        if (!scope.empty() && Take({scope, name}, reply)) return reply;
        if (Take({std::string(), name}, reply)) return reply;
        reply.body = "<RETCODE>-1</RETCODE><MESSAGE>no scripted reply</MESSAGE>";
        return reply;
    }

    void Handle(const httplib::Request& req, httplib::Response& res)
    {
        RecordedRequest record;
        record.name = RequestNameOf(req.body);
        record.method = req.method;
        record.path = req.target;
        record.version = req.version;
        for (const auto& h : req.headers) {
            // httplib adds the peer's address as a header of its own; it was not on the wire.
            if (h.first == "REMOTE_ADDR" || h.first == "REMOTE_PORT" || h.first == "LOCAL_ADDR" ||
                h.first == "LOCAL_PORT")
                continue;
            record.headers.emplace(Lower(h.first), h.second);
        }
        record.body = req.body;
        ScriptedReply reply;
        bool firstOnConnection = tCurrent == nullptr || ++tCurrent->requests == 1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            bool resend = refuseResend && firstOnConnection && refusedBody == req.body;
            refuseResend = false;
            if (resend) {
                reply.refuse = true;
            } else {
                reply = Next(ScopeOf(req.path), record.name);
                if (reply.refuse && reply.refuseResend && !firstOnConnection) {
                    refuseResend = true;
                    refusedBody = req.body;
                }
            }
        }
        if (tCurrent) {
            record.connection = tCurrent->number;
            // The raw bytes are complete: httplib has read the whole body before calling us.
            record.raw = tCurrent->stream->Raw();
            if (IsCustom(reply) && !reply.refuse && !reply.dropMidBody && reply.trickleMs == 0) {
                bool keep = true;
                std::string wire = CustomWire(reply, &keep);
                tCurrent->stream->SetCustom(std::move(wire), keep);
            } else
            tCurrent->stream->SetMode(reply.refuse        ? WireMode::Refuse
                                      : reply.dropMidBody ? WireMode::DropMidBody
                                      : reply.trickleMs > 0 ? WireMode::Trickle
                                      : reply.closeAfter    ? WireMode::AnswerThenClose
                                                            : WireMode::Answer,
                                      reply.trickleMs);
        }
        RequestSink notify;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(record);
            notify = sink;
        }
        if (notify) notify(record);
        for (int waited = 0; waited < reply.delayMs && !stopping; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, reply.delayMs - waited)));
        res.status = reply.status;
        res.set_content(reply.body, "text/xml");
    }

    // Every accepted connection is served here, on one of httplib's worker threads.
    bool process_and_close_socket(socket_t sock) override
    {
        ConnectionContext context{nullptr, 0, 0};
        {
            std::lock_guard<std::mutex> lock(mutex);
            context.number = ++connections;
        }
        int on = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (silent) {
            while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::close(sock);
            return true;
        }
        SSL* ssl = nullptr;
        if (tls != nullptr) {
            ssl = SSL_new(tls);
            SSL_set_fd(ssl, sock);
            // A client that refuses the certificate ends the handshake; so does this connection.
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ERR_clear_error();
                ::close(sock);
                return true;
            }
        }
        {
            ConnectionStream stream(sock, ssl, stopping, idleMs);
            context.stream = &stream;
            tCurrent = &context;
            while (stream.AwaitNextRequest()) {
                stream.BeginRequest();
                bool closed = false;
                bool ok = process_request(stream, false, closed, nullptr);
                if (!stream.Finish() || !ok || closed) break;
            }
            tCurrent = nullptr;
        }
        if (ssl != nullptr) {
            SSL_shutdown(ssl);   // the close alert, which a client must not take for an answer
            SSL_free(ssl);
            ERR_clear_error();
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }
};

ScriptedServer::ScriptedServer() : impl_(new Impl)
{
    Impl& s = *impl_;
    auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.Handle(req, res); };
    s.Post(".*", handler);
    s.Get(".*", handler);
    // Without TCP_NODELAY every small answer would wait for the peer's delayed acknowledgement.
    s.set_socket_options([](socket_t sock) {
        int on = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    });
    s.set_keep_alive_max_count(1000000);
    s.set_keep_alive_timeout(60);
    // Kept-alive connections each hold a worker thread for as long as they stay open.
    s.new_task_queue = [] { return new httplib::ThreadPool(32); };
    s.port = s.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) {
        std::fprintf(stderr, "scripted server: cannot listen on 127.0.0.1\n");
        std::abort();
    }
    s.listener = std::thread([&s] { s.listen_after_bind(); });
    // httplib's stop() does nothing until the accept loop runs, so a server destroyed at once would
    // never stop: wait for the loop before handing the server out.
    for (int i = 0; i < 5000 && !s.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedServer::~ScriptedServer()
{
    impl_->stopping = true;
    impl_->stop();
    if (impl_->listener.joinable()) impl_->listener.join();
    if (impl_->tls != nullptr) SSL_CTX_free(impl_->tls);
    delete impl_;
}

int ScriptedServer::Port() const { return impl_->port; }

std::string ScriptedServer::Url() const
{
    // A certificate names the host, not the address: clients that ignore an address in it still
    // check the name.
    if (impl_->tls != nullptr) return "https://localhost:" + std::to_string(impl_->port) + "/trade";
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/trade";
}

void ScriptedServer::UseTls(Certificate certificate)
{
    const CertificatePem pem = MakeCertificate(certificate);
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    BIO* in = BIO_new_mem_buf(pem.certificate.data(), static_cast<int>(pem.certificate.size()));
    X509* x509 = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    in = BIO_new_mem_buf(pem.key.data(), static_cast<int>(pem.key.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (context == nullptr || x509 == nullptr || key == nullptr || SSL_CTX_use_certificate(context, x509) != 1 ||
        SSL_CTX_use_PrivateKey(context, key) != 1) {
        std::fprintf(stderr, "scripted server: cannot set up TLS\n");
        std::abort();
    }
    X509_free(x509);
    EVP_PKEY_free(key);
    if (impl_->tls != nullptr) SSL_CTX_free(impl_->tls);
    impl_->tls = context;
}

void ScriptedServer::CloseIdleAfter(int ms) { impl_->idleMs = ms; }

void ScriptedServer::StaySilent(bool silent) { impl_->silent = silent; }

void ScriptedServer::Queue(const std::string& requestName, const ScriptedReply& reply, const std::string& scope)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->queues[{scope, requestName}].push_back(reply);
}

void ScriptedServer::SetDefault(const std::string& requestName, const ScriptedReply& reply,
                                const std::string& scope)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->defaults[{scope, requestName}] = reply;
}

std::vector<RecordedRequest> ScriptedServer::Requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

std::vector<RecordedRequest> ScriptedServer::RequestsNamed(const std::string& requestName) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::vector<RecordedRequest> named;
    for (const auto& r : impl_->requests)
        if (r.name == requestName) named.push_back(r);
    return named;
}

std::size_t ScriptedServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return static_cast<std::size_t>(impl_->connections);
}

void ScriptedServer::Clear()
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->queues.clear();
    impl_->defaults.clear();
    impl_->requests.clear();
    impl_->refuseResend = false;
}

void ScriptedServer::OnRequest(RequestSink sink)
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sink = std::move(sink);
}

}  // namespace orva::test
