// The record that hands one contract of the contract list to the host (notice 8). The host reads it
// by offset, so the layout is fixed here once and checked at compile time on every target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orva {

struct ContractRecord {
    char contractCode[8];       // CO_I, at most 7 bytes
    char exchangeCode[8];       // MA_I, at most 7 bytes
    char contractName[16];      // CO_N, at most 15 bytes
    std::int32_t lotSize;       // CT_S, 1 when the reply has none
    std::uint8_t zero36[4];
    double tickSize;            // SPREAD, 1.0 when the reply has none
    std::int32_t tradable;      // 1 in every record handed to the host
    std::uint8_t zero52[4];
};

static_assert(sizeof(ContractRecord) == 56, "the host reads 56 bytes");
static_assert(offsetof(ContractRecord, contractCode) == 0, "contract code at 0");
static_assert(offsetof(ContractRecord, exchangeCode) == 8, "exchange code at 8");
static_assert(offsetof(ContractRecord, contractName) == 16, "contract name at 16");
static_assert(offsetof(ContractRecord, lotSize) == 32, "lot size at 32");
static_assert(offsetof(ContractRecord, tickSize) == 40, "tick size at 40");
static_assert(offsetof(ContractRecord, tradable) == 48, "tradable flag at 48");

}  // namespace orva
