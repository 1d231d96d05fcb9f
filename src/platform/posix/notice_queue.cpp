// The notice queue: on POSIX the host window is the value of a queue that the host created, and
// PostNotice (host_window.cpp) appends to it.
//
// Queue values are handed out from a counter and looked up in a registry, never turned back into
// pointers, so a stale or made-up window value finds nothing and the post fails, as PostMessage to
// a destroyed window does. A waiter holds its queue alive while the host destroys it.
//
// A list posts thousands of notices in a row while the host reads them, so posting and reading share
// no lock. The notices go into a fixed ring of cells: a poster claims the next number with one
// compare-and-swap on the ring's tail and publishes its cell by storing the number in it, and a
// reader takes the cell at the head once it is published and moves the head on. The posters (the
// request worker, the market watch and the host's own thread) meet each other only at the tail,
// and the reader only at the cells, and at the head when the ring looks full. A poster touches the
// lock that a sleeping reader waits under only when a reader says it sleeps; a reader that finds
// the queue empty first watches it for a few microseconds, since the notices of a list come that
// close together.
//
// Should the ring be full, because the host reads more slowly than a list is posted or not at all
// yet, notices go to a list under the lock until a reader has emptied it, so that nothing is lost
// and nobody waits. While that list holds notices every post goes there, and a reader takes from it
// only when no notice is left or half-posted in the ring, so the notices still come out in the
// order they were posted.
#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/notice_queue_registry.h"

namespace {

// How long a reader watches an empty queue before it sleeps.
constexpr int kSpinMicroseconds = 50;

// Cells of the ring: a list of 5,000 positions (two notices a record) fits with room to spare.
constexpr std::size_t kRingCells = 16384;
static_assert((kRingCells & (kRingCells - 1)) == 0, "the ring's size is a power of two");

// Tells the processor that this is a wait loop, so that it lets the other thread of its core run.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

enum class Take { Taken, Empty, Pending };

// A post must not miss a reader that is going to sleep: either the reader, after saying that it
// sleeps, finds the notice, or the poster, after publishing it, finds the reader's word. That needs
// a full fence between a store and a load on each side. The reader sleeps seldom and a poster posts
// thousands of times, so where the system offers it the reader's side pays for both: a barrier on
// every thread of the process, after which a poster's plain store and load are ordered as well.
// Elsewhere both sides use sequentially consistent operations.
bool ReaderFencesForAll()
{
#if defined(__linux__) && defined(MEMBARRIER_CMD_PRIVATE_EXPEDITED)
    static const bool registered =
        ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    return registered;
#else
    return false;
#endif
}

void FenceAllThreads()
{
#if defined(__linux__) && defined(MEMBARRIER_CMD_PRIVATE_EXPEDITED)
    ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
#endif
}

struct NoticeQueue {
    // The cell of number n holds its notice once its sequence is n + 1. A poster may claim number n
    // once the reader has taken number n - kRingCells, which it says by moving head past it; the
    // reader writes nothing into the cells, so that it does not pull the poster's next cell away
    // from it while it fills it.
    // The notice's fields are atomics only so that a second reader, which may copy a cell that a
    // first one has just taken and a poster refills, reads no torn memory; it drops that copy.
    struct Cell {
        std::atomic<std::size_t> sequence{0};
        std::atomic<std::uint32_t> message{0};
        std::atomic<std::uintptr_t> wParam{0};
        std::atomic<std::uintptr_t> lParam{0};
    };

    NoticeQueue() : cells(new Cell[kRingCells]) {}

    const bool fenceForAll = ReaderFencesForAll();

    // Each end on a cache line of its own, and the flags that both sides read on a third, so that
    // posters and the reader do not slow each other.
    alignas(64) std::atomic<std::size_t> tail{0};  // the next number a poster claims
    // A reading of head that posters share, read again only when the ring looks full by it; it
    // never runs ahead of head, so a poster that trusts it never overwrites a cell not yet taken.
    std::atomic<std::size_t> headSeen{0};
    alignas(64) std::atomic<std::size_t> head{0};  // the next number a reader takes
    alignas(64) std::atomic<bool> destroyed{false};
    std::atomic<bool> overflowing{false};  // overflow holds notices; set and cleared under mutex
    std::atomic<int> sleepers{0};          // readers inside a wait on arrived
    std::unique_ptr<Cell[]> cells;

    std::mutex mutex;  // guards overflow and the sleep on arrived
    std::condition_variable arrived;
    std::deque<OrvaNotice> overflow;

    // Claims and fills the next cell; false when the ring is full.
    bool PutInRing(const OrvaNotice& notice)
    {
        std::size_t number = tail.load(std::memory_order_relaxed);
        for (;;) {
            if (number - headSeen.load(std::memory_order_acquire) >= kRingCells) {
                const std::size_t taken = head.load(std::memory_order_acquire);
                headSeen.store(taken, std::memory_order_release);
                if (number - taken >= kRingCells) return false;
            }
            if (tail.compare_exchange_weak(number, number + 1, std::memory_order_relaxed)) break;
        }
        Cell& cell = cells[number & (kRingCells - 1)];
        cell.message.store(notice.message, std::memory_order_relaxed);
        cell.wParam.store(notice.wParam, std::memory_order_relaxed);
        cell.lParam.store(notice.lParam, std::memory_order_relaxed);
        // Published before the poster looks for a sleeping reader (SleeperWaits).
        if (fenceForAll) {
            cell.sequence.store(number + 1, std::memory_order_release);
        } else {
            cell.sequence.store(number + 1, std::memory_order_seq_cst);
        }
        return true;
    }

    // Whether a reader says it sleeps, read by a poster after it published a notice.
    bool SleeperWaits()
    {
        if (fenceForAll) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
            return sleepers.load(std::memory_order_relaxed) > 0;
        }
        return sleepers.load(std::memory_order_seq_cst) > 0;
    }

    // A reader's word that it sleeps, given before it looks at the ring a last time.
    void SayReaderSleeps()
    {
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (fenceForAll) FenceAllThreads();
    }

    // Takes the oldest notice of the ring. Pending: a poster has claimed it but not yet filled it,
    // told apart from Empty only when asked, since it means reading the tail that posters write.
    Take TakeFromRing(OrvaNotice* notice, bool tellPending = true)
    {
        std::size_t number = head.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[number & (kRingCells - 1)];
            if (cell.sequence.load(std::memory_order_seq_cst) != number + 1) {
                if (!tellPending) return Take::Empty;
                return tail.load(std::memory_order_seq_cst) == number ? Take::Empty : Take::Pending;
            }
            notice->message = cell.message.load(std::memory_order_relaxed);
            notice->wParam = cell.wParam.load(std::memory_order_relaxed);
            notice->lParam = cell.lParam.load(std::memory_order_relaxed);
            // The copy is made before the cell is handed on; should another reader have taken the
            // cell first, the copy is dropped and the next cell tried.
            if (head.compare_exchange_weak(number, number + 1, std::memory_order_acq_rel,
                                           std::memory_order_relaxed)) {
                return Take::Taken;
            }
        }
    }

    // The ring first, then the overflow once the ring holds nothing older. Under mutex.
    Take TakeLocked(OrvaNotice* notice)
    {
        const Take ring = TakeFromRing(notice);
        if (ring != Take::Empty || overflow.empty()) return ring;
        *notice = overflow.front();
        overflow.pop_front();
        if (overflow.empty()) overflowing.store(false, std::memory_order_seq_cst);
        return Take::Taken;
    }

    // Without lock unless the overflow holds notices. A reader that watches the queue asks
    // without tellPending, and learns of a half-posted notice only when it asks with it.
    Take TryTake(OrvaNotice* notice, bool tellPending = true)
    {
        const bool overflowed = overflowing.load(std::memory_order_seq_cst);
        const Take ring = TakeFromRing(notice, tellPending || overflowed);
        if (ring != Take::Empty || !overflowed) return ring;
        std::lock_guard<std::mutex> lock(mutex);
        return TakeLocked(notice);
    }

    void Post(const OrvaNotice& notice)
    {
        if (!overflowing.load(std::memory_order_seq_cst) && PutInRing(notice)) {
            if (SleeperWaits()) {
                // Taking the lock waits for a reader that is about to sleep to be inside its wait.
                std::lock_guard<std::mutex> lock(mutex);
                arrived.notify_all();
            }
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // The ring may have room again, but a notice there would overtake those in the overflow.
        if (overflow.empty() && PutInRing(notice)) {
            if (sleepers.load(std::memory_order_relaxed) > 0) arrived.notify_all();
            return;
        }
        overflow.push_back(notice);
        overflowing.store(true, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_relaxed) > 0) arrived.notify_all();
    }
};

struct Registry {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<NoticeQueue>> queues;
    std::uintptr_t next = 0x10000;   // away from small values a host might pass by mistake
};

Registry& Queues()
{
    static Registry registry;
    return registry;
}

std::shared_ptr<NoticeQueue> FindQueue(std::uintptr_t value)
{
    Registry& registry = Queues();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.queues.find(value);
    return it == registry.queues.end() ? nullptr : it->second;
}

}  // namespace

extern "C" std::uintptr_t OrvaCreateNoticeQueue()
{
    auto queue = std::make_shared<NoticeQueue>();
    Registry& registry = Queues();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const std::uintptr_t value = registry.next++;
    registry.queues[value] = std::move(queue);
    return value;
}

// The queue a value names, kept per thread: values are never reused, and a destroyed queue says so,
// so the kept queue answers as a look-up in the registry would. The pointer is good until this
// thread asks for another value or forgets the queue; no reference count is touched per notice,
// which the posting and the reading thread would otherwise share.
thread_local std::uintptr_t keptValue = 0;
thread_local std::shared_ptr<NoticeQueue> kept;

NoticeQueue* KeptQueue(std::uintptr_t value)
{
    if (keptValue != value || !kept) {
        kept = FindQueue(value);
        keptValue = value;
    }
    return kept.get();
}

// Lets a destroyed queue's memory go, once this thread has found it destroyed.
void ForgetKeptQueue()
{
    kept.reset();
    keptValue = 0;
}

extern "C" int OrvaNextNotice(std::uintptr_t queue, std::uint32_t timeoutMs, OrvaNotice* notice)
{
    if (notice == nullptr) return 0;
    NoticeQueue* found = KeptQueue(queue);
    if (found == nullptr || found->destroyed.load(std::memory_order_acquire)) return 0;
    // A reader that may wait does not tell a half-posted notice from none at first: it watches the
    // head cell alone, and looks at the tail only now and then.
    const bool quick = timeoutMs == 0;
    Take take = found->TryTake(notice, quick);
    if (take == Take::Taken) return 1;
    if (quick && take == Take::Empty) return 0;

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto spinUntil = start + std::chrono::microseconds(kSpinMicroseconds);
    const bool forever = timeoutMs == plat::kInfinite;
    const auto deadline = start + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    // A half-posted notice is waited for however short the time-out: its poster is between two
    // instructions, and a reader that gave up would see the notices after it before it.
    for (unsigned round = 1;; ++round) {
        const bool tell = quick || round % 64 == 0;
        take = found->TryTake(notice, tell);
        if (take == Take::Taken) return 1;
        if (found->destroyed.load(std::memory_order_acquire)) return 0;
        if (take == Take::Pending && round % 64 == 0) std::this_thread::yield();
        if (take == Take::Empty && tell) {
            if (quick) return 0;
            if (Clock::now() >= spinUntil) break;
        }
        CpuRelax();
    }

    std::unique_lock<std::mutex> lock(found->mutex);
    found->SayReaderSleeps();
    int result = 0;
    for (;;) {
        if (found->destroyed.load(std::memory_order_acquire)) break;
        take = found->TakeLocked(notice);
        if (take == Take::Taken) {
            result = 1;
            break;
        }
        if (take == Take::Pending) {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
            continue;
        }
        if (forever) {
            found->arrived.wait(lock);
        } else if (found->arrived.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: a notice may have come with the time-out.
            if (!found->destroyed.load(std::memory_order_acquire) &&
                found->TakeLocked(notice) == Take::Taken) {
                result = 1;
            }
            break;
        }
    }
    found->sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return result;
}

extern "C" void OrvaDestroyNoticeQueue(std::uintptr_t queue)
{
    std::shared_ptr<NoticeQueue> found;
    {
        Registry& registry = Queues();
        std::lock_guard<std::mutex> lock(registry.mutex);
        auto it = registry.queues.find(queue);
        if (it == registry.queues.end()) return;
        found = it->second;
        registry.queues.erase(it);
    }
    // The notices still queued are dropped with the queue's memory, once the last thread that
    // keeps the queue lets it go.
    std::lock_guard<std::mutex> lock(found->mutex);
    found->destroyed.store(true, std::memory_order_release);
    found->overflow.clear();
    found->arrived.notify_all();
}

namespace plat {

bool AppendToNoticeQueue(std::uintptr_t value, const OrvaNotice& notice)
{
    NoticeQueue* queue = KeptQueue(value);
    if (queue == nullptr) return false;
    if (queue->destroyed.load(std::memory_order_acquire)) {
        // The queue is out of the registry for good; it is let go here rather than kept alive.
        ForgetKeptQueue();
        return false;
    }
    queue->Post(notice);
    return true;
}

}  // namespace plat
