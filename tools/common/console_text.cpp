/*
 * Formats text of whatever length in full, then passes it to WriteText in one call.
 */
#include "console_text.h"

#include <cstdarg>

namespace orvatool {

void PrintText(std::FILE* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args; a long text needs this copy.
    va_copy(again, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    std::string text;
    // n excludes the NUL: 511 bytes fit, 512 need the second pass.
    if (static_cast<std::size_t>(n) < sizeof small) {
        text.assign(small, n);
    } else {
        text.resize(n + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(n);
    }
    va_end(again);
    WriteText(stream, text);
}

}  // namespace orvatool
