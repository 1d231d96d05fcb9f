// The request slot: waiting and trying exports, busy notices, the checks made before the slot is
// taken, and log-out with a request in flight. Where a test needs the slot held by "a request" it
// takes the IdleEvent itself, so that the behaviour does not hang on any one handler.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_layout.h"
#include "platform/platform.h"
#include "scripted_server.h"
#include "session/session_state.h"

namespace orva::test {
namespace {

using replies::Reply;

class RequestSlotTest : public HostLayout {
protected:
    void SetUp() override
    {
        HostLayout::SetUp();
        WriteServers({{"one", 1, server.Url()}});
        server.SetDefault("userlogin", Reply("<RETCODE>12345</RETCODE><NAME>n</NAME>"));
        server.SetDefault("sys_time_query", Reply("<CU_D>2013-04-18</CU_D>"));
        server.SetDefault("my_weekorder_query", Reply("<RETCODE>0</RETCODE>"));
        ASSERT_EQ(Login("10086", "secret"), 0);
        ASSERT_EQ(Drain(50).size(), 2u);    // notices 3 and 9
    }

    // Takes the slot as a pending request would hold it.
    void HoldSlot() { ASSERT_EQ(plat::WaitForEvent(Library().idleEvent, 5000), plat::WaitResult::Signaled); }
    // True when the slot is free now (and leaves it free).
    bool SlotFree()
    {
        if (plat::WaitForEvent(Library().idleEvent, 0) != plat::WaitResult::Signaled) return false;
        SetIdle();
        return true;
    }
    void AwaitRequest(const char* name, std::size_t count)
    {
        for (int i = 0; i < 500 && server.RequestsNamed(name).size() < count; ++i) plat::SleepMs(10);
        ASSERT_EQ(server.RequestsNamed(name).size(), count);
    }
    void ExpectFailure(std::uint32_t code, const char* text)
    {
        OrvaNotice notice;
        ASSERT_TRUE(Next(&notice));
        EXPECT_EQ(notice.wParam, code);
        EXPECT_EQ(BlockText(notice), text);
        TraderDllFree(reinterpret_cast<void*>(notice.lParam));
    }

    ScriptedServer server;
};

TEST_F(RequestSlotTest, TryingExportsPostTheirBusyNotice)
{
    HoldSlot();
    struct Case {
        const char* what;
        int (*call)();
        std::uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"account", [] { return QueryTradingAccount("", 0); }, 0x4000A, "前次查询尚未完成，请稍后重试（P3）。"},
        {"positions", [] { return QueryInvestorPosition(0); }, 0x4000B, "前次查询尚未完成，请稍后重试（P4）。"},
        {"single position", [] { return QuerySinglePosition("CU1305", '1', 0, 0); }, 0x40010,
         "前次查询尚未完成，请稍后重试（P5）。"},
        {"trades", [] { return QueryTrade(0, 0, 0); }, 0x4000C, "前次查询尚未完成，请稍后重试（P8）。"},
        {"orders", [] { return QueryOrder(0); }, 0x4000D, "前次查询尚未完成，请稍后重试（P9）。"},
        {"quote", [] { return QueryQuote("a", "b", 0); }, 0x4001F, "前次查询尚未完成，请稍后重试（P10）。"},
        {"trade selector 1", [] { return QueryTrade(1, 0, 0); }, 0x4000A, "暂不支持此功能。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), 0);
        ExpectFailure(c.code, c.text);
    }
    EXPECT_TRUE(Drain(50).empty());
    EXPECT_FALSE(SlotFree());
    SetIdle();

    // A non-zero trade selector never touches a free slot either.
    EXPECT_EQ(QueryTrade(1, 0, 1), 0);
    ExpectFailure(0x4000A, "暂不支持此功能。");
    EXPECT_TRUE(SlotFree());
}

TEST_F(RequestSlotTest, OrderQueryWhilePendingIsBusyAndAWaitingOneFollowsIt)
{
    server.Queue("my_weekorder_query", Reply("<RETCODE>0</RETCODE>", 1500));
    EXPECT_EQ(QueryOrder(0), 0);
    AwaitRequest("my_weekorder_query", 1);
    EXPECT_EQ(QueryOrder(0), 0);
    ExpectFailure(0x4000D, "前次查询尚未完成，请稍后重试（P9）。");

    // The waiting form blocks until the first list is done and then runs its own.
    EXPECT_EQ(QueryOrder(1), 0);
    AwaitRequest("my_weekorder_query", 2);
    const std::vector<OrvaNotice> notices = Drain();
    ASSERT_EQ(notices.size(), 2u);
    for (const OrvaNotice& n : notices) {
        EXPECT_EQ(n.wParam, 0x0Du);
        EXPECT_EQ(n.lParam, 0u);
    }
    // After the end of the list the trying form is accepted.
    EXPECT_TRUE(SlotFree());
}

TEST_F(RequestSlotTest, QuoteFreesTheSlotAtOnceAndTextsAreCutToTheirField)
{
    const std::string longText(70, 'q');
    const std::string splitChar = std::string(62, 'a') + "张";
    EXPECT_EQ(QueryQuote(longText.c_str(), splitChar.c_str(), 0), 0);
    HoldSlot();     // freed by the worker itself: no handler, no notice
    EXPECT_EQ(std::string(Session().request.textA), std::string(63, 'q'));
    EXPECT_EQ(std::string(Session().request.textB), std::string(62, 'a'));  // no half character
    EXPECT_EQ(Session().request.kind, 15);
    SetIdle();
    EXPECT_TRUE(Drain(50).empty());
    EXPECT_TRUE(server.Requests().size() == 2u);    // the log-in's two only
}

TEST_F(RequestSlotTest, SinglePositionWritesOnlyTheDirectionByteOfTextB)
{
    HoldSlot();
    std::strcpy(Session().request.textB, "XYZ");
    SetIdle();
    EXPECT_EQ(QuerySinglePosition("CU1305", 0x1232, 0, 1), 0);
    HoldSlot();
    EXPECT_STREQ(Session().request.textA, "CU1305");
    EXPECT_STREQ(Session().request.textB, "2YZ");
    SetIdle();
    Drain(100);
}

TEST_F(RequestSlotTest, PasswordChangeIsCheckedBeforeTheSlot)
{
    const std::string newTooLong(41, 'n');
    struct Case {
        int kind;
        const char* oldPassword;
        const char* newPassword;
        const char* text;
    };
    const Case cases[] = {
        {1, "secret", "fresh", "只能修改交易密码。"},
        {1, "wrong", "fresh", "只能修改交易密码。"},   // the kind is checked first
        {0, "Secret", "fresh", "输入的“当前密码”不正确。"},
        {0, "secret", newTooLong.c_str(), "新密码不能超过40个字符。"},
    };
    HoldSlot();     // a refused change must not wait for the slot
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ChangePassword(c.kind, c.oldPassword, c.newPassword), 0);
        ExpectFailure(0x4000E, c.text);
    }
    SetIdle();
    EXPECT_TRUE(server.RequestsNamed("change_password").empty());
    EXPECT_TRUE(SlotFree());
}

TEST_F(RequestSlotTest, OrderWithAnOverlongCodeIsRefusedUnsent)
{
    const std::string longCode(64, 'C');
    char orderNumber[32] = "untouched";
    char message[256] = "";
    EXPECT_EQ(OrderInsert(longCode.c_str(), "SHFE", 10.0, 1, '1', '0', 0, orderNumber, message), -1);
    EXPECT_STREQ(message, "合约代码或交易所代码过长。");
    EXPECT_STREQ(orderNumber, "untouched");
    message[0] = '\0';
    EXPECT_EQ(OrderInsert("CU1305", longCode.c_str(), 10.0, 1, '1', '0', 0, nullptr, message), -1);
    EXPECT_STREQ(message, "合约代码或交易所代码过长。");
    EXPECT_EQ(OrderInsert(longCode.c_str(), "SHFE", 10.0, 1, '1', '0', 0, nullptr, nullptr), -1);
    EXPECT_TRUE(server.RequestsNamed("ordersubmit").empty());
    EXPECT_TRUE(SlotFree());
    EXPECT_TRUE(Drain(50).empty());
}

TEST_F(RequestSlotTest, LogOutLetsAHandlerInASlowExchangeFinish)
{
    server.Queue("my_weekorder_query", Reply("<RETCODE>0</RETCODE>", 1500));
    EXPECT_EQ(QueryOrder(0), 0);
    AwaitRequest("my_weekorder_query", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(TradeFinalize(), 0);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stderrText.find("did not stop"), std::string::npos) << stderrText;
    // The handler posted its end of list before the threads ended.
    const std::vector<OrvaNotice> notices = Drain(50);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].wParam, 0x0Du);
    EXPECT_EQ(notices[0].lParam, 0u);
}

TEST(RequestSlotWithoutSession, WaitingExportsReturnAtOnce)
{
    // No worker runs, so a wait for the slot would never end.
    EXPECT_EQ(QueryContract(), 0);
    EXPECT_EQ(QueryOrder(1), 0);
    EXPECT_EQ(ChangePassword(0, "", "x"), 0);
    char message[64] = "";
    EXPECT_EQ(OrderInsert("CU1305", "SHFE", 1.0, 1, '1', '0', 0, nullptr, message), -1);
    EXPECT_STRNE(message, "");
}

}  // namespace
}  // namespace orva::test
