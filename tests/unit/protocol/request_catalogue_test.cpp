// The request bodies are the wire format: each is checked byte for byte against the text the trade
// server expects, with every argument in a place of its own so that a swapped argument shows.
#include <gtest/gtest.h>

#include <string>

#include "protocol/request_catalogue.h"

namespace orva {
namespace {

struct BodyCase {
    const char* request;
    std::string formed;     // with an argument text of its own in every place
    std::string expected;
    std::string empty;      // every argument empty
    std::size_t fixedLength;
};

OrderSubmitFields EveryFieldItsOwn()
{
    OrderSubmitFields fields;
    fields.customerId = "C";
    fields.buySell = "1";
    fields.commodityId = "AU";
    fields.price = "12.50";
    fields.qty = "3";
    fields.settleBasis = "2";
    fields.closeMode = "2";
    fields.timeFlag = "1";
    return fields;
}

std::vector<BodyCase> BodyCases()
{
    return {
        {"userlogin", FormUserLogin("U", "P"),
         "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"userlogin\">\r\n"
         "<USER_ID>U</USER_ID>\r\n<TRADER_ID></TRADER_ID>\r\n<CUSTOMER_ID></CUSTOMER_ID>\r\n"
         "<PASSWORD>P</PASSWORD>\r\n<VERSIONINFO></VERSIONINFO>\r\n</REQ>\r\n</KORA_MOBILE>",
         FormUserLogin("", ""), 229},
        {"change_password", FormChangePassword("U", "O", "N", "S"),
         "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"change_password\">\r\n"
         "<USER_ID>U</USER_ID>\r\n<OLD_PASSWORD>O</OLD_PASSWORD>\r\n<NEW_PASSWORD>N</NEW_PASSWORD>\r\n"
         "<SESSION_ID>S</SESSION_ID>\r\n</REQ>\r\n</KORA_MOBILE>",
         FormChangePassword("", "", "", ""), 218},
        {"firm_info", FormFirmInfo("U", "S"),
         "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"firm_info\">\r\n"
         "<USER_ID>U</USER_ID>\r\n<SESSION_ID>S</SESSION_ID>\r\n</REQ>\r\n</KORA_MOBILE>",
         FormFirmInfo("", ""), 150},
        {"ordersubmit", FormOrderSubmit("U", "S", EveryFieldItsOwn()),
         "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"ordersubmit\">\r\n"
         "<USER_ID>U</USER_ID>\r\n<CUSTOMER_ID>C</CUSTOMER_ID>\r\n<BUY_SELL>1</BUY_SELL>\r\n"
         "<COMMODITY_ID>AU</COMMODITY_ID>\r\n<PRICE>12.50</PRICE>\r\n<QTY>3</QTY>\r\n"
         "<SETTLE_BASIS>2</SETTLE_BASIS>\r\n<CLOSEMODE>2\r\n</CLOSEMODE>\r\n<TIMEFLAG>\r\n1\r\n"
         "</TIMEFLAG>\r\n<SESSION_ID>S</SESSION_ID>\r\n</REQ>\r\n</KORA_MOBILE>",
         FormOrderSubmit("", "", OrderSubmitFields()), 352},
        {"ordercancel", FormOrderCancel("U", "", "S"),
         "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"ordercancel\">\r\n"
         "<USER_ID>U</USER_ID>\r\n<ORDER_NO></ORDER_NO>\r\n<SESSION_ID>S</SESSION_ID>\r\n"
         "</REQ>\r\n</KORA_MOBILE>",
         FormOrderCancel("", "", ""), 177},
        {"querytrade", FormQueryTrade("U", "S"),
         "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"querytrade\">\r\n"
         "<USER_ID>U</USER_ID>\r\n<LAST_TRADE_ID></LAST_TRADE_ID>\r\n<SESSION_ID>S</SESSION_ID>\r\n"
         "</REQ>\r\n</KORA_MOBILE>",
         FormQueryTrade("", ""), 186},
        {"sys_time_query", FormSysTimeQuery("U", "S"),
         "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"sys_time_query\">\r\n"
         "<USER_ID>U</USER_ID>\r\n<LAST_ID></LAST_ID>\r\n<TD_CNT></TD_CNT>\r\n"
         "<SESSION_ID>S</SESSION_ID>\r\n<CU_LG>0\r\n</CU_LG>\r\n</REQ></KORA_MOBILE>",
         FormSysTimeQuery("", ""), 215},
        {"my_weekorder_query", FormMyWeekOrderQuery("U", "B", "O", "C", "T", "R", "S"),
         "\r\n<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n"
         "<REQ name=\"my_weekorder_query\">\r\n<USER_ID>U</USER_ID>\r\n<BUY_SELL>B</BUY_SELL>\r\n"
         "<ORDER_NO>O</ORDER_NO>\r\n<COMMODITY_ID>C</COMMODITY_ID>\r\n<SESSION_ID>S</SESSION_ID>\r\n"
         "<STARTNUM>T</STARTNUM>\r\n<RECCNT>R</RECCNT>\r\n<SORTFLD></SORTFLD>\r\n<ISDESC></ISDESC>\r\n"
         "<UT></UT>\r\n</REQ>\r\n</KORA_MOBILE>",
         FormMyWeekOrderQuery("", "", "", "", "", "", ""), 333},
        {"holding_query", FormHoldingQuery("U", "C", "T", "R", "S"),
         "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"holding_query\">\r\n"
         "<USER_ID>U</USER_ID>\r\n<COMMODITY_ID>C</COMMODITY_ID>\r\n<SESSION_ID>S</SESSION_ID>\r\n"
         "<STARTNUM>T</STARTNUM>\r\n<RECCNT>R</RECCNT>\r\n<SORTFLD></SORTFLD>\r\n<ISDESC></ISDESC>\r\n"
         "</REQ>\r\n</KORA_MOBILE>",
         FormHoldingQuery("", "", "", "", ""), 269},
        {"querycommodity", FormQueryCommodity("U", "C", "S"),
         "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"querycommodity\">\r\n"
         "<USER_ID>U</USER_ID>\r\n<COMMODITY_ID>C</COMMODITY_ID>\r\n<SESSION_ID>S</SESSION_ID>\r\n"
         "</REQ>\r\n</KORA_MOBILE>",
         FormQueryCommodity("", "", ""), 188},
    };
}

TEST(RequestCatalogue, EveryBodyIsTheWireTextByteForByte)
{
    std::vector<BodyCase> cases = BodyCases();
    ASSERT_EQ(cases.size(), 10u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const BodyCase& c = cases[i];
        SCOPED_TRACE(c.request);
        EXPECT_STREQ(kRequestNames[i], c.request);
        EXPECT_EQ(c.formed, c.expected);
        EXPECT_EQ(c.empty.size(), c.fixedLength);
        EXPECT_NE(c.formed.find(std::string("<REQ name=\"") + c.request + "\">"), std::string::npos);
        const std::string tail = "</KORA_MOBILE>";
        EXPECT_EQ(c.empty.compare(c.empty.size() - tail.size(), tail.size(), tail), 0);
    }
}

TEST(RequestCatalogue, FirmInfoForSixAndFiveByteIdsIs161Bytes)
{
    std::string body = FormFirmInfo("100861", "54321");
    EXPECT_EQ(body.size(), 161u);
    EXPECT_NE(body.find("<USER_ID>100861</USER_ID>\r\n<SESSION_ID>54321</SESSION_ID>"), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 14), "</KORA_MOBILE>");
}

TEST(RequestCatalogue, MarkupInArgumentsIsEscapedAndNothingElseChanges)
{
    EXPECT_EQ(EscapeXmlText("a&b<c>d"), "a&amp;b&lt;c&gt;d");
    EXPECT_EQ(EscapeXmlText("plain \"text\" 'kept' 12.50"), "plain \"text\" 'kept' 12.50");
    EXPECT_EQ(EscapeXmlText(nullptr), "");

    // A password that tries to close its element and add one stays inside PASSWORD.
    std::string body = FormUserLogin("U", "x</PASSWORD><TRADER_ID>7");
    EXPECT_NE(body.find("<PASSWORD>x&lt;/PASSWORD&gt;&lt;TRADER_ID&gt;7</PASSWORD>"), std::string::npos);
    EXPECT_EQ(body.find("<TRADER_ID>7"), std::string::npos);

    // Two-byte characters go in untouched, whatever their bytes.
    const char password[] = "密码\xB0\xA1";
    std::string gb = FormUserLogin("U", password);
    EXPECT_NE(gb.find(std::string("<PASSWORD>") + password + "</PASSWORD>"), std::string::npos);
    EXPECT_EQ(gb.size(), 229u + 1 + sizeof password - 1);
}

}  // namespace
}  // namespace orva
