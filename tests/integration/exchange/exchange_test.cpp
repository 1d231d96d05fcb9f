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
#include "test_certificates.h"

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
    ServerReply reply = SendFirmInfo({exchange_, "100861", "54321"});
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
        {"status 500 protocol reply", "<RETCODE>-1</RETCODE>", 500, "<RETCODE>-1</RETCODE>\n"},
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

    // A query refused on the kept-alive connection, before any byte of an answer, is what a
    // server's close of an idle connection does: it is sent once more on a fresh connection, and a
    // second refusal is the failure.
    server_.Clear();
    ScriptedReply refuseOnce = refuse;
    refuseOnce.refuseResend = false;
    server_.Queue("ping", Reply("first"));
    server_.Queue("ping", refuseOnce);
    server_.Queue("ping", Reply("again"));
    server_.Queue("ping", refuse);
    server_.Queue("pong", Reply("next"));
    EXPECT_EQ(Post("ping").text, "first\n");
    EXPECT_EQ(Post("ping").text, "again\n");
    EXPECT_EQ(server_.RequestsNamed("ping").size(), 3u);
    EXPECT_FALSE(Post("ping").completed);
    EXPECT_EQ(server_.RequestsNamed("ping").size(), 5u);
    EXPECT_EQ(Post("pong").text, "next\n");
}

// The requests that change something reach the server once: refused after the server read them
// whole, on a kept-alive connection or a fresh one, they are never sent again, and their outcome
// is unknown.
TEST_F(Exchange, AChangeTheServerReadIsNeverSentAgain)
{
    ScriptedReply refuse = Reply("");
    refuse.refuse = true;
    refuse.refuseResend = false;   // a repeat would be answered, and so seen
    const struct {
        const char* name;
        ServerReply (*send)(ServerExchange&);
    } cases[] = {
        {"ordersubmit",
         [](ServerExchange& e) {
             OrderSubmitFields fields;
             fields.buySell = "1";
             fields.commodityId = "99CU1205";
             return SendOrderSubmit({e, "100861", "54321"}, fields);
         }},
        {"ordercancel", [](ServerExchange& e) { return SendOrderCancel({e, "100861", "54321"}, "777"); }},
        {"change_password",
         [](ServerExchange& e) { return SendChangePassword({e, "100861", "54321"}, "old", "new"); }},
    };
    for (bool keptAlive : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (keptAlive ? " on a kept-alive connection" : " on a fresh one"));
            exchange_.ConnectServer(server_.Url().c_str());
            if (keptAlive) {
                server_.Queue("ping", Reply("<RETCODE>0</RETCODE>"));
                ASSERT_TRUE(Post("ping").completed);
            }
            server_.Queue(c.name, refuse);
            server_.SetDefault(c.name, Reply("<RETCODE>0</RETCODE>"));
            ServerReply reply = c.send(exchange_);
            EXPECT_FALSE(reply.completed);
            EXPECT_EQ(reply.failure, kServerDisconnectedText);
            EXPECT_FALSE(reply.unsent);
            EXPECT_EQ(server_.RequestsNamed(c.name).size(), 1u);
            server_.Clear();
        }
    }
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
    plat::HttpAnswer answer;
    EXPECT_EQ(plat::HttpPost(connection, parts, body.data(), body.size(), 41, &answer),
              plat::HttpOutcome::Completed);
    // The platform hands up the bytes as they came, with the status it read.
    EXPECT_EQ(answer.body, std::string(40, 'x') + "\n");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(plat::HttpPost(connection, parts, body.data(), body.size(), 40, &answer),
              plat::HttpOutcome::TooLong);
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
    ASSERT_TRUE(SendFirmInfo({exchange_, "100861", "12345"}).completed);

    // Each entry: an empty line, the time between angle brackets, the status line, the reply; CR LF
    // on disk.
    std::string log = ReadFile(LogPath());
    const std::string stamp = "\\r\\n<[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{1,2}:[0-9]{1,2}:[0-9]{1,2}>\\r\\n";
    const std::string status = "HTTP/1\\.1 200 OK\\r\\n";
    EXPECT_TRUE(std::regex_match(
        log, std::regex(stamp + status + "<RETCODE>12345</RETCODE>\\r\\n<MESSAGE>ok</MESSAGE>\\r\\n" + stamp + status)))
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
    EXPECT_FALSE(SendFirmInfo({exchange_, "100861", "12345"}).completed);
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

// A page of a status other than 2xx is the server's reply only when it is a reply of the protocol;
// a proxy's or web server's own page fails the exchange. Whether the request may have been acted
// on follows the status: behind a gateway's error it may, a redirection or refusal passed nothing on.
TEST_F(Exchange, APageOfAnotherStatusFailsUnlessItIsAProtocolReply)
{
    const std::string html = "<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>\r\n";
    struct {
        const char* what;
        int status;
        std::string body;
        bool noLength;
        bool completed;
        bool unsent;
    } cases[] = {
        {"502 page", 502, html, false, false, false},
        {"502 page without a length", 502, html, true, false, false},
        {"503 page", 503, html, false, false, false},
        {"503 page without a length", 503, html, true, false, false},
        {"504 page", 504, html, false, false, false},
        {"504 page without a length", 504, html, true, false, false},
        {"empty 502", 502, "", false, false, false},
        {"500 protocol reply", 500, "<RETCODE>-3</RETCODE><MESSAGE>busy</MESSAGE>", false, true, false},
        {"502 protocol reply without a length", 502, "<RETCODE>0</RETCODE>", true, true, false},
        {"404 page", 404, "<html>Not Found</html>", false, false, true},
        {"401 page", 401, "<html>Unauthorized</html>", false, false, true},
        {"302 page", 302, "moved", false, false, true},
        {"200 page is left to its reader", 200, html, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedReply page = Reply(c.body, c.status);
        page.noLength = c.noLength;
        server_.Queue("page", page);
        ServerReply reply = Post("page");
        EXPECT_EQ(reply.completed, c.completed);
        EXPECT_EQ(reply.status, c.status);
        if (c.completed) {
            EXPECT_EQ(reply.text, ReplyText(c.body));
        } else {
            EXPECT_EQ(reply.text, "");
            EXPECT_EQ(reply.failure, kServerDisconnectedText);
            EXPECT_EQ(reply.unsent, c.unsent);
        }
    }

    // The time's readers take no RETCODE: its reply is known by the tags they read.
    server_.Queue("sys_time_query", Reply("<CU_T>2012-04-18 09:05:07</CU_T>", 503));
    server_.Queue("sys_time_query", Reply(html, 503));
    EXPECT_TRUE(SendSysTimeQuery({exchange_, "100861", "54321"}).completed);
    EXPECT_FALSE(SendSysTimeQuery({exchange_, "100861", "54321"}).completed);
}

// Replies no sound server sends, the same table as on the Windows backend: a reply holding a NUL
// byte, without a status line or with a head past the limit fails; bytes past the announced
// length are dropped, the answer stands, and the next request goes out on a new connection.
TEST_F(Exchange, AMalformedReplyFailsAndSurplusBytesAreDropped)
{
    const std::string list = "<RETCODE>0</RETCODE>\n<REC><ORDER_NO>1</ORDER_NO>\n";
    struct {
        const char* what;
        ScriptedReply reply;
        bool completed;
    } cases[] = {
        {"NUL byte", Reply(list + std::string(1, '\0') + "<REC><ORDER_NO>2</ORDER_NO>\n"), false},
        {"no status line", Reply(list), false},
        {"head of 1 MiB", Reply(list), false},
        {"head line of 1 MiB", Reply(list), false},
        {"head line past the limit", Reply(list), false},
        {"head and head line just within the limits", Reply(list), true},
        {"surplus after the length", Reply(list), true},
    };
    cases[1].reply.noStatusLine = true;
    cases[2].reply.headerPad = 1u << 20;
    cases[3].reply.headerLine = 1u << 20;
    cases[4].reply.headerLine = plat::kMaxReplyHeadLineBytes + 1;
    cases[5].reply.headerPad = plat::kMaxReplyHeadBytes - 5000;
    cases[5].reply.headerLine = plat::kMaxReplyHeadLineBytes;
    cases[6].reply.surplus = "<REC><ORDER_NO>3</ORDER_NO>\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        exchange_.ConnectServer(server_.Url().c_str());
        server_.Clear();
        server_.Queue("odd", c.reply);
        server_.SetDefault("ping", Reply("<RETCODE>0</RETCODE>"));
        ServerReply reply = Post("odd");
        const std::size_t connections = server_.ConnectionCount();
        EXPECT_EQ(reply.completed, c.completed);
        if (c.completed) {
            EXPECT_EQ(reply.text, list);
        } else {
            EXPECT_EQ(reply.failure, kServerDisconnectedText);
            EXPECT_FALSE(reply.unsent);
        }
        // Whatever stood on the connection is not read as the next answer.
        ServerReply next = Post("ping");
        EXPECT_EQ(next.text, "<RETCODE>0</RETCODE>\n");
        if (!c.reply.surplus.empty()) EXPECT_EQ(server_.ConnectionCount(), connections + 1);
    }
}

TEST_F(Exchange, TheLoginLogKeepsTheStatusLine)
{
    MakeLogFolder();
    server_.Queue("userlogin", Reply("<html>Bad Gateway</html>", 502));
    EXPECT_FALSE(SendUserLogin(exchange_, "100861", "pw").completed);
    const std::string log = ReadFile(LogPath());
    EXPECT_NE(log.find(">\r\nHTTP/1.1 502 Bad Gateway\r\n<html>Bad Gateway</html>\r\n"), std::string::npos) << log;
}

// A server that closes kept-alive connections when they have been idle for a while, and requests
// that come at about that time, so that some meet a connection the server is closing: no query is
// lost, and no change reaches the server twice. Over TLS the close alert waits on the connection
// before it closes.
class IdleClose : public Exchange, public ::testing::WithParamInterface<bool> {};

TEST_P(IdleClose, NoQueryIsLostAndNoChangeArrivesTwice)
{
    if (GetParam()) {
        server_.UseTls(test::Certificate::Trusted);
        plat::SetTrustedCertificatesForTesting(test::TestAuthorityFile());
        exchange_.ConnectServer(server_.Url().c_str());
    }
    const int idleMs = 60;
    server_.CloseIdleAfter(idleMs);
    server_.SetDefault("ping", Reply("<RETCODE>0</RETCODE>"));
    server_.SetDefault("ordersubmit", Reply("<RETCODE>0</RETCODE>"));
    int failedOrders = 0, sentOrders = 0;
    // Sixty rounds, and more (up to four times as many) while the server has closed too few
    // connections for the race to have been run: on a loaded machine the sleeps stretch, and
    // fewer requests come just as the server closes.
    for (int round = 0; round < 240 && (round < 60 || server_.ConnectionCount() <= 10u); ++round) {
        // Around the server's idle time, from well before it to just after.
        std::this_thread::sleep_for(std::chrono::milliseconds(idleMs - 12 + (round % 16)));
        if (round % 3 == 2) {
            OrderSubmitFields fields;
            const std::string price = std::to_string(1000 + round);
            fields.price = price.c_str();
            ++sentOrders;
            ServerReply reply = SendOrderSubmit({exchange_, "100861", "54321"}, fields);
            if (!reply.completed) ++failedOrders;
            std::size_t received = 0;
            for (const auto& r : server_.RequestsNamed("ordersubmit"))
                if (r.body.find("<PRICE>" + price + "<") != std::string::npos) ++received;
            EXPECT_LE(received, 1u) << "round " << round;
            if (reply.completed) EXPECT_EQ(received, 1u) << "round " << round;
            if (reply.unsent) EXPECT_EQ(received, 0u) << "round " << round;
        } else {
            ServerReply reply = Post("ping");
            EXPECT_TRUE(reply.completed) << "round " << round << ": " << reply.failure;
        }
    }
    plat::SetTrustedCertificatesForTesting("");
    RecordProperty("failedOrders", failedOrders);
    RecordProperty("sentOrders", sentOrders);
    EXPECT_GT(server_.ConnectionCount(), 10u) << "the server did not close idle connections";
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, IdleClose, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Plain"; });

// A certificate the client refuses fails the exchange before anything is sent, with a text that
// names the cause.
TEST_F(Exchange, ARefusedCertificateNamesItsCause)
{
    struct {
        const char* what;
        test::Certificate certificate;
        bool trustAuthority;
        const char* failure;   // null: the exchange works
    } cases[] = {
        {"self-signed", test::Certificate::SelfSigned, true, kCertificateUntrustedText},
        {"unknown authority", test::Certificate::Trusted, false, kCertificateUntrustedText},
        {"another name", test::Certificate::OtherName, true, kCertificateOtherNameText},
        {"expired", test::Certificate::Expired, true, kCertificateExpiredText},
        {"trusted", test::Certificate::Trusted, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedServer secure;
        secure.UseTls(c.certificate);
        secure.SetDefault("ping", Reply("<RETCODE>0</RETCODE>"));
        plat::SetTrustedCertificatesForTesting(c.trustAuthority ? test::TestAuthorityFile() : "");
        exchange_.ConnectServer(secure.Url().c_str());
        ServerReply reply = Post("ping");
        if (c.failure == nullptr) {
            EXPECT_TRUE(reply.completed) << reply.failure;
            EXPECT_EQ(reply.text, "<RETCODE>0</RETCODE>\n");
        } else {
            EXPECT_FALSE(reply.completed);
            EXPECT_EQ(reply.failure, c.failure);
            EXPECT_TRUE(reply.unsent);
            EXPECT_TRUE(secure.Requests().empty());
        }
    }
    plat::SetTrustedCertificatesForTesting("");
}

// A server that accepts and then says nothing holds an https exchange, handshake and all, no
// longer than its deadline.
TEST_F(Exchange, ASilentSecureServerEndsAtTheDeadline)
{
    ScriptedServer silent;
    silent.UseTls(test::Certificate::Trusted);
    silent.StaySilent(true);
    exchange_.ConnectServer(silent.Url().c_str());
    plat::SetExchangeDeadlineForTesting(1500);
    const auto start = std::chrono::steady_clock::now();
    ServerReply reply = Post("ping");
    plat::SetExchangeDeadlineForTesting(0);
    EXPECT_FALSE(reply.completed);
    EXPECT_EQ(reply.failure, kServerDisconnectedText);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500 + 5000));
}

}  // namespace
}  // namespace orva
