/*
 * Turns typed lines into checked values, and values and record fields into text for display.
 * GB2312 is met only in the two converters, which LibraryText and Field go through, so lengths on
 * the library's side count GB2312 bytes and not UTF-8 ones. The parsers return false on bad input;
 * ParseReal and ParseInt then leave *out as it was, while LibraryText has already overwritten it.
 * Table::Print aligns by Columns, since bytes and screen columns differ for Chinese text.
 */
#include "text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "gb_text.h"
#include "json_text.h"
#include "utf8_text.h"

namespace console {

std::string ToUtf8(const std::string& gb) { return orvatool::GbToUtf8(gb); }
std::string FromUtf8(const std::string& utf8) { return orvatool::Utf8ToGb(utf8); }

long BadUtf8At(const std::string& line)
{
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            // A control byte at i may follow an earlier break in the UTF-8, so the part before it
            // is checked too and the smaller offset wins.
            const long broken = orvatool::Utf8ErrorAt(line.substr(0, i));
            return broken >= 0 ? broken : static_cast<long>(i);
        }
    }
    return orvatool::Utf8ErrorAt(line);
}

std::size_t Columns(const std::string& s)
{
    std::size_t cols = 0;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::uint32_t cp = c;
        // A sequence cut off by the end of the text keeps its lead byte as cp and counts as one
        // column; the step by n then ends the loop.
        if (n > 1 && i + n <= s.size()) {
            // The mask keeps the lead byte's payload: E4 B8 AD has n = 3, mask 0x0F, and gives
            // 0x4E2D, which is two columns wide.
            cp = c & (0xFF >> (n + 1));
            for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        cols += (cp >= 0x1100 && (cp <= 0x115F || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
                                  (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
                                  (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6)))
                    ? 2
                    : 1;
        i += n;
    }
    return cols;
}

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Blanks at the end of the line leave start at i, so they add no empty word.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool ParseReal(const std::string& s, double* out)
{
    // strtod alone would also take leading blanks, hexadecimal, "inf" and "nan"; the character set
    // shuts these out.
    if (s.empty() || s.find_first_not_of("0123456789.+-eE") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    // "1e" passes the character set, but strtod stops after the 1, so the end check refuses it;
    // "1e999" fails as ERANGE.
    if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool ParseInt(const std::string& s, long long low, long long high, long long* out)
{
    // Twelve digits at most, leading zeros included, keep strtoll from overflowing, so errno needs
    // no check. A sign is refused.
    if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    *out = v;
    return true;
}

bool LibraryText(const std::string& utf8, std::size_t maxBytes, std::string* out)
{
    *out = FromUtf8(utf8);
    // The bound applies after conversion: two Chinese characters are six bytes in UTF-8 but four
    // in GB2312. Empty text is refused.
    return !out->empty() && out->size() <= maxBytes;
}

std::string Number(double v, const char* format) { return orvatool::JsonNumber(v, format); }

std::string Hex(std::uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, v < 0x100 ? "0x%02X" : "0x%X", v);
    return b;
}

// Six stars whatever the length, so the output doesn't tell how long the password is; an empty one
// shows as nothing.
std::string Masked(const std::string& password) { return std::string(password.empty() ? 0 : 6, '*'); }

std::string Field(const char* text, std::size_t width)
{
    // A field filled to its width has no terminating zero, so the width must stop the scan.
    std::size_t n = 0;
    while (n < width && text[n] != '\0') ++n;
    return ToUtf8(std::string(text, n));
}

void Table::Print(const char* indent) const
{
    std::vector<std::size_t> width(head.size());
    for (std::size_t c = 0; c < head.size(); ++c) width[c] = Columns(head[c]);
    for (const auto& r : rows)
        for (std::size_t c = 0; c < r.size() && c < width.size(); ++c)
            if (Columns(r[c]) > width[c]) width[c] = Columns(r[c]);
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out = indent;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            std::string pad(width[c] - Columns(cells[c]), ' ');
            bool last = c + 1 == cells.size();
            // A left-aligned last cell gets no padding, which keeps trailing blanks off the line.
            out += right[c] ? pad + cells[c] : cells[c] + (last ? "" : pad);
            if (!last) out += "  ";
        }
        Text(out);
    };
    line(head);
    for (const auto& r : rows) line(r);
}

}  // namespace console
