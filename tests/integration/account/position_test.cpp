// The position list and the position of one contract: records byte by byte, in the reply's order,
// buy before sell, and the single query's filter.
#include <cstring>

#include "handlers/handlers.h"
#include "interface/exports.h"
#include "interface/request_worker.h"
#include "orders_fixture.h"
#include "session/session_state.h"

namespace orva::test {
namespace {

using PositionTest = OrdersTest;

// The 40 bytes the host reads, laid out by offset.
std::string Position(const std::string& code, char side, std::int32_t quantity, double price)
{
    // Bytes no field covers, here 10, 11 and 32 to 39, stay zero, and the test compares all 40, so
    // a stray byte in a gap fails it as well.
    std::string record(40, '\0');
    PutText(record, 0, code);
    record[8] = side;
    record[9] = '1';
    PutInt(record, 12, quantity);
    // The holding price stands twice, at 16 and at 24, and both copies must carry the same value.
    PutDouble(record, 16, price);
    PutDouble(record, 24, price);
    return record;
}

// One record of the reply holds both sides of a contract, and the handler splits it into a buy and
// a sell record. The commodity carries a two-character market prefix that the host's record drops:
// "99CU1205" arrives as "CU1205".
std::string Holding(const char* commodity, const char* buyHeld, const char* buyPrice, const char* sellHeld,
                    const char* sellPrice)
{
    return Rec({{"CO_I", commodity}, {"BU_H", buyHeld}, {"BU_A", buyPrice}, {"SE_H", sellHeld}, {"SE_A", sellPrice}});
}

// The list case and the single queries share this reply, so a single query has other contracts and
// the other side to filter out.
const std::string kTwoContracts = ListReply(Holding("99CU1205", "2", "10.25", "1", "11") +
                                            Holding("99AG1212", "5", "4025.5", "6", "4030"));

TEST_F(PositionTest, EachReplyGivesItsRecordsInOrder)
{
    struct Case {
        const char* name;
        std::int32_t kind;
        // These go into textA and textB, where the single query reads its filter; the list cases
        // leave them empty.
        const char* code;           // the single query's contract code and side
        char side;
        std::string reply;
        std::vector<std::string> records;
        // The records of a case are checked against this code too, so a case that expects records
        // must end in a success code.
        std::uint32_t last;         // the last notice
        const char* failureText;    // its text, or null for an end of list
    };
    // Quantities lose their fraction, and a side left without a positive quantity gives no record:
    // 2.9 becomes 2, while 0.4 and -5 give none. A quantity of 99999999999 stops at 2147483647,
    // and a code keeps 7 characters. RETCODE -202 ends the full list as an empty one, but fails
    // the single query with the server's text.
    const Case cases[] = {
        {"sell only", kRequestPositions, "", 0, ListReply(Holding("99CU1205", "0", "1", "3", "3100.5")),
         {Position("CU1205", '3', 3, 3100.5)}, 0xBu, nullptr},
        {"both sides, buy first", kRequestPositions, "", 0, kTwoContracts,
         {Position("CU1205", '2', 2, 10.25), Position("CU1205", '3', 1, 11), Position("AG1212", '2', 5, 4025.5),
          Position("AG1212", '3', 6, 4030)},
         0xBu, nullptr},
        {"prefix only", kRequestPositions, "", 0, ListReply(Holding("99", "2", "1", "3", "1")), {}, 0xBu, nullptr},
        // The first record takes the sell side of the second; the last has none to take.
        {"sell tags missing", kRequestPositions, "", 0,
         ListReply(Rec({{"CO_I", "99AG"}, {"BU_H", "1"}, {"BU_A", "5"}}) + Holding("99CU", "2", "6", "4", "7") +
                   Rec({{"CO_I", "99ZN"}, {"BU_H", "3"}, {"BU_A", "8"}})),
         {Position("AG", '2', 1, 5), Position("AG", '3', 4, 7), Position("CU", '2', 2, 6), Position("CU", '3', 4, 7),
          Position("ZN", '2', 3, 8)},
         0xBu, nullptr},
        {"fractional quantity", kRequestPositions, "", 0, ListReply(Holding("99CU", "2.9", "1.5", "0.4", "2")),
         {Position("CU", '2', 2, 1.5)}, 0xBu, nullptr},
        {"values wider than their fields", kRequestPositions, "", 0,
         ListReply(Holding("99ABCDEFGHIJ", "99999999999", "1", "-5", "1")), {Position("ABCDEFG", '2', 2147483647, 1)},
         0xBu, nullptr},
        {"single, lower case, sell", kRequestSinglePosition, "cu1205", '3', kTwoContracts,
         {Position("CU1205", '3', 1, 11)}, 0x10u, nullptr},
        {"single, nothing matches", kRequestSinglePosition, "cu1205", '1', kTwoContracts, {}, 0x10u, nullptr},
        {"nothing held", kRequestPositions, "", 0, Refusal(-202, "没有持仓"), {}, 0xBu, nullptr},
        {"single, nothing held", kRequestSinglePosition, "CU1205", '2', Refusal(-202, "没有持仓"), {}, 0x40010u,
         "没有持仓"},
        {"refused", kRequestPositions, "", 0, Refusal(-3, "查询失败"), {}, 0x4000Bu, "查询失败"},
        {"refused without text", kRequestSinglePosition, "CU1205", '2', "<RETCODE>7</RETCODE>\n", {}, 0x40010u,
         "服务器返回的结果无法识别"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestBlock& r = Session().request;
        std::strcpy(r.textA, c.code);
        r.textB[0] = c.side;
        Reply("holding_query", c.reply);
        ServeRequest(c.kind);
        EXPECT_TRUE(SlotFreed());
        std::vector<Notice> notices = Drain();
        // One closing notice follows the records. The check has to stop the test here, because the
        // loop indexes the notices and back() needs at least one.
        ASSERT_EQ(notices.size(), c.records.size() + 1);
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(notices[i].code, c.last);
            ASSERT_TRUE(notices[i].hasBlock);
            // Only the 40 bytes the host reads are compared; the block may be longer.
            EXPECT_EQ(notices[i].block.substr(0, 40), c.records[i]);
        }
        const Notice& last = notices.back();
        EXPECT_EQ(last.code, c.last);
        EXPECT_EQ(last.hasBlock, c.failureText != nullptr);
        if (c.failureText != nullptr) EXPECT_EQ(std::string(last.block.c_str()), c.failureText);
    }

    // Both queries send the holding query with every filter empty.
    const std::vector<RecordedRequest> sent = server_.RequestsNamed("holding_query");
    // Each case costs exactly one request, which also makes the indexes 0 and 6 below valid.
    ASSERT_EQ(sent.size(), std::size(cases));
    EXPECT_NE(sent[0].body.find("<USER_ID>8001</USER_ID>\r\n<COMMODITY_ID></COMMODITY_ID>\r\n"
                                "<SESSION_ID>31337</SESSION_ID>\r\n<STARTNUM></STARTNUM>\r\n<RECCNT></RECCNT>"),
              std::string::npos)
        << sent[0].body;
    // Index 6 is the first single query, "single, lower case, sell". Its body equals the full
    // list's, so contract and side are filtered from the reply and never sent. A case inserted
    // before it shifts this index.
    EXPECT_EQ(sent[6].body, sent[0].body);
}

TEST_F(PositionTest, QuerySinglePositionWithANullCodeIsAnsweredOnceWithoutRecords)
{
    SetIdle();
    EXPECT_EQ(QuerySinglePosition(nullptr, '2', 0, 0), 0);
    EXPECT_EQ(Session().request.kind, kRequestSinglePosition);
    // If a null code matched every contract, side '2' would give two records here, CU1205 and
    // AG1212, instead of the closing notice alone.
    Reply("holding_query", kTwoContracts);
    ServeRequest(Session().request.kind);
    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, 0x10u);
    EXPECT_FALSE(notices[0].hasBlock);
}

}  // namespace
}  // namespace orva::test
