#include "session/request_outcome.h"

#include <utility>

#include "session/host_notice.h"
#include "support/block_pool.h"

namespace orva {

Outcome::Outcome(Outcome&& other) noexcept
    : post_(other.post_), code_(other.code_), block_(other.block_), pool_(other.pool_), lock_(std::move(other.lock_))
{
    other.post_ = false;
    other.block_ = nullptr;
}

Outcome::~Outcome()
{
    // An outcome that was never posted gives its block back, to the pool it came from: the host
    // will never see it, and the session's pool may be another one by now.
    if (block_ != nullptr && pool_ != nullptr) pool_->FreeBlock(block_);
}

Outcome Outcome::EndOfList(std::uint32_t code, ServerLockGuard lock)
{
    Outcome outcome(std::move(lock));
    outcome.post_ = true;
    outcome.code_ = code;
    return outcome;
}

Outcome Outcome::Failure(std::uint32_t code, const char* text, ServerLockGuard lock)
{
    Outcome outcome = EndOfList(code, std::move(lock));
    outcome.block_ = TakeTextBlock(text);
    outcome.pool_ = Session().pool;
    return outcome;
}

Outcome Outcome::Record(std::uint32_t code, const void* record, std::size_t size, ServerLockGuard lock,
                        bool postWithoutBlock)
{
    Outcome outcome(std::move(lock));
    outcome.code_ = code;
    outcome.block_ = TakeRecordBlock(record, size);
    outcome.pool_ = Session().pool;
    outcome.post_ = outcome.block_ != nullptr || postWithoutBlock;
    return outcome;
}

Outcome Outcome::Block(std::uint32_t code, void* block, ServerLockGuard lock)
{
    Outcome outcome = EndOfList(code, std::move(lock));
    outcome.block_ = block;
    outcome.pool_ = Session().pool;
    return outcome;
}

Outcome Outcome::Silent(ServerLockGuard lock)
{
    return Outcome(std::move(lock));
}

void Outcome::Post() noexcept
{
    if (!post_) return;
    post_ = false;
    try {
        // Posted, the host gives the block back; not posted, PostBlockNotice has freed it.
        PostBlockNotice(code_, block_);
        block_ = nullptr;
    } catch (...) {
        // The block stays with the outcome, which frees it when it ends.
    }
}

}  // namespace orva
