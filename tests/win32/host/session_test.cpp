// A whole session of the real DLL under wine, against the scripted reply server running natively on
// loopback: log-in, the log-in notices, the session's fields, the notices of the operations the
// trade system does not offer, log-out, and a second log-in in the same process.
#include <gtest/gtest.h>

#include <cstring>

#include "host_layout.h"
#include "server_test.h"
#include "trader_host.h"

using host::Notice;
using host::Ptr;
using host::TraderHost;

namespace {

class WineSession : public host::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        layout.SetServer(1, "first", 1, url);
    }

    std::uint32_t LogIn(bool* balanced) { return ServerTest::LogIn("10086", "secret", 0, balanced); }
};

TEST_F(WineSession, LogInNoticesFieldsAndLogOut)
{
    bool balanced = false;
    ASSERT_EQ(LogIn(&balanced), 0u);
    EXPECT_TRUE(balanced);

    std::vector<Notice> notices = dll.WaitFor(9);
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices.front().code, 3u);        // server 0, in the upper 16 bits
    EXPECT_EQ(notices.front().lParam, 0u);
    const Notice& login = notices.back();
    ASSERT_EQ(login.block.size(), 576u);
    EXPECT_EQ(login.block[0], '0');
    EXPECT_EQ(login.block[1], '1');
    EXPECT_EQ(login.block[2], '1');             // CHG_PWD 1: the server asks for a new password
    for (int i = 3; i < 32; ++i) EXPECT_EQ(login.block[i], 0) << i;

    char date[16] = {};
    dll.Call("GetTradeDate", {Ptr(date)});
    EXPECT_STREQ(date, "20130420");             // CU_D 2013-04-18 and DAY 20

    char name[32], user[16], password[41];
    dll.Call("GetInvestor", {Ptr(name), Ptr(user), Ptr(password)});
    EXPECT_STREQ(name, "Investor One");
    EXPECT_STREQ(user, "10086");
    EXPECT_STREQ(password, "secret");

    // The summary file lies in the current folder, the user folder beside the profile.
    EXPECT_EQ(host::ReadFileBytes(".\\10086.txt"),
              std::string("\r\n 客户名称:     Investor One          客户号: 10086\r\n"
                          " 上次登录地址: 10.1.2.3\r\n 上次登录时间: 2013-04-17 15:01:02\r\n"));
    EXPECT_TRUE(host::FileExists(layout.Cfg() + "10086\\FilesCop.ied"));
    EXPECT_TRUE(host::FileExists(layout.Cfg() + "10086\\tradelog\\20130420tradeodr.txt"));

    EXPECT_EQ(dll.Call("TradeFinalize", {}, &balanced), 0u);
    EXPECT_TRUE(balanced);
    date[0] = 'x';
    dll.Call("GetTradeDate", {Ptr(date)});
    EXPECT_EQ(date[0], '\0');

    // A second log-in in the same process works like the first.
    ASSERT_EQ(LogIn(nullptr), 0u);
    EXPECT_FALSE(dll.WaitFor(9).empty());
    EXPECT_EQ(dll.Call("TradeFinalize", {}), 0u);
}

TEST_F(WineSession, OperationsNotOfferedAnswerWithTheirFailureNotice)
{
    ASSERT_EQ(LogIn(nullptr), 0u);
    ASSERT_FALSE(dll.WaitFor(9).empty());

    struct Case {
        const char* name;
        unsigned words;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"QueryMoneyHistory", 2, 0x4000A},      {"QueryTradeStatistics", 2, 0x4000A},
        {"QuerySettlementInfo", 3, 0x40004},    {"SettlementInfoConfirm", 0, 0x40005},
        {"QueryMaxOrderVolume", 7, 0x4000F},    {"QueryInvestorPositionDetail", 0, 0x4000A},
        {"QueryBank", 0, 0x40017},              {"QueryBankBalance", 4, 0x40018},
        {"QueryBankTransferDetail", 2, 0x40019}, {"TransferBankToFuture", 6, 0x4001A},
        {"TransferFutureToBank", 6, 0x4001B},   {"QueryCFMMC", 0, 0x40023},
        {"QueryMarginRate", 3, 0x40005},
    };
    for (const Case& c : cases) {
        bool balanced = false;
        EXPECT_EQ(dll.Call(c.name, std::vector<std::uint32_t>(c.words, 0), &balanced), 0u) << c.name;
        EXPECT_TRUE(balanced) << c.name;
        std::vector<Notice> got = dll.WaitFor(c.code, 2000);
        ASSERT_EQ(got.size(), 1u) << c.name;
        ASSERT_EQ(got[0].block.size(), 576u) << c.name;
        EXPECT_STREQ(reinterpret_cast<const char*>(got[0].block.data()), "暂不支持此功能。") << c.name;
    }

    // A trade query with a non-zero selector is not offered either, and leaves the slot alone.
    dll.Call("QueryTrade", {1, 0, 0});
    std::vector<Notice> got = dll.WaitFor(0x4000A, 2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(got[0].block.data()), "暂不支持此功能。");

    dll.Call("QueryBrokerNotice", {});
    got = dll.WaitFor(0x4001C, 2000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].lParam, 0u);

    dll.Call("QueryFutureToBankLimit", {0, 0});
    got = dll.WaitFor(0x24, 2000);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].block.size(), 576u);
    EXPECT_EQ(std::memcmp(got[0].block.data(), "\0\0\0\0", 4), 0);

    EXPECT_TRUE(dll.Drain(100).empty());
    EXPECT_EQ(dll.Call("TradeFinalize", {}), 0u);
}

}  // namespace
