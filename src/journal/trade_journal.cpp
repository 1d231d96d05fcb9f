#include "journal/trade_journal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "journal/des_cipher.h"
#include "journal/journal_format.h"
#include "platform/platform.h"

namespace orva {

const char kDefaultJournalKey[] = "KDTQ5WLZEUGJXSR7";

namespace {

using journal::kMaxCipheredText;

// Formats the local time of this moment as the entry's prefix and returns its length. A five-digit
// year is the longest the fields can give, and it still fits well within the buffer.
std::size_t FormatTimePrefix(char* buffer, std::size_t size)
{
    const plat::LocalTime t = plat::GetLocalTime();
    const int n = std::snprintf(buffer, size, journal::kTimePrefixFormat,
                                unsigned{t.year}, unsigned{t.month}, unsigned{t.day},
                                unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second},
                                unsigned{t.millisecond});
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// One piece of the enciphered copy: the meaningful length as four little-endian bytes, then the
// data zero-padded to whole blocks and enciphered. The data is enciphered in the caller's buffer,
// which must have room for the padding.
void WritePiece(std::FILE* file, const DesCipher& cipher, std::uint8_t* data, std::size_t length)
{
    std::uint8_t prefix[journal::kPieceLengthBytes];
    journal::WritePieceLength(static_cast<std::uint32_t>(length), prefix);
    std::fwrite(prefix, 1, sizeof prefix, file);
    const std::size_t padded = journal::PaddedLength(length);
    if (padded == 0) return;
    std::memset(data + length, 0, padded - length);
    cipher.Encipher(data, data, padded);
    std::fwrite(data, 1, padded, file);
}

}  // namespace

bool IsValidJournalKey(const char* key)
{
    if (key == nullptr) return false;
    std::size_t n = 0;
    for (; key[n] != '\0'; ++n) {
        const char c = key[n];
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
        if (n >= 16) return false;
    }
    return n == 16;
}

void WriteJournalEntry(const char* plainPath, const char* cipherPath, const char* key,
                       const char* text)
{
    if (text == nullptr) return;
    const std::size_t textLength = std::strlen(text);

    if (std::FILE* plain = plainPath ? plat::OpenFile(plainPath, "ab") : nullptr) {
        char prefix[40];
        const std::size_t prefixLength = FormatTimePrefix(prefix, sizeof prefix);
        std::fwrite(prefix, 1, prefixLength, plain);
        std::fwrite(text, 1, textLength, plain);
        std::fwrite(journal::kLineEnd, 1, journal::kLineEndLength, plain);
        std::fclose(plain);
    }

    // A key the cipher refuses would leave it unkeyed, and enciphering with an unkeyed object would
    // write data that no key reads back; the enciphered copy is skipped instead.
    const DesCipher cipher(key);
    if (!cipher.Keyed() || cipherPath == nullptr) return;
    std::FILE* ciphered = plat::OpenFile(cipherPath, "ab");
    if (ciphered == nullptr) return;

    std::uint8_t buffer[kMaxCipheredText];

    const std::size_t prefixLength =
        FormatTimePrefix(reinterpret_cast<char*>(buffer), sizeof buffer);
    WritePiece(ciphered, cipher, buffer, prefixLength);

    const std::size_t kept = textLength < kMaxCipheredText ? textLength : kMaxCipheredText;
    std::memcpy(buffer, text, kept);
    WritePiece(ciphered, cipher, buffer, kept);

    std::memcpy(buffer, journal::kLineEnd, journal::kLineEndLength);
    WritePiece(ciphered, cipher, buffer, journal::kLineEndLength);

    std::fclose(ciphered);
}

}  // namespace orva
