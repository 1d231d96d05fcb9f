// The block pool: construction and destruction, chunk creation, the chunk list and the address
// index, AllocateBlock, FreeBlock, and the read-only views that the tests use.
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

struct BlockPool::ChunkDescriptor {
    std::uint32_t freeCount;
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
const unsigned char* Bytes(const void* p) { return static_cast<const unsigned char*>(p); }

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

SlotWord LoadWord(const void* slot, int index)
{
    SlotWord w;
    std::memcpy(&w, Bytes(slot) + index * sizeof(SlotWord), sizeof w);
    return w;
}

void StoreWord(void* slot, int index, SlotWord w)
{
    std::memcpy(Bytes(slot) + index * sizeof(SlotWord), &w, sizeof w);
}

static_assert(2 * sizeof(SlotWord) == kSlotHeaderBytes, "two words in the slot header");

// The free-link word of a slot that is out with a caller. No encoded address takes this value: on
// 32-bit builds it would be an unaligned slot at the very top of the address space, on 64-bit
// builds a distance beyond the 4 GiB that a region is kept below. A block that comes back while its
// slot does not carry it (returned twice, or a block of an earlier session whose address a new
// pool happens to hold) is ignored instead of corrupting the free list.
constexpr SlotWord kSlotInUse = 0xFFFFFFFFu;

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
    const std::uint64_t region =
        headerBytes_ + (std::uint64_t{blockSize_} + kSlotHeaderBytes) * blocksPerChunk_;
    // A region must fit the 32-bit address space, and on 64-bit builds the slot words, which hold
    // distances from the descriptor there; a size beyond that makes chunk creation fail.
    regionBytes_ = region > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::size_t>(region);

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
}

BlockPool::ChunkDescriptor* BlockPool::CreateChunk()
{
    if (regionBytes_ == 0) return nullptr;
    void* region = plat::ReserveAndCommit(regionBytes_);
    if (region == nullptr) return nullptr;

    auto* chunk = reinterpret_cast<ChunkDescriptor*>(Bytes(region) + headerBytes_ - sizeof(ChunkDescriptor));
    new (chunk) ChunkDescriptor{};
    plat::InitCriticalSection(&chunk->lock, kSpinCount);

    // Pushing from the lowest slot up leaves the highest slot at the head, so a fresh chunk hands
    // out its top slot first and then works downwards.
    const SlotWord owner = EncodeAddress(chunk, chunk);
    unsigned char* slot = Bytes(region) + headerBytes_;
    const std::size_t step = SlotBytes();
    Slot* head = nullptr;
    for (std::uint32_t i = 0; i < blocksPerChunk_; ++i, slot += step) {
        StoreWord(slot, 0, owner);
        StoreWord(slot, 1, EncodeAddress(head, chunk));
        head = reinterpret_cast<Slot*>(slot);
    }
    chunk->freeHead = head;
    chunk->freeCount = blocksPerChunk_;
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

bool BlockPool::IsCurrentChunk(const ChunkDescriptor* chunk) const
{
    for (std::uint32_t s = 0; s < stripeCount_; ++s)
        if (current_[s].load(std::memory_order_acquire) == chunk) return true;
    return false;
}

BlockPool::ChunkDescriptor* BlockPool::TakeSpareChunk()
{
    plat::EnterCriticalSection(&spareLock_);
    ChunkDescriptor* spare = spareHead_;
    if (spare != nullptr) {
        spareHead_ = spare->spareLink;
        if (spareHead_ == nullptr) spareTail_ = nullptr;
        spare->spareLink = nullptr;
    }
    plat::LeaveCriticalSection(&spareLock_);
    return spare;
}

void* BlockPool::AllocateBlock()
{
    if (!usable_) return nullptr;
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

        Slot* slot = chunk->freeHead;
        if (slot == nullptr) {
            // The stripe ran dry while no chunk could be made. Blocks given back since then wait in
            // spare chunks: the oldest one becomes the stripe's chunk rather than the take failing,
            // so that a pool that ran dry is whole again as soon as blocks come back.
            if (ChunkDescriptor* spare = TakeSpareChunk()) {
                current_[stripe].store(spare, std::memory_order_release);
                plat::LeaveCriticalSection(&chunk->lock);
                continue;
            }
            plat::LeaveCriticalSection(&chunk->lock);
            if (--attemptsLeft == 0) return nullptr;
            continue;
        }
        chunk->freeHead = static_cast<Slot*>(DecodeAddress(LoadWord(slot, 1), chunk));
        --chunk->freeCount;
        StoreWord(slot, 1, kSlotInUse);

        if (chunk->freeHead == nullptr) {
            // Replace the exhausted chunk at once, so the next caller on this stripe finds blocks.
            ChunkDescriptor* spare = TakeSpareChunk();
            if (spare != nullptr) {
                current_[stripe].store(spare, std::memory_order_release);
            } else {
                ChunkDescriptor* fresh = CreateChunk();
                if (fresh != nullptr && !AppendToChunkList(fresh)) {
                    ReleaseChunk(fresh, true);
                    fresh = nullptr;
                }
                // Without a new chunk the stripe keeps its exhausted one.
                if (fresh != nullptr) current_[stripe].store(fresh, std::memory_order_release);
            }
        }
        plat::LeaveCriticalSection(&chunk->lock);
        return Bytes(slot) + kSlotHeaderBytes;
    }
}

void BlockPool::FreeBlock(void* block)
{
    if (block == nullptr || !usable_) return;
    ChunkDescriptor* chunk = OwnerOf(block);
    if (chunk == nullptr) return;
    void* slot = Bytes(block) - kSlotHeaderBytes;

    plat::EnterCriticalSection(&chunk->lock);
    if (LoadWord(slot, 1) != kSlotInUse) {
        plat::LeaveCriticalSection(&chunk->lock);
        return;
    }
    StoreWord(slot, 1, EncodeAddress(chunk->freeHead, chunk));
    chunk->freeHead = static_cast<Slot*>(slot);
    // A chunk whose blocks were all out waits in the spare queue from its first returned block on.
    // One that is still a stripe's current chunk (its replacement failed) is not queued: it would
    // then be current and queued at once, could run dry while queued and be queued a second time.
    if (chunk->freeCount == 0 && !IsCurrentChunk(chunk)) {
        plat::EnterCriticalSection(&spareLock_);
        chunk->spareLink = nullptr;
        if (spareTail_ != nullptr)
            spareTail_->spareLink = chunk;
        else
            spareHead_ = chunk;
        spareTail_ = chunk;
        plat::LeaveCriticalSection(&spareLock_);
    }
    ++chunk->freeCount;
    plat::LeaveCriticalSection(&chunk->lock);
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

std::size_t BlockPool::SpareQueueLength() const
{
    // Bounded by the number of chunks, so that a broken link shows as a wrong length, not a hang.
    const std::size_t limit = ChunkCount() + 1;
    std::size_t n = 0;
    plat::EnterCriticalSection(&spareLock_);
    for (const ChunkDescriptor* c = spareHead_; c != nullptr && n < limit; c = c->spareLink) ++n;
    plat::LeaveCriticalSection(&spareLock_);
    return n;
}

const void* BlockPool::SpareQueueAt(std::size_t index) const
{
    plat::EnterCriticalSection(&spareLock_);
    const ChunkDescriptor* c = spareHead_;
    for (std::size_t i = 0; c != nullptr && i < index; ++i) c = c->spareLink;
    plat::LeaveCriticalSection(&spareLock_);
    return c;
}

std::uint32_t BlockPool::FreeCountOf(const void* chunk) const
{
    auto* c = const_cast<ChunkDescriptor*>(static_cast<const ChunkDescriptor*>(chunk));
    plat::EnterCriticalSection(&c->lock);
    const std::uint32_t n = c->freeCount;
    plat::LeaveCriticalSection(&c->lock);
    return n;
}

const void* BlockPool::OwnerChunkOf(const void* block) const { return block ? OwnerOf(block) : nullptr; }
#endif  // ORVA_TEST_HOOKS

}  // namespace orva
