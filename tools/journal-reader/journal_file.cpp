#include "journal_file.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "journal/des_cipher.h"

namespace journal_reader {
namespace {

// The longest time prefix the writer can form (five-digit year) is 27 bytes; the text piece holds at
// most 1024 bytes; the line end is always 2.
constexpr std::uint32_t kMaxPrefix = 27;
constexpr std::uint32_t kMaxText = 1024;

std::string At(std::size_t offset)
{
    return " at byte " + std::to_string(offset);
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
        const std::uint32_t length = file_[at_] | (file_[at_ + 1] << 8) | (file_[at_ + 2] << 16) |
                                     (static_cast<std::uint32_t>(file_[at_ + 3]) << 24);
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

}  // namespace

ReadResult ReadJournal(const std::vector<std::uint8_t>& file, const orva::DesCipher& cipher)
{
    ReadResult result;
    PieceReader reader(file, cipher);
    while (!reader.AtEnd()) {
        const std::size_t start = reader.Offset();
        Entry entry;
        std::string lineEnd;
        if (!reader.Next("time prefix", kMaxPrefix, entry.prefix, result.error) ||
            !reader.Next("text", kMaxText, entry.text, result.error) ||
            !reader.Next("line end", 2, lineEnd, result.error)) {
            result.ok = false;
            break;
        }
        if (entry.prefix.size() < 3 || entry.prefix.front() != '<' ||
            entry.prefix.compare(entry.prefix.size() - 2, 2, "> ") != 0 || lineEnd != "\r\n") {
            result.ok = false;
            result.error = "malformed file or wrong key: entry " +
                           std::to_string(result.entries.size() + 1) +
                           " has no time prefix or line end" + At(start);
            break;
        }
        result.entries.push_back(std::move(entry));
    }
    return result;
}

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

}  // namespace journal_reader
