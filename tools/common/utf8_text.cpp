/*
 * Utf8SequenceAt judges one position by its lead byte, the length that byte implies and the ranges
 * of the bytes after it; Utf8ErrorAt steps through a text with it until a position yields 0.
 */
#include "utf8_text.h"

namespace orvatool {

std::size_t Utf8SequenceAt(const std::string& text, std::size_t at)
{
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (at >= n) return 0;
    const unsigned char c = b[at];
    if (c < 0x80) return 1;
    const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || at + len > n) return 0;
    for (std::size_t k = 1; k < len; ++k)
        if ((b[at + k] & 0xC0) != 0x80) return 0;
    // E0 80 80 would be an overlong U+0000, and ED A0 80 the surrogate U+D800.
    if (len == 3 && ((c == 0xE0 && b[at + 1] < 0xA0) || (c == 0xED && b[at + 1] >= 0xA0))) return 0;
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (len == 4 && ((c == 0xF0 && b[at + 1] < 0x90) || (c == 0xF4 && b[at + 1] >= 0x90))) return 0;
    return len;
}

long Utf8ErrorAt(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = Utf8SequenceAt(text, i);
        if (len == 0) return static_cast<long>(i);
        i += len;
    }
    return -1;
}

}  // namespace orvatool
