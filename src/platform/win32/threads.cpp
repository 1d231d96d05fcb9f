// Threads on Win32. A ThreadHandle is the thread's HANDLE.
//
// The library's thread entries use the C calling convention, the system calls its thread routines
// with __stdcall; a small start block carries the entry and its argument across.
//
// Every thread holds a reference to the module its code lives in, from before it is created until
// its last instruction (FreeLibraryAndExitThread), so that a host that unloads the library while a
// session runs unloads nothing: the code stays for as long as a thread of the library can run it,
// and the module goes when the last thread has ended and the host has let it go.
#include "platform/win32/windows_api.h"

#include <new>

#include "platform/platform.h"

namespace plat {

namespace {

struct StartBlock {
    ThreadEntry entry;
    void* argument;
    HMODULE module;     // the reference the thread drops as it ends
};

DWORD WINAPI ThreadStart(LPVOID parameter)
{
    StartBlock block = *static_cast<StartBlock*>(parameter);
    delete static_cast<StartBlock*>(parameter);
    const DWORD code = block.entry(block.argument);
    if (block.module != nullptr) ::FreeLibraryAndExitThread(block.module, code);
    return code;
}

// The module that holds this code, without taking a reference.
HMODULE OwnModule()
{
    HMODULE module = nullptr;
    ::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(&OwnModule), &module);
    return module;
}

HANDLE NativeThread(ThreadHandle thread)
{
    return reinterpret_cast<HANDLE>(thread);
}

}  // namespace

ThreadHandle StartThread(ThreadEntry entry, void* argument)
{
    if (FaultHits(FaultPoint::StartThread)) return nullptr;
    auto* block = new (std::nothrow) StartBlock{entry, argument, nullptr};
    if (!block) return nullptr;
    // The reference is taken here, on the starting thread, so that there is no moment at which the
    // new thread runs in the module without holding one.
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&OwnModule),
                              &block->module))
        block->module = nullptr;
    HANDLE thread = ::CreateThread(nullptr, 0, ThreadStart, block, 0, nullptr);
    if (!thread) {
        if (block->module != nullptr) ::FreeLibrary(block->module);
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
    if (::WaitForSingleObject(NativeThread(thread), 1000) != WAIT_OBJECT_0) return false;
    // A thread ended by force never reached the call that drops its reference to the module; it is
    // dropped for it. The caller runs in the module, so this never unloads it under the caller.
    if (HMODULE module = OwnModule()) ::FreeLibrary(module);
    return true;
}

void CloseThread(ThreadHandle thread)
{
    if (thread) ::CloseHandle(NativeThread(thread));
}

void PinLibraryModule() {}

void RunAtProcessExit(void (*)()) {}

std::uint32_t CurrentProcessId()
{
    return ::GetCurrentProcessId();
}

bool ProcessRunning(std::uint32_t processId)
{
    if (processId == 0) return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

}  // namespace plat
