// Posting HostNotices: a window message whose wParam is the NoticeCode and whose lParam is a
// ResultBlock, a small number or 0. Every notice of the library goes out through these functions.
//
// With no session (no host window or no BlockPool) nothing is posted. A block whose notice cannot
// be posted goes back to the pool at once, since the host will never return it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace orva {

// A notice whose lParam is a number (or 0) and carries no block.
void PostPlainNotice(std::uint32_t code, std::uintptr_t lParam);
// A failure text in a block, NUL-terminated and cut to fit the block; lParam 0 when no block can
// be had.
void PostFailureNotice(std::uint32_t code, const char* text);
// A record copied into a block. When no block can be had the notice is dropped (a request's last
// notice that must go out all the same is an Outcome::Record). Returns true when posted.
bool PostRecordNotice(std::uint32_t code, const void* record, std::size_t size);
// Posts a block that the caller has already filled; on failure the block goes back to the pool.
bool PostBlockNotice(std::uint32_t code, void* block);
// A block from the session's pool, or null.
void* TakeResultBlock();
// A block holding text, NUL-terminated and cut to fit the block, or null when none can be had.
void* TakeTextBlock(const char* text);
// A block holding a copy of the record, or null when none can be had.
void* TakeRecordBlock(const void* record, std::size_t size);

// A list's notices, held back and put out in runs while the object lives (plat::BeginNoticeBatch): a
// list handler opens one around its walk of the records, so that it ends before the list's end
// notice and before anything the handler waits for. A thread whose session has ended by then (one
// that log-out gave up on) drops what it still holds, as it would post nothing more.
class NoticeBatch {
public:
    NoticeBatch() { plat::BeginNoticeBatch(); }
    ~NoticeBatch();
    NoticeBatch(const NoticeBatch&) = delete;
    NoticeBatch& operator=(const NoticeBatch&) = delete;
};

// The text of every operation the trade system does not offer.
extern const char kNotSupportedText[];      // "暂不支持此功能。"

}  // namespace orva
