// The journal reader fed arbitrary files, and the journal writer and reader together.
//
// The input is read as an enciphered journal under the default key, and as a plain journal:
// reading stops with an error or ends, it never reads outside the file, and every entry it hands
// out has the shape the writer gives. The same input, cut into texts at each line feed, is then
// written as journal entries under a key made of its first bytes and read back: every text comes
// back, cut to the 1024 bytes the enciphered copy keeps, and whole from the plain copy.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "gb_text.h"
#include "journal/des_cipher.h"
#include "journal/journal_format.h"
#include "journal/trade_journal.h"
#include "journal_file.h"

namespace {

constexpr std::size_t kMaxText = orva::journal::kMaxCipheredText;

void CheckReading(const std::vector<std::uint8_t>& file)
{
    const orva::DesCipher cipher(orva::kDefaultJournalKey);
    const journal_reader::ReadResult result = journal_reader::ReadJournal(file, cipher);
    FUZZ_CHECK(result.ok == result.error.empty());
    for (const journal_reader::Entry& entry : result.entries) {
        FUZZ_CHECK(entry.prefix.size() >= 3 && entry.prefix.size() <= 27);
        FUZZ_CHECK(entry.prefix.front() == '<' && entry.prefix.compare(entry.prefix.size() - 2, 2, "> ") == 0);
        FUZZ_CHECK(entry.text.size() <= kMaxText);
        (void)orvatool::GbToUtf8(entry.text, orvatool::BadByte::Escaped);
    }
}

// The same input read as a plain journal: every entry it hands out begins with a time prefix that
// parses, and the entries with their line ends cover the input from its start, in order.
void CheckPlainReading(const std::vector<std::uint8_t>& file)
{
    const journal_reader::ReadResult result = journal_reader::ReadPlainJournal(file);
    FUZZ_CHECK(result.ok == result.error.empty());
    std::size_t at = 0;
    for (const journal_reader::Entry& entry : result.entries) {
        journal_reader::Moment moment;
        FUZZ_CHECK(journal_reader::ParsePrefix(entry.prefix, moment));
        FUZZ_CHECK(entry.offset == at);
        at += entry.prefix.size() + entry.text.size() + 2;
        FUZZ_CHECK(at <= file.size());
    }
    FUZZ_CHECK(!result.ok || at == file.size());
}

void CheckRoundTrip(const std::string& input)
{
    // A journal key is any text of 1 to 16 bytes; the host's setting allows fewer forms, but the
    // writer takes whatever the cipher takes.
    if (input.empty()) return;
    const std::string key = input.substr(0, 1 + static_cast<unsigned char>(input[0]) % 16);
    if (key.find('\0') != std::string::npos) return;
    std::vector<std::string> texts;
    for (std::size_t start = 0; start <= input.size() && texts.size() < 8;) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        std::string text = input.substr(start, end - start);
        texts.push_back(text.c_str());   // the writer takes C texts
        start = end + 1;
    }

    const std::string plain = fuzz::ScratchFolder() + "/journal.txt";
    const std::string ciphered = fuzz::ScratchFolder() + "/journal.dat";
    for (const std::string& text : texts)
        orva::WriteJournalEntry(plain.c_str(), ciphered.c_str(), key.c_str(), text.c_str());
    const std::string bytes = fuzz::GetFile(ciphered);
    const std::string plainBytes = fuzz::GetFile(plain);
    std::remove(plain.c_str());
    std::remove(ciphered.c_str());

    const orva::DesCipher cipher(key.c_str());
    const journal_reader::ReadResult result =
        journal_reader::ReadJournal(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), cipher);
    FUZZ_CHECK(result.ok);
    FUZZ_CHECK(result.entries.size() == texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        FUZZ_CHECK(result.entries[i].text == texts[i].substr(0, kMaxText));

    // The texts hold no line feed, so no CR LF of their own: the plain copy gives each back whole.
    const journal_reader::ReadResult plainResult =
        journal_reader::ReadPlainJournal(std::vector<std::uint8_t>(plainBytes.begin(), plainBytes.end()));
    FUZZ_CHECK(plainResult.ok);
    FUZZ_CHECK(plainResult.entries.size() == texts.size());
    for (std::size_t i = 0; i < texts.size() && i < plainResult.entries.size(); ++i)
        FUZZ_CHECK(plainResult.entries[i].text == texts[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckReading(std::vector<std::uint8_t>(data, data + size));
    CheckPlainReading(std::vector<std::uint8_t>(data, data + size));
    CheckRoundTrip(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
