// The server's connections as raw sockets see them: pipelined requests, clients that send slowly
// or too much, connections that idle, and the cap on connections served at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "sim_fixture.h"

namespace veldsim::test {
namespace {

// One TCP connection to the simulator. Reads give up after ten seconds, so that a server that
// never answers fails the test instead of hanging it.
class Raw {
public:
    explicit Raw(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        timeval wait{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Raw() { close(fd_); }
    bool Connected() const { return connected_; }

    bool Send(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // True when the server has sent something or closed the connection.
    bool Readable() {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    // Everything until the server closes the connection (or the read gives up).
    std::string ReadToEnd() {
        std::string got;
        char buf[8192];
        ssize_t n;
        while ((n = recv(fd_, buf, sizeof buf, 0)) > 0) got.append(buf, n);
        return got;
    }
    // The next whole answer (head and body, by its Content-Length), or what came before the
    // connection ended.
    std::string ReadAnswer() {
        for (;;) {
            size_t head = pending_.find("\r\n\r\n");
            if (head != std::string::npos) {
                size_t at = pending_.find("Content-Length: ");
                size_t length = at < head ? std::strtoul(pending_.c_str() + at + 16, nullptr, 10) : 0;
                if (pending_.size() >= head + 4 + length) {
                    std::string answer = pending_.substr(0, head + 4 + length);
                    pending_.erase(0, answer.size());
                    return answer;
                }
            }
            char buf[8192];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                std::string rest;
                rest.swap(pending_);
                return rest;
            }
            pending_.append(buf, n);
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

std::string Request(const std::string& utf8Body, const std::string& extraHeaders = "",
                    const std::string& version = "HTTP/1.1") {
    std::string body = Utf8ToGb(utf8Body);
    return "POST /trade " + version + "\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string StatusOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

class Connections : public SimFixture {};

// Several requests written at once, as a pipelining client does, are each answered, in order; a
// request that asks to close is the last one answered.
TEST_F(Connections, PipelinedRequestsAreAnsweredInOrder) {
    session_ = Login();
    Raw raw(sim_->Port());
    ASSERT_TRUE(raw.Connected());
    ASSERT_TRUE(raw.Send(Request(SysTimeBody(user_, session_), "Connection: Keep-Alive\r\n", "HTTP/1.0") +
                         Request(FirmInfoBody(user_, session_)) + Request(SysTimeBody(user_, session_)) +
                         Request(QueryTradeBody(user_, session_), "Connection: close\r\n") +
                         Request(SysTimeBody(user_, session_))));
    std::string answers[4];
    for (auto& a : answers) a = GbToUtf8(raw.ReadAnswer());
    EXPECT_EQ(Value(answers[0], "CU_T"), "08:59:58");
    EXPECT_NE(answers[0].find("Connection: Keep-Alive"), std::string::npos);
    EXPECT_EQ(Value(answers[1], "UF"), "100000.00");
    EXPECT_EQ(Value(answers[2], "CU_T"), "09:00:00");
    EXPECT_EQ(Value(answers[3], "RETCODE"), "-202");
    EXPECT_NE(answers[3].find("Connection: close"), std::string::npos);
    EXPECT_EQ(raw.ReadToEnd(), "");
    // The request after the close was not served: the clock moved twice only.
    EXPECT_EQ(Value(Time(), "CU_T"), "09:00:02");
}

// Many clients that have begun a request and stall do not keep anyone else waiting, and are
// served in turn once they finish.
TEST_F(Connections, StalledSendersHoldUpNobody) {
    std::vector<std::unique_ptr<Raw>> slow;
    std::string request = Request(LoginBody("7002", "other"));
    for (int i = 0; i < 40; ++i) {
        slow.push_back(std::make_unique<Raw>(sim_->Port()));
        ASSERT_TRUE(slow.back()->Connected());
        ASSERT_TRUE(slow.back()->Send(request.substr(0, 30)));
    }
    EXPECT_GT(std::atol(Login().c_str()), 0);
    for (auto& r : slow) {
        EXPECT_FALSE(r->Readable());    // still waiting for the rest of its request
        ASSERT_TRUE(r->Send(request.substr(30)));
        std::string answer = GbToUtf8(r->ReadAnswer());
        EXPECT_EQ(StatusOf(answer), "HTTP/1.1 200 OK");
        EXPECT_GT(std::atol(Value(answer, "RETCODE").c_str()), 0);
    }
}

// A request whose bytes trickle in more slowly than its deadline allows is cut off with 408, even
// though no single read waits long.
TEST_F(Connections, RequestThatTricklesPastItsDeadlineIsCutOff) {
    SimOptions options;
    options.limits.requestTimeoutMs = 300;
    StartWith(ParseScenario(kTestScenario), options);
    Raw raw(sim_->Port());
    ASSERT_TRUE(raw.Connected());
    std::string request = Request(LoginBody("7001", "pw&1"));
    size_t sent = 0;
    while (sent < request.size() && !raw.Readable()) {
        if (!raw.Send(request.substr(sent++, 1))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LT(sent, request.size()) << "the whole request went through";
    std::string answer = raw.ReadToEnd();
    EXPECT_EQ(StatusOf(answer), "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(answer.find("<RETCODE>"), std::string::npos);
}

// Bodies beyond the limit are refused with 413 before they are read, whether their length is
// given or they come in chunks; a body at the limit is served.
TEST_F(Connections, BodiesBeyondTheLimitAreRefused) {
    const size_t limit = HttpLimits{}.maxBody;
    {
        Raw raw(sim_->Port());
        ASSERT_TRUE(raw.Send("POST /trade HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n"));
        raw.Send(std::string(1 << 20, 'x'));
        EXPECT_EQ(StatusOf(raw.ReadToEnd()), "HTTP/1.1 413 Payload Too Large");
    }
    {
        Raw raw(sim_->Port());
        std::string chunk(limit / 2 + 1, 'x');
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        ASSERT_TRUE(raw.Send("POST /trade HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
        raw.Send(size + chunk + "\r\n" + size + chunk + "\r\n0\r\n\r\n");
        EXPECT_EQ(StatusOf(raw.ReadToEnd()), "HTTP/1.1 413 Payload Too Large");
    }
    {
        Raw raw(sim_->Port());
        std::string body = Utf8ToGb(LoginBody("7001", "pw&1"));
        body.resize(limit, ' ');
        ASSERT_TRUE(raw.Send("POST /trade HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(limit) +
                             "\r\n\r\n" + body));
        std::string answer = raw.ReadAnswer();
        EXPECT_EQ(StatusOf(answer), "HTTP/1.1 200 OK");
        EXPECT_GT(std::atol(Value(answer, "RETCODE").c_str()), 0);
    }
    {
        // The same login in chunks is served too.
        Raw raw(sim_->Port());
        std::string body = Utf8ToGb(LoginBody("7001", "pw&1"));
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", body.size() - 10);
        ASSERT_TRUE(raw.Send("POST /trade HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             std::string(size) + body.substr(0, body.size() - 10) + "\r\na\r\n" +
                             body.substr(body.size() - 10) + "\r\n0\r\n\r\n"));
        EXPECT_GT(std::atol(Value(raw.ReadAnswer(), "RETCODE").c_str()), 0);
    }
}

// Beyond the cap a client is told at once that the server is busy; an idle connection is closed
// after its time-out, and its place is free again.
TEST_F(Connections, IdleConnectionsAreClosedAndTheCapAnswersAtOnce) {
    SimOptions options;
    options.limits.maxConnections = 3;
    options.limits.idleTimeoutMs = 300;
    StartWith(ParseScenario(kTestScenario), options);
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<Raw>(sim_->Port()));
    // The fixture's own client has not connected yet; wait until all three are served.
    for (auto& r : idle) {
        ASSERT_TRUE(r->Send(Request(LoginBody("7002", "other"))));
        ASSERT_EQ(StatusOf(r->ReadAnswer()), "HTTP/1.1 200 OK");
    }
    {
        Raw extra(sim_->Port());
        EXPECT_EQ(StatusOf(extra.ReadToEnd()), "HTTP/1.1 503 Service Unavailable");
    }
    for (auto& r : idle) EXPECT_EQ(r->ReadToEnd(), "");    // closed when their idle time ran out
    // The server's threads let go of the connections just after closing them.
    std::string served;
    for (int attempt = 0; attempt < 100 && served.empty(); ++attempt) {
        Raw again(sim_->Port());
        again.Send(Request(LoginBody("7002", "other")));
        std::string answer = again.ReadAnswer();
        if (StatusOf(answer) == "HTTP/1.1 200 OK") served = answer;
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(std::atol(Value(served, "RETCODE").c_str()), 0);
}

}  // namespace
}  // namespace veldsim::test
