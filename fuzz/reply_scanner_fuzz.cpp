// The reply scanner fed arbitrary reply texts: every tag the handlers look for, every value size
// and skip they use, and the promises each function makes of its output. The record walk, which
// tokenises each record once and remembers where it found each tag beyond a record, must read every
// field exactly as a plain search from the record's start does, whatever order the fields are asked
// for in and whichever of them a record is not asked for.
//
// Input: the reply text; its last bytes choose the tag, the skip, the buffer size and the
// terminator (libFuzzer's data provider takes numbers from the end, so a seed made of a real reply
// stays a real reply but for a few closing bytes).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "platform/gb_text.h"
#include "protocol/reply_scanner.h"

namespace {

const char* const kTags[] = {
    "<RETCODE>", "<MESSAGE>", "<REC>",  "<OR_N>", "<TIME>",  "<TYPE>",   "<SE_F>", "<CO_I>",
    "<PRI>",     "<QTY>",     "<BAL>",  "<WD_T>", "<STA>",   "<MA_I>",   "<CO_N>", "<CT_S>",
    "<SPREAD>",  "<CDS>",     "<CD>",   "<NAME>", "<CU_D>",  "<CU_T>",   "<TR_N>", "<TI>",
    "<TY>",      "<PR>",      "<BU_H>", "<SE_H>", "<",       "",
};

void CheckExtractTag(const std::string& text, const char* tag, std::size_t skip, std::size_t size)
{
    fuzz::ExactBuffer dest(size);
    const bool found = orva::ExtractTag(text.c_str(), tag, skip, dest.data(), dest.size());
    const std::size_t at = text.find(tag);
    FUZZ_CHECK(found == (at != std::string::npos));
    if (!found || size == 0) {
        FUZZ_CHECK(dest.Untouched());
        return;
    }
    FUZZ_CHECK(dest.Terminated());
    const std::string value(dest.data());
    FUZZ_CHECK(value.size() < size);
    FUZZ_CHECK(value.find('<') == std::string::npos);
    if (!value.empty()) {
        FUZZ_CHECK(value.front() != ' ' && value.back() != ' ');
        // The value is a piece of the reply behind the tag, never bytes from elsewhere.
        FUZZ_CHECK(text.find(value, at + std::strlen(tag)) != std::string::npos);
    }
    const long number = orva::ReadInteger(value.c_str());
    FUZZ_CHECK(number >= INT32_MIN && number <= INT32_MAX);
    // An order number read whole is the integer wherever the integer was not cut to 32 bits.
    if (number > INT32_MIN && number < INT32_MAX) {
        const orva::OrderNumber whole = orva::OrderNumber::Read(value.c_str());
        FUZZ_CHECK(whole == orva::OrderNumber::Read(std::to_string(number).c_str()));
        FUZZ_CHECK(whole.IsNone() == (number == 0));
    }
    FUZZ_CHECK(std::isfinite(orva::ReadDecimal(value.c_str())));
}

// The numbers as the C library's conversions read them, by the decimal rules alone: the scanner
// reads the short and exact ones its own way, and must give the same bits.
void CheckNumbers(const char* text)
{
    long whole = std::strtol(text, nullptr, 10);
    whole = std::min(std::max(whole, long{INT32_MIN}), long{INT32_MAX});
    FUZZ_CHECK(orva::ReadInteger(text) == whole);

    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const char* start = *p == '+' ? p + 1 : p;
    const char* q = p;
    if (*q == '+' || *q == '-') ++q;
    bool digits = false;
    while (digit(*q)) ++q, digits = true;
    if (*q == '.') {
        ++q;
        while (digit(*q)) ++q, digits = true;
    }
    if (digits && (*q == 'e' || *q == 'E')) {
        const char* e = q + 1;
        if (*e == '+' || *e == '-') ++e;
        if (digit(*e)) {
            while (digit(*e)) ++e;
            q = e;
        }
    }
    double expected = 0.0;
    if (!digits || std::from_chars(start, q, expected).ec != std::errc()) expected = 0.0;
    const double read = orva::ReadDecimal(text);
    FUZZ_CHECK(std::memcmp(&read, &expected, sizeof read) == 0);
}

void CheckJudgeReply(const std::string& text, bool completed, std::size_t capacity)
{
    orva::ServerReply reply;
    reply.completed = completed;
    if (completed) {
        reply.text = text;
    } else {
        reply.failure = text;
    }
    const orva::Verdict verdict = orva::JudgeReply(reply, capacity);
    FUZZ_CHECK(verdict.exchangeFailed == !completed);
    FUZZ_CHECK(!verdict.exchangeFailed || verdict.failed);
    if (completed) {
        const orva::TagNumber code = orva::ReadTagNumber(text.c_str(), "<RETCODE>");
        // A reply without RETCODE is no answer of the server's: a failure whose outcome is unknown.
        FUZZ_CHECK(verdict.failed == (!code.found || code.value != 0));
        FUZZ_CHECK(verdict.unrecognised == !code.found);
        FUZZ_CHECK(verdict.code == (code.found ? code.value : 0));
    }
    FUZZ_CHECK(verdict.outcomeUnknown == (verdict.unrecognised || (verdict.exchangeFailed && !reply.unsent)));
    if (verdict.unrecognised && capacity > 1) FUZZ_CHECK(verdict.text[0] != '\0');
    const std::size_t length = strnlen(verdict.text, sizeof verdict.text);
    FUZZ_CHECK(length < sizeof verdict.text);
    FUZZ_CHECK(length == 0 || length < capacity);
    if (!verdict.failed) FUZZ_CHECK(length == 0);
}

// Walks the records of text, asking for the tags of the table in an order that turns with each
// record (start chosen by the input), and compares each field with a plain search. Some records
// leave some tags out (which ones, chosen by the input too), so that a tag is also asked for again
// only records after its last look-up, and first asked for on a later record.
void CheckRecordWalk(const std::string& text, std::size_t start, std::size_t skip, std::size_t size,
                     std::size_t leaveOut)
{
    orva::ServerReply reply;
    reply.completed = true;
    reply.text = text;
    std::size_t record = 0;
    std::size_t expected = text.find("<REC>");
    orva::ForEachRecord(reply, [&](const orva::RecordView& view) {
        FUZZ_CHECK(expected != std::string::npos && view.Start() == reply.c_str() + expected + 5);
        for (std::size_t i = 0; i < std::size(kTags); ++i) {
            const char* tag = kTags[(start + record * 7 + i) % std::size(kTags)];
            if (leaveOut != 0 && (record * 5 + i) % (leaveOut + 1) == 0) continue;
            fuzz::ExactBuffer walked(size), plain(size);
            const bool a = view.Extract(tag, skip, walked.data(), walked.size());
            const bool b = orva::ExtractTag(view.Start(), tag, skip, plain.data(), plain.size());
            FUZZ_CHECK(a == b);
            FUZZ_CHECK(size == 0 || std::memcmp(walked.data(), plain.data(), size) == 0);
        }
        ++record;
        expected = text.find("<REC>", expected + 5);
    });
    FUZZ_CHECK(expected == std::string::npos);
}

void CheckCopies(const std::string& text, std::size_t size)
{
    fuzz::ExactBuffer host(size), server(size);
    orva::CopyHostText(host.data(), host.size(), text.c_str());
    orva::CopyServerText(server.data(), server.size(), text.c_str());
    if (size == 0) return;
    const std::size_t hostLength = strnlen(host.data(), size);
    const std::size_t serverLength = strnlen(server.data(), size);
    FUZZ_CHECK(hostLength < size && serverLength < size);
    FUZZ_CHECK(serverLength == std::min(text.size(), size - 1));
    FUZZ_CHECK(text.compare(0, hostLength, host.data()) == 0 && text.compare(0, serverLength, server.data()) == 0);
    for (std::size_t i = hostLength; i < size; ++i) FUZZ_CHECK(host.data()[i] == '\0');
    for (std::size_t i = serverLength; i < size; ++i) FUZZ_CHECK(server.data()[i] == '\0');
    // The host's text is cut between characters: one byte more would not end a whole character.
    std::size_t whole = 0;
    while (whole < hostLength) whole += plat::gb_text::IsDoubleByte(text.c_str() + whole) ? 2 : 1;
    FUZZ_CHECK(whole == hostLength);
    FUZZ_CHECK(hostLength == text.size() || hostLength + (plat::gb_text::IsDoubleByte(text.c_str() + hostLength) ? 2 : 1) > size - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const char* tag = kTags[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kTags) - 1)];
    const std::size_t skip = input.ConsumeIntegralInRange<std::size_t>(0, 16);
    const std::size_t bufferSize = input.ConsumeIntegralInRange<std::size_t>(0, 300);
    const std::size_t tagOrder = input.ConsumeIntegral<std::uint8_t>();
    const std::size_t leaveOut = input.ConsumeIntegralInRange<std::size_t>(0, 7);
    const char terminator = input.ConsumeIntegral<char>();
    // Replies reach the scanner as C texts: whatever follows a NUL is never seen.
    const std::string raw = input.ConsumeRemainingBytesAsString();
    const std::string text(raw.c_str());

    for (std::size_t i = 0; i < text.size(); ++i) (void)plat::gb_text::IsDoubleByte(text.c_str() + i);

    const char* found = orva::FindTag(text.c_str(), tag);
    const std::size_t at = text.find(tag);
    FUZZ_CHECK(found == (at == std::string::npos ? nullptr : text.c_str() + at));
    FUZZ_CHECK(orva::FindTag(nullptr, tag) == nullptr && orva::FindTag(text.c_str(), nullptr) == nullptr);

    CheckExtractTag(text, tag, skip, bufferSize);
    CheckRecordWalk(text, tagOrder, skip, bufferSize, leaveOut);
    CheckCopies(text, bufferSize);

    fuzz::ExactBuffer value(bufferSize);
    orva::ExtractValue(text.c_str(), terminator, value.data(), value.size());
    if (bufferSize > 0) FUZZ_CHECK(value.Terminated());

    const long number = orva::ReadInteger(text.c_str());
    FUZZ_CHECK(number >= INT32_MIN && number <= INT32_MAX);
    FUZZ_CHECK(std::isfinite(orva::ReadDecimal(text.c_str())));
    CheckNumbers(text.c_str());

    CheckJudgeReply(text, true, bufferSize);
    CheckJudgeReply(text, false, bufferSize);
    return 0;
}
