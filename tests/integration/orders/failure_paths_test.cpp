// What the four order handlers do on their less travelled paths: a server message longer than the
// text area that each handler gives it, and a session whose BlockPool has no block to give.
#include <cstring>

#include "handlers/handlers.h"
#include "interface/request_worker.h"
#include "handlers/session_state.h"
#include "interface/exports.h"
#include "orders_fixture.h"
#include "platform/platform.h"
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

// With no block to be had the records are dropped, the failures and the accepted cancellation go
// out with lParam 0, and the table, the files and the submission's results are as if the notices
// had been posted.
TEST_F(FailurePathsTest, WithoutBlocksRecordsAreDroppedAndTheRestGoesOn)
{
    plat::ArmFault(plat::FaultPoint::ReserveAndCommit, 1, false);
    BlockPool* empty = new BlockPool(576, 16, 1, false);
    plat::ClearFaults();
    ASSERT_FALSE(empty->Usable());
    delete Session().pool;
    Session().pool = empty;

    Reply("querycommodity", ListReply(Rec({{"MA_I", "SHFE"}, {"CO_I", "CU1205"}, {"STA", "0"}})));
    Reply("firm_info", "<CDS><CD>01</CD></CDS>\n");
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

    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].code, 8u);         // only the end of the contract list
    EXPECT_EQ(notices[1].code, 0xDu);       // only the end of the order list
    for (const Notice& n : notices) EXPECT_FALSE(n.hasBlock);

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
