// The position record the host receives for each held side of a contract (notice 0xb in the
// position list, 0x10 for the position of one contract).
#pragma once

#include "orvatrader.h"

namespace orva {

// The layout is the host's, defined and checked once in the public header.
using PositionRecord = ::OrvaPositionRecord;

}  // namespace orva
