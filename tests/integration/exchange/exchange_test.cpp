// The server exchange against the scripted reply server on loopback: what goes on the wire, how
// the reply body becomes a ServerReply, when an exchange fails, and what the HttpTradeLog keeps.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "protocol/request_catalogue.h"
#include "protocol/server_exchange.h"
#include "scripted_server.h"

namespace orva {
namespace {

using test::ScriptedReply;
using test::ScriptedServer;

ScriptedReply Reply(const std::string& body, int status = 200)
{
    ScriptedReply r;
    r.body = body;
    r.status = status;
    return r;
}

std::string Body(const std::string& name)
{
    return "<KORA_MOBILE><REQ name=\"" + name + "\"></REQ></KORA_MOBILE>";
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// Runs each test in a fresh current folder, since the HttpTradeLog is written under it.
class Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orva-exchange-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        char old[1024];
        ASSERT_NE(getcwd(old, sizeof old), nullptr);
        oldFolder_ = old;
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        ASSERT_TRUE(exchange_.OpenSession());
        exchange_.ConnectServer(server_.Url().c_str());
    }

    void TearDown() override
    {
        plat::ClearFaults();
        if (!oldFolder_.empty()) EXPECT_EQ(chdir(oldFolder_.c_str()), 0);
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }

    std::string LogPath() const { return folder_ + "/Log/HttpTradeLog.txt"; }
    void MakeLogFolder() { ASSERT_EQ(mkdir((folder_ + "/Log").c_str(), 0755), 0); }

    ServerReply Post(const std::string& name, bool log = false)
    {
        return exchange_.PostRequest(Body(name).c_str(), log);
    }

    ScriptedServer server_;
    ServerExchange exchange_;
    std::string folder_, oldFolder_;
};

TEST_F(Exchange, PostsTheExactBodyAsHttp10WithoutContentType)
{
    server_.Queue("firm_info", Reply("<RETCODE>0</RETCODE>"));
    ServerReply reply = SendFirmInfo(exchange_, "54321", "100861");
    ASSERT_TRUE(reply.completed) << reply.failure;

    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/trade");
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.body, FormFirmInfo("100861", "54321"));
    EXPECT_EQ(r.raw.substr(r.raw.size() - r.body.size()), r.body);
    auto header = [&](const char* name) {
        auto it = r.headers.find(name);
        return it == r.headers.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(header("user-agent"), "rimo");
    EXPECT_EQ(header("content-length"), "161");
    EXPECT_EQ(header("connection"), "Keep-Alive");
    EXPECT_EQ(header("content-type"), "(none)");
    EXPECT_EQ(header("expect"), "(none)");
    EXPECT_EQ(header("cookie"), "(none)");
    // No accepted types and no referrer are named.
    EXPECT_EQ(header("accept"), "(none)");
    EXPECT_EQ(header("referer"), "(none)");
}

TEST_F(Exchange, EveryExchangeSharesOneKeptAliveConnection)
{
    for (int i = 0; i < 4; ++i) {
        server_.Queue("ping", Reply("<RETCODE>0</RETCODE>"));
        ASSERT_TRUE(Post("ping").completed);
    }
    EXPECT_EQ(server_.ConnectionCount(), 1u);
    for (const auto& r : server_.Requests()) EXPECT_EQ(r.connection, 1);

    // A later log-in attempt replaces the connection with a new one.
    exchange_.ConnectServer(server_.Url().c_str());
    ASSERT_TRUE(Post("ping").completed);
    EXPECT_EQ(server_.ConnectionCount(), 2u);
}

TEST_F(Exchange, ReplyBodyBecomesLineFeedEndedLines)
{
    struct {
        const char* what;
        std::string body;
        int status;
        std::string text;
    } cases[] = {
        {"CR LF lines", "<RETCODE>0</RETCODE>\r\n<MESSAGE>ok</MESSAGE>\r\n", 200,
         "<RETCODE>0</RETCODE>\n<MESSAGE>ok</MESSAGE>\n"},
        {"last line without line end", "a\nb", 200, "a\nb\n"},
        {"carriage return inside a line", "x\ry\r\n", 200, "xy\n"},
        {"empty lines kept", "a\n\nb\n", 200, "a\n\nb\n"},
        {"empty body", "", 200, ""},
        {"status 500 body", "<html>server error</html>", 500, "<html>server error</html>\n"},
        {"redirection page", "moved", 302, "moved\n"},
        {"GB2312 bytes", "<MESSAGE>错误\xB0\xA1</MESSAGE>", 200, "<MESSAGE>错误\xB0\xA1</MESSAGE>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_.Queue("lines", Reply(c.body, c.status));
        ServerReply reply = Post("lines");
        EXPECT_TRUE(reply.completed) << reply.failure;
        EXPECT_EQ(reply.text, c.text);
    }
    EXPECT_EQ(server_.ConnectionCount(), 1u);
}

TEST_F(Exchange, RefusedOrDroppedConnectionIsAFailedExchangeAndNotLogged)
{
    MakeLogFolder();
    ScriptedReply refuse = Reply("<RETCODE>1</RETCODE>");
    refuse.refuse = true;
    ScriptedReply drop = Reply("<RETCODE>12345</RETCODE>\n<MESSAGE>a long enough body</MESSAGE>\n");
    drop.dropMidBody = true;

    for (const ScriptedReply& scripted : {refuse, drop}) {
        server_.Queue("userlogin", scripted);
        ServerReply reply = SendUserLogin(exchange_, "100861", "pw");
        EXPECT_FALSE(reply.completed);
        EXPECT_EQ(reply.text, "");
        EXPECT_EQ(reply.failure, kServerDisconnectedText);
        // The server had the whole request before it closed: it may have acted on it.
        EXPECT_FALSE(reply.unsent);
    }
    EXPECT_FALSE(plat::PathExists((folder_ + "/Log/HttpTradeLog.txt").c_str()));

    // The exchange recovers on a fresh connection afterwards.
    server_.Queue("ping", Reply("ok"));
    EXPECT_EQ(Post("ping").text, "ok\n");

    // A refusal on the kept-alive connection fails too, and the request reaches the server once:
    // it is never sent again on a new connection, where an order would be placed a second time.
    server_.Clear();
    server_.Queue("ping", Reply("first"));
    server_.Queue("ping", refuse);
    server_.Queue("pong", Reply("next"));
    EXPECT_EQ(Post("ping").text, "first\n");
    EXPECT_FALSE(Post("ping").completed);
    EXPECT_EQ(server_.RequestsNamed("ping").size(), 2u);
    EXPECT_EQ(Post("pong").text, "next\n");
}

TEST_F(Exchange, UnreachableServerIsAFailedExchange)
{
    // A port that was just free and has nobody listening: the connection is refused by the system.
    int port;
    {
        ScriptedServer gone;
        port = gone.Port();
    }
    exchange_.ConnectServer(("http://127.0.0.1:" + std::to_string(port) + "/trade").c_str());
    ServerReply reply = Post("ping");
    EXPECT_FALSE(reply.completed);
    EXPECT_EQ(reply.failure, kServerDisconnectedText);
    EXPECT_TRUE(reply.unsent);
}

TEST_F(Exchange, AddressThatIsNoUrlFailsWithoutTraffic)
{
    for (const char* address : {"tradehost", "tradehost:8080/trade", "ftp://127.0.0.1/trade", ""}) {
        SCOPED_TRACE(address);
        exchange_.ConnectServer(address);
        ServerReply reply = Post("ping");
        EXPECT_FALSE(reply.completed);
        EXPECT_EQ(reply.failure, std::string(address) + kInvalidAddressSuffix);
        EXPECT_TRUE(reply.unsent);
    }
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(Exchange, OverlongBodyIsNotSent)
{
    std::string body = Body("big");
    body.resize(ServerExchange::kMaxBody, ' ');
    server_.SetDefault("big", Reply("ok"));
    EXPECT_TRUE(exchange_.PostRequest(body.c_str(), false).completed);

    body += ' ';
    ServerReply reply = exchange_.PostRequest(body.c_str(), false);
    EXPECT_FALSE(reply.completed);
    EXPECT_EQ(reply.failure, kServerDisconnectedText);
    EXPECT_TRUE(reply.unsent);
    EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(Exchange, ReplyPastTheLimitIsAFailure)
{
    // The bound is the platform's; a small one shows it without sending 64 MiB.
    server_.SetDefault("long", Reply(std::string(40, 'x') + "\n"));
    plat::UrlParts parts;
    ASSERT_TRUE(plat::HttpParseUrl(server_.Url().c_str(), &parts));
    plat::HttpSession session = plat::HttpOpenSession("rimo");
    plat::HttpConnection connection = plat::HttpConnect(session, parts);
    std::string body = Body("long");
    int lines = 0;
    auto count = [](const char*, std::size_t, void* context) { ++*static_cast<int*>(context); };
    EXPECT_EQ(plat::HttpPost(connection, parts, body.data(), body.size(), 41, count, &lines),
              plat::HttpOutcome::Completed);
    EXPECT_EQ(plat::HttpPost(connection, parts, body.data(), body.size(), 40, count, &lines),
              plat::HttpOutcome::TooLong);
    EXPECT_EQ(lines, 1);
    plat::HttpCloseConnection(connection);
    plat::HttpCloseSession(session);
}

TEST_F(Exchange, ConnectionErrorClosesTheSessionForGood)
{
    plat::ArmFault(plat::FaultPoint::HttpConnect, 1, false);
    exchange_.ConnectServer(server_.Url().c_str());
    exchange_.ConnectServer(server_.Url().c_str());
    ServerReply reply = Post("ping");
    EXPECT_FALSE(reply.completed);
    EXPECT_EQ(reply.failure, kServerDisconnectedText);
    EXPECT_FALSE(exchange_.OpenSession());
    EXPECT_TRUE(server_.Requests().empty());
}

// A refused send never reaches the server; a dropped reply comes after the server got the request.
// Both are a failed exchange with nothing read, and the next exchange works.
TEST_F(Exchange, RefusedSendAndDroppedReplyFailOnEitherSideOfTheServer)
{
    server_.SetDefault("ping", Reply("<RETCODE>0</RETCODE>"));
    const struct {
        plat::FaultPoint point;
        std::size_t requestsAfter;
    } cases[] = {{plat::FaultPoint::HttpSendRequest, 0}, {plat::FaultPoint::HttpReceiveReply, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::FaultPointName(c.point));
        plat::ArmFault(c.point, 1, false);
        ServerReply reply = Post("ping");
        EXPECT_FALSE(reply.completed);
        EXPECT_EQ(reply.text, "");
        EXPECT_EQ(reply.failure, kServerDisconnectedText);
        EXPECT_EQ(server_.Requests().size(), c.requestsAfter);
        EXPECT_EQ(reply.unsent, c.requestsAfter == 0);
    }
    EXPECT_TRUE(Post("ping").completed);
    EXPECT_EQ(server_.Requests().size(), 2u);
}

// One exchange has an overall deadline however slowly the reply keeps coming, and another thread
// can end an exchange that waits on a server that does not answer; the exchange is usable again
// once it is connected anew.
TEST_F(Exchange, ATricklingReplyEndsAtTheDeadlineAndAStallCanBeAborted)
{
    ScriptedReply trickle = Reply("<RETCODE>0</RETCODE><MESSAGE>slowly, one byte at a time</MESSAGE>");
    trickle.trickleMs = 200;
    server_.Queue("trickle", trickle);
    plat::SetExchangeDeadlineForTesting(1500);
    auto start = std::chrono::steady_clock::now();
    ServerReply reply = exchange_.PostRequest(Body("trickle").c_str(), false);
    plat::SetExchangeDeadlineForTesting(0);
    EXPECT_FALSE(reply.completed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));

    exchange_.ConnectServer(server_.Url().c_str());
    ScriptedReply stall = Reply("<RETCODE>0</RETCODE>");
    stall.delayMs = 30000;
    server_.Queue("stall", stall);
    std::thread aborter([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        exchange_.Abort();
    });
    start = std::chrono::steady_clock::now();
    reply = exchange_.PostRequest(Body("stall").c_str(), false);
    aborter.join();
    EXPECT_FALSE(reply.completed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(exchange_.PostRequest(Body("ping").c_str(), false).completed);

    exchange_.ConnectServer(server_.Url().c_str());
    server_.Queue("ping", Reply("<RETCODE>0</RETCODE>"));
    EXPECT_TRUE(exchange_.PostRequest(Body("ping").c_str(), false).completed);
}

TEST_F(Exchange, OnlyLoginRepliesGoToTheHttpTradeLog)
{
    MakeLogFolder();
    server_.Queue("userlogin", Reply("<RETCODE>12345</RETCODE>\r\n<MESSAGE>ok</MESSAGE>"));
    server_.Queue("userlogin", Reply(""));
    server_.Queue("firm_info", Reply("<RETCODE>0</RETCODE>"));
    ASSERT_TRUE(SendUserLogin(exchange_, "100861", "pw").completed);
    ASSERT_TRUE(SendUserLogin(exchange_, "100861", "pw").completed);
    ASSERT_TRUE(SendFirmInfo(exchange_, "12345", "100861").completed);

    // Each entry: an empty line, the time between angle brackets, the reply; CR LF on disk.
    std::string log = ReadFile(LogPath());
    const std::string stamp = "\\r\\n<[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}>\\r\\n";
    EXPECT_TRUE(std::regex_match(
        log, std::regex(stamp + "<RETCODE>12345</RETCODE>\\r\\n<MESSAGE>ok</MESSAGE>\\r\\n" + stamp)))
        << log;
    EXPECT_EQ(log.find("RETCODE>0"), std::string::npos);
    EXPECT_EQ(log.find("PASSWORD"), std::string::npos);
}

TEST_F(Exchange, LoginWithoutARequestObjectStillLogsAnEmptyEntry)
{
    MakeLogFolder();
    plat::ArmFault(plat::FaultPoint::HttpOpenRequest, 1, false);
    ServerReply reply = SendUserLogin(exchange_, "100861", "pw");
    EXPECT_FALSE(reply.completed);
    EXPECT_EQ(reply.failure, kServerDisconnectedText);
    EXPECT_TRUE(server_.Requests().empty());

    // The entry is the header followed by nothing.
    std::string log = ReadFile(LogPath());
    EXPECT_TRUE(std::regex_match(
        log, std::regex("\\r\\n<[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}>\\r\\n")))
        << log;

    // Other requests without a request object leave no entry.
    plat::ArmFault(plat::FaultPoint::HttpOpenRequest, 1, false);
    EXPECT_FALSE(SendFirmInfo(exchange_, "12345", "100861").completed);
    EXPECT_EQ(ReadFile(LogPath()), log);
}

TEST_F(Exchange, LogHeaderFormatAndNoLogWithoutItsFolder)
{
    plat::LocalTime t{2012, 4, 18, 9, 5, 7, 0};
    EXPECT_EQ(FormatHttpTradeLogHeader(t), "\n<2012-04-18-9:5:7>\n");
    plat::LocalTime late{2012, 11, 30, 23, 59, 58, 0};
    EXPECT_EQ(FormatHttpTradeLogHeader(late), "\n<2012-11-30-23:59:58>\n");

    server_.Queue("userlogin", Reply("<RETCODE>12345</RETCODE>"));
    ServerReply reply = SendUserLogin(exchange_, "100861", "pw");
    EXPECT_TRUE(reply.completed);
    EXPECT_EQ(reply.text, "<RETCODE>12345</RETCODE>\n");
    EXPECT_FALSE(plat::PathExists((folder_ + "/Log").c_str()));
}

}  // namespace
}  // namespace orva
