// Threads on POSIX, on std::thread.
//
// The thread's state lives in a shared block that the running thread keeps alive, so that a handle
// may be closed, or the thread detached, while it still runs. A POSIX thread cannot be stopped from
// outside without leaving locks and memory in an unknown state; "terminating" one detaches it and
// lets it finish on its own.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace plat {

namespace {

struct ThreadState {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::uint32_t exitCode = 0;
};

}  // namespace

struct ThreadObject {
    std::thread thread;
    std::shared_ptr<ThreadState> state;
};

ThreadHandle StartThread(ThreadEntry entry, void* argument)
{
    if (FaultHits(FaultPoint::StartThread)) return nullptr;
    auto* object = new (std::nothrow) ThreadObject;
    if (!object) return nullptr;
    try {
        object->state = std::make_shared<ThreadState>();
        object->thread = std::thread([entry, argument, state = object->state] {
            const std::uint32_t code = entry(argument);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->exitCode = code;
            state->done = true;
            state->ended.notify_all();
        });
    } catch (const std::exception&) {
        delete object;
        return nullptr;
    }
    return object;
}

WaitResult WaitForThreads(ThreadHandle* threads, std::size_t count, std::uint32_t timeoutMs)
{
    if (!threads && count > 0) return WaitResult::Failed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (std::size_t i = 0; i < count; ++i) {
        if (!threads[i]) continue;
        ThreadState& state = *threads[i]->state;
        std::unique_lock<std::mutex> lock(state.mutex);
        auto isDone = [&state] { return state.done; };
        if (timeoutMs == kInfinite) {
            state.ended.wait(lock, isDone);
        } else if (!state.ended.wait_until(lock, deadline, isDone)) {
            return WaitResult::TimedOut;
        }
    }
    return WaitResult::Signaled;
}

bool ThreadStillActive(ThreadHandle thread)
{
    if (!thread) return false;
    std::lock_guard<std::mutex> lock(thread->state->mutex);
    return !thread->state->done;
}

bool TerminateThread(ThreadHandle thread)
{
    if (!thread || !thread->thread.joinable()) return true;
    if (ThreadStillActive(thread)) {
        std::fprintf(stderr, "OrvaTrader: a thread did not stop in time; it is detached and left to finish\n");
        thread->thread.detach();
        return false;
    }
    thread->thread.join();
    return true;
}

void CloseThread(ThreadHandle thread)
{
    if (!thread) return;
    if (thread->thread.joinable()) {
        if (ThreadStillActive(thread)) {
            thread->thread.detach();
        } else {
            thread->thread.join();
        }
    }
    delete thread;
}

void PinLibraryModule()
{
    // Opening the module again with RTLD_NODELETE marks it as never to be unloaded: a dlclose by the
    // host then leaves the code in place for the threads that still run in it. In a program that
    // links the library statically this names the program itself, which changes nothing.
    static bool pinned = false;
    if (pinned) return;
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&PinLibraryModule), &info) == 0 || info.dli_fname == nullptr) return;
    if (void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE)) {
        dlclose(self);     // the mark stays; only the count taken by this call goes
        pinned = true;
    }
}

void RunAtProcessExit(void (*leave)())
{
    std::atexit(leave);
}

std::uint32_t CurrentProcessId()
{
    return static_cast<std::uint32_t>(::getpid());
}

bool ProcessRunning(std::uint32_t processId)
{
    if (processId == 0) return false;
    // A process of another user answers EPERM: it exists all the same.
    return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

}  // namespace plat
