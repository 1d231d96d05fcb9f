// The trade record the host receives for every fill (notice 0xc in the trade list, 0x16 for a new
// fill found by the market watch) and the parsing of one trade of a trade list reply into it. The
// trade query and the market watch share both, so the layout and its parser stand here once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvatrader.h"

namespace orva {

class RecordView;

// The layout is the host's, defined and checked once in the public header.
using TradeRecord = ::OrvaTradeRecord;

// Fills a zero-filled record from one trade of a trade list reply; each tag is read from just behind
// the trade's "<REC>" to the end of the reply, as for every list. The close-today mark is not
// applied here (OrderFiles::CloseModeFlag does that).
TradeRecord ParseTradeRecord(const RecordView& trade);

// True for a trade that is reported and listed: it has a trade number, an order number and a
// contract code, and a quantity other than 0.
bool IsListedTrade(const TradeRecord& record);

}  // namespace orva
