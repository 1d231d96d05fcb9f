// Natively a terminal takes the UTF-8 bytes as they are.
#include "console_text.h"

namespace orvatool {

void UseUtf8Console() {}

void WriteText(std::FILE* stream, const std::string& utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stream); }

}  // namespace orvatool
