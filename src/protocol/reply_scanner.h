// Reading server replies as flat text: a tag is found by plain substring search and its value is
// the bytes behind it up to the next '<'. Every handler and the watcher read replies through these
// few functions; none searches on its own.
#pragma once

#include <cstddef>

#include "protocol/server_reply.h"

namespace orva {

// The fixed text shown when a failed reply carries no MESSAGE.
extern const char kUnrecognisedReplyText[];     // "服务器返回的结果无法识别"

// True when the byte at p is 0x81-0xFE and the byte after it 0x40-0xFE.
bool IsDoubleByteChar(const char* p);

// The first occurrence of tag (e.g. "<RETCODE>") at or after from, or null.
const char* FindTag(const char* from, const char* tag);

// Copies the value starting at start, up to terminator or the end of the text, into dest (at most
// size - 1 bytes and a NUL), then trims spaces (0x20 only) at both ends.
void ExtractValue(const char* start, char terminator, char* dest, std::size_t size);

// Finds tag at or after from and extracts its value, skipping the first skip bytes of the value (a
// known prefix); the skip never runs past the end of the value. False (dest untouched) when the tag
// is missing.
bool ExtractTag(const char* from, const char* tag, std::size_t skip, char* dest, std::size_t size);

// Number rules: leading white space, an optional sign and decimal digits; no digits give 0.
long ReadInteger(const char* p);
// Decimal numbers with fraction and exponent; nothing convertible gives 0.0.
double ReadDecimal(const char* p);

struct TagNumber {
    bool found = false;
    long value = 0;
};
// FindTag from the start of text, then the integer right after the tag.
TagNumber ReadTagNumber(const char* text, const char* tag);

// The verdict of a handler's reply. A failed exchange fails with its failure text and code 0; a
// completed reply fails when it holds RETCODE with a non-zero value, and its text is the MESSAGE
// value (cut to textSize - 1 bytes) or kUnrecognisedReplyText. A completed reply without RETCODE,
// or with 0, has succeeded.
struct Verdict {
    bool failed = false;
    bool exchangeFailed = false;
    long code = 0;
};
Verdict JudgeReply(const ServerReply& reply, char* text, std::size_t textSize);

}  // namespace orva
