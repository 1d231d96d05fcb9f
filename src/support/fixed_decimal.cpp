#include "support/fixed_decimal.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace orva {

namespace {

// Room for any double in fixed notation with two decimals: 309 digits before the point, the sign,
// the point and the decimals.
constexpr std::size_t kLongestFixed = 320;

}  // namespace

std::size_t FormatFixed2(double value, char* out, std::size_t size)
{
    char text[kLongestFixed];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    const std::size_t length = r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - text) : 0;
    if (size == 0) return length;
    if (length >= size) {
        out[0] = '\0';
        return length;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
    return length;
}

std::string FormatFixed2Padded(double value, std::size_t width)
{
    char text[kLongestFixed];
    FormatFixed2(value, text, sizeof text);
    std::string number = std::signbit(value) ? std::string() : std::string(" ");
    number += text;
    if (number.size() < width) number.insert(0, width - number.size(), ' ');
    return number;
}

}  // namespace orva
