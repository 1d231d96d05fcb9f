// The notice queue: on POSIX the host window is the value of a queue that the host created, and
// PostNotice (host_window.cpp) appends to it.
//
// Queue values are handed out from a counter and looked up in a registry, never turned back into
// pointers, so a stale or made-up window value finds nothing and the post fails, as PostMessage to
// a destroyed window does. A waiter holds its queue alive while the host destroys it.
//
// A list posts thousands of notices in a row, so a post is kept cheap: the posting thread keeps the
// queue it last posted to (values are never reused, and a destroyed queue is marked so under its own
// lock, so the kept queue gives the same answer as the registry would), the notices sit in a ring
// that only grows, and a reader is woken only when one is counted as waiting. A reader that finds
// the queue empty first watches it for a few microseconds before it sleeps: the notices of a list
// come that close together, and a reader that slept between each two would cost the poster a wake-up
// per record.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/notice_queue_registry.h"

namespace {

// The notices in order of posting, in a ring that doubles when full and never shrinks, so that a
// long list costs no allocation per notice once the ring has grown to the list's length.
class NoticeRing {
public:
    bool empty() const { return count_ == 0; }
    void push_back(const OrvaNotice& notice)
    {
        if (count_ == slots_.size()) Grow();
        slots_[(head_ + count_) % slots_.size()] = notice;
        ++count_;
    }
    OrvaNotice pop_front()
    {
        const OrvaNotice notice = slots_[head_];
        head_ = (head_ + 1) % slots_.size();
        --count_;
        return notice;
    }
    void clear()
    {
        head_ = 0;
        count_ = 0;
    }
    void swap(NoticeRing& other)
    {
        slots_.swap(other.slots_);
        std::swap(head_, other.head_);
        std::swap(count_, other.count_);
    }

private:
    void Grow()
    {
        std::vector<OrvaNotice> grown(slots_.empty() ? 64 : slots_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i) grown[i] = slots_[(head_ + i) % slots_.size()];
        slots_.swap(grown);
        head_ = 0;
    }
    std::vector<OrvaNotice> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// How long a reader watches an empty queue before it sleeps.
constexpr int kSpinMicroseconds = 50;

// Tells the processor that this is a wait loop, so that it lets the other thread of its core run.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The queue's lock spins a little before it sleeps: the poster and a reader hold it for a few
// instructions each, and a lock that went to sleep at once would cost both a system call per notice
// while a list is read as fast as it is posted.
class QueueLock {
public:
    QueueLock()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
#if defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~QueueLock() { pthread_mutex_destroy(&mutex_); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};

// Lock order: taking before mutex. The posters take only mutex; a reader takes a whole batch of
// notices over into taken at once, and pops the rest of the batch under taking alone, so that the
// posters and the reader meet at one lock once a batch rather than once a notice. A batch is taken
// over only while taken is empty, so taken always holds notices older than those still posted.
struct NoticeQueue {
    std::mutex taking;
    NoticeRing taken;         // under taking
    QueueLock mutex;
    std::condition_variable_any arrived;
    NoticeRing notices;
    int waiting = 0;          // readers inside a wait on arrived
    bool destroyed = false;
    // Notices posted so far, read without the lock by a reader that spins before it waits. It is
    // kept off the cache line of the lock and the ring by padding, so that a watching reader does
    // not slow the poster's every use of the lock.
    char padding[64] = {};
    std::atomic<std::uint64_t> posted{0};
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
    Registry& registry = Queues();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const std::uintptr_t value = registry.next++;
    registry.queues[value] = std::make_shared<NoticeQueue>();
    return value;
}

// The queue a value names, kept per thread: values are never reused, and a destroyed queue says so
// under its own lock, so the kept queue answers as a look-up in the registry would. The pointer is
// good until this thread asks for another value or forgets the queue; no reference count is touched
// per notice, which the posting and the reading thread would otherwise share.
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
    if (found == nullptr) return 0;
    {
        std::lock_guard<std::mutex> taking(found->taking);
        if (found->destroyed) return 0;
        if (!found->taken.empty()) {
            *notice = found->taken.pop_front();
            return 1;
        }
    }
    std::unique_lock<QueueLock> lock(found->mutex);
    auto ready = [&found] { return found->destroyed || !found->notices.empty(); };
    if (!ready() && timeoutMs != 0) {
        const std::uint64_t seen = found->posted.load(std::memory_order_relaxed);
        lock.unlock();
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
        for (unsigned round = 1; found->posted.load(std::memory_order_acquire) == seen; ++round) {
            if (round % 64 == 0 && std::chrono::steady_clock::now() >= spinUntil) break;
            CpuRelax();
        }
        lock.lock();
    }
    if (!ready()) {
        ++found->waiting;
        if (timeoutMs == plat::kInfinite) {
            found->arrived.wait(lock, ready);
        } else {
            found->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
        }
        --found->waiting;
    }
    if (found->destroyed || found->notices.empty()) return 0;
    lock.unlock();

    // Notices have arrived: take them over in the lock order, unless another reader did first.
    std::lock_guard<std::mutex> taking(found->taking);
    lock.lock();
    if (found->destroyed) return 0;
    if (found->taken.empty()) found->taken.swap(found->notices);
    lock.unlock();
    if (found->taken.empty()) return 0;
    *notice = found->taken.pop_front();
    return 1;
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
    std::lock_guard<std::mutex> taking(found->taking);
    std::lock_guard<QueueLock> lock(found->mutex);
    found->destroyed = true;
    found->taken.clear();
    found->notices.clear();
    found->arrived.notify_all();
}

namespace plat {

bool AppendToNoticeQueue(std::uintptr_t value, const OrvaNotice& notice)
{
    NoticeQueue* queue = KeptQueue(value);
    if (queue == nullptr) return false;
    bool wake = false;
    bool destroyed = false;
    {
        std::lock_guard<QueueLock> lock(queue->mutex);
        destroyed = queue->destroyed;
        if (!destroyed) {
            queue->notices.push_back(notice);
            queue->posted.fetch_add(1, std::memory_order_release);
            // Each notice posted while a reader waits wakes one; one posted while none waits is
            // found by the next reader before it would wait.
            wake = queue->waiting > 0;
        }
    }
    if (destroyed) {
        // The queue is out of the registry for good; it is let go here rather than kept alive.
        ForgetKeptQueue();
        return false;
    }
    if (wake) queue->arrived.notify_one();
    return true;
}

}  // namespace plat
