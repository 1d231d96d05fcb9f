// Events, critical sections and the interlocked increment on Win32. An EventHandle is the event's
// HANDLE; a CriticalSection's storage holds the CRITICAL_SECTION itself.
#include "platform/win32/windows_api.h"

#include "platform/platform.h"

namespace plat {

// Events and critical sections are forwarded to the system by casting, with no bookkeeping here.
// An event lives from creation to CloseEvent, and the event calls tolerate a null handle. A
// critical section must be initialised before it is entered, must stay at one address, and may be
// deleted only when no thread owns it.
static_assert(sizeof(CRITICAL_SECTION) <= kCriticalSectionBytes,
              "CriticalSection storage must hold a CRITICAL_SECTION");
static_assert(alignof(CRITICAL_SECTION) <= alignof(CriticalSection),
              "CriticalSection storage must be aligned for a CRITICAL_SECTION");

static HANDLE NativeEvent(EventHandle event)
{
    return reinterpret_cast<HANDLE>(event);
}

static CRITICAL_SECTION* NativeSection(CriticalSection* cs)
{
    return reinterpret_cast<CRITICAL_SECTION*>(cs->storage);
}

EventHandle CreateAutoResetEvent()
{
    if (FaultHits(FaultPoint::CreateAutoResetEvent)) return nullptr;
    // The two FALSE arguments make the event auto-reset and initially unsignalled. A successful
    // wait consumes the signal, so two sets before any wait release one waiter, not two.
    return reinterpret_cast<EventHandle>(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
}

void CloseEvent(EventHandle event)
{
    if (event) ::CloseHandle(NativeEvent(event));
}

bool SetEvent(EventHandle event)
{
    return event && ::SetEvent(NativeEvent(event)) != 0;
}

bool ResetEvent(EventHandle event)
{
    return event && ::ResetEvent(NativeEvent(event)) != 0;
}

WaitResult WaitForEvent(EventHandle event, std::uint32_t timeoutMs)
{
    if (!event) return WaitResult::Failed;
    // The timeout passes through unchanged: 0 polls without blocking, and 0xFFFFFFFF is INFINITE.
    switch (::WaitForSingleObject(NativeEvent(event), timeoutMs)) {
    case WAIT_OBJECT_0:
        return WaitResult::Signaled;
    case WAIT_TIMEOUT:
        return WaitResult::TimedOut;
    default:
        return WaitResult::Failed;
    }
}

void InitCriticalSection(CriticalSection* cs, std::uint32_t spinCount)
{
    ::InitializeCriticalSectionAndSpinCount(NativeSection(cs), spinCount);
}

void DeleteCriticalSection(CriticalSection* cs)
{
    ::DeleteCriticalSection(NativeSection(cs));
}

// The owning thread may enter again without deadlock, but needs one leave per enter.
void EnterCriticalSection(CriticalSection* cs)
{
    ::EnterCriticalSection(NativeSection(cs));
}

void LeaveCriticalSection(CriticalSection* cs)
{
    ::LeaveCriticalSection(NativeSection(cs));
}

std::int32_t InterlockedIncrement(volatile std::int32_t* value)
{
    static_assert(sizeof(LONG) == sizeof(std::int32_t), "LONG is 32 bits on Windows");
    // LONG and int32_t are distinct types despite equal width, hence the cast.
    return SystemInterlockedIncrement(reinterpret_cast<volatile LONG*>(value));
}

}  // namespace plat
