// Reading an enciphered journal back: the pieces of each entry are split, deciphered and checked,
// and the entries are handed out as plain bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orva {
class DesCipher;
}

namespace journal_reader {

struct Entry {
    std::string prefix;     // "<2013-04-18 09:30:00.123> "
    std::string text;       // GB2312 bytes, at most 1024 of them (the writer cuts longer texts)
};

struct ReadResult {
    std::vector<Entry> entries;     // every entry read before an error
    bool ok = true;
    std::string error;              // why reading stopped, with the byte offset
};

// Splits and deciphers a whole file. A file that ends inside a piece is reported as truncated; a
// piece whose length or deciphered contents cannot be a journal's (which is also what a wrong key
// gives) is reported as malformed.
ReadResult ReadJournal(const std::vector<std::uint8_t>& file, const orva::DesCipher& cipher);

// GB2312 to UTF-8. A byte that does not begin a valid character (a text cut inside a two-byte
// character ends with one) is written as \xNN so that nothing is silently dropped.
std::string Gb2312ToUtf8(const std::string& text);

}  // namespace journal_reader
