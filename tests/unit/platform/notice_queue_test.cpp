// The notice queue that stands in for the host window on POSIX, and the error box on stderr.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

TEST(NoticeQueue, DeliversInOrderAndTimesOut)
{
    const std::uintptr_t queue = OrvaCreateNoticeQueue();
    ASSERT_TRUE(plat::PostNotice(queue, 0x400, 0x4001C, 0));
    ASSERT_TRUE(plat::PostNotice(queue, 0x400, 0x24, 1234));
    OrvaNotice notice{};
    ASSERT_EQ(OrvaNextNotice(queue, 0, &notice), 1);
    EXPECT_EQ(notice.message, 0x400u);
    EXPECT_EQ(notice.wParam, 0x4001Cu);
    EXPECT_EQ(notice.lParam, 0u);
    ASSERT_EQ(OrvaNextNotice(queue, 0, &notice), 1);
    EXPECT_EQ(notice.wParam, 0x24u);
    EXPECT_EQ(notice.lParam, 1234u);
    EXPECT_EQ(OrvaNextNotice(queue, 20, &notice), 0);
    OrvaDestroyNoticeQueue(queue);
}

TEST(NoticeQueue, OnlyLiveQueuesAcceptNotices)
{
    EXPECT_FALSE(plat::PostNotice(0, 0x400, 1, 0));
    EXPECT_FALSE(plat::PostNotice(0x1234, 0x400, 1, 0));
    const std::uintptr_t queue = OrvaCreateNoticeQueue();
    ASSERT_TRUE(plat::PostNotice(queue, 0x400, 1, 0));
    OrvaDestroyNoticeQueue(queue);
    EXPECT_FALSE(plat::PostNotice(queue, 0x400, 1, 0));
    OrvaNotice notice{};
    EXPECT_EQ(OrvaNextNotice(queue, 0, &notice), 0);
    OrvaDestroyNoticeQueue(queue);   // a second destroy is harmless
}

struct Poster {
    std::uintptr_t queue;
};

TEST(NoticeQueue, WaiterWakesOnAPostFromAnotherThread)
{
    Poster poster{OrvaCreateNoticeQueue()};
    plat::ThreadHandle thread = plat::StartThread(
        [](void* argument) -> std::uint32_t {
            plat::SleepMs(20);
            return plat::PostNotice(static_cast<Poster*>(argument)->queue, 0x400, 9, 0) ? 0 : 1;
        },
        &poster);
    ASSERT_NE(thread, nullptr);
    OrvaNotice notice{};
    ASSERT_EQ(OrvaNextNotice(poster.queue, plat::kInfinite, &notice), 1);
    EXPECT_EQ(notice.wParam, 9u);
    plat::WaitForThreads(&thread, 1, plat::kInfinite);
    plat::CloseThread(thread);
    OrvaDestroyNoticeQueue(poster.queue);
}

// The ring that holds the notices wraps while notices are still in it; two queues posted
// to in turn from one thread each get their own.
TEST(NoticeQueue, KeepsOrderAcrossGrowthAndBetweenQueues)
{
    const std::uintptr_t a = OrvaCreateNoticeQueue();
    const std::uintptr_t b = OrvaCreateNoticeQueue();
    std::uintptr_t nextIn = 0, nextOut = 0;
    OrvaNotice notice{};
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 150; ++i) {
            ASSERT_TRUE(plat::PostNotice(a, 0x400, nextIn++, 0));
            ASSERT_TRUE(plat::PostNotice(b, 0x401, 7, nextIn));
        }
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(OrvaNextNotice(a, 0, &notice), 1);
            ASSERT_EQ(notice.wParam, nextOut++);
        }
    }
    while (OrvaNextNotice(a, 0, &notice) == 1) ASSERT_EQ(notice.wParam, nextOut++);
    EXPECT_EQ(nextOut, nextIn);
    for (std::uintptr_t i = 1; i <= nextIn; ++i) {
        ASSERT_EQ(OrvaNextNotice(b, 0, &notice), 1);
        EXPECT_EQ(notice.message, 0x401u);
        EXPECT_EQ(notice.lParam, i);
    }
    EXPECT_EQ(OrvaNextNotice(b, 0, &notice), 0);
    OrvaDestroyNoticeQueue(a);
    OrvaDestroyNoticeQueue(b);
}

struct Burst {
    std::uintptr_t queue;
    int count;
};

// A poster that sends in bursts, pausing now and then so that the reader falls asleep between them:
// every notice arrives once and in order, whether the reader was awake, watching or asleep.
TEST(NoticeQueue, ReaderGetsEveryNoticeOfBurstsFromAnotherThread)
{
    Burst burst{OrvaCreateNoticeQueue(), 20000};
    plat::ThreadHandle thread = plat::StartThread(
        [](void* argument) -> std::uint32_t {
            const Burst* b = static_cast<Burst*>(argument);
            for (int i = 0; i < b->count; ++i) {
                if (i % 2000 == 1999) plat::SleepMs(2);
                if (!plat::PostNotice(b->queue, 0x400, static_cast<std::uintptr_t>(i), 0)) return 1;
            }
            return 0;
        },
        &burst);
    ASSERT_NE(thread, nullptr);
    OrvaNotice notice{};
    for (int i = 0; i < burst.count; ++i) {
        ASSERT_EQ(OrvaNextNotice(burst.queue, 10000, &notice), 1) << "notice " << i;
        ASSERT_EQ(notice.wParam, static_cast<std::uintptr_t>(i));
    }
    EXPECT_EQ(OrvaNextNotice(burst.queue, 0, &notice), 0);
    plat::WaitForThreads(&thread, 1, plat::kInfinite);
    plat::CloseThread(thread);
    OrvaDestroyNoticeQueue(burst.queue);
}

// A host that reads nothing while a long list is posted: the notices beyond what the ring holds wait
// elsewhere, none is lost or overtaken, and posts after the reader has caught up go on in order.
TEST(NoticeQueue, AHostThatReadsLateLosesNothing)
{
    const std::uintptr_t queue = OrvaCreateNoticeQueue();
    OrvaNotice notice{};
    std::uintptr_t in = 0, out = 0;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 40000; ++i) ASSERT_TRUE(plat::PostNotice(queue, 0x400, in++, 0));
        for (int i = 0; i < 30000; ++i) {
            ASSERT_EQ(OrvaNextNotice(queue, 0, &notice), 1);
            ASSERT_EQ(notice.wParam, out++);
        }
    }
    while (OrvaNextNotice(queue, 0, &notice) == 1) ASSERT_EQ(notice.wParam, out++);
    EXPECT_EQ(out, in);
    OrvaDestroyNoticeQueue(queue);
}

// A batch puts its first notice out at once and holds the others back, putting them out in order:
// a run at a time while it lasts, the rest when it ends; a notice to another queue first puts out what is held for the first. Batches
// nest, a batch that ends without putting out drops what it holds, and a queue destroyed while
// notices are held for it takes them with it.
TEST(NoticeQueue, ABatchPutsItsNoticesOutInOrder)
{
    const std::uintptr_t a = OrvaCreateNoticeQueue();
    const std::uintptr_t b = OrvaCreateNoticeQueue();
    OrvaNotice notice{};
    auto readAll = [&notice](std::uintptr_t queue, std::uintptr_t& next) {
        int n = 0;
        for (; OrvaNextNotice(queue, 0, &notice) == 1; ++n) EXPECT_EQ(notice.wParam, next++);
        return n;
    };
    std::uintptr_t in = 0, out = 0;

    plat::BeginNoticeBatch();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(plat::PostNotice(a, 0x400, in++, 0));
    EXPECT_EQ(readAll(a, out), 1) << "the first goes at once, a short run waits for the batch's end";
    plat::BeginNoticeBatch();
    ASSERT_TRUE(plat::PostNotice(a, 0x400, in++, 0));
    plat::EndNoticeBatch(true);
    EXPECT_EQ(readAll(a, out), 3) << "the inner batch's end puts out what is held";
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(plat::PostNotice(a, 0x400, in++, 0));
    const int before = readAll(a, out);
    EXPECT_GT(before, 0) << "full runs go out while the batch lasts";
    EXPECT_LT(before, 1000);
    ASSERT_TRUE(plat::PostNotice(b, 0x401, 7, 0));
    EXPECT_EQ(static_cast<std::uintptr_t>(before + readAll(a, out)), 1000u) << "a notice to b puts out a's run";
    EXPECT_FALSE(plat::PostNotice(0x1234, 0x400, 1, 0)) << "a window that is not there is refused at once";
    plat::EndNoticeBatch(true);
    ASSERT_EQ(OrvaNextNotice(b, 0, &notice), 1);
    EXPECT_EQ(notice.wParam, 7u);
    EXPECT_EQ(out, in);

    plat::BeginNoticeBatch();
    ASSERT_TRUE(plat::PostNotice(a, 0x400, in++, 0));
    ASSERT_TRUE(plat::PostNotice(a, 0x400, 99, 0));
    plat::EndNoticeBatch(false);
    EXPECT_EQ(readAll(a, out), 1) << "the held notice is dropped, not put out";
    plat::EndNoticeBatch(true);   // no batch open: nothing happens

    plat::BeginNoticeBatch();
    ASSERT_TRUE(plat::PostNotice(b, 0x400, 1, 0));
    ASSERT_TRUE(plat::PostNotice(b, 0x400, 2, 0));
    OrvaDestroyNoticeQueue(b);
    plat::EndNoticeBatch(true);
    EXPECT_FALSE(plat::PostNotice(b, 0x400, 1, 0));
    ASSERT_TRUE(plat::PostNotice(a, 0x400, 5, 0)) << "outside a batch a notice goes out at once";
    ASSERT_EQ(OrvaNextNotice(a, 0, &notice), 1);
    EXPECT_EQ(notice.wParam, 5u);
    OrvaDestroyNoticeQueue(a);
}

struct Posters {
    std::uintptr_t queue;
    std::atomic<int> next{0};
    static constexpr int kEach = 30000;
};

// The worker, the watcher and the host's thread post at once, more than the ring holds while the
// reader keeps up or falls behind: each poster's notices arrive once each and in its order. The
// first poster posts as a list does, in a batch whose runs the others' notices come between.
TEST(NoticeQueue, ThreePostersAtOnceKeepTheirOrder)
{
    Posters posters;
    posters.queue = OrvaCreateNoticeQueue();
    auto post = [](void* argument) -> std::uint32_t {
        auto* p = static_cast<Posters*>(argument);
        const std::uintptr_t id = static_cast<std::uintptr_t>(p->next.fetch_add(1));
        if (id == 0) plat::BeginNoticeBatch();
        for (int i = 0; i < Posters::kEach; ++i) {
            if (i % 5000 == 4999) plat::SleepMs(1);
            if (!plat::PostNotice(p->queue, 0x400, id, static_cast<std::uintptr_t>(i))) return 1;
        }
        if (id == 0) plat::EndNoticeBatch(true);
        return 0;
    };
    plat::ThreadHandle threads[3];
    for (auto& thread : threads) {
        thread = plat::StartThread(post, &posters);
        ASSERT_NE(thread, nullptr);
    }
    std::uintptr_t expected[3] = {0, 0, 0};
    OrvaNotice notice{};
    for (int i = 0; i < 3 * Posters::kEach; ++i) {
        if (i % 20000 == 0) plat::SleepMs(5);  // the reader falls behind now and then
        ASSERT_EQ(OrvaNextNotice(posters.queue, 10000, &notice), 1) << "notice " << i;
        ASSERT_LT(notice.wParam, 3u);
        ASSERT_EQ(notice.lParam, expected[notice.wParam]++) << "poster " << notice.wParam;
    }
    EXPECT_EQ(OrvaNextNotice(posters.queue, 0, &notice), 0);
    ASSERT_EQ(plat::WaitForThreads(threads, 3, plat::kInfinite), plat::WaitResult::Signaled);
    for (auto thread : threads) plat::CloseThread(thread);
    OrvaDestroyNoticeQueue(posters.queue);
}

// A reader asleep without a time-out returns when the host destroys the queue.
TEST(NoticeQueue, DestroyingTheQueueEndsAWait)
{
    Poster poster{OrvaCreateNoticeQueue()};
    plat::ThreadHandle thread = plat::StartThread(
        [](void* argument) -> std::uint32_t {
            plat::SleepMs(20);
            OrvaDestroyNoticeQueue(static_cast<Poster*>(argument)->queue);
            return 0;
        },
        &poster);
    ASSERT_NE(thread, nullptr);
    OrvaNotice notice{};
    EXPECT_EQ(OrvaNextNotice(poster.queue, plat::kInfinite, &notice), 0);
    plat::WaitForThreads(&thread, 1, plat::kInfinite);
    plat::CloseThread(thread);
}

// A notice is going when its lParam is odd; in the tests below only message 0x400 is asked about.
bool OddGoes(std::uintptr_t lParam, void*)
{
    return (lParam & 1) != 0;
}

// Taking back keeps the others in their order: in the ring and in the list behind it once the ring
// is full, for the message asked about only, and the queue goes on as before afterwards, also
// across the cells that taking back freed. A queue that is gone, or one with nothing going, is left
// as it is.
TEST(NoticeQueue, TakingBackKeepsTheOthersInTheirOrder)
{
    plat::WithdrawNotices(0x1234, 0x400, OddGoes, nullptr);
    const std::uintptr_t queue = OrvaCreateNoticeQueue();
    std::vector<OrvaNotice> staying;
    auto post = [&](std::uint32_t message, std::uintptr_t wParam, std::uintptr_t lParam) {
        ASSERT_TRUE(plat::PostNotice(queue, message, wParam, lParam));
        if (message != 0x400 || !OddGoes(lParam, nullptr)) staying.push_back({message, wParam, lParam});
    };
    OrvaNotice notice{};
    for (const int count : {5, 20000}) {   // in the ring; past it into the list
        SCOPED_TRACE(count);
        staying.clear();
        for (int i = 0; i < count; ++i) {
            post(0x400, i, i % 3 == 0 ? 0 : 2 * i + 1);
            if (i % 7 == 0) post(0x401, i, 1);
        }
        plat::WithdrawNotices(queue, 0x400, OddGoes, nullptr);
        plat::WithdrawNotices(queue, 0x400, OddGoes, nullptr);
        post(0x400, 99, 0);
        for (const OrvaNotice& expected : staying) {
            ASSERT_EQ(OrvaNextNotice(queue, 0, &notice), 1);
            ASSERT_EQ(notice.message, expected.message);
            ASSERT_EQ(notice.wParam, expected.wParam);
            ASSERT_EQ(notice.lParam, expected.lParam);
        }
        EXPECT_EQ(OrvaNextNotice(queue, 0, &notice), 0);
    }
    OrvaDestroyNoticeQueue(queue);
    plat::WithdrawNotices(queue, 0x400, OddGoes, nullptr);
}

struct Race {
    std::uintptr_t queue = OrvaCreateNoticeQueue();
    std::atomic<bool> takenBack{false};
    std::atomic<int> lateGoing{0};           // going notices read by a read begun after taking back
    std::atomic<std::uintptr_t> kept{0};     // the other poster's notices, counted as they come
    std::atomic<bool> keptInOrder{true};
};

// Taking back from a third thread while the reader reads and two threads post: once it has
// returned, no read that begins finds a notice taken back, and the other poster's notices all come,
// in order, whichever of them the reader had taken before. In every other round both post in
// batches, the other poster's runs being put out while the notices are taken back.
TEST(NoticeQueue, TakingBackFromAnotherThreadWhileOthersPostAndRead)
{
    for (int round = 0; round < 40; ++round) {
        const bool inBatches = round % 2 == 1;
        SCOPED_TRACE(round);
        Race race;
        const std::uintptr_t keptCount = 30000;
        std::thread reader([&race, keptCount] {
            OrvaNotice notice{};
            while (race.kept.load() < keptCount) {
                const bool after = race.takenBack.load();
                if (OrvaNextNotice(race.queue, 1, &notice) != 1) continue;
                if (notice.wParam == 1) {
                    if (after) ++race.lateGoing;
                } else if (notice.lParam != 2 * race.kept++) {
                    race.keptInOrder = false;
                }
            }
        });
        std::thread going([&race, inBatches] {
            if (inBatches) plat::BeginNoticeBatch();
            for (std::uintptr_t i = 0; i < 5000; ++i) plat::PostNotice(race.queue, 0x400, 1, 2 * i + 1);
            if (inBatches) plat::EndNoticeBatch(true);
        });
        std::thread other([&race, keptCount, inBatches] {
            if (inBatches) plat::BeginNoticeBatch();
            for (std::uintptr_t i = 0; i < keptCount; ++i) plat::PostNotice(race.queue, 0x400, 2, 2 * i);
            if (inBatches) plat::EndNoticeBatch(true);
        });
        going.join();
        plat::WithdrawNotices(race.queue, 0x400, OddGoes, nullptr);
        race.takenBack = true;
        other.join();
        reader.join();
        EXPECT_EQ(race.lateGoing.load(), 0);
        EXPECT_TRUE(race.keptInOrder.load());
        OrvaDestroyNoticeQueue(race.queue);
    }
}


TEST(ErrorBox, PrintsCaptionAndTextReadably)
{
    ::testing::internal::CaptureStderr();
    plat::ShowErrorBox(0, "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC", "VELD");   // GB2312 text
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("VELD"), std::string::npos);
    EXPECT_NE(said.find(u8"登录失败"), std::string::npos) << said;
}

}  // namespace
