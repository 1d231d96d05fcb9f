// Threads on Win32. A ThreadHandle is the thread's HANDLE.
//
// The library's thread entries use the C calling convention, the system calls its thread routines
// with __stdcall; a small start block carries the entry and its argument across.
#include "platform/win32/windows_api.h"

#include <new>

#include "platform/platform.h"

namespace plat {

namespace {

struct StartBlock {
    ThreadEntry entry;
    void* argument;
};

DWORD WINAPI ThreadStart(LPVOID parameter)
{
    StartBlock block = *static_cast<StartBlock*>(parameter);
    delete static_cast<StartBlock*>(parameter);
    return block.entry(block.argument);
}

HANDLE NativeThread(ThreadHandle thread)
{
    return reinterpret_cast<HANDLE>(thread);
}

}  // namespace

ThreadHandle StartThread(ThreadEntry entry, void* argument)
{
    if (FaultHits(FaultPoint::StartThread)) return nullptr;
    auto* block = new (std::nothrow) StartBlock{entry, argument};
    if (!block) return nullptr;
    HANDLE thread = ::CreateThread(nullptr, 0, ThreadStart, block, 0, nullptr);
    if (!thread) {
        delete block;
        return nullptr;
    }
    return reinterpret_cast<ThreadHandle>(thread);
}

WaitResult WaitForThreads(ThreadHandle* threads, std::size_t count, std::uint32_t timeoutMs)
{
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    DWORD live = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!threads[i]) continue;
        if (live == MAXIMUM_WAIT_OBJECTS) return WaitResult::Failed;
        handles[live++] = NativeThread(threads[i]);
    }
    if (live == 0) return WaitResult::Signaled;
    const DWORD result = ::WaitForMultipleObjects(live, handles, TRUE, timeoutMs);
    if (result < WAIT_OBJECT_0 + live) return WaitResult::Signaled;
    if (result == WAIT_TIMEOUT) return WaitResult::TimedOut;
    return WaitResult::Failed;
}

bool ThreadStillActive(ThreadHandle thread)
{
    DWORD code = 0;
    return thread && ::GetExitCodeThread(NativeThread(thread), &code) && code == STILL_ACTIVE;
}

bool TerminateThread(ThreadHandle thread)
{
    if (!thread) return true;
    if (!::TerminateThread(NativeThread(thread), 0)) return false;
    // TerminateThread returns before the thread has gone; it is gone once its handle is signalled.
    return ::WaitForSingleObject(NativeThread(thread), 1000) == WAIT_OBJECT_0;
}

void CloseThread(ThreadHandle thread)
{
    if (thread) ::CloseHandle(NativeThread(thread));
}

}  // namespace plat
