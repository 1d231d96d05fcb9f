#include "session/trade_record.h"

#include <cstring>

#include "protocol/reply_scanner.h"

namespace orva {

namespace {

// Numbers are read from at most 255 characters of their value.
constexpr std::size_t kNumberBytes = 256;

}  // namespace

TradeRecord ParseTradeRecord(const RecordView& trade)
{
    TradeRecord record;
    std::memset(&record, 0, sizeof record);
    char scratch[kNumberBytes];

    trade.Extract("<TR_N>", 0, record.tradeNumber, sizeof record.tradeNumber);
    trade.Extract("<OR_N>", 0, record.orderNumber, sizeof record.orderNumber);
    // The server writes a date and a blank before the time of day.
    trade.Extract("<TI>", 11, record.timeOfDay, sizeof record.timeOfDay);
    if (trade.Extract("<TY>", 0, scratch, sizeof scratch)) record.direction = scratch[0] == '1' ? '0' : '1';
    if (trade.Extract("<SE_F>", 0, scratch, sizeof scratch)) record.openClose = scratch[0] == '1' ? '0' : '1';
    // The server lists the commodity with the market prefix that the submission adds.
    trade.Extract("<CO_I>", 2, record.contractCode, sizeof record.contractCode);
    if (trade.Extract("<PR>", 0, scratch, sizeof scratch)) record.price = ReadDecimal(scratch);
    if (trade.Extract("<QTY>", 0, scratch, sizeof scratch))
        record.quantity = static_cast<std::int32_t>(ReadInteger(scratch));
    record.category = '1';
    return record;
}

bool IsListedTrade(const TradeRecord& record)
{
    return record.tradeNumber[0] != '\0' && record.orderNumber[0] != '\0' && record.contractCode[0] != '\0' &&
           record.quantity != 0;
}

}  // namespace orva
