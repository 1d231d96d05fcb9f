// The trade record the host receives for every fill (notice 0xc in the trade list, 0x16 for a new
// fill found by the market watch) and the parsing of one trade of a trade list reply into it. The
// trade query and the market watch share both, so the layout and its parser stand here once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orva {

class RecordView;

struct TradeRecord {
    char contractCode[8];       // CO_I without its two-character market prefix, at most 7 bytes
    char orderNumber[13];       // OR_N, at most 12 bytes
    char tradeNumber[21];       // TR_N, at most 20 bytes
    char direction;             // '0' when TY begins with "1", else '1'; 0 when the reply has no TY
    std::uint8_t zero43[21];
    char openClose;             // '0' when SE_F begins with "1", else '1' ('3' close today); 0 without SE_F
    char category;              // '1' in every record
    std::uint8_t zero66[6];
    double price;               // PR
    std::int32_t quantity;      // QTY, never 0 in a posted record
    char timeOfDay[9];          // TI without its date and blank, at most 8 bytes
    std::uint8_t zero93[3];
};

static_assert(sizeof(TradeRecord) == 96, "the host reads 96 bytes");
static_assert(offsetof(TradeRecord, orderNumber) == 8, "order number at 8");
static_assert(offsetof(TradeRecord, tradeNumber) == 21, "trade number at 21");
static_assert(offsetof(TradeRecord, direction) == 42, "direction at 42");
static_assert(offsetof(TradeRecord, openClose) == 64, "open/close flag at 64");
static_assert(offsetof(TradeRecord, category) == 65, "category at 65");
static_assert(offsetof(TradeRecord, price) == 72, "price at 72");
static_assert(offsetof(TradeRecord, quantity) == 80, "quantity at 80");
static_assert(offsetof(TradeRecord, timeOfDay) == 84, "time of day at 84");

// Fills a zero-filled record from one trade of a trade list reply; each tag is read from just behind
// the trade's "<REC>" to the end of the reply, as for every list. The close-today mark is not
// applied here (OrderFiles::CloseModeFlag does that).
TradeRecord ParseTradeRecord(const RecordView& trade);

// True for a trade that is reported and listed: it has a trade number, an order number and a
// contract code, and a quantity other than 0.
bool IsListedTrade(const TradeRecord& record);

}  // namespace orva
