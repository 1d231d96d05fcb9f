// The position record the host receives for each held side of a contract (notice 0xb in the
// position list, 0x10 for the position of one contract).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orva {

struct PositionRecord {
    char contractCode[8];       // CO_I without its two-character market prefix, at most 7 bytes
    char side;                  // '2' buy position, '3' sell position
    char category;              // '1' in every record
    std::uint8_t zero10[2];
    std::int32_t quantity;      // above 0 in every posted record
    double averagePrice;
    double averagePriceAgain;   // the same price
    std::uint8_t zero32[8];
};

static_assert(sizeof(PositionRecord) == 40, "the host reads 40 bytes");
static_assert(offsetof(PositionRecord, side) == 8, "side at 8");
static_assert(offsetof(PositionRecord, category) == 9, "category at 9");
static_assert(offsetof(PositionRecord, quantity) == 12, "quantity at 12");
static_assert(offsetof(PositionRecord, averagePrice) == 16, "price at 16");
static_assert(offsetof(PositionRecord, averagePriceAgain) == 24, "price again at 24");
static_assert(offsetof(PositionRecord, zero32) == 32, "zero tail at 32");

}  // namespace orva
