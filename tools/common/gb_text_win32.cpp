// GB2312 and UTF-8 on the Windows code page functions (code page 936).
#include "gb_text.h"

#include <cstdio>

#include <windows.h>

namespace orvatool {

std::string GbToUtf8(const std::string& gb, BadByte bad)
{
    // A character at a time, so that one bad byte is shown as such and the rest still converts.
    std::string out;
    for (std::size_t i = 0; i < gb.size();) {
        const unsigned char c = static_cast<unsigned char>(gb[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        wchar_t wide[2];
        int n = 0;
        if (i + 1 < gb.size()) n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, gb.data() + i, 2, wide, 2);
        if (n == 1) {
            char utf8[8];
            const int m = WideCharToMultiByte(CP_UTF8, 0, wide, 1, utf8, sizeof utf8, nullptr, nullptr);
            out.append(utf8, m);
            i += 2;
        } else if (bad == BadByte::Question) {
            out += '?';
            ++i;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            ++i;
        }
    }
    return out;
}

std::string Utf8ToGb(const std::string& utf8)
{
    if (utf8.empty()) return utf8;
    // A broken sequence becomes U+FFFD here, and a character code page 936 lacks becomes '?' below.
    int wn = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(wn, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], wn);
    // Code page 936 has nothing outside the basic plane: a surrogate pair is one character, one '?'.
    std::wstring single;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                          wide[i + 1] <= 0xDFFF;
        single += pair ? L'?' : wide[i];
        if (pair) ++i;
    }
    wide.swap(single);
    wn = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(936, 0, wide.data(), wn, nullptr, 0, "?", nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(936, 0, wide.data(), wn, &out[0], n, "?", nullptr);
    return out;
}

}  // namespace orvatool
