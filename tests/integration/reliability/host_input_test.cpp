// Every export called as a careless host might call it: null wherever a pointer is taken, texts
// far longer than their fields, the extreme values of every index and number, before log-in,
// during a session and after log-out, and blocks handed back that the pool no longer holds or
// never gave. Nothing may crash or hang, and each call answers as it would for sound arguments:
// with no session every export that posts has nowhere to post, and stays silent.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_layout.h"
#include "scripted_server.h"

namespace orva::test {
namespace {

ScriptedReply Reply(const std::string& body)
{
    ScriptedReply reply;
    reply.body = body;
    return reply;
}

const std::string kLong(100000, 'x');               // far past every field and the request body
const std::string kLongPath = [] {                  // a profile path whose folders cannot fit
    std::string path;
    for (int i = 0; i < 2000; ++i) path += "folder\\";
    return path + "user.ini";
}();
const std::string kLongDoubleByte = [] {            // the same in two-byte characters
    std::string text;
    for (int i = 0; i < 50000; ++i) text += "\xB2\xE2";
    return text;
}();

struct Call {
    const char* what;
    std::function<int()> call;
    int result;
    // The notices a session answers with, in order; none before log-in or after log-out.
    std::vector<std::uint32_t> sessionNotices;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every export that takes a pointer or a text or an index, with the values a host should never
// pass. The answers are those of the same call with sound arguments: a refused order returns the
// server's code, a request with an empty text is still served, and so on.
std::vector<Call> CarelessCalls()
{
    static char buffer[1024];
    return {
        {"GetNameOfTradeSystem(null)", [] { return GetNameOfTradeSystem(nullptr); }, 9, {}},
        {"GetShortNameOfTradeSystem(null)", [] { return GetShortNameOfTradeSystem(nullptr); }, 1, {}},
        {"GetTradeServerName(0, null, 64)", [] { return GetTradeServerName(0, nullptr, 64); }, 0, {}},
        {"GetTradeServerName(0, buffer, 0)", [] { return GetTradeServerName(0, buffer, 0); }, 0, {}},
        {"GetTradeServerName(0, buffer, -1)", [] { return GetTradeServerName(0, buffer, -1); }, 0, {}},
        {"GetTradeServerName(INT_MAX)", [] { return GetTradeServerName(INT_MAX, buffer, sizeof buffer); }, 0, {}},
        {"GetTradeServerName(INT_MIN)", [] { return GetTradeServerName(INT_MIN, buffer, sizeof buffer); }, 0, {}},
        {"GetTradeServerName(-1)", [] { return GetTradeServerName(-1, buffer, sizeof buffer); }, 0, {}},
        {"GetTradeDate(null)", [] { return GetTradeDate(nullptr); }, 0, {}},
        {"GetInvestor(null, null, null)", [] { return GetInvestor(nullptr, nullptr, nullptr); }, 0, {}},
        {"GetExchangeID(0, null)", [] { GetExchangeID(0, nullptr); return 0; }, 0, {}},
        {"GetExchangeID(UINT_MAX)", [] { buffer[0] = 'x'; GetExchangeID(UINT_MAX, buffer); return buffer[0]; }, 0, {}},
        {"GetExchangeID(0x80000000)", [] { buffer[0] = 'x'; GetExchangeID(0x80000000u, buffer); return buffer[0]; }, 0, {}},
        {"TraderDllFree(null)", [] { TraderDllFree(nullptr); return 0; }, 0, {}},
        {"TraderDllFree(stack)", [] { char local[576]; TraderDllFree(local); return 0; }, 0, {}},
        {"TraderDllFree(heap)", [] { void* p = std::malloc(576); TraderDllFree(p); std::free(p); return 0; }, 0, {}},
        {"TraderDllFree(odd address)", [] { TraderDllFree(reinterpret_cast<void*>(std::uintptr_t{1})); return 0; }, 0, {}},

        // Order placement: null and over-long codes, null buffers, prices no order can carry.
        {"OrderInsert(null codes)",
         [] { return OrderInsert(nullptr, nullptr, 10.0, 1, '0', '0', 0, nullptr, nullptr); }, -5, {}},
        {"OrderInsert(long contract)",
         [] { return OrderInsert(kLong.c_str(), "SHFE", 10.0, 1, '0', '0', 0, nullptr, nullptr); }, -1, {}},
        {"OrderInsert(long exchange, two-byte)",
         [] { return OrderInsert("CU1305", kLongDoubleByte.c_str(), 10.0, 1, '0', '0', 0, nullptr, nullptr); }, -1, {}},
        {"OrderInsert(NaN price)",
         [] { return OrderInsert("CU1305", "SHFE", kNaN, 1, '0', '0', 0, nullptr, nullptr); }, -5, {}},
        {"OrderInsert(infinite price)",
         [] { return OrderInsert("CU1305", "SHFE", kInf, 1, '0', '0', 0, nullptr, nullptr); }, -1, {}},
        {"OrderInsert(price 1e300, extreme volume and kinds)",
         [] { return OrderInsert("CU1305", "SHFE", 1e300, UINT_MAX, UINT_MAX, UINT_MAX, INT_MIN, nullptr, nullptr); },
         -1, {}},
        {"OrderInsert(-1e300)",
         [] { return OrderInsert("CU1305", "SHFE", -1e300, 0, 0, 0, 0, nullptr, nullptr); }, -5, {}},

        {"OrderAction(null)", [] { return OrderAction(nullptr, INT_MIN); }, 0, {0x40007u}},
        {"QueryTradingAccount(null)", [] { return QueryTradingAccount(nullptr, 0); }, 0, {0x0Au}},
        {"QueryTradingAccount(long)", [] { return QueryTradingAccount(kLong.c_str(), INT_MIN); }, 0, {0x0Au}},
        {"QuerySinglePosition(null)", [] { return QuerySinglePosition(nullptr, INT_MIN, INT_MIN, 0); }, 0, {0x10u}},
        {"QuerySinglePosition(long)", [] { return QuerySinglePosition(kLong.c_str(), '2', 0, 1); }, 0, {0x10u}},
        {"QuerySinglePosition(long, two-byte)",
         [] { return QuerySinglePosition(kLongDoubleByte.c_str(), -1, 0, -1); }, 0, {0x10u}},
        {"QueryTrade(INT_MIN)", [] { return QueryTrade(INT_MIN, 0, 0); }, 0, {0x4000Au}},
        {"QueryTrade(-1)", [] { return QueryTrade(-1, -1, -1); }, 0, {0x4000Au}},
        {"QueryQuote(null, null)", [] { return QueryQuote(nullptr, nullptr, 0); }, 0, {}},
        {"QueryQuote(long, long)", [] { return QueryQuote(kLong.c_str(), kLongDoubleByte.c_str(), INT_MAX); }, 0, {}},

        // The password change: checks come first, so a null or long text is refused unsent.
        {"ChangePassword(0, null, null)", [] { return ChangePassword(0, nullptr, nullptr); }, 0, {0x4000Eu}},
        {"ChangePassword(-1, null, null)", [] { return ChangePassword(-1, nullptr, nullptr); }, 0, {0x4000Eu}},
        {"ChangePassword(INT_MIN)", [] { return ChangePassword(INT_MIN, "secret", "new"); }, 0, {0x4000Eu}},
        {"ChangePassword(0, long, new)", [] { return ChangePassword(0, kLong.c_str(), "new"); }, 0, {0x4000Eu}},
        {"ChangePassword(0, right, long)", [] { return ChangePassword(0, "secret", kLong.c_str()); }, 0, {0x4000Eu}},
    };
}

class HostInputTest : public HostLayout {
protected:
    void SetUp() override
    {
        HostLayout::SetUp();
        WriteServers({{"one", 1, server.Url()}});
        server.SetDefault("userlogin", Reply("<RETCODE>12345</RETCODE><NAME>n</NAME>"));
        server.SetDefault("sys_time_query", Reply("<CU_D>2013-04-18</CU_D>"));
        server.SetDefault("ordersubmit", Reply("<RETCODE>-5</RETCODE><MESSAGE>refused</MESSAGE>"));
        server.SetDefault("ordercancel", Reply("<RETCODE>-6</RETCODE><MESSAGE>no such order</MESSAGE>"));
        server.SetDefault("firm_info", Reply("<RETCODE>0</RETCODE><UF>10</UF>"));
        server.SetDefault("holding_query", Reply("<RETCODE>0</RETCODE>"));
    }

    void LogIn()
    {
        ASSERT_EQ(Login("10086", "secret"), 0);
        const std::vector<OrvaNotice> notices = Drain(50);
        ASSERT_EQ(notices.size(), 2u);
        for (const OrvaNotice& n : notices) TraderDllFree(reinterpret_cast<void*>(n.lParam));
    }

    // Runs each call and checks its result and, in a session, its notices; with no session nothing
    // may be posted at all.
    void RunTable(bool inSession)
    {
        for (const Call& c : CarelessCalls()) {
            SCOPED_TRACE(c.what);
            if (!inSession && c.result == -5) {
                // With no session an order is refused unsent: there is no worker to place it.
                EXPECT_EQ(c.call(), -1);
            } else {
                EXPECT_EQ(c.call(), c.result);
            }
            // The expected notices as they come, then anything more that follows at once.
            std::vector<OrvaNotice> notices;
            OrvaNotice notice;
            const std::size_t expected = inSession ? c.sessionNotices.size() : 0;
            while (notices.size() < expected && Next(&notice)) notices.push_back(notice);
            for (const OrvaNotice& more : Drain(30)) notices.push_back(more);
            std::vector<std::uint32_t> codes;
            for (const OrvaNotice& n : notices) {
                codes.push_back(static_cast<std::uint32_t>(n.wParam));
                if (n.lParam > 0xFFFF) TraderDllFree(reinterpret_cast<void*>(n.lParam));
            }
            EXPECT_EQ(codes, inSession ? c.sessionNotices : std::vector<std::uint32_t>{});
        }
    }

    ScriptedServer server;
};

TEST_F(HostInputTest, CarelessCallsBeforeLogInDuringASessionAndAfterLogOut)
{
    {
        SCOPED_TRACE("before log-in");
        RunTable(false);
    }
    LogIn();
    {
        SCOPED_TRACE("in a session");
        RunTable(true);
        // The session answers sound calls as before.
        EXPECT_EQ(QueryOrder(0), 0);
        OrvaNotice notice;
        ASSERT_TRUE(Next(&notice));
        EXPECT_EQ(notice.wParam, 0x4000Du);     // no scripted order list: the server's refusal
        TraderDllFree(reinterpret_cast<void*>(notice.lParam));
    }
    TradeFinalize();
    {
        SCOPED_TRACE("after log-out");
        RunTable(false);
    }
    // The server never saw a body with a cut code, an over-long text or a price it cannot read.
    for (const RecordedRequest& request : server.Requests()) {
        EXPECT_LT(request.body.size(), 1024u) << request.name;
        EXPECT_EQ(request.body.find("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"), std::string::npos)
            << request.name;
        EXPECT_EQ(request.body.find("nan<"), std::string::npos) << request.body;
        EXPECT_EQ(request.body.find("inf<"), std::string::npos) << request.body;
    }
}

TEST_F(HostInputTest, LogInWithMissingOverlongOrExtremeArguments)
{
    struct Case {
        const char* what;
        std::uintptr_t window;
        std::uint32_t message;
        int serverIndex;
        const char* user;
        const char* password;
        const char* profile;
        int result;
    };
    const std::uintptr_t q = queue_;
    const Case cases[] = {
        {"no window", 0, kMessage, 0, "10086", "secret", kProfile, 0x7FFFFFFD},
        {"no message", q, 0, 0, "10086", "secret", kProfile, 0x7FFFFFFD},
        {"null user", q, kMessage, 0, nullptr, "secret", kProfile, 0x7FFFFFFD},
        {"empty user", q, kMessage, 0, "", "secret", kProfile, 0x7FFFFFFD},
        {"null password", q, kMessage, 0, "10086", nullptr, kProfile, 0x7FFFFFFD},
        {"empty password", q, kMessage, 0, "10086", "", kProfile, 0x7FFFFFFD},
        {"null profile", q, kMessage, 0, "10086", "secret", nullptr, 0x7FFFFFFD},
        {"long user", q, kMessage, 0, kLong.c_str(), "secret", kProfile, 0x7FFFFFFD},
        {"long two-byte user", q, kMessage, 0, kLongDoubleByte.c_str(), "secret", kProfile, 0x7FFFFFFD},
        {"long password", q, kMessage, 0, "10086", kLong.c_str(), kProfile, 0x7FFFFFFD},
        {"long profile", q, kMessage, 0, "10086", "secret", kLongPath.c_str(), 0x7FFFFFFD},
        {"user that climbs out", q, kMessage, 0, "..\\..\\x", "secret", kProfile, 0x7FFFFFFD},
        // An index that names no server still reads the group of no server (0) and finds none.
        {"index INT_MAX", q, kMessage, INT_MAX, "10086", "secret", kProfile, 0x7FFFFFFD},
        {"index INT_MIN", q, kMessage, INT_MIN, "10086", "secret", kProfile, 0x7FFFFFFD},
        {"index -1", q, kMessage, -1, "10086", "secret", kProfile, 0x7FFFFFFD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TradeInitialize(c.window, c.message, c.serverIndex, c.user, c.password, INT_MIN, c.profile),
                  c.result);
        EXPECT_TRUE(Drain(20).empty());
    }
    EXPECT_TRUE(server.RequestsNamed("userlogin").empty());
    // The library is none the worse: a sound log-in follows.
    LogIn();
}

// Blocks handed back after the pool that gave them is gone, twice, or from the middle of a block:
// none may touch memory the library does not own or put a block on the free list twice.
TEST_F(HostInputTest, BlocksThePoolNoLongerHoldsOrNeverGave)
{
    LogIn();
    EXPECT_EQ(QueryFutureToBankLimit(0, 0), 0);
    EXPECT_EQ(QueryFutureToBankLimit(0, 0), 0);
    OrvaNotice first, second;
    ASSERT_TRUE(Next(&first));
    ASSERT_TRUE(Next(&second));
    ASSERT_EQ(first.wParam, 0x24u);
    ASSERT_NE(first.lParam, 0u);
    auto* a = reinterpret_cast<unsigned char*>(first.lParam);
    auto* b = reinterpret_cast<unsigned char*>(second.lParam);
    TraderDllFree(a + 1);
    TraderDllFree(a - 8);
    TraderDllFree(a + 576);
    TraderDllFree(a);
    TraderDllFree(a);                   // a second time: already free
    // Had a block been queued twice, two takes would now return the same block.
    EXPECT_EQ(QueryFutureToBankLimit(0, 0), 0);
    EXPECT_EQ(QueryFutureToBankLimit(0, 0), 0);
    OrvaNotice third, fourth;
    ASSERT_TRUE(Next(&third));
    ASSERT_TRUE(Next(&fourth));
    EXPECT_NE(third.lParam, fourth.lParam);
    EXPECT_NE(third.lParam, second.lParam);
    TraderDllFree(reinterpret_cast<void*>(third.lParam));
    TraderDllFree(reinterpret_cast<void*>(fourth.lParam));

    TradeFinalize();
    TraderDllFree(b);                   // its pool died with the session
    TraderDllFree(b);
    EXPECT_TRUE(Drain(20).empty());
}

}  // namespace
}  // namespace orva::test
