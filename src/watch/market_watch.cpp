// The market watcher: a round every 2000 ms after the previous one ended, wholly inside the
// ServerLock, so that it never meets a handler's exchange nor its order and fill files.
//
// Map of this file:
//   1. The wait between rounds (and its test seam)
//   2. Market time: the server's clock against the timetable
//   3. Order activity: the followed order, its new fills and its state
//   4. One round, and the thread
#include "watch/market_watch.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

#include "journal/trade_journal.h"
#include "platform/platform.h"
#include "protocol/reply_scanner.h"
#include "protocol/request_catalogue.h"
#include "session/host_notice.h"
#include "session/order_files.h"
#include "session/order_record.h"
#include "session/session_state.h"
#include "session/trade_record.h"
#include "support/packed_date_time.h"
#include "watch/market_timetable.h"

namespace orva {

namespace {

// ---------------------------------------------------------------------------------------------
// 1. The wait between rounds

constexpr std::uint32_t kRoundIntervalMs = 2000;
// Tag values of the time reply are read into a buffer of this size.
constexpr std::size_t kValueBytes = 4096;

#if defined(ORVA_TEST_HOOKS)
std::atomic<std::uint32_t> intervalOverride{0};
std::uint32_t RoundInterval()
{
    const std::uint32_t ms = intervalOverride.load();
    return ms != 0 ? ms : kRoundIntervalMs;
}
#else
constexpr std::uint32_t RoundInterval() { return kRoundIntervalMs; }
#endif

void Journal(const char* text)
{
    // A watcher that log-out gave up on no longer holds the lock that keeps the journal's cipher to
    // one writer, and the journal may already be the next session's.
    if (!ThreadServesCurrentSession()) return;
    const SessionState& s = Session();
    WriteJournalEntry(s.journalPlainPath, s.journalCipherPath, Library().journalKey, text);
}

// ---------------------------------------------------------------------------------------------
// 2. Market time

// The last server time lives as long as the thread: each new watcher starts without one, so its
// first reading announces nothing.
void WatchMarketTime(const ServerReply& timeReply, PackedDateTime& lastTime)
{
    // A reply without a clock (a failed exchange, a refusal) changes nothing; its RETCODE is not
    // looked at, since a clock is a clock whatever the verdict.
    char clock[kValueBytes];
    if (!ExtractTag(timeReply.c_str(), "<CU_T>", 0, clock, sizeof clock)) return;
    const PackedDateTime now = MarketTimeOf(clock);
    const MarketEvent event = EventOnReaching(lastTime, now);
    if (event != MarketEvent::None) {
        PostPlainNotice(ORVA_NOTICE_MARKET, static_cast<std::uintptr_t>(event));
        Journal(JournalTextOf(event));
    }
    lastTime = now;
}

// ---------------------------------------------------------------------------------------------
// 3. Order activity

// The first order that the time reply names (a TDS element and the first OR_N behind it) and that
// the snapshot does not list; none when there is none. Only one order is followed per round.
OrderNumber FollowedOrderOf(const ServerReply& timeReply, OrderFiles& files)
{
    char number[kValueBytes];
    for (const char* tds = FindTag(timeReply.c_str(), "<TDS>"); tds != nullptr;
         tds = FindTag(tds + 1, "<TDS>")) {
        // No OR_N behind this TDS means none behind a later one either.
        if (!ExtractTag(tds, "<OR_N>", 0, number, sizeof number)) break;
        const OrderNumber n = OrderNumber::Read(number);
        if (!n.IsNone() && !files.InSnapshot(number)) return n;
    }
    return OrderNumber();
}

// The order number of a listed trade or order, whole: the record's field keeps only its first
// twelve characters, which would make orders whose numbers share them (or a number written with
// leading zeros) the same order.
OrderNumber ListedOrderNumber(const RecordView& listed)
{
    char number[kValueBytes];
    return listed.Extract("<OR_N>", 0, number, sizeof number) ? OrderNumber::Read(number) : OrderNumber();
}

// The fill sum is the server's quantities added up; it is kept wider than the record's field and
// cut to it, so that absurd quantities cannot overflow it.
std::int32_t ToField(std::int64_t value)
{
    if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// Posts every listed fill the host has not been told of (notice 0x16) and lists it as reported.
// Gives the fill sum of the followed order (every valid listed fill counts, reported or not), or
// nothing when the trade list did not arrive: the pass then ends silently and writes nothing.
bool ReportNewFills(const ServerCall& call, const OrderNumber& followed, OrderFiles& files,
                    std::int32_t* fillSumOut)
{
    const ServerReply trades = SendQueryTrade(call);
    if (JudgeReply(trades).failed) return false;

    std::int64_t fillSum = 0;
    NoticeBatch batch;
    ForEachRecord(trades, [&](const RecordView& trade) {
        TradeRecord record = ParseTradeRecord(trade);
        if (!IsListedTrade(record)) return;
        if (ListedOrderNumber(trade) == followed) fillSum += record.quantity;
        if (files.IsReported(record.tradeNumber)) return;
        files.MarkReported(record.tradeNumber);
        record.openClose = files.CloseModeFlag(record.openClose, record.orderNumber);
        // Without a block the fill is not reported, but it stays listed.
        PostRecordNotice(ORVA_NOTICE_NEW_FILL, &record, sizeof record);
    });
    *fillSumOut = ToField(fillSum);
    return true;
}

void SetStatusText(OrderRecord& record, const char* text)
{
    CopyServerText(record.statusText, sizeof record.statusText, text);
}

// The order list may lag behind the trade list: an order whose filled quantity is below what its
// fills add up to is corrected from the fills.
void CorrectFromFills(OrderRecord& record, std::int32_t fillSum)
{
    if (record.filled >= fillSum) return;
    record.filled = fillSum;
    record.remaining = ToField(std::int64_t{record.quantity} - fillSum);
    if (record.state == '5') {
        SetStatusText(record, "部撤");
        return;
    }
    record.stateMark = '3';
    if (fillSum < record.quantity) {
        record.state = '1';
        SetStatusText(record, "部成");
    } else {
        record.state = '0';
        SetStatusText(record, "已成");
    }
}

// Posts the followed order as the order list shows it, corrected from its fills (notice 0x15).
// False when the order list did not arrive: the pass then ends silently.
bool ReportFollowedOrder(const ServerCall& call, const OrderNumber& followed, std::int32_t fillSum,
                         OrderFiles& files)
{
    const ServerReply orders = SendMyWeekOrderQuery(call);
    if (JudgeReply(orders).failed) return false;

    ForEachRecord(orders, [&](const RecordView& order) {
        OrderRecord record = ParseOrderRecord(order);
        const OrderNumber number = ListedOrderNumber(order);
        if (number.IsNone() || number != followed || record.contractCode[0] == '\0' || record.quantity == 0) return;
        CorrectFromFills(record, fillSum);
        files.ApplyCloseMode(record);
        PostRecordNotice(ORVA_NOTICE_ORDER_CHANGED, &record, sizeof record);
    });
    return true;
}

void WatchOrderActivity(const ServerCall& call, const ServerReply& timeReply)
{
    OrderFiles files;
    const OrderNumber followed = FollowedOrderOf(timeReply, files);
    if (followed.IsNone()) return;
    Journal(timeReply.c_str());
    // A failed trade list ends the trade pass only; the order pass still runs, without fills.
    std::int32_t fillSum = 0;
    const bool fillsRead = ReportNewFills(call, followed, files, &fillSum);
    const bool orderRead = ReportFollowedOrder(call, followed, fillSum, files);
    // Only now the snapshot lists every order that veldodr.ini knows, so an order known there is
    // followed once; one that it does not know is followed again in every round that names it. A
    // round that missed a list leaves the snapshot as it was, so that the next round naming the
    // order follows it again rather than losing what this one could not learn.
    if (fillsRead && orderRead) files.TakeSnapshot();
}

// ---------------------------------------------------------------------------------------------
// 4. One round, and the thread

void RunRound(PackedDateTime& lastTime)
{
    ServerLockGuard lock;
    const ServerCall call = CurrentCall();
    const ServerReply timeReply = SendSysTimeQuery(call);
    WatchMarketTime(timeReply, lastTime);
    WatchOrderActivity(call, timeReply);
}

}  // namespace

#if defined(ORVA_TEST_HOOKS)
void SetMarketWatchIntervalForTesting(std::uint32_t ms) { intervalOverride.store(ms); }
#endif

std::uint32_t RunMarketWatch(void* generation)
{
    BindThreadToSession(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(generation)));
    // Nothing thrown may reach the host: a round that throws is abandoned (its lock left on the
    // way out) and the next round comes as usual.
    try {
        plat::ComInitialize();
    } catch (...) {
    }
    PackedDateTime lastTime;
    for (;;) {
        // The StopEvent is looked at only here, so a round under way always completes.
        plat::EventHandle stop = Library().stopEvent;
        if (stop == nullptr) break;
        if (plat::WaitForEvent(stop, RoundInterval()) != plat::WaitResult::TimedOut) break;
        // A watcher that log-out left behind inside a round ends once the round is over.
        if (!ThreadServesCurrentSession()) break;
        try {
            RunRound(lastTime);
        } catch (...) {
        }
        if (!ThreadServesCurrentSession()) break;
    }
    try {
        plat::ComUninitialize();
    } catch (...) {
    }
    return 0;
}

}  // namespace orva
