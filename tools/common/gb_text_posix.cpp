// GB2312 and UTF-8 on iconv.
#include "gb_text.h"

#include <cerrno>
#include <cstdio>

#include <iconv.h>

namespace orvatool {

namespace {

// Converts with iconv, a piece at a time; a sequence iconv cannot take is replaced by what
// `stand` gives for it, and the text after it still converts. `skip` says how many bytes the bad
// sequence covers.
template <typename Stand, typename Skip>
std::string Convert(const char* to, const char* from, const std::string& text, Stand stand, Skip skip)
{
    std::string out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without the converter only the ASCII bytes are known for what they are.
        for (unsigned char c : text) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : stand(c);
        return out;
    }
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, o);
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += stand(static_cast<unsigned char>(*in));
            std::size_t n = skip(static_cast<unsigned char>(*in));
            if (n > inLeft) n = inLeft;
            in += n;
            inLeft -= n;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string GbToUtf8(const std::string& gb, BadByte bad)
{
    return Convert(
        "UTF-8", "GBK", gb,
        [bad](unsigned char c) {
            if (bad == BadByte::Question) return std::string("?");
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            return std::string(escaped);
        },
        [](unsigned char) { return std::size_t{1}; });
}

std::string Utf8ToGb(const std::string& utf8)
{
    // A character without a GB form is skipped whole, so that it stands as one '?'.
    return Convert(
        "GBK", "UTF-8", utf8, [](unsigned char) { return std::string("?"); },
        [](unsigned char lead) {
            return std::size_t{lead >= 0xF0 ? 4u : lead >= 0xE0 ? 3u : lead >= 0xC0 ? 2u : 1u};
        });
}

}  // namespace orvatool
