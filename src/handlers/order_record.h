// The order record the host receives (notices 0xd and 0x15) and the parsing of one order of an
// order list reply into it. The order query, the submission, the cancellation and the market watch
// all share these, so the layout and its parser stand here once.
//
// Map of this header:
//   1. OrderRecord and its layout checks
//   2. Parsing
#pragma once

#include <cstddef>
#include <cstdint>

namespace orva {

class RecordView;

// ---------------------------------------------------------------------------------------------
// 1. OrderRecord

struct OrderRecord {
    std::uint8_t zero0[8];
    char contractCode[8];       // CO_I without its two-character market prefix, at most 7 bytes
    std::uint8_t zero16[8];
    char statusText[64];        // from the status table; empty for state 'a'
    char orderNumber[13];       // OR_N, at most 12 bytes
    char direction;             // '0' buy, '1' sell, 0 when the reply has no TYPE
    char openClose;             // '0' open, '1' close, '3' close today, 0 when the reply has no SE_F
    char marker103;             // '1' in every record
    std::uint8_t zero104[21];
    char stateMark;             // '3' unless the state is 'a'
    char state;                 // '3' reported, '1' partly filled, '0' filled, '5' cancelled, 'a' other
    std::uint8_t zero127;
    double price;               // PRI
    std::int32_t quantity;      // QTY
    std::int32_t filled;        // QTY - BAL when BAL is present and QTY is above 0
    std::int32_t remaining;     // BAL
    std::uint8_t zero148[8];
    char timeOfDay[9];          // TIME without its date and blank, at most 8 bytes
    char wdt[9];                // WD_T, at most 8 bytes
    std::uint8_t zero174[26];
};

static_assert(sizeof(OrderRecord) == 200, "the host reads 200 bytes");
static_assert(offsetof(OrderRecord, contractCode) == 8, "contract code at 8");
static_assert(offsetof(OrderRecord, statusText) == 24, "status text at 24");
static_assert(offsetof(OrderRecord, orderNumber) == 88, "order number at 88");
static_assert(offsetof(OrderRecord, direction) == 101, "direction at 101");
static_assert(offsetof(OrderRecord, openClose) == 102, "open/close flag at 102");
static_assert(offsetof(OrderRecord, marker103) == 103, "marker at 103");
static_assert(offsetof(OrderRecord, stateMark) == 125, "state mark at 125");
static_assert(offsetof(OrderRecord, state) == 126, "state at 126");
static_assert(offsetof(OrderRecord, price) == 128, "price at 128");
static_assert(offsetof(OrderRecord, quantity) == 136, "quantity at 136");
static_assert(offsetof(OrderRecord, filled) == 140, "filled quantity at 140");
static_assert(offsetof(OrderRecord, remaining) == 144, "remaining quantity at 144");
static_assert(offsetof(OrderRecord, timeOfDay) == 156, "time of day at 156");
static_assert(offsetof(OrderRecord, wdt) == 165, "WD_T at 165");

// ---------------------------------------------------------------------------------------------
// 2. Parsing

// Fills a zero-filled record from one order of an order list reply. Like every field of a list,
// each tag is read from just behind the order's "<REC>" to the end of the reply, so a tag this
// order lacks is taken from a later order that has it. The close-today mark is not applied here:
// that is OrderFiles::ApplyCloseMode's, since it needs the close-mode file.
OrderRecord ParseOrderRecord(const RecordView& order);

// True for an order that the library lists and remembers: it has a number and a contract code and
// a non-zero quantity.
bool IsListedOrder(const OrderRecord& record);

}  // namespace orva
