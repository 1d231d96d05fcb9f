#include "session/order_sieve.h"

#include <cstdint>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "protocol/reply_scanner.h"

namespace orva {

namespace {

// Calls visit(i) for every i in [0, length - 1) where text[i] is '<' and text[i + 1] 'R' or 'P', in
// order, from i = from on; returns where it stopped, the first i whose bytes it would read past
// the end. A machine word at a time.
template <class Visit>
std::size_t SweepWords(const char* text, std::size_t length, std::size_t from, Visit& visit)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a word's first byte is its lowest");
    using Word = std::uintptr_t;
    constexpr Word kOnes = ~Word(0) / 0xFF;
    constexpr Word kLow = kOnes * 0x7F;
    constexpr Word kHigh = kOnes * 0x80;
    // The top bit of each byte of word that is c, and no other bit: no carry runs between bytes.
    const auto bytesOf = [](Word word, unsigned char c) {
        const Word x = word ^ (kOnes * c);
        return ~(((x & kLow) + kLow) | x) & kHigh;
    };
    std::size_t i = from;
    // The word at i + 1 must lie within the text too.
    for (; i + sizeof(Word) < length; i += sizeof(Word)) {
        Word here, next;
        std::memcpy(&here, text + i, sizeof here);
        std::memcpy(&next, text + i + 1, sizeof next);
        for (Word hits = bytesOf(here, '<') & (bytesOf(next, 'R') | bytesOf(next, 'P')); hits != 0; hits &= hits - 1)
            visit(i + static_cast<std::size_t>(__builtin_ctzll(static_cast<unsigned long long>(hits))) / 8);
    }
    return i;
}

#if defined(__i386__) || defined(__x86_64__)
// The same sixteen bytes at a time, where the processor has the instructions for it (every 64-bit
// one does; a 32-bit one is asked).
template <class Visit>
__attribute__((target("sse2"))) std::size_t Sweep16(const char* text, std::size_t length, Visit& visit)
{
    const __m128i open = _mm_set1_epi8('<');
    const __m128i r = _mm_set1_epi8('R');
    const __m128i p = _mm_set1_epi8('P');
    std::size_t i = 0;
    for (; i + 16 < length; i += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 1));
        const __m128i hit = _mm_and_si128(_mm_cmpeq_epi8(here, open),
                                          _mm_or_si128(_mm_cmpeq_epi8(next, r), _mm_cmpeq_epi8(next, p)));
        for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit)); bits != 0; bits &= bits - 1)
            visit(i + static_cast<std::size_t>(__builtin_ctz(bits)));
    }
    return i;
}

bool HasSse2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse2") != 0;
    }();
    return has;
}
#endif

template <class Visit>
void ForEachOpeningOfRecOrPri(const char* text, std::size_t length, Visit&& visit)
{
    std::size_t i = 0;
#if defined(__i386__) || defined(__x86_64__)
    if (HasSse2()) i = Sweep16(text, length, visit);
#endif
    i = SweepWords(text, length, i, visit);
    for (; i + 1 < length; ++i)
        if (text[i] == '<' && (text[i + 1] == 'R' || text[i + 1] == 'P')) visit(i);
}

// False only when the value behind a "<PRI>" cannot be the price: a short value of plain bytes is
// read here exactly as the order's own reading reads it (the whole of it, then trimmed); a long one,
// or one holding a byte of a two-byte character, is left to that reading.
bool PriceMayBe(const char* value, std::int64_t thousandths)
{
    // Most values are plain decimals far from the price: up to nine digits before the point lie
    // within one of the whole number they make, so its thousandths lie within a thousand and one of
    // it, with room to spare for the rounding of the reading.
    std::int64_t whole = 0;
    const char* p = value;
    while (*p == ' ') ++p;
    const char* const digits = p;
    while (*p >= '0' && *p <= '9' && p - digits < 10) whole = whole * 10 + (*p++ - '0');
    if (p != digits && p - digits < 10) {
        if (*p == '.')
            for (++p; *p >= '0' && *p <= '9';) ++p;
        while (*p == ' ') ++p;
        if (*p == '<' && (thousandths < whole * 1000 - 1 || thousandths > whole * 1000 + 1001)) return false;
    }
    constexpr std::size_t kShort = 48;
    std::size_t n = 0;
    for (; n < kShort && value[n] != '<' && value[n] != '\0'; ++n)
        if (static_cast<unsigned char>(value[n]) >= 0x80) return true;
    if (n == kShort) return true;
    char text[kShort + 1];
    ExtractValue(value, '<', text, sizeof text);
    return PriceInThousandths(ReadDecimal(text)) == thousandths;
}

}  // namespace

std::int64_t PriceInThousandths(double price)
{
    double scaled = price * 1000.0 + 0.1;
    if (!(scaled > -9.0e18 && scaled < 9.0e18)) return INT64_MIN;
    return static_cast<std::int64_t>(scaled);
}

// A completed reply holds no NUL, so the text the walk reads is the whole of it.
std::vector<std::size_t> RecordsThatMayHavePrice(const std::string& reply, std::int64_t thousandths)
{
    static const char kRec[] = "<REC>";
    static const char kPri[] = "<PRI>";
    constexpr std::size_t kTagLength = sizeof kRec - 1;
    std::vector<std::size_t> may;
    std::vector<std::size_t> unpriced;     // the records whose "<PRI>" is still to come
    const char* const text = reply.data();
    const std::size_t length = reply.size();
    ForEachOpeningOfRecOrPri(text, length, [&](std::size_t at) {
        if (length - at < kTagLength) return;
        if (std::memcmp(text + at, kRec, kTagLength) == 0) {
            unpriced.push_back(at);
        } else if (std::memcmp(text + at, kPri, kTagLength) == 0 && !unpriced.empty()) {
            if (PriceMayBe(text + at + kTagLength, thousandths)) may.insert(may.end(), unpriced.begin(), unpriced.end());
            unpriced.clear();
        }
    });
    // Records with no "<PRI>" behind them read a price of zero.
    if (PriceInThousandths(0.0) == thousandths) may.insert(may.end(), unpriced.begin(), unpriced.end());
    return may;
}

}  // namespace orva
