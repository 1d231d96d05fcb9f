// The ten requests the trade server understands: one fixed XML template each (GB2312, CR LF lines,
// no trailing line end), one body former and one sender per request. Formers take the user id, then
// the session id, then the request's own fields; senders take the ServerCall, then those fields.
//
// Every argument is XML-escaped on its way into a body ('&', '<' and '>' become entities), so that
// no host text or server value can add, close or change an element; a text without those three
// characters goes in byte for byte, and GB2312 bytes are never touched. Senders do not look at the
// reply, keep no state and take no lock: their callers hold the ServerLock.
#pragma once

#include <string>

#include "protocol/server_exchange.h"

namespace orva {

// What every request of a session goes out with: the exchange it travels over and who sends it.
// The one who serves a request (the request worker, the market watch, log-in) makes it once and
// hands it to each sender, the way a client passes its handle to every call. The texts are not
// copied: they must outlive the call.
struct ServerCall {
    ServerExchange& exchange;
    const char* userId;
    const char* sessionId;
};

// Request names as they stand in the REQ element.
extern const char* const kRequestNames[10];

std::string EscapeXmlText(const char* text);

std::string FormUserLogin(const char* userId, const char* password);
std::string FormChangePassword(const char* userId, const char* sessionId, const char* oldPassword,
                               const char* newPassword);
std::string FormFirmInfo(const char* userId, const char* sessionId);
// The values of a submission, by name: eight texts in a row would let a swap compile silently.
// A field left null goes out empty.
struct OrderSubmitFields {
    const char* customerId = nullptr;
    const char* buySell = nullptr;       // "1" buy, "2" sell
    const char* commodityId = nullptr;   // with the market prefix
    const char* price = nullptr;
    const char* qty = nullptr;
    const char* settleBasis = nullptr;   // "1" open, "2" close
    const char* closeMode = nullptr;
    const char* timeFlag = nullptr;      // "1" close today, "2" otherwise
};
std::string FormOrderSubmit(const char* userId, const char* sessionId, const OrderSubmitFields& fields);
std::string FormOrderCancel(const char* userId, const char* sessionId, const char* orderNo);
std::string FormQueryTrade(const char* userId, const char* sessionId);
std::string FormSysTimeQuery(const char* userId, const char* sessionId);
std::string FormMyWeekOrderQuery(const char* userId, const char* sessionId, const char* buySell,
                                 const char* orderNo, const char* commodityId, const char* startNum,
                                 const char* recCnt);
std::string FormHoldingQuery(const char* userId, const char* sessionId, const char* commodityId,
                             const char* startNum, const char* recCnt);
std::string FormQueryCommodity(const char* userId, const char* sessionId, const char* commodityId);

// Senders. A body over ServerExchange::kMaxBody bytes is not sent: the exchange fails. The order
// submission, the order cancellation and the password change reach the server at most once: a
// repeat that the HTTP client could not be kept from fails the exchange (plat::HttpRepeat).
ServerReply SendUserLogin(ServerExchange& exchange, const char* userId, const char* password);
ServerReply SendChangePassword(const ServerCall& call, const char* oldPassword, const char* newPassword);
ServerReply SendFirmInfo(const ServerCall& call);
ServerReply SendOrderSubmit(const ServerCall& call, const OrderSubmitFields& fields);
ServerReply SendOrderCancel(const ServerCall& call, const char* orderNo);
ServerReply SendQueryTrade(const ServerCall& call);
ServerReply SendSysTimeQuery(const ServerCall& call);
// Every caller sends the order query with all filters empty: the whole list in one reply.
ServerReply SendMyWeekOrderQuery(const ServerCall& call);
// Every caller sends the holding query with all filters empty: all positions in one reply.
ServerReply SendHoldingQuery(const ServerCall& call);
ServerReply SendQueryCommodity(const ServerCall& call);

}  // namespace orva
