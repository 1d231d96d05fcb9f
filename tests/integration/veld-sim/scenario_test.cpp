// Scenario files, fault texts and the reading of request bodies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "request_reader.h"
#include "sim_clock.h"
#include "scenario.h"
#include "sim_server.h"

namespace veldsim {
namespace {

// Checks what the simulator reads as input: scenario texts and files, price files, fault texts,
// request bodies and clock settings. Most tests parse a short text and compare the resulting
// fields, or expect a runtime_error and compare the start of its message, where the source and
// line stand. Others pass the parsed scenario on to a Market or Simulator and look at the outcome,
// without sending any request. The price file tests first write their input into a folder of their
// own process, because the loader reads it from disk.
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
            // Reaching this line means that the parser took a bad text. ADD_FAILURE records it and
            // lets the loop go on, so one run shows every case that fails.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            std::string what = e.what();
            // rfind with position 0 can match only at the very start, which makes it a test for a
            // prefix.
            EXPECT_EQ(what.rfind(c.start, 0), 0u) << what;
            EXPECT_NE(what.find(c.says), std::string::npos) << what;
        }
    }
    try {
        LoadScenario("/nonexistent/demo.ini");
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::runtime_error& e) {
        // A file that cannot be read has no line to name, so the message goes straight from the
        // path to the text.
        EXPECT_EQ(std::string(e.what()).rfind("/nonexistent/demo.ini: ", 0), 0u) << e.what();
    }
}

// The holding names AG before the section that defines it, so the order of sections must not
// matter. A repeated list key adds to the list instead of replacing it.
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
    // The average is weighted by lots: (2 * 100 + 2 * 110) / 4 = 105.
    EXPECT_DOUBLE_EQ(h[0].second.buy.avg, 105.0);
}

TEST(Fault, TextsParse) {
    FaultSpec f = ParseFault("delay=250, times=2");
    EXPECT_EQ(f.delayMs, 250);
    EXPECT_EQ(f.times, 2);
    // A delay alone is no action, so the request is still answered normally after the wait.
    EXPECT_EQ(f.action, FaultSpec::Action::None);
    f = ParseFault("retcode=-12,message=a, b");
    EXPECT_EQ(f.action, FaultSpec::Action::Retcode);
    EXPECT_EQ(f.retcode, -12);
    // Commas separate the settings, but message takes the rest of the text with its commas, so it
    // has to come last.
    EXPECT_EQ(f.message, "a, b");
    EXPECT_EQ(ParseFault("drop").action, FaultSpec::Action::Drop);
    // An empty or negative delay, a fault that plays zero times, a code that is not a number and
    // an unknown word are all errors, not defaults.
    for (const char* bad : {"delay=", "delay=-1", "times=0", "retcode=x", "melt"}) {
        EXPECT_THROW(ParseFault(bad), std::runtime_error) << bad;
    }
}

TEST(RequestReader, NameAndValuesAreReadFlatAndDecoded) {
    EXPECT_EQ(RequestName("\r\n<?xml?>\r\n<KORA_MOBILE>\r\n<REQ name=\"my_weekorder_query\">"), "my_weekorder_query");
    // The name must come from REQ itself and not from a longer tag that begins the same way. Extra
    // blanks and single quotes are accepted.
    EXPECT_EQ(RequestName("<REQUEST name=\"x\"><REQ  name = 'sys_time_query'>"), "sys_time_query");
    EXPECT_EQ(RequestName("<KORA_MOBILE></KORA_MOBILE>"), "");
    const std::string body = "<CLOSEMODE>2\r\n</CLOSEMODE><TIMEFLAG>\r\n1\r\n</TIMEFLAG><P>a&amp;b&lt;c&gt;&quot;</P><E></E>";
    // Line breaks around a value are trimmed, so it compares equal to the bare digit.
    EXPECT_EQ(RequestValue(body, "CLOSEMODE"), "2");
    EXPECT_EQ(RequestValue(body, "TIMEFLAG"), "1");
    // The entities for the ampersand and the two angle brackets are decoded; the one for the
    // quotation mark stays as it came.
    EXPECT_EQ(RequestValue(body, "P"), "a&b<c>&quot;");
    EXPECT_EQ(RequestValue(body, "E"), "");
    // A missing tag reads the same as an empty one, so a caller cannot tell them apart from the
    // result.
    EXPECT_EQ(RequestValue(body, "MISSING"), "");
    // If the ampersand were decoded first and the result scanned again, this would end as a single
    // angle bracket.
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
    // With a scale of 0 no time passes however long the test takes, so both calls can be compared
    // with the exact start.
    EXPECT_EQ(held.Now().Full(), "2013-12-31 23:59:59");

    clockSpec.mode = ClockSpec::Mode::Real;
    SimTime now = SimClock(clockSpec).Tick();
    // The real time cannot be predicted, so only its shape is checked. The sizes are asserted
    // first because the lines below index into the strings.
    ASSERT_EQ(now.date.size(), 10u);
    ASSERT_EQ(now.time.size(), 8u);
    EXPECT_EQ(now.date[4], '-');
    EXPECT_EQ(now.time[2], ':');

    clockSpec.mode = ClockSpec::Mode::List;
    clockSpec.times = {"9:00"};
    // The list is checked on construction, and "9:00" lacks the form HH:MM:SS. The braces matter:
    // with parentheses the statement would declare a new variable named clockSpec instead of
    // building a clock from it.
    EXPECT_THROW(SimClock{clockSpec}, std::runtime_error);
}

}  // namespace
}  // namespace veldsim

namespace veldsim {
namespace {

// A folder of its own per process, since ctest runs the tests side by side.
std::string CsvFolder() {
    std::string dir = testing::TempDir() + "veld-sim-csv-" + std::to_string(getpid()) + "/";
    // The result is not checked because the folder may already exist from another test in this
    // process; Write replaces files of the same name.
    mkdir(dir.c_str(), 0700);
    return dir;
}

// Binary mode keeps the line endings and the byte order mark as given. The temporary stream is
// closed at the end of the statement, so the file is complete before a loader opens it.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A day of prices from a file beside the scenario: the price follows the clock's time of day, the
// first entry holding before its time, and lines saved on Windows read like any other.
TEST(PathCsv, PricesFollowTheTimeOfDay) {
    std::string dir = CsvFolder();
    mkdir((dir + "days").c_str(), 0700);
    // The file starts with a UTF-8 byte order mark and has a comment, a blank line, a space before
    // a price and CRLF endings; none of these may become part of a value.
    Write(dir + "days/ag.csv", "\xEF\xBB\xBF# AG on a quiet day\r\n09:00:00,100\r\n\r\n09:00:02, 101.5\r\n11:30:00,99\r\n");
    Write(dir + "day.ini",
          "[clock]\nmode = list\ntimes = 08:59:58, 09:00:00, 09:00:01, 09:00:02, 11:29:59, 11:30:00, 15:00:00\n"
          "[contract AG]\npath_csv = days/ag.csv\n");
    Scenario s = LoadScenario(dir + "day.ini");
    ASSERT_EQ(s.contracts.size(), 1u);
    EXPECT_EQ(s.contracts[0].prices, (std::vector<double>{100, 101.5, 99}));
    Simulator sim(s);
    std::vector<double> seen;
    // The simulator is never started: the market is stepped by hand with each clock time, so no
    // time query is needed to move it.
    sim.With([&](TradeServer& t) {
        seen.push_back(t.market().Price("AG"));
        for (int i = 0; i < 7; ++i) {
            t.market().Step(t.clock().Tick());
            seen.push_back(t.market().Price("AG"));
        }
    });
    // The first value is read before any step. 08:59:58 lies before the first entry and still
    // gives 100, 09:00:01 keeps 100, 101.5 holds from 09:00:02 to 11:29:59, and 99 stays after the
    // last entry at 11:30:00.
    EXPECT_EQ(seen, (std::vector<double>{100, 100, 100, 100, 101.5, 101.5, 99, 99}));
}

TEST(ScenarioFile, AFileBeyondTheLimitIsRefusedUnread) {
    std::string dir = CsvFolder();
    // With the line break the file is one byte over the limit.
    Write(dir + "huge.ini", std::string(kMaxScenarioBytes, ';') + "\n");
    // /dev/zero never ends and reports no useful size, so the limit has to act on the bytes read
    // and not on the file's stated length.
    for (const std::string& path : {dir + "huge.ini", std::string("/dev/zero")}) {
        try {
            LoadScenario(path);
            ADD_FAILURE() << path << " accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), path + ": the scenario is larger than 1 MiB; is this a scenario?");
        }
    }
}

TEST(PathCsv, ErrorsNameTheFileAndLine) {
    std::string dir = CsvFolder();
    struct Case {
        const char* csv;
        const char* says;    // after "FILE:"
    } cases[] = {
        {"09:00:00,100\ntime,price\n", "2: a time must be HH:MM:SS: time"},
        {"09:00:00,100,3\n", "1: expected HH:MM:SS,PRICE"},
        {"9:00:00,100\n", "1: a time must be HH:MM:SS: 9:00:00"},
        {"09:00:60,100\n", "1: a time must be HH:MM:SS"},
        {"09:00:01,100\n09:00:01,101\n", "2: times must rise: 09:00:01"},
        {"09:00:02,100\n\n09:00:01,101\n", "3: times must rise"},
        {"09:00:00,abc\n", "1: not a price above 0 and below 10^12: abc"},
        {"09:00:00,0\n", "1: not a price above 0 and below 10^12: 0"},
        {"09:00:00,\n", "1: not a price above 0"},
        {"09:00:00,inf\n", "1: not a price above 0 and below 10^12: inf"},
        {"09:00:00,1e12\n", "1: not a price above 0 and below 10^12: 1e12"},
        {"# a comment\n09:00:00,100 ", "1: a line is longer than 256 bytes"},    // padded below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csv);
        std::string csv = c.csv;
        if (csv.back() == ' ') csv = std::string(300, ' ') + csv;
        Write(dir + "bad.csv", csv);
        try {
            ParseScenario("[contract AG]\npath_csv = " + dir + "bad.csv\n", "s.ini");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            // The message must name the price file and its line, not s.ini, where the path is
            // written.
            EXPECT_EQ(std::string(e.what()).rfind(dir + "bad.csv:" + c.says, 0), 0u) << e.what();
        }
    }
    // Mistakes of the scenario itself stand at the scenario's line.
    Write(dir + "empty.csv", "# nothing yet\n");
    Write(dir + "good.csv", "09:00:00,100\n");
    struct Wrong {
        std::string text, says;
    } wrongs[] = {
        {"[contract AG]\npath_csv = missing.csv\n", dir + "s.ini:2: cannot read the price file " + dir + "missing.csv"},
        {"[contract AG]\npath_csv = empty.csv\n", dir + "s.ini:2: the price file " + dir + "empty.csv holds no prices"},
        {"[contract AG]\nprices = 1\npath_csv = good.csv\n", dir + "s.ini:3: a contract takes prices or path_csv, not both"},
        {"[contract AG]\npath_csv = good.csv\nprices = 1\n", dir + "s.ini:3: a contract takes prices or path_csv, not both"},
        {"[contract AG]\npath_csv = good.csv\npath_csv = good.csv\n", dir + "s.ini:3: a contract takes prices or path_csv"},
        {"[contract AG]\npath_csv = good.csv\nloop = 1\n", dir + "s.ini:1: contract AG: loop does not apply to a path_csv"},
        // An endless file ends within one line's worth of bytes.
        {"[contract AG]\npath_csv = /dev/zero\n", "/dev/zero:1: a line is longer than 256 bytes; is this a price file?"},
        {"[contract AG]\nprices = 100, 1e308\n", dir + "s.ini:2: not a price above 0 and below 10^12: 1e308"},
    };
    for (const auto& w : wrongs) {
        SCOPED_TRACE(w.text);
        try {
            ParseScenario(w.text, dir + "s.ini");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(w.says, 0), 0u) << e.what();
        }
    }
}

}  // namespace
}  // namespace veldsim
