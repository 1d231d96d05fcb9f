// The market watch against the simulator in-process, its clock moved by hand one market step at a
// time: orders that fill while no request runs reach the host unasked, once, and a second session
// asking for the time as often as it likes does not change the market's pace.
#include <atomic>
#include <chrono>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_layout.h"
#include "interface/exports.h"
#include "platform/platform.h"
#include "scenario.h"
#include "sim_server.h"
#include "watch/market_watch.h"
#include "wire_client.h"

namespace orva::test {
namespace {

// One market step a simulated minute, simulated time at the real pace of the hand-moved source.
// AG's resting buy at 4000 fills whole with the first step; CU trades one lot a step and reaches a
// buy at 51500 with the second.
const char kScenario[] = R"(
[server]
first_order = 1001
first_trade = 500001

[clock]
mode = scaled
date = 2013-04-18
start = 10:00:00
scale = 1
step = 60

[user 10086]
password = secret
customer_ids = 01
IF = 10000000

[user 10087]
password = other

[contract AG]
exchange = SG
ct_s = 10
spread = 1
prices = 4030, 3990, 3980, 3970, 3960

[contract CU]
exchange = SG
ct_s = 5
spread = 10
liquidity = 1
prices = 52000, 52000, 51000, 51000, 51000
)";
const double kAgPath[] = {4030, 3990, 3980, 3970, 3960};

struct Unasked {
    std::uint32_t code;
    std::string order, trade;
    std::int32_t quantity = 0, filled = 0;
    char state = 0;
};

class WatchSimulatorTest : public HostLayout {
protected:
    void SetUp() override
    {
        HostLayout::SetUp();
        SetMarketWatchIntervalForTesting(20);
        sim_ = std::make_unique<veldsim::Simulator>(veldsim::ParseScenario(kScenario));
        ASSERT_TRUE(sim_->Start(0));
        base_ = std::chrono::steady_clock::now();
        sim_->With([this](veldsim::TradeServer& server) {
            server.clock().SetSource([this] { return base_ + std::chrono::seconds(seconds_.load()); });
        });
        WriteServers({{"sim", 1, sim_->Url()}});
    }
    void TearDown() override
    {
        HostLayout::TearDown();
        SetMarketWatchIntervalForTesting(0);
        sim_->Stop();
    }

    // Moves simulated time to the start of market step k.
    void StepTo(int k) { seconds_ = 60 * k; }
    double AgPrice()
    {
        double price = 0;
        sim_->With([&](veldsim::TradeServer& server) { price = server.market().Price("AG"); });
        return price;
    }

    void Buy(const char* code, double price, unsigned lots, const char* expectedNumber)
    {
        char number[128] = {}, message[256] = {};
        ASSERT_EQ(OrderInsert(code, "SG", price, lots, 1, 0, 0, number, message), 0) << message;
        EXPECT_STREQ(number, expectedNumber);
        Quiet(100);     // the placed order's own notice
    }

    // The unasked notices that arrive until one of the order's state has come (or 5 s passed).
    std::vector<Unasked> UntilOrderState()
    {
        std::vector<Unasked> got;
        OrvaNotice n;
        while (OrvaNextNotice(queue_, 5000, &n) == 1) {
            got.push_back(Read(n));
            if (n.wParam == 0x15) break;
        }
        return got;
    }
    // What arrives within ms.
    std::vector<Unasked> Quiet(std::uint32_t ms)
    {
        std::vector<Unasked> got;
        OrvaNotice n;
        while (OrvaNextNotice(queue_, ms, &n) == 1) got.push_back(Read(n));
        return got;
    }

    // The other session asks for the time many times.
    void OtherSessionPolls(int times)
    {
        for (int i = 0; i < times; ++i) other_->Post(veldsim::test::SysTimeBody("10087", otherSession_));
    }

    void LogInBoth()
    {
        ASSERT_EQ(Login("10086", "secret"), 0);
        ASSERT_EQ(QueryContract(), 0);
        OrvaNotice n;
        while (OrvaNextNotice(queue_, 2000, &n) == 1) {
            if (n.lParam > 0xFFFF) TraderDllFree(reinterpret_cast<void*>(n.lParam));
            if (n.wParam == 8 && n.lParam == 0) break;
        }
        other_ = std::make_unique<veldsim::test::WireClient>(*sim_);
        const std::string reply = other_->Post(veldsim::test::LoginBody("10087", "other"));
        otherSession_ = veldsim::test::Value(reply, "RETCODE");
        ASSERT_FALSE(otherSession_.empty());
    }

    std::unique_ptr<veldsim::Simulator> sim_;
    std::unique_ptr<veldsim::test::WireClient> other_;
    std::string otherSession_;
    std::chrono::steady_clock::time_point base_;
    std::atomic<int> seconds_{0};

private:
    Unasked Read(const OrvaNotice& n)
    {
        Unasked u{static_cast<std::uint32_t>(n.wParam), "", ""};
        if (n.lParam > 0xFFFF) {
            const char* b = reinterpret_cast<const char*>(n.lParam);
            if (u.code == 0x16) {
                u.order = b + 8;
                u.trade = b + 21;
                std::memcpy(&u.quantity, b + 80, 4);
            } else if (u.code == 0x15) {
                u.order = b + 88;
                std::memcpy(&u.filled, b + 140, 4);
                u.state = b[126];
            }
            TraderDllFree(reinterpret_cast<void*>(n.lParam));
        }
        return u;
    }
};

TEST_F(WatchSimulatorTest, FillsWhileNoRequestRunsArriveOnceAtTheClocksPace)
{
    LogInBoth();
    Buy("AG", 4000, 2, "1001");

    // With the clock held, neither the watch's rounds nor the other session's queries move the
    // market: nothing fills.
    OtherSessionPolls(50);
    EXPECT_TRUE(Quiet(300).empty());
    EXPECT_EQ(AgPrice(), kAgPath[0]);

    // One step: the buy fills whole, and the host hears of the fill and of the order, once.
    StepTo(1);
    std::vector<Unasked> got = UntilOrderState();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, 0x16u);
    EXPECT_EQ(got[0].order, "1001");
    EXPECT_EQ(got[0].trade, "500001");
    EXPECT_EQ(got[0].quantity, 2);
    EXPECT_EQ(got[1].code, 0x15u);
    EXPECT_EQ(got[1].order, "1001");
    EXPECT_EQ(got[1].filled, 2);
    EXPECT_EQ(got[1].state, '0');
    OtherSessionPolls(50);
    EXPECT_TRUE(Quiet(300).empty());
    EXPECT_EQ(AgPrice(), kAgPath[1]);

    // An order placed now is not yet in the snapshot: its first fill is followed ...
    Buy("CU", 51500, 2, "1002");
    StepTo(2);
    got = UntilOrderState();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, 0x16u);
    EXPECT_EQ(got[0].quantity, 1);
    EXPECT_EQ(got[1].code, 0x15u);
    EXPECT_EQ(got[1].order, "1002");
    EXPECT_EQ(got[1].filled, 1);
    EXPECT_EQ(got[1].state, '1');

    // ... but once the snapshot lists it, its later fills are not: they show only in the lists.
    StepTo(3);
    OtherSessionPolls(50);
    EXPECT_TRUE(Quiet(300).empty());
    EXPECT_EQ(AgPrice(), kAgPath[3]);
}

}  // namespace
}  // namespace orva::test
