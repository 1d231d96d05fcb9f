// Placing an order. The server's answer to a submission carries no order number, so after an
// accepted submission the handler reads the whole order list and takes as the new order the one
// that is not yet known locally and matches what was sent; its number goes back to the host.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "handlers/exchange_table.h"
#include "handlers/handlers.h"
#include "handlers/host_notice.h"
#include "handlers/order_record.h"
#include "handlers/session_state.h"
#include "platform/platform.h"
#include "protocol/reply_scanner.h"
#include "protocol/request_catalogue.h"

namespace orva {

namespace {

// Each request value is formed in a field of this size. A price of 10^12 or more, or a contract
// code longer than 13 characters (15 with the market prefix), would not fit and is refused rather
// than sent cut short.
constexpr std::size_t kValueBytes = 16;
constexpr std::size_t kMaxContractCode = 13;
constexpr double kPriceLimit = 1e12;

const char kContractTooLongText[] = "合约代码过长，委托未发送。";
const char kPriceTooLargeText[] = "委托价格超出范围，委托未发送。";
// A submission whose exchange failed may have reached the server; when the list does not show the
// order the outcome is unknown, and only the user can decide whether to place it again.
const char kOutcomeUnknownText[] = "委托结果未知，请先查询委托再决定是否重新下单。";

void SetText(char* dest, std::size_t size, const char* text)
{
    std::strncpy(dest, text, size - 1);
    dest[size - 1] = '\0';
}

// Prices are compared in thousandths, each rounded down after adding a tenth so that a price the
// server writes back as 12.34 meets the 12.34 that was sent. The range of 64 bits keeps every price
// that can be sent distinct; a value beyond it (or not a number) matches nothing that can be sent.
std::int64_t Thousandths(double price)
{
    double scaled = price * 1000.0 + 0.1;
    if (!(scaled > -9.0e18 && scaled < 9.0e18)) return INT64_MIN;
    return static_cast<std::int64_t>(scaled);
}

struct Submission {
    std::string contract;       // text A, the host's code without the market prefix
    bool buy;
    unsigned mode;              // 0 open, 2 close today, else close
    double price;
    std::uint32_t volume;
};

bool Matches(const OrderRecord& record, const Submission& order, const char* knownPath)
{
    if (!IsListedOrder(record)) return false;
    char known[16] = {};
    plat::ProfileGetString(kKnownOrdersSection, record.orderNumber, "", known, sizeof known, knownPath);
    if (known[0] != '\0') return false;
    if (!SameTextIgnoringCase(record.contractCode, order.contract.c_str())) return false;
    if (record.direction != (order.buy ? '0' : '1')) return false;
    if (record.openClose != (order.mode == 0 ? '0' : '1')) return false;
    if (Thousandths(record.price) != Thousandths(order.price)) return false;
    return static_cast<std::uint32_t>(record.quantity) == order.volume && record.quantity > 0;
}

// Reads the order list and identifies the new order: the last matching unknown order of the list.
// Every matching order is entered in the files, since each of them is now accounted for.
bool IdentifyOrder(const Submission& order, OrderRecord* taken)
{
    SessionState& s = Session();
    std::string known = UserFilePath(kKnownOrdersFile);
    std::string closeModes = UserFilePath(kCloseModeFile);

    // The market watch compares against the snapshot, which must not yet hold the new order.
    if (plat::PathExists(known.c_str()))
        plat::CopyFile(known.c_str(), UserFilePath(kOrderSnapshotFile).c_str(), false);

    ServerReply list = SendMyWeekOrderQuery(*Library().exchange, s.sessionId, s.userId);
    char ignored[16];
    if (JudgeReply(list, ignored, sizeof ignored).failed) return false;

    bool found = false;
    for (const char* rec = FindTag(list.c_str(), "<REC>"); rec != nullptr; rec = FindTag(rec + 5, "<REC>")) {
        OrderRecord record = ParseOrderRecord(rec + 5);
        if (!Matches(record, order, known.c_str())) continue;
        if (UsableAsProfileKey(record.orderNumber)) {
            plat::ProfileWriteString(kKnownOrdersSection, record.orderNumber, "1", known.c_str());
            if (order.mode != 0)
                plat::ProfileWriteString(kCloseModeSection, record.orderNumber, order.mode == 2 ? "2" : "1",
                                         closeModes.c_str());
        }
        if (order.mode == 2) record.openClose = '3';
        *taken = record;
        found = true;
    }
    return found;
}

}  // namespace

void RunOrderInsert()
{
    SessionState& s = Session();
    RequestBlock& request = s.request;

    Submission order;
    order.contract.assign(request.textA, strnlen(request.textA, sizeof request.textA - 1));
    order.buy = (request.side & 0xFFu) != 0;
    order.mode = request.openClose & 0xFFu;
    order.volume = request.volume;
    // A negative price (or one that is not a number) goes out as zero; so does a negative zero,
    // which would otherwise be written "-0.00".
    if (!(request.price > 0.0)) request.price = 0.0;
    order.price = request.price;

    // A price just below the limit can still round up to 13 digits before the point; what counts
    // is whether its text fits.
    char price[kValueBytes];
    const bool priceFits = order.price < kPriceLimit &&
                           std::snprintf(price, sizeof price, "%.2f", order.price) < static_cast<int>(sizeof price);
    if (order.contract.size() > kMaxContractCode || !priceFits) {
        request.result = -1;
        SetText(request.message, sizeof request.message,
                order.contract.size() > kMaxContractCode ? kContractTooLongText : kPriceTooLargeText);
        SetIdle();
        return;
    }

    std::string exchangeCode(request.textB, strnlen(request.textB, sizeof request.textB - 1));
    char customerId[kValueBytes] = {};
    SetText(customerId, sizeof customerId, FindExchange(exchangeCode.c_str()));
    char qty[kValueBytes], commodity[kValueBytes];
    std::snprintf(qty, sizeof qty, "%u", static_cast<unsigned>(order.volume));
    std::snprintf(commodity, sizeof commodity, "99%s", order.contract.c_str());

    ServerLockGuard lock;
    ServerReply reply = SendOrderSubmit(*Library().exchange, s.sessionId, s.userId, customerId,
                                        order.buy ? "1" : "2", commodity, price, qty,
                                        order.mode == 0 ? "1" : "2", "2", order.mode == 2 ? "1" : "2");
    char message[sizeof request.message];
    Verdict verdict = JudgeReply(reply, message, sizeof message);
    if (verdict.failed && !verdict.exchangeFailed) {
        // Refused: the files stay as they are and the host hears of it only through the result,
        // which must never read as an acceptance.
        std::int32_t code = static_cast<std::int32_t>(verdict.code);
        request.result = code != 0 ? code : -1;
        SetText(request.message, sizeof request.message, message);
        SetIdle();
        return;
    }

    OrderRecord taken;
    bool identified = IdentifyOrder(order, &taken);
    SetText(request.orderNumber, sizeof request.orderNumber, identified ? taken.orderNumber : "0");
    if (verdict.exchangeFailed && !identified) {
        request.result = -1;
        SetText(request.message, sizeof request.message, kOutcomeUnknownText);
    } else {
        request.result = 0;
    }
    SetIdle();
    if (identified) PostRecordNotice(notice::kOrderChanged, &taken, sizeof taken);
}

}  // namespace orva
