// The simulator's own HTTP/1.x connection handling on 127.0.0.1: a thread per connection up to a
// cap, requests read from one buffer per connection so that pipelined requests are answered in
// order, a deadline for each request to arrive whole, an idle time-out between requests, and
// limits on the size of the head and the body. The request handler sees whole requests and says
// how to answer, including the faulty answers that the simulator plays on demand.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veldsim {

struct HttpLimits {
    std::size_t maxBody = 64 * 1024;     // bytes of a request body; the library sends under 1 KiB
    std::size_t maxHead = 16 * 1024;     // bytes of the request line and the headers
    int requestTimeoutMs = 10000;        // from a request's first byte to its last
    int idleTimeoutMs = 10000;           // a kept-alive connection waiting for its next request
    int writeTimeoutMs = 10000;          // a client that does not read its answer
    std::size_t maxConnections = 128;    // connections served at once, a thread each
};

struct HttpRequest {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string peerAddr;
    int peerPort = 0;
    // The value of the first header of that name, letter case ignored; empty when there is none.
    std::string Header(const std::string& name) const;
};

struct HttpAnswer {
    enum class Kind {
        Reply,       // the whole answer
        Refuse,      // close the connection without a byte of answer
        HalfReply,   // headers that promise the whole body, half of it, then close
    };
    Kind kind = Kind::Reply;
    int status = 200;
    std::string contentType = "text/xml; charset=GB2312";
    std::string body;
};

class HttpFront {
public:
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;

    HttpFront(HttpLimits limits, Handler handler);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds 127.0.0.1 at port (0 for any free one) and starts accepting on a thread of its own.
    // Returns the port, or -1 when it cannot be bound; StartError then gives the errno of the step
    // that failed.
    int Start(int port);
    int StartError() const { return startError_; }
    // Stops accepting, closes every connection (a client that keeps one idle sees the server
    // close it) and waits for their threads.
    void Stop();

private:
    void AcceptLoop();
    void Serve(int fd, std::string peerAddr, int peerPort);
    bool WriteAll(int fd, const char* data, std::size_t size);
    void Forget(int fd);

    HttpLimits limits_;
    Handler handler_;
    int listener_ = -1;
    int startError_ = 0;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
    std::mutex lock_;                  // guards open_ and active_
    std::condition_variable idle_;     // signalled when a connection's thread ends
    std::set<int> open_;               // sockets of the connections being served
    std::size_t active_ = 0;           // threads serving a connection
};

}  // namespace veldsim
