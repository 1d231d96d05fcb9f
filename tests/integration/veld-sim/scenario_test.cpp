// Scenario files, fault texts and the reading of request bodies.
#include <gtest/gtest.h>

#include "request_reader.h"
#include "sim_clock.h"
#include "scenario.h"
#include "sim_server.h"

namespace veldsim {
namespace {

TEST(Scenario, ShippedDemoScenarioLoadsAndRuns) {
    Scenario s = LoadScenario(VELD_SIM_DEMO_SCENARIO);
    ASSERT_FALSE(s.users.empty());
    ASSERT_FALSE(s.contracts.empty());
    // The demo's market moves on its own clock, one step a real second.
    EXPECT_EQ(s.clock.mode, ClockSpec::Mode::Scaled);
    EXPECT_EQ(s.clock.step / s.clock.scale, 1.0);
    Simulator sim(s);
    EXPECT_TRUE(sim.Start(0));
}

// Every error names the text and the line, "SOURCE:LINE: message", and says what is wrong.
TEST(Scenario, ErrorsNameTheirFileAndLine) {
    struct Case {
        const char* text;
        const char* start;    // the start of the message
        const char* says;     // a part of what it says
    } cases[] = {
        {"[user 1]\npassword = x\ncolour = red\n", "demo.ini:3: ", "colour"},
        {"\n[planet]\n", "demo.ini:2: ", "planet"},
        {"[contract AG]\nprices = 1, two\n", "demo.ini:2: ", "two"},
        {"[user]\n", "demo.ini:1: ", "id"},
        {"[clock]\nmode = sometimes\n", "demo.ini:2: ", "mode"},
        {"[faults]\nquerytrade = explode\n", "demo.ini:2: ", "explode"},
        {"[faults]\nquery_trade = refuse\n", "demo.ini:2: ", "query_trade"},
        {"[user 1]\nholding = AG long 2 10\n", "demo.ini:2: ", "buy or sell"},
        {"password = x\n", "demo.ini:1: ", "outside"},
        {"[user 1]\n[contract AG]\nprices = 1\n\n[user 1]\n", "demo.ini:5: ", "line 1"},
        {"[clock]\nmode = list\n[clock]\n", "demo.ini:3: ", "[clock]"},
        {"[clock]\ntimes = 09:00:00, 9:61\n", "demo.ini:2: ", "9:61"},
        {"[clock]\nstep = 0\n", "demo.ini:2: ", "step"},
        {"[clock]\ndate = 18.04.2013\n", "demo.ini:2: ", "YYYY-MM-DD"},
        {"[contract AG]\nprices = 1\nliquidity = -1\n", "demo.ini:3: ", "liquidity"},
        {"[server]\n\n[contract AG]\nname = no prices\n", "demo.ini:3: ", "no prices"},
        {"[user 1]\nholding = CU buy 1 5\n[contract AG]\nprices = 1\n", "demo.ini:1: ", "CU"},
    };
    for (const auto& c : cases) {
        try {
            ParseScenario(c.text, "demo.ini");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            std::string what = e.what();
            EXPECT_EQ(what.rfind(c.start, 0), 0u) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
    try {
        LoadScenario("/nonexistent/demo.ini");
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("/nonexistent/demo.ini: ", 0), 0u) << e.what();
    }
}

TEST(Scenario, InitialHoldingsAndRepeatedListKeysAccumulate) {
    Scenario s = ParseScenario(
        "[user 1]\nholding = AG buy 2 100\nholding = AG buy 2 110\n"
        "[contract AG]\nprices = 1, 2\nprices = 3\n[clock]\ntimes = 09:00:00\ntimes = 10:00:00, 11:00:00\n");
    EXPECT_EQ(s.contracts[0].prices, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(s.clock.times.size(), 3u);
    Market m(s);
    auto h = m.Holdings("1");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].second.buy.qty, 4);
    EXPECT_DOUBLE_EQ(h[0].second.buy.avg, 105.0);
}

TEST(Fault, TextsParse) {
    FaultSpec f = ParseFault("delay=250, times=2");
    EXPECT_EQ(f.delayMs, 250);
    EXPECT_EQ(f.times, 2);
    EXPECT_EQ(f.action, FaultSpec::Action::None);
    f = ParseFault("retcode=-12,message=a, b");
    EXPECT_EQ(f.action, FaultSpec::Action::Retcode);
    EXPECT_EQ(f.retcode, -12);
    EXPECT_EQ(f.message, "a, b");
    EXPECT_EQ(ParseFault("drop").action, FaultSpec::Action::Drop);
    for (const char* bad : {"delay=", "delay=-1", "times=0", "retcode=x", "melt"}) {
        EXPECT_THROW(ParseFault(bad), std::runtime_error) << bad;
    }
}

TEST(RequestReader, NameAndValuesAreReadFlatAndDecoded) {
    EXPECT_EQ(RequestName("\r\n<?xml?>\r\n<KORA_MOBILE>\r\n<REQ name=\"my_weekorder_query\">"), "my_weekorder_query");
    EXPECT_EQ(RequestName("<REQUEST name=\"x\"><REQ  name = 'sys_time_query'>"), "sys_time_query");
    EXPECT_EQ(RequestName("<KORA_MOBILE></KORA_MOBILE>"), "");
    const std::string body = "<CLOSEMODE>2\r\n</CLOSEMODE><TIMEFLAG>\r\n1\r\n</TIMEFLAG><P>a&amp;b&lt;c&gt;&quot;</P><E></E>";
    EXPECT_EQ(RequestValue(body, "CLOSEMODE"), "2");
    EXPECT_EQ(RequestValue(body, "TIMEFLAG"), "1");
    EXPECT_EQ(RequestValue(body, "P"), "a&b<c>&quot;");
    EXPECT_EQ(RequestValue(body, "E"), "");
    EXPECT_EQ(RequestValue(body, "MISSING"), "");
    EXPECT_EQ(DecodeEntities("&amp;lt;"), "&lt;");    // decoded once, not twice
}

}  // namespace
}  // namespace veldsim

namespace veldsim {
namespace {

TEST(Clock, ScaledClockStartsAtItsStartAndRealClockIsWellFormed) {
    ClockSpec clockSpec;
    clockSpec.mode = ClockSpec::Mode::Scaled;
    clockSpec.date = "2013-12-31";
    clockSpec.start = "23:59:59";
    clockSpec.scale = 0;    // held still
    SimClock held(clockSpec);
    EXPECT_EQ(held.Tick().Full(), "2013-12-31 23:59:59");
    EXPECT_EQ(held.Now().Full(), "2013-12-31 23:59:59");

    clockSpec.mode = ClockSpec::Mode::Real;
    SimTime now = SimClock(clockSpec).Tick();
    ASSERT_EQ(now.date.size(), 10u);
    ASSERT_EQ(now.time.size(), 8u);
    EXPECT_EQ(now.date[4], '-');
    EXPECT_EQ(now.time[2], ':');

    clockSpec.mode = ClockSpec::Mode::List;
    clockSpec.times = {"9:00"};
    EXPECT_THROW(SimClock{clockSpec}, std::runtime_error);
}

}  // namespace
}  // namespace veldsim
