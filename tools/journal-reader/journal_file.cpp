// Sections: the buffered input; the enciphered journal's pieces; the plain journal's entries; whole
// files in memory; the time prefix.
#include "journal_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "journal/des_cipher.h"

namespace journal_reader {
namespace {

using namespace orva::journal;

// The buffer's first size, and how much a plain entry longer than the buffer grows it by.
constexpr std::size_t kFirstBuffer = std::size_t{64} << 10;
constexpr std::size_t kChunk = std::size_t{1} << 20;

std::string At(std::uint64_t offset)
{
    return " at byte " + std::to_string(offset);
}

// Consumes exactly count digits and moves at past them. On failure at and value are left part way,
// so both are usable only after true.
bool Digits(const char* s, std::size_t size, std::size_t& at, std::size_t count, int& value)
{
    value = 0;
    for (std::size_t i = 0; i < count; ++i, ++at) {
        if (at >= size || s[at] < '0' || s[at] > '9') return false;
        value = value * 10 + (s[at] - '0');
    }
    return true;
}

bool Char(const char* s, std::size_t size, std::size_t& at, char c)
{
    if (at >= size || s[at] != c) return false;
    ++at;
    return true;
}

// The length of the time prefix at the start of the available bytes, or 0 if none begins there.
std::size_t PrefixAt(const std::uint8_t* at, std::size_t available)
{
    // The first byte is tested before any parsing because PlainReader::Next calls this for each CR
    // LF it meets inside a text.
    if (available == 0 || at[0] != '<') return 0;
    // With fewer than kShortestPrefix bytes available the loop does not run and the result is 0.
    const std::size_t most = std::min(kLongestPrefix, available);
    for (std::size_t length = kShortestPrefix; length <= most; ++length) {
        // A prefix ends in "> ", so the '>' must be the last byte but one: "<2013-04-18
        // 09:30:00.123> " is 26 bytes long with its '>' at index 24. Other lengths are skipped
        // without a full parse.
        if (at[length - 2] != '>') continue;
        Moment moment;
        if (ParsePrefix(reinterpret_cast<const char*>(at), length, moment)) return length;
    }
    return 0;
}

std::string ReadError()
{
    return std::string("cannot be read: ") + std::strerror(errno);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The buffered input

Buffered::Buffered(std::istream& in) : in_(in), buffer_(kFirstBuffer) {}

// May move or reallocate the buffer, so a pointer taken from At() before this call must be fetched
// again after it.
std::size_t Buffered::Want(std::size_t n)
{
    if (Available() >= n || ended_) return Available();
    // The room from the read position to the buffer's end is too small, so the unread bytes move
    // to the front; the buffer grows only if n exceeds its whole size. With 65536 bytes, pos_
    // 65000 and n 1000, the last 536 bytes move to the front and nothing is resized.
    if (buffer_.size() - pos_ < n) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        if (buffer_.size() < n) buffer_.resize(n);
    }
    // The step above left room for n bytes behind pos_, so each read here asks for at least one
    // byte. It asks for all the free space, not just the missing part, which keeps reads few.
    while (Available() < n && !ended_) {
        in_.read(reinterpret_cast<char*>(buffer_.data() + end_),
                 static_cast<std::streamsize>(buffer_.size() - end_));
        const std::size_t got = static_cast<std::size_t>(in_.gcount());
        end_ += got;
        if (in_.bad()) failed_ = true;
        // A read that comes up short sets the stream's fail bit as well as its end bit. Its bytes
        // were already added to end_, so the last partial chunk is kept.
        if (!in_) ended_ = true;
    }
    return Available();
}

// n must not exceed Available(); nothing checks it here. offset_ is kept apart from pos_ because
// Want sets pos_ back to 0 when it moves the bytes.
void Buffered::Take(std::size_t n)
{
    pos_ += n;
    offset_ += n;
}

// Also true after a read error with nothing left in the buffer, so callers ask ReadFailed() to
// tell the two apart.
bool Buffered::AtEnd()
{
    return Want(1) == 0;
}

// why must not be empty, since Failed() is judged by the error text alone. The false result lets
// callers fail and return in one statement.
bool EntryReader::Fail(const std::string& why)
{
    error_ = why;
    return false;
}

// ---------------------------------------------------------------------------------------------
// The enciphered journal's pieces

CipheredReader::CipheredReader(Buffered& in, const orva::DesCipher& cipher)
    : in_(in), cipher_(cipher), plain_(PaddedLength(kMaxCipheredText))
{
}

// Reads one piece into data (its meaningful bytes).
bool CipheredReader::Piece(const char* name, std::size_t least, std::size_t most, std::string& data)
{
    const std::uint64_t start = in_.Offset();
    const std::size_t have = in_.Want(kPieceLengthBytes);
    if (have < kPieceLengthBytes) {
        if (in_.ReadFailed()) return Fail(ReadError() + At(start));
        return Fail(std::string("truncated file: the length of the ") + name + " is cut short" + At(start));
    }
    const std::uint32_t length = ReadPieceLength(in_.At());
    // The length is checked before anything is sized by it, so a garbage value can neither make
    // the buffer grow nor overrun plain_, which has room for kMaxCipheredText bytes and their
    // padding.
    if (length > most || length < least) {
        const bool over = length > most;
        return Fail(std::string("malformed file or wrong key: the ") + name + " claims " +
                    std::to_string(length) + " bytes, " + (over ? "at most " : "at least ") +
                    std::to_string(over ? most : least) + (over ? " are possible" : " are needed") +
                    At(start));
    }
    const std::size_t padded = PaddedLength(length);
    const std::size_t whole = kPieceLengthBytes + padded;
    // Length and contents are requested together so that they lie side by side in the buffer.
    // Nothing has been taken yet, so Available() below still includes the length bytes and the
    // subtraction cannot wrap.
    if (in_.Want(whole) < whole) {
        if (in_.ReadFailed()) return Fail(ReadError() + At(start));
        return Fail(std::string("truncated file: the ") + name + " needs " + std::to_string(padded) +
                    " bytes, " + std::to_string(in_.Available() - kPieceLengthBytes) + " are left" +
                    At(start));
    }
    cipher_.Decipher(plain_.data(), in_.At() + kPieceLengthBytes, padded);
    for (std::size_t i = length; i < padded; ++i) {
        if (plain_[i] != 0)
            return Fail(std::string("malformed file or wrong key: the ") + name +
                        " is not zero-padded after deciphering" + At(start));
    }
    data.assign(reinterpret_cast<const char*>(plain_.data()), length);
    // Taken only once the piece has passed its checks; data is a copy, so it outlives the buffer's
    // next move.
    in_.Take(whole);
    return true;
}

// Takes three pieces in fixed order: prefix, text, line end. On failure entry may be partly
// overwritten, and each later call returns false at once because the error stays set.
bool CipheredReader::Next(Entry& entry)
{
    if (Failed()) return false;
    // The input may end only here, between entries; an end inside a piece is reported by Piece as
    // truncation.
    if (in_.AtEnd()) return in_.ReadFailed() ? Fail(ReadError() + At(in_.Offset())) : false;
    const std::uint64_t start = in_.Offset();
    entry.offset = start;
    std::string lineEnd;
    if (!Piece("time prefix", kShortestPrefix, kLongestPrefix, entry.prefix) ||
        !Piece("text", 0, kMaxCipheredText, entry.text) ||
        !Piece("line end", kLineEndLength, kLineEndLength, lineEnd))
        return false;
    Moment moment;
    const std::string number = std::to_string(count_ + 1);
    if (!ParsePrefix(entry.prefix, moment) || lineEnd != kLineEnd)
        return Fail("malformed file or wrong key: entry " + number + " has no time prefix or line end" +
                    At(start));
    // The writer is handed a zero-terminated text, so a zero byte in one can only come from a
    // damaged block (a changed byte garbles the eight bytes of its block).
    if (entry.text.find('\0') != std::string::npos)
        return Fail("malformed file: the text of entry " + number +
                    " holds a zero byte, which no journal text can" + At(start));
    // The size is the only sign of a cut, so a text of exactly kMaxCipheredText bytes is marked
    // even if nothing was lost.
    entry.cut = entry.text.size() == kMaxCipheredText;
    ++count_;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The plain journal's entries

bool PlainReader::Next(Entry& entry)
{
    if (Failed()) return false;
    const std::uint64_t start = in_.Offset();
    const std::string number = std::to_string(count_ + 1);
    // Getting fewer bytes than asked is no error, as the last entry may be shorter than
    // kLongestPrefix.
    const std::size_t have = in_.Want(kLongestPrefix);
    if (have == 0) return in_.ReadFailed() ? Fail(ReadError() + At(start)) : false;
    const std::size_t prefix = PrefixAt(in_.At(), have);
    if (prefix == 0)
        return Fail("malformed file: entry " + number + " does not begin with a time prefix" + At(start));

    // Offsets below are counted from the entry's start, which stays at the buffer's read position
    // while the buffer fills behind it.
    const std::size_t longest = prefix + kMaxPlainText + kLineEndLength;
    // Everything before scan has been searched already, so a long entry is not searched again from
    // its start after each refill.
    std::size_t scan = prefix;
    for (;;) {
        const std::uint8_t* base = in_.At();
        std::size_t available = in_.Available();
        const void* cr = scan < available ? std::memchr(base + scan, '\r', available - scan) : nullptr;
        if (cr == nullptr) {
            scan = available;
            if (available >= longest)
                return Fail("malformed file: entry " + number + " has no line end within " +
                            std::to_string(kMaxPlainText >> 20) + " MiB, more than any journal text" +
                            At(start));
            // No more bytes than before means that the input has ended or failed. When a full
            // first buffer of 65536 bytes holds no CR, this asks for 1114112.
            if (in_.Want(available + kChunk) > available) continue;
            if (in_.ReadFailed()) return Fail(ReadError() + At(start));
            return Fail("truncated file: entry " + number + " has no line end" + At(start));
        }
        const std::size_t at = static_cast<const std::uint8_t*>(cr) - base;
        // The byte after the CR, and enough behind it to see whether the next entry begins there.
        const std::size_t wanted = at + kLineEndLength + kLongestPrefix;
        if (available < wanted) {
            available = in_.Want(wanted);
            base = in_.At();
        }
        // The CR is the last byte of the input, so its LF is missing.
        if (at + 1 >= available) {
            if (in_.ReadFailed()) return Fail(ReadError() + At(start));
            return Fail("truncated file: entry " + number + " has no line end" + At(start));
        }
        const std::size_t next = at + kLineEndLength;
        // More than next bytes were asked for above, so next == available means the input stopped
        // right after this line end. Otherwise a prefix must follow, or the CR LF belongs to the
        // text.
        if (base[at + 1] == '\n' && (next == available || PrefixAt(base + next, available - next) != 0)) {
            entry.offset = start;
            entry.prefix.assign(reinterpret_cast<const char*>(base), prefix);
            // The search began behind the prefix, so at is never less than prefix; an empty text
            // has them equal.
            entry.text.assign(reinterpret_cast<const char*>(base) + prefix, at - prefix);
            entry.cut = false;
            in_.Take(next);
            ++count_;
            return true;
        }
        // Goes on just behind this CR, so that in CR CR LF the second CR is still tried.
        scan = at + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Whole files in memory

namespace {

// A null cipher selects the plain reader. The entries read before an error stay in the result
// beside it.
ReadResult ReadAll(const std::vector<std::uint8_t>& file, const orva::DesCipher* cipher)
{
    std::istringstream stream(std::string(file.begin(), file.end()));
    Buffered in(stream);
    ReadResult result;
    auto collect = [&](EntryReader& reader) {
        Entry entry;
        while (reader.Next(entry)) result.entries.push_back(entry);
        result.ok = !reader.Failed();
        result.error = reader.Error();
    };
    if (cipher != nullptr) {
        CipheredReader reader(in, *cipher);
        collect(reader);
    } else {
        PlainReader reader(in);
        collect(reader);
    }
    return result;
}

}  // namespace

ReadResult ReadJournal(const std::vector<std::uint8_t>& file, const orva::DesCipher& cipher)
{
    return ReadAll(file, &cipher);
}

ReadResult ReadPlainJournal(const std::vector<std::uint8_t>& file)
{
    return ReadAll(file, nullptr);
}

FileKind SniffKind(const std::uint8_t* start, std::size_t size)
{
    if (size == 0) return FileKind::Empty;
    if (PrefixAt(start, size) != 0) return FileKind::Plain;
    if (size >= kPieceLengthBytes) {
        const std::uint32_t first = ReadPieceLength(start);
        // An enciphered journal opens with the length of its time prefix. Nothing is deciphered
        // here, so a wrong key shows only when entries are read.
        if (first >= kShortestPrefix && first <= kLongestPrefix) return FileKind::Ciphered;
    }
    return FileKind::Unknown;
}

FileKind SniffKind(const std::vector<std::uint8_t>& file)
{
    return SniffKind(file.data(), file.size());
}

// ---------------------------------------------------------------------------------------------
// The time prefix

std::int64_t Moment::Milliseconds() const
{
    // Days from the civil calendar (proleptic Gregorian), counted from 1970-01-01.
    const int y = year - (month <= 2 ? 1 : 0);
    // Division truncates toward zero, so negative years are shifted first: January of year 0 has y
    // = -1, which gives era -1 and yoe 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // Months count from March = 0 to February = 11, which puts a leap day at the end of the year.
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2013-04-18: era 5, yoe 13, doy 48, doe 4796, days 15813.
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return days * 86400000 + MillisecondOfDay();
}

std::int64_t Moment::MillisecondOfDay() const
{
    // The LL factor makes the product 64 bits wide; 09:30:00.123 gives 34200123.
    return ((hour * 60 + minute) * 60 + second) * 1000LL + millisecond;
}

bool ParsePrefix(const std::string& prefix, Moment& m)
{
    return ParsePrefix(prefix.data(), prefix.size(), m);
}

// n must be the prefix's exact length, as bytes left over make it fail. m is filled while parsing,
// so after false it may hold some of the fields.
bool ParsePrefix(const char* p, std::size_t n, Moment& m)
{
    std::size_t at = 0;
    if (!Char(p, n, at, '<')) return false;
    std::size_t yearDigits = 0;
    while (at + yearDigits < n && p[at + yearDigits] >= '0' && p[at + yearDigits] <= '9') ++yearDigits;
    if (yearDigits < 1 || yearDigits > 5) return false;
    const bool ok = Digits(p, n, at, yearDigits, m.year) && Char(p, n, at, '-') &&
                    Digits(p, n, at, 2, m.month) && Char(p, n, at, '-') &&
                    Digits(p, n, at, 2, m.day) && Char(p, n, at, ' ') &&
                    Digits(p, n, at, 2, m.hour) && Char(p, n, at, ':') &&
                    Digits(p, n, at, 2, m.minute) && Char(p, n, at, ':') &&
                    Digits(p, n, at, 2, m.second) && Char(p, n, at, '.') &&
                    Digits(p, n, at, 3, m.millisecond) && Char(p, n, at, '>') &&
                    Char(p, n, at, ' ') && at == n;
    // The day is not checked against its month: February 31 passes, and Milliseconds() counts it
    // on into March.
    return ok && m.month >= 1 && m.month <= 12 && m.day >= 1 && m.day <= 31 && m.hour < 24 &&
           m.minute < 60 && m.second < 60;
}

}  // namespace journal_reader
