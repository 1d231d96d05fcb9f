// The trade list: one TradeRecord per fill of the trade day, and the reported-fills file rebuilt
// from it so that the market watch reports as new only the fills that came after.
#include "handlers/handlers.h"
#include "protocol/reply_scanner.h"
#include "protocol/request_catalogue.h"
#include "session/host_notice.h"
#include "session/order_files.h"
#include "session/session_state.h"
#include "session/trade_record.h"

namespace orva {

namespace {

// The server's code for "no trades today".
constexpr long kNoTrades = -202;

}  // namespace

Outcome RunTradeQuery(const ServerCall& call)
{
    ServerLockGuard lock;

    ServerReply reply = SendQueryTrade(call);
    const Verdict verdict = JudgeReply(reply);
    OrderFiles files;
    if (verdict.failed) {
        // The day's fills are forgotten only for a list that has arrived: with veldtrd.ini emptied
        // by a failed query, the market watch would report every fill of the day a second time.
        if (verdict.exchangeFailed || verdict.code != kNoTrades)
            return Outcome::Failure(ORVA_NOTICE_TRADE_FAILED, verdict.text, std::move(lock));
        files.FinishReported();     // no trades: the file goes
        return Outcome::EndOfList(ORVA_NOTICE_TRADE, std::move(lock));
    }

    bool whole = true;
    NoticeBatch batch;
    ForEachRecord(reply, [&](const RecordView& trade) {
        TradeRecord record = ParseTradeRecord(trade);
        if (!IsListedTrade(record)) return;
        // The key is the trade number as the record carries it, cut to its 20 bytes.
        files.AddReported(record.tradeNumber);
        record.openClose = files.CloseModeFlag(record.openClose, record.orderNumber);
        // Without a block the fill is not posted, yet it stays listed as reported.
        if (!PostRecordNotice(ORVA_NOTICE_TRADE, &record, sizeof record)) whole = false;
    });
    files.FinishReported();
    // A list that the host did not get whole ends with its failure notice (no block), never with
    // the end that would tell it that it has every fill.
    return Outcome::EndOfList(whole ? ORVA_NOTICE_TRADE : ORVA_NOTICE_TRADE_FAILED, std::move(lock));
}

}  // namespace orva
