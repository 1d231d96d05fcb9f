// Log-in and log-out against scripted servers: the choice of server and the fail-over within its
// group, the refusals, what a successful log-in leaves behind, the trade date, and log-out.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_layout.h"
#include "interface/login.h"
#include "platform/platform.h"
#include "scripted_server.h"
#include "session/session_state.h"

namespace orva::test {
namespace {

std::string LoginReply(const std::string& sessionId, const std::string& extra = "")
{
    return "<RETCODE>" + sessionId + "</RETCODE><MESSAGE>ok</MESSAGE><NAME>张三</NAME>" + extra;
}

ScriptedReply Reply(const std::string& body)
{
    ScriptedReply reply;
    reply.body = body;
    return reply;
}

ScriptedReply Refusal(const std::string& message)
{
    return Reply("<RETCODE>-1</RETCODE><MESSAGE>" + message + "</MESSAGE>");
}

std::vector<std::uintptr_t> Codes(const std::vector<OrvaNotice>& notices)
{
    std::vector<std::uintptr_t> codes;
    for (const OrvaNotice& n : notices) codes.push_back(n.wParam);
    return codes;
}

class LoginTest : public HostLayout {
protected:
    // One accepting server, s1 in group 1.
    void OneServer(ScriptedServer& server, const std::string& timeReply = "<CU_D>2013-04-18</CU_D>")
    {
        WriteServers({{"one", 1, server.Url()}});
        server.SetDefault("userlogin", Reply(LoginReply("12345")));
        server.SetDefault("sys_time_query", Reply("<RETCODE>0</RETCODE>" + timeReply));
    }

    std::string TradeDate()
    {
        char date[16] = "unset";
        GetTradeDate(date);
        return date;
    }
};

TEST_F(LoginTest, SuccessfulLogInLeavesItsFilesAndPostsTheFlags)
{
    ScriptedServer server;
    OneServer(server);
    server.Queue("userlogin", Reply(LoginReply("12345", "<LAST_IP>10.0.0.9</LAST_IP>"
                                                        "<LAST_TIME>2013-04-17 15:01:02</LAST_TIME>")));
    ASSERT_EQ(Login("10086", "secret"), 0);

    const std::vector<OrvaNotice> notices = Drain();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].message, kMessage);
    EXPECT_EQ(notices[0].wParam, 3u);
    EXPECT_EQ(notices[0].lParam, 0u);
    EXPECT_EQ(notices[1].wParam, 9u);
    ASSERT_NE(notices[1].lParam, 0u);
    const unsigned char* flags = reinterpret_cast<const unsigned char*>(notices[1].lParam);
    const unsigned char expected[32] = {'0', '1'};
    EXPECT_EQ(std::memcmp(flags, expected, 32), 0);
    TraderDllFree(reinterpret_cast<void*>(notices[1].lParam));

    EXPECT_EQ(ReadHostFile("bin/10086.txt"),
              "\r\n 客户名称:     张三          客户号: 10086\r\n"
              " 上次登录地址: 10.0.0.9\r\n"
              " 上次登录时间: 2013-04-17 15:01:02\r\n");

    char serverKey[16];
    plat::ProfileGetString("veld", "server", "", serverKey, sizeof serverKey, kProfile);
    EXPECT_STREQ(serverKey, "0");

    EXPECT_EQ(TradeDate(), "20130418");
    char name[32], user[16], password[41];
    GetInvestor(name, user, password);
    EXPECT_STREQ(name, "张三");
    EXPECT_STREQ(user, "10086");
    EXPECT_STREQ(password, "secret");

    // The time query goes out with the new session id.
    const auto timeQueries = server.RequestsNamed("sys_time_query");
    ASSERT_EQ(timeQueries.size(), 1u);
    EXPECT_NE(timeQueries[0].body.find("<USER_ID>10086</USER_ID>"), std::string::npos);
    EXPECT_NE(timeQueries[0].body.find("<SESSION_ID>12345</SESSION_ID>"), std::string::npos);

    // Both replies are journalled under the trade date, and the open/close memory is stamped.
    const std::string plain = ReadHostFile("CFG/10086/tradelog/20130418tradeodr.txt");
    const std::size_t login = plain.find("<RETCODE>12345</RETCODE>");
    const std::size_t time = plain.find("<CU_D>2013-04-18</CU_D>");
    EXPECT_NE(login, std::string::npos);
    EXPECT_NE(time, std::string::npos);
    EXPECT_LT(login, time);
    EXPECT_TRUE(HostFileExists("CFG/10086/tradelog/20130418tradeodr.dat"));
    char stamp[16];
    plat::ProfileGetString("oc", "date", "", stamp, sizeof stamp, "..\\CFG\\10086\\veldooc.ini");
    EXPECT_STREQ(stamp, "20130418");
}

TEST_F(LoginTest, SummaryWithoutLastAddressOrTimeAndTheChangeOfPasswordFlag)
{
    ScriptedServer server;
    OneServer(server);
    struct Case {
        const char* chgPwd;     // null: no CHG_PWD tag
        unsigned char flag;
    };
    for (const Case& c : {Case{"1", '1'}, Case{"0", 0}, Case{nullptr, 0}}) {
        SCOPED_TRACE(c.chgPwd != nullptr ? c.chgPwd : "none");
        const std::string extra = c.chgPwd != nullptr ? std::string("<CHG_PWD>") + c.chgPwd + "</CHG_PWD>" : "";
        server.Queue("userlogin", Reply(LoginReply("77", extra)));
        ASSERT_EQ(Login(), 0);
        const std::vector<OrvaNotice> notices = Drain();
        ASSERT_EQ(notices.size(), 2u);
        ASSERT_EQ(notices[1].wParam, 9u);
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(notices[1].lParam)[2], c.flag);
        EXPECT_EQ(ReadHostFile("bin/10086.txt"), "\r\n 客户名称:     张三          客户号: 10086\r\n");
    }
}

TEST_F(LoginTest, TradeDateFromTheServerClock)
{
    ScriptedServer server;
    OneServer(server);
    const plat::LocalTime now = plat::GetLocalTime();
    char today[16];
    std::snprintf(today, sizeof today, "%04u%02u%02u", unsigned{now.year}, unsigned{now.month}, unsigned{now.day});
    struct Case {
        std::string timeReply;
        std::string tradeDate;
    };
    const Case cases[] = {
        {"<CU_D>2013-04-18</CU_D>", "20130418"},
        {"<CU_D>2013-04-18</CU_D><DAY>20</DAY>", "20130420"},
        {"<CU_D>2013-04-18</CU_D><DAY>18</DAY>", "20130418"},
        {"<CU_D>2013-04-18</CU_D><DAY>1</DAY>", "20130501"},
        {"<CU_D>2013-12-31</CU_D><DAY>2</DAY>", "20140102"},
        {"<CU_D>2013-01-31</CU_D><DAY>31</DAY>", "20130131"},
        {"<CU_D>2013-02-01</CU_D><DAY>31</DAY>", "20130331"},
        {"<CU_D>2013-04-18</CU_D><DAY>40</DAY>", "20130418"},    // no month has day 40
        {"<CU_D>2013-04-18</CU_D><DAY>0</DAY>", "20130418"},
        {"<CU_T>09:00:00</CU_T>", today},                        // no server date: the local one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeReply);
        server.Queue("sys_time_query", Reply("<RETCODE>0</RETCODE>" + c.timeReply));
        ASSERT_EQ(Login(), 0);
        EXPECT_EQ(TradeDate(), c.tradeDate);
        EXPECT_TRUE(HostFileExists("CFG/10086/tradelog/" + c.tradeDate + "tradeodr.txt"));
        Drain(50);
    }
}

TEST_F(LoginTest, OpenCloseMemoryIsRestampedOnlyOnANewTradeDate)
{
    ScriptedServer server;
    OneServer(server);
    WriteHostFile("CFG/10086/veldooc.ini", "[oc]\r\ndate=20130417\r\n[open]\r\nA1=1\r\n");
    ASSERT_EQ(Login(), 0);
    std::string memory = ReadHostFile("CFG/10086/veldooc.ini");
    EXPECT_NE(memory.find("20130418"), std::string::npos);
    EXPECT_EQ(memory.find("A1"), std::string::npos);

    plat::ProfileWriteString("open", "B2", "1", "..\\CFG\\10086\\veldooc.ini");
    TradeFinalize();
    ASSERT_EQ(Login(), 0);
    char kept[8];
    plat::ProfileGetString("open", "B2", "", kept, sizeof kept, "..\\CFG\\10086\\veldooc.ini");
    EXPECT_STREQ(kept, "1");
}

// s1 and s3 form group 1, s2 group 2; the user chose s1.
class FailOverTest : public HostLayout {
protected:
    void SetUp() override
    {
        HostLayout::SetUp();
        WriteServers({{"one", 1, s1.Url()}, {"two", 2, s2.Url()}, {"three", 1, s3.Url()}});
        s2.SetDefault("userlogin", Reply(LoginReply("2")));
    }
    ScriptedServer s1, s2, s3;
};

TEST_F(FailOverTest, EveryServerOfTheGroupIsTriedOnceFromTheRandomStart)
{
    struct Case {
        int pick;
        std::vector<std::uintptr_t> notices;
        const char* lastText;   // UTF-8, as the message box shows it
    };
    const Case cases[] = {
        {0, {3, 3 + 2 * 65536}, u8"三号拒绝"},
        {1, {3 + 2 * 65536, 3}, u8"一号拒绝"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pick);
        s1.Clear();
        s3.Clear();
        s1.SetDefault("userlogin", Refusal("一号拒绝"));
        s3.SetDefault("userlogin", Refusal("三号拒绝"));
        SetLoginPickForTesting(c.pick);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Login(), 0x7FFFFFFC);
        const std::string box = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Codes(Drain(50)), c.notices);
        EXPECT_EQ(s1.RequestsNamed("userlogin").size(), 1u);
        EXPECT_EQ(s3.RequestsNamed("userlogin").size(), 1u);
        EXPECT_NE(box.find(c.lastText), std::string::npos) << box;
    }
    EXPECT_TRUE(s2.Requests().empty());
    char date[16] = "x";
    GetTradeDate(date);
    EXPECT_STREQ(date, "");
}

TEST_F(FailOverTest, WrongPasswordStopsAtOnce)
{
    s1.SetDefault("userlogin", Refusal("密码不正确，请重新输入"));
    s3.SetDefault("userlogin", Reply(LoginReply("3")));
    SetLoginPickForTesting(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Login(), 0x7FFFFFFC);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(u8"密码不正确"), std::string::npos);
    EXPECT_EQ(Codes(Drain(50)), std::vector<std::uintptr_t>{3});
    EXPECT_TRUE(s3.Requests().empty());
}

TEST_F(FailOverTest, AServerThatDoesNotAnswerIsARefusal)
{
    ScriptedReply refuse;
    refuse.refuse = true;
    s1.SetDefault("userlogin", refuse);
    s3.SetDefault("userlogin", Reply(LoginReply("3")));
    s3.SetDefault("sys_time_query", Reply("<CU_D>2013-04-18</CU_D>"));
    SetLoginPickForTesting(0);
    EXPECT_EQ(Login(), 0);
    EXPECT_EQ(Codes(Drain()), (std::vector<std::uintptr_t>{3, 3 + 2 * 65536, 9}));

    // With no other server left the message box tells why.
    TradeFinalize();
    s3.SetDefault("userlogin", refuse);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Login(), 0x7FFFFFFC);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(u8"服务器已经断开"), std::string::npos);
}

TEST_F(LoginTest, ReplyWithoutRetcodeIsRefusedAlsoAfterAnEarlierSession)
{
    ScriptedServer server;
    OneServer(server);
    ASSERT_EQ(Login(), 0);
    TradeFinalize();
    server.Queue("userlogin", Reply("<NAME>张三</NAME>"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Login(), 0x7FFFFFFC);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(u8"服务器返回的结果无法识别"), std::string::npos);
    EXPECT_EQ(TradeDate(), "");

    // A log-in while a session is active ends that session first and starts afresh.
    ASSERT_EQ(Login(), 0);
    ASSERT_EQ(Login(), 0);
    EXPECT_EQ(TradeDate(), "20130418");
}

TEST_F(LoginTest, RefusedBeforeAnythingIsWrittenOrSent)
{
    ScriptedServer server;
    OneServer(server);
    const std::string longProfile = "..\\CFG\\" + std::string(230, 'p') + "\\user.ini";
    const std::string longPassword(790, 'w');
    struct Case {
        const char* what;
        std::uintptr_t window;
        std::uint32_t message;
        const char* user;
        const char* password;
        const char* profile;
    };
    const Case cases[] = {
        {"no window", 0, kMessage, "10086", "pw", kProfile},
        {"no message", queue_, 0, "10086", "pw", kProfile},
        {"no user", queue_, kMessage, nullptr, "pw", kProfile},
        {"empty user", queue_, kMessage, "", "pw", kProfile},
        {"empty password", queue_, kMessage, "10086", "", kProfile},
        {"no profile", queue_, kMessage, "10086", "pw", nullptr},
        {"backslash", queue_, kMessage, "..\\x", "pw", kProfile},
        {"slash", queue_, kMessage, "a/b", "pw", kProfile},
        {"colon", queue_, kMessage, "C:x", "pw", kProfile},
        {"dot dot", queue_, kMessage, "..", "pw", kProfile},
        {"dot", queue_, kMessage, ".", "pw", kProfile},
        {"star", queue_, kMessage, "a*b", "pw", kProfile},
        {"pipe", queue_, kMessage, "a|b", "pw", kProfile},
        {"control", queue_, kMessage, "a\tb", "pw", kProfile},
        {"body over 1023 bytes", queue_, kMessage, "10086", longPassword.c_str(), kProfile},
        {"journal path over 259", queue_, kMessage, "10086", "pw", longProfile.c_str()},
    };
    const std::string profileBefore = ReadHostFile("CFG/user.ini");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TradeInitialize(c.window, c.message, 0, c.user, c.password, 0, c.profile), 0x7FFFFFFD);
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(Drain(50).empty());
    EXPECT_EQ(ReadHostFile("CFG/user.ini"), profileBefore);
    EXPECT_FALSE(HostFileExists("CFG/10086"));
    // The longest password that still fits goes out.
    EXPECT_EQ(Login("10086", std::string(789, 'w').c_str()), 0);
}

TEST_F(LoginTest, NoCandidateServerOrNoAddress)
{
    ScriptedServer server;
    WriteServers({});
    EXPECT_EQ(Login(), 0x7FFFFFFD);
    EXPECT_TRUE(Drain(50).empty());

    // The chosen server's group has no other member with an address: that server stops the walk.
    WriteServers({{"one", 1, ""}, {"two", 1, server.Url()}});
    SetLoginPickForTesting(0);
    EXPECT_EQ(Login(), 0x7FFFFFFD);
    EXPECT_EQ(Codes(Drain(50)), std::vector<std::uintptr_t>{3});
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(LoginTest, MissingLoadTimeObjectsRefuseTheLogIn)
{
    ScriptedServer server;
    OneServer(server);
    LibraryObjects& lib = Library();
    plat::EventHandle saved = lib.workEvent;
    lib.workEvent = nullptr;
    EXPECT_EQ(Login(), 0x7FFFFFFE);
    lib.workEvent = saved;
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(Login(), 0);
}

TEST_F(LoginTest, FinalizeWithoutASessionChangesNothing)
{
    EXPECT_EQ(TradeFinalize(), 0);
    EXPECT_EQ(TradeFinalize(), 0);
    EXPECT_EQ(TradeDate(), "");
    char name[32] = "x", user[16] = "x";
    GetInvestor(name, user, nullptr);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(user, "");
    EXPECT_TRUE(Drain(50).empty());
}

// Log-out clears what the session put into the SessionState and leaves the folders, the journal
// paths and the session id; a refused attempt after it takes the old session id away.
TEST_F(LoginTest, LogOutKeepsTheFoldersTheJournalPathsAndTheSessionId)
{
    ScriptedServer server;
    OneServer(server);
    ASSERT_EQ(Login("10086", "secret"), 0);
    Drain();
    SessionState& s = Session();
    std::strcpy(s.exchanges.rows[0].code, "SG");
    std::strcpy(s.exchanges.rows[0].customerId, "C1");
    std::strcpy(s.request.textA, "AG");
    TradeFinalize();

    EXPECT_STREQ(s.sessionId, "12345");
    EXPECT_STREQ(s.userFolder, "..\\CFG\\10086\\");
    EXPECT_STRNE(s.hostFolder, "");
    EXPECT_STREQ(s.journalPlainPath, "..\\CFG\\10086\\tradelog\\20130418tradeodr.txt");
    EXPECT_STREQ(s.journalCipherPath, "..\\CFG\\10086\\tradelog\\20130418tradeodr.dat");

    EXPECT_EQ(s.hostWindow, 0u);
    EXPECT_EQ(s.hostMessage, 0u);
    EXPECT_STREQ(s.userId, "");
    EXPECT_STREQ(s.password, "");
    EXPECT_STREQ(s.tradeDate, "");
    EXPECT_STREQ(s.investorName, "");
    static const ExchangeTable noExchanges{};
    EXPECT_EQ(std::memcmp(&s.exchanges, &noExchanges, sizeof noExchanges), 0);
    static const RequestBlock noRequest{};
    EXPECT_EQ(std::memcmp(&s.request, &noRequest, sizeof noRequest), 0);
    EXPECT_EQ(s.pool, nullptr);
    EXPECT_EQ(s.threads[0], nullptr);
    EXPECT_EQ(s.threads[1], nullptr);

    server.Queue("userlogin", Reply("<NAME>张三</NAME>"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(Login(), 0x7FFFFFFC);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(s.sessionId, "");
}

TEST_F(LoginTest, ThreadsThatStopInTimeKeepTheServerLock)
{
    ScriptedServer server;
    OneServer(server);
    ASSERT_EQ(Login(), 0);
    TradeFinalize();
    EXPECT_EQ(Session().threads[0], nullptr);
    EXPECT_EQ(Session().pool, nullptr);
    ASSERT_EQ(Login(), 0);
    // Only a log-out that had to end a thread by force makes the next log-in replace the lock.
    EXPECT_EQ(Library().replacementServerLock.load(), nullptr);
}

TEST_F(LoginTest, AThreadThatFailsToStartEndsTheLogIn)
{
    ScriptedServer server;
    OneServer(server);
    plat::ArmFault(plat::FaultPoint::StartThread, 2, false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Login(), 0x7FFFFFFE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(u8"启动线程失败"), std::string::npos);
    plat::ClearFaults();
    EXPECT_EQ(Codes(Drain(50)), std::vector<std::uintptr_t>{3});
    EXPECT_EQ(Session().threads[0], nullptr);
    EXPECT_EQ(Login(), 0);
}

// A log-out while a request is stalled at the server gives up on the worker after ten seconds: the
// host's thread is back, the old worker's exchange is ended, and the worker leaves without touching
// the next session. The next log-in then works on its own connection, and nothing the old worker
// would still have sent (the contract list's firm_info) reaches the server.
TEST_F(LoginTest, ALogOutDuringAStalledExchangeLeavesNothingBehind)
{
    ScriptedServer server;
    OneServer(server);
    ScriptedReply stalled = Reply("<RETCODE>0</RETCODE><REC><MA_I>SG</MA_I><CO_I>AG</CO_I><STA>0</STA></REC>");
    // The answer comes two seconds after log-out has given up waiting, while the next session runs.
    stalled.delayMs = 12000;
    server.Queue("querycommodity", stalled);
    server.SetDefault("querycommodity", Reply("<RETCODE>0</RETCODE>"));
    server.SetDefault("firm_info", Reply("<RETCODE>0</RETCODE><CDS><CD>01</CD></CDS>"));
    server.SetDefault("my_weekorder_query", Reply("<RETCODE>0</RETCODE>"));
    ASSERT_EQ(Login(), 0);
    Drain(0);
    ASSERT_EQ(QueryContract(), 0);
    for (int i = 0; i < 500 && server.RequestsNamed("querycommodity").empty(); ++i) plat::SleepMs(10);

    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TradeFinalize(), 0);
    const auto spent = std::chrono::steady_clock::now() - start;
    testing::internal::GetCapturedStderr();
    EXPECT_GE(spent, std::chrono::seconds(10));
    EXPECT_LT(spent, std::chrono::seconds(14));

    ASSERT_EQ(Login(), 0);
    Drain(0);
    ASSERT_EQ(QueryOrder(1), 0);
    std::vector<OrvaNotice> notices = Drain(3000);
    std::vector<std::uintptr_t> codes = Codes(notices);
    EXPECT_EQ(codes, std::vector<std::uintptr_t>{0x0D});
    for (const OrvaNotice& n : notices)
        if (n.lParam != 0) TraderDllFree(reinterpret_cast<void*>(n.lParam));
    EXPECT_TRUE(server.RequestsNamed("firm_info").empty());
    // The next session's requests are served by its own worker alone.
    EXPECT_EQ(server.RequestsNamed("my_weekorder_query").size(), 1u);
}

// A log-out that had to end a thread by force may leave the ServerLock held by it for good; the
// next log-in replaces the lock. A guard taken after that takes the new lock at once, while the
// thread that still holds the old one keeps it, and leaves that one (not the new one) when it ends.
// Every wait is bounded, so a fault fails the test instead of hanging it.
TEST(ServerLock, ReplacementIsFreeWhileTheOldLockStaysHeld)
{
    constexpr auto kBound = std::chrono::seconds(10);
    plat::CriticalSection* old = CurrentServerLock();   // the one made at load
    ASSERT_NE(old, nullptr);

    std::promise<void> held, release;
    std::thread owner([&held, gate = release.get_future()] {
        ServerLockGuard guard;
        held.set_value();
        gate.wait();
    });
    ASSERT_EQ(held.get_future().wait_for(kBound), std::future_status::ready);

    RecreateServerLock();
    EXPECT_NE(CurrentServerLock(), old);
    std::promise<void> took;
    std::thread taker([&took] {
        ServerLockGuard guard;
        took.set_value();
    });
    // The old lock's owner is still inside: a guard on the old lock could not get in.
    EXPECT_EQ(took.get_future().wait_for(kBound), std::future_status::ready) << "the new guard waits for the old lock";

    std::promise<void> entered;
    std::future<void> enteredOld = entered.get_future();
    std::thread prober([&entered, old] {
        plat::EnterCriticalSection(old);
        entered.set_value();
        plat::LeaveCriticalSection(old);
    });
    EXPECT_EQ(enteredOld.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the old lock was let go while its owner still held it";

    release.set_value();
    owner.join();
    taker.join();
    const bool left = enteredOld.wait_for(kBound) == std::future_status::ready;
    EXPECT_TRUE(left) << "the owner's guard did not leave the old lock";
    if (left) prober.join();
    else prober.detach();       // it waits on a lock no one will leave; the process ends with the test
}

}  // namespace
}  // namespace orva::test
