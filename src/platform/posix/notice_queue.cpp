// The notice queue: on POSIX the host window is the value of a queue that the host created, and
// PostNotice (host_window.cpp) appends to it.
//
// Queue values are handed out from a counter and looked up in a registry, never turned back into
// pointers, so a stale or made-up window value finds nothing and the post fails, as PostMessage to
// a destroyed window does. A waiter holds its queue alive while the host destroys it.
//
// A list posts thousands of notices in a row while the host reads them, so posting and reading share
// no lock. The notices go into a fixed ring of cells, each with a sequence number that says whose
// turn it is: a poster claims the next cell with one compare-and-swap on the ring's tail and
// publishes it by storing its number, and a reader takes cells from the head the same way. The
// posters (the request worker, the market watch and the host's own thread) meet each other only at
// the tail, and the reader only at the cells. A poster touches the lock that a sleeping reader
// waits under only when a reader says it sleeps; a reader that finds the queue empty first watches
// it for a few microseconds, since the notices of a list come that close together.
//
// Should the ring be full, because the host reads more slowly than a list is posted or not at all
// yet, notices go to a list under the lock until a reader has emptied it, so that nothing is lost
// and nobody waits. While that list holds notices every post goes there, and a reader takes from it
// only when no notice is left or half-posted in the ring, so the notices still come out in the
// order they were posted.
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

struct NoticeQueue {
    // A cell is free for the poster of number n when its sequence is n, and holds that poster's
    // notice for the reader once its sequence is n + 1; the reader hands it on to the poster of
    // n + kRingCells.
    struct Cell {
        std::atomic<std::size_t> sequence;
        OrvaNotice notice;
    };

    NoticeQueue() : cells(new Cell[kRingCells])
    {
        for (std::size_t i = 0; i < kRingCells; ++i) cells[i].sequence.store(i, std::memory_order_relaxed);
    }

    // Each end on a cache line of its own, so that posters and the reader do not slow each other.
    alignas(64) std::atomic<std::size_t> tail{0};   // the next number a poster claims
    alignas(64) std::atomic<std::size_t> head{0};   // the next number a reader takes
    alignas(64) std::atomic<bool> destroyed{false};
    std::atomic<int> sleepers{0};            // readers inside a wait on arrived
    std::atomic<bool> overflowing{false};    // overflow holds notices; under mutex when set or cleared
    std::unique_ptr<Cell[]> cells;

    std::mutex mutex;                        // guards overflow and the sleep on arrived
    std::condition_variable arrived;
    std::deque<OrvaNotice> overflow;

    // Claims and fills the next cell; false when the ring is full.
    bool PutInRing(const OrvaNotice& notice)
    {
        std::size_t number = tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[number & (kRingCells - 1)];
            const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const std::ptrdiff_t turn = static_cast<std::ptrdiff_t>(sequence - number);
            if (turn == 0) {
                if (tail.compare_exchange_weak(number, number + 1, std::memory_order_relaxed)) {
                    cell.notice = notice;
                    // Published in one total order with the reader's word that it sleeps (see
                    // Post), so that either the reader finds the notice or the poster wakes it.
                    cell.sequence.store(number + 1, std::memory_order_seq_cst);
                    return true;
                }
            } else if (turn < 0) {
                return false;
            } else {
                number = tail.load(std::memory_order_relaxed);
            }
        }
    }

    // Takes the oldest notice of the ring. Pending: a poster has claimed it but not yet filled it.
    Take TakeFromRing(OrvaNotice* notice)
    {
        std::size_t number = head.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = cells[number & (kRingCells - 1)];
            const std::size_t sequence = cell.sequence.load(std::memory_order_seq_cst);
            const std::ptrdiff_t turn = static_cast<std::ptrdiff_t>(sequence - (number + 1));
            if (turn == 0) {
                if (head.compare_exchange_weak(number, number + 1, std::memory_order_relaxed)) {
                    *notice = cell.notice;
                    cell.sequence.store(number + kRingCells, std::memory_order_release);
                    return Take::Taken;
                }
            } else if (turn < 0) {
                return tail.load(std::memory_order_seq_cst) == number ? Take::Empty : Take::Pending;
            } else {
                number = head.load(std::memory_order_relaxed);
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

    Take TryTake(OrvaNotice* notice)
    {
        const Take ring = TakeFromRing(notice);
        if (ring != Take::Empty || !overflowing.load(std::memory_order_seq_cst)) return ring;
        std::lock_guard<std::mutex> lock(mutex);
        return TakeLocked(notice);
    }

    void Post(const OrvaNotice& notice)
    {
        if (!overflowing.load(std::memory_order_seq_cst) && PutInRing(notice)) {
            if (sleepers.load(std::memory_order_seq_cst) > 0) {
                // Taking the lock waits for a reader that is about to sleep to be inside its wait.
                std::lock_guard<std::mutex> lock(mutex);
                arrived.notify_all();
            }
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // The ring may have room again, but a notice there would overtake those in the overflow.
        if (overflow.empty() && PutInRing(notice)) {
            if (sleepers.load(std::memory_order_seq_cst) > 0) arrived.notify_all();
            return;
        }
        overflow.push_back(notice);
        overflowing.store(true, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) > 0) arrived.notify_all();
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
    Take take = found->TryTake(notice);
    if (take == Take::Taken) return 1;
    if (timeoutMs == 0 && take == Take::Empty) return 0;

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto spinUntil = start + std::chrono::microseconds(kSpinMicroseconds);
    const bool forever = timeoutMs == plat::kInfinite;
    const auto deadline = start + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    // A half-posted notice is waited for however short the time-out: its poster is between two
    // instructions, and a reader that gave up would see the notices after it before it.
    for (unsigned round = 1;; ++round) {
        take = found->TryTake(notice);
        if (take == Take::Taken) return 1;
        if (found->destroyed.load(std::memory_order_acquire)) return 0;
        if (take == Take::Pending) {
            if (round % 64 == 0) std::this_thread::yield();
            CpuRelax();
            continue;
        }
        if (timeoutMs == 0) return 0;
        if (round % 64 == 0 && Clock::now() >= spinUntil) break;
        CpuRelax();
    }

    std::unique_lock<std::mutex> lock(found->mutex);
    found->sleepers.fetch_add(1, std::memory_order_seq_cst);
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
            if (!found->destroyed.load(std::memory_order_acquire) && found->TakeLocked(notice) == Take::Taken) {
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
