#include "gb_text.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace veldsim {
namespace {

std::string Convert(const char* to, const char* from, bool utf8Input, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv cannot convert text");
    std::string out;
    char buffer[4096];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof buffer;
        size_t rc = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, dst - buffer);
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // An invalid or cut-off sequence: stand in one '?' for its first byte and go on.
            // From UTF-8 the whole character is skipped, so it stands as one '?'.
            size_t skip = 1;
            if (utf8Input) {
                unsigned char lead = static_cast<unsigned char>(*src);
                skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                if (skip > left) skip = left;
            }
            out.push_back('?');
            src += skip;
            left -= skip;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

}  // namespace

std::string GbToUtf8(const std::string& gb) { return Convert("UTF-8", "GBK", false, gb); }

std::string Utf8ToGb(const std::string& utf8) { return Convert("GBK", "UTF-8", true, utf8); }

}  // namespace veldsim
