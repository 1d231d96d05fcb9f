// The fixed-size block allocator behind every ResultBlock handed to the host.
//
// Memory comes from the system a chunk at a time; each chunk keeps its own free list under its own
// lock, and callers are spread over several current chunks (stripes) by a round-robin ticket so that
// the three threads of a session rarely meet on one lock. A chunk whose blocks have all gone out is
// replaced as current chunk at once; it waits in the spare queue again from the moment its first
// block comes back.
//
// When a stripe's chunk has run dry and no new chunk can be had, the take goes to the oldest spare
// chunk before it fails: blocks given back make a pool that ran dry usable again at once.
//
// A block is given back to its chunk only while it is out: a block returned twice is ignored. A
// destroyed pool gives its memory and its address ranges back at once.
//
// A returned block's chunk is found from its address alone, in an index of the chunks ordered by
// address that readers walk without any lock: the index only ever grows while the pool lives, and
// each entry is complete before it is linked in, so FreeBlock takes no lock but its chunk's.
//
// Lock order: a chunk lock first; while holding it the spare-queue lock or the chunk-list lock may
// be taken, never the reverse and never two chunk locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace orva {

class BlockPool {
public:
    static constexpr std::uint32_t kMaxStripes = 32;

    BlockPool(std::uint32_t blockSize, std::uint32_t blocksPerChunk, std::uint32_t stripeCount,
              bool pageAligned);
    virtual ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // False when a chunk could not be created during construction: the pool is unusable.
    bool Usable() const { return usable_; }

    void* AllocateBlock();
    // Null is ignored. A pointer that no chunk of this pool holds is ignored as well: the owner is
    // found by address range, never by reading memory in front of an unknown pointer.
    void FreeBlock(void* block);
    // True when block is the payload address of a slot of one of this pool's chunks.
    bool Owns(const void* block) const;

    std::uint32_t BlockSize() const { return blockSize_; }
    std::uint32_t StripeCount() const { return stripeCount_; }
    std::uint32_t PageSizeField() const { return pageSize_; }

#if defined(ORVA_TEST_HOOKS)
    // Introspection for tests.
    std::size_t ChunkCount() const;
    const void* CurrentChunkOf(std::uint32_t stripe) const;   // descriptor address
    const void* ChunkAt(std::size_t index) const;             // descriptor address, creation order
    std::size_t SpareQueueLength() const;
    const void* SpareQueueAt(std::size_t index) const;
    std::uint32_t FreeCountOf(const void* chunk) const;
    const void* OwnerChunkOf(const void* block) const;        // descriptor address, or null
#endif
    std::size_t SlotBytes() const { return std::size_t{8} + blockSize_; }

private:
    struct ChunkDescriptor;
    struct Slot;
    struct IndexNode;
    // Levels of the address index: enough for its shortcuts to halve the search up to 65536 chunks;
    // a larger pool is still searched correctly, only with longer walks on the top level.
    static constexpr int kIndexLevels = 16;

    ChunkDescriptor* CreateChunk();
    // The head of the spare queue, taken off it, or null. Called with a chunk lock held.
    ChunkDescriptor* TakeSpareChunk();
    // Deletes the chunk's lock and decommits its region; returns the region, whose addresses are
    // given back too when releaseAddresses is set.
    void* ReleaseChunk(ChunkDescriptor* chunk, bool releaseAddresses);
    // Lists the chunk and enters it in the address index, under the chunk-list lock. False when
    // either cannot grow; the chunk is then in neither.
    bool AppendToChunkList(ChunkDescriptor* chunk);
    // Takes no lock; null when no chunk holds block as a slot's payload.
    ChunkDescriptor* OwnerOf(const void* block) const;
    bool IsCurrentChunk(const ChunkDescriptor* chunk) const;
    void ReleaseAllChunks();

    std::uint32_t pageSize_ = 0;
    std::uint32_t blockSize_ = 0;
    std::uint32_t blocksPerChunk_ = 0;
    std::uint32_t stripeCount_ = 0;
    // Every take increments the counter from whichever thread it runs on. A cache line of padding on
    // either side keeps it from dragging the fields that every call only reads (sizes, current
    // chunks, index) along from core to core. Padding rather than an alignment, so that creating a
    // pool needs no over-aligned allocation from the C runtime.
    struct {
        unsigned char before[64];
        volatile std::int32_t value = 0;
        unsigned char after[64];
    } counter_;
    ChunkDescriptor* spareHead_ = nullptr;
    ChunkDescriptor* spareTail_ = nullptr;
    // Read without a lock by AllocateBlock; an entry is only changed while its old chunk's lock is held.
    std::atomic<ChunkDescriptor*> current_[kMaxStripes] = {};
    mutable plat::CriticalSection spareLock_;
    mutable plat::CriticalSection chunkListLock_;
    ChunkDescriptor** chunks_ = nullptr;
    std::size_t chunkCount_ = 0;
    std::size_t chunkCapacity_ = 0;
    std::size_t headerBytes_ = 0;
    std::size_t regionBytes_ = 0;
    bool usable_ = true;
    // The address index: a skip list of the listed chunks in address order. Entries are added under
    // the chunk-list lock and never removed while the pool lives; readers load the links with
    // acquire and need no lock. indexHeight_ is the number of levels in use.
    std::atomic<IndexNode*> index_[kIndexLevels] = {};
    std::atomic<int> indexHeight_{0};
};

}  // namespace orva
