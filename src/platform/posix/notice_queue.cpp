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
// A list's notices go out in runs (BeginNoticeBatch): after the first, which goes out at once, the
// poster holds up to kRunNotices of them back, then claims cells for the whole run with one compare-and-swap, fills them and publishes them
// from the last to the first, so that a reader waiting at the run's first cell finds the whole run
// there at once instead of following the poster cell by cell over the same cache lines; a reader
// that sleeps is woken once a run. Other posters' notices come before or after a run, never inside.
//
// Should the ring be full, because the host reads more slowly than a list is posted or not at all
// yet, notices go to a list under the lock until a reader has emptied it, so that nothing is lost
// and nobody waits. While that list holds notices every post goes there, and a reader takes from it
// only when no notice is left or half-posted in the ring, so the notices still come out in the
// order they were posted.
//
// Log-out takes back the notices whose blocks it is about to free (WithdrawNotices), from whatever
// thread it runs on, while the host's thread may be reading and other threads posting. It takes the
// reader's side for that while: under the lock, it sets a bit in head, so that a reader's
// compare-and-swap, which expects a plain number, fails until the bit is gone, and a reader that
// sees the bit waits as it does for a half-posted notice. No notice can then be taken, and no cell
// between head and tail refilled, since posters claim cells only behind the tail and reuse a cell
// only once head has passed it. The withdrawal closes up the notices that stay towards the tail,
// in their order, and moves head past the room it freed, with the bit cleared, in one store. A
// reader that had taken a notice before the bit was set has it, as a host holds a notice it read
// before the log-out; a reader that takes one after the store finds the queue without the notices
// withdrawn.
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

// Notices a poster holds back in a batch before it puts them out as one run: enough that a run fills
// whole cache lines and a sleeping reader is woken seldom, few enough that the host sees a list's
// first records within microseconds.
constexpr std::size_t kRunNotices = 64;
static_assert(kRunNotices <= kRingCells, "a run fits the ring");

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

// Set in head while a withdrawal holds the reader's side. Numbers never come near it: at a billion
// notices a second they would take centuries.
constexpr std::size_t kWithdrawing = ~(~std::size_t{0} >> 1);
static_assert(sizeof(std::size_t) >= 8, "numbers with a withdrawal bit need 64 bits");

// A post must not miss a reader that is going to sleep: either the reader, after saying that it
// sleeps, finds the notice, or the poster, after publishing it, finds the reader's word. That needs
// a full fence between a store and a load on each side. The reader sleeps seldom and a poster posts
// thousands of times, so where the system offers it the reader's side pays for both: a barrier on
// every thread of the process, after which a poster's plain store and load are ordered as well.
// Elsewhere both sides use sequentially consistent operations.
bool ReaderFencesForAll()
{
// The commands are enumerators, not macros, so the system call's number is what tells whether the
// headers know the barrier.
#if defined(__linux__) && defined(SYS_membarrier)
    static const bool registered =
        ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    return registered;
#else
    return false;
#endif
}

void FenceAllThreads()
{
#if defined(__linux__) && defined(SYS_membarrier)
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
    // The next number a reader takes, with kWithdrawing set while a withdrawal runs.
    alignas(64) std::atomic<std::size_t> head{0};
    alignas(64) std::atomic<bool> destroyed{false};
    std::atomic<bool> overflowing{false};  // overflow holds notices; set and cleared under mutex
    std::atomic<int> sleepers{0};          // readers inside a wait on arrived
    std::unique_ptr<Cell[]> cells;

    std::mutex mutex;  // guards overflow, the sleep on arrived and withdrawals
    std::condition_variable arrived;
    std::deque<OrvaNotice> overflow;

    // Claims and fills the next cell; false when the ring is full.
    bool PutInRing(const OrvaNotice& notice)
    {
        std::size_t number = tail.load(std::memory_order_relaxed);
        for (;;) {
            if (number - headSeen.load(std::memory_order_acquire) >= kRingCells) {
                const std::size_t taken = head.load(std::memory_order_acquire) & ~kWithdrawing;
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

    // Claims count cells at once and publishes them as one run; false when the ring lacks the room.
    bool PutRunInRing(const OrvaNotice* notices, std::size_t count)
    {
        std::size_t number = tail.load(std::memory_order_relaxed);
        for (;;) {
            if (number + count - headSeen.load(std::memory_order_acquire) > kRingCells) {
                const std::size_t taken = head.load(std::memory_order_acquire) & ~kWithdrawing;
                headSeen.store(taken, std::memory_order_release);
                if (number + count - taken > kRingCells) return false;
            }
            if (tail.compare_exchange_weak(number, number + count, std::memory_order_relaxed)) break;
        }
        for (std::size_t i = 0; i < count; ++i) {
            Cell& cell = cells[(number + i) & (kRingCells - 1)];
            cell.message.store(notices[i].message, std::memory_order_relaxed);
            cell.wParam.store(notices[i].wParam, std::memory_order_relaxed);
            cell.lParam.store(notices[i].lParam, std::memory_order_relaxed);
        }
        // The last first: a reader takes cells in order, so until the run's first cell is published
        // it takes none of the run, and once it is, it finds all of them. Only that store pairs with
        // a sleeping reader's word (SleeperWaits).
        for (std::size_t i = count; i-- > 1;)
            cells[(number + i) & (kRingCells - 1)].sequence.store(number + i + 1, std::memory_order_release);
        if (fenceForAll) {
            cells[number & (kRingCells - 1)].sequence.store(number + 1, std::memory_order_release);
        } else {
            cells[number & (kRingCells - 1)].sequence.store(number + 1, std::memory_order_seq_cst);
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
    // While a withdrawal runs the notice at the head is Pending as well; a reader under mutex never
    // meets one.
    Take TakeFromRing(OrvaNotice* notice, bool tellPending = true)
    {
        // Acquire: a notice that a withdrawal moved into the cell at head is seen with the head.
        std::size_t number = head.load(std::memory_order_acquire);
        for (;;) {
            if ((number & kWithdrawing) != 0) return Take::Pending;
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
                                           std::memory_order_acquire)) {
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

    // Takes back the notices of message that going says are about to be destroyed; the others stay
    // in their order. going is asked under mutex and must not post or read.
    void Withdraw(std::uint32_t message, bool (*going)(std::uintptr_t, void*), void* context)
    {
        auto goes = [&](std::uint32_t m, std::uintptr_t lParam) {
            return m == message && going(lParam, context);
        };
        std::lock_guard<std::mutex> lock(mutex);
        // Only a reader's compare-and-swap writes head besides this, and it fails once the bit is in.
        const std::size_t first = head.fetch_or(kWithdrawing, std::memory_order_acq_rel);
        const std::size_t end = tail.load(std::memory_order_acquire);
        // Notices claimed before the tail was read are waited for: a poster is between two
        // instructions, and a notice of the pool may sit behind its cell.
        for (std::size_t number = first; number != end; ++number) {
            const Cell& cell = cells[number & (kRingCells - 1)];
            for (unsigned round = 1; cell.sequence.load(std::memory_order_acquire) != number + 1; ++round) {
                if (round % 64 == 0) std::this_thread::yield();
                else CpuRelax();
            }
        }
        // Closed up from the newest end: kept is where the next notice that stays goes.
        std::size_t kept = end;
        for (std::size_t number = end; number != first;) {
            --number;
            Cell& from = cells[number & (kRingCells - 1)];
            const std::uint32_t m = from.message.load(std::memory_order_relaxed);
            const std::uintptr_t wParam = from.wParam.load(std::memory_order_relaxed);
            const std::uintptr_t lParam = from.lParam.load(std::memory_order_relaxed);
            if (goes(m, lParam)) continue;
            --kept;
            if (kept == number) continue;
            // Both cells hold published notices (their sequences stay as they are) that no one
            // takes and no poster refills until head has moved past them.
            Cell& to = cells[kept & (kRingCells - 1)];
            to.message.store(m, std::memory_order_relaxed);
            to.wParam.store(wParam, std::memory_order_relaxed);
            to.lParam.store(lParam, std::memory_order_relaxed);
        }
        // Release: a reader that reads this head sees the cells as they now are; posters may reuse
        // the cells before it.
        head.store(kept, std::memory_order_release);

        std::deque<OrvaNotice> staying;
        for (const OrvaNotice& n : overflow)
            if (!goes(n.message, n.lParam)) staying.push_back(n);
        overflow.swap(staying);
        if (overflow.empty()) overflowing.store(false, std::memory_order_seq_cst);
    }

    // A run of one poster's notices, in their order; notice by notice when the ring cannot take the
    // run whole, so that the overflow keeps its rules.
    void PostRun(const OrvaNotice* notices, std::size_t count)
    {
        if (count == 0) return;
        if (!overflowing.load(std::memory_order_seq_cst) && PutRunInRing(notices, count)) {
            if (SleeperWaits()) {
                std::lock_guard<std::mutex> lock(mutex);
                arrived.notify_all();
            }
            return;
        }
        for (std::size_t i = 0; i < count; ++i) Post(notices[i]);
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

// The notices this thread holds back while a batch is open, all for one queue, which the run keeps
// alive until the batch ends.
struct HeldRun {
    unsigned depth = 0;
    std::size_t count = 0;
    std::uintptr_t value = 0;
    std::shared_ptr<NoticeQueue> queue;
    OrvaNotice notices[kRunNotices];
};
thread_local HeldRun held;

// Puts the held notices out; a queue destroyed meanwhile drops them, as it drops those it held.
void PutOutHeld()
{
    if (held.count == 0) return;
    if (!held.queue->destroyed.load(std::memory_order_acquire)) held.queue->PostRun(held.notices, held.count);
    held.count = 0;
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

void BeginNoticeBatch()
{
    ++held.depth;
}

void EndNoticeBatch(bool putOut)
{
    if (held.depth == 0) return;
    if (putOut) PutOutHeld();
    held.count = 0;
    if (--held.depth == 0) {
        held.queue.reset();
        held.value = 0;
    }
}

void WithdrawFromNoticeQueue(std::uintptr_t value, std::uint32_t message,
                             bool (*going)(std::uintptr_t, void*), void* context)
{
    // Looked up afresh rather than kept: the calling thread may be any, and its kept queue stays.
    const std::shared_ptr<NoticeQueue> queue = FindQueue(value);
    if (queue == nullptr || queue->destroyed.load(std::memory_order_acquire)) return;
    queue->Withdraw(message, going, context);
}

bool AppendToNoticeQueue(std::uintptr_t value, const OrvaNotice& notice)
{
    NoticeQueue* queue = KeptQueue(value);
    if (queue == nullptr) return false;
    if (queue->destroyed.load(std::memory_order_acquire)) {
        // The queue is out of the registry for good; it is let go here rather than kept alive.
        ForgetKeptQueue();
        return false;
    }
    if (held.depth == 0) {
        queue->Post(notice);
        return true;
    }
    if (held.value != value || held.queue == nullptr) {
        PutOutHeld();
        held.queue = kept;
        held.value = value;
        // The first notice of the batch for this queue goes out at once: a reader asleep starts to
        // wake while the rest of the list is made, and a short list is not later for the batch.
        queue->Post(notice);
        return true;
    }
    held.notices[held.count++] = notice;
    if (held.count == kRunNotices) PutOutHeld();
    return true;
}

}  // namespace plat
