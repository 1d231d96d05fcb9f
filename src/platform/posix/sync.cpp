// Events, critical sections and the interlocked increment on POSIX.
//
// An event is a flag guarded by a mutex with a condition variable for the waiters; a critical
// section is a recursive pthread mutex living in the caller's storage, because a Windows critical
// section may be entered again by the thread that holds it.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/platform.h"

namespace plat {

struct EventObject {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
};

static_assert(sizeof(pthread_mutex_t) <= kCriticalSectionBytes,
              "CriticalSection storage must hold a pthread mutex");
static_assert(alignof(pthread_mutex_t) <= alignof(CriticalSection),
              "CriticalSection storage must be aligned for a pthread mutex");

EventHandle CreateAutoResetEvent()
{
    if (FaultHits(FaultPoint::CreateAutoResetEvent)) return nullptr;
    return new (std::nothrow) EventObject;
}

void CloseEvent(EventHandle event)
{
    delete event;
}

bool SetEvent(EventHandle event)
{
    if (!event) return false;
    // The wake-up goes out under the lock: a waiter may return as soon as the flag is set and
    // close the event, and a notification made after unlocking would then touch a destroyed
    // condition variable. Auto-reset: one waiter takes the signal, so one wake-up is enough.
    std::lock_guard<std::mutex> lock(event->mutex);
    event->set = true;
    event->changed.notify_one();
    return true;
}

bool ResetEvent(EventHandle event)
{
    if (!event) return false;
    std::lock_guard<std::mutex> lock(event->mutex);
    event->set = false;
    return true;
}

WaitResult WaitForEvent(EventHandle event, std::uint32_t timeoutMs)
{
    if (!event) return WaitResult::Failed;
    std::unique_lock<std::mutex> lock(event->mutex);
    auto isSet = [event] { return event->set; };
    if (timeoutMs == kInfinite) {
        event->changed.wait(lock, isSet);
    } else if (!event->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSet)) {
        return WaitResult::TimedOut;
    }
    event->set = false;
    return WaitResult::Signaled;
}

static pthread_mutex_t* NativeMutex(CriticalSection* cs)
{
    return reinterpret_cast<pthread_mutex_t*>(cs->storage);
}

void InitCriticalSection(CriticalSection* cs, std::uint32_t /*spinCount*/)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (cs->storage) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void DeleteCriticalSection(CriticalSection* cs)
{
    pthread_mutex_destroy(NativeMutex(cs));
}

void EnterCriticalSection(CriticalSection* cs)
{
    pthread_mutex_lock(NativeMutex(cs));
}

void LeaveCriticalSection(CriticalSection* cs)
{
    pthread_mutex_unlock(NativeMutex(cs));
}

std::int32_t InterlockedIncrement(volatile std::int32_t* value)
{
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

}  // namespace plat
