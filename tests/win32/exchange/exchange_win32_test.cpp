// The server exchange on the WinInet backend, under wine, against the native scripted reply server
// (started by with-native-server.sh with exchange.script). The server's record file, named by
// ORVA_TEST_RECORD, shows what went on the wire.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/request_catalogue.h"
#include "protocol/server_exchange.h"

namespace orva {
namespace {

struct WireRequest {
    int connection = 0;
    std::string name;
    std::string raw;

    std::string Head() const { return raw.substr(0, raw.find("\r\n\r\n") + 2); }
    std::string Body() const
    {
        std::size_t end = raw.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : raw.substr(end + 4);
    }
};

// The record file is written by the native server; its Unix path is reached through drive Z:.
std::string RecordPath()
{
    const char* path = std::getenv("ORVA_TEST_RECORD");
    std::string windows = "Z:";
    for (const char* p = path != nullptr ? path : ""; *p != '\0'; ++p) windows += *p == '/' ? '\\' : *p;
    return windows;
}

std::vector<WireRequest> ReadRecord()
{
    std::vector<WireRequest> requests;
    std::FILE* f = std::fopen(RecordPath().c_str(), "rb");
    if (f == nullptr) return requests;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        int sequence = 0, connection = 0;
        char name[128] = {};
        unsigned long bytes = 0;
        if (std::sscanf(line, "request %d connection=%d name=%127s bytes=%lu", &sequence, &connection, name,
                        &bytes) != 4) {
            // An empty name leaves "bytes=" where the name would be.
            name[0] = '\0';
            if (std::sscanf(line, "request %d connection=%d name= bytes=%lu", &sequence, &connection, &bytes) != 3)
                break;
        }
        WireRequest r;
        r.connection = connection;
        r.name = name;
        r.raw.resize(bytes);
        if (bytes != 0 && std::fread(&r.raw[0], 1, bytes, f) != bytes) break;
        std::fgetc(f);
        requests.push_back(r);
    }
    std::fclose(f);
    return requests;
}

std::vector<WireRequest> Named(const std::string& name)
{
    std::vector<WireRequest> named;
    for (const WireRequest& r : ReadRecord())
        if (r.name == name) named.push_back(r);
    return named;
}

std::string Body(const std::string& name)
{
    return "<KORA_MOBILE><REQ name=\"" + name + "\"></REQ></KORA_MOBILE>";
}

std::string ReadFile(const std::string& path)
{
    std::string all;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return all;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) != 0) all.append(buffer, n);
    std::fclose(f);
    return all;
}

class WineExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* url = std::getenv("ORVA_TEST_URL");
        ASSERT_NE(url, nullptr) << "run through with-native-server.sh";
        url_ = url;
        ASSERT_TRUE(exchange_.OpenSession());
        exchange_.ConnectServer(url_.c_str());
    }

    ServerReply Post(const std::string& name, bool log = false)
    {
        return exchange_.PostRequest(Body(name).c_str(), log);
    }

    std::string url_;
    ServerExchange exchange_;
};

TEST_F(WineExchange, PostsTheExactBodyAsHttp10WithoutContentType)
{
    ServerReply reply = SendFirmInfo({exchange_, "100861", "54321"});
    ASSERT_TRUE(reply.completed) << reply.failure;
    EXPECT_EQ(reply.text, "<RETCODE>0</RETCODE>\n");

    std::vector<WireRequest> sent = Named("firm_info");
    ASSERT_FALSE(sent.empty());
    const WireRequest& r = sent.back();
    std::string head = r.Head();
    EXPECT_EQ(head.rfind("POST /trade HTTP/1.0\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: rimo\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Length: 161\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Content-Type"), std::string::npos) << head;
    EXPECT_EQ(head.find("Cookie"), std::string::npos) << head;
    EXPECT_EQ(head.find("Accept"), std::string::npos) << head;
    EXPECT_EQ(head.find("Referer"), std::string::npos) << head;
    EXPECT_EQ(r.Body(), FormFirmInfo("100861", "54321"));
}

TEST_F(WineExchange, EveryExchangeSharesOneKeptAliveConnection)
{
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Post("keepalive").completed);
    std::vector<WireRequest> sent = Named("keepalive");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].connection, sent[0].connection);
    EXPECT_EQ(sent[2].connection, sent[0].connection);
}

TEST_F(WineExchange, ReplyBodyBecomesLineFeedEndedLines)
{
    struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"crlf", "<RETCODE>0</RETCODE>\n<MESSAGE>ok</MESSAGE>\n"},
        {"noeol", "a\nb\n"},
        {"cr_inside", "xy\n"},
        {"empty", ""},
        {"status500", "<RETCODE>-3</RETCODE><MESSAGE>busy</MESSAGE>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerReply reply = Post(c.name);
        EXPECT_TRUE(reply.completed) << reply.failure;
        EXPECT_EQ(reply.text, c.text);
    }
}

// A page of a status other than 2xx is the server's reply only when it is a reply of the protocol;
// a proxy's or web server's own page fails the exchange (the same table as natively).
TEST_F(WineExchange, APageOfAnotherStatusFailsUnlessItIsAProtocolReply)
{
    const struct {
        const char* name;
        int status;
        bool completed;
        bool unsent;
    } cases[] = {
        {"page502", 502, false, false}, {"page502_nolength", 502, false, false},
        {"page503", 503, false, false}, {"page503_nolength", 503, false, false},
        {"page504", 504, false, false}, {"page504_nolength", 504, false, false},
        {"page404", 404, false, true},  {"page302", 302, false, true},
        {"status500", 500, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerReply reply = Post(c.name);
        EXPECT_EQ(reply.completed, c.completed);
        EXPECT_EQ(reply.status, c.status);
        if (!c.completed) {
            EXPECT_EQ(reply.text, "");
            EXPECT_EQ(reply.failure, kServerDisconnectedText);
            EXPECT_EQ(reply.unsent, c.unsent);
        }
    }
    // The time's readers take no RETCODE: its reply is known by the tags they read.
    EXPECT_TRUE(SendSysTimeQuery({exchange_, "100861", "54321"}).completed);
    EXPECT_FALSE(SendSysTimeQuery({exchange_, "100861", "54321"}).completed);
}

// Replies no sound server sends, the same table as natively: a NUL byte, no status line or a head
// past the limit fails; bytes past the announced length are dropped at once, the answer stands, and
// the next request goes out on a new connection.
TEST_F(WineExchange, AMalformedReplyFailsAndSurplusBytesAreDropped)
{
    const std::string list = "<RETCODE>0</RETCODE>\n<REC><ORDER_NO>1</ORDER_NO>\n";
    const struct {
        const char* name;
        bool completed;
    } cases[] = {
        {"odd_nul", false},         {"odd_nostatus", false},   {"odd_bighead", false},
        {"odd_bigline", false},     {"odd_longline", false},   {"odd_head_within", true},
        {"odd_surplus", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exchange_.ConnectServer(url_.c_str());
        const DWORD start = GetTickCount();
        ServerReply reply = Post(c.name);
        EXPECT_LT(GetTickCount() - start, 5000u);
        EXPECT_EQ(reply.completed, c.completed);
        if (c.completed) {
            EXPECT_EQ(reply.text, list);
        } else {
            EXPECT_EQ(reply.failure, kServerDisconnectedText);
            EXPECT_FALSE(reply.unsent);
        }
        // Whatever stood on the connection is not read as the next answer.
        const int used = Named(c.name).back().connection;
        ServerReply next = Post("keepalive");
        EXPECT_EQ(next.text, "<RETCODE>0</RETCODE>\n");
        if (std::string(c.name) == "odd_surplus") EXPECT_GT(Named("keepalive").back().connection, used);
    }
}

TEST_F(WineExchange, RefusedOrDroppedConnectionIsAFailedExchange)
{
    for (const char* name : {"refused", "dropped"}) {
        SCOPED_TRACE(name);
        ServerReply reply = Post(name);
        EXPECT_FALSE(reply.completed);
        EXPECT_EQ(reply.text, "");
        EXPECT_EQ(reply.failure, kServerDisconnectedText);
        // The server had the whole request before it closed: it may have acted on it.
        EXPECT_FALSE(reply.unsent);
    }
    // The exchange goes on working afterwards.
    EXPECT_TRUE(Post("keepalive").completed);
}

// A refused send never reaches the server; a dropped reply comes after the server got the request.
// Both are a failed exchange with nothing read, and the next exchange works.
TEST_F(WineExchange, RefusedSendAndDroppedReplyFailOnEitherSideOfTheServer)
{
    const std::size_t before = Named("keepalive").size();
    const struct {
        plat::FaultPoint point;
        std::size_t requestsAfter;
    } cases[] = {{plat::FaultPoint::HttpSendRequest, 0}, {plat::FaultPoint::HttpReceiveReply, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::FaultPointName(c.point));
        plat::ArmFault(c.point, 1, false);
        ServerReply reply = Post("keepalive");
        plat::ClearFaults();
        EXPECT_FALSE(reply.completed);
        EXPECT_EQ(reply.text, "");
        EXPECT_EQ(reply.failure, kServerDisconnectedText);
        EXPECT_EQ(Named("keepalive").size(), before + c.requestsAfter);
        EXPECT_EQ(reply.unsent, c.requestsAfter == 0);
    }
    EXPECT_TRUE(Post("keepalive").completed);
    EXPECT_EQ(Named("keepalive").size(), before + 2);
}

// WinInet sends a request again, on a new connection, when a kept-alive connection closes after the
// request went out: harmless for a query, which the server then sees twice. The order submission,
// the cancellation and the password change reach the server once, with the bytes of any other
// request, and their outcome is unknown (the server may have acted).
TEST_F(WineExchange, AChangeReachesTheServerOnceWhenItsConnectionCloses)
{
    ASSERT_TRUE(Post("keepalive").completed);
    EXPECT_FALSE(Post("resent").completed);
    ASSERT_EQ(Named("resent").size(), 2u) << "the client no longer resends: this test shows nothing";

    const std::vector<WireRequest> queries = Named("keepalive");
    const std::string queryHead = queries.back().Head();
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Post("keepalive").completed);
        const int kept = Named("keepalive").back().connection;
        ServerReply reply = c.send(exchange_);
        EXPECT_FALSE(reply.completed);
        EXPECT_EQ(reply.failure, kServerDisconnectedText);
        EXPECT_FALSE(reply.unsent);
        const std::vector<WireRequest> sent = Named(c.name);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_GT(sent[0].connection, kept);
        // The same head as a query's but for the length of the body.
        std::string head = sent[0].Head();
        const std::string length = "Content-Length: " + std::to_string(sent[0].Body().size()) + "\r\n";
        const std::string queryLength = "Content-Length: " + std::to_string(queries.back().Body().size()) + "\r\n";
        ASSERT_NE(head.find(length), std::string::npos) << head;
        head.replace(head.find(length), length.size(), queryLength);
        EXPECT_EQ(head, queryHead);
    }

    // A change after the server closed the idle connection is answered, on a new connection, and
    // the connection it leaves is kept for the next query.
    ASSERT_TRUE(Post("expiring").completed);
    Sleep(100);
    const int expired = Named("expiring").back().connection;
    ServerReply reply = exchange_.PostRequest(Body("keepalive").c_str(), false, plat::HttpRepeat::Harmful);
    EXPECT_TRUE(reply.completed) << reply.failure;
    ASSERT_TRUE(Post("keepalive").completed);
    const std::vector<WireRequest> after = Named("keepalive");
    EXPECT_GT(after[after.size() - 2].connection, expired);
    EXPECT_EQ(after.back().connection, after[after.size() - 2].connection);
}

// Should the client keep its idle connections and send a change again all the same, the exchange
// fails even when the second copy is answered: the server may have acted on both.
TEST_F(WineExchange, AChangeSentTwiceAllTheSameHasAnUnknownOutcome)
{
    ASSERT_TRUE(Post("keepalive").completed);
    plat::ArmFault(plat::FaultPoint::HttpFreshConnection, 1, false);
    ServerReply reply = exchange_.PostRequest(Body("change_resent").c_str(), false, plat::HttpRepeat::Harmful);
    plat::ClearFaults();
    ASSERT_EQ(Named("change_resent").size(), 2u);
    EXPECT_FALSE(reply.completed);
    EXPECT_EQ(reply.failure, kServerDisconnectedText);
    EXPECT_FALSE(reply.unsent);
    EXPECT_TRUE(Post("keepalive").completed);
}

TEST_F(WineExchange, ConnectionThatCannotBeMadeSentNothing)
{
    // Nothing listens on port 1 of the loopback address: the system refuses the connection.
    exchange_.ConnectServer("http://127.0.0.1:1/trade");
    ServerReply reply = Post("keepalive");
    EXPECT_FALSE(reply.completed);
    EXPECT_EQ(reply.failure, kServerDisconnectedText);
    EXPECT_TRUE(reply.unsent);
}

TEST_F(WineExchange, AddressThatIsNoUrlFailsWithoutTraffic)
{
    std::size_t before = ReadRecord().size();
    exchange_.ConnectServer("tradehost");
    ServerReply reply = Post("keepalive");
    EXPECT_FALSE(reply.completed);
    EXPECT_EQ(reply.failure, std::string("tradehost") + kInvalidAddressSuffix);
    EXPECT_TRUE(reply.unsent);
    EXPECT_EQ(ReadRecord().size(), before);
}

// The HttpTradeLog under a current folder of the test's own.
DWORD WINAPI AbortAfterHalfASecond(void* exchange)
{
    Sleep(500);
    static_cast<ServerExchange*>(exchange)->Abort();
    return 0;
}

// One exchange has an overall deadline however slowly the reply keeps coming: it is checked between
// two reads of the body. An exchange aborted from another thread fails, even when its answer comes
// after all (wine does not end WinInet's pending call when the request's handle is closed, as
// Windows does, so the stalled answer is awaited here), and the exchange is usable again once it is
// connected anew.
TEST_F(WineExchange, ATricklingReplyEndsAtTheDeadlineAndAnAbortedOneFails)
{
    plat::SetExchangeDeadlineForTesting(1500);
    // A short body is read between checks of the deadline; a long one (past 64 KiB) in large
    // reads on a helper thread, which the exchange gives up on.
    for (const char* name : {"trickle", "trickle_long"}) {
        SCOPED_TRACE(name);
        exchange_.ConnectServer(url_.c_str());
        const DWORD start = GetTickCount();
        ServerReply reply = Post(name);
        const DWORD spent = GetTickCount() - start;
        EXPECT_FALSE(reply.completed);
        EXPECT_LT(spent, 6000u);
    }
    plat::SetExchangeDeadlineForTesting(0);

    exchange_.ConnectServer(url_.c_str());
    HANDLE aborter = CreateThread(nullptr, 0, AbortAfterHalfASecond, &exchange_, 0, nullptr);
    ServerReply reply = Post("stall");
    WaitForSingleObject(aborter, INFINITE);
    CloseHandle(aborter);
    EXPECT_FALSE(reply.completed);
    EXPECT_FALSE(Post("keepalive").completed);
    exchange_.ConnectServer(url_.c_str());
    EXPECT_TRUE(Post("keepalive").completed);
}

class WineTradeLog : public WineExchange {
protected:
    void SetUp() override
    {
        WineExchange::SetUp();
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
        folder_ = std::string(temp) + "orva-exchange-" + std::to_string(GetCurrentProcessId()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(CreateDirectoryA(folder_.c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_NE(GetCurrentDirectoryA(sizeof old_, old_), 0u);
        ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));
    }

    void TearDown() override
    {
        SetCurrentDirectoryA(old_);
        DeleteFileA((folder_ + "\\Log\\HttpTradeLog.txt").c_str());
        RemoveDirectoryA((folder_ + "\\Log").c_str());
        RemoveDirectoryA(folder_.c_str());
    }

    std::string folder_;
    char old_[MAX_PATH] = {};
};

TEST_F(WineTradeLog, LoginReplyIsAppendedWithCrLfLines)
{
    ASSERT_TRUE(CreateDirectoryA((folder_ + "\\Log").c_str(), NULL));
    ServerReply reply = SendUserLogin(exchange_, "100861", "pw");
    ASSERT_TRUE(reply.completed) << reply.failure;
    EXPECT_EQ(reply.text, "<RETCODE>12345</RETCODE>\n<MESSAGE>ok</MESSAGE>\n");
    ASSERT_TRUE(SendFirmInfo({exchange_, "100861", "12345"}).completed);

    std::string log = ReadFile(folder_ + "\\Log\\HttpTradeLog.txt");
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.substr(0, 3), "\r\n<");
    std::size_t close = log.find(">\r\n");
    ASSERT_NE(close, std::string::npos) << log;
    std::string stamp = log.substr(3, close - 3);     // e.g. 2012-04-18-9:5:7
    int y, mo, d, h, mi, s;
    EXPECT_EQ(std::sscanf(stamp.c_str(), "%4d-%2d-%2d-%d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6) << stamp;
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[7], '-');
    EXPECT_EQ(stamp[10], '-');
    EXPECT_EQ(log.substr(close), ">\r\nHTTP/1.1 200 OK\r\n<RETCODE>12345</RETCODE>\r\n<MESSAGE>ok</MESSAGE>\r\n");
}

TEST_F(WineTradeLog, LoginWithoutARequestObjectLogsTheHeaderAlone)
{
    ASSERT_TRUE(CreateDirectoryA((folder_ + "\\Log").c_str(), NULL));
    std::size_t before = ReadRecord().size();
    plat::ArmFault(plat::FaultPoint::HttpOpenRequest, 1, false);
    ServerReply reply = SendUserLogin(exchange_, "100861", "pw");
    plat::ClearFaults();
    EXPECT_FALSE(reply.completed);
    EXPECT_EQ(reply.failure, kServerDisconnectedText);
    EXPECT_EQ(ReadRecord().size(), before);

    std::string log = ReadFile(folder_ + "\\Log\\HttpTradeLog.txt");
    ASSERT_GE(log.size(), 6u) << log;
    EXPECT_EQ(log.substr(0, 3), "\r\n<");
    EXPECT_EQ(log.find(">\r\n"), log.size() - 3) << log;
}

TEST_F(WineTradeLog, NoLogFolderNoFile)
{
    ASSERT_TRUE(SendUserLogin(exchange_, "100861", "pw").completed);
    EXPECT_EQ(GetFileAttributesA((folder_ + "\\Log").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A server that closes kept-alive connections when they have been idle for a while (started with
// --idle-close), and requests that come at about that time: no query is lost, and no change reaches
// the server twice.
TEST_F(WineExchange, IdleCloseLosesNoQueryAndRepeatsNoChange)
{
    const int idleMs = std::atoi(std::getenv("ORVA_TEST_IDLE_MS") != nullptr ? std::getenv("ORVA_TEST_IDLE_MS") : "0");
    if (idleMs == 0) GTEST_SKIP() << "needs a server started with --idle-close";
    int failedOrders = 0;
    for (int round = 0; round < 45; ++round) {
        Sleep(static_cast<DWORD>(idleMs - 12 + (round % 16)));
        if (round % 3 == 2) {
            OrderSubmitFields fields;
            const std::string price = std::to_string(1000 + round);
            fields.price = price.c_str();
            ServerReply reply = SendOrderSubmit({exchange_, "100861", "54321"}, fields);
            if (!reply.completed) ++failedOrders;
            std::size_t received = 0;
            for (const WireRequest& r : Named("ordersubmit"))
                if (r.Body().find("<PRICE>" + price + "<") != std::string::npos) ++received;
            EXPECT_LE(received, 1u) << "round " << round;
            if (reply.completed) EXPECT_EQ(received, 1u) << "round " << round;
            if (reply.unsent) EXPECT_EQ(received, 0u) << "round " << round;
        } else {
            ServerReply reply = Post("keepalive");
            EXPECT_TRUE(reply.completed) << "round " << round << ": " << reply.failure;
        }
    }
    RecordProperty("failedOrders", failedOrders);
    std::printf("orders without an answer: %d of 15\n", failedOrders);
}

// A certificate that WinInet refuses fails the exchange before anything is sent, with a text that
// names the cause (started with --tls). Wine's WinInet checks the dates first, then the issuer, and
// no authority that a test adds to the prefix's stores is trusted by it, so a certificate for
// another name shows as one of an unknown issuer there: a self-signed one and an expired one are
// what it can tell apart.
TEST_F(WineExchange, ARefusedCertificateNamesItsCause)
{
    const char* kind = std::getenv("ORVA_TEST_CERTIFICATE");
    if (kind == nullptr) GTEST_SKIP() << "needs a server started with --tls";
    const std::string name = kind;
    // The test authority publishes no revocation list, which WinInet checks before the dates.
    plat::SetIgnoreRevocationForTesting(true);
    const std::size_t before = ReadRecord().size();
    ServerReply reply = Post("keepalive");
    plat::SetIgnoreRevocationForTesting(false);
    const char* expected = name == "expired" ? kCertificateExpiredText : kCertificateUntrustedText;
    EXPECT_FALSE(reply.completed);
    EXPECT_EQ(reply.failure, expected);
    EXPECT_TRUE(reply.unsent);
    EXPECT_EQ(ReadRecord().size(), before);
}

DWORD WINAPI PostToSilentServer(void* exchange)
{
    ServerReply reply = static_cast<ServerExchange*>(exchange)->PostRequest(Body("keepalive").c_str(), false);
    return reply.completed ? 1 : 0;
}

// A server that accepts and then says nothing (started with --silent) holds an exchange, the TLS
// handshake included, no longer than its deadline.
TEST_F(WineExchange, ASilentServerEndsAtTheDeadline)
{
    if (std::getenv("ORVA_TEST_SILENT") == nullptr) GTEST_SKIP() << "needs a server started with --silent";
    plat::SetExchangeDeadlineForTesting(1500);
    HANDLE poster = CreateThread(nullptr, 0, PostToSilentServer, &exchange_, 0, nullptr);
    const DWORD waited = WaitForSingleObject(poster, 1500 + 5000);
    DWORD completed = 2;
    GetExitCodeThread(poster, &completed);
    plat::SetExchangeDeadlineForTesting(0);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the exchange did not end within its deadline and 5 s";
    CloseHandle(poster);
    EXPECT_EQ(completed, 0u);
}

}  // namespace
}  // namespace orva
