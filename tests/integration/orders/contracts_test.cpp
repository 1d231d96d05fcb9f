// The contract list: records, the status filter, the ExchangeTable and the customer id.
#include <cstring>

#include "handlers/handlers.h"
#include "interface/exports.h"
#include "interface/request_worker.h"
#include "orders_fixture.h"
#include "session/session_state.h"

namespace orva::test {
namespace {

std::string ExchangeId(std::uint32_t index)
{
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    GetExchangeID(index, buffer);
    return buffer;
}

// The 56 bytes of a contract record as the host reads them; every record handed over says 1 at 48.
std::string ContractBytes(const char* code, const char* exchange, const char* name, std::int32_t size,
                          double spread)
{
    std::string record(56, '\0');
    PutText(record, 0, code);
    PutText(record, 8, exchange);
    PutText(record, 16, name);
    PutInt(record, 32, size);
    PutDouble(record, 40, spread);
    PutInt(record, 48, 1);
    return record;
}

const char kFirmWithTwoIds[] = "<RETCODE>0</RETCODE><FIRM><CDS><CD>01</CD><CD>02</CD></CDS></FIRM>\n";

using ContractsTest = OrdersTest;

TEST_F(ContractsTest, ReportsOpenContractsAndBuildsTheTable)
{
    Reply("querycommodity",
          ListReply(Rec({{"MA_I", "SHFE"}, {"CO_I", "CU1205"}, {"CO_N", "铜1205"}, {"CT_S", "5"},
                         {"SPREAD", "10.5"}, {"STA", "0"}}) +
                    // Suspended: neither reported nor registered.
                    Rec({{"MA_I", "DCE"}, {"CO_I", "M1205"}, {"CT_S", "10"}, {"SPREAD", "1"}, {"STA", "2"}}) +
                    // Nine characters are cut to seven; the exchange differs only in case.
                    Rec({{"MA_I", "shfe"}, {"CO_I", "ABCDEFGHI"}, {"CO_N", "x"}, {"CT_S", "7"},
                         {"SPREAD", "0.25"}, {"STA", "1"}}) +
                    // No CT_S or SPREAD here or later: 1 and 1.0.
                    Rec({{"MA_I", "CZCE"}, {"CO_I", "SR205"}, {"STA", "1"}}) +
                    // No status anywhere behind it: not known to be tradable.
                    Rec({{"MA_I", "NOSTA"}, {"CO_I", "ZZ1"}})));
    Reply("firm_info", kFirmWithTwoIds);

    ServeRequest(kRequestContracts);
    EXPECT_TRUE(SlotFreed());
    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(notices[i].code, 8u);
        ASSERT_TRUE(notices[i].hasBlock);
    }
    EXPECT_EQ(notices[3].code, 8u);
    EXPECT_FALSE(notices[3].hasBlock);

    EXPECT_EQ(notices[0].block.substr(0, 56), ContractBytes("CU1205", "SHFE", "铜1205", 5, 10.5));
    EXPECT_EQ(notices[1].block.substr(0, 56), ContractBytes("ABCDEFG", "shfe", "x", 7, 0.25));
    EXPECT_EQ(notices[2].block.substr(0, 56), ContractBytes("SR205", "CZCE", "", 1, 1.0));

    EXPECT_EQ(ExchangeId(0), "SHFE");       // the form met first
    EXPECT_EQ(ExchangeId(1), "CZCE");
    EXPECT_EQ(ExchangeId(2), "");
    EXPECT_EQ(ExchangeId(8), "");
    EXPECT_STREQ(Session().exchanges.rows[0].customerId, "800101");

    // The customer id goes out with every order for that exchange, whatever its case; an exchange
    // missing from the table sends an empty id.
    for (const char* exchange : {"Shfe", "DCE"}) {
        std::strcpy(Session().request.textA, "CU1205");
        std::strcpy(Session().request.textB, exchange);
        Session().request.volume = 1;
        Session().request.price = 1.0;
        ServeRequest(kRequestPlaceOrder);
        EXPECT_TRUE(SlotFreed());
    }
    std::vector<RecordedRequest> submits = server_.RequestsNamed("ordersubmit");
    ASSERT_EQ(submits.size(), 2u);
    EXPECT_NE(submits[0].body.find("<CUSTOMER_ID>800101</CUSTOMER_ID>"), std::string::npos);
    EXPECT_NE(submits[1].body.find("<CUSTOMER_ID></CUSTOMER_ID>"), std::string::npos);
}

TEST_F(ContractsTest, NinthExchangeIsNotRegisteredButItsContractIsReported)
{
    std::string records;
    for (int i = 1; i <= 9; ++i)
        records += Rec({{"MA_I", "EX" + std::to_string(i)}, {"CO_I", "C" + std::to_string(i)}, {"STA", "0"}});
    // More contracts of the exchange that found no room, then of the first one in another case,
    // then of the one that found no room again: the table stays as it is.
    for (const char* exchange : {"EX9", "EX9", "ex1", "EX9"})
        records += Rec({{"MA_I", exchange}, {"CO_I", "D"}, {"STA", "0"}});
    Reply("querycommodity", ListReply(records));
    Reply("firm_info", "<RETCODE>0</RETCODE><CDS></CDS>\n");     // no CD: the customer id stays empty

    ServeRequest(kRequestContracts);
    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 14u);
    EXPECT_EQ(notices[8].block.substr(0, 3), std::string("C9\0", 3));
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(ExchangeId(i), "EX" + std::to_string(i + 1));
    EXPECT_EQ(ExchangeId(8), "");
    EXPECT_EQ(ExchangeId(0xFFFFFFFFu), "");
    EXPECT_STREQ(Session().exchanges.rows[0].customerId, "");
}

TEST_F(ContractsTest, LongCustomerIdIsCutToItsField)
{
    std::strcpy(Session().userId, "123456789012");
    Reply("querycommodity", ListReply(Rec({{"MA_I", "A"}, {"CO_I", "B"}, {"STA", "0"}})));
    Reply("firm_info", "<RETCODE>0</RETCODE><CDS><CD>98765</CD></CDS>\n");
    ServeRequest(kRequestContracts);
    EXPECT_STREQ(Session().exchanges.rows[0].customerId, "123456789012987");
}

struct ContractFailure {
    const char* name;
    bool listFails;             // else the firm information fails after the list
    const char* reply;          // the failed answer; null: the connection closes part-way through it
    const char* expected;
};

// Shown by the test runner in place of the raw bytes of the case.
void PrintTo(const ContractFailure& c, std::ostream* out) { *out << c.name; }

class ContractFailureTest : public OrdersTest, public ::testing::WithParamInterface<ContractFailure> {};

// A failed contract list leaves the table of the last list, customer id and all, so that orders
// keep going out with it. A failed firm information comes after the contracts have reached the
// host: their exchanges are registered, and the customer id stays the one the firm gave before.
TEST_P(ContractFailureTest, PostsTheFailureWithoutAnEndNoticeAndKeepsTheCustomerId)
{
    const ContractFailure& c = GetParam();
    std::strcpy(Session().exchanges.rows[0].code, "OLD");
    std::strcpy(Session().exchanges.rows[0].customerId, "800177");
    std::strcpy(Session().exchanges.rows[1].code, "OLD2");
    const char* failing = c.listFails ? "querycommodity" : "firm_info";
    if (!c.listFails) Reply("querycommodity", ListReply(Rec({{"MA_I", "SHFE"}, {"CO_I", "CU1"}, {"STA", "0"}})));
    if (c.reply == nullptr) Drop(failing); else Reply(failing, c.reply);

    ServeRequest(kRequestContracts);
    EXPECT_TRUE(SlotFreed());
    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), c.listFails ? 1u : 2u);
    if (!c.listFails) EXPECT_EQ(notices[0].code, 8u);
    const Notice& last = notices.back();
    EXPECT_EQ(last.code, 0x40008u);
    ASSERT_TRUE(last.hasBlock);
    EXPECT_STREQ(last.block.c_str(), c.expected);
    EXPECT_EQ(ExchangeId(0), c.listFails ? "OLD" : "SHFE");
    EXPECT_EQ(ExchangeId(1), c.listFails ? "OLD2" : "");
    EXPECT_STREQ(Session().exchanges.rows[0].customerId, "800177");
}

const char kProxyPage[] = "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>\n";
const char kListWithoutRetcode[] =
    "<KORA_MOBILE><REP><REC><MA_I>NEW</MA_I><CO_I>X1</CO_I><STA>0</STA></REC><CDS><CD>99</CD></CDS></REP>"
    "</KORA_MOBILE>\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ContractFailureTest,
    ::testing::Values(
        ContractFailure{"ListRefusedWithMessage", true, "<RETCODE>-3</RETCODE><MESSAGE>无权限</MESSAGE>", "无权限"},
        ContractFailure{"ListRefusedWithoutMessage", true, "<RETCODE>-3</RETCODE>", "服务器返回的结果无法识别"},
        ContractFailure{"ListExchangeFailed", true, nullptr, "服务器已经断开，请重新连接!"},
        ContractFailure{"ListIsAProxysPage", true, kProxyPage, "服务器返回的结果无法识别"},
        ContractFailure{"ListWithoutRetcode", true, kListWithoutRetcode, "服务器返回的结果无法识别"},
        ContractFailure{"FirmRefused", false, "<RETCODE>-3</RETCODE><MESSAGE>会话超时</MESSAGE>", "会话超时"},
        ContractFailure{"FirmExchangeFailed", false, nullptr, "服务器已经断开，请重新连接!"},
        ContractFailure{"FirmWithoutRetcode", false, kListWithoutRetcode, "服务器返回的结果无法识别"}),
    [](const ::testing::TestParamInfo<ContractFailure>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orva::test
