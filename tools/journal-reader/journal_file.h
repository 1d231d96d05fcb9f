// Reading a journal back, an entry at a time: the enciphered copy (tradeodr.dat) split into its
// pieces, deciphered and checked, and the plain copy (tradeodr.txt) split into its entries. A file
// is read through one buffer that holds what the current entry needs, so memory stays the same
// however long the file; input that cannot be a journal (an endless stream of zeros, say) is given
// up after one entry's worth of bytes. Also the time prefix as a moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "block_decipher.h"
#include "journal/journal_format.h"

namespace orva {
class DesCipher;
}

namespace journal_reader {

using orva::journal::kMaxCipheredText;

struct Entry {
    std::string prefix;          // "<2013-04-18 09:30:00.123> "
    std::string text;            // GB2312 bytes (in the enciphered copy at most 1024 of them)
    std::uint64_t offset = 0;    // where the entry begins in its file
    // From the enciphered copy, with as many bytes as it keeps: the text may have been longer.
    bool cut = false;
};

// A stream read in large chunks through a buffer that grows only as far as one request needs.
class Buffered {
public:
    explicit Buffered(std::istream& in);

    // Makes at least n bytes available from the read position, fewer only at the end of the input
    // or after a read error; returns how many are.
    std::size_t Want(std::size_t n);
    std::size_t Available() const { return end_ - pos_; }
    const std::uint8_t* At() const { return buffer_.data() + pos_; }
    void Take(std::size_t n);
    std::uint64_t Offset() const { return offset_; }
    // True once the input is used up (nothing buffered and nothing more to read).
    bool AtEnd();
    bool ReadFailed() const { return failed_; }

private:
    std::istream& in_;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0, end_ = 0;
    std::uint64_t offset_ = 0;
    bool ended_ = false, failed_ = false;
};

// Entries one after another. Next gives false at the end of the file and where reading stops on
// damage; Failed and Error then say which and why (with the byte offset).
class EntryReader {
public:
    virtual ~EntryReader() = default;
    virtual bool Next(Entry& entry) = 0;
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    std::size_t Count() const { return count_; }   // entries handed out so far

protected:
    bool Fail(const std::string& why);
    std::string error_;
    std::size_t count_ = 0;
};

// The enciphered copy. A file that ends inside a piece is reported as truncated; a piece whose
// length or deciphered contents cannot be a journal's (which is also what a wrong key gives) is
// reported as malformed.
class CipheredReader : public EntryReader {
public:
    CipheredReader(Buffered& in, const orva::DesCipher& cipher);
    bool Next(Entry& entry) override;

private:
    bool Piece(const char* name, std::size_t least, std::size_t most, std::string& data);
    Buffered& in_;
    BlockDecipher cipher_;
    std::vector<std::uint8_t> plain_;
};

// The plain copy. An entry ends at a CR LF that is followed by the next entry's time prefix or by
// the end of the file, so a text that itself holds CR LF is kept whole.
class PlainReader : public EntryReader {
public:
    explicit PlainReader(Buffered& in) : in_(in) {}
    bool Next(Entry& entry) override;

private:
    Buffered& in_;
};

// A whole file at once, for callers that hold it in memory.
struct ReadResult {
    std::vector<Entry> entries;     // every entry read before an error
    bool ok = true;
    std::string error;              // why reading stopped, with the byte offset
};
ReadResult ReadJournal(const std::vector<std::uint8_t>& file, const orva::DesCipher& cipher);
ReadResult ReadPlainJournal(const std::vector<std::uint8_t>& file);

// What the first bytes of a file say it is; the first kLongestPrefix bytes are enough.
enum class FileKind { Empty, Ciphered, Plain, Unknown };
FileKind SniffKind(const std::uint8_t* start, std::size_t size);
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
bool ParsePrefix(const char* prefix, std::size_t length, Moment& moment);

}  // namespace journal_reader
