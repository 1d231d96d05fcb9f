// The request bodies are the wire format: each is checked byte for byte against its golden copy in
// tests/data/requests, the same copy the simulator's tests send, for a table of inputs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/request_catalogue.h"
#include "request_bodies.h"

namespace orva {
namespace {

// The library's former of each request, given the values by place name; a place without a value
// is passed as an empty text.
struct Former {
    const char* request;
    std::function<std::string(const test::BodyValues&)> form;
};

const char* In(const test::BodyValues& values, const char* place)
{
    auto found = values.find(place);
    return found == values.end() ? "" : found->second.c_str();
}

std::vector<Former> Formers()
{
    using V = test::BodyValues;
    return {
        {"userlogin", [](const V& v) { return FormUserLogin(In(v, "USER_ID"), In(v, "PASSWORD")); }},
        {"change_password",
         [](const V& v) {
             return FormChangePassword(In(v, "USER_ID"), In(v, "SESSION_ID"), In(v, "OLD_PASSWORD"),
                                       In(v, "NEW_PASSWORD"));
         }},
        {"firm_info", [](const V& v) { return FormFirmInfo(In(v, "USER_ID"), In(v, "SESSION_ID")); }},
        {"ordersubmit",
         [](const V& v) {
             OrderSubmitFields fields;
             fields.customerId = In(v, "CUSTOMER_ID");
             fields.buySell = In(v, "BUY_SELL");
             fields.commodityId = In(v, "COMMODITY_ID");
             fields.price = In(v, "PRICE");
             fields.qty = In(v, "QTY");
             fields.settleBasis = In(v, "SETTLE_BASIS");
             fields.closeMode = In(v, "CLOSEMODE");
             fields.timeFlag = In(v, "TIMEFLAG");
             return FormOrderSubmit(In(v, "USER_ID"), In(v, "SESSION_ID"), fields);
         }},
        {"ordercancel",
         [](const V& v) { return FormOrderCancel(In(v, "USER_ID"), In(v, "SESSION_ID"), In(v, "ORDER_NO")); }},
        {"querytrade", [](const V& v) { return FormQueryTrade(In(v, "USER_ID"), In(v, "SESSION_ID")); }},
        {"sys_time_query", [](const V& v) { return FormSysTimeQuery(In(v, "USER_ID"), In(v, "SESSION_ID")); }},
        {"my_weekorder_query",
         [](const V& v) {
             return FormMyWeekOrderQuery(In(v, "USER_ID"), In(v, "SESSION_ID"), In(v, "BUY_SELL"),
                                         In(v, "ORDER_NO"), In(v, "COMMODITY_ID"), In(v, "STARTNUM"),
                                         In(v, "RECCNT"));
         }},
        {"holding_query",
         [](const V& v) {
             return FormHoldingQuery(In(v, "USER_ID"), In(v, "SESSION_ID"), In(v, "COMMODITY_ID"), In(v, "STARTNUM"),
                                     In(v, "RECCNT"));
         }},
        {"querycommodity",
         [](const V& v) { return FormQueryCommodity(In(v, "USER_ID"), In(v, "SESSION_ID"), In(v, "COMMODITY_ID")); }},
    };
}

// The golden files are the wire bytes: CR LF after every line, no line end after the close, the
// request named in its REQ element, and as many fixed bytes as the server's parser was written for.
TEST(RequestCatalogue, TheGoldenBodiesHaveTheWireShape)
{
    const std::size_t fixedLength[10] = {229, 218, 150, 352, 177, 186, 215, 333, 269, 188};
    for (std::size_t i = 0; i < 10; ++i) {
        const std::string name = kRequestNames[i];
        SCOPED_TRACE(name);
        const std::string body = test::GoldenTemplate(name);
        EXPECT_EQ(test::GoldenBody(name, {}).size(), fixedLength[i]);
        EXPECT_NE(body.find("<REQ name=\"" + name + "\">\r\n"), std::string::npos);
        const std::string tail = "</KORA_MOBILE>";
        ASSERT_GE(body.size(), tail.size());
        EXPECT_EQ(body.compare(body.size() - tail.size(), tail.size(), tail), 0);
        for (std::size_t at = body.find('\n'); at != std::string::npos; at = body.find('\n', at + 1))
            EXPECT_TRUE(at > 0 && body[at - 1] == '\r') << "bare line feed at byte " << at;
        EXPECT_EQ(body.find("\r\r"), std::string::npos);
    }
}

// Every request, for a table of inputs, formed by the library and filled into its golden copy:
// the two must be the same bytes.
TEST(RequestCatalogue, EveryBodyIsItsGoldenCopyByteForByte)
{
    // Each value set gives every place a text; the place's own name is part of it, so a value in
    // the wrong place shows.
    struct Input {
        const char* what;
        std::function<std::string(const std::string& place)> value;
    } inputs[] = {
        {"every place its own text", [](const std::string& place) { return place; }},
        {"every place empty", [](const std::string&) { return std::string(); }},
        {"markup in every place", [](const std::string& place) { return "a&b<" + place + ">c\"d'e&amp;"; }},
        // Bytes 0x81-0xFE and 0x40-0xFE: GB2312 text, and a two-byte character whose trail is '@'.
        {"two-byte text in every place", [](const std::string& place) { return "密码\xB0\xA1\x81\x40" + place; }},
    };
    const std::vector<Former> formers = Formers();
    ASSERT_EQ(formers.size(), 10u);
    for (std::size_t i = 0; i < formers.size(); ++i) {
        const Former& former = formers[i];
        ASSERT_STREQ(former.request, kRequestNames[i]);
        for (const Input& input : inputs) {
            SCOPED_TRACE(std::string(former.request) + ", " + input.what);
            test::BodyValues values;
            for (const std::string& place : test::GoldenPlaces(former.request)) values[place] = input.value(place);
            EXPECT_EQ(former.form(values), test::GoldenBody(former.request, values));
        }
    }
}

// The values the callers send, with the texts a host can type into its user id and password.
TEST(RequestCatalogue, HostTextsInTheUserIdAndPasswordGoOutAsTheGoldenCopySays)
{
    struct Case {
        const char* userId;
        const char* password;
    } cases[] = {
        {"100861", "pw&1"},
        {"a<b>", "x</PASSWORD><TRADER_ID>7"},
        {"\"quoted\"", "it's"},
        {"&lt;", "&&"},
        {"用户", "密码\xB0\xA1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        EXPECT_EQ(FormUserLogin(c.userId, c.password),
                  test::GoldenBody("userlogin", {{"USER_ID", c.userId}, {"PASSWORD", c.password}}));
        EXPECT_EQ(FormChangePassword(c.userId, "54321", c.password, "new"),
                  test::GoldenBody("change_password", {{"USER_ID", c.userId},
                                                       {"OLD_PASSWORD", c.password},
                                                       {"NEW_PASSWORD", "new"},
                                                       {"SESSION_ID", "54321"}}));
        EXPECT_EQ(FormMyWeekOrderQuery(c.userId, "54321", "", "", "", "", ""),
                  test::GoldenBody("my_weekorder_query", {{"USER_ID", c.userId}, {"SESSION_ID", "54321"}}));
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
