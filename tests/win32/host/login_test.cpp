// Log-in of the real DLL under wine against the scripted reply server: fail-over within a group,
// the wrong password that ends the log-in at once, a reply without RETCODE after an earlier
// session, the "server" key of the profile and the trade date from CU_D and DAY.
//
// The cases share one server, and each has its own replies in data/login.script, so any one runs
// alone or in any order.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "host_layout.h"
#include "server_test.h"
#include "trader_host.h"

using host::Notice;
using host::Ptr;
using host::TraderHost;

namespace {

constexpr std::uint32_t kRefused = 0x7FFFFFFC;

class WineLogin : public host::ServerTest {
protected:
    std::uint32_t LogIn(std::uint32_t serverIndex)
    {
        bool balanced = false;
        std::uint32_t result = ServerTest::LogIn("10086", "secret", serverIndex, &balanced);
        EXPECT_TRUE(balanced);
        return result;
    }

    // The server numbers of the notices 3 that the log-in posted, in order. Every notice of a
    // failed log-in is posted before TradeInitialize returns, so a short pump collects them all.
    std::vector<unsigned> AttemptsNoticed()
    {
        std::vector<unsigned> servers;
        for (const Notice& n : dll.Drain(200)) {
            if ((n.code & 0xFFFF) == 3) {
                EXPECT_EQ(n.lParam, 0u);
                servers.push_back(n.code >> 16);
            }
        }
        return servers;
    }

    std::string ProfileServer() const
    {
        char value[32] = {};
        GetPrivateProfileStringA("veld", "server", "", value, sizeof value, profile.c_str());
        return value;
    }

    std::string TradeDate()
    {
        char date[16] = {'x'};
        dll.Call("GetTradeDate", {Ptr(date)});
        return date;
    }
};

TEST_F(WineLogin, FailOverStaysInTheGroupAndEndsWhenEveryServerRefused)
{
    layout.SetServer(1, "s1", 1, url);
    layout.SetServer(2, "s2", 2, url);
    layout.SetServer(3, "s3", 1, url);

    // The start is a random pick of s1 or s3; either way both are tried once and s2 never is. The
    // message box of the refusal has no display to wait for under wine and returns at once.
    EXPECT_EQ(LogIn(0), kRefused);
    std::vector<unsigned> servers = AttemptsNoticed();
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_NE(servers[0], servers[1]);
    for (unsigned s : servers) EXPECT_TRUE(s == 0 || s == 2) << "server " << s << " is in another group";
    // Each attempt writes the server it tries to the profile: the last one tried stays there.
    EXPECT_EQ(ProfileServer(), std::to_string(servers[1]));

    EXPECT_EQ(TradeDate(), "");
}

TEST_F(WineLogin, WrongPasswordEndsTheLogInAfterOneAttempt)
{
    layout.SetServer(1, "s1", 1, url);
    layout.SetServer(2, "s2", 1, url);

    // Were a second server asked, it would be answered with the shared default, a success.
    EXPECT_EQ(LogIn(0), kRefused);
    EXPECT_EQ(AttemptsNoticed().size(), 1u);
}

TEST_F(WineLogin, ReplyWithoutRetcodeIsRefusedAlsoAfterAnEarlierSession)
{
    layout.SetServer(1, "s1", 1, url);

    ASSERT_EQ(LogIn(0), 0u);
    ASSERT_FALSE(dll.WaitFor(9).empty());
    EXPECT_EQ(TradeDate(), "20130418");          // CU_D 2013-04-18 with no DAY
    EXPECT_EQ(ProfileServer(), "0");
    ASSERT_EQ(dll.Call("TradeFinalize", {}), 0u);
    dll.Drain(50);

    // The session id of the earlier session must not stand in for the missing RETCODE.
    EXPECT_EQ(LogIn(0), kRefused);
    std::vector<Notice> notices = dll.Drain(200);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, 3u);
    EXPECT_EQ(TradeDate(), "");
}

TEST_F(WineLogin, DayOneMovesTheTradeDateIntoTheNextMonth)
{
    layout.SetServer(1, "s1", 1, url);
    layout.SetServer(2, "s2", 2, url);

    // The user's choice is server 1, alone in group 2: that is the one tried and written down.
    ASSERT_EQ(LogIn(1), 0u);
    std::vector<Notice> notices = dll.WaitFor(9);
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices.front().code, 3u + 65536u);
    EXPECT_EQ(ProfileServer(), "1");
    EXPECT_EQ(TradeDate(), "20130501");          // CU_D 2013-04-18 with DAY 1
    EXPECT_TRUE(host::FileExists(layout.Cfg() + "10086\\tradelog\\20130501tradeodr.txt"));
}

}  // namespace
