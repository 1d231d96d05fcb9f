#include "protocol/reply_scanner.h"

#include <charconv>
#include <system_error>

#include <cstdlib>
#include <cstring>
#include <string>

namespace orva {

const char kUnrecognisedReplyText[] = "服务器返回的结果无法识别";

bool IsDoubleByteChar(const char* p)
{
    unsigned char lead = static_cast<unsigned char>(p[0]);
    if (lead < 0x81 || lead > 0xFE) return false;
    unsigned char trail = static_cast<unsigned char>(p[1]);
    return trail >= 0x40 && trail <= 0xFE;
}

const char* FindTag(const char* from, const char* tag)
{
    if (from == nullptr || tag == nullptr) return nullptr;
    return std::strstr(from, tag);
}

void ExtractValue(const char* start, char terminator, char* dest, std::size_t size)
{
    if (size == 0) return;
    const std::size_t limit = size - 1;
    std::size_t i = 0;
    while (start[i] != terminator && start[i] != '\0') {
        if (i < limit) dest[i] = start[i];
        // The second byte of a two-byte character is never a terminator, so it is copied with its
        // first byte; the byte limit may still fall between the two.
        if (IsDoubleByteChar(start + i)) {
            ++i;
            if (i < limit) dest[i] = start[i];
        }
        ++i;
    }
    std::size_t n = i < limit ? i : limit;
    while (n > 0 && dest[n - 1] == ' ') --n;
    dest[n] = '\0';
    if (dest[0] == ' ') {
        std::size_t k = 0;
        while (dest[k] == ' ') ++k;
        std::memmove(dest, dest + k, n - k + 1);
    }
}

bool ExtractTag(const char* from, const char* tag, std::size_t skip, char* dest, std::size_t size)
{
    const char* at = FindTag(from, tag);
    if (at == nullptr) return false;
    const char* value = at + std::strlen(tag);
    // A known prefix is skipped only as far as the value reaches, never past its end.
    for (std::size_t k = 0; k < skip && *value != '<' && *value != '\0'; ++k) ++value;
    ExtractValue(value, '<', dest, size);
    return true;
}

long ReadInteger(const char* p)
{
    // Every integer the library keeps is 32 bits wide. A value beyond that range stops at its
    // limit on every build, rather than at the limit of the build's own long (32 bits on Windows,
    // 64 on Linux) and then wrapping when it is stored.
    const long value = std::strtol(p, nullptr, 10);
    if (value > 2147483647L) return 2147483647L;
    if (value < -2147483647L - 1) return -2147483647L - 1;
    return value;
}

double ReadDecimal(const char* p)
{
    // The C library would also read hexadecimal numbers, infinity and not-a-number, none of which
    // a server value may be taken for: the number is first measured by the decimal rules alone
    // (white space, sign, digits, fraction, exponent), and only that much is converted.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* q = p;
    while (*q == ' ' || (*q >= '\t' && *q <= '\r')) ++q;
    const char* start = q;
    if (*q == '+' || *q == '-') ++q;
    bool digits = false;
    while (digit(*q)) ++q, digits = true;
    if (*q == '.') {
        ++q;
        while (digit(*q)) ++q, digits = true;
    }
    if (!digits) return 0.0;
    if (*q == 'e' || *q == 'E') {
        const char* e = q + 1;
        if (*e == '+' || *e == '-') ++e;
        if (digit(*e)) {
            while (digit(*e)) ++e;
            q = e;
        }
    }
    // from_chars reads the point as a point whatever locale the host process has set, where the C
    // library would expect that locale's decimal separator.
    if (*start == '+') ++start;
    double value = 0.0;
    if (std::from_chars(start, q, value).ec != std::errc()) return 0.0;
    return value;
}

TagNumber ReadTagNumber(const char* text, const char* tag)
{
    TagNumber result;
    const char* at = FindTag(text, tag);
    if (at == nullptr) return result;
    result.found = true;
    result.value = ReadInteger(at + std::strlen(tag));
    return result;
}

Verdict JudgeReply(const ServerReply& reply, char* text, std::size_t textSize)
{
    Verdict verdict;
    auto copyText = [&](const char* source) {
        if (textSize == 0) return;
        std::size_t n = std::strlen(source);
        if (n > textSize - 1) n = textSize - 1;
        std::memcpy(text, source, n);
        text[n] = '\0';
    };
    if (!reply.completed) {
        verdict.failed = true;
        verdict.exchangeFailed = true;
        copyText(reply.failure.c_str());
        return verdict;
    }
    TagNumber code = ReadTagNumber(reply.c_str(), "<RETCODE>");
    if (!code.found || code.value == 0) return verdict;
    verdict.failed = true;
    verdict.code = code.value;
    if (!ExtractTag(reply.c_str(), "<MESSAGE>", 0, text, textSize)) copyText(kUnrecognisedReplyText);
    return verdict;
}

}  // namespace orva
