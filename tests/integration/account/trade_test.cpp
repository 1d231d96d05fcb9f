// The trade list: records byte by byte, the fills that are skipped, and veldtrd.ini rebuilt from
// the list that arrived.
#include <cstring>

#include "handlers/handlers.h"
#include "interface/request_worker.h"
#include "orders_fixture.h"
#include "session/session_state.h"

namespace orva::test {
namespace {

using TradeTest = OrdersTest;

// The fill as the host should see it, after translation: direction is '0' for a TY of 1 and '1'
// for the others used here, and openClose is '0' for open, '1' for close and '3' for close today.
struct Fill {
    const char* tradeNumber;
    const char* orderNumber;
    const char* contract;       // without the market prefix
    char direction, openClose;
    double price;
    std::int32_t quantity;
    const char* time;
};

// The 96 bytes the host reads, laid out by offset.
std::string TradeBytes(const Fill& f)
{
    // The gaps between the fields stay zero and are compared too. The trade number has bytes 21 to
    // 41, which is 20 characters and a zero, before the direction at 42.
    std::string record(96, '\0');
    PutText(record, 0, f.contract);
    PutText(record, 8, f.orderNumber);
    PutText(record, 21, f.tradeNumber);
    record[42] = f.direction;
    record[64] = f.openClose;
    record[65] = '1';
    PutDouble(record, 72, f.price);
    PutInt(record, 80, f.quantity);
    PutText(record, 84, f.time);
    return record;
}

// The defaults give the usual fill, so a case names only what it varies. The time is fixed with
// its date, of which the record keeps just "09:05:07".
std::string Trade(const char* tradeNumber, const char* orderNumber, const char* ty, const char* seF,
                  const char* price = "3100.5", const char* qty = "2", const char* commodity = "99CU1205")
{
    return Rec({{"TR_N", tradeNumber}, {"OR_N", orderNumber}, {"TI", "2012-04-18 09:05:07"}, {"TY", ty},
                {"SE_F", seF}, {"CO_I", commodity}, {"PR", price}, {"QTY", qty}});
}

// The exact bytes of veldtrd.ini, one line for each number in the order given: T1 and T2 give
// "[trade]", "T1=1" and "T2=1", each ended by CR LF.
std::string Reported(std::initializer_list<const char*> numbers)
{
    std::string text = "[trade]\r\n";
    for (const char* n : numbers) text += std::string(n) + "=1\r\n";
    return text;
}

// Most cases with a skipped fill put this one first, to show that the bad fill is dropped alone
// and the good one still reaches both the host and the file.
const std::string kGood = Trade("T1", "O1", "1", "1");
const Fill kGoodFill = {"T1", "O1", "CU1205", '0', '0', 3100.5, 2, "09:05:07"};

TEST_F(TradeTest, EachReplyGivesItsFillsAndTheReportedFile)
{
    // The close kind comes from this file by order number: C2 holds 2 and gives '3', C1 holds 1
    // and gives '1'. Z9 has no entry and falls back to '1'. T4 also belongs to C2 but has SE_F 1,
    // so it stays an open, '0'.
    SetProfile("veldooc.ini", "oc", "C2", "2");     // close today
    SetProfile("veldooc.ini", "oc", "C1", "1");     // close

    // One character more than the record holds. The cut number of 20 characters must also be the
    // one in the file.
    const std::string number21 = "123456789012345678901";
    struct Case {
        const char* name;
        std::string reply;
        std::vector<Fill> fills;
        std::string file;           // veldtrd.ini afterwards, empty for none
    };
    // A trade sent twice is posted twice but has one line in the file. RETCODE -202 counts as an
    // empty list: just the closing notice, and the file is gone.
    const Case cases[] = {
        {"open/close flags", ListReply(kGood + Trade("T2", "C2", "2", "2") + Trade("T3", "C1", "2", "2") +
                                       Trade("T4", "C2", "1", "1") + Trade("T5", "Z9", "0", "")),
         {kGoodFill, {"T2", "C2", "CU1205", '1', '3', 3100.5, 2, "09:05:07"},
          {"T3", "C1", "CU1205", '1', '1', 3100.5, 2, "09:05:07"},
          {"T4", "C2", "CU1205", '0', '0', 3100.5, 2, "09:05:07"},
          {"T5", "Z9", "CU1205", '1', '1', 3100.5, 2, "09:05:07"}},
         Reported({"T1", "T2", "T3", "T4", "T5"})},
        // A field missing from the last fill is supplied by no later one; an empty or zero one counts
        // as missing too.
        {"no trade number", ListReply(kGood + Rec({{"OR_N", "O2"}, {"CO_I", "99CU"}, {"QTY", "1"}})), {kGoodFill},
         Reported({"T1"})},
        {"no order number", ListReply(kGood + Rec({{"TR_N", "T2"}, {"CO_I", "99CU"}, {"QTY", "1"}})), {kGoodFill},
         Reported({"T1"})},
        {"no contract", ListReply(kGood + Rec({{"TR_N", "T2"}, {"OR_N", "O2"}, {"QTY", "1"}})), {kGoodFill},
         Reported({"T1"})},
        {"no quantity", ListReply(kGood + Rec({{"TR_N", "T2"}, {"OR_N", "O2"}, {"CO_I", "99CU"}})), {kGoodFill},
         Reported({"T1"})},
        {"zero quantity", ListReply(kGood + Trade("T2", "O2", "1", "1", "1", "0")), {kGoodFill}, Reported({"T1"})},
        {"prefix only", ListReply(kGood + Trade("T2", "O2", "1", "1", "1", "1", "99")), {kGoodFill},
         Reported({"T1"})},
        {"empty order number", ListReply(kGood + Trade("T2", "", "1", "1")), {kGoodFill}, Reported({"T1"})},
        {"21-character trade number", ListReply(Trade(number21.c_str(), "O1", "1", "1")),
         {{"12345678901234567890", "O1", "CU1205", '0', '0', 3100.5, 2, "09:05:07"}},
         Reported({"12345678901234567890"})},
        {"one trade twice", ListReply(kGood + kGood), {kGoodFill, kGoodFill}, Reported({"T1"})},
        // Prices the scanner cannot convert read as 0 and leave the next fill as it is.
        {"unreadable prices",
         ListReply(Trade("T1", "O1", "1", "1", "nan") + Trade("T2", "O1", "1", "1", "1e999") +
                   Trade("T3", "O1", "1", "1", "5.5")),
         {{"T1", "O1", "CU1205", '0', '0', 0.0, 2, "09:05:07"}, {"T2", "O1", "CU1205", '0', '0', 0.0, 2, "09:05:07"},
          {"T3", "O1", "CU1205", '0', '0', 5.5, 2, "09:05:07"}},
         Reported({"T1", "T2", "T3"})},
        {"no trades", Refusal(-202, "没有成交"), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a number that no reply contains, so the file must be rebuilt from
        // the list and not added to.
        WriteFile("veldtrd.ini", Reported({"OLD"}));
        Reply("querytrade", c.reply);
        ServeRequest(kRequestTrades);
        EXPECT_TRUE(SlotFreed());
        std::vector<Notice> notices = Drain();
        // The extra notice closes the list. A wrong count stops the test before the loop indexes
        // past the end.
        ASSERT_EQ(notices.size(), c.fills.size() + 1);
        for (std::size_t i = 0; i < c.fills.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(notices[i].code, 0xCu);
            ASSERT_TRUE(notices[i].hasBlock);
            EXPECT_EQ(notices[i].block.substr(0, 96), TradeBytes(c.fills[i]));
        }
        EXPECT_EQ(notices.back().code, 0xCu);
        EXPECT_FALSE(notices.back().hasBlock);
        EXPECT_EQ(ReadFile("veldtrd.ini"), c.file);
        // Empty text alone would not tell an empty file from a missing one, so its existence is
        // checked as well.
        EXPECT_EQ(FileExists("veldtrd.ini"), !c.file.empty());
    }
    const std::vector<RecordedRequest> sent = server_.RequestsNamed("querytrade");
    ASSERT_FALSE(sent.empty());
    // LAST_TRADE_ID goes out empty although veldtrd.ini already held a number, so the query asks
    // for the whole list.
    EXPECT_NE(sent[0].body.find("<USER_ID>8001</USER_ID>\r\n<LAST_TRADE_ID></LAST_TRADE_ID>\r\n"
                                "<SESSION_ID>31337</SESSION_ID>"),
              std::string::npos)
        << sent[0].body;
}

// A refused list leaves the reported fills as they were, so that the market watch does not report
// them to the host a second time.
TEST_F(TradeTest, RefusedListLeavesTheReportedFillsAsTheyWere)
{
    // Unlike -202, which removes the file, these two refusals must leave both lines in place.
    WriteFile("veldtrd.ini", Reported({"T1", "T2"}));
    Reply("querytrade", Refusal(-7, "系统忙"));
    ServeRequest(kRequestTrades);
    Reply("querytrade", "<RETCODE>-1</RETCODE>\n");
    ServeRequest(kRequestTrades);
    std::vector<Notice> notices = Drain();
    // One notice for each request: a refused list sends its failure and no closing 0xC after it.
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].code, 0x4000Cu);
    EXPECT_EQ(std::string(notices[0].block.c_str()), "系统忙");
    EXPECT_EQ(notices[1].code, 0x4000Cu);
    EXPECT_EQ(std::string(notices[1].block.c_str()), "服务器返回的结果无法识别");
    EXPECT_EQ(ReadFile("veldtrd.ini"), Reported({"T1", "T2"}));
}

}  // namespace
}  // namespace orva::test
