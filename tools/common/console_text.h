// Text to standard output and standard error, as the tools print it: UTF-8 everywhere.
//
// Under Windows a console is not a byte stream the tools can hand UTF-8 to. The C runtime's text
// stream decodes each byte with its locale's code page before the console sees it (in the "C"
// locale one byte is one character, so "维德通商" shows as "ç»´å¾·é€šå•†"), whatever the console's
// output code page; and in binary mode an unbuffered stream writes a byte at a time, which the
// console cannot put together into characters. So on a console the text goes out as UTF-16
// through the console itself; to a file or a pipe it goes out as the UTF-8 bytes it is.
#pragma once

#include <cstdio>
#include <string>

#ifdef __MINGW_PRINTF_FORMAT
#define ORVA_TOOL_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#else
#define ORVA_TOOL_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

namespace orvatool {

// Once, at the start: under Windows, a console's input and output code pages are set to UTF-8
// for what still reaches it through the C runtime, and given back at exit, so that the console
// the user goes on working in is left as it was. Nothing natively.
void UseUtf8Console();

// Writes UTF-8 text to stdout or stderr (any other stream gets the bytes). What the stream holds
// is flushed first, so that the order of everything written stays. A character cut between two
// calls is put together again; a byte that breaks UTF-8 shows as U+FFFD on a console.
void WriteText(std::FILE* stream, const std::string& utf8);

// The same, of a printf form.
void PrintText(std::FILE* stream, const char* format, ...) ORVA_TOOL_PRINTF(2, 3);

#ifdef _WIN32
// What WriteText hands a console for a text: `carry` (the bytes an earlier call left) and the
// text as UTF-16, with a CR before each LF that lacks one, as the C runtime's text stream puts
// it; an incomplete UTF-8 sequence at the end is left in `carry` for the next call instead.
std::wstring ConsoleUnits(std::string& carry, const std::string& utf8);
#endif

}  // namespace orvatool
