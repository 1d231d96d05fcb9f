// The fixed-size block allocator behind every ResultBlock handed to the host.
//
// Memory comes from the system a chunk at a time. Callers are spread over several current chunks
// (stripes) by a round-robin ticket; a chunk's own free list is taken from under that chunk's lock.
// A chunk whose blocks have all gone out is replaced as current chunk at once; it waits in the spare
// queue again from the moment its first block comes back.
//
// Blocks come back without any lock: a returned block goes onto its chunk's remote list, a lock-free
// stack that only ever gains blocks one push at a time and that the stripe holding the chunk takes
// whole, under its chunk lock, once the chunk's own free list is empty. So the host's thread giving
// blocks back never waits for a thread that is taking them, and the other way round.
//
// On top of the chunks, each thread works from a small cache of blocks of its own (a few slots of
// the pool, a thread finding its slot by an index it keeps for life): takes and returns on one thread
// touch nothing another thread touches, and only a cache that runs empty or full goes to the chunks,
// a batch at a time. A cache slot that another thread holds at that moment is passed by, never
// waited for. A take that finds no block in its cache nor in any chunk goes through every cache
// before it gives up, so the pool hands out exactly as many blocks before it runs dry as it holds.
//
// When a stripe's chunk has run dry and no new chunk can be had, the take goes to the oldest spare
// chunk before it fails: blocks given back make a pool that ran dry usable again at once.
//
// A block is given back only while it is out, decided by one atomic exchange on its slot header: a
// block returned twice, even by two threads at once, is taken back once. A pointer that is not one
// of the pool's blocks is recognised from its address alone. A destroyed pool gives its memory and
// its address ranges back at once.
//
// A returned block's chunk is found from its address alone, in an index of the chunks ordered by
// address that readers walk without any lock: the index only ever grows while the pool lives, and
// each entry is complete before it is linked in.
//
// Giving a block back takes no lock at all. Lock order on the taking side: a chunk lock first; while
// holding it the spare-queue lock or the chunk-list lock may be taken, never the reverse and never two
// chunk locks. A thread holding its cache slot may take those locks; no thread waits for a cache slot
// while it holds a lock or another slot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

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
    // Free blocks on the chunk's own and remote lists (blocks in the threads' caches not counted).
    std::uint32_t FreeCountOf(const void* chunk) const;
    const void* OwnerChunkOf(const void* block) const;        // descriptor address, or null
    // Blocks waiting in the threads' caches.
    std::size_t CachedBlockCount() const;
    // Off: every take and return goes to the chunks, block by block, which lets a test follow the
    // chunks' own rules. Set before the pool is used.
    void UseThreadCaches(bool on)
    {
        cachesOn_ = on;
    }
#endif
    // From one slot to the next: the 8-byte slot header and the payload, kept a multiple of 8 so
    // that every slot header can be updated atomically.
    std::size_t SlotBytes() const
    {
        return slotBytes_;
    }

    // Blocks a thread keeps at most, how many it takes from a chunk at once, and the cache slots.
    static constexpr std::uint32_t kCacheBlocks = 64;
    static constexpr std::uint32_t kRefillBlocks = 32;
    static constexpr std::uint32_t kCacheSlots = 8;

private:
    struct ChunkDescriptor;
    struct Slot;
    struct IndexNode;
    // Levels of the address index: enough for its shortcuts to halve the search up to 65536 chunks;
    // a larger pool is still searched correctly, only with longer walks on the top level.
    static constexpr int kIndexLevels = 16;

    struct Cache;

    ChunkDescriptor* CreateChunk();
    // The head of the spare queue, taken off it, or null. Called with a chunk lock held.
    ChunkDescriptor* TakeSpareChunk();
    // Appends a chunk that is nobody's current chunk and has blocks on its remote list; lock-free.
    void QueueSpareChunk(ChunkDescriptor* chunk);
    // The spare queue in order, oldest first, for the test views.
    std::vector<const ChunkDescriptor*> SpareQueue() const;
    // Up to want slots from the stripes' current chunks, all of one chunk (set in owner); 0 when
    // every stripe was found empty.
    std::uint32_t TakeFromStripes(Slot** out, std::uint32_t want, ChunkDescriptor** owner);
    // The last resort before a take fails: one block from whichever cache holds one.
    Slot* TakeFromAnyCache();
    // Pushes the chain first..last, already linked, onto the chunk's remote list.
    void PushRemote(ChunkDescriptor* chunk, Slot* first, Slot* last);
    // Called with the chunk lock held, both of the chunk's lists found empty: next becomes the
    // stripe's current chunk. The old one waits for its first block back, or is queued at once when
    // one came back meanwhile.
    void Retire(std::uint32_t stripe, ChunkDescriptor* chunk, ChunkDescriptor* next);
    // The calling thread's cache slot, held, or null when caches are off or another thread holds it.
    Cache* ClaimCache();
    // Sends the cache's oldest n blocks back to their chunks.
    void FlushCache(Cache* cache, std::uint32_t n);
    // Deletes the chunk's lock and decommits its region; returns the region, whose addresses are
    // given back too when releaseAddresses is set.
    void* ReleaseChunk(ChunkDescriptor* chunk, bool releaseAddresses);
    // Lists the chunk and enters it in the address index, under the chunk-list lock. False when
    // either cannot grow; the chunk is then in neither.
    bool AppendToChunkList(ChunkDescriptor* chunk);
    // Takes no lock; null when no chunk holds block as a slot's payload.
    ChunkDescriptor* OwnerOf(const void* block) const;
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
    // The spare queue is two lists: the older part, first in first out, under the spare-queue lock,
    // which only takes ever hold; and the chunks queued since, newest first, a lock-free stack that
    // returns push onto and that a take moves over whole, in turned order, once the older part runs
    // out.
    ChunkDescriptor* spareHead_ = nullptr;
    ChunkDescriptor* spareTail_ = nullptr;
    std::atomic<ChunkDescriptor*> spareIncoming_{nullptr};
    // Read without a lock by AllocateBlock; an entry is only changed while its old chunk's lock is held.
    std::atomic<ChunkDescriptor*> current_[kMaxStripes] = {};
    mutable plat::CriticalSection spareLock_;
    mutable plat::CriticalSection chunkListLock_;
    ChunkDescriptor** chunks_ = nullptr;
    std::size_t chunkCount_ = 0;
    std::size_t chunkCapacity_ = 0;
    std::size_t headerBytes_ = 0;
    std::size_t regionBytes_ = 0;
    std::size_t slotBytes_ = 0;
    bool usable_ = true;
    bool cachesOn_ = true;
    // The address index: a skip list of the listed chunks in address order. Entries are added under
    // the chunk-list lock and never removed while the pool lives; readers load the links with
    // acquire and need no lock. indexHeight_ is the number of levels in use.
    std::atomic<IndexNode*> index_[kIndexLevels] = {};
    std::atomic<int> indexHeight_{0};

    // One thread's blocks, newest last, with the chunk each belongs to. busy is held by whichever
    // thread is using the slot; the padding keeps two slots off one cache line.
    struct Cache {
        unsigned char before[64];
        std::atomic<std::uint32_t> busy{0};
        std::uint32_t count = 0;
        Slot* slots[kCacheBlocks];
        ChunkDescriptor* chunks[kCacheBlocks];
    };
    mutable Cache caches_[kCacheSlots];
    unsigned char afterCaches_[64] = {};
};

}  // namespace orva
