// The control path that demos and tests drive the market with, and the verbose log in JSON.
#include <sstream>

#include "sim_fixture.h"

namespace veldsim::test {
namespace {

// Each test starts with a logged-in user, so the order and query helpers have a session to send.
// Control commands carry no session and go over a connection of their own.
class Control : public SimFixture {
protected:
    // The base set-up has to run first, because the login needs its simulator. A login's RETCODE
    // is the new session number, so only a positive value counts as success; a fatal failure here
    // keeps the test body from running.
    void SetUp() override {
        SimFixture::SetUp();
        session_ = Login();
        ASSERT_GT(std::atol(session_.c_str()), 0);
    }

    // A status of -1 means that no HTTP answer came at all.
    struct Said {
        int status = 0;
        std::string text;
    };
    // The command is posted exactly as given, line ends included, so that malformed text reaches
    // the server unchanged. A failed exchange becomes -1, which fails the callers' comparisons
    // with 200 or 400 instead of dereferencing an empty result.
    Said Command(const std::string& command) {
        httplib::Client c("127.0.0.1", sim_->Port());
        auto res = c.Post("/control", command, "text/plain");
        if (!res) return {-1, "(no reply)"};
        return {res->status, res->body};
    }
};

TEST_F(Control, StepMovesThePathAndFillsRestingOrders) {
    // A buy of two lots at 97.00 rests while the market stands at 100.
    EXPECT_EQ(Value(Submit("1", "97.00", "2"), "RETCODE"), "0");
    std::string no = LastOrderNo();
    Said s = Command("step 2");    // 101, 99: still above the limit
    EXPECT_EQ(s.status, 200);
    // A multiple step reports only the prices it ends on: 101 was passed on the way to 99.
    EXPECT_EQ(s.text, "ok\nAG 99.00\nOLD 50.00\n");
    EXPECT_EQ(Value(OrderRecord(no), "STA"), "1");
    // The third step brings 97.00, equal to the buy's limit, and that is enough to fill it.
    EXPECT_EQ(Command("step").text, "ok\nAG 97.00\nOLD 50.00\n");
    EXPECT_EQ(Value(OrderRecord(no), "STA"), "3");
    auto fills = Records(Trades());
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(Value(fills[0], "PR"), "97.00");
    // The fill is named in the next time reply, as one that a step of the clock made.
    EXPECT_EQ(Count(Time(), "<TDS>"), 1);
}

TEST_F(Control, PriceHoldsUntilTheNextStepAndFillsAtTheOrdersLimit) {
    // A sell at 120.00 rests above the market's 100. When the price is then set to 125.50, it
    // trades at its own limit of 120.00, not at the better price.
    EXPECT_EQ(Value(Submit("2", "120.00", "1"), "RETCODE"), "0");
    std::string no = LastOrderNo();
    // The command takes the contract with its 99 prefix, while the answer names it without.
    EXPECT_EQ(Command("price 99AG 125.5").text, "ok\nAG 125.50\nOLD 50.00\n");
    EXPECT_EQ(Value(OrderRecord(no), "STA"), "3");
    // A new order that the set price reaches fills at once at that price.
    EXPECT_EQ(Value(Submit("1", "130.00", "1"), "RETCODE"), "0");
    auto fills = Records(Trades());
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(Value(fills[0], "PR"), "120.00");
    EXPECT_EQ(Value(fills[1], "PR"), "125.50");
    // The next step takes the path up again where it was: 101.
    EXPECT_EQ(Command("step").text, "ok\nAG 101.00\nOLD 50.00\n");
}

TEST_F(Control, ResetStartsTheDayAgain) {
    // This buy fills at once at 100, and the two time queries move clock and price, so there are
    // orders, a fill, a position and a later time for the reset to undo.
    EXPECT_EQ(Value(Submit("1", "130.00", "1"), "RETCODE"), "0");
    Time();
    Time();
    sim_->SetFault("firm_info", ParseFault("refuse"));
    EXPECT_EQ(Command("reset").text, "ok\nAG 100.00\nOLD 50.00\n");
    EXPECT_EQ(Value(Orders(), "RETCODE"), "-100");    // the sessions are gone
    session_ = Login();
    // Session numbers begin again too, so the first login of the new day gets the first number.
    EXPECT_EQ(session_, "8001");
    EXPECT_TRUE(Records(Orders()).empty());
    EXPECT_EQ(Value(Firm(), "UF"), "100000.00");        // the fault went with the old day
    // Without the reset this third time query would have answered 09:00:02.
    EXPECT_EQ(Value(Time(), "CU_T"), "08:59:58");
}

TEST_F(Control, BadCommandsAreRefusedAndChangeNothing) {
    // The resting buy is the witness: a bad command that lowered the price to 97.00 or below would
    // fill it, and the STA check after the loop would no longer see 1.
    EXPECT_EQ(Value(Submit("1", "97.00", "1"), "RETCODE"), "0");
    for (const char* bad : {"", "step 0", "step -2", "step 2x", "step 100001", "step 1 2", "price AU 100",
                            "price AG 0", "price AG -5", "price AG abc", "price AG nan", "price AG inf", "price AG 1e308",
                            "price AG 1e12", "price AG", "reset now",
                            "jump", "step 1\nstep 2"}) {
        SCOPED_TRACE(bad);
        Said s = Command(bad);
        EXPECT_EQ(s.status, 400);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(s.text.rfind("error: ", 0), 0u) << s.text;
    }
    EXPECT_EQ(Value(OrderRecord(LastOrderNo()), "STA"), "1");
    // The answer of 101 shows that the path had not moved from its start. A line end after the
    // command is accepted, although a second command after one is refused above.
    EXPECT_EQ(Command("step\r\n").text, "ok\nAG 101.00\nOLD 50.00\n");
    EXPECT_EQ(Command("price AG 999999999999.99").status, 200);    // the largest that the field holds
}

// GET shows the market as JSON, and reading it twice changes nothing.
TEST_F(Control, GetShowsTheMarketAndChangesNothing) {
    EXPECT_EQ(Value(Submit("1", "97.00", "2"), "RETCODE"), "0");     // rests: AG stands at 100
    EXPECT_EQ(Value(Submit("1", "100.00", "1"), "RETCODE"), "0");    // fills at once
    httplib::Client c("127.0.0.1", sim_->Port());
    auto state = c.Get("/control");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_EQ(state->get_header_value("Content-Type"), "application/json; charset=utf-8");
    const std::string& j = state->body;
    EXPECT_EQ(j.rfind("{\"clock\":{\"date\":\"", 0), 0u) << j;
    EXPECT_NE(j.find("\"prices\":{\"AG\":100.00,\"OLD\":50.00}"), std::string::npos) << j;
    // Only the second order has traded, hence one lot at an average of 100.
    EXPECT_NE(j.find("\"positions\":[{\"code\":\"AG\",\"buy\":{\"qty\":1,\"avg\":100.0000}"), std::string::npos) << j;
    EXPECT_NE(j.find("\"orders\":[{\"no\":"), std::string::npos) << j;
    EXPECT_NE(j.find("\"price\":97.00,\"qty\":2,\"filled\":0,\"state\":\"1\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"funds\":{\"IF\":"), std::string::npos) << j;
    EXPECT_EQ(j.find("\"price\":100.00,\"qty\":1"), std::string::npos) << "a filled order is not resting: " << j;
    // Both paths give the same document, and comparing it byte for byte would expose a clock,
    // price or order that the first read had changed.
    auto again = c.Get("/state");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, j);
    EXPECT_EQ(c.Get("/elsewhere")->status, 404);
}

// This test builds its own simulator because the log options are passed at construction. The
// stream is declared before the simulator and so outlives it.
TEST(JsonLog, OneObjectPerLineAndExchange) {
    std::ostringstream log;
    SimOptions options;
    options.verbose = true;
    options.json = true;
    options.log = &log;
    Simulator sim(ParseScenario(kTestScenario), options);
    ASSERT_TRUE(sim.Start(0));
    // Each fault is limited to one use, so it marks a single exchange and leaves the others
    // normal.
    sim.SetFault("querytrade", ParseFault("garbage,times=1"));
    sim.SetFault("firm_info", ParseFault("refuse,times=1"));
    WireClient client(sim);
    std::string session = Value(client.Post(LoginBody("7001", "pw&1")), "RETCODE");
    client.Post(LoginBody("7001", "wrong"));
    client.Post(QueryTradeBody("7001", session));
    WireClient(sim).Post(FirmInfoBody("7001", session));
    httplib::Client("127.0.0.1", sim.Port()).Post("/control", "step", "text/plain");
    // Stopping comes before the log is read, so the server is no longer writing to the stream.
    sim.Stop();

    std::vector<std::string> lines;
    std::istringstream in(log.str());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Two logins, a trade query, a funds query and a control command make five lines; a line break
    // left unescaped in a reply would add more.
    ASSERT_EQ(lines.size(), 5u) << log.str();
    for (const auto& l : lines) {
        EXPECT_EQ(l.front(), '{');
        EXPECT_EQ(l.back(), '}');
        EXPECT_NE(l.find("\"time\":\"20"), std::string::npos);
        // The search stops at the ampersand so that it would also find the password in its escaped
        // form, where the ampersand begins an entity.
        EXPECT_EQ(l.find("pw&"), std::string::npos);    // passwords never reach the log
    }
    auto has = [&](size_t i, const std::string& part) {
        EXPECT_NE(lines[i].find(part), std::string::npos) << lines[i];
    };
    // A login arrives without a session, so that field is null and the new number appears as the
    // retcode.
    has(0, "\"request\":\"userlogin\",\"user\":\"7001\",\"session\":null,\"retcode\":" + session + ",\"fault\":null");
    has(0, "<PASSWORD>***");
    has(0, "\"reply\":\"<?xml version=\\\"1.0\\\" encoding=\\\"GB2312\\\"?>\\n<KORA_MOBILE>");
    has(1, "\"retcode\":-1,");
    // A garbage reply yields no code to log, so the retcode is null although the session is known.
    has(2, "\"request\":\"querytrade\",\"user\":\"7001\",\"session\":" + session + ",\"retcode\":null,\"fault\":\"garbage\"");
    has(3, "\"fault\":\"refused\",\"delay_ms\":0,");
    has(3, "\"reply\":null}");
    has(4, "\"control\":\"step\",\"status\":200,\"answer\":\"ok\\nAG 101.00\\nOLD 50.00\\n\"}");
    // The garbage reply's broken bytes stand as U+FFFD, and no control byte stays unescaped.
    for (char c : lines[2]) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
}

}  // namespace
}  // namespace veldsim::test
