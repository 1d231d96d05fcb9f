// The ten request templates and their senders.
//
// A template is written with %s at the place of each argument; FillTemplate puts the escaped
// arguments in, in order. The templates are the wire format: not one byte of them may change.
#include "protocol/request_catalogue.h"

#include <cstring>
#include <initializer_list>

namespace orva {

// The order here is the order of the templates below. Each template spells its own name out in its
// REQ element and no former reads this array, so a name has to be kept the same in both places by
// hand.
const char* const kRequestNames[10] = {
    "userlogin",  "change_password", "firm_info",          "ordersubmit",   "ordercancel",
    "querytrade", "sys_time_query",  "my_weekorder_query", "holding_query", "querycommodity",
};

namespace {

// Two places only: a log-in has no session id to send. TRADER_ID, CUSTOMER_ID and VERSIONINFO hold
// no %s, so they go out empty on every log-in.
const char kUserLogin[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"userlogin\">\r\n"
    "<USER_ID>%s</USER_ID>\r\n<TRADER_ID></TRADER_ID>\r\n<CUSTOMER_ID></CUSTOMER_ID>\r\n"
    "<PASSWORD>%s</PASSWORD>\r\n<VERSIONINFO></VERSIONINFO>\r\n</REQ>\r\n</KORA_MOBILE>";

// The session id stands last here, after both passwords, although FormChangePassword takes it
// second. The old password comes before the new one.
const char kChangePassword[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"change_password\">\r\n"
    "<USER_ID>%s</USER_ID>\r\n<OLD_PASSWORD>%s</OLD_PASSWORD>\r\n<NEW_PASSWORD>%s</NEW_PASSWORD>\r\n"
    "<SESSION_ID>%s</SESSION_ID>\r\n</REQ>\r\n</KORA_MOBILE>";

const char kFirmInfo[] =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"firm_info\">\r\n"
    "<USER_ID>%s</USER_ID>\r\n<SESSION_ID>%s</SESSION_ID>\r\n</REQ>\r\n</KORA_MOBILE>";

// Ten places. From this template on the declaration has spaces around the equals sign of encoding,
// which the three above do not. The CLOSEMODE value is followed by a CR LF inside its element, and
// the TIMEFLAG value stands between two of them.
const char kOrderSubmit[] =
    "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"ordersubmit\">\r\n"
    "<USER_ID>%s</USER_ID>\r\n<CUSTOMER_ID>%s</CUSTOMER_ID>\r\n<BUY_SELL>%s</BUY_SELL>\r\n"
    "<COMMODITY_ID>%s</COMMODITY_ID>\r\n<PRICE>%s</PRICE>\r\n<QTY>%s</QTY>\r\n"
    "<SETTLE_BASIS>%s</SETTLE_BASIS>\r\n<CLOSEMODE>%s\r\n</CLOSEMODE>\r\n<TIMEFLAG>\r\n%s\r\n"
    "</TIMEFLAG>\r\n<SESSION_ID>%s</SESSION_ID>\r\n</REQ>\r\n</KORA_MOBILE>";

const char kOrderCancel[] =
    "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"ordercancel\">\r\n"
    "<USER_ID>%s</USER_ID>\r\n<ORDER_NO>%s</ORDER_NO>\r\n<SESSION_ID>%s</SESSION_ID>\r\n"
    "</REQ>\r\n</KORA_MOBILE>";

const char kQueryTrade[] =
    "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"querytrade\">\r\n"
    "<USER_ID>%s</USER_ID>\r\n<LAST_TRADE_ID></LAST_TRADE_ID>\r\n<SESSION_ID>%s</SESSION_ID>\r\n"
    "</REQ>\r\n</KORA_MOBILE>";

// CU_LG carries a fixed 0 and a CR LF, and the two closing tags at the end follow each other with
// no line end between them, unlike in the other templates.
const char kSysTimeQuery[] =
    "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"sys_time_query\">\r\n"
    "<USER_ID>%s</USER_ID>\r\n<LAST_ID></LAST_ID>\r\n<TD_CNT></TD_CNT>\r\n"
    "<SESSION_ID>%s</SESSION_ID>\r\n<CU_LG>0\r\n</CU_LG>\r\n</REQ></KORA_MOBILE>";

// This template alone starts with a CR LF, ahead of the declaration. The session id is the fifth
// of its seven places, with STARTNUM and RECCNT after it.
const char kMyWeekOrderQuery[] =
    "\r\n<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n"
    "<REQ name=\"my_weekorder_query\">\r\n<USER_ID>%s</USER_ID>\r\n<BUY_SELL>%s</BUY_SELL>\r\n"
    "<ORDER_NO>%s</ORDER_NO>\r\n<COMMODITY_ID>%s</COMMODITY_ID>\r\n<SESSION_ID>%s</SESSION_ID>\r\n"
    "<STARTNUM>%s</STARTNUM>\r\n<RECCNT>%s</RECCNT>\r\n<SORTFLD></SORTFLD>\r\n<ISDESC></ISDESC>\r\n"
    "<UT></UT>\r\n</REQ>\r\n</KORA_MOBILE>";

const char kHoldingQuery[] =
    "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"holding_query\">\r\n"
    "<USER_ID>%s</USER_ID>\r\n<COMMODITY_ID>%s</COMMODITY_ID>\r\n<SESSION_ID>%s</SESSION_ID>\r\n"
    "<STARTNUM>%s</STARTNUM>\r\n<RECCNT>%s</RECCNT>\r\n<SORTFLD></SORTFLD>\r\n<ISDESC></ISDESC>\r\n"
    "</REQ>\r\n</KORA_MOBILE>";

const char kQueryCommodity[] =
    "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"querycommodity\">\r\n"
    "<USER_ID>%s</USER_ID>\r\n<COMMODITY_ID>%s</COMMODITY_ID>\r\n<SESSION_ID>%s</SESSION_ID>\r\n"
    "</REQ>\r\n</KORA_MOBILE>";

// Puts the arguments, escaped, at the %s places of the template, in order. A null argument counts
// as an empty text.
std::string FillTemplate(const char* format, std::initializer_list<const char*> arguments)
{
    std::string body;
    // The 64 extra bytes are only a first guess at the room the arguments need; longer ones make
    // the string grow.
    body.reserve(std::strlen(format) + 64);
    auto next = arguments.begin();
    for (const char* p = format; *p != '\0'; ++p) {
        // Reading p[1] stays within the text, because p[0] is not the NUL and p[1] is at worst the
        // NUL itself. A percent sign without an s after it is copied like any other character.
        if (p[0] == '%' && p[1] == 's') {
            // Only the template is scanned, never the text put in, so a password holding "%s" goes
            // out as those two characters. With too few arguments the remaining places become
            // empty, and surplus arguments are ignored: the compiler checks neither, so each
            // former's list must match its template in number and order.
            if (next != arguments.end()) body += EscapeXmlText(*next++);
            // Steps onto the 's'; the loop's own increment then passes it.
            ++p;
        } else {
            body += *p;
        }
    }
    return body;
}

// Used where a repeat does no harm: PostRequest's defaults apply, so the HTTP client may repeat
// the request, and a page of a status other than 2xx must hold "<RETCODE>" to count as a reply.
ServerReply Post(ServerExchange& exchange, const std::string& body, bool logReply = false)
{
    return exchange.PostRequest(body.c_str(), logReply);
}

// A request that changes something at the server: an order placed, an order cancelled, a password
// changed. Were it to arrive twice, the server would act twice.
ServerReply PostChange(ServerExchange& exchange, const std::string& body)
{
    return exchange.PostRequest(body.c_str(), false, plat::HttpRepeat::Harmful);
}

}  // namespace

// Works in a single pass over the source, so the '&' of an entity just written is not escaped
// again: "a<b&c" becomes "a&lt;b&amp;c". Callers must pass raw text, since "&amp;" would become
// "&amp;amp;". Quotes stay as they are, which is enough because the templates place arguments in
// element content and not in attributes.
std::string EscapeXmlText(const char* text)
{
    std::string out;
    if (text == nullptr) return out;
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // Both bytes of a GB2312 two-byte character have the high bit set, so neither can be
        // mistaken for one of the three ASCII characters above.
        default: out += *p; break;
        }
    }
    return out;
}

std::string FormUserLogin(const char* userId, const char* password)
{
    return FillTemplate(kUserLogin, {userId, password});
}

std::string FormChangePassword(const char* userId, const char* sessionId, const char* oldPassword,
                               const char* newPassword)
{
    return FillTemplate(kChangePassword, {userId, oldPassword, newPassword, sessionId});
}

std::string FormFirmInfo(const char* userId, const char* sessionId)
{
    return FillTemplate(kFirmInfo, {userId, sessionId});
}

std::string FormOrderSubmit(const char* userId, const char* sessionId, const OrderSubmitFields& fields)
{
    // The session id goes last, after the eight fields. The list must follow the places of
    // kOrderSubmit, not the order in which the struct happens to declare its members.
    return FillTemplate(kOrderSubmit, {userId, fields.customerId, fields.buySell, fields.commodityId, fields.price,
                                       fields.qty, fields.settleBasis, fields.closeMode, fields.timeFlag, sessionId});
}

std::string FormOrderCancel(const char* userId, const char* sessionId, const char* orderNo)
{
    return FillTemplate(kOrderCancel, {userId, orderNo, sessionId});
}

std::string FormQueryTrade(const char* userId, const char* sessionId)
{
    return FillTemplate(kQueryTrade, {userId, sessionId});
}

std::string FormSysTimeQuery(const char* userId, const char* sessionId)
{
    return FillTemplate(kSysTimeQuery, {userId, sessionId});
}

std::string FormMyWeekOrderQuery(const char* userId, const char* sessionId, const char* buySell,
                                 const char* orderNo, const char* commodityId, const char* startNum,
                                 const char* recCnt)
{
    // The session id moves from second parameter to fifth argument, between the commodity id and
    // the start number, as the template has it.
    return FillTemplate(kMyWeekOrderQuery,
                        {userId, buySell, orderNo, commodityId, sessionId, startNum, recCnt});
}

std::string FormHoldingQuery(const char* userId, const char* sessionId, const char* commodityId,
                             const char* startNum, const char* recCnt)
{
    return FillTemplate(kHoldingQuery, {userId, commodityId, sessionId, startNum, recCnt});
}

std::string FormQueryCommodity(const char* userId, const char* sessionId, const char* commodityId)
{
    return FillTemplate(kQueryCommodity, {userId, commodityId, sessionId});
}

ServerReply SendUserLogin(ServerExchange& exchange, const char* userId, const char* password)
{
    // The only reply that goes to the HttpTradeLog.
    return Post(exchange, FormUserLogin(userId, password), true);
}

ServerReply SendChangePassword(const ServerCall& call, const char* oldPassword, const char* newPassword)
{
    return PostChange(call.exchange, FormChangePassword(call.userId, call.sessionId, oldPassword, newPassword));
}

ServerReply SendFirmInfo(const ServerCall& call)
{
    return Post(call.exchange, FormFirmInfo(call.userId, call.sessionId));
}

ServerReply SendOrderSubmit(const ServerCall& call, const OrderSubmitFields& fields)
{
    return PostChange(call.exchange, FormOrderSubmit(call.userId, call.sessionId, fields));
}

ServerReply SendOrderCancel(const ServerCall& call, const char* orderNo)
{
    return PostChange(call.exchange, FormOrderCancel(call.userId, call.sessionId, orderNo));
}

ServerReply SendQueryTrade(const ServerCall& call)
{
    return Post(call.exchange, FormQueryTrade(call.userId, call.sessionId));
}

ServerReply SendSysTimeQuery(const ServerCall& call)
{
    // The time's readers take no RETCODE: a page of another status is the server's own reply when
    // it holds any tag that log-in or the market watch reads from it.
    static const char* const kTimeReplyTags[] = {"<RETCODE>", "<CU_T>", "<CU_D>", "<DAY>", "<TDS>", nullptr};
    // Calls the exchange directly because Post has no way to pass reply tags on. For example, a
    // page of status 500 that holds "<CU_T>" but no "<RETCODE>" completes here, where Post would
    // report a failure.
    return call.exchange.PostRequest(FormSysTimeQuery(call.userId, call.sessionId).c_str(), false,
                                     plat::HttpRepeat::Harmless, kTimeReplyTags);
}

ServerReply SendMyWeekOrderQuery(const ServerCall& call)
{
    // Empty filters leave their elements in the body with nothing inside, as in
    // <ORDER_NO></ORDER_NO>; the elements are not left out.
    return Post(call.exchange, FormMyWeekOrderQuery(call.userId, call.sessionId, "", "", "", "", ""));
}

ServerReply SendHoldingQuery(const ServerCall& call)
{
    return Post(call.exchange, FormHoldingQuery(call.userId, call.sessionId, "", "", ""));
}

ServerReply SendQueryCommodity(const ServerCall& call)
{
    return Post(call.exchange, FormQueryCommodity(call.userId, call.sessionId, ""));
}

}  // namespace orva
