// What the four order handlers do on their less travelled paths: a server message longer than the
// text area that each handler gives it, and a session whose BlockPool has no block to give.
#include <cstring>
#include <iterator>

#include "handlers/handlers.h"
#include "interface/exports.h"
#include "interface/request_worker.h"
#include "orders_fixture.h"
#include "platform/platform.h"
#include "session/session_state.h"
#include "support/block_pool.h"

namespace orva::test {
namespace {

using FailurePathsTest = OrdersTest;

void PrepareCancel(const char* number)
{
    std::memset(Session().request.orderToCancel, 0, sizeof Session().request.orderToCancel);
    std::strcpy(reinterpret_cast<char*>(Session().request.orderToCancel) + 88, number);
}

void PrepareSubmit()
{
    RequestBlock& r = Session().request;
    std::strcpy(r.textA, "CU1205");
    std::strcpy(r.textB, "SHFE");
    r.price = 3.0;
    r.volume = 1;
    r.side = 1;
    r.openClose = 0;
    std::memset(r.message, 0, sizeof r.message);
    std::memset(r.orderNumber, 0, sizeof r.orderNumber);
}

// The contract list and the order list show at most 127 bytes of a refusal's message, the
// cancellation and the submission at most 255.
TEST_F(FailurePathsTest, LongServerMessageIsCutToEachHandlersTextArea)
{
    std::string message;
    for (int i = 0; i < 300; ++i) message += static_cast<char>('a' + i % 26);
    const std::string refusal = Refusal(-7, message.c_str());

    Reply("querycommodity", refusal);
    ServeRequest(kRequestContracts);
    Reply("my_weekorder_query", refusal);
    ServeRequest(kRequestOrders);
    Reply("ordercancel", refusal);
    PrepareCancel("123");
    ServeRequest(kRequestCancelOrder);

    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].code, 0x40008u);
    EXPECT_EQ(std::string(notices[0].block.c_str()), message.substr(0, 127));
    EXPECT_EQ(notices[1].code, 0x4000Du);
    EXPECT_EQ(std::string(notices[1].block.c_str()), message.substr(0, 127));
    EXPECT_EQ(notices[2].code, 0x40007u);
    EXPECT_EQ(std::string(notices[2].block.c_str() + 13), message.substr(0, 255));

    Reply("ordersubmit", refusal);
    PrepareSubmit();
    ServeRequest(kRequestPlaceOrder);
    EXPECT_EQ(Session().request.result, -7);
    EXPECT_EQ(std::string(Session().request.message), message.substr(0, 255));
}

// With no block to be had the records are dropped, and a list that lost a record ends with its
// failure notice rather than its end, so that the host cannot take it for a whole or an empty list.
// The failures and the accepted cancellation go out with lParam 0, and the table, the files and the
// submission's results are as if the notices had been posted.
TEST_F(FailurePathsTest, WithoutBlocksRecordsAreDroppedAndTheRestGoesOn)
{
    plat::ArmFault(plat::FaultPoint::ReserveAndCommit, 1, false);
    BlockPool* empty = new BlockPool(576, 16, 1, false);
    plat::ClearFaults();
    ASSERT_FALSE(empty->Usable());
    delete Session().pool;
    Session().pool = empty;

    Reply("querycommodity", ListReply(Rec({{"MA_I", "SHFE"}, {"CO_I", "CU1205"}, {"STA", "0"}})));
    Reply("firm_info", "<RETCODE>0</RETCODE><CDS><CD>01</CD></CDS>\n");
    ServeRequest(kRequestContracts);
    char exchange[8];
    GetExchangeID(0, exchange);
    EXPECT_STREQ(exchange, "SHFE");
    EXPECT_STREQ(Session().exchanges.rows[0].customerId, "800101");

    Reply("my_weekorder_query",
          ListReply(Rec({{"OR_N", "L1"}, {"TYPE", "1"}, {"SE_F", "1"}, {"CO_I", "99CU1205"}, {"PRI", "3"},
                         {"QTY", "1"}, {"BAL", "1"}, {"STA", "1"}})));
    ServeRequest(kRequestOrders);
    EXPECT_EQ(Profile("veldodr.ini", "order", "L1"), "1");

    Reply("ordersubmit", "<RETCODE>0</RETCODE>\n");
    Reply("my_weekorder_query",
          ListReply(Rec({{"OR_N", "N2"}, {"TYPE", "1"}, {"SE_F", "1"}, {"CO_I", "99CU1205"}, {"PRI", "3"},
                         {"QTY", "1"}, {"BAL", "1"}, {"STA", "1"}})));
    PrepareSubmit();
    ServeRequest(kRequestPlaceOrder);
    EXPECT_EQ(Session().request.result, 0);
    EXPECT_STREQ(Session().request.orderNumber, "N2");
    EXPECT_EQ(Profile("veldodr.ini", "order", "N2"), "1");

    Reply("querytrade", ListReply(Rec({{"TR_N", "T1"}, {"OR_N", "L1"}, {"CO_I", "99CU1205"}, {"QTY", "1"}})));
    ServeRequest(kRequestTrades);
    EXPECT_EQ(Profile("veldtrd.ini", "trade", "T1"), "1");
    // Nothing held on either side posts nothing, and such a list is whole.
    const std::string holdings = ListReply(Rec({{"CO_I", "99CU1205"}, {"BU_H", "0"}, {"SE_H", "2"}}));
    Reply("holding_query", holdings);
    ServeRequest(kRequestPositions);
    Reply("holding_query", ListReply(Rec({{"CO_I", "99CU1205"}, {"BU_H", "0"}, {"SE_H", "0"}})));
    ServeRequest(kRequestPositions);
    std::strcpy(Session().request.textA, "CU1205");
    std::strcpy(Session().request.textB, "3");
    Reply("holding_query", holdings);
    ServeRequest(kRequestSinglePosition);

    std::vector<Notice> notices = Drain();
    const std::uint32_t ends[] = {0x40008u, 0x4000Du, 0x4000Cu, 0x4000Bu, 0xBu, 0x40010u};
    ASSERT_EQ(notices.size(), std::size(ends));
    for (std::size_t i = 0; i < std::size(ends); ++i) {
        EXPECT_EQ(notices[i].code, ends[i]);
        EXPECT_FALSE(notices[i].hasBlock);
    }

    // An accepted cancellation still tells the host, and does not read the list without a block.
    PrepareCancel("N2");
    server_.Clear();
    Reply("ordercancel", "<RETCODE>0</RETCODE>\n");
    ServeRequest(kRequestCancelOrder);
    EXPECT_TRUE(server_.RequestsNamed("my_weekorder_query").empty());
    Reply("ordercancel", Refusal(-30, "不能撤单"));
    ServeRequest(kRequestCancelOrder);
    Reply("querycommodity", Refusal(-3, "无权限"));
    ServeRequest(kRequestContracts);
    Reply("my_weekorder_query", Refusal(-9, "忙"));
    ServeRequest(kRequestOrders);

    notices = Drain();
    ASSERT_EQ(notices.size(), 4u);
    const std::uint32_t codes[] = {0x15u, 0x40007u, 0x40008u, 0x4000Du};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(notices[i].code, codes[i]);
        EXPECT_FALSE(notices[i].hasBlock);
    }
    EXPECT_TRUE(SlotFreed());
}

}  // namespace
}  // namespace orva::test
