// The market watch against the scripted reply server: the timetable driven through successive
// server times, the followed order with its new fills and its corrected state, the journal, the
// connection shared with the host's requests, and stopping. Log-in starts the watcher; the seam
// shortens its wait between rounds so that a test takes many rounds in little time.
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_layout.h"
#include "platform/platform.h"
#include "scripted_server.h"
#include "session/session_state.h"
#include "watch/market_watch.h"

namespace orva::test {
namespace {

constexpr std::uint32_t kRoundMs = 20;
constexpr std::uint32_t kMarket = 0x1E, kNewFill = 0x16, kOrderChanged = 0x15;

using replies::Reply;

ScriptedReply Dropped()
{
    ScriptedReply reply = Reply("<RETCODE>0</RETCODE>\n<CU_T>18:00:00</CU_T>\n<MESSAGE>cut short</MESSAGE>\n");
    reply.dropMidBody = true;
    return reply;
}

// The log-in's own time reply fixes the trade date; it carries no clock, so the watcher's first
// reading is its own.
const char kLoginTimeReply[] = "<RETCODE>0</RETCODE><CU_D>2013-04-18</CU_D>";

std::string TimeReply(const std::string& clock, const std::string& tail = "")
{
    return "<RETCODE>0</RETCODE>\n<CU_D>2013-04-18</CU_D>\n<CU_T>" + clock + "</CU_T>\n" + tail;
}

std::string Tds(const std::string& orderNumber) { return "<TDS><OR_N>" + orderNumber + "</OR_N></TDS>\n"; }

std::string Fill(const std::string& tradeNo, const std::string& orderNo, int qty, const std::string& seF = "1")
{
    return "<REC><TR_N>" + tradeNo + "</TR_N><OR_N>" + orderNo + "</OR_N><TI>2013-04-18 10:00:01</TI>"
           "<TY>1</TY><SE_F>" + seF + "</SE_F><CO_I>99AG</CO_I><PR>4000.5</PR><QTY>" + std::to_string(qty) +
           "</QTY></REC>\n";
}

std::string Order(const std::string& orderNo, int qty, int bal, const std::string& sta, const std::string& seF = "1")
{
    return "<REC><OR_N>" + orderNo + "</OR_N><TIME>2013-04-18 09:59:00</TIME><TYPE>1</TYPE><SE_F>" + seF +
           "</SE_F><CO_I>99AG</CO_I><PRI>4000</PRI><QTY>" + std::to_string(qty) + "</QTY><BAL>" +
           std::to_string(bal) + "</BAL><WD_T>0</WD_T><STA>" + sta + "</STA></REC>\n";
}

std::string List(const std::string& records) { return "<RETCODE>0</RETCODE>\n" + records; }

struct Notice {
    std::uint32_t code = 0;
    std::uintptr_t lParam = 0;
    std::string block;      // the record, when the notice carries one
};

std::string Text(const std::string& block, std::size_t offset) { return block.c_str() + offset; }
std::int32_t Int(const std::string& block, std::size_t offset)
{
    std::int32_t v;
    std::memcpy(&v, block.data() + offset, sizeof v);
    return v;
}

// The texts of the journal's entries after the log-in's two, in order.
std::vector<std::string> JournalTexts(const std::string& plain)
{
    std::vector<std::string> texts;
    std::size_t at = 0;
    while (at < plain.size()) {
        std::size_t end = plain.find("\r\n", at);
        if (end == std::string::npos) end = plain.size();
        const std::size_t prefixEnd = plain.find("> ", at);
        texts.push_back(prefixEnd < end ? plain.substr(prefixEnd + 2, end - prefixEnd - 2) : plain.substr(at, end - at));
        at = end + 2;
    }
    if (texts.size() >= 2) texts.erase(texts.begin(), texts.begin() + 2);
    return texts;
}

class MarketWatchTest : public HostLayout {
protected:
    void SetUp() override
    {
        HostLayout::SetUp();
        SetMarketWatchIntervalForTesting(kRoundMs);
        WriteServers({{"one", 1, server.Url()}});
        server.SetDefault("userlogin", Reply("<RETCODE>12345</RETCODE><NAME>n</NAME>"));
        server.SetDefault("sys_time_query", Reply(kLoginTimeReply));
        server.SetDefault("querytrade", Reply(List("")));
        server.SetDefault("my_weekorder_query", Reply(List("")));
        server.Queue("sys_time_query", Reply(kLoginTimeReply));
        // The folder exists before log-in, so that a test can lay its files out first.
        MakeHostFolder("CFG/10086/tradelog");
        WriteUserFile("veldooc.ini", "[oc]\r\ndate=20130418\r\n");
    }

    void TearDown() override
    {
        HostLayout::TearDown();
        SetMarketWatchIntervalForTesting(0);
    }

    void WriteUserFile(const std::string& name, const std::string& bytes) { WriteHostFile("CFG/10086/" + name, bytes); }
    std::string ReadUserFile(const std::string& name) { return ReadHostFile("CFG/10086/" + name); }
    std::string Journal() { return ReadHostFile("CFG/10086/tradelog/20130418tradeodr.txt"); }

    void LogIn()
    {
        ASSERT_EQ(Login("10086", "secret"), 0);
        for (const Notice& n : Take(0)) ASSERT_TRUE(n.code == 3 || n.code == 9) << n.code;
    }

    // Waits until the server has seen count requests of that name.
    void AwaitRequests(const char* name, std::size_t count)
    {
        for (int i = 0; i < 1000 && server.RequestsNamed(name).size() < count; ++i) plat::SleepMs(10);
        ASSERT_GE(server.RequestsNamed(name).size(), count) << name;
    }
    // Waits until the round that took the nth time reply (the log-in's is the first) has ended: the
    // next round has begun.
    void AwaitRoundsThrough(std::size_t nthTimeReply) { AwaitRequests("sys_time_query", nthTimeReply + 1); }

    // Every notice posted so far (waiting waitMs for each further one), blocks copied and returned.
    // After log-out the blocks are gone with their pool: keepBlocks false leaves them unread.
    std::vector<Notice> Take(std::uint32_t waitMs = 0, bool keepBlocks = true)
    {
        std::vector<Notice> notices;
        OrvaNotice raw;
        while (OrvaNextNotice(queue_, waitMs, &raw) == 1) {
            Notice n;
            n.code = static_cast<std::uint32_t>(raw.wParam);
            n.lParam = raw.lParam;
            // Only notice 0x1e carries a number rather than a block.
            if (keepBlocks && n.code != kMarket && raw.lParam != 0) {
                n.block.assign(reinterpret_cast<const char*>(raw.lParam), kResultBlockSize);
                TraderDllFree(reinterpret_cast<void*>(raw.lParam));
            }
            notices.push_back(n);
        }
        return notices;
    }

    std::vector<std::string> RequestNames()
    {
        std::vector<std::string> names;
        for (const RecordedRequest& r : server.Requests()) names.push_back(r.name);
        return names;
    }

    // From now on the request hook files the market notices by the time reply whose round posted
    // them: roundEvents_[0] for the log-in's reply, [1] for the first round's, and so on.
    void CollectMarketEventsPerRound()
    {
        server.OnRequest([this](const RecordedRequest& request) {
            if (request.name != "sys_time_query") return;
            std::lock_guard<std::mutex> lock(roundsMutex_);
            if (!roundEvents_.empty())
                for (const Notice& n : Take(0))
                    if (n.code == kMarket) roundEvents_.back().push_back(n.lParam);
            roundEvents_.emplace_back();
        });
    }

    std::mutex roundsMutex_;
    std::vector<std::vector<std::uintptr_t>> roundEvents_;
    ScriptedServer server;      // last, so that it is gone before what its hook uses
};

// ---------------------------------------------------------------------------------------------
// The timetable

// One session walks through the Part's crossings. A round's notices are all posted before the next
// round sends its time query, so the server's request hook collects them round by round.
TEST_F(MarketWatchTest, TimetableThroughSuccessiveServerTimes)
{
    struct Step {
        const char* clock;      // null: a reply without CU_T; "drop": the exchange fails
        std::uintptr_t event;   // 0 none, 1 opened, 2 closed
    };
    const Step steps[] = {
        {"10:00:00", 0},                    // the first reading announces nothing, even when open
        {"11:29:59", 0}, {"11:30:00", 2},
        {"10:00:00", 0},                    // back inside the morning: its opening lies before
        {"14:00:00", 1},                    // 11:30 and 13:30 crossed: only the opening at 13:30
        {"15:59:59", 0}, {"16:00:00", 2},
        {"18:49:59", 0}, {"18:50:00", 1},
        {"18:58:59", 0}, {"18:59:00", 2},
        {"18:59:59", 0}, {"19:00:00", 1},
        {"23:59:59", 0}, {"00:00:01", 0},   // both inside the evening session
        {"02:59:59", 0},
        {nullptr, 0}, {"drop", 0},          // neither moves the last time ...
        {"03:00:00", 2},                    // ... so 03:00 is still a crossing
        {"06:59:59", 0}, {"07:00:00", 0},   // a new trading day begins quietly
        {"08:59:58", 0}, {"09:00:00", 1}, {"09:00:02", 0},
    };
    for (const Step& step : steps) {
        if (step.clock == nullptr) server.Queue("sys_time_query", Reply("<RETCODE>-5</RETCODE><MESSAGE>x</MESSAGE>"));
        else if (std::strcmp(step.clock, "drop") == 0) server.Queue("sys_time_query", Dropped());
        else server.Queue("sys_time_query", Reply(TimeReply(step.clock)));
    }

    CollectMarketEventsPerRound();
    LogIn();
    // Once the round after the last step has begun, the hook has collected the last step's round.
    AwaitRoundsThrough(2 + std::size(steps));

    std::lock_guard<std::mutex> lock(roundsMutex_);
    const auto& events = roundEvents_;
    ASSERT_GE(events.size(), 2 + std::size(steps));
    std::vector<std::string> expectedJournal;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(std::string("round ") + std::to_string(i + 1) + " at " + (steps[i].clock ? steps[i].clock : "none"));
        const std::vector<std::uintptr_t> expected =
            steps[i].event == 0 ? std::vector<std::uintptr_t>{} : std::vector<std::uintptr_t>{steps[i].event};
        EXPECT_EQ(events[i + 1], expected);
        if (steps[i].event != 0) expectedJournal.push_back(steps[i].event == 1 ? "开盘" : "收盘");
    }
    EXPECT_EQ(JournalTexts(Journal()), expectedJournal);
    // Nothing but time queries: no reply named an order.
    EXPECT_TRUE(server.RequestsNamed("querytrade").empty());
}

// ---------------------------------------------------------------------------------------------
// Order activity

// Orders 500-502 are known; the snapshot lists only 500. The reply names 500, 501 and 502: 501 is
// followed, every new fill of the day is posted, and only 501's state. The next round finds all
// three in the refreshed snapshot and asks for nothing more.
TEST_F(MarketWatchTest, FollowsTheFirstUnlistedOrderOnceAndJournalsInOrder)
{
    WriteUserFile("veldodr.ini", "[order]\r\n500=1\r\n501=1\r\n502=1\r\n");
    WriteUserFile("veldodr1.ini", "[order]\r\n500=1\r\n");
    const std::string named = TimeReply("09:00:00", Tds("500") + Tds("501") + Tds("502"));
    server.Queue("sys_time_query", Reply(TimeReply("08:59:59")));
    server.Queue("sys_time_query", Reply(named));
    server.SetDefault("sys_time_query", Reply(TimeReply("09:00:03", Tds("500") + Tds("501") + Tds("502"))));
    server.Queue("querytrade", Reply(List(Fill("T1", "501", 2) + Fill("T2", "502", 3))));
    server.Queue("my_weekorder_query", Reply(List(Order("501", 5, 3, "2") + Order("502", 3, 0, "3"))));
    LogIn();
    AwaitRoundsThrough(5);

    const std::vector<Notice> notices = Take();
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[0].code, kMarket);
    EXPECT_EQ(notices[0].lParam, 1u);
    ASSERT_EQ(notices[1].code, kNewFill);
    EXPECT_EQ(Text(notices[1].block, 21), "T1");
    ASSERT_EQ(notices[2].code, kNewFill);
    EXPECT_EQ(Text(notices[2].block, 21), "T2");
    ASSERT_EQ(notices[3].code, kOrderChanged);
    EXPECT_EQ(Text(notices[3].block, 88), "501");
    EXPECT_EQ(Int(notices[3].block, 140), 2);   // as listed: 5 - 3, which the fills confirm

    EXPECT_EQ(server.RequestsNamed("querytrade").size(), 1u);
    EXPECT_EQ(server.RequestsNamed("my_weekorder_query").size(), 1u);
    EXPECT_EQ(ReadUserFile("veldodr1.ini"), ReadUserFile("veldodr.ini"));
    EXPECT_NE(ReadUserFile("veldtrd.ini").find("T1=1"), std::string::npos);
    EXPECT_NE(ReadUserFile("veldtrd.ini").find("T2=1"), std::string::npos);

    // The round's market event first, then the whole time reply that named the order, once.
    const std::vector<std::string> texts = JournalTexts(Journal());
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "开盘");
    EXPECT_EQ(texts[1], named);

    // The requests of the following round came after the time query, on the same connection.
    const std::vector<std::string> names = RequestNames();
    ASSERT_GE(names.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(names.begin() + 1, names.begin() + 6),
              (std::vector<std::string>{"sys_time_query", "sys_time_query", "sys_time_query", "querytrade",
                                        "my_weekorder_query"}));
}

// An order that veldodr.ini does not list stays unlisted in the snapshot: every round that names it
// follows it again. Each case is one round: the order's fills against its listed state.
TEST_F(MarketWatchTest, TheFollowedOrderIsCorrectedFromItsFills)
{
    WriteUserFile("veldtrd.ini", "[trade]\r\nA1=1\r\n");
    WriteUserFile("veldooc.ini", "[oc]\r\ndate=20130418\r\n601=2\r\n");
    struct Case {
        const char* order;
        std::string fills;
        std::string listed;
        std::vector<std::string> posted;    // trade numbers posted as new
        std::int32_t filled, remaining;
        char state, mark;
        const char* status;
        char openClose;
    };
    const Case cases[] = {
        // A close-today order with nothing filled in the list: the fills make 4, one of them
        // already reported (counted, not posted again).
        {"601", Fill("A1", "601", 1, "2") + Fill("A2", "601", 3, "2"), Order("601", 10, 10, "1", "2"), {"A2"},
         4, 6, '1', '3', "部成", '3'},
        {"602", Fill("B1", "602", 4) + Fill("B2", "602", 6) + Fill("X1", "699", 5), Order("602", 10, 10, "1"),
         {"B1", "B2", "X1"}, 10, 0, '0', '3', "已成", '0'},
        // A cancelled order keeps its state and shows the partial cancellation.
        {"603", Fill("C1", "603", 4), Order("603", 10, 10, "5"), {"C1"}, 4, 6, '5', '3', "部撤", '0'},
        // The list already shows at least the fills: posted as parsed.
        {"604", Fill("D1", "604", 4), Order("604", 10, 0, "3"), {"D1"}, 10, 0, '0', '3', "已成", '0'},
    };
    for (const Case& c : cases) {
        server.Queue("sys_time_query", Reply(TimeReply("10:00:00", Tds(c.order))));
        server.Queue("querytrade", Reply(List(c.fills)));
        // The order's REC comes behind another order's, which is not posted.
        server.Queue("my_weekorder_query", Reply(List(Order("1", 1, 1, "1") + c.listed)));
    }
    LogIn();
    AwaitRoundsThrough(1 + std::size(cases));

    std::vector<Notice> notices = Take();
    std::size_t at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        for (const std::string& trade : c.posted) {
            ASSERT_LT(at, notices.size());
            ASSERT_EQ(notices[at].code, kNewFill);
            EXPECT_EQ(Text(notices[at].block, 21), trade);
            EXPECT_EQ(notices[at].block[64], trade[0] == 'A' ? '3' : '0');
            ++at;
        }
        ASSERT_LT(at, notices.size());
        ASSERT_EQ(notices[at].code, kOrderChanged);
        const std::string& record = notices[at].block;
        EXPECT_EQ(Text(record, 88), c.order);
        EXPECT_EQ(Int(record, 136), 10);
        EXPECT_EQ(Int(record, 140), c.filled);
        EXPECT_EQ(Int(record, 144), c.remaining);
        EXPECT_EQ(record[126], c.state);
        EXPECT_EQ(record[125], c.mark);
        EXPECT_EQ(Text(record, 24), c.status);
        EXPECT_EQ(record[102], c.openClose);
        ++at;
    }
    EXPECT_EQ(at, notices.size());
    EXPECT_FALSE(HostFileExists("CFG/10086/veldodr1.ini"));
    const std::string reported = ReadUserFile("veldtrd.ini");
    for (const char* trade : {"A1", "A2", "B1", "B2", "X1", "C1", "D1"}) EXPECT_NE(reported.find(trade), std::string::npos);
}

// Order numbers compare whole, however long, and by their digits after leading zeros: the followed
// order sums its own fills only and is the only order posted. Each case is one round naming the
// order first, with fills and orders whose numbers come close to it.
TEST_F(MarketWatchTest, OrderNumbersAreComparedWhole)
{
    struct Case {
        const char* named;          // in the time reply
        const char* own;            // the order's number as the lists write it
        const char* neighbour;      // another order, close to it
        const char* posted;         // the record's number: its first twelve characters
    };
    const Case cases[] = {
        {"400345678901", "400345678901", "400345678902", "400345678901"},
        {"2147483648", "2147483648", "2147483647", "2147483648"},   // 2^31 and just below
        {"2147483647", "2147483647", "4294967295", "2147483647"},   // 2^31 - 1 and 2^32 - 1
        {"4294967296", "4294967296", "8589934592", "4294967296"},   // 2^32 and 2^33
        {"9223372036854775808", "9223372036854775808", "9223372036854775807", "922337203685"},  // 2^63
        {"9223372036854775807", "9223372036854775807", "9223372036854775806", "922337203685"},
        {"18446744073709551617", "18446744073709551617", "18446744073709551616", "184467440737"},
        {"000400345678903", "400345678903", "000400345678904", "400345678903"},
        {"400345678905", "000400345678905", "400345678906", "000400345678"},
    };
    int trade = 0;
    for (const Case& c : cases) {
        const std::string own = "W" + std::to_string(++trade), other = "W" + std::to_string(++trade);
        server.Queue("sys_time_query", Reply(TimeReply("10:00:00", Tds(c.named))));
        server.Queue("querytrade", Reply(List(Fill(own, c.own, 1) + Fill(other, c.neighbour, 2))));
        server.Queue("my_weekorder_query", Reply(List(Order(c.neighbour, 2, 0, "3") + Order(c.own, 5, 5, "1"))));
    }
    LogIn();
    AwaitRoundsThrough(1 + std::size(cases));

    std::vector<Notice> notices = Take();
    std::size_t at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        // Both fills are new, whichever order they belong to.
        for (int fill = 0; fill < 2; ++fill, ++at) {
            ASSERT_LT(at, notices.size());
            EXPECT_EQ(notices[at].code, kNewFill);
        }
        ASSERT_LT(at, notices.size());
        ASSERT_EQ(notices[at].code, kOrderChanged);
        const std::string& record = notices[at].block;
        EXPECT_EQ(Text(record, 88), c.posted);
        EXPECT_EQ(Int(record, 136), 5);
        EXPECT_EQ(Int(record, 140), 1);     // its own fill of one lot, not the neighbour's two
        EXPECT_EQ(Int(record, 144), 4);
        EXPECT_EQ(Text(record, 24), "部成");
        ++at;
    }
    EXPECT_EQ(at, notices.size());
}

// A page that is not a reply of the trade server: a proxy's, with its status, or a 200 page of
// something else. Neither holds a RETCODE, whatever else it holds.
const char kProxyPage[] = "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>\n";
ScriptedReply Page(int status, const std::string& body = kProxyPage)
{
    ScriptedReply reply = Reply(body);
    reply.status = status;
    return reply;
}

// A refused, failed or unrecognised trade list ends the trade pass only; a refused or unrecognised
// order list ends the order pass; neither is reported to the host, and neither writes a file.
TEST_F(MarketWatchTest, AFailedListEndsItsPassSilently)
{
    server.Queue("sys_time_query", Reply(TimeReply("10:00:00", Tds("701"))));
    server.Queue("querytrade", Reply("<RETCODE>-1</RETCODE><MESSAGE>busy</MESSAGE>" + Fill("E0", "701", 9)));
    server.Queue("my_weekorder_query", Reply(List(Order("701", 10, 10, "1"))));
    server.Queue("sys_time_query", Reply(TimeReply("10:00:02", Tds("702"))));
    server.Queue("querytrade", Dropped());
    server.Queue("my_weekorder_query", Reply(List(Order("702", 10, 8, "2"))));
    server.Queue("sys_time_query", Reply(TimeReply("10:00:04", Tds("703"))));
    server.Queue("querytrade", Reply(List(Fill("E3", "703", 1))));
    server.Queue("my_weekorder_query", Reply("<RETCODE>-2</RETCODE>" + Order("703", 10, 8, "2")));
    // Lists without RETCODE, holding what would otherwise be posted.
    server.Queue("sys_time_query", Reply(TimeReply("10:00:06", Tds("704"))));
    server.Queue("querytrade", Page(200, Fill("E4", "704", 9)));
    server.Queue("my_weekorder_query", Page(502, Order("704", 10, 1, "2")));
    LogIn();
    AwaitRoundsThrough(5);

    const std::vector<Notice> notices = Take();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].code, kOrderChanged);
    EXPECT_EQ(Text(notices[0].block, 88), "701");
    EXPECT_EQ(Int(notices[0].block, 140), 0);     // no fills counted
    EXPECT_EQ(notices[1].code, kOrderChanged);
    EXPECT_EQ(Text(notices[1].block, 88), "702");
    EXPECT_EQ(Int(notices[1].block, 140), 2);
    EXPECT_EQ(notices[2].code, kNewFill);
    EXPECT_EQ(Text(notices[2].block, 21), "E3");
    const std::string reported = ReadUserFile("veldtrd.ini");
    EXPECT_EQ(reported.find("E0"), std::string::npos);
    EXPECT_EQ(reported.find("E4"), std::string::npos);
}

// An outage of the trade server behind a proxy: every list the host asks for fails (the connection
// drops, the proxy answers 502 with its page, or something answers 200 with a page of its own), and
// so do the watcher's lists in a round that follows an order. The host hears of failures only, the
// order and fill files and the statement stay byte for byte as they were, and orders keep their
// customer id. Once the server is back, the watcher reports the fill that came during the outage
// and no fill a second time.
TEST_F(MarketWatchTest, AnOutageChangesNoStateFileAndNoFillIsReportedTwice)
{
    WriteUserFile("veldodr.ini", "[order]\r\n501=1\r\n502=1\r\n");
    WriteUserFile("veldodr1.ini", "[order]\r\n501=1\r\n");
    WriteUserFile("veldtrd.ini", "[trade]\r\nT1=1\r\n");
    WriteUserFile("veldooc.ini", "[oc]\r\ndate=20130418\r\n502=2\r\n");
    WriteHostFile("bin/10086Account.txt", "older statement");
    server.SetDefault("sys_time_query", Reply(TimeReply("10:00:00")));
    server.Queue("querycommodity", Reply(List("<REC><CO_I>AG</CO_I><MA_I>SGE</MA_I><STA>0</STA></REC>\n")));
    server.Queue("firm_info", Reply("<RETCODE>0</RETCODE><CDS><CD>01</CD></CDS>\n"));
    LogIn();

    // The host's request ends with one of these two notices.
    const auto answer = [this](std::uint32_t end, std::uint32_t failure) {
        std::vector<Notice> notices;
        OrvaNotice raw;
        while (OrvaNextNotice(queue_, 5000, &raw) == 1) {
            Notice n;
            n.code = static_cast<std::uint32_t>(raw.wParam);
            n.lParam = raw.lParam;
            if (raw.lParam != 0) TraderDllFree(reinterpret_cast<void*>(raw.lParam));
            notices.push_back(n);
            if (n.code == failure || (n.code == end && (n.lParam == 0 || end == 0xA))) break;
        }
        return notices;
    };
    ASSERT_EQ(QueryContract(), 0);
    ASSERT_EQ(answer(8, 0x40008).size(), 2u);
    const std::vector<std::string> files = {"CFG/10086/veldodr.ini", "CFG/10086/veldodr1.ini", "CFG/10086/veldtrd.ini",
                                            "CFG/10086/veldooc.ini", "bin/10086Account.txt"};
    std::vector<std::string> before;
    for (const std::string& file : files) before.push_back(ReadHostFile(file));

    ScriptedReply dropped = Reply("<RETCODE>0</RETCODE>\n<MESSAGE>this answer never arrives whole</MESSAGE>\n");
    dropped.dropMidBody = true;
    const ScriptedReply outages[] = {dropped, Page(502), Page(200)};
    struct Query {
        const char* request;
        int (*ask)();
        std::uint32_t end, failure;
    };
    const Query queries[] = {
        {"querytrade", [] { return QueryTrade(0, 0, 1); }, 0xC, 0x4000C},
        {"my_weekorder_query", [] { return QueryOrder(1); }, 0xD, 0x4000D},
        {"querycommodity", [] { return QueryContract(); }, 8, 0x40008},
        {"firm_info", [] { return QueryTradingAccount("", 1); }, 0xA, 0x4000A},
        {"holding_query", [] { return QueryInvestorPosition(1); }, 0xB, 0x4000B},
    };
    for (const ScriptedReply& outage : outages) {
        for (const Query& q : queries) {
            SCOPED_TRACE(std::string(q.request) + " answered with status " + std::to_string(outage.status) +
                         (outage.dropMidBody ? ", dropped" : ""));
            server.Queue(q.request, outage);
            ASSERT_EQ(q.ask(), 0);
            const std::vector<Notice> notices = answer(q.end, q.failure);
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_EQ(notices[0].code, q.failure);
        }
    }
    // The round that asked for the order list has ended once the next one asks for the time.
    const auto awaitRoundAfterOrderList = [this](std::size_t orderLists) {
        AwaitRequests("my_weekorder_query", orderLists);
        AwaitRequests("sys_time_query", server.RequestsNamed("sys_time_query").size() + 1);
    };
    // A round that follows order 502 meets the outage too.
    server.Queue("sys_time_query", Reply(TimeReply("10:00:02", Tds("502"))));
    server.Queue("querytrade", Page(502, Fill("T1", "502", 1) + Fill("T2", "502", 2, "2")));
    server.Queue("my_weekorder_query", Page(200, Order("502", 5, 5, "1", "2")));
    awaitRoundAfterOrderList(1 + std::size(outages));
    EXPECT_TRUE(Take().empty());
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadHostFile(files[i]), before[i]) << files[i];

    // The exchange table was kept: an order still carries the customer id.
    char exchange[8] = {};
    GetExchangeID(0, exchange);
    EXPECT_STREQ(exchange, "SGE");
    server.Queue("ordersubmit", Reply("<RETCODE>-303</RETCODE><MESSAGE>可用资金不足</MESSAGE>"));
    char number[16] = {}, message[256] = {};
    EXPECT_EQ(OrderInsert("AG", "SGE", 4000, 1, 1, 0, 0, number, message), -303);
    const std::vector<RecordedRequest> submits = server.RequestsNamed("ordersubmit");
    ASSERT_EQ(submits.size(), 1u);
    EXPECT_NE(submits[0].body.find("<CUSTOMER_ID>1008601</CUSTOMER_ID>"), std::string::npos) << submits[0].body;

    // The server is back: the next round naming the order reports the one new fill and the order.
    server.Queue("sys_time_query", Reply(TimeReply("10:00:04", Tds("502"))));
    server.Queue("querytrade", Reply(List(Fill("T1", "502", 1) + Fill("T2", "502", 2, "2"))));
    server.Queue("my_weekorder_query", Reply(List(Order("502", 5, 5, "1", "2"))));
    awaitRoundAfterOrderList(2 + std::size(outages));
    const std::vector<Notice> notices = Take();
    ASSERT_EQ(notices.size(), 2u);
    ASSERT_EQ(notices[0].code, kNewFill);
    EXPECT_EQ(Text(notices[0].block, 21), "T2");
    EXPECT_EQ(notices[0].block[64], '3');       // a close-today fill
    ASSERT_EQ(notices[1].code, kOrderChanged);
    EXPECT_EQ(Text(notices[1].block, 88), "502");
    EXPECT_EQ(Int(notices[1].block, 140), 3);
    EXPECT_EQ(ReadUserFile("veldodr1.ini"), ReadUserFile("veldodr.ini"));

    // Now the snapshot lists it: a later round naming it asks for nothing more.
    const std::size_t trades = server.RequestsNamed("querytrade").size();
    const std::size_t rounds = server.RequestsNamed("sys_time_query").size();
    server.Queue("sys_time_query", Reply(TimeReply("10:00:06", Tds("502"))));
    AwaitRequests("sys_time_query", rounds + 3);
    EXPECT_EQ(server.RequestsNamed("querytrade").size(), trades);
    EXPECT_TRUE(Take().empty());
}

// ---------------------------------------------------------------------------------------------
// Sharing the connection

// The host's order query, taken up while a round waits for its time reply, reaches the server only
// once the round's own order requests are done; one kept-alive connection carries everything.
TEST_F(MarketWatchTest, AHostRequestDuringARoundGoesOutAfterIt)
{
    server.Queue("sys_time_query", Reply(TimeReply("10:00:00", Tds("801")), 300));
    LogIn();
    AwaitRequests("sys_time_query", 2);
    ASSERT_EQ(QueryOrder(0), 0);
    AwaitRequests("my_weekorder_query", 2);

    std::vector<std::string> names = RequestNames();
    ASSERT_GE(names.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
              (std::vector<std::string>{"userlogin", "sys_time_query", "sys_time_query", "querytrade",
                                        "my_weekorder_query", "my_weekorder_query"}));
    for (const RecordedRequest& r : server.Requests()) EXPECT_EQ(r.connection, 1) << r.name;
    // The host's list arrives: its end notice.
    bool ended = false;
    for (const Notice& n : Take(500)) ended = ended || (n.code == 0x0D && n.lParam == 0);
    EXPECT_TRUE(ended);
}

// ---------------------------------------------------------------------------------------------
// Stopping

// Log-out during a round lets it finish, and the watcher is gone when TradeFinalize returns. A new
// log-in starts a watcher of its own, whose first reading announces nothing.
TEST_F(MarketWatchTest, LogOutLetsTheRoundFinishAndANewWatcherStartsAfresh)
{
    server.Queue("sys_time_query", Reply(TimeReply("08:59:00")));
    server.Queue("sys_time_query", Reply(TimeReply("08:59:30", Tds("901")), 300));
    server.Queue("querytrade", Reply(List(Fill("F1", "901", 1))));
    LogIn();
    AwaitRequests("sys_time_query", 3);
    TradeFinalize();
    // The round ran to its end: its trade and order requests went out. Its fill notice carried a
    // block of the pool that log-out freed, so log-out took it back from the queue.
    EXPECT_EQ(server.RequestsNamed("querytrade").size(), 1u);
    EXPECT_EQ(server.RequestsNamed("my_weekorder_query").size(), 1u);
    EXPECT_TRUE(Take(0, false).empty());
    const std::size_t sent = server.Requests().size();
    plat::SleepMs(10 * kRoundMs);
    EXPECT_EQ(server.Requests().size(), sent);

    // The first watcher last read 08:59:30; the second reads 09:00:00 first.
    server.Queue("sys_time_query", Reply(kLoginTimeReply));
    server.Queue("sys_time_query", Reply(TimeReply("09:00:00")));
    server.Queue("sys_time_query", Reply(TimeReply("11:30:00")));
    LogIn();
    AwaitRequests("sys_time_query", 3 + 3 + 1);
    const std::vector<Notice> after = Take();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].code, kMarket);
    EXPECT_EQ(after[0].lParam, 2u);
}

}  // namespace
}  // namespace orva::test
