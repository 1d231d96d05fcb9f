// Sections: the enciphered journal's pieces; the plain journal's entries; the time prefix; GB2312 to
// UTF-8 (iconv on POSIX, the Windows code page functions on Windows).
#include "journal_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "journal/des_cipher.h"

namespace journal_reader {
namespace {

// The longest time prefix the writer can form (five-digit year) is 27 bytes; the text piece holds at
// most 1024 bytes; the line end is always 2.
constexpr std::uint32_t kMaxPrefix = 27;
constexpr std::uint32_t kShortestPrefix = 24;   // a one-digit year

std::string At(std::size_t offset)
{
    return " at byte " + std::to_string(offset);
}

std::uint32_t ReadLength(const std::vector<std::uint8_t>& file, std::size_t at)
{
    return file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) |
           (static_cast<std::uint32_t>(file[at + 3]) << 24);
}

class PieceReader {
public:
    PieceReader(const std::vector<std::uint8_t>& file, const orva::DesCipher& cipher)
        : file_(file), cipher_(cipher) {}

    bool AtEnd() const { return at_ == file_.size(); }
    std::size_t Offset() const { return at_; }

    // Reads one piece into data (its meaningful bytes). On failure error says why.
    bool Next(const char* name, std::uint32_t maxLength, std::string& data, std::string& error)
    {
        const std::size_t start = at_;
        if (file_.size() - at_ < 4) {
            error = std::string("truncated file: the length of the ") + name + " is cut short" + At(start);
            return false;
        }
        const std::uint32_t length = ReadLength(file_, at_);
        if (length > maxLength) {
            error = std::string("malformed file or wrong key: the ") + name + " claims " +
                    std::to_string(length) + " bytes, at most " + std::to_string(maxLength) +
                    " are possible" + At(start);
            return false;
        }
        const std::size_t padded = (length + 7u) / 8u * 8u;
        if (file_.size() - at_ - 4 < padded) {
            error = std::string("truncated file: the ") + name + " needs " + std::to_string(padded) +
                    " bytes, " + std::to_string(file_.size() - at_ - 4) + " are left" + At(start);
            return false;
        }
        std::vector<std::uint8_t> plain(padded);
        cipher_.Decipher(plain.data(), file_.data() + at_ + 4, padded);
        for (std::size_t i = length; i < padded; ++i) {
            if (plain[i] != 0) {
                error = std::string("malformed file or wrong key: the ") + name +
                        " is not zero-padded after deciphering" + At(start);
                return false;
            }
        }
        data.assign(plain.begin(), plain.begin() + length);
        at_ += 4 + padded;
        return true;
    }

private:
    const std::vector<std::uint8_t>& file_;
    const orva::DesCipher& cipher_;
    std::size_t at_ = 0;
};

bool Digits(const std::string& s, std::size_t& at, std::size_t count, int& value)
{
    value = 0;
    for (std::size_t i = 0; i < count; ++i, ++at) {
        if (at >= s.size() || s[at] < '0' || s[at] > '9') return false;
        value = value * 10 + (s[at] - '0');
    }
    return true;
}

bool Char(const std::string& s, std::size_t& at, char c)
{
    if (at >= s.size() || s[at] != c) return false;
    ++at;
    return true;
}

// The length of the time prefix that begins at offset at of the file, or 0 if none does.
std::size_t PrefixAt(const std::vector<std::uint8_t>& file, std::size_t at)
{
    if (at >= file.size() || file[at] != '<') return 0;
    const std::size_t available = std::min<std::size_t>(kMaxPrefix, file.size() - at);
    for (std::size_t length = kShortestPrefix; length <= available; ++length) {
        if (file[at + length - 2] != '>') continue;
        Moment moment;
        if (ParsePrefix(std::string(file.begin() + at, file.begin() + at + length), moment)) return length;
    }
    return 0;
}

}  // namespace

ReadResult ReadJournal(const std::vector<std::uint8_t>& file, const orva::DesCipher& cipher)
{
    ReadResult result;
    PieceReader reader(file, cipher);
    while (!reader.AtEnd()) {
        const std::size_t start = reader.Offset();
        Entry entry;
        entry.offset = start;
        std::string lineEnd;
        if (!reader.Next("time prefix", kMaxPrefix, entry.prefix, result.error) ||
            !reader.Next("text", kMaxCipheredText, entry.text, result.error) ||
            !reader.Next("line end", 2, lineEnd, result.error)) {
            result.ok = false;
            break;
        }
        Moment moment;
        const std::string number = std::to_string(result.entries.size() + 1);
        if (!ParsePrefix(entry.prefix, moment) || lineEnd != "\r\n") {
            result.ok = false;
            result.error = "malformed file or wrong key: entry " + number +
                           " has no time prefix or line end" + At(start);
            break;
        }
        // The writer is handed a zero-terminated text, so a zero byte in one can only come from a
        // damaged block (a changed byte garbles the eight bytes of its block).
        if (entry.text.find('\0') != std::string::npos) {
            result.ok = false;
            result.error = "malformed file: the text of entry " + number +
                           " holds a zero byte, which no journal text can" + At(start);
            break;
        }
        result.entries.push_back(std::move(entry));
    }
    return result;
}

ReadResult ReadPlainJournal(const std::vector<std::uint8_t>& file)
{
    ReadResult result;
    std::size_t at = 0;
    while (at < file.size()) {
        const std::size_t prefixLength = PrefixAt(file, at);
        if (prefixLength == 0) {
            result.ok = false;
            result.error = "malformed file: entry " + std::to_string(result.entries.size() + 1) +
                           " does not begin with a time prefix" + At(at);
            break;
        }
        Entry entry;
        entry.offset = at;
        entry.prefix.assign(file.begin() + at, file.begin() + at + prefixLength);
        const std::size_t textStart = at + prefixLength;
        std::size_t end = textStart;
        bool found = false;
        for (;; ++end) {
            while (end + 1 < file.size() && !(file[end] == '\r' && file[end + 1] == '\n')) ++end;
            if (end + 1 >= file.size()) break;
            if (end + 2 == file.size() || PrefixAt(file, end + 2) != 0) {
                found = true;
                break;
            }
        }
        if (!found) {
            result.ok = false;
            result.error = "truncated file: entry " + std::to_string(result.entries.size() + 1) +
                           " has no line end" + At(at);
            break;
        }
        entry.text.assign(file.begin() + textStart, file.begin() + end);
        result.entries.push_back(std::move(entry));
        at = end + 2;
    }
    return result;
}

FileKind SniffKind(const std::vector<std::uint8_t>& file)
{
    if (file.empty()) return FileKind::Empty;
    if (PrefixAt(file, 0) != 0) return FileKind::Plain;
    if (file.size() >= 4) {
        const std::uint32_t first = ReadLength(file, 0);
        if (first >= kShortestPrefix && first <= kMaxPrefix) return FileKind::Ciphered;
    }
    return FileKind::Unknown;
}

std::int64_t Moment::Milliseconds() const
{
    // Days from the civil calendar (proleptic Gregorian), counted from 1970-01-01.
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int mp = (month + 9) % 12;
    const int doy = (153 * mp + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
    return days * 86400000 + MillisecondOfDay();
}

std::int64_t Moment::MillisecondOfDay() const
{
    return ((hour * 60 + minute) * 60 + second) * 1000LL + millisecond;
}

bool ParsePrefix(const std::string& prefix, Moment& m)
{
    std::size_t at = 0;
    if (!Char(prefix, at, '<')) return false;
    std::size_t yearDigits = 0;
    while (at + yearDigits < prefix.size() && prefix[at + yearDigits] >= '0' && prefix[at + yearDigits] <= '9')
        ++yearDigits;
    if (yearDigits < 1 || yearDigits > 5) return false;
    const bool ok = Digits(prefix, at, yearDigits, m.year) && Char(prefix, at, '-') &&
                    Digits(prefix, at, 2, m.month) && Char(prefix, at, '-') &&
                    Digits(prefix, at, 2, m.day) && Char(prefix, at, ' ') &&
                    Digits(prefix, at, 2, m.hour) && Char(prefix, at, ':') &&
                    Digits(prefix, at, 2, m.minute) && Char(prefix, at, ':') &&
                    Digits(prefix, at, 2, m.second) && Char(prefix, at, '.') &&
                    Digits(prefix, at, 3, m.millisecond) && Char(prefix, at, '>') &&
                    Char(prefix, at, ' ') && at == prefix.size();
    return ok && m.month >= 1 && m.month <= 12 && m.day >= 1 && m.day <= 31 && m.hour < 24 &&
           m.minute < 60 && m.second < 60;
}

#ifdef _WIN32

std::string Gb2312ToUtf8(const std::string& text)
{
    // Converted a character at a time, so that one bad byte is shown escaped and the rest still
    // converts; code page 936 holds GB2312 with the same bytes.
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        wchar_t wide[2];
        int n = 0;
        if (i + 1 < text.size())
            n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, text.data() + i, 2, wide, 2);
        if (n == 1) {
            char utf8[8];
            const int m = WideCharToMultiByte(CP_UTF8, 0, wide, 1, utf8, sizeof utf8, nullptr, nullptr);
            out.append(utf8, m);
            i += 2;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
            ++i;
        }
    }
    return out;
}

#else

std::string Gb2312ToUtf8(const std::string& text)
{
    std::string out;
    iconv_t cd = iconv_open("UTF-8", "GB2312");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without the converter the bytes are shown escaped rather than passed through as if UTF-8.
        for (unsigned char c : text) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(escaped);
        }
        return out;
    }
    std::vector<char> input(text.begin(), text.end());
    char* in = input.data();
    std::size_t inLeft = input.size();
    char buffer[256];
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, o);
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(*in));
            out += escaped;
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

#endif

}  // namespace journal_reader
