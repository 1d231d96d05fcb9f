// Byte-level helpers for the GB2312 texts that pass through the platform layer.
//
// A byte 0x81-0xFE followed by a byte 0x40-0xFE is one two-byte character, and its second byte may
// look like an ASCII '\', ']' or letter. Searching for separators and comparing names without regard
// to letter case must therefore step over whole characters, as the Windows ANSI calls do.
#pragma once

#include <cstddef>

namespace plat {
namespace gb_text {

inline bool IsDoubleByteAt(const char* text, std::size_t length, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x81 || lead > 0xFE || i + 1 >= length) return false;
    const auto trail = static_cast<unsigned char>(text[i + 1]);
    return trail >= 0x40 && trail <= 0xFE;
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

inline char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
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

}  // namespace gb_text
}  // namespace plat
