// The notice queue: on POSIX the host window is the value of a queue that the host created, and
// PostNotice (host_window.cpp) appends to it.
//
// Queue values are handed out from a counter and looked up in a registry, never turned back into
// pointers, so a stale or made-up window value finds nothing and the post fails, as PostMessage to
// a destroyed window does. A waiter holds its queue alive while the host destroys it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/platform.h"
#include "platform/posix/notice_queue_registry.h"

namespace {

struct NoticeQueue {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<OrvaNotice> notices;
    bool destroyed = false;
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

extern "C" int OrvaNextNotice(std::uintptr_t queue, std::uint32_t timeoutMs, OrvaNotice* notice)
{
    std::shared_ptr<NoticeQueue> found = FindQueue(queue);
    if (!found || !notice) return 0;
    std::unique_lock<std::mutex> lock(found->mutex);
    auto ready = [&found] { return found->destroyed || !found->notices.empty(); };
    if (timeoutMs == plat::kInfinite) {
        found->arrived.wait(lock, ready);
    } else {
        found->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    if (found->destroyed || found->notices.empty()) return 0;
    *notice = found->notices.front();
    found->notices.pop_front();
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
    std::lock_guard<std::mutex> lock(found->mutex);
    found->destroyed = true;
    found->notices.clear();
    found->arrived.notify_all();
}

namespace plat {

bool AppendToNoticeQueue(std::uintptr_t value, const OrvaNotice& notice)
{
    std::shared_ptr<NoticeQueue> found = FindQueue(value);
    if (!found) return false;
    {
        std::lock_guard<std::mutex> lock(found->mutex);
        if (found->destroyed) return false;
        found->notices.push_back(notice);
    }
    found->arrived.notify_one();
    return true;
}

}  // namespace plat
