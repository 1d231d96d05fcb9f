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

TEST(Scenario, ErrorsNameTheirLine) {
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"[user 1]\npassword = x\ncolour = red\n", "line 3"},
        {"\n[planet]\n", "line 2"},
        {"[contract AG]\nprices = 1, two\n", "line 2"},
        {"[user]\n", "line 1"},
        {"[clock]\nmode = sometimes\n", "line 2"},
        {"[faults]\nquerytrade = explode\n", "line 2"},
        {"[user 1]\nholding = AG long 2 10\n", "line 2"},
        {"password = x\n", "line 1"},
    };
    for (const auto& c : cases) {
        try {
            ParseScenario(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.line), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(ParseScenario("[contract AG]\nname = no prices\n"), std::runtime_error);
    EXPECT_THROW(ParseScenario("[user 1]\nholding = CU buy 1 5\n[contract AG]\nprices = 1\n"), std::runtime_error);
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
