#include "protocol/reply_scanner.h"

#include <cfloat>
#include <charconv>
#include <iterator>
#include <system_error>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/gb_text.h"

namespace orva {

const char kUnrecognisedReplyText[] = "服务器返回的结果无法识别";

const char* FindTag(const char* from, const char* tag)
{
    if (from == nullptr || tag == nullptr) return nullptr;
    return std::strstr(from, tag);
}

namespace {

// The first limit bytes at most of the n bytes at value, without the blanks at either end, and a
// NUL: what the byte loop below gives for a value in which no terminator and no NUL occur.
void CopyTrimmed(const char* value, std::size_t n, char* dest, std::size_t size)
{
    const std::size_t limit = size - 1;
    if (n > limit) n = limit;
    while (n > 0 && value[n - 1] == ' ') --n;
    std::size_t k = 0;
    while (k < n && value[k] == ' ') ++k;
    // Values are a few bytes: copies of fixed sizes, which the compiler makes into plain moves,
    // rather than a call for each.
    const char* from = value + k;
    std::size_t left = n - k;
    char* to = dest;
    for (; left >= 8; left -= 8, from += 8, to += 8) std::memcpy(to, from, 8);
    if (left >= 4) {
        std::memcpy(to, from, 4);
        left -= 4, from += 4, to += 4;
    }
    if (left >= 2) {
        std::memcpy(to, from, 2);
        left -= 2, from += 2, to += 2;
    }
    if (left != 0) *to++ = *from;
    *to = '\0';
}

}  // namespace

void ExtractValue(const char* start, char terminator, char* dest, std::size_t size)
{
    if (size == 0) return;
    if (!plat::gb_text::IsTrailByte(static_cast<unsigned char>(terminator))) {
        // No second byte of a two-byte character can be this terminator (or a NUL): the value ends
        // at its first occurrence, whatever characters stand before it. '<', which ends every value
        // of a reply, is such a terminator.
        const char* end = start;
        while (*end != terminator && *end != '\0') ++end;
        CopyTrimmed(start, static_cast<std::size_t>(end - start), dest, size);
        return;
    }
    const std::size_t limit = size - 1;
    std::size_t i = 0;
    while (start[i] != terminator && start[i] != '\0') {
        if (i < limit) dest[i] = start[i];
        // The second byte of a two-byte character is never a terminator, so it is copied with its
        // first byte; the byte limit may still fall between the two.
        if (plat::gb_text::IsDoubleByte(start + i)) {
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

// Past the white space that the C library's number readers skip in the C locale.
const char* SkipSpace(const char* p)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    return p;
}

// The value behind a tag found at `at`, a known prefix of skip bytes left out.
void ExtractFound(const char* at, std::size_t tagLength, std::size_t skip, char* dest, std::size_t size)
{
    const char* value = at + tagLength;
    // A known prefix is skipped only as far as the value reaches, never past its end.
    for (std::size_t k = 0; k < skip && *value != '<' && *value != '\0'; ++k) ++value;
    ExtractValue(value, '<', dest, size);
}

// The first '<' in [p, end), or end. Eight bytes are looked at a time where eight remain: values
// and closing tags are a few bytes each, and a byte loop would stop at every one of them.
const char* NextOpening(const char* p, const char* end)
{
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    constexpr std::uint64_t kOpenings = kOnes * static_cast<unsigned char>('<');
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t x = word ^ kOpenings;
        // The lowest byte that was '<' is the lowest with its high bit set here; bytes above it
        // may be marked wrongly, and are not looked at.
        const std::uint64_t marks = (x - kOnes) & ~x & kHighs;
        if (marks != 0) return p + (__builtin_ctzll(marks) >> 3);
        p += 8;
    }
#endif
    while (p < end && *p != '<') ++p;
    return p;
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
    // The next record's "<REC>" ends the tokens of a record, whatever the caller asks for.
    opens_[static_cast<unsigned char>('R')] = true;
    std::memset(follows_, kNoCursor, sizeof follows_);
}

bool RecordView::IsTagAt(const Cursor& cursor, const char* p, std::size_t left)
{
    if (cursor.mask != 0 && left >= sizeof(std::uint64_t)) {
        std::uint64_t bytes;
        std::memcpy(&bytes, p, sizeof bytes);
        return ((bytes ^ cursor.word) & cursor.mask) == 0;
    }
    if (left < cursor.tagLength) return false;
    for (std::size_t i = 0; i < cursor.tagLength; ++i)
        if (p[i] != cursor.tag[i]) return false;
    return true;
}

std::size_t RecordView::Find(const char* tag, std::size_t tagLength, std::size_t from) const
{
    // The search of the text as a whole, not through the C library's strstr: the walk searches for
    // a tag beyond its record a handful of times per reply, and the Windows runtime's strstr is slow
    // on long replies. Every tag of a reply begins with '<', so the search runs on the first byte
    // of the name, which only the tags of that name and few others hold, and checks the bytes
    // around each candidate in place.
    if (tagLength == 0) return from <= length_ ? from : std::string_view::npos;
    if (from > length_ || length_ - from < tagLength) return std::string_view::npos;
    std::size_t k = 0;
    while (k + 1 < tagLength && (tag[k] == '<' || tag[k] == '/')) ++k;
    const char key = tag[k];
    const char* p = text_ + from + k;
    // The last place where the key byte of a whole occurrence can stand.
    const char* const last = text_ + (length_ - tagLength) + k;
    while (p <= last) {
        p = static_cast<const char*>(std::memchr(p, key, static_cast<std::size_t>(last - p) + 1));
        if (p == nullptr) return std::string_view::npos;
        const char* const at = p - k;
        if (std::memcmp(at, tag, k) == 0 && std::memcmp(p + 1, tag + k + 1, tagLength - k - 1) == 0)
            return static_cast<std::size_t>(at - text_);
        ++p;
    }
    return std::string_view::npos;
}

std::uint32_t RecordView::NameHash(const char* name, std::size_t length)
{
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
    return hash;
}

std::size_t RecordView::Tokenise(std::size_t from)
{
    // A tag "<name>" occurs at a '<' exactly when the bytes up to the first '>' behind it, with no
    // '<' between, are the name: the name itself holds neither. So each '<' is looked at once, and
    // the substring search that defines a field finds the same places.
    const char* const end = text_ + length_;
    const char* p = text_ + from;
    // The cursor whose value was noted last, until the '<' that ends the value is reached.
    Cursor* open = nullptr;
    std::size_t last = kCursors;    // the cursor of the last tag found; kCursors at the start
    for (;;) {
        p = NextOpening(p, end);
        if (open != nullptr) {
            open->valueLength = static_cast<std::size_t>(p - text_) - open->value;
            open = nullptr;
        }
        if (p == end) break;
        const char* const name = p + 1;
        if (name == end) break;
        if (!opens_[static_cast<unsigned char>(*name)]) {
            ++p;
            continue;
        }
        std::size_t found = kNoCursor;
        const char* q = nullptr;    // the tag's '>'
        const std::size_t expected = follows_[last];
        if (expected != kNoCursor && IsTagAt(cursors_[expected], p, static_cast<std::size_t>(end - p))) {
            // The whole tag is there, so its first '>' is its last byte.
            found = expected;
            q = p + cursors_[expected].tagLength - 1;
        } else {
            std::uint32_t hash = 2166136261u;
            q = name;
            while (q < end && *q != '>' && *q != '<') {
                hash = (hash ^ static_cast<unsigned char>(*q)) * 16777619u;
                ++q;
            }
            // Without a '>' further on, no tag of any kind follows.
            if (q == end) break;
            if (*q == '<') {
                p = q;
                continue;
            }
            const std::size_t nameLength = static_cast<std::size_t>(q - name);
            if (nameLength == 3 && name[0] == 'R' && name[1] == 'E' && name[2] == 'C')
                return static_cast<std::size_t>(p - text_);
            for (std::size_t slot = hash & (kSlots - 1); slots_[slot] != 0; slot = (slot + 1) & (kSlots - 1)) {
                const Cursor& cursor = cursors_[slots_[slot] - 1];
                if (cursor.tagLength == nameLength + 2 && IsTagAt(cursor, p, static_cast<std::size_t>(end - p))) {
                    found = slots_[slot] - 1u;
                    break;
                }
            }
        }
        p = q + 1;
        if (found == kNoCursor) continue;
        // The first occurrence in the record is the one a search from its start finds.
        follows_[last] = static_cast<unsigned char>(found);
        last = found;
        Cursor& cursor = cursors_[found];
        if (cursor.record != record_) {
            cursor.record = record_;
            cursor.value = static_cast<std::size_t>(p - text_);
            open = &cursor;
        }
    }
    if (open != nullptr) open->valueLength = length_ - open->value;
    return length_;
}

bool RecordView::Next()
{
    static const char kRec[] = "<REC>";
    constexpr std::size_t kRecLength = sizeof kRec - 1;
    if (!started_) {
        started_ = true;
        nextRecord_ = Find(kRec, kRecLength, 0);
    }
    if (nextRecord_ == std::string_view::npos) {
        start_ = nullptr;
        return false;
    }
    const std::size_t from = nextRecord_ + kRecLength;
    start_ = text_ + from;
    ++record_;
    recordEnd_ = Tokenise(from);
    nextRecord_ = recordEnd_ < length_ ? recordEnd_ : std::string_view::npos;
    return true;
}

RecordView::Cursor* RecordView::CursorFor(const char* tag) const
{
    // The tags are the handlers' literals, asked for in the same order on each record: the cursor
    // after the last one asked for is tried first, then the same pointer, then the same text.
    if (hint_ < cursorCount_ && cursors_[hint_].tag == tag) return &cursors_[hint_++];
    for (std::size_t i = 0; i < cursorCount_; ++i) {
        if (cursors_[i].tag == tag) {
            hint_ = i + 1;
            return &cursors_[i];
        }
    }
    for (std::size_t i = 0; i < cursorCount_; ++i) {
        if (std::strcmp(cursors_[i].tag, tag) == 0) {
            hint_ = i + 1;
            return &cursors_[i];
        }
    }
    return nullptr;
}

bool RecordView::Extract(const char* tag, std::size_t skip, char* dest, std::size_t size) const
{
    if (start_ == nullptr || tag == nullptr) return false;
    const std::size_t from = static_cast<std::size_t>(start_ - text_);
    Cursor* cursor = CursorFor(tag);
    if (cursor == nullptr) {
        const std::size_t tagLength = std::strlen(tag);
        const std::size_t at = Find(tag, tagLength, from);
        if (cursorCount_ == kCursors) {
            // More tags than cursors: search plainly, with the same result.
            if (at == std::string_view::npos) return false;
            ExtractFound(text_ + at, tagLength, skip, dest, size);
            return true;
        }
        const std::size_t index = cursorCount_++;
        cursor = &cursors_[index];
        hint_ = cursorCount_;
        bool byName = tagLength >= 2 && tag[0] == '<' && tag[tagLength - 1] == '>';
        for (std::size_t i = 1; byName && i + 1 < tagLength; ++i) byName = tag[i] != '<' && tag[i] != '>';
        *cursor = Cursor{tag, tagLength, byName, 0, 0, std::string_view::npos, at, 0, 0};
        if (tagLength <= sizeof(std::uint64_t)) {
            std::memcpy(&cursor->word, tag, tagLength);
            std::memset(&cursor->mask, 0xFF, tagLength);
        }
        if (byName) {
            // From the next record on, the tokens find it; in this one the search just made did.
            std::size_t slot = NameHash(tag + 1, tagLength - 2) & (kSlots - 1);
            while (slots_[slot] != 0) slot = (slot + 1) & (kSlots - 1);
            slots_[slot] = static_cast<unsigned char>(index + 1);
            opens_[static_cast<unsigned char>(tag[1])] = true;
            if (at != std::string_view::npos && at < recordEnd_) {
                cursor->record = record_;
                cursor->value = at + tagLength;
            }
        }
    }
    if (cursor->record == record_) {
        if (cursor->valueLength == std::string_view::npos) {
            ExtractFound(text_ + cursor->value, 0, skip, dest, size);
        } else if (size != 0) {
            // The tokens measured the value: it holds no '<' and no NUL.
            const std::size_t skipped = skip < cursor->valueLength ? skip : cursor->valueLength;
            CopyTrimmed(text_ + cursor->value + skipped, cursor->valueLength - skipped, dest, size);
        }
        return true;
    }
    if (cursor->byName) {
        // The record lacks the tag, so its first occurrence from here lies behind the record. An
        // occurrence found for an earlier record that is already there still is that first one,
        // and a tag that was not found from an earlier place is not found from a later one either.
        if (cursor->at != std::string_view::npos && cursor->at < recordEnd_)
            cursor->at = Find(tag, cursor->tagLength, recordEnd_);
    } else if (cursor->at != std::string_view::npos && cursor->at < from) {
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
    //
    // The integers of a list (quantities, balances) have a few digits: up to nine can be read
    // here without any limit to mind, and a longer one goes to the C library.
    const char* q = SkipSpace(p);
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    long value = 0;
    int digits = 0;
    while (*q >= '0' && *q <= '9' && digits < 9) {
        value = value * 10 + (*q++ - '0');
        ++digits;
    }
    if (!(*q >= '0' && *q <= '9')) return negative ? -value : value;
    value = std::strtol(p, nullptr, 10);
    if (value > 2147483647L) return 2147483647L;
    if (value < -2147483647L - 1) return -2147483647L - 1;
    return value;
}

namespace {

// The powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

double ReadDecimal(const char* p)
{
    // The C library would also read hexadecimal numbers, infinity and not-a-number, none of which
    // a server value may be taken for: the number is first measured by the decimal rules alone
    // (white space, sign, digits, fraction, exponent), and only that much is converted.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* q = SkipSpace(p);
    const char* start = q;
    const bool negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    bool digits = false;
    // The digits as one integer while it stays below 2^53, and how many of them follow the point.
    std::uint64_t mantissa = 0;
    bool exact = true;
    int fraction = 0;
    while (digit(*q)) {
        if (mantissa >= (std::uint64_t{1} << 53) / 10) exact = false;
        mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
        ++q, digits = true;
    }
    if (*q == '.') {
        ++q;
        while (digit(*q)) {
            if (mantissa >= (std::uint64_t{1} << 53) / 10) exact = false;
            mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
            ++fraction;
            ++q, digits = true;
        }
    }
    if (!digits) return 0.0;
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
    // A price or a quantity of a list: an integer below 2^53 over a power of ten that a double
    // holds exactly. Both are exact, and one division of doubles rounds as the conversion of the
    // whole text would, so the value is the one from_chars gives. Where the arithmetic runs in a
    // wider format and would round twice (x87), every number goes the long way.
    if (exact && fraction < static_cast<int>(std::size(kExactPowers)) && *q != 'e' && *q != 'E') {
        const double value = static_cast<double>(mantissa) / kExactPowers[fraction];
        return negative ? -value : value;
    }
#else
    (void)exact;
    (void)fraction;
    (void)negative;
#endif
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
    const char* p = SkipSpace(text);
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
            const std::size_t step = plat::gb_text::IsDoubleByte(text + n) ? 2 : 1;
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
