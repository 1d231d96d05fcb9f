#include "protocol/reply_scanner.h"

#include <charconv>
#include <system_error>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace orva {

const char kUnrecognisedReplyText[] = "服务器返回的结果无法识别";

bool IsDoubleByteChar(const char* p)
{
    unsigned char lead = static_cast<unsigned char>(p[0]);
    if (lead < 0x81 || lead > 0xFE) return false;
    unsigned char trail = static_cast<unsigned char>(p[1]);
    return trail >= 0x40 && trail <= 0xFE;
}

const char* FindTag(const char* from, const char* tag)
{
    if (from == nullptr || tag == nullptr) return nullptr;
    return std::strstr(from, tag);
}

void ExtractValue(const char* start, char terminator, char* dest, std::size_t size)
{
    if (size == 0) return;
    const std::size_t limit = size - 1;
    std::size_t i = 0;
    while (start[i] != terminator && start[i] != '\0') {
        if (i < limit) dest[i] = start[i];
        // The second byte of a two-byte character is never a terminator, so it is copied with its
        // first byte; the byte limit may still fall between the two.
        if (IsDoubleByteChar(start + i)) {
            ++i;
            if (i < limit) dest[i] = start[i];
        }
        ++i;
    }
    std::size_t n = i < limit ? i : limit;
    while (n > 0 && dest[n - 1] == ' ') --n;
    dest[n] = '\0';
    if (dest[0] == ' ') {
        std::size_t k = 0;
        while (dest[k] == ' ') ++k;
        std::memmove(dest, dest + k, n - k + 1);
    }
}

namespace {

// The value behind a tag found at `at`, a known prefix of skip bytes left out.
void ExtractFound(const char* at, std::size_t tagLength, std::size_t skip, char* dest, std::size_t size)
{
    const char* value = at + tagLength;
    // A known prefix is skipped only as far as the value reaches, never past its end.
    for (std::size_t k = 0; k < skip && *value != '<' && *value != '\0'; ++k) ++value;
    ExtractValue(value, '<', dest, size);
}

}  // namespace

bool ExtractTag(const char* from, const char* tag, std::size_t skip, char* dest, std::size_t size)
{
    const char* at = FindTag(from, tag);
    if (at == nullptr) return false;
    ExtractFound(at, std::strlen(tag), skip, dest, size);
    return true;
}

RecordView::RecordView(const char* replyText)
    : text_(replyText != nullptr ? replyText : ""), length_(std::strlen(text_))
{
}

std::size_t RecordView::Find(const char* tag, std::size_t tagLength, std::size_t from) const
{
    // The search of the text as a whole, not through the C library's strstr: the walk asks for each
    // tag a handful of times per reply, and the Windows runtime's strstr is slow on long replies.
    // Every '<' of a reply is a candidate for every tag, so a candidate is checked here in place
    // rather than by a call for each.
    if (tagLength == 0) return from <= length_ ? from : std::string_view::npos;
    if (from > length_ || length_ - from < tagLength) return std::string_view::npos;
    const char first = tag[0];
    const char* p = text_ + from;
    const char* const last = text_ + (length_ - tagLength);
    while (p <= last) {
        p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(last - p) + 1));
        if (p == nullptr) return std::string_view::npos;
        std::size_t k = 1;
        while (k < tagLength && p[k] == tag[k]) ++k;
        if (k == tagLength) return static_cast<std::size_t>(p - text_);
        ++p;
    }
    return std::string_view::npos;
}

bool RecordView::Next()
{
    static const char kRec[] = "<REC>";
    const std::size_t at = nextRecord_ <= length_ ? Find(kRec, sizeof kRec - 1, nextRecord_) : std::string_view::npos;
    if (at == std::string_view::npos) {
        start_ = nullptr;
        nextRecord_ = length_ + 1;
        return false;
    }
    start_ = text_ + at + sizeof kRec - 1;
    nextRecord_ = at + sizeof kRec - 1;
    return true;
}

bool RecordView::Extract(const char* tag, std::size_t skip, char* dest, std::size_t size) const
{
    if (start_ == nullptr || tag == nullptr) return false;
    const std::size_t from = static_cast<std::size_t>(start_ - text_);
    Cursor* cursor = nullptr;
    for (std::size_t i = 0; i < cursorCount_; ++i) {
        // The tags are the handlers' literals: the same pointer is asked for again on each record.
        if (cursors_[i].tag == tag || std::strcmp(cursors_[i].tag, tag) == 0) {
            cursor = &cursors_[i];
            break;
        }
    }
    if (cursor == nullptr) {
        const std::size_t tagLength = std::strlen(tag);
        if (cursorCount_ == kCursors) {
            // More tags than cursors: search plainly, with the same result.
            const std::size_t at = Find(tag, tagLength, from);
            if (at == std::string_view::npos) return false;
            ExtractFound(text_ + at, tagLength, skip, dest, size);
            return true;
        }
        cursor = &cursors_[cursorCount_++];
        *cursor = Cursor{tag, tagLength, Find(tag, tagLength, from)};
    } else if (cursor->at != std::string_view::npos && cursor->at < from) {
        // The occurrence found for an earlier record lies before this one: look again from here.
        // An occurrence at or after this record is still the first one from here, and a tag that was
        // not found from an earlier place is not found from a later one either.
        cursor->at = Find(tag, cursor->tagLength, from);
    }
    if (cursor->at == std::string_view::npos) return false;
    ExtractFound(text_ + cursor->at, cursor->tagLength, skip, dest, size);
    return true;
}

long ReadInteger(const char* p)
{
    // Every integer the library keeps is 32 bits wide. A value beyond that range stops at its
    // limit on every build, rather than at the limit of the build's own long (32 bits on Windows,
    // 64 on Linux) and then wrapping when it is stored.
    const long value = std::strtol(p, nullptr, 10);
    if (value > 2147483647L) return 2147483647L;
    if (value < -2147483647L - 1) return -2147483647L - 1;
    return value;
}

double ReadDecimal(const char* p)
{
    // The C library would also read hexadecimal numbers, infinity and not-a-number, none of which
    // a server value may be taken for: the number is first measured by the decimal rules alone
    // (white space, sign, digits, fraction, exponent), and only that much is converted.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* q = p;
    while (*q == ' ' || (*q >= '\t' && *q <= '\r')) ++q;
    const char* start = q;
    if (*q == '+' || *q == '-') ++q;
    bool digits = false;
    while (digit(*q)) ++q, digits = true;
    if (*q == '.') {
        ++q;
        while (digit(*q)) ++q, digits = true;
    }
    if (!digits) return 0.0;
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        if (*e == '+' || *e == '-') ++e;
        if (digit(*e)) {
            while (digit(*e)) ++e;
            q = e;
        }
    }
    // from_chars reads the point as a point whatever locale the host process has set, where the C
    // library would expect that locale's decimal separator.
    if (*start == '+') ++start;
    double value = 0.0;
    if (std::from_chars(start, q, value).ec != std::errc()) return 0.0;
    return value;
}

TagNumber ReadTagNumber(const char* text, const char* tag)
{
    TagNumber result;
    const char* at = FindTag(text, tag);
    if (at == nullptr) return result;
    result.found = true;
    result.value = ReadInteger(at + std::strlen(tag));
    return result;
}

Verdict JudgeReply(const ServerReply& reply, std::size_t textCapacity)
{
    Verdict verdict;
    if (textCapacity > sizeof verdict.text) textCapacity = sizeof verdict.text;
    if (!reply.completed) {
        verdict.failed = true;
        verdict.exchangeFailed = true;
        verdict.outcomeUnknown = !reply.unsent;
        CopyServerText(verdict.text, textCapacity, reply.failure.c_str());
        return verdict;
    }
    TagNumber code = ReadTagNumber(reply.c_str(), "<RETCODE>");
    if (code.found && code.value == 0) return verdict;
    verdict.failed = true;
    if (!code.found) {
        verdict.unrecognised = true;
        verdict.outcomeUnknown = true;
        CopyServerText(verdict.text, textCapacity, kUnrecognisedReplyText);
        return verdict;
    }
    verdict.code = code.value;
    if (!ExtractTag(reply.c_str(), "<MESSAGE>", 0, verdict.text, textCapacity))
        CopyServerText(verdict.text, textCapacity, kUnrecognisedReplyText);
    return verdict;
}

OrderNumber OrderNumber::Read(const char* text)
{
    OrderNumber number;
    if (text == nullptr) return number;
    const char* p = text;
    // The white space strtol skips in the C locale.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '+' || *p == '-') number.negative_ = *p++ == '-';
    while (*p == '0') ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    number.digits_.assign(digits, static_cast<std::size_t>(p - digits));
    // Minus zero is zero, and zero is no order.
    if (number.digits_.empty()) number.negative_ = false;
    return number;
}

void CopyHostText(char* field, std::size_t size, const char* text)
{
    if (size == 0) return;
    std::size_t n = 0;
    if (text != nullptr) {
        while (text[n] != '\0') {
            const std::size_t step = IsDoubleByteChar(text + n) ? 2 : 1;
            if (n + step > size - 1) break;
            n += step;
        }
        std::memcpy(field, text, n);
    }
    std::memset(field + n, 0, size - n);
}

void CopyServerText(char* field, std::size_t size, const char* text)
{
    if (size == 0) return;
    std::size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n > size - 1) n = size - 1;
    if (n > 0) std::memcpy(field, text, n);
    std::memset(field + n, 0, size - n);
}

}  // namespace orva
