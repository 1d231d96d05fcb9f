// Placing an order. The server's answer to a submission carries no order number, so after an
// accepted submission the handler reads the whole order list and takes as the new order the one
// that is not yet known locally and matches what was sent; its number goes back to the host.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "handlers/handlers.h"
#include "session/order_sieve.h"
#include "protocol/reply_scanner.h"
#include "protocol/request_catalogue.h"
#include "session/exchange_table.h"
#include "session/host_notice.h"
#include "session/order_files.h"
#include "session/order_record.h"
#include "session/session_state.h"
#include "support/fixed_decimal.h"

namespace orva {

// A submission whose exchange failed, or whose reply says nothing we can read, may have reached the
// server; when the list does not show the order the outcome is unknown, and only the user can
// decide whether to place it again.
const char kOrderOutcomeUnknownText[] = "委托结果未知，请先查询委托再决定是否重新下单。";

namespace {

// Each request value is formed in a field of this size. A price of 10^12 or more, or a contract
// code longer than 13 characters (15 with the market prefix), would not fit and is refused rather
// than sent cut short.
constexpr std::size_t kValueBytes = 16;
constexpr std::size_t kMaxContractCode = 13;
constexpr double kPriceLimit = 1e12;

const char kContractTooLongText[] = "合约代码过长，委托未发送。";
const char kPriceTooLargeText[] = "委托价格超出范围，委托未发送。";

struct Submission {
    std::string contract;       // text A, the host's code without the market prefix
    bool buy;
    unsigned mode;              // 0 open, 2 close today, else close
    double price;
    std::uint32_t volume;
};

// The fields of a listed order against what was sent; the rest of the order is read only for the
// few that match.
bool MatchesSubmission(const OrderMatchFields& listed, const Submission& order)
{
    if (listed.quantity <= 0 || static_cast<std::uint32_t>(listed.quantity) != order.volume) return false;
    if (listed.direction != (order.buy ? '0' : '1')) return false;
    if (listed.openClose != (order.mode == 0 ? '0' : '1')) return false;
    if (PriceInThousandths(listed.price) != PriceInThousandths(order.price)) return false;
    return listed.contractCode[0] != '\0' && SameTextIgnoringCase(listed.contractCode, order.contract.c_str());
}

// The orders that may have the price are each read through a walk of their own that starts at
// their "<REC>" and sees the same text behind it as the walk of the whole list. Each such walk first
// measures the rest of the reply; past this many orders, one walk from the first of them reads them
// all instead.
constexpr std::size_t kSeparateWalks = 8;

// Reads the order list and identifies the new order: the last matching unknown order of the list.
// Every matching order is entered in the files, since each of them is now accounted for. Only the
// orders that may have the submission's price are read (order_sieve.h).
bool IdentifyOrder(const ServerCall& call, const Submission& order, OrderRecord* taken)
{
    OrderFiles files;

    // Without a list the order files stay exactly as they were, the snapshot included.
    ServerReply list = SendMyWeekOrderQuery(call);
    if (JudgeReply(list).failed) return false;

    // The market watch compares against the snapshot, which must not yet hold the new order.
    files.TakeSnapshot();

    bool found = false;
    const char closeMode = order.mode == 0 ? '0' : order.mode == 2 ? '2' : '1';
    const auto consider = [&](const RecordView& listed) {
        if (!MatchesSubmission(ParseOrderMatchFields(listed), order)) return;
        // An older twin of the submission is known already: the rest of it is not needed.
        OrderNumberText number = {};
        ParseOrderNumber(listed, number);
        if (number[0] == '\0' || files.IsKnown(number)) return;
        OrderRecord record = ParseOrderRecord(listed);
        if (!IsListedOrder(record)) return;
        files.RememberOrder(record.orderNumber, closeMode);
        if (order.mode == 2) record.openClose = '3';
        *taken = record;
        found = true;
    };
    const std::vector<std::size_t> records = RecordsThatMayHavePrice(list.text, PriceInThousandths(order.price));
    if (records.size() <= kSeparateWalks) {
        for (const std::size_t at : records) {
            RecordView listed(list.c_str() + at);
            if (listed.Next()) consider(listed);
        }
    } else {
        RecordView listed(list.c_str() + records.front());
        while (listed.Next()) consider(listed);
    }
    return found;
}

// The result of a submission stays in the RequestBlock, where OrderInsert takes it once the worker
// has set the IdleEvent.
void StoreResult(RequestBlock& request, std::int32_t result, const char* message)
{
    // A worker that log-out gave up on would write into the next session's slot.
    if (!ThreadServesCurrentSession()) return;
    request.result = result;
    if (message != nullptr) CopyServerText(request.message, sizeof request.message, message);
}

}  // namespace

Outcome RunOrderInsert(const ServerCall& call)
{
    RequestBlock& request = Session().request;

    Submission order;
    order.contract.assign(request.textA, strnlen(request.textA, sizeof request.textA - 1));
    order.buy = (request.side & 0xFFu) != 0;
    order.mode = request.openClose & 0xFFu;
    order.volume = request.volume;
    // A negative price (or one that is not a number) goes out as zero; so does a negative zero,
    // which would otherwise be written "-0.00". The host's request itself stays as it was written.
    order.price = request.price > 0.0 ? request.price : 0.0;

    // A price just below the limit can still round up to 13 digits before the point; what counts
    // is whether its text fits.
    char price[kValueBytes];
    const bool priceFits = order.price < kPriceLimit &&
                           FormatFixed2(order.price, price, sizeof price) < sizeof price;
    if (order.contract.size() > kMaxContractCode || !priceFits) {
        StoreResult(request, -1, order.contract.size() > kMaxContractCode ? kContractTooLongText : kPriceTooLargeText);
        return Outcome();
    }

    std::string exchangeCode(request.textB, strnlen(request.textB, sizeof request.textB - 1));
    char customerId[kValueBytes];
    CopyServerText(customerId, sizeof customerId, CustomerIdOf(exchangeCode.c_str()));
    char qty[kValueBytes], commodity[kValueBytes];
    std::snprintf(qty, sizeof qty, "%u", static_cast<unsigned>(order.volume));
    std::snprintf(commodity, sizeof commodity, "99%s", order.contract.c_str());

    ServerLockGuard lock;
    OrderSubmitFields fields;
    fields.customerId = customerId;
    fields.buySell = order.buy ? "1" : "2";
    fields.commodityId = commodity;
    fields.price = price;
    fields.qty = qty;
    fields.settleBasis = order.mode == 0 ? "1" : "2";
    fields.closeMode = "2";
    fields.timeFlag = order.mode == 2 ? "1" : "2";
    ServerReply reply = SendOrderSubmit(call, fields);
    const Verdict verdict = JudgeReply(reply, sizeof request.message);
    if (verdict.failed && !verdict.outcomeUnknown) {
        // Refused, or nothing can have reached the server: the order was not placed. The files stay
        // as they are, and the list is not read, since it could only offer an older unknown twin
        // (placed by another host process, say) to be taken for it. The host hears of it only
        // through the result, which must never read as an acceptance.
        const std::int32_t code = static_cast<std::int32_t>(verdict.code);
        StoreResult(request, code != 0 ? code : -1, verdict.text);
        return Outcome::Silent(std::move(lock));
    }

    // Accepted, or it may have been: an exchange that failed after the request went out, or a
    // reply that does not say what the server did, is settled by the order list.
    OrderRecord taken;
    const bool identified = IdentifyOrder(call, order, &taken);
    if (ThreadServesCurrentSession())
        CopyServerText(request.orderNumber, sizeof request.orderNumber, identified ? taken.orderNumber : "0");
    if (verdict.outcomeUnknown && !identified) StoreResult(request, -1, kOrderOutcomeUnknownText);
    else StoreResult(request, 0, nullptr);
    if (!identified) return Outcome::Silent(std::move(lock));
    return Outcome::Record(ORVA_NOTICE_ORDER_CHANGED, &taken, sizeof taken, std::move(lock));
}

}  // namespace orva
