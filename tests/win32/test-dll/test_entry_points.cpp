// The test build's own entry points; see test_entry_points.h.
#include "test_entry_points.h"

#include "platform/platform.h"
#include "session/session_state.h"
#include "support/block_pool.h"

namespace {

constexpr int kPointCount = 0
#define ORVA_COUNT_POINT(name, effect) +1
    ORVA_FAULT_POINTS(ORVA_COUNT_POINT)
#undef ORVA_COUNT_POINT
    ;

}  // namespace

extern "C" {

int __stdcall OrvaTestArmFault(int point, int nthCall, int persistent)
{
    if (point < 0 || point >= kPointCount) return 0;
    plat::ArmFault(static_cast<plat::FaultPoint>(point), nthCall, persistent != 0);
    return 1;
}

void __stdcall OrvaTestClearFaults() { plat::ClearFaults(); }

int __stdcall OrvaTestPoolCounts(std::int32_t* chunks, std::int32_t* freeBlocks)
{
    // The pool is made at log-in and destroyed at log-out, which the calling test never overlaps
    // with this call; its chunks take their own locks.
    const orva::BlockPool* pool = orva::Session().pool;
    if (pool == nullptr) return 0;
    // Free blocks wait in the chunks or in the threads' caches.
    auto free = static_cast<std::int32_t>(pool->CachedBlockCount());
    const std::size_t count = pool->ChunkCount();
    for (std::size_t i = 0; i < count; ++i) free += static_cast<std::int32_t>(pool->FreeCountOf(pool->ChunkAt(i)));
    if (chunks != nullptr) *chunks = static_cast<std::int32_t>(count);
    if (freeBlocks != nullptr) *freeBlocks = free;
    return 1;
}

}
