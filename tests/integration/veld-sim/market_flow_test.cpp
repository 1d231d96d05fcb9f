// The market as the library sees it over the wire: orders resting and filling along the price
// path, partial fills, cancellations, positions, funds and the day's fills.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "sim_fixture.h"

namespace veldsim::test {
namespace {

class MarketFlow : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        session_ = Login();
        ASSERT_GT(std::atol(session_.c_str()), 0);
    }
};

TEST_F(MarketFlow, RestingOrderFillsWhenThePricePathReachesIt) {
    EXPECT_EQ(Value(Submit("1", "99.00", "2"), "RETCODE"), "0");
    std::string no = LastOrderNo();
    ASSERT_FALSE(no.empty());
    std::string rec = OrderRecord(no);
    EXPECT_EQ(Value(rec, "STA"), "1");    // price 100: above the limit, the order rests
    EXPECT_EQ(Value(rec, "BAL"), "2");
    EXPECT_EQ(Value(rec, "CO_I"), "99AG");
    EXPECT_EQ(Value(rec, "TIME"), "2013-04-18 08:59:58");

    std::string t1 = Time();    // 101
    EXPECT_EQ(Count(t1, "<TDS>"), 0);
    EXPECT_EQ(Value(OrderRecord(no), "STA"), "1");

    std::string t2 = Time();    // 99 reaches the limit
    EXPECT_EQ(Count(t2, "<TDS>"), 1);
    EXPECT_EQ(Value(t2.substr(t2.find("<TDS>")), "OR_N"), no);
    rec = OrderRecord(no);
    EXPECT_EQ(Value(rec, "STA"), "3");
    EXPECT_EQ(Value(rec, "BAL"), "0");

    auto fills = Records(Trades());
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(Value(fills[0], "OR_N"), no);
    EXPECT_EQ(Value(fills[0], "PR"), "99.00");
    EXPECT_EQ(Value(fills[0], "QTY"), "2");
    EXPECT_EQ(Value(fills[0], "TY"), "1");
    EXPECT_EQ(Value(fills[0], "SE_F"), "1");
    EXPECT_EQ(Value(fills[0], "TI"), "2013-04-18 09:00:00");

    // Activity is named once: the next time reply is quiet.
    EXPECT_EQ(Count(Time(), "<TDS>"), 0);
}

// Two sessions of one user, as two host processes logged in at once: each hears of each filled
// or cancelled order once in its own time replies, whichever asks first.
TEST_F(MarketFlow, EverySessionOfTheUserHearsOfEachOrderOnce) {
    WireClient second(*sim_);
    std::string other = Value(second.Post(LoginBody("7001", "pw&1")), "RETCODE");
    ASSERT_NE(other, session_);
    ASSERT_EQ(Value(Submit("1", "101", "1"), "RETCODE"), "0");    // fills at once at 100
    std::string no = LastOrderNo();
    std::string mine = Time();
    EXPECT_EQ(Count(mine, "<TDS>"), 1);
    EXPECT_EQ(Value(mine, "OR_N"), no);
    std::string theirs = second.Post(SysTimeBody("7001", other));
    EXPECT_EQ(Count(theirs, "<TDS>"), 1);
    EXPECT_EQ(Value(theirs, "OR_N"), no);
    EXPECT_EQ(Count(Time(), "<TDS>"), 0);
    EXPECT_EQ(Count(second.Post(SysTimeBody("7001", other)), "<TDS>"), 0);
    // Another user's session hears nothing of it.
    WireClient stranger(*sim_);
    std::string theirSession = Value(stranger.Post(LoginBody("7002", "other")), "RETCODE");
    EXPECT_EQ(Count(stranger.Post(SysTimeBody("7002", theirSession)), "<TDS>"), 0);
}

TEST_F(MarketFlow, PartialFillThenCancellationOfTheRestLeavesPositionAndFunds) {
    ASSERT_EQ(Value(Submit("1", "99", "5"), "RETCODE"), "0");
    std::string no = LastOrderNo();
    Time();
    Time();    // 99: three lots of liquidity fill three of five
    std::string rec = OrderRecord(no);
    EXPECT_EQ(Value(rec, "STA"), "2");
    EXPECT_EQ(Value(rec, "BAL"), "2");
    // Two lots still rest: their margin and fee are frozen.
    EXPECT_EQ(Value(Firm(), "OR_F"), "199.98");

    std::string cancelled = Cancel(no);
    EXPECT_EQ(Value(cancelled, "RETCODE"), "0");
    rec = OrderRecord(no);
    EXPECT_EQ(Value(rec, "STA"), "5");
    EXPECT_EQ(Value(rec, "BAL"), "2");
    EXPECT_EQ(Value(rec, "WD_T"), "09:00:00");
    EXPECT_EQ(Count(Time(), "<TDS>"), 1);    // the cancellation is activity too; the price is now 97

    // Once cancelled it stays so: no further fill at 97, a second cancellation is refused.
    std::string again = Cancel(no);
    EXPECT_NE(Value(again, "RETCODE"), "0");
    EXPECT_NE(Value(again, "MESSAGE"), "");
    EXPECT_EQ(Records(Trades()).size(), 1u);

    auto holding = Records(Holdings());
    ASSERT_EQ(holding.size(), 1u);
    EXPECT_EQ(Value(holding[0], "CO_I"), "99AG");
    EXPECT_EQ(Value(holding[0], "BU_H"), "3");
    EXPECT_EQ(Value(holding[0], "BU_A"), "99.00");
    EXPECT_EQ(Value(holding[0], "SE_H"), "0");

    // 3 lots of 10 at 99: fee 2.97, margin 297; marked at 97 the position is 60 down.
    std::string firm = Firm();
    EXPECT_EQ(Value(firm, "FEE"), "2.97");
    EXPECT_EQ(Value(firm, "RM"), "297.00");
    EXPECT_EQ(Value(firm, "OR_F"), "0.00");
    EXPECT_EQ(Value(firm, "HPF"), "-60.00");
    EXPECT_EQ(Value(firm, "EQT"), "99937.03");
    EXPECT_EQ(Value(firm, "UF"), "99640.03");
}

TEST_F(MarketFlow, FillsAreListedOncePerFillWithUniqueNumbersOldestOrderFirst) {
    ASSERT_EQ(Value(Submit("1", "99", "5"), "RETCODE"), "0");
    std::string first = LastOrderNo();
    ASSERT_EQ(Value(Submit("1", "97", "2"), "RETCODE"), "0");
    std::string second = LastOrderNo();
    Time();                     // 101
    Time();                     // 99: first takes 3
    std::string t3 = Time();    // 97: first takes its last 2, second the one lot left
    EXPECT_EQ(Count(t3, "<TDS>"), 2);
    Time();                     // 96: second takes its last lot

    std::string trades = Trades();
    auto fills = Records(trades);
    ASSERT_EQ(fills.size(), 4u);
    std::set<std::string> numbers;
    int firstQty = 0, secondQty = 0;
    for (const auto& f : fills) {
        numbers.insert(Value(f, "TR_N"));
        (Value(f, "OR_N") == first ? firstQty : secondQty) += std::atoi(Value(f, "QTY").c_str());
        EXPECT_EQ(Value(f, "PR"), Value(f, "OR_N") == first ? "99.00" : "97.00");
    }
    EXPECT_EQ(numbers.size(), 4u);
    EXPECT_EQ(firstQty, 5);
    EXPECT_EQ(secondQty, 2);
    EXPECT_EQ(Value(OrderRecord(first), "STA"), "3");
    EXPECT_EQ(Value(OrderRecord(second), "STA"), "3");
    // Asking again lists the same fills, not new ones.
    EXPECT_EQ(Trades(), trades);
}

TEST_F(MarketFlow, MarketableOrderFillsAtOnceAndClosingSettlesProfit) {
    ASSERT_EQ(Value(Submit("1", "105", "2"), "RETCODE"), "0");    // the market is at 100
    auto fills = Records(Trades());
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(Value(fills[0], "PR"), "100.00");
    EXPECT_EQ(Count(Time(), "<TDS>"), 1);    // now 101

    std::string tooMany = Submit("2", "100", "3", "2");
    EXPECT_EQ(Value(tooMany, "RETCODE"), "-304");
    EXPECT_NE(Value(tooMany, "MESSAGE"), "");

    ASSERT_EQ(Value(Submit("2", "100", "1", "2"), "RETCODE"), "0");    // sells at the market, 101
    std::string firm = Firm();
    EXPECT_EQ(Value(firm, "PL"), "10.00");
    auto holding = Records(Holdings());
    ASSERT_EQ(holding.size(), 1u);
    EXPECT_EQ(Value(holding[0], "BU_H"), "1");
    EXPECT_EQ(Value(holding[0], "BU_A"), "100.00");
    // A resting close claims the rest of the position: no second close beyond it.
    ASSERT_EQ(Value(Submit("2", "120", "1", "2"), "RETCODE"), "0");
    EXPECT_EQ(Value(Submit("2", "120", "1", "2"), "RETCODE"), "-304");
}

// After every step of a day (an order resting, filling in parts, a close at the market, a resting
// close), the funds agree with the trade list and the positions shown beside them: the fees are
// those of the listed fills, the margin that of the listed positions, the floating result that of
// the positions at the path's price, and equity and available funds follow from them.
TEST_F(MarketFlow, FundsAgreeWithTheTradeListAndThePositionsAfterEveryFill) {
    Scenario s = ParseScenario(kTestScenario);
    UserSpec& u = s.users[0];
    u.openingBalance = 50000;
    u.deposits = 1000;
    u.otherFrozen = 250;
    u.otherChanges = -40;
    u.holdings.push_back({"AG", 2, 2, 104.0});    // two lots sold short the day before
    s.contracts[0].feePerLot = 1.5;
    StartWith(s);
    session_ = Login();
    const double prices[] = {100, 101, 99, 97, 96, 98};
    size_t step = 0;
    auto check = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const double price = prices[step];
        double fees = 0, margin = 0, floating = 0;
        for (const auto& t : Records(Trades())) {
            double value = std::atof(Value(t, "PR").c_str()) * std::atoi(Value(t, "QTY").c_str()) * 10;
            fees += value * 0.001 + std::atoi(Value(t, "QTY").c_str()) * 1.5;
        }
        for (const auto& h : Records(Holdings())) {
            int buy = std::atoi(Value(h, "BU_H").c_str()), sell = std::atoi(Value(h, "SE_H").c_str());
            double buyAvg = std::atof(Value(h, "BU_A").c_str()), sellAvg = std::atof(Value(h, "SE_A").c_str());
            margin += (buy * buyAvg + sell * sellAvg) * 10 * 0.1;
            floating += ((price - buyAvg) * buy + (sellAvg - price) * sell) * 10;
        }
        std::string firm = Firm();
        auto figure = [&](const char* tag) { return std::atof(Value(firm, tag).c_str()); };
        EXPECT_NEAR(figure("FEE"), fees, 0.006);
        EXPECT_NEAR(figure("RM"), margin, 0.006);
        EXPECT_NEAR(figure("HPF"), floating, 0.006);
        EXPECT_NEAR(figure("RF"), floating < 0 ? floating : 0.0, 0.006);
        EXPECT_NEAR(figure("EQT"), 50000 + 1000 - 40 + figure("PL") + figure("HPF") - figure("FEE"), 0.011);
        EXPECT_NEAR(figure("UF"), figure("EQT") - figure("RM") - figure("OR_F") - 250, 0.011);
        EXPECT_EQ(Value(firm, "IF"), "50000.00");
        EXPECT_EQ(Value(firm, "IOF"), "1000.00");
        EXPECT_EQ(Value(firm, "OT_F"), "250.00");
        return firm;
    };

    std::string before = check("start: only the short position of the day before");
    EXPECT_EQ(Value(before, "PL"), "0.00");
    EXPECT_EQ(Value(before, "HPF"), "80.00");

    ASSERT_EQ(Value(Submit("1", "99", "5"), "RETCODE"), "0");    // rests at 100
    std::string resting = check("a buy of 5 at 99 rests");
    // Its margin and fees are held back; the equity is untouched.
    EXPECT_EQ(Value(resting, "OR_F"), "507.45");
    EXPECT_EQ(Value(resting, "EQT"), Value(before, "EQT"));

    Time(), ++step;    // 101
    Time(), ++step;    // 99: three of the five lots fill
    std::string part = check("three lots bought at 99");
    EXPECT_EQ(Value(part, "OR_F"), "202.98");
    Time(), ++step;    // 97: the last two fill, one lot of the step's liquidity is left
    check("all five lots bought at 99");

    // A close of two bought lots at 95 trades one lot at once at the market's 97 and rests with
    // the other, which fills at its limit on the next step.
    ASSERT_EQ(Value(Submit("2", "95", "2", "2"), "RETCODE"), "0");
    std::string closing = check("one lot closed at 97");
    EXPECT_EQ(Value(closing, "PL"), "-20.00");
    EXPECT_EQ(Value(closing, "OR_F"), "0.00");    // closes hold nothing back
    Time(), ++step;    // 96
    check("the second lot closed at 95");
    // Buying back the short position at the market's 96 takes 8 a unit on both lots.
    ASSERT_EQ(Value(Submit("1", "97", "2", "2"), "RETCODE"), "0");
    std::string after = check("short position bought back at 96");
    EXPECT_EQ(Value(after, "PL"), "100.00");
    EXPECT_EQ(Value(after, "HPF"), "-90.00");
    auto holding = Records(Holdings());
    ASSERT_EQ(holding.size(), 1u);
    EXPECT_EQ(Value(holding[0], "BU_H"), "3");
    EXPECT_EQ(Value(holding[0], "SE_H"), "0");
    EXPECT_EQ(Records(Trades()).size(), 5u);
}

// With a scaled clock the market moves one step per interval of simulated time. Two clients, one
// asking for the time three times per real second and one every other second, see the same price
// at the same moment, and the price path walks at the clock's pace whatever they ask. Time is
// moved by hand, so the test does not depend on the machine's speed.
TEST_F(MarketFlow, MarketMovesWithTheClockNotWithTheTimeQueries) {
    Scenario s = ParseScenario(kTestScenario);
    s.clock.mode = ClockSpec::Mode::Scaled;
    s.clock.start = "08:59:50";
    s.clock.scale = 4;    // four simulated seconds per real second
    s.clock.step = 8;     // a step every two real seconds
    s.users[0].holdings.push_back({"AG", 1, 1, 100.0});
    s.users[1].holdings.push_back({"AG", 1, 1, 100.0});
    StartWith(s);
    auto base = std::chrono::steady_clock::now();
    std::atomic<int> realSeconds{0};
    sim_->With([&](TradeServer& server) {
        server.clock().SetSource([&] { return base + std::chrono::seconds(realSeconds.load()); });
    });
    session_ = Login();
    WireClient other(*sim_);
    std::string otherSession = Value(other.Post(LoginBody("7002", "other")), "RETCODE");

    // A buy holding of one lot of ten units at 100 shows the price in its floating result.
    auto price = [](const std::string& firm) { return 100 + std::atof(Value(firm, "HPF").c_str()) / 10; };
    const double path[] = {100, 101, 99, 97, 96, 98, 98};
    for (int second = 0; second <= 12; ++second) {
        realSeconds = second;
        SCOPED_TRACE("real second " + std::to_string(second));
        int of_day = 8 * 3600 + 59 * 60 + 50 + 4 * second;
        char expectedTime[16];
        std::snprintf(expectedTime, sizeof expectedTime, "%02d:%02d:%02d", of_day / 3600, of_day / 60 % 60, of_day % 60);
        for (int poll = 0; poll < 3; ++poll) {
            std::string t = Time();
            EXPECT_EQ(Value(t, "CU_T"), expectedTime);
            EXPECT_EQ(price(Firm()), path[second / 2]);
        }
        if (second % 2 == 0) {
            std::string t = other.Post(SysTimeBody("7002", otherSession));
            EXPECT_EQ(Value(t, "CU_T"), expectedTime);
            EXPECT_EQ(price(other.Post(FirmInfoBody("7002", otherSession))), path[second / 2]);
        }
    }
}

TEST_F(MarketFlow, RefusedOrdersLeaveNoTrace) {
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"unknown contract", OrderSubmitBody("7001", "", "1", "99ZZ", "10", "1", "1", "2", session_)},
        {"contract not trading", OrderSubmitBody("7001", "", "1", "99OLD", "10", "1", "1", "2", session_)},
        {"no market prefix", OrderSubmitBody("7001", "", "1", "AG", "10", "1", "1", "2", session_)},
        {"zero quantity", OrderSubmitBody("7001", "", "1", "99AG", "10", "0", "1", "2", session_)},
        {"price not a number", OrderSubmitBody("7001", "", "1", "99AG", "x", "1", "1", "2", session_)},
        {"bad direction", OrderSubmitBody("7001", "", "3", "99AG", "10", "1", "1", "2", session_)},
        {"another customer's id", OrderSubmitBody("7001", "700103", "1", "99AG", "10", "1", "1", "2", session_)},
        {"more than the funds", OrderSubmitBody("7001", "", "1", "99AG", "99", "2000", "1", "2", session_)},
    };
    for (const auto& c : cases) {
        std::string reply = Post(c.body);
        EXPECT_NE(Value(reply, "RETCODE"), "0") << c.what;
        EXPECT_NE(Value(reply, "MESSAGE"), "") << c.what;
    }
    EXPECT_TRUE(Records(Orders()).empty());
}

TEST_F(MarketFlow, EmptyPositionAndTradeListsAnswerMinus202AndAnEmptyOrderListSucceeds) {
    EXPECT_EQ(Value(Holdings(), "RETCODE"), "-202");
    EXPECT_EQ(Value(Trades(), "RETCODE"), "-202");
    std::string orders = Orders();
    EXPECT_EQ(Value(orders, "RETCODE"), "0");
    EXPECT_EQ(Count(orders, "<REC>"), 0);
}

}  // namespace
}  // namespace veldsim::test
