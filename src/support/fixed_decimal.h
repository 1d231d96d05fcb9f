// Numbers written with two decimals and a point, whatever locale the host process has chosen.
//
// A host may set its own locale, and in the C runtime that the library shares with it the printf
// family then writes the decimal separator of that locale ("1234,50"). The server and the statement
// file always expect a point, so these numbers are formatted here without the C library.
#pragma once

#include <cstddef>
#include <string>

namespace orva {

// Writes value as "%.2f" in the C locale would ("-0.50", "1234.50") and a NUL into out. Returns the
// length of the number's text, as snprintf does: a result of size or more means that the text did
// not fit, and out then holds an empty text.
std::size_t FormatFixed2(double value, char* out, std::size_t size);

// The number as "% 13.2f" in the C locale writes it: a blank in place of the sign of a value that is
// not negative, then the number right-aligned in a field of width characters.
std::string FormatFixed2Padded(double value, std::size_t width);

}  // namespace orva
