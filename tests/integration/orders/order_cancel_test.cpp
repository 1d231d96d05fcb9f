// Order cancellation: the fresh record after an accepted cancel, the host's own record when the list
// fails, and the failure record of a refusal.
#include <cstring>

#include "handlers/handlers.h"
#include "interface/request_worker.h"
#include "orders_fixture.h"
#include "session/session_state.h"

namespace orva::test {
namespace {

// Drives the cancel handler directly: each test puts a 200-byte order record into the session's
// request, scripts the server's answers and inspects the one notice posted. An accepted cancel is
// followed by a read of the order list, and the notice carries either the listed order or, if the
// list fails, the host's own record. A refused or broken cancel posts a failure notice and reads
// no list.
class OrderCancelTest : public OrdersTest {
protected:
    // The host's record of the order, as it received it earlier; the bytes after the number's zero
    // are left over from the host and must travel unchanged.
    std::string HostRecord(const char* number)
    {
        // The number must be at most 12 characters, so that its zero still fits the 13-byte field
        // at 88. For "123" the field is 1, 2, 3, zero, then nine 'q's. The fill pattern starts
        // with byte value 1, which lets a test tell these bytes from a parsed record, whose first
        // byte is zero.
        std::string record(200, '\0');
        for (std::size_t i = 0; i < 200; ++i) record[i] = static_cast<char>(i * 7 + 1);
        std::string field(13, '\0');
        std::memcpy(&field[0], number, std::strlen(number));
        for (std::size_t i = std::strlen(number) + 1; i < 13; ++i) field[i] = 'q';
        PutText(record, 88, field);
        return record;
    }
    void Cancel(const std::string& record)
    {
        // Copies a fixed 200 bytes, so the record passed in must be at least that long.
        std::memcpy(Session().request.orderToCancel, record.data(), 200);
        ServeRequest(kRequestCancelOrder);
        EXPECT_TRUE(SlotFreed());
    }
};

TEST_F(OrderCancelTest, AcceptedCancelReportsTheFreshState)
{
    Reply("ordercancel", "<RETCODE>0</RETCODE>\n");
    Reply("my_weekorder_query",
          ListReply(Rec({{"OR_N", "A77"}, {"TYPE", "1"}, {"SE_F", "1"}, {"CO_I", "99CU1205"}, {"PRI", "9"},
                         {"QTY", "5"}, {"BAL", "5"}, {"STA", "1"}}) +
                    Rec({{"OR_N", "B1"}, {"QTY", "1"}, {"BAL", "1"}, {"STA", "3"}}) +
                    // The same order listed again later, now cancelled with two lots filled.
                    Rec({{"OR_N", "A77"}, {"TYPE", "1"}, {"SE_F", "1"}, {"CO_I", "99CU1205"}, {"PRI", "9"},
                         {"QTY", "5"}, {"BAL", "3"}, {"STA", "5"}})));
    Cancel(HostRecord("a77"));          // numbers match whatever their letter case

    std::vector<RecordedRequest> sent = server_.RequestsNamed("ordercancel");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find("<ORDER_NO>a77</ORDER_NO>"), std::string::npos);
    EXPECT_NE(sent[0].body.find("<SESSION_ID>31337</SESSION_ID>"), std::string::npos);

    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, 0x15u);
    ASSERT_TRUE(notices[0].hasBlock);
    const char* r = notices[0].block.data();
    // The spelling comes from the list, although the request went out with the host's "a77".
    EXPECT_STREQ(r + 88, "A77");
    EXPECT_EQ(r[126], '5');
    // Text for STA 5, from the second A77 record; the first one has STA 1, so the last match in
    // the list wins.
    EXPECT_STREQ(r + 24, "部撤");
    EXPECT_EQ(r[0], '\0');              // a parsed record, not the host's bytes
    // Reading the list after a cancel enters none of its numbers among the known orders, unlike a
    // request for the order list itself.
    EXPECT_FALSE(FileExists("veldodr.ini"));
}

TEST_F(OrderCancelTest, CancelledCloseTodayOrderKeepsItsMark)
{
    // SE_F is 2 for plain and close-today orders alike, so this stored mark tells them apart: mark
    // 2 becomes flag '3' at byte 102, where mark 1 goes with '1'.
    SetProfile("veldooc.ini", "oc", "C5", "2");
    Reply("ordercancel", "<RETCODE>0</RETCODE>\n");
    Reply("my_weekorder_query", ListReply(Rec({{"OR_N", "C5"}, {"SE_F", "2"}, {"CO_I", "99CU1205"},
                                               {"QTY", "1"}, {"BAL", "1"}, {"STA", "6"}})));
    Cancel(HostRecord("C5"));
    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].block[102], '3');
    EXPECT_STREQ(notices[0].block.data() + 24, "已撤");
}

TEST_F(OrderCancelTest, AcceptedCancelWithoutAListReportsTheHostsRecord)
{
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "list exchange failed" : "list refused");
        server_.Clear();
        Reply("ordercancel", "<RETCODE>0</RETCODE>\n");
        if (dropped) Drop("my_weekorder_query"); else Reply("my_weekorder_query", Refusal(-5, "忙"));
        const std::string own = HostRecord("123");
        Cancel(own);
        std::vector<Notice> notices = Drain();
        ASSERT_EQ(notices.size(), 1u);
        // Still the success code: the server accepted the cancel, and only the follow-up read
        // failed.
        EXPECT_EQ(notices[0].code, 0x15u);
        ASSERT_TRUE(notices[0].hasBlock);
        EXPECT_EQ(notices[0].block.substr(0, 200), own);
    }
}

TEST_F(OrderCancelTest, RefusalCarriesTheOrderNumberFieldAndTheMessage)
{
    struct Case {
        bool dropped;
        const char* message;
        const char* expected;
    } cases[] = {{false, "委托已成交，不能撤单", "委托已成交，不能撤单"},
                 {false, nullptr, "服务器返回的结果无法识别"},
                 {true, nullptr, "服务器已经断开，请重新连接!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        server_.Clear();
        if (c.dropped) Drop("ordercancel"); else Reply("ordercancel", Refusal(-30, c.message));
        const std::string own = HostRecord("123");
        Cancel(own);
        // Unlike a submission, a cancel whose exchange broke off is not settled by reading the
        // list.
        EXPECT_TRUE(server_.RequestsNamed("my_weekorder_query").empty());
        std::vector<Notice> notices = Drain();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].code, 0x40007u);
        ASSERT_TRUE(notices[0].hasBlock);
        EXPECT_EQ(notices[0].block.substr(0, 4), std::string("123\0", 4));
        // The whole 13-byte field is copied, leftover 'q's included, and the message follows
        // directly at byte 13.
        EXPECT_EQ(notices[0].block.substr(0, 13), own.substr(88, 13));
        EXPECT_STREQ(notices[0].block.data() + 13, c.expected);
    }
}

}  // namespace
}  // namespace orva::test
