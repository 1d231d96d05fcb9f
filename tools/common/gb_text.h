// The system's texts are GB2312 (read as code page 936, GBK, its superset, as Windows reads it);
// the tools show them and take them as UTF-8.
#pragma once

#include <string>

namespace orvatool {

// How a byte that is not part of a GB2312 character is shown.
enum class BadByte {
    Question,   // as '?', for text a user reads
    Escaped,    // as \xNN, where the exact bytes matter (a journal read back)
};

// GB2312 to UTF-8. A bad byte is shown as `bad` says and the text after it still converts.
std::string GbToUtf8(const std::string& gb, BadByte bad = BadByte::Question);

// UTF-8 to GB2312. A character without a GB2312 form, or a broken UTF-8 sequence, becomes one '?'.
std::string Utf8ToGb(const std::string& utf8);

}  // namespace orvatool
