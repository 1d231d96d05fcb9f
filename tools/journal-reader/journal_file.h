// Reading a journal back: the enciphered copy (tradeodr.dat) split into its pieces, deciphered and
// checked, and the plain copy (tradeodr.txt) split into its entries; the entries are handed out as
// plain bytes. Also the time prefix as a moment, and GB2312 text turned into UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orva {
class DesCipher;
}

namespace journal_reader {

// The enciphered copy holds at most this many bytes of an entry's text; the plain copy holds all.
constexpr std::size_t kMaxCipheredText = 1024;

struct Entry {
    std::string prefix;     // "<2013-04-18 09:30:00.123> "
    std::string text;       // GB2312 bytes (in the enciphered copy at most 1024 of them)
    std::size_t offset = 0; // where the entry begins in its file
};

struct ReadResult {
    std::vector<Entry> entries;     // every entry read before an error
    bool ok = true;
    std::string error;              // why reading stopped, with the byte offset
};

// Splits and deciphers a whole enciphered journal. A file that ends inside a piece is reported as
// truncated; a piece whose length or deciphered contents cannot be a journal's (which is also what a
// wrong key gives) is reported as malformed.
ReadResult ReadJournal(const std::vector<std::uint8_t>& file, const orva::DesCipher& cipher);

// Splits a whole plain journal. An entry ends at a CR LF that is followed by the next entry's time
// prefix or by the end of the file, so a text that itself holds CR LF is kept whole.
ReadResult ReadPlainJournal(const std::vector<std::uint8_t>& file);

// What the first bytes of a file say it is.
enum class FileKind { Empty, Ciphered, Plain, Unknown };
FileKind SniffKind(const std::vector<std::uint8_t>& file);

// A moment as the time prefix writes it. Days and milliseconds make it one number to compare and
// subtract across midnight and month ends.
struct Moment {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    std::int64_t Milliseconds() const;   // since 1970-01-01 00:00:00.000
    std::int64_t MillisecondOfDay() const;
};

// Parses "<Y-MM-DD HH:MM:SS.mmm> " exactly as the writer forms it (a year of one to five digits).
bool ParsePrefix(const std::string& prefix, Moment& moment);

// GB2312 to UTF-8. A byte that does not begin a valid character (a text cut inside a two-byte
// character ends with one) is written as \xNN so that nothing is silently dropped.
std::string Gb2312ToUtf8(const std::string& text);

}  // namespace journal_reader
