// A reply without RETCODE is no answer of the trade server (a proxy's error page, a page of another
// service, XML that only looks like a reply): every handler fails it, never posts a success or an
// empty list from it, and changes no file, no exchange table and no password. A submission, a
// cancellation and a password change that it answered may have been carried out, so their outcome
// is unknown.
#include <unistd.h>

#include <cstring>

#include "handlers/handlers.h"
#include "interface/exports.h"
#include "interface/request_worker.h"
#include "orders_fixture.h"
#include "session/session_state.h"

namespace orva::test {
namespace {

// Both would give every handler something to post if they were read as successes.
const char kProxyPage[] =
    "<html>\n<head><title>502 Bad Gateway</title></head>\n<body>\n<center><h1>502 Bad Gateway</h1></center>\n"
    "</body>\n</html>\n";
const char kReplyWithoutRetcode[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<KORA_MOBILE><REP><MESSAGE>ok</MESSAGE>"
    "<REC><MA_I>NEW</MA_I><CO_I>99AG</CO_I><STA>1</STA><OR_N>77</OR_N><TR_N>T77</TR_N><TY>1</TY><SE_F>1</SE_F>"
    "<TYPE>1</TYPE><PRI>4000</PRI><PR>4000</PR><QTY>1</QTY><BAL>1</BAL><BU_H>1</BU_H><SE_H>1</SE_H></REC>"
    "<CDS><CD>99</CD></CDS><UF>1000</UF></REP></KORA_MOBILE>\n";

const char kUnrecognised[] = "服务器返回的结果无法识别";

class UnrecognisedReplyTest : public OrdersTest {
protected:
    void SetUp() override
    {
        OrdersTest::SetUp();
        ASSERT_NE(getcwd(oldFolder_, sizeof oldFolder_), nullptr);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        std::strcpy(Session().password, "Log1n");
        std::strcpy(Session().exchanges.rows[0].code, "SHFE");
        std::strcpy(Session().exchanges.rows[0].customerId, "800101");
        for (const auto& file : kFiles) WriteFile(file.first, file.second);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(oldFolder_), 0);
        OrdersTest::TearDown();
    }

    // The RequestBlock as the exports leave it for each kind.
    void Prepare(std::int32_t kind)
    {
        RequestBlock& r = Session().request;
        std::memset(&r, 0, sizeof r);
        std::strcpy(r.textA, kind == kRequestChangePassword ? "Log1n" : "AG");
        std::strcpy(r.textB, kind == kRequestChangePassword ? "N3wOne" : kind == kRequestSinglePosition ? "2" : "SHFE");
        r.price = 4000;
        r.volume = 1;
        r.side = kind == kRequestChangePassword ? 0 : 1;
        std::strcpy(reinterpret_cast<char*>(r.orderToCancel) + 88, "77");
        r.result = 12345;
    }

    void ExpectNothingChanged()
    {
        for (const auto& file : kFiles) EXPECT_EQ(ReadFile(file.first), file.second) << file.first;
        EXPECT_STREQ(Session().password, "Log1n");
        EXPECT_STREQ(Session().exchanges.rows[0].code, "SHFE");
        EXPECT_STREQ(Session().exchanges.rows[0].customerId, "800101");
        EXPECT_STREQ(Session().exchanges.rows[1].code, "");
    }

    const std::pair<const char*, std::string> kFiles[5] = {
        {"veldodr.ini", "[order]\r\n70=1\r\n71=1\r\n"},
        {"veldodr1.ini", "[order]\r\n70=1\r\n"},
        {"veldtrd.ini", "[trade]\r\nT70=1\r\n"},
        {"veldooc.ini", "[oc]\r\ndate=20120418\r\n71=2\r\n"},
        {"8001Account.txt", "older statement"},
    };
    char oldFolder_[4096] = {};
};

TEST_F(UnrecognisedReplyTest, EveryHandlerFailsItAndChangesNothing)
{
    struct Case {
        const char* name;
        std::int32_t kind;
        const char* request;        // the request answered by the page; every other one is answered alike
        std::uint32_t code;         // the one notice, 0 for none
        const char* text;           // its text (for a cancellation, behind the order number's 13 bytes)
    };
    const Case cases[] = {
        {"contracts", kRequestContracts, "querycommodity", 0x40008u, kUnrecognised},
        {"orders", kRequestOrders, "my_weekorder_query", 0x4000Du, kUnrecognised},
        {"trades", kRequestTrades, "querytrade", 0x4000Cu, kUnrecognised},
        {"positions", kRequestPositions, "holding_query", 0x4000Bu, kUnrecognised},
        {"single position", kRequestSinglePosition, "holding_query", 0x40010u, kUnrecognised},
        {"account", kRequestAccount, "firm_info", 0x4000Au, kUnrecognised},
        {"password", kRequestChangePassword, "change_password", 0x4000Eu, "密码修改结果未知，请重新登录确认。"},
        // The cancellation may have gone through: the host is given the order back as refused, with
        // the text, and asks the list how it stands.
        {"cancel", kRequestCancelOrder, "ordercancel", 0x40007u, kUnrecognised},
        // The submission reads the list, which answers alike: nobody knows whether the order stands.
        {"submission", kRequestPlaceOrder, "ordersubmit", 0, nullptr},
    };
    for (const char* body : {kProxyPage, kReplyWithoutRetcode}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (body == kProxyPage ? " / proxy page" : " / no RETCODE"));
            server_.Clear();
            ScriptedReply page;
            page.body = body;
            for (const char* name : {"querycommodity", "firm_info", "my_weekorder_query", "querytrade",
                                     "holding_query", "change_password", "ordercancel", "ordersubmit"})
                server_.SetDefault(name, page);
            Prepare(c.kind);
            ServeRequest(c.kind);
            EXPECT_TRUE(SlotFreed());

            const std::vector<Notice> notices = Drain();
            if (c.code == 0) {
                EXPECT_TRUE(notices.empty());
                EXPECT_EQ(Session().request.result, -1);
                EXPECT_STREQ(Session().request.orderNumber, "0");
                EXPECT_STREQ(Session().request.message, "委托结果未知，请先查询委托再决定是否重新下单。");
                EXPECT_EQ(server_.RequestsNamed("my_weekorder_query").size(), 1u);
            } else {
                ASSERT_EQ(notices.size(), 1u);
                EXPECT_EQ(notices[0].code, c.code);
                ASSERT_TRUE(notices[0].hasBlock);
                const std::size_t at = c.kind == kRequestCancelOrder ? 13 : 0;
                EXPECT_STREQ(notices[0].block.c_str() + at, c.text);
                if (at != 0) EXPECT_STREQ(notices[0].block.c_str(), "77");
            }
            // Only the submission settles its outcome with a second request.
            EXPECT_EQ(server_.Requests().size(), c.code == 0 ? 2u : 1u);
            ExpectNothingChanged();
        }
    }
}

// The contract list arrived, but the firm information is such a page: the contracts are with the
// host, their exchanges are registered, and orders keep the customer id the firm gave before.
TEST_F(UnrecognisedReplyTest, FirmInformationWithoutRetcodeKeepsTheCustomerId)
{
    Reply("querycommodity", ListReply(Rec({{"MA_I", "DCE"}, {"CO_I", "M1"}, {"STA", "0"}})));
    Reply("firm_info", kReplyWithoutRetcode);
    ServeRequest(kRequestContracts);
    const std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].code, 8u);
    EXPECT_EQ(notices[1].code, 0x40008u);
    EXPECT_STREQ(notices[1].block.c_str(), kUnrecognised);
    EXPECT_STREQ(Session().exchanges.rows[0].code, "DCE");
    EXPECT_STREQ(Session().exchanges.rows[0].customerId, "800101");
}

}  // namespace
}  // namespace orva::test
