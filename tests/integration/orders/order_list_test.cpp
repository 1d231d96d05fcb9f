// The order list: records at every offset, the status table, and the known-orders file.
#include <cstring>

#include "handlers/handlers.h"
#include "interface/request_worker.h"
#include "orders_fixture.h"

namespace orva::test {
namespace {

using OrderListTest = OrdersTest;

// Fields of one listed order; a later order supplies what an earlier one lacks, so every order here
// spells out what the table below checks.
std::string Order(const char* number, const char* sta, const char* qty, const char* bal, const char* seF)
{
    // The varied fields drive the columns checked below: SE_F the open/close byte, STA the mark,
    // state and text, QTY and BAL the filled and remaining counts.
    return Rec({{"OR_N", number}, {"TIME", "2012-04-18 09:05:07"}, {"TYPE", "1"}, {"SE_F", seF},
                {"CO_I", "99CU1205"}, {"PRI", "12.34"}, {"QTY", qty}, {"BAL", bal}, {"WD_T", "W1"},
                {"STA", sta}});
}

// Nine records go in and nine notices come out: Z0, with quantity 0, yields none, and a closing
// notice without a block takes its place in the count.
TEST_F(OrderListTest, ReportsEveryListedOrderAndRebuildsTheKnownOrders)
{
    // OLD1 is planted in both files so that the end of the test can tell a rebuilt list from one
    // merely added to.
    WriteFile("veldodr.ini", "[order]\r\nOLD1=1\r\n");
    WriteFile("veldodr1.ini", "[order]\r\nOLD1=1\r\n");
    // C7 arrives with SE_F 2, and this entry turns its open/close byte into '3'. O8 has the same
    // entry but SE_F 1, so its byte must stay '0'.
    SetProfile("veldooc.ini", "oc", "C7", "2");      // close today
    SetProfile("veldooc.ini", "oc", "O8", "2");      // an opening order is never looked up

    Reply("my_weekorder_query",
          ListReply(Rec({{"OR_N", "A1"}, {"TIME", "2012-04-18 09:05:07"}, {"TYPE", "1"}, {"SE_F", "1"},
                         {"CO_I", "99CU1205"}, {"PRI", "12.34"}, {"QTY", "5"}, {"BAL", "5"},
                         {"WD_T", "W1"}, {"STA", "1"}}) +
                    Order("B2", "2", "5", "3", "1") + Order("C3", "3", "5", "0", "1") +
                    Order("D5", "5", "5", "5", "1") + Order("E6", "6", "5", "2", "1") +
                    Order("F4", "4", "5", "5", "1") + Order("Z0", "1", "0", "0", "1") +
                    Order("C7", "1", "4", "4", "2") +
                    // The last order has no BAL, and no order after it has one.
                    Rec({{"OR_N", "O8"}, {"TYPE", "2"}, {"SE_F", "1"}, {"CO_I", "99SR205"},
                         {"PRI", "6000"}, {"QTY", "2"}, {"STA", "1"}})));

    // The handler runs on this thread, so its notices are already queued when it returns and Drain
    // need not wait.
    ServeRequest(kRequestOrders);
    EXPECT_TRUE(SlotFreed());
    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 9u);
    EXPECT_EQ(notices.back().code, 0xDu);
    // The end carries the same code as a listed order; the absent block is what tells them apart.
    EXPECT_FALSE(notices.back().hasBlock);

    // Starting from zeros means that each byte not written here must be zero in the record too,
    // including the terminators. For example, the time fills 156 to 163, 164 stays zero, and the
    // next text starts at 165.
    std::string first(200, '\0');
    PutText(first, 8, "CU1205");
    PutText(first, 24, "已报");
    PutText(first, 88, "A1");
    PutText(first, 101, "001");
    PutText(first, 125, "33");
    PutDouble(first, 128, 12.34);
    PutInt(first, 136, 5);
    PutInt(first, 140, 0);
    PutInt(first, 144, 5);
    PutText(first, 156, "09:05:07");
    PutText(first, 165, "W1");
    ASSERT_TRUE(notices[0].hasBlock);
    EXPECT_EQ(notices[0].block.substr(0, 200), first);

    struct Expected {
        const char* number;
        char openClose;
        char mark;
        char state;
        const char* text;
        std::int32_t filled, remaining;
    };
    // Filled is QTY minus BAL: B2 gives 5 - 3 = 2, E6 gives 5 - 2 = 3. F4 has a status with no
    // text or mark, and its state becomes 'a'. O8 has no BAL to draw on, so both counts are 0
    // rather than 2 filled.
    const Expected expected[] = {
        {"A1", '0', '3', '3', "已报", 0, 5}, {"B2", '0', '3', '1', "部成", 2, 3},
        {"C3", '0', '3', '0', "已成", 5, 0}, {"D5", '0', '3', '5', "已撤", 0, 5},
        {"E6", '0', '3', '5', "部撤", 3, 2}, {"F4", '0', '\0', 'a', "", 0, 5},
        {"C7", '3', '3', '3', "已报", 0, 4}, {"O8", '0', '3', '3', "已报", 0, 0},
    };
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(expected[i].number);
        const Notice& n = notices[i];
        EXPECT_EQ(n.code, 0xDu);
        ASSERT_TRUE(n.hasBlock);
        const char* r = n.block.data();
        EXPECT_STREQ(r + 88, expected[i].number);
        EXPECT_EQ(r[102], expected[i].openClose);
        EXPECT_EQ(r[125], expected[i].mark);
        EXPECT_EQ(r[126], expected[i].state);
        // Compares the whole 64-byte field, so stale bytes behind a shorter text fail. strlen
        // counts bytes, as the field does, not characters.
        EXPECT_EQ(std::string(r + 24, 64), std::string(expected[i].text) + std::string(64 - std::strlen(expected[i].text), '\0'));
        std::int32_t filled, remaining;
        std::memcpy(&filled, r + 140, 4);
        std::memcpy(&remaining, r + 144, 4);
        EXPECT_EQ(filled, expected[i].filled);
        EXPECT_EQ(remaining, expected[i].remaining);
    }
    EXPECT_EQ(notices[7].block[101], '1');      // TYPE 2: sell
    EXPECT_STREQ(notices[7].block.data() + 8, "SR205");

    // The known orders are exactly the listed ones; the order of quantity 0 is not among them.
    for (const char* number : {"A1", "B2", "C3", "D5", "E6", "F4", "C7", "O8"})
        EXPECT_EQ(Profile("veldodr.ini", "order", number), "1") << number;
    // Profile also returns an empty text when the file is missing; the lookups above rule that
    // out.
    EXPECT_EQ(Profile("veldodr.ini", "order", "Z0"), "");
    EXPECT_EQ(Profile("veldodr.ini", "order", "OLD1"), "");
    EXPECT_FALSE(FileExists("veldodr1.ini"));
}

// An empty list is still a successful answer: it clears the known orders, whereas the failures
// further down must keep them.
TEST_F(OrderListTest, EmptyListGivesOnlyTheEndAndNoFiles)
{
    WriteFile("veldodr.ini", "[order]\r\nOLD1=1\r\n");
    WriteFile("veldodr1.ini", "[order]\r\nOLD1=1\r\n");
    Reply("my_weekorder_query", ListReply(""));

    ServeRequest(kRequestOrders);
    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, 0xDu);
    EXPECT_FALSE(notices[0].hasBlock);
    EXPECT_FALSE(FileExists("veldodr.ini"));
    EXPECT_FALSE(FileExists("veldodr1.ini"));
}

TEST_F(OrderListTest, OrderNumberThatWouldBreakTheFileIsReportedButNotRemembered)
{
    Reply("my_weekorder_query", ListReply(Order("X=1", "1", "1", "1", "1") + Order("Y1", "1", "1", "1", "1")));
    ServeRequest(kRequestOrders);
    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_STREQ(notices[0].block.data() + 88, "X=1");
    EXPECT_EQ(Profile("veldodr.ini", "order", "Y1"), "1");
    // Searches the raw text, since a lookup of "X=1" could miss a stray line that had been split
    // at its first equals sign.
    EXPECT_EQ(ReadFile("veldodr.ini").find("X"), std::string::npos);
}

// A list that does not arrive must not make the library forget the orders it knows.
struct ListFailure {
    const char* name;
    bool dropped;
    // Null stands for a refusal without a message; the dropped case never reads it.
    const char* message;
    const char* expected;
};

// Shown by the test runner in place of the raw bytes of the case.
void PrintTo(const ListFailure& c, std::ostream* out) { *out << c.name; }


class OrderListFailureTest : public OrdersTest, public ::testing::WithParamInterface<ListFailure> {};

TEST_P(OrderListFailureTest, LeavesBothOrderFilesAsTheyWere)
{
    const ListFailure& c = GetParam();
    // The two files hold different keys, so copying one over the other would show up as well.
    const std::string known = "[order]\r\nK1=1\r\n";
    const std::string snapshot = "[order]\r\nK0=1\r\n";
    WriteFile("veldodr.ini", known);
    WriteFile("veldodr1.ini", snapshot);
    if (c.dropped) Drop("my_weekorder_query"); else Reply("my_weekorder_query", Refusal(-9, c.message));

    ServeRequest(kRequestOrders);
    EXPECT_TRUE(SlotFreed());
    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 1u);
    // The list code 0xD with 0x40000 added marks the failure, and the block then starts with the
    // message text instead of an order record.
    EXPECT_EQ(notices[0].code, 0x4000Du);
    ASSERT_TRUE(notices[0].hasBlock);
    EXPECT_STREQ(notices[0].block.c_str(), c.expected);
    EXPECT_EQ(ReadFile("veldodr.ini"), known);
    EXPECT_EQ(ReadFile("veldodr1.ini"), snapshot);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrderListFailureTest,
    ::testing::Values(ListFailure{"RefusedWithMessage", false, "查询失败", "查询失败"},
                      ListFailure{"RefusedWithoutMessage", false, nullptr, "服务器返回的结果无法识别"},
                      ListFailure{"ExchangeFailed", true, nullptr, "服务器已经断开，请重新连接!"}),
    [](const ::testing::TestParamInfo<ListFailure>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orva::test
