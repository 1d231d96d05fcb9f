// The positions: every held side of every contract (kind 8), or one contract on one side (kind 14).
// Both send the same holding query for all positions; the single query filters the list here.
#include <cstring>

#include "handlers/handlers.h"
#include "protocol/reply_scanner.h"
#include "protocol/request_catalogue.h"
#include "session/exchange_table.h"
#include "session/host_notice.h"
#include "session/position_record.h"
#include "session/session_state.h"

namespace orva {

namespace {

// Numbers are read from at most 255 characters of their value.
constexpr std::size_t kNumberBytes = 256;
// The server's code for "nothing held".
constexpr long kNothingHeld = -202;

struct PositionFilter {
    const char* contractCode = nullptr;     // null: every position
    char side = 0;
};

bool Passes(const PositionRecord& record, const PositionFilter& filter)
{
    if (filter.contractCode == nullptr) return true;
    return record.side == filter.side && SameTextIgnoringCase(record.contractCode, filter.contractCode);
}

// One side of a listed contract: its quantity and average price, posted when something is held.
// False when it should have been posted and no block could be had for it.
bool PostSide(PositionRecord& record, const RecordView& holding, char side, const char* quantityTag,
              const char* priceTag, std::uint32_t code, const PositionFilter& filter)
{
    char scratch[kNumberBytes];
    record.side = side;
    record.quantity = 0;
    record.averagePrice = 0.0;
    // A fractional quantity keeps its integer part.
    if (holding.Extract(quantityTag, 0, scratch, sizeof scratch))
        record.quantity = static_cast<std::int32_t>(ReadInteger(scratch));
    if (holding.Extract(priceTag, 0, scratch, sizeof scratch)) record.averagePrice = ReadDecimal(scratch);
    record.averagePriceAgain = record.averagePrice;
    if (record.contractCode[0] == '\0' || record.quantity <= 0 || !Passes(record, filter)) return true;
    return PostRecordNotice(code, &record, sizeof record);
}

Outcome RunHoldingQuery(const ServerCall& call, std::uint32_t code, std::uint32_t failureCode,
                        bool emptyListOnNothingHeld, const PositionFilter& filter)
{
    ServerLockGuard lock;

    ServerReply reply = SendHoldingQuery(call);
    const Verdict verdict = JudgeReply(reply);
    if (verdict.failed) {
        // A failed exchange is never taken for an empty list: the host would believe it holds nothing.
        if (emptyListOnNothingHeld && !verdict.exchangeFailed && verdict.code == kNothingHeld)
            return Outcome::EndOfList(code, std::move(lock));
        return Outcome::Failure(failureCode, verdict.text, std::move(lock));
    }

    bool whole = true;
    NoticeBatch batch;
    ForEachRecord(reply, [&](const RecordView& holding) {
        PositionRecord record;
        std::memset(&record, 0, sizeof record);
        // The server lists the commodity with the market prefix that the submission adds.
        holding.Extract("<CO_I>", 2, record.contractCode, sizeof record.contractCode);
        record.category = '1';
        if (!PostSide(record, holding, '2', "<BU_H>", "<BU_A>", code, filter)) whole = false;
        if (!PostSide(record, holding, '3', "<SE_H>", "<SE_A>", code, filter)) whole = false;
    });
    // A list that the host did not get whole ends with its failure notice (no block), never with
    // the end that would tell it that it has every position.
    return Outcome::EndOfList(whole ? code : failureCode, std::move(lock));
}

}  // namespace

Outcome RunPositionQuery(const ServerCall& call)
{
    return RunHoldingQuery(call, ORVA_NOTICE_POSITION, ORVA_NOTICE_POSITION_FAILED, true, PositionFilter{});
}

Outcome RunSinglePositionQuery(const ServerCall& call)
{
    const RequestBlock& request = Session().request;
    // The export wrote the code with its NUL and the direction into the first byte of text B; only
    // '2' and '3' can meet a record.
    char contractCode[sizeof request.textA];
    const std::size_t n = strnlen(request.textA, sizeof request.textA - 1);
    std::memcpy(contractCode, request.textA, n);
    contractCode[n] = '\0';
    PositionFilter filter;
    filter.contractCode = contractCode;
    filter.side = request.textB[0];
    return RunHoldingQuery(call, ORVA_NOTICE_SINGLE_POSITION, ORVA_NOTICE_SINGLE_POSITION_FAILED, false, filter);
}

}  // namespace orva
