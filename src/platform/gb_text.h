// Byte-level rules for the GB2312 texts the library handles, the one place that says what a
// two-byte character is and how names compare without regard to letter case.
//
// A byte 0x81-0xFE followed by a byte 0x40-0xFE is one two-byte character, and its second byte may
// look like an ASCII '\', ']' or letter. Searching for separators, cutting texts and comparing names
// must therefore step over whole characters, as the Windows ANSI calls do. The server's replies and
// the host's texts are read with this rule.
//
// The Windows conversion from the code page is stricter about what it keeps: there 0x7F does not
// complete a character, and a lead byte before it is dropped or turned into '?'. A text that must
// come back byte for byte from the system (a profile entry) has to pass that second rule as well.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {
namespace gb_text {

inline bool IsLeadByte(unsigned char b)
{
    return b >= 0x81 && b <= 0xFE;
}

inline bool IsTrailByte(unsigned char b)
{
    return b >= 0x40 && b <= 0xFE;
}

// A two-byte character at p. p[1] is read only after a lead byte, so a NUL-ended text may end there.
inline bool IsDoubleByte(const char* p)
{
    return IsLeadByte(static_cast<unsigned char>(p[0])) && IsTrailByte(static_cast<unsigned char>(p[1]));
}

// A two-byte character at text[i] whose second byte lies within text[0, length).
inline bool IsDoubleByteAt(const char* text, std::size_t length, std::size_t i)
{
    return i + 1 < length && IsDoubleByte(text + i);
}

// The second rule: the pairs that the conversion from the code page keeps as they are.
inline bool IsCodePagePair(unsigned char lead, unsigned char trail)
{
    return IsLeadByte(lead) && IsTrailByte(trail) && trail != 0x7F;
}

// True when every byte 0x81-0xFE of a NUL-ended text opens a pair the conversion keeps.
inline bool WholeCodePageCharacters(const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (!IsLeadByte(*p)) continue;
        if (!IsCodePagePair(p[0], p[1])) return false;
        ++p;
    }
    return true;
}

// Position of the first single-byte c in text[0, length), or length when there is none.
inline std::size_t FindSingle(const char* text, std::size_t length, char c)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (IsDoubleByteAt(text, length, i)) {
            ++i;
        } else if (text[i] == c) {
            return i;
        }
    }
    return length;
}

// The case fold of names: ASCII letters only, whatever the locale.
inline char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds text[0, length) in place, two-byte characters left as they are.
inline void FoldInPlace(char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (IsDoubleByteAt(text, length, i)) {
            ++i;
        } else {
            text[i] = FoldAscii(text[i]);
        }
    }
}

// A name in the form in which names match.
inline std::string Folded(std::string_view name)
{
    std::string folded(name);
    FoldInPlace(folded.data(), folded.size());
    return folded;
}

// Equality that ignores the case of ASCII letters only; two-byte characters compare exactly.
inline bool EqualNoCase(const char* a, std::size_t aLength, const char* b, std::size_t bLength)
{
    if (aLength != bLength) return false;
    for (std::size_t i = 0; i < aLength; ++i) {
        if (IsDoubleByteAt(a, aLength, i)) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
        } else if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// The blanks that the profile calls strip around names and values: space and tab.
inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

inline std::string_view Trimmed(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace gb_text
}  // namespace plat
