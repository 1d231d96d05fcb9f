// How a request ends. A handler does its exchanges and posts its records, then returns an Outcome:
// the request's last notice (an end of list, a single record or a failure) together with the
// ServerLock it still holds. The request worker ends every request the same way, in this order:
// it frees the slot (sets the IdleEvent), posts the last notice, and releases the ServerLock. Holding
// the lock through the post keeps the market watch from posting between a list's records and its end.
//
// For a submission the result stays in the RequestBlock: setting the IdleEvent wakes OrderInsert,
// which copies it out and frees the slot itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/session_state.h"

namespace orva {

class BlockPool;

class Outcome {
public:
    // Nothing to post: the request is over once the slot is free.
    Outcome() : lock_(ServerLockGuard::None()) {}
    Outcome(Outcome&& other) noexcept;
    Outcome& operator=(Outcome&&) = delete;
    ~Outcome();

    // The end of a list: the code with lParam 0.
    static Outcome EndOfList(std::uint32_t code, ServerLockGuard lock);
    // A failure text in a block (lParam 0 when no block can be had).
    static Outcome Failure(std::uint32_t code, const char* text, ServerLockGuard lock);
    // A record copied into a block. Without a block the notice is dropped, unless postWithoutBlock
    // is set: then it goes out with lParam 0.
    static Outcome Record(std::uint32_t code, const void* record, std::size_t size, ServerLockGuard lock,
                          bool postWithoutBlock = false);
    // A block the handler has filled (null: lParam 0).
    static Outcome Block(std::uint32_t code, void* block, ServerLockGuard lock);
    // The lock alone, when the request ends with nothing to post.
    static Outcome Silent(ServerLockGuard lock);

    // Posts the last notice, if any; called once, by the worker, after the IdleEvent. Throws nothing:
    // a notice that cannot be posted gives its block back.
    void Post() noexcept;

private:
    explicit Outcome(ServerLockGuard lock) : lock_(static_cast<ServerLockGuard&&>(lock)) {}

    bool post_ = false;
    std::uint32_t code_ = 0;
    void* block_ = nullptr;         // null: lParam 0
    BlockPool* pool_ = nullptr;     // the pool the block came from
    ServerLockGuard lock_;
};

}  // namespace orva
