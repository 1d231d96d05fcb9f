// The record that hands one contract of the contract list to the host (notice 8). The host reads it
// by offset, so the layout is fixed once, in the public header, and checked there at compile time
// on every target.
#pragma once

#include "orvatrader.h"

namespace orva {

using ContractRecord = ::OrvaContractRecord;

}  // namespace orva
