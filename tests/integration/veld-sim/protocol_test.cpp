// Log-in, sessions, passwords, the clock, the contract and firm replies, faults, the connection
// and the log, as a client of the server sees them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "request_reader.h"
#include "sim_fixture.h"

namespace veldsim::test {
namespace {

// Drives a simulator running in the test process over HTTP and checks its replies by the tags in
// them. SetUp starts a fresh server on the small fixed trading day before each test, so no
// session, password or fault carries over. A test logs in, keeps the RETCODE text as its session
// and sends that with each later request; the fixture's shorthand calls read it from session_, so
// it has to be set before them. Tests that need another scenario or other options restart the
// server with StartWith and log in afterwards. One test leaves the client out and speaks through a
// raw socket.
class Protocol : public SimFixture {};

TEST_F(Protocol, LoginGivesAPositiveSessionPerLoginAndTheUsersDetails) {
    // The password holds '&', which arrives as an entity.
    std::string reply = Post(LoginBody("7001", "pw&1"));
    // atol gives 0 for text that is no number, "(missing)" included, so a reply without RETCODE
    // fails the check for a positive session.
    long first = std::atol(Value(reply, "RETCODE").c_str());
    EXPECT_GT(first, 0);
    EXPECT_EQ(Value(reply, "NAME"), "测试客户");
    EXPECT_EQ(Value(reply, "CHG_PWD"), "0");
    EXPECT_EQ(Value(reply, "LAST_IP"), "192.0.2.7");
    EXPECT_EQ(Value(reply, "LAST_TIME"), "2013-04-17 15:00:00");

    reply = Post(LoginBody("7001", "pw&1"));
    long second = std::atol(Value(reply, "RETCODE").c_str());
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(Value(reply, "LAST_IP"), "127.0.0.1");    // the previous log-in's
    // The first log-in was stamped with the clock list's first entry. Logging in reads the clock
    // without moving it on, so that entry is still there for the first time query.
    EXPECT_EQ(Value(reply, "LAST_TIME"), "2013-04-18 08:59:58");
}

TEST_F(Protocol, RefusedLoginsCarryNoSessionAndSayWhy) {
    struct Case {
        const char* user;
        const char* password;
        const char* message;
    } cases[] = {
        {"7001", "wrong", "密码不正确"},
        {"7001", "PW&1", "密码不正确"},    // letter case counts
        {"7001", "", "密码不正确"},
        {"9999", "pw&1", "用户不存在"},
    };
    for (const auto& c : cases) {
        std::string reply = Post(LoginBody(c.user, c.password));
        // Any value below 1 is a refusal, and a missing RETCODE would count as one too, since atol
        // turns it into 0. The message check below makes sure that the server really gave its
        // reason.
        EXPECT_LT(std::atol(Value(reply, "RETCODE").c_str()), 1) << c.user << " " << c.password;
        EXPECT_NE(Value(reply, "MESSAGE").find(c.message), std::string::npos) << c.user << " " << c.password;
    }
    // On the wire the message is GB2312: the library searches its bytes.
    Post(LoginBody("7001", "wrong"));
    // LastWire holds the body as received, before Post converts it to UTF-8. These ten bytes are
    // the five characters of the wrong-password message, two bytes each.
    EXPECT_NE(client_->LastWire().find("\xC3\xDC\xC2\xEB\xB2\xBB\xD5\xFD\xC8\xB7"), std::string::npos);
}

TEST_F(Protocol, EveryRequestAfterLoginNeedsAKnownSessionOfItsOwnUser) {
    std::string mine = Login("7001", "pw&1");
    std::string theirs = Login("7002", "other");
    struct Case {
        const char* what;
        std::string user, session;
    } cases[] = {
        {"unknown session", "7001", "99999"},
        {"empty session", "7001", ""},
        {"not a number", "7001", "abc"},
        {"another user's session", "7001", theirs},
    };
    // Four bad sessions times nine request kinds make 36 posts. The user id is a real one
    // throughout, so the session alone is what gets each of them refused.
    for (const auto& c : cases) {
        const std::string bodies[] = {
            FirmInfoBody(c.user, c.session),
            OrderSubmitBody(c.user, "", "1", "99AG", "99", "1", "1", "2", c.session),
            OrderCancelBody(c.user, "1001", c.session),
            QueryTradeBody(c.user, c.session),
            SysTimeBody(c.user, c.session),
            OrderQueryBody(c.user, c.session),
            HoldingQueryBody(c.user, c.session),
            QueryCommodityBody(c.user, c.session),
            ChangePasswordBody(c.user, "pw&1", "new", c.session),
        };
        for (const auto& body : bodies) {
            std::string reply = Post(body);
            EXPECT_EQ(Value(reply, "RETCODE"), "-100") << c.what << ": " << RequestName(body);
            EXPECT_NE(Value(reply, "MESSAGE"), "") << c.what;
        }
    }
    // Nothing of that reached the market or the password.
    EXPECT_EQ(Value(Post(QueryTradeBody("7001", mine)), "RETCODE"), "-202");
    // The change requests above carried the correct old password, so only the session check kept
    // "new" from being stored.
    EXPECT_GT(std::atol(Login("7001", "pw&1").c_str()), 0);
}

TEST_F(Protocol, ChangePasswordReplacesTheStoredPassword) {
    std::string session = Login();
    std::string refused = Post(ChangePasswordBody("7001", "not-it", "fresh", session));
    EXPECT_NE(Value(refused, "RETCODE"), "0");
    EXPECT_NE(Value(refused, "MESSAGE"), "");
    // A refused change leaves the old password in force. This log-in also opens another session,
    // yet the earlier one stays valid and is used for the next change.
    EXPECT_GT(std::atol(Login("7001", "pw&1").c_str()), 0);

    // The new password mixes Chinese characters with angle brackets, so it has to survive both the
    // GB2312 conversion and the entity decoding to match at the log-in below.
    EXPECT_EQ(Value(Post(ChangePasswordBody("7001", "pw&1", "新密码<1>", session)), "RETCODE"), "0");
    EXPECT_LT(std::atol(Login("7001", "pw&1").c_str()), 1);
    EXPECT_GT(std::atol(Login("7001", "新密码<1>").c_str()), 0);
}

TEST_F(Protocol, TimeListCrossesTheMorningOpeningAndClosingThenHolds) {
    user_ = "7001";
    session_ = Login();
    // The scenario lists five times and this asks six: each query takes one entry, and once the
    // list is used up the last one, 11:30:00, is repeated.
    const char* expected[] = {"08:59:58", "09:00:00", "09:00:02", "11:29:59", "11:30:00", "11:30:00"};
    for (const char* t : expected) {
        std::string reply = Time();
        EXPECT_EQ(Value(reply, "RETCODE"), "0");
        EXPECT_EQ(Value(reply, "CU_D"), "2013-04-18");
        EXPECT_EQ(Value(reply, "CU_T"), t);
        // DAY is sent only when the scenario sets a day, which the default one does not.
        EXPECT_EQ(Count(reply, "<DAY>"), 0);
    }
}

TEST_F(Protocol, TimeReplyCarriesDayAndListEntriesMayCarryTheirOwnDate) {
    Scenario s = ParseScenario(kTestScenario);
    s.clock.day = 20;
    // The first entry has a time only and takes the clock's date; the second brings its own date,
    // which moves the reply on to the next day.
    s.clock.times = {"23:59:59", "2013-04-19 00:00:01"};
    // SetUp has already started the default scenario, so this replaces both simulator and client.
    // The log-in has to come after it.
    StartWith(s);
    session_ = Login();
    std::string t1 = Time();
    EXPECT_EQ(Value(t1, "DAY"), "20");
    EXPECT_EQ(Value(t1, "CU_D") + " " + Value(t1, "CU_T"), "2013-04-18 23:59:59");
    std::string t2 = Time();
    EXPECT_EQ(Value(t2, "CU_D") + " " + Value(t2, "CU_T"), "2013-04-19 00:00:01");
}

TEST_F(Protocol, ContractListAndFirmInformationCarryTheTagsTheLibraryReads) {
    session_ = Login();
    auto contracts = Records(Post(QueryCommodityBody("7001", session_)));
    ASSERT_EQ(contracts.size(), 2u);
    EXPECT_EQ(Value(contracts[0], "CO_I"), "AG");
    EXPECT_EQ(Value(contracts[0], "MA_I"), "SG");
    EXPECT_EQ(Value(contracts[0], "CO_N"), "白银");
    EXPECT_EQ(Value(contracts[0], "CT_S"), "10");
    EXPECT_EQ(Value(contracts[0], "SPREAD"), "1");
    EXPECT_EQ(Value(contracts[0], "STA"), "0");
    EXPECT_EQ(Value(contracts[1], "STA"), "2");

    std::string firm = Firm();
    EXPECT_EQ(Value(firm, "RETCODE"), "0");
    // The search starts at CDS so that only the customer list is read. If CDS were absent, find
    // would return npos and substr would throw, which fails the test.
    std::string cds = firm.substr(firm.find("<CDS>"));
    EXPECT_EQ(Value(cds, "CD"), "01");
    EXPECT_EQ(Count(cds, "<CD>"), 2);
    for (const char* tag : {"IF", "CM", "CF", "RM", "RF", "OR_F", "OT_F", "UF", "FEE", "PL", "EQT", "IOF", "HPF", "OC", "PGF"}) {
        // Only the tag's presence is checked here; an empty value passes.
        EXPECT_NE(Value(firm, tag), "(missing)") << tag;
    }
    EXPECT_EQ(Value(firm, "UF"), "100000.00");
}

TEST_F(Protocol, FaultsPlayOnTheirRequestNameForAsManyTimesAsAsked) {
    session_ = Login();
    FaultSpec refuse = ParseFault("refuse,times=1");
    sim_->SetFault("querytrade", refuse);
    // The fault's single use is spent on this request, so the next one gets the ordinary
    // empty-list answer.
    EXPECT_EQ(Trades(), "(no reply)");
    EXPECT_EQ(Value(Trades(), "RETCODE"), "-202");    // played once only

    sim_->SetFault("holding_query", ParseFault("drop"));
    EXPECT_EQ(Holdings(), "(no reply)");
    // Without times= the fault is not used up by its first request, so the second is dropped as
    // well.
    EXPECT_EQ(Holdings(), "(no reply)");

    sim_->SetFault("firm_info", ParseFault("garbage"));
    std::string garbage = Firm();
    EXPECT_NE(garbage, "(no reply)");
    EXPECT_EQ(Count(garbage, "<RETCODE>"), 0);

    sim_->SetFault("ordersubmit", ParseFault("retcode=-307,message=暂停交易, 请稍后"));
    std::string refused = Submit("1", "99", "1");
    EXPECT_EQ(Value(refused, "RETCODE"), "-307");
    EXPECT_EQ(Value(refused, "MESSAGE"), "暂停交易, 请稍后");
    // The fault answered in place of the market, so no order was entered.
    EXPECT_TRUE(Records(Orders()).empty());

    sim_->SetFault("*", ParseFault("delay=5"));
    // This is still the list's first time, because none of the requests above was a time query.
    EXPECT_EQ(Value(Time(), "CU_T"), "08:59:58");    // a delay still answers

    // The drop on holding_query is still set at this point; without clearing it the next line
    // would get no reply.
    sim_->ClearFaults();
    EXPECT_EQ(Value(Holdings(), "RETCODE"), "-202");
}

// Two HTTP/1.0 requests that ask for keep-alive travel on one connection, as the library sends them.
TEST_F(Protocol, Http10KeepAliveServesSeveralRequestsOnOneConnection) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(sim_->Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Converted before the header is built, because Content-Length counts the GB2312 bytes and not
    // the UTF-8 ones.
    std::string body = Utf8ToGb(LoginBody("7001", "pw&1"));
    std::string request = "POST /trade HTTP/1.0\r\nUser-Agent: rimo\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
        std::string got;
        char buf[4096];
        // The server keeps the connection open, so waiting for its end would block. The closing
        // tag marks the end of the reply, and the search runs over all bytes so far because the
        // tag may be split between two reads.
        while (got.find("</KORA_MOBILE>") == std::string::npos) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            ASSERT_GT(n, 0) << "connection closed in round " << round;
            got.append(buf, n);
        }
        // HTTP/1.0 closes after each reply by default, so the server has to state that it keeps
        // the connection.
        EXPECT_NE(got.find("Connection: Keep-Alive"), std::string::npos);
        EXPECT_GT(std::atol(Value(got, "RETCODE").c_str()), 0);
    }
    close(fd);
}

TEST_F(Protocol, VerboseLogShowsRequestsAndRepliesInUtf8WithoutPasswords) {
    std::ostringstream log;
    SimOptions options;
    options.verbose = true;
    options.log = &log;
    StartWith(ParseScenario(kTestScenario), options);
    Login("7001", "pw&1");
    std::string text = log.str();
    EXPECT_NE(text.find("userlogin"), std::string::npos);
    EXPECT_NE(text.find("测试客户"), std::string::npos);
    EXPECT_NE(text.find("<PASSWORD>***</PASSWORD>"), std::string::npos);
    // The password travels with its ampersand as an entity, so this is the form an unmasked
    // request would leave in the log.
    EXPECT_EQ(text.find("pw&amp;1"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace veldsim::test
