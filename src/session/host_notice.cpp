/*
 * Copies texts and records into blocks of the session's pool and posts them to the host window.
 * The Take functions obtain and fill a block, and PostBlockNotice hands it over: once posted it is
 * the host's to give back, so the caller must not touch it again.
 */
#include "session/host_notice.h"

#include <cstring>

#include "session/session_state.h"
#include "support/block_pool.h"

namespace orva {

const char kNotSupportedText[] = "暂不支持此功能。";

NoticeBatch::~NoticeBatch()
{
    plat::EndNoticeBatch(SessionActive());
}

void* TakeResultBlock()
{
    if (!SessionActive()) return nullptr;
    return Session().pool->AllocateBlock();
}

bool PostBlockNotice(std::uint32_t code, void* block)
{
    SessionState& s = Session();
    if (!SessionActive()) return false;
    if (plat::PostNotice(s.hostWindow, s.hostMessage, code, reinterpret_cast<std::uintptr_t>(block)))
        return true;
    // The host will never see this block, so it could never give it back.
    if (block != nullptr) s.pool->FreeBlock(block);
    return false;
}

void PostPlainNotice(std::uint32_t code, std::uintptr_t lParam)
{
    SessionState& s = Session();
    if (!SessionActive()) return;
    plat::PostNotice(s.hostWindow, s.hostMessage, code, lParam);
}

void* TakeTextBlock(const char* text)
{
    char* block = static_cast<char*>(TakeResultBlock());
    if (block == nullptr) return nullptr;
    std::size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n > kResultBlockSize - 1) n = kResultBlockSize - 1;
    if (n > 0) std::memcpy(block, text, n);
    block[n] = '\0';
    return block;
}

void* TakeRecordBlock(const void* record, std::size_t size)
{
    void* block = TakeResultBlock();
    // A record longer than a block is cut to the block's size; after a shorter one the rest of the
    // block stays as the pool gave it.
    if (block != nullptr) std::memcpy(block, record, size < kResultBlockSize ? size : kResultBlockSize);
    return block;
}

void PostFailureNotice(std::uint32_t code, const char* text)
{
    if (!SessionActive()) return;
    // A null block is posted too, as lParam 0, so the host still learns of the failure;
    // PostRecordNotice drops its notice instead.
    PostBlockNotice(code, TakeTextBlock(text));
}

bool PostRecordNotice(std::uint32_t code, const void* record, std::size_t size)
{
    if (!SessionActive()) return false;
    void* block = TakeRecordBlock(record, size);
    return block != nullptr && PostBlockNotice(code, block);
}

}  // namespace orva
