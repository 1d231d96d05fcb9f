// The block pool: where blocks come from (tickets, slot order, chunk layout), how exhausted chunks are
// replaced and queued again, what FreeBlock refuses, construction defaults and failures, the threads'
// caches, and threads sharing one pool.
//
// The tests of the chunks' own rules turn the threads' caches off, so that every take and return
// reaches the chunks block by block; the rest run the pool as it ships.
#include "support/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

using orva::BlockPool;

const unsigned char* At(const void* p) { return static_cast<const unsigned char*>(p); }

class BlockPoolTest : public ::testing::Test {
protected:
    void TearDown() override { plat::ClearFaults(); }

    static std::vector<const void*> SpareQueue(const BlockPool& pool)
    {
        std::vector<const void*> queue;
        for (std::size_t i = 0; i < pool.SpareQueueLength(); ++i) queue.push_back(pool.SpareQueueAt(i));
        return queue;
    }
};

TEST_F(BlockPoolTest, TicketsAlternateStripesAndFreshChunksHandOutTheirHighestSlotFirst)
{
    BlockPool pool(576, 4, 2, false);
    pool.UseThreadCaches(false);
    ASSERT_TRUE(pool.Usable());
    const void* c0 = pool.ChunkAt(0);
    const void* c1 = pool.ChunkAt(1);
    ASSERT_EQ(c0, pool.CurrentChunkOf(0));
    ASSERT_EQ(c1, pool.CurrentChunkOf(1));

    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) blocks.push_back(pool.AllocateBlock());

    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(blocks[i], nullptr);
        // Tickets 0, 1, 2, ... go to stripes 0, 1, 0, 1, ...
        EXPECT_EQ(pool.OwnerChunkOf(blocks[i]), i % 2 == 0 ? c0 : c1);
        // Each stripe walks its chunk downwards, one slot at a time, from the top.
        if (i >= 2) {
            EXPECT_EQ(At(blocks[i - 2]) - At(blocks[i]), static_cast<std::ptrdiff_t>(pool.SlotBytes()));
        }
    }
    // The lowest slot of a chunk starts right after the descriptor, which closes the header area.
    const std::size_t descriptorBytes = sizeof(void*) == 4 ? 40 : 88;
    EXPECT_EQ(At(blocks[6]), At(c0) + descriptorBytes + 8);
    EXPECT_EQ(At(blocks[7]), At(c1) + descriptorBytes + 8);
    if (sizeof(void*) == 4) {
        // On the 32-bit build the word in front of a block is its owner's address.
        std::uint32_t owner;
        std::memcpy(&owner, At(blocks[3]) - 8, sizeof owner);
        EXPECT_EQ(owner, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(c1)));
    }
    for (void* b : blocks) pool.FreeBlock(b);
}

TEST_F(BlockPoolTest, HeaderAreaIsTheDescriptorOrWholePagesWhenAligned)
{
    const std::uint32_t page = plat::PageSize();
    const std::size_t descriptorBytes = sizeof(void*) == 4 ? 40 : 88;
    for (bool aligned : {false, true}) {
        SCOPED_TRACE(aligned);
        BlockPool pool(100, 3, 1, aligned);
        ASSERT_TRUE(pool.Usable());
        void* top = pool.AllocateBlock();
        void* middle = pool.AllocateBlock();
        void* bottom = pool.AllocateBlock();
        ASSERT_NE(bottom, nullptr);
        const unsigned char* descriptor = At(pool.ChunkAt(0));
        const unsigned char* regionStart = descriptor + descriptorBytes - (aligned ? page : descriptorBytes);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(regionStart) % page, 0u);
        EXPECT_EQ(At(bottom), regionStart + (aligned ? page : descriptorBytes) + 8);
        if (aligned) {
            // Every slot is whole pages long, so every payload sits 8 bytes past a page boundary.
            EXPECT_EQ(pool.SlotBytes() % page, 0u);
            EXPECT_EQ((reinterpret_cast<std::uintptr_t>(top) - 8) % page, 0u);
        }
        pool.FreeBlock(top);
        pool.FreeBlock(middle);
        pool.FreeBlock(bottom);
    }
}

// One stripe, two blocks per chunk: every second allocation empties the current chunk.
TEST_F(BlockPoolTest, ExhaustedChunkIsReplacedByTheOldestSpareOrANewChunkAndQueuedAgainOnce)
{
    BlockPool pool(64, 2, 1, false);
    pool.UseThreadCaches(false);
    ASSERT_TRUE(pool.Usable());
    const void* c0 = pool.ChunkAt(0);

    void* b1 = pool.AllocateBlock();
    void* b2 = pool.AllocateBlock();
    // The block that emptied c0 made a new chunk current at once.
    ASSERT_EQ(pool.ChunkCount(), 2u);
    const void* c1 = pool.ChunkAt(1);
    EXPECT_EQ(pool.CurrentChunkOf(0), c1);

    void* b3 = pool.AllocateBlock();
    void* b4 = pool.AllocateBlock();
    ASSERT_EQ(pool.ChunkCount(), 3u);
    const void* c2 = pool.ChunkAt(2);
    EXPECT_EQ(pool.OwnerChunkOf(b3), c1);

    // The first block back queues its chunk; a second block of the same chunk does not.
    pool.FreeBlock(b1);
    pool.FreeBlock(b3);
    pool.FreeBlock(b2);
    EXPECT_EQ(SpareQueue(pool), (std::vector<const void*>{c0, c1}));
    EXPECT_EQ(pool.FreeCountOf(c0), 2u);

    // c2 runs dry and the oldest spare chunk takes over; no chunk is created.
    void* b5 = pool.AllocateBlock();
    void* b6 = pool.AllocateBlock();
    EXPECT_EQ(pool.OwnerChunkOf(b5), c2);
    EXPECT_EQ(pool.OwnerChunkOf(b6), c2);
    EXPECT_EQ(pool.CurrentChunkOf(0), c0);
    EXPECT_EQ(pool.ChunkCount(), 3u);
    EXPECT_EQ(SpareQueue(pool), (std::vector<const void*>{c1}));

    // The last block returned is the first handed out again.
    void* b7 = pool.AllocateBlock();
    void* b8 = pool.AllocateBlock();
    EXPECT_EQ(b7, b2);
    EXPECT_EQ(b8, b1);
    EXPECT_EQ(pool.CurrentChunkOf(0), c1);
    EXPECT_TRUE(SpareQueue(pool).empty());

    // c0 left the queue while c1 stood behind it; queued again it comes alone.
    pool.FreeBlock(b7);
    EXPECT_EQ(SpareQueue(pool), (std::vector<const void*>{c0}));

    // c1 runs dry and c0 takes over; when c0 runs dry with nothing queued, a fourth chunk is made.
    void* b9 = pool.AllocateBlock();
    EXPECT_EQ(pool.CurrentChunkOf(0), c0);
    void* b10 = pool.AllocateBlock();
    EXPECT_EQ(b10, b7);
    ASSERT_EQ(pool.ChunkCount(), 4u);
    EXPECT_EQ(pool.CurrentChunkOf(0), pool.ChunkAt(3));
    EXPECT_TRUE(SpareQueue(pool).empty());

    for (void* b : {b4, b5, b6, b8, b9, b10}) pool.FreeBlock(b);
    for (std::size_t i = 0; i < pool.ChunkCount(); ++i) EXPECT_EQ(pool.FreeCountOf(pool.ChunkAt(i)), 2u);
}

TEST_F(BlockPoolTest, FreeBlockIgnoresNullAndEveryPointerThatIsNotOneOfItsPayloads)
{
    BlockPool pool(64, 4, 1, false);
    BlockPool other(64, 4, 1, false);
    pool.UseThreadCaches(false);
    other.UseThreadCaches(false);
    void* held = pool.AllocateBlock();
    void* last = pool.AllocateBlock();
    ASSERT_NE(last, nullptr);
    void* theirs = other.AllocateBlock();

    int onStack = 0;
    auto onHeap = std::make_unique<unsigned char[]>(256);
    std::memset(onHeap.get(), 0xAB, 256);
    const unsigned char* chunk = At(pool.ChunkAt(0));
    unsigned char* base = static_cast<unsigned char*>(held);
    const struct {
        const char* what;
        void* pointer;
    } cases[] = {
        {"null", nullptr},
        {"stack", &onStack},
        {"heap", onHeap.get() + 8},
        {"inside a payload", base + 1},
        {"slot header", base - 8},
        {"descriptor", const_cast<unsigned char*>(chunk)},
        {"past the last slot", base + pool.SlotBytes()},
        {"another pool's block", theirs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(pool.Owns(c.pointer));
        pool.FreeBlock(c.pointer);
        EXPECT_EQ(pool.FreeCountOf(pool.ChunkAt(0)), 2u);
        EXPECT_EQ(pool.SpareQueueLength(), 0u);
    }
    EXPECT_EQ(onHeap[0], 0xAB);
    EXPECT_EQ(onHeap[15], 0xAB);
    EXPECT_EQ(other.FreeCountOf(other.ChunkAt(0)), 3u);

    // The pool still hands out exactly its own two remaining blocks.
    EXPECT_TRUE(pool.Owns(held));
    void* a = pool.AllocateBlock();
    void* b = pool.AllocateBlock();
    EXPECT_NE(a, held);
    EXPECT_NE(b, held);
    EXPECT_NE(a, b);
    for (void* p : {held, last, a, b}) pool.FreeBlock(p);
    other.FreeBlock(theirs);
}

// How many blocks a pool hands out before the first null, taking until then; every block is
// different.
std::vector<void*> TakeAll(BlockPool& pool)
{
    std::vector<void*> taken;
    for (void* b; (b = pool.AllocateBlock()) != nullptr;) taken.push_back(b);
    EXPECT_EQ(std::set<void*>(taken.begin(), taken.end()).size(), taken.size());
    return taken;
}

// A block returned twice, or a block that the host gives back after its session's pool is gone,
// must not put a slot on a free list a second time: the pool would then hand one slot to two
// callers. With no further chunk to be had, the count before the pool runs dry shows it, whether the
// block went to the thread's cache or to its chunk.
TEST_F(BlockPoolTest, BlocksReturnedTwiceAreIgnored)
{
    for (bool caches : {true, false}) {
        SCOPED_TRACE(caches);
        BlockPool pool(64, 4, 1, false);
        pool.UseThreadCaches(caches);
        plat::ArmFault(plat::FaultPoint::ReserveAndCommit, 1, true);
        void* a = pool.AllocateBlock();
        pool.FreeBlock(a);
        pool.FreeBlock(a);
        std::vector<void*> all = TakeAll(pool);
        EXPECT_EQ(all.size(), 4u);
        // Out again, then back twice: once more it counts once.
        pool.FreeBlock(all[0]);
        pool.FreeBlock(all[0]);
        EXPECT_EQ(TakeAll(pool).size(), 1u);
        for (void* b : all) pool.FreeBlock(b);
        plat::ClearFaults();
    }
}

// A pool that ran dry while no chunk could be made is whole again as soon as blocks come back,
// whichever chunks they belong to: a stripe whose own chunk is still empty takes the spare ones.
TEST_F(BlockPoolTest, BlocksGivenBackAfterThePoolRanDryAreTakenAgainAtOnce)
{
    BlockPool pool(64, 2, 1, false);
    pool.UseThreadCaches(false);
    std::vector<void*> held;
    held.push_back(pool.AllocateBlock());
    held.push_back(pool.AllocateBlock());     // the first chunk runs dry and a second one is made
    plat::ArmFault(plat::FaultPoint::ReserveAndCommit, 1, true);
    held.push_back(pool.AllocateBlock());
    held.push_back(pool.AllocateBlock());     // the second runs dry and nothing replaces it
    EXPECT_EQ(pool.AllocateBlock(), nullptr);
    const void* empty = pool.CurrentChunkOf(0);

    // Both blocks of the first chunk come back; the current chunk stays empty.
    pool.FreeBlock(held[0]);
    pool.FreeBlock(held[1]);
    ASSERT_EQ(pool.SpareQueueLength(), 1u);
    std::set<void*> again = {pool.AllocateBlock(), pool.AllocateBlock()};
    EXPECT_EQ(again, (std::set<void*>{held[0], held[1]}));
    EXPECT_NE(pool.CurrentChunkOf(0), empty);
    // Now every block is out once more, and the chunk that ran dry first waits for its own.
    EXPECT_EQ(pool.AllocateBlock(), nullptr);
    pool.FreeBlock(held[2]);
    EXPECT_EQ(pool.AllocateBlock(), held[2]);
    plat::ClearFaults();
}

// Blocks that one thread gave back wait in its cache; a thread that finds nothing anywhere else
// takes them before it gives up. With no further chunk to be had, two threads taking and returning
// in turn always reach the pool's whole count, and the pool comes back whole each time.
TEST_F(BlockPoolTest, EveryCachedBlockIsReachedBeforeThePoolGivesUp)
{
    BlockPool pool(64, 40, 2, false);
    plat::ArmFault(plat::FaultPoint::ReserveAndCommit, 1, true);
    constexpr std::size_t kAll = 80;
    std::vector<void*> held;
    auto onThread = [](auto&& what) { std::thread(what).join(); };

    onThread([&] { held = TakeAll(pool); });
    EXPECT_EQ(held.size(), kAll);
    // Given back on a second thread: its cache holds some, the chunks the rest.
    onThread([&] {
        for (void* b : held) pool.FreeBlock(b);
    });
    EXPECT_GT(pool.CachedBlockCount(), 0u);
    onThread([&] { EXPECT_EQ(TakeAll(pool).size(), kAll); });
    EXPECT_EQ(pool.CachedBlockCount(), 0u);
    plat::ClearFaults();
}

// Two threads give back every block at once while a third takes them out again as they come: a
// block returned by both is taken back once, so after every round the pool still holds exactly its
// count. Blocks come back to caches, to chunks through the caches' overflow, and to chunks directly
// when two threads share a cache slot.
TEST_F(BlockPoolTest, BlocksGivenBackTwiceAtOnceComeBackOnce)
{
    BlockPool pool(64, 16, 2, false);
    plat::ArmFault(plat::FaultPoint::ReserveAndCommit, 1, true);
    constexpr std::size_t kAll = 32;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        std::vector<void*> held;
        std::thread([&] { held = TakeAll(pool); }).join();
        ASSERT_EQ(held.size(), kAll);
        std::atomic<int> started{0};
        auto giveAll = [&](bool backwards) {
            ++started;
            while (started.load() < 2) {}
            for (std::size_t i = 0; i < held.size(); ++i)
                pool.FreeBlock(held[backwards ? held.size() - 1 - i : i]);
        };
        std::thread a(giveAll, false), b(giveAll, round % 2 == 0);
        a.join();
        b.join();
    }
    std::size_t left = 0;
    std::thread([&] { left = TakeAll(pool).size(); }).join();
    EXPECT_EQ(left, kAll);
    plat::ClearFaults();
}

// A block's chunk is found from the block's address alone, among every chunk of the pool. One block
// to a chunk makes every take create a chunk; holes opened in the address space halfway through
// let later chunks land above earlier ones, so that the chunks are not met in address order.
TEST_F(BlockPoolTest, EveryBlockIsTracedToItsOwnChunkAmongManyWhateverTheirAddressOrder)
{
    const std::size_t page = plat::PageSize();
    std::vector<void*> fillers;
    for (int i = 0; i < 60; ++i) fillers.push_back(plat::ReserveAndCommit(page));

    BlockPool pool(64, 1, 1, false);
    pool.UseThreadCaches(false);
    ASSERT_TRUE(pool.Usable());
    std::vector<void*> blocks;
    for (int i = 0; i < 300; ++i) {
        if (i == 100) {
            for (std::size_t f = 0; f < fillers.size(); f += 2) {
                plat::Release(fillers[f], page);
                fillers[f] = nullptr;
            }
        }
        blocks.push_back(pool.AllocateBlock());
        ASSERT_NE(blocks.back(), nullptr);
    }
    // Block i emptied chunk i, and chunk i + 1 took over at once.
    ASSERT_EQ(pool.ChunkCount(), blocks.size() + 1);

    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const unsigned char* b = At(blocks[i]);
        EXPECT_EQ(pool.OwnerChunkOf(b), pool.ChunkAt(i));
        // Just before and just past a chunk's only slot lie the gaps between chunks.
        EXPECT_EQ(pool.OwnerChunkOf(b - 1), nullptr);
        EXPECT_EQ(pool.OwnerChunkOf(b + pool.SlotBytes()), nullptr);
        EXPECT_EQ(pool.OwnerChunkOf(pool.ChunkAt(i)), nullptr);
    }

    // Every block goes back to its own chunk, each of which waits in the spare queue once.
    std::mt19937 rng(12345);
    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (void* b : blocks) pool.FreeBlock(b);
    for (std::size_t i = 0; i < pool.ChunkCount(); ++i) EXPECT_EQ(pool.FreeCountOf(pool.ChunkAt(i)), 1u);
    EXPECT_EQ(pool.SpareQueueLength(), blocks.size());

    for (void* f : fillers) plat::Release(f, page);
}

TEST_F(BlockPoolTest, ConstructorDefaultsAndRounding)
{
    const std::uint32_t page = plat::PageSize();
    const std::uint32_t processors = plat::ProcessorCount();
    const std::uint32_t defaultStripes = processors + 2 > 32 ? 32 : processors + 2;
    const struct {
        std::uint32_t blockSize, stripes;
        bool aligned;
        std::uint32_t wantBlockSize, wantStripes, wantPageField;
    } cases[] = {
        {0, 0, false, 4088, defaultStripes, 0},
        {576, 2, false, 576, 2, 0},
        {0, 1, true, page - 8, 1, page},
        {100, 1, true, page - 8, 1, page},
        {page - 8, 1, true, page - 8, 1, page},
        {page - 7, 1, true, 2 * page - 8, 1, page},
        {64, 33, false, 64, 32, 0},
        {64, 32, false, 64, 32, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockSize << "/" << c.stripes << "/" << c.aligned);
        BlockPool pool(c.blockSize, 2, c.stripes, c.aligned);
        ASSERT_TRUE(pool.Usable());
        EXPECT_EQ(pool.BlockSize(), c.wantBlockSize);
        EXPECT_EQ(pool.StripeCount(), c.wantStripes);
        EXPECT_EQ(pool.PageSizeField(), c.wantPageField);
        // One chunk per stripe, each current for its own stripe.
        ASSERT_EQ(pool.ChunkCount(), c.wantStripes);
        for (std::uint32_t s = 0; s < c.wantStripes; ++s) EXPECT_EQ(pool.CurrentChunkOf(s), pool.ChunkAt(s));
    }
}

TEST_F(BlockPoolTest, ChunkThatCannotBeCreatedDuringConstructionLeavesAnUnusablePool)
{
    testing::internal::CaptureStderr();
    plat::ArmFault(plat::FaultPoint::ReserveAndCommit, 3, false);
    BlockPool pool(576, 16, 4, false);
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(pool.Usable());
    EXPECT_EQ(pool.ChunkCount(), 0u);
    EXPECT_EQ(pool.AllocateBlock(), nullptr);
    int local = 0;
    pool.FreeBlock(&local);
#if !defined(_WIN32)
    // Windows shows a real message box; the POSIX build writes the same text to stderr.
    EXPECT_NE(said.find("Not Enough Memory ( EBP 1 ).  "), std::string::npos) << said;
    EXPECT_NE(said.find("Fatal Error"), std::string::npos) << said;
#endif
}

// Two stripes of one block each, with every further chunk refused by the system.
TEST_F(BlockPoolTest, StripeWhoseReplacementFailedKeepsItsChunkAndReusesReturnedBlocks)
{
    BlockPool pool(64, 1, 2, false);
    pool.UseThreadCaches(false);
    ASSERT_TRUE(pool.Usable());
    plat::ArmFault(plat::FaultPoint::ReserveAndCommit, 1, true);
    const void* c0 = pool.ChunkAt(0);

    void* first = pool.AllocateBlock();    // ticket 0: c0 runs dry, no chunk to replace it
    void* second = pool.AllocateBlock();   // ticket 1: the same on stripe 1
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(pool.ChunkCount(), 2u);
    EXPECT_EQ(pool.CurrentChunkOf(0), c0);
    // Tickets 2 and 3 both find empty chunks: every attempt is used up.
    EXPECT_EQ(pool.AllocateBlock(), nullptr);

    // A chunk that is still current is not queued as spare: that would let it be current twice.
    pool.FreeBlock(first);
    EXPECT_EQ(pool.SpareQueueLength(), 0u);
    EXPECT_EQ(pool.FreeCountOf(c0), 1u);
    // Ticket 4 lands on stripe 0 again and gets the returned block.
    EXPECT_EQ(pool.AllocateBlock(), first);

    plat::ClearFaults();
    pool.FreeBlock(first);
    pool.FreeBlock(second);
}

// Three threads take and return blocks of small chunks, so that chunks run dry, get replaced and
// come back through the spare queue all the time. Each block carries a claim word: a block handed
// to two holders at once shows as a claim that is already taken.
TEST_F(BlockPoolTest, ThreeThreadsNeitherLoseNorShareBlocks)
{
    constexpr std::uint32_t kPerChunk = 8;
    constexpr int kThreads = 3;
    constexpr int kRounds = 20000;
    BlockPool pool(576, kPerChunk, 2, false);
    ASSERT_TRUE(pool.Usable());
    std::atomic<int> nulls{0}, doubles{0}, stolen{0};

    auto worker = [&](int id) {
        std::mt19937 rng(static_cast<unsigned>(id) * 7919u + 1u);
        std::vector<void*> held;
        const std::uint64_t mine = 0x5EED000000000000ull | static_cast<std::uint64_t>(id);
        for (int round = 0; round < kRounds; ++round) {
            const bool take = held.empty() || (held.size() < 40 && rng() % 3 != 0);
            if (take) {
                void* b = pool.AllocateBlock();
                if (b == nullptr) {
                    ++nulls;
                    continue;
                }
                auto* claim = static_cast<std::uint64_t*>(b);
                if ((__atomic_exchange_n(claim, mine, __ATOMIC_ACQ_REL) >> 48) == 0x5EED) ++doubles;
                held.push_back(b);
            } else {
                const std::size_t i = rng() % held.size();
                auto* claim = static_cast<std::uint64_t*>(held[i]);
                if (__atomic_exchange_n(claim, std::uint64_t{0}, __ATOMIC_ACQ_REL) != mine) ++stolen;
                pool.FreeBlock(held[i]);
                held[i] = held.back();
                held.pop_back();
            }
        }
        for (void* b : held) {
            if (__atomic_exchange_n(static_cast<std::uint64_t*>(b), std::uint64_t{0}, __ATOMIC_ACQ_REL) != mine)
                ++stolen;
            pool.FreeBlock(b);
        }
    };
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id) threads.emplace_back(worker, id);
    for (auto& t : threads) t.join();

    EXPECT_EQ(nulls.load(), 0);
    EXPECT_EQ(doubles.load(), 0);
    EXPECT_EQ(stolen.load(), 0);
    // Every block is back, and the spare queue holds each chunk at most once.
    std::uint64_t free = pool.CachedBlockCount();
    for (std::size_t i = 0; i < pool.ChunkCount(); ++i) free += pool.FreeCountOf(pool.ChunkAt(i));
    EXPECT_EQ(free, std::uint64_t{kPerChunk} * pool.ChunkCount());
    const auto queue = SpareQueue(pool);
    EXPECT_EQ(std::set<const void*>(queue.begin(), queue.end()).size(), queue.size());
    EXPECT_GT(pool.ChunkCount(), 2u);
}

}  // namespace
