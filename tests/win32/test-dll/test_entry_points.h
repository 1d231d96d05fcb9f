// The entry points that OrvaTraderTest.dll exports beside the 38 of the trader interface, so that
// a test host under wine can reach the hooks of the test build inside the DLL: the fault points
// and the session's block pool. OrvaTrader.dll has none of them.
#pragma once

#include <cstdint>

extern "C" {

// Arms fault point number point (the order of platform/fault_points.h) so that its Nth call from
// now fails, once or, when persistent is not 0, from then on. Returns 0 for a number outside the
// list, 1 otherwise.
int __stdcall OrvaTestArmFault(int point, int nthCall, int persistent);
// Disarms every fault point.
void __stdcall OrvaTestClearFaults();
// The chunk count of the session's block pool and the blocks free in them. Returns 0 when no
// session holds a pool, 1 otherwise.
int __stdcall OrvaTestPoolCounts(std::int32_t* chunks, std::int32_t* freeBlocks);

}
