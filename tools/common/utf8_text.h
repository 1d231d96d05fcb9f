// The rule of well-formed UTF-8, once for every tool.
#pragma once

#include <cstddef>
#include <string>

namespace orvatool {

// The length of the well-formed UTF-8 sequence that starts at text[at] (1 for an ASCII byte), or
// 0 when none does: a stray continuation byte, a cut sequence, an overlong form, a surrogate or a
// value past U+10FFFF.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at);

// The byte offset of the first byte that breaks UTF-8, or -1 when the whole text is sound.
long Utf8ErrorAt(const std::string& text);

}  // namespace orvatool
