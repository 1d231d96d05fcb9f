// The order record the host receives (notices 0xd and 0x15) and the parsing of one order of an
// order list reply into it. The order query, the submission, the cancellation and the market watch
// all share these, so the layout and its parser stand here once.
//
// Map of this header:
//   1. OrderRecord
//   2. Parsing
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvatrader.h"

namespace orva {

class RecordView;

// ---------------------------------------------------------------------------------------------
// 1. OrderRecord

// The layout is the host's, defined and checked once in the public header.
using OrderRecord = ::OrvaOrderRecord;

// ---------------------------------------------------------------------------------------------
// 2. Parsing

// Fills a zero-filled record from one order of an order list reply. Like every field of a list,
// each tag is read from just behind the order's "<REC>" to the end of the reply, so a tag this
// order lacks is taken from a later order that has it. The close-today mark is not applied here:
// that is OrderFiles::ApplyCloseMode's, since it needs the close-mode file.
OrderRecord ParseOrderRecord(const RecordView& order);

// The five fields by which a submission tells its order from the others (contract code, direction,
// open/close flag, price, quantity ordered), read exactly as ParseOrderRecord reads them, so that an
// order that cannot be the one submitted is passed over without reading the rest of it.
struct OrderMatchFields {
    char contractCode[sizeof(OrderRecord::contractCode)];
    char direction;
    char openClose;
    double price;
    std::int32_t quantity;
};
OrderMatchFields ParseOrderMatchFields(const RecordView& order);
// The order number alone, as ParseOrderRecord reads it, into a field of the record's width.
using OrderNumberText = char[sizeof(OrderRecord::orderNumber)];
void ParseOrderNumber(const RecordView& order, OrderNumberText& number);

// True for an order that the library lists and remembers: it has a number and a contract code and
// a non-zero quantity.
bool IsListedOrder(const OrderRecord& record);

}  // namespace orva
