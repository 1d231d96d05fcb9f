// Conversions between the wire's GB2312 text and the UTF-8 that the simulator keeps inside.
#pragma once

#include <string>

namespace veldsim {

// Decodes GB2312 (read as GBK, its superset): a byte sequence that is not valid text becomes '?',
// so a damaged request still reaches the handlers instead of being dropped.
std::string GbToUtf8(const std::string& gb);

// Encodes UTF-8 as GB2312 (GBK for the rare character outside it); a character without a
// two-byte form becomes '?'.
std::string Utf8ToGb(const std::string& utf8);

}  // namespace veldsim
