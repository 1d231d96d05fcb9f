// The block pool: construction and destruction, chunk creation, the chunk list and the address
// index, the remote lists and the threads' caches, AllocateBlock, FreeBlock, and the read-only views
// that the tests use.
//
// A chunk is one region from the system: a header area whose last bytes hold the chunk's
// descriptor, then the slots back to back. Each slot is an 8-byte header (owner word, free-link
// word) followed by the payload that callers receive. On 32-bit Windows both words are plain
// pointers. On a 64-bit build two pointers would not fit in 8 bytes, so there the words hold byte
// distances from the descriptor instead (a region is kept below 4 GiB for that), which keeps the
// slot layout the same on both.
#include "support/block_pool.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace orva {

namespace {

constexpr std::uint32_t kSpinCount = 4000;
constexpr std::size_t kSlotHeaderBytes = 8;
constexpr const char kNoMemoryText[] = "Not Enough Memory ( EBP 1 ).  ";
constexpr const char kNoMemoryCaption[] = "Fatal Error";

}  // namespace

// remote holds the encoded head of the remote list (0 when empty), or kRemoteDetached: empty, and
// the chunk is nobody's current chunk and not queued, so whoever brings its first block back queues
// it. freeHead, the chunk's own list, belongs to whoever holds the lock.
struct BlockPool::ChunkDescriptor {
    std::atomic<std::uint32_t> remote;
    Slot* freeHead;
    ChunkDescriptor* spareLink;
    plat::CriticalSection lock;
};

// The slot header is never accessed as a C++ object: block sizes need not be multiples of the
// word size, so its two words are read and written byte-wise through the helpers below.
struct BlockPool::Slot {
    unsigned char words[kSlotHeaderBytes];
};

// One chunk in the address index. Its fields are set before it is linked in and never change after;
// next[l] is used on the levels below the node's height only.
struct BlockPool::IndexNode {
    std::uintptr_t first;   // the chunk's first slot
    std::uintptr_t end;     // one past its last slot
    ChunkDescriptor* chunk;
    std::atomic<IndexNode*> next[kIndexLevels];
};

namespace {

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

unsigned char* Bytes(void* p) { return static_cast<unsigned char*>(p); }
[[maybe_unused]] const unsigned char* Bytes(const void* p) { return static_cast<const unsigned char*>(p); }

}  // namespace

// Slot header words. Word 0 is the owner, word 1 the free link.
namespace {

using SlotWord = std::uint32_t;

#if UINTPTR_MAX == 0xFFFFFFFFu
SlotWord EncodeAddress(const void* target, const void* /*descriptor*/)
{
    return static_cast<SlotWord>(reinterpret_cast<std::uintptr_t>(target));
}
void* DecodeAddress(SlotWord word, const void* /*descriptor*/)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(word));
}
#else
// Distance from the descriptor; 0 stands for null, since no slot starts at the descriptor.
SlotWord EncodeAddress(const void* target, const void* descriptor)
{
    if (target == nullptr) return 0;
    return static_cast<SlotWord>(Bytes(target) - Bytes(descriptor));
}
void* DecodeAddress(SlotWord word, const void* descriptor)
{
    if (word == 0) return nullptr;
    return const_cast<unsigned char*>(Bytes(descriptor)) + word;
}
#endif

void StoreWord(void* slot, int index, SlotWord w)
{
    std::memcpy(Bytes(slot) + index * sizeof(SlotWord), &w, sizeof w);
}

// The free-link word is read and written atomically: a block returned twice is checked against it
// by one thread while another may be moving the same slot along a free list.
SlotWord* LinkWord(void* slot)
{
    return reinterpret_cast<SlotWord*>(Bytes(slot) + sizeof(SlotWord));
}
SlotWord LoadLink(void* slot)
{
    return __atomic_load_n(LinkWord(slot), __ATOMIC_RELAXED);
}
void StoreLink(void* slot, SlotWord w)
{
    __atomic_store_n(LinkWord(slot), w, __ATOMIC_RELAXED);
}

static_assert(2 * sizeof(SlotWord) == kSlotHeaderBytes, "two words in the slot header");

// The free-link word of a slot that is out with a caller. No encoded address takes this value: on
// 32-bit builds it would be an unaligned slot at the very top of the address space, on 64-bit
// builds a distance beyond the 4 GiB that a region is kept below. A block that comes back while its
// slot does not carry it (returned twice, or a block of an earlier session whose address a new
// pool happens to hold) is ignored instead of corrupting the free list.
constexpr SlotWord kSlotInUse = 0xFFFFFFFFu;
// The free-link word of a slot waiting in a thread's cache; no encoded address takes it either.
constexpr SlotWord kSlotCached = 0xFFFFFFFEu;
// A chunk's remote word when the chunk waits for its first block back. No slot's encoding is 1.
constexpr std::uint32_t kRemoteDetached = 1;

// Takes the slot back if it is out with a caller: exactly one of any number of returns of one block
// finds it out.
bool TakeBackIfOut(void* slot)
{
    SlotWord expected = kSlotInUse;
    return __atomic_compare_exchange_n(LinkWord(slot), &expected, kSlotCached, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_RELAXED);
}

// Each thread's cache slot, given out in the order threads first use a pool.
std::atomic<std::uint32_t> gNextCacheIndex{0};
thread_local std::uint32_t tCacheIndex = 0xFFFFFFFFu;

std::uint32_t ThreadCacheIndex()
{
    if (tCacheIndex == 0xFFFFFFFFu) tCacheIndex = gNextCacheIndex.fetch_add(1, std::memory_order_relaxed);
    return tCacheIndex;
}

}  // namespace

BlockPool::BlockPool(std::uint32_t blockSize, std::uint32_t blocksPerChunk, std::uint32_t stripeCount,
                     bool pageAligned)
    : blockSize_(blockSize), blocksPerChunk_(blocksPerChunk), stripeCount_(stripeCount)
{
    for (auto& entry : current_) entry.store(nullptr, std::memory_order_relaxed);
    for (auto& head : index_) head.store(nullptr, std::memory_order_relaxed);
    plat::InitCriticalSection(&spareLock_, kSpinCount);
    plat::InitCriticalSection(&chunkListLock_, kSpinCount);

    const std::uint32_t page = plat::PageSize();
    const std::uint32_t processors = plat::ProcessorCount();
    pageSize_ = pageAligned ? page : 0;

    if (blockSize_ == 0) {
        blockSize_ = pageAligned ? page - 8 : 4088;
    } else if (pageAligned) {
        const std::uint64_t rounded = RoundUp(std::uint64_t{blockSize_} + 8, page);
        // A size that does not fit the field cannot be laid out; no chunk will be created for it.
        blockSize_ = rounded - 8 > std::numeric_limits<std::uint32_t>::max()
                         ? std::numeric_limits<std::uint32_t>::max()
                         : static_cast<std::uint32_t>(rounded - 8);
    }
    if (stripeCount_ == 0) stripeCount_ = processors + 2;
    if (stripeCount_ > kMaxStripes) stripeCount_ = kMaxStripes;

    static_assert(sizeof(void*) != 4 || sizeof(ChunkDescriptor) == 40,
                  "on 32-bit Windows the descriptor fills the last 40 bytes of a 40-byte header area");
    const std::size_t descriptorBytes = sizeof(ChunkDescriptor);
    headerBytes_ = static_cast<std::size_t>(pageAligned ? RoundUp(descriptorBytes, page) : RoundUp(descriptorBytes, 8));
    const std::uint64_t slot = RoundUp(std::uint64_t{blockSize_} + kSlotHeaderBytes, 8);
    slotBytes_ = slot > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::size_t>(slot);
    const std::uint64_t region = headerBytes_ + slot * blocksPerChunk_;
    // A region must fit the 32-bit address space, and on 64-bit builds the slot words, which hold
    // distances from the descriptor there; a size beyond that makes chunk creation fail.
    regionBytes_ = region > std::numeric_limits<std::uint32_t>::max() || slotBytes_ == 0
                       ? 0
                       : static_cast<std::size_t>(region);

    for (std::uint32_t s = 0; s < stripeCount_; ++s) {
        ChunkDescriptor* chunk = CreateChunk();
        if (chunk == nullptr || !AppendToChunkList(chunk)) {
            if (chunk != nullptr) ReleaseChunk(chunk, true);
            ReleaseAllChunks();
            for (auto& entry : current_) entry.store(nullptr, std::memory_order_relaxed);
            usable_ = false;
            // No owner window and not topmost: the library cannot go on, and the host is asked to quit.
            plat::ShowErrorBox(0, kNoMemoryText, kNoMemoryCaption, false);
            plat::PostQuitRequest();
            return;
        }
        current_[s].store(chunk, std::memory_order_release);
    }
}

BlockPool::~BlockPool()
{
    ReleaseAllChunks();
    plat::DeleteCriticalSection(&chunkListLock_);
    plat::DeleteCriticalSection(&spareLock_);
}

void BlockPool::ReleaseAllChunks()
{
    // Memory and addresses both go back to the system at once, so that the next session's pool
    // finds room even where the address space is tight. Whoever destroys a pool has made sure that
    // no thread takes or returns its blocks any more.
    plat::EnterCriticalSection(&chunkListLock_);
    for (std::size_t i = 0; i < chunkCount_; ++i) ReleaseChunk(chunks_[i], true);
    chunkCount_ = 0;
    delete[] chunks_;
    chunks_ = nullptr;
    chunkCapacity_ = 0;
    // Nothing looks blocks up any more: the pool is going, or it never became usable.
    IndexNode* node = index_[0].load(std::memory_order_relaxed);
    for (auto& head : index_) head.store(nullptr, std::memory_order_relaxed);
    indexHeight_.store(0, std::memory_order_relaxed);
    while (node != nullptr) {
        IndexNode* next = node->next[0].load(std::memory_order_relaxed);
        delete node;
        node = next;
    }
    plat::LeaveCriticalSection(&chunkListLock_);
    spareHead_ = nullptr;
    spareTail_ = nullptr;
    spareIncoming_.store(nullptr, std::memory_order_relaxed);
}

BlockPool::ChunkDescriptor* BlockPool::CreateChunk()
{
    if (regionBytes_ == 0) return nullptr;
    void* region = plat::ReserveAndCommit(regionBytes_);
    if (region == nullptr) return nullptr;

    auto* chunk = reinterpret_cast<ChunkDescriptor*>(Bytes(region) + headerBytes_ - sizeof(ChunkDescriptor));
    new (chunk) ChunkDescriptor{};
    chunk->remote.store(0, std::memory_order_relaxed);
    plat::InitCriticalSection(&chunk->lock, kSpinCount);

    // Pushing from the lowest slot up leaves the highest slot at the head, so a fresh chunk hands
    // out its top slot first and then works downwards.
    const SlotWord owner = EncodeAddress(chunk, chunk);
    unsigned char* slot = Bytes(region) + headerBytes_;
    const std::size_t step = SlotBytes();
    Slot* head = nullptr;
    for (std::uint32_t i = 0; i < blocksPerChunk_; ++i, slot += step) {
        StoreWord(slot, 0, owner);
        StoreLink(slot, EncodeAddress(head, chunk));
        head = reinterpret_cast<Slot*>(slot);
    }
    chunk->freeHead = head;
    return chunk;
}

void* BlockPool::ReleaseChunk(ChunkDescriptor* chunk, bool releaseAddresses)
{
    void* region = Bytes(chunk) + sizeof(ChunkDescriptor) - headerBytes_;
    plat::DeleteCriticalSection(&chunk->lock);
    plat::Decommit(region, regionBytes_);
    if (releaseAddresses) plat::Release(region, regionBytes_);
    return region;
}

bool BlockPool::AppendToChunkList(ChunkDescriptor* chunk)
{
    auto* node = new (std::nothrow) IndexNode{};
    if (node == nullptr) return false;
    node->first = reinterpret_cast<std::uintptr_t>(chunk) + sizeof(ChunkDescriptor);
    node->end = node->first + SlotBytes() * blocksPerChunk_;
    node->chunk = chunk;

    plat::EnterCriticalSection(&chunkListLock_);
    if (chunkCount_ == chunkCapacity_) {
        // The list doubles, so a long session's growth costs a copy only now and then.
        const std::size_t capacity = chunkCapacity_ == 0 ? std::size_t{stripeCount_} * 2 : chunkCapacity_ * 2;
        auto* grown = new (std::nothrow) ChunkDescriptor*[capacity];
        if (grown == nullptr) {
            plat::LeaveCriticalSection(&chunkListLock_);
            delete node;
            return false;
        }
        if (chunkCount_ != 0) std::memcpy(grown, chunks_, chunkCount_ * sizeof *chunks_);
        delete[] chunks_;
        chunks_ = grown;
        chunkCapacity_ = capacity;
    }
    chunks_[chunkCount_++] = chunk;

    // The n-th chunk reaches one level more than the number of times 2 divides n. Chunks come from
    // the system mostly in address order, which this spaces evenly over the levels.
    int height = 1;
    while (height < kIndexLevels && ((chunkCount_ >> height) << height) == chunkCount_) ++height;

    // This is the only writer (the chunk-list lock is held), so the links are read as they are.
    std::atomic<IndexNode*>* before[kIndexLevels];
    std::atomic<IndexNode*>* links = index_;
    for (int level = kIndexLevels - 1; level >= 0; --level) {
        for (IndexNode* next; (next = links[level].load(std::memory_order_relaxed)) != nullptr &&
                              next->first < node->first;)
            links = next->next;
        before[level] = &links[level];
    }
    for (int level = 0; level < height; ++level)
        node->next[level].store(before[level]->load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Linked in from the bottom level up: a reader that meets the node on one level finds it on
    // every level below, and the release makes its fields visible before the node itself.
    for (int level = 0; level < height; ++level) before[level]->store(node, std::memory_order_release);
    if (height > indexHeight_.load(std::memory_order_relaxed))
        indexHeight_.store(height, std::memory_order_release);
    plat::LeaveCriticalSection(&chunkListLock_);
    return true;
}

BlockPool::ChunkDescriptor* BlockPool::OwnerOf(const void* block) const
{
    // The owner is found from the address alone: the host may hand back anything, and the word in
    // front of an unknown pointer may not be readable at all. A chunk is indexed before any of its
    // blocks is handed out, so whoever holds one of its blocks finds it here.
    const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(block);
    const IndexNode* below = nullptr;   // the chunk whose first slot is the nearest at or below p
    const std::atomic<IndexNode*>* links = index_;
    for (int level = indexHeight_.load(std::memory_order_acquire) - 1; level >= 0; --level) {
        for (const IndexNode* next; (next = links[level].load(std::memory_order_acquire)) != nullptr &&
                                    next->first <= p;) {
            below = next;
            links = next->next;
        }
    }
    if (below == nullptr || p >= below->end) return nullptr;
    // A region is kept below 4 GiB, so the offset and the slot length fit the cheaper 32-bit division.
    const auto offset = static_cast<std::uint32_t>(p - below->first);
    return offset % static_cast<std::uint32_t>(SlotBytes()) == kSlotHeaderBytes ? below->chunk : nullptr;
}

BlockPool::ChunkDescriptor* BlockPool::TakeSpareChunk()
{
    plat::EnterCriticalSection(&spareLock_);
    if (spareHead_ == nullptr) {
        // The chunks queued since the older part ran out, newest first: turned round, oldest first.
        ChunkDescriptor* newest = spareIncoming_.exchange(nullptr, std::memory_order_acquire);
        spareTail_ = newest;
        for (ChunkDescriptor* older = nullptr; newest != nullptr;) {
            ChunkDescriptor* next = newest->spareLink;
            newest->spareLink = older;
            older = newest;
            spareHead_ = newest;
            newest = next;
        }
    }
    ChunkDescriptor* spare = spareHead_;
    if (spare != nullptr) {
        spareHead_ = spare->spareLink;
        if (spareHead_ == nullptr) spareTail_ = nullptr;
        spare->spareLink = nullptr;
    }
    plat::LeaveCriticalSection(&spareLock_);
    return spare;
}

void BlockPool::QueueSpareChunk(ChunkDescriptor* chunk)
{
    ChunkDescriptor* head = spareIncoming_.load(std::memory_order_relaxed);
    do {
        chunk->spareLink = head;
    } while (!spareIncoming_.compare_exchange_weak(head, chunk, std::memory_order_release,
                                                   std::memory_order_relaxed));
}

void BlockPool::PushRemote(ChunkDescriptor* chunk, Slot* first, Slot* last)
{
    std::uint32_t head = chunk->remote.load(std::memory_order_relaxed);
    const std::uint32_t pushed = EncodeAddress(first, chunk);
    do {
        StoreLink(last, head == kRemoteDetached ? 0 : head);
    } while (!chunk->remote.compare_exchange_weak(head, pushed, std::memory_order_release,
                                                  std::memory_order_relaxed));
    // The chunk's first block back: it waits in the spare queue from now on. Only the push that
    // found it detached queues it, so it is queued once.
    if (head == kRemoteDetached) QueueSpareChunk(chunk);
}

void BlockPool::Retire(std::uint32_t stripe, ChunkDescriptor* chunk, ChunkDescriptor* next)
{
    current_[stripe].store(next, std::memory_order_release);
    std::uint32_t empty = 0;
    // A block that came back since the lists were found empty makes it a spare chunk right away.
    if (!chunk->remote.compare_exchange_strong(empty, kRemoteDetached, std::memory_order_acq_rel,
                                               std::memory_order_relaxed))
        QueueSpareChunk(chunk);
}

std::uint32_t BlockPool::TakeFromStripes(Slot** out, std::uint32_t want, ChunkDescriptor** owner)
{
    std::uint32_t attemptsLeft = stripeCount_;
    for (;;) {
        const std::uint32_t ticket = static_cast<std::uint32_t>(plat::InterlockedIncrement(&counter_.value)) - 1u;
        // The session's stripe count is a power of two, which spares it a division on every take.
        const std::uint32_t stripe =
            (stripeCount_ & (stripeCount_ - 1)) == 0 ? ticket & (stripeCount_ - 1) : ticket % stripeCount_;

        // The entry may be replaced between reading it and taking that chunk's lock; it cannot
        // change while its chunk's lock is held, so a chunk is used only once it is seen to still be
        // the stripe's current chunk under its own lock.
        ChunkDescriptor* chunk = current_[stripe].load(std::memory_order_acquire);
        plat::EnterCriticalSection(&chunk->lock);
        while (current_[stripe].load(std::memory_order_acquire) != chunk) {
            plat::LeaveCriticalSection(&chunk->lock);
            chunk = current_[stripe].load(std::memory_order_acquire);
            plat::EnterCriticalSection(&chunk->lock);
        }

        // The chunk's own list first, then whatever came back to it meanwhile, taken whole.
        auto takeRemote = [chunk] {
            const std::uint32_t head = chunk->remote.exchange(0, std::memory_order_acquire);
            return static_cast<Slot*>(DecodeAddress(head == kRemoteDetached ? 0 : head, chunk));
        };
        if (chunk->freeHead == nullptr) chunk->freeHead = takeRemote();
        if (chunk->freeHead == nullptr) {
            // The stripe ran dry while no chunk could be made. Blocks given back since then wait in
            // spare chunks: the oldest one becomes the stripe's chunk rather than the take failing,
            // so that a pool that ran dry is whole again as soon as blocks come back.
            if (ChunkDescriptor* spare = TakeSpareChunk()) {
                Retire(stripe, chunk, spare);
                plat::LeaveCriticalSection(&chunk->lock);
                continue;
            }
            plat::LeaveCriticalSection(&chunk->lock);
            if (--attemptsLeft == 0) return 0;
            continue;
        }

        std::uint32_t n = 0;
        while (n < want && chunk->freeHead != nullptr) {
            Slot* slot = chunk->freeHead;
            chunk->freeHead = static_cast<Slot*>(DecodeAddress(LoadLink(slot), chunk));
            out[n++] = slot;
        }
        if (chunk->freeHead == nullptr) chunk->freeHead = takeRemote();
        if (chunk->freeHead == nullptr) {
            // Replace the exhausted chunk at once, so the next caller on this stripe finds blocks.
            ChunkDescriptor* next = TakeSpareChunk();
            if (next == nullptr) {
                next = CreateChunk();
                if (next != nullptr && !AppendToChunkList(next)) {
                    ReleaseChunk(next, true);
                    next = nullptr;
                }
            }
            // Without a new chunk the stripe keeps its exhausted one, which takes its returned blocks
            // from its remote list like any current chunk.
            if (next != nullptr) Retire(stripe, chunk, next);
        }
        plat::LeaveCriticalSection(&chunk->lock);
        *owner = chunk;
        return n;
    }
}

BlockPool::Cache* BlockPool::ClaimCache()
{
    if (!cachesOn_) return nullptr;
    Cache& cache = caches_[ThreadCacheIndex() % kCacheSlots];
    // Another thread with the same slot is using it: this call does without a cache.
    if (cache.busy.exchange(1, std::memory_order_acquire) != 0) return nullptr;
    return &cache;
}

BlockPool::Slot* BlockPool::TakeFromAnyCache()
{
    if (!cachesOn_) return nullptr;
    for (Cache& cache : caches_) {
        // A slot is held only for the few steps of one take or return, none of which waits.
        while (cache.busy.exchange(1, std::memory_order_acquire) != 0) plat::SleepMs(0);
        Slot* slot = cache.count != 0 ? cache.slots[--cache.count] : nullptr;
        cache.busy.store(0, std::memory_order_release);
        if (slot != nullptr) return slot;
    }
    return nullptr;
}

void BlockPool::FlushCache(Cache* cache, std::uint32_t n)
{
    // Runs of blocks of one chunk go back as one chain, with one push.
    for (std::uint32_t first = 0; first < n;) {
        ChunkDescriptor* chunk = cache->chunks[first];
        std::uint32_t last = first;
        while (last + 1 < n && cache->chunks[last + 1] == chunk) {
            StoreLink(cache->slots[last], EncodeAddress(cache->slots[last + 1], chunk));
            ++last;
        }
        PushRemote(chunk, cache->slots[first], cache->slots[last]);
        first = last + 1;
    }
    cache->count -= n;
    std::memmove(cache->slots, cache->slots + n, cache->count * sizeof *cache->slots);
    std::memmove(cache->chunks, cache->chunks + n, cache->count * sizeof *cache->chunks);
}

void* BlockPool::AllocateBlock()
{
    if (!usable_) return nullptr;
    Slot* slot = nullptr;
    if (Cache* cache = ClaimCache()) {
        if (cache->count != 0) {
            slot = cache->slots[--cache->count];
        } else {
            Slot* taken[kRefillBlocks];
            ChunkDescriptor* owner = nullptr;
            const std::uint32_t n = TakeFromStripes(taken, kRefillBlocks, &owner);
            if (n != 0) {
                // The first is handed out; the rest follow in the order the chunk gave them.
                slot = taken[0];
                for (std::uint32_t i = n; i-- > 1;) {
                    cache->slots[cache->count] = taken[i];
                    cache->chunks[cache->count++] = owner;
                }
            }
        }
        cache->busy.store(0, std::memory_order_release);
    } else {
        ChunkDescriptor* owner = nullptr;
        if (TakeFromStripes(&slot, 1, &owner) == 0) slot = nullptr;
    }
    if (slot == nullptr) slot = TakeFromAnyCache();
    if (slot == nullptr) return nullptr;
    StoreLink(slot, kSlotInUse);
    return Bytes(slot) + kSlotHeaderBytes;
}

void BlockPool::FreeBlock(void* block)
{
    if (block == nullptr || !usable_) return;
    ChunkDescriptor* chunk = OwnerOf(block);
    if (chunk == nullptr) return;
    auto* slot = reinterpret_cast<Slot*>(Bytes(block) - kSlotHeaderBytes);
    if (!TakeBackIfOut(slot)) return;

    if (Cache* cache = ClaimCache()) {
        if (cache->count == kCacheBlocks) FlushCache(cache, kCacheBlocks / 2);
        cache->slots[cache->count] = slot;
        cache->chunks[cache->count++] = chunk;
        cache->busy.store(0, std::memory_order_release);
        return;
    }
    PushRemote(chunk, slot, slot);
}

bool BlockPool::Owns(const void* block) const { return block != nullptr && OwnerOf(block) != nullptr; }

#if defined(ORVA_TEST_HOOKS)
std::size_t BlockPool::ChunkCount() const
{
    plat::EnterCriticalSection(&chunkListLock_);
    const std::size_t n = chunkCount_;
    plat::LeaveCriticalSection(&chunkListLock_);
    return n;
}

const void* BlockPool::CurrentChunkOf(std::uint32_t stripe) const
{
    return stripe < kMaxStripes ? current_[stripe].load(std::memory_order_acquire) : nullptr;
}

const void* BlockPool::ChunkAt(std::size_t index) const
{
    plat::EnterCriticalSection(&chunkListLock_);
    const void* chunk = index < chunkCount_ ? chunks_[index] : nullptr;
    plat::LeaveCriticalSection(&chunkListLock_);
    return chunk;
}

std::vector<const BlockPool::ChunkDescriptor*> BlockPool::SpareQueue() const
{
    // Bounded by the number of chunks, so that a broken link shows as a wrong length, not a hang.
    const std::size_t limit = ChunkCount() + 1;
    std::vector<const ChunkDescriptor*> older, newer;
    plat::EnterCriticalSection(&spareLock_);
    for (const ChunkDescriptor* c = spareHead_; c != nullptr && older.size() < limit; c = c->spareLink)
        older.push_back(c);
    // Only a lock holder takes the newer part, so the chain below its head stays as it is.
    for (const ChunkDescriptor* c = spareIncoming_.load(std::memory_order_acquire);
         c != nullptr && newer.size() < limit; c = c->spareLink)
        newer.push_back(c);
    plat::LeaveCriticalSection(&spareLock_);
    older.insert(older.end(), newer.rbegin(), newer.rend());
    return older;
}

std::size_t BlockPool::SpareQueueLength() const
{
    return SpareQueue().size();
}

const void* BlockPool::SpareQueueAt(std::size_t index) const
{
    const std::vector<const ChunkDescriptor*> queue = SpareQueue();
    return index < queue.size() ? queue[index] : nullptr;
}

std::uint32_t BlockPool::FreeCountOf(const void* chunk) const
{
    auto* c = const_cast<ChunkDescriptor*>(static_cast<const ChunkDescriptor*>(chunk));
    plat::EnterCriticalSection(&c->lock);
    std::uint32_t n = 0;
    for (Slot* s = c->freeHead; s != nullptr && n <= blocksPerChunk_;
         s = static_cast<Slot*>(DecodeAddress(LoadLink(s), c)))
        ++n;
    // Only the lock holder takes the remote list, so the chain below its head stays as it is.
    const std::uint32_t head = c->remote.load(std::memory_order_acquire);
    for (Slot* s = static_cast<Slot*>(DecodeAddress(head == kRemoteDetached ? 0 : head, c));
         s != nullptr && n <= 2 * blocksPerChunk_; s = static_cast<Slot*>(DecodeAddress(LoadLink(s), c)))
        ++n;
    plat::LeaveCriticalSection(&c->lock);
    return n;
}

std::size_t BlockPool::CachedBlockCount() const
{
    std::size_t n = 0;
    for (Cache& cache : caches_) {
        while (cache.busy.exchange(1, std::memory_order_acquire) != 0) plat::SleepMs(0);
        n += cache.count;
        cache.busy.store(0, std::memory_order_release);
    }
    return n;
}

const void* BlockPool::OwnerChunkOf(const void* block) const { return block ? OwnerOf(block) : nullptr; }
#endif  // ORVA_TEST_HOOKS

}  // namespace orva
