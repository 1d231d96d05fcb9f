// The journal reader on journals written by WriteJournalEntry, whole and damaged, and the tool's
// command line.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "block_decipher.h"
#include "gb_text.h"
#include "journal/des_cipher.h"
#include "journal/journal_format.h"
#include "journal/trade_journal.h"
#include "journal_file.h"
#include "protocol/server_exchange.h"

namespace {

namespace fs = std::filesystem;
using journal_reader::ReadJournal;

// Gives each test a directory with a plain and an enciphered journal side by side. Write adds an
// entry to both, File reads back the enciphered one, and cipher_ holds the same default key that
// Write uses.
class JournalReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id keep tests that run in parallel out of each other's
        // directories.
        root_ = fs::temp_directory_path() /
                (std::string("orva-reader-") + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        cipherPath_ = (root_ / "tradeodr.dat").string();
    }
    void TearDown() override { fs::remove_all(root_); }

    void Write(const std::string& text)
    {
        const std::string plainPath = (root_ / "tradeodr.txt").string();
        orva::WriteJournalEntry(plainPath.c_str(), cipherPath_.c_str(), orva::kDefaultJournalKey,
                                text.c_str());
    }
    std::vector<std::uint8_t> File() const
    {
        std::ifstream in(cipherPath_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path root_;
    std::string cipherPath_;
    const orva::DesCipher cipher_{orva::kDefaultJournalKey};
};

TEST_F(JournalReader, ReadsBackEveryEntry)
{
    // 1023 letters and a two-byte character: the enciphered copy keeps only its first byte.
    const std::string cutInsideCharacter = std::string(1023, 'A') + "开";
    Write("开盘");
    Write("");
    Write(cutInsideCharacter);

    const auto result = ReadJournal(File(), cipher_);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.entries.size(), 3u);
    // The prefix has the form "<2013-04-18 09:30:05.123> ": 1 + 10 + 1 + 12 + 1 + 1 = 26 bytes,
    // the last one a space.
    EXPECT_EQ(result.entries[0].prefix.size(), 26u);
    // The expected bytes need a build that gives ordinary literals a GB execution character set:
    // "开" must be BF AA here, while the u8 literals stay UTF-8.
    EXPECT_EQ(result.entries[0].text, "\xBF\xAA\xC5\xCC");
    EXPECT_EQ(orvatool::GbToUtf8(result.entries[0].text, orvatool::BadByte::Escaped), u8"开盘");
    EXPECT_EQ(result.entries[1].text, "");
    // substr counts bytes: 1023 letters and the 0xBF that begins the character make 1024. Half a
    // character can't be converted, so the next check expects it as an escape.
    EXPECT_EQ(result.entries[2].text, cutInsideCharacter.substr(0, 1024));
    EXPECT_EQ(orvatool::GbToUtf8(result.entries[2].text, orvatool::BadByte::Escaped), std::string(1023, 'A') + "\\xBF");
}

TEST_F(JournalReader, ReportsDamageAfterTheGoodEntries)
{
    Write("first");
    Write("second");
    const auto whole = File();
    // An entry is three pieces, each a 4-byte length and data padded to 8-byte blocks: prefix 26
    // to 32, text 5 to 8, line end 2 to 8. That makes 36 + 12 + 12 = 60 bytes.
    const std::size_t firstEntry = (4 + 32) + (4 + 8) + (4 + 8);
    ASSERT_EQ(whole.size(), 2 * firstEntry);   // "second" pads to 8 bytes, like "first"

    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        const char* key;
        std::size_t entriesBefore;
        const char* errorStart;
    };
    // With entries of 60 bytes, the cuts below leave 62 bytes (two of a length field), 80 (inside
    // the second prefix) and 108 (the last line-end piece gone).
    auto cut = [&](std::size_t size) { return std::vector<std::uint8_t>(whole.begin(), whole.begin() + size); };
    auto withLength = [&](std::uint8_t highByte) {
        auto f = whole;
        // Past the 36 bytes of the prefix piece lies a little-endian length, and this is its
        // highest byte: 0x40 makes the length at least 0x40000000, which must be reported as
        // malformed, not as a truncation.
        f[firstEntry + 36 + 3] = highByte;   // the second entry's text length
        return f;
    };
    const Case cases[] = {
        {"cut in a length field", cut(firstEntry + 2), orva::kDefaultJournalKey, 1, "truncated"},
        {"cut in piece data", cut(firstEntry + 20), orva::kDefaultJournalKey, 1, "truncated"},
        {"cut before the line end", cut(whole.size() - 12), orva::kDefaultJournalKey, 1, "truncated"},
        {"impossible text length", withLength(0x40), orva::kDefaultJournalKey, 1, "malformed"},
        {"wrong key", whole, "0123456789ABCDEF", 0, "malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = ReadJournal(c.file, orva::DesCipher(c.key));
        EXPECT_FALSE(result.ok);
        // Entries read ahead of the damage stay in the result. With the wrong key the very first
        // entry is unreadable, so none remain.
        EXPECT_EQ(result.entries.size(), c.entriesBefore);
        EXPECT_EQ(result.error.rfind(c.errorStart, 0), 0u) << result.error;
    }
    EXPECT_TRUE(ReadJournal({}, cipher_).ok);
}

TEST_F(JournalReader, ReadsThePlainCopyWholeAndTellsTheKindsApart)
{
    // A text holding CR LF stays one entry; a long text stays whole in the plain copy.
    const std::string withLineEnd = "line one\r\nline two\r\n<not a prefix> three";
    const std::string longText(5000, 'x');
    Write("开盘");
    Write(withLineEnd);
    Write(longText);
    Write("");
    std::ifstream in(root_ / "tradeodr.txt", std::ios::binary);
    const std::vector<std::uint8_t> plain{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const auto result = journal_reader::ReadPlainJournal(plain);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(result.entries.size(), 4u);
    EXPECT_EQ(result.entries[0].text, "\xBF\xAA\xC5\xCC");
    // The plain copy holds no lengths, so a CR LF by itself can't end an entry. "<not a prefix>"
    // follows a CR LF but lacks the form of a prefix, so it must stay part of the text.
    EXPECT_EQ(result.entries[1].text, withLineEnd);
    EXPECT_EQ(result.entries[2].text, longText);
    EXPECT_EQ(result.entries[3].text, "");
    // The first entry takes 26 bytes of prefix, 4 of text and 2 of line end, so the second starts
    // at 32.
    EXPECT_EQ(result.entries[1].offset, 26u + 4u + 2u);
    journal_reader::Moment moment;
    EXPECT_TRUE(journal_reader::ParsePrefix(result.entries[3].prefix, moment));
    EXPECT_GE(moment.year, 2020);

    // Cut inside the last line end, or not a journal at all.
    const auto cut = journal_reader::ReadPlainJournal({plain.begin(), plain.end() - 1});
    EXPECT_FALSE(cut.ok);
    // Dropping the final LF spoils just the fourth entry; the three before it are still returned.
    EXPECT_EQ(cut.entries.size(), 3u);
    EXPECT_EQ(cut.error.rfind("truncated", 0), 0u) << cut.error;
    const std::string notes = "shopping list\r\n";
    EXPECT_FALSE(journal_reader::ReadPlainJournal({notes.begin(), notes.end()}).ok);

    using journal_reader::FileKind;
    EXPECT_EQ(journal_reader::SniffKind(plain), FileKind::Plain);
    EXPECT_EQ(journal_reader::SniffKind(File()), FileKind::Ciphered);
    EXPECT_EQ(journal_reader::SniffKind({notes.begin(), notes.end()}), FileKind::Unknown);
    EXPECT_EQ(journal_reader::SniffKind({}), FileKind::Empty);
}

// The reader's table-driven decipher against the library's cipher, in both forms and for keys whose
// second half is short, across blocks of every bit pattern kind.
TEST(BlockDecipher, UndoesTheLibrarysCipherInEveryForm)
{
    // The fixed seed makes the sequence, and so a failure, repeat from run to run. It must not be
    // zero, since shifts and XORs would keep it zero.
    std::uint64_t seed = 0x9E3779B97F4A7C15u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::vector<std::uint8_t> plain(8 * 64);
    for (auto& byte : plain) byte = static_cast<std::uint8_t>(next());
    std::fill(plain.begin(), plain.begin() + 8, 0x00);
    std::fill(plain.begin() + 8, plain.begin() + 16, 0xFF);
    // In turn: two full halves, a single key, a second half of one character, bytes with the top
    // bit set, and two equal halves.
    for (const char* key : {"KDTQ5WLZEUGJXSR7", "ABCDEFGH", "ABCDEFGHI", "\x80\x01zz\xFF\x7Fq!", "SAMEHALFSAMEHALF"}) {
        SCOPED_TRACE(key);
        const orva::DesCipher cipher(key);
        std::vector<std::uint8_t> ciphered(plain.size()), expected(plain.size()), back(plain.size());
        cipher.Encipher(ciphered.data(), plain.data(), plain.size());
        cipher.Decipher(expected.data(), ciphered.data(), ciphered.size());
        ASSERT_EQ(expected, plain);
        // Whole runs of blocks and the tails of one to three blocks that follow them.
        for (const std::size_t blocks : {64, 1, 2, 3, 7}) {
            // The 64-block run leaves the full plain text in back; without clearing it, the
            // shorter runs would pass even if nothing were written.
            std::fill(back.begin(), back.end(), 0);
            journal_reader::BlockDecipher(cipher).Decipher(back.data(), ciphered.data(), 8 * blocks);
            EXPECT_TRUE(std::equal(back.begin(), back.begin() + 8 * blocks, plain.begin())) << blocks;
        }
    }
}

// The reader gives up on a plain entry longer than any text the library journals.
static_assert(orva::journal::kMaxPlainText >= orva::ServerExchange::kMaxReply,
              "a reply the exchange accepts must read back from the plain journal");

TEST(JournalPrefix, ParsesOnlyWhatTheWriterForms)
{
    journal_reader::Moment m;
    ASSERT_TRUE(journal_reader::ParsePrefix("<2013-04-18 09:30:05.123> ", m));
    EXPECT_EQ(m.MillisecondOfDay(), ((9 * 60 + 30) * 60 + 5) * 1000 + 123);
    journal_reader::Moment next;
    ASSERT_TRUE(journal_reader::ParsePrefix("<2013-04-19 00:00:00.000> ", next));
    // 09:30:05.123 is 34205123 ms into the day, so the following midnight must lie 86400000 -
    // 34205123 = 52194877 ms ahead.
    EXPECT_EQ(next.Milliseconds() - m.Milliseconds(), 86400000 - m.MillisecondOfDay());
    ASSERT_TRUE(journal_reader::ParsePrefix("<2013-01-01 00:00:00.000> ", m));
    EXPECT_EQ(m.Milliseconds(), 1356998400000LL);   // the Unix time of that moment
    EXPECT_TRUE(journal_reader::ParsePrefix("<12345-12-31 23:59:59.999> ", m));
    // In turn: no closing space, two millisecond digits, month 13, hour 24, square brackets, a
    // second space, and a six-digit year, where five digits still pass.
    for (const char* bad : {"<2013-04-18 09:30:05.123>", "<2013-04-18 09:30:05.12> ", "<2013-13-18 09:30:05.123> ",
                            "<2013-04-18 24:30:05.123> ", "[2013-04-18 09:30:05.123] ", "<2013-04-18 09:30:05.123>  ",
                            "<123456-04-18 09:30:05.123> "})
        EXPECT_FALSE(journal_reader::ParsePrefix(bad, m)) << bad;
}

// Runs the tool and returns its exit status, its standard output in out.
int RunTool(const std::string& arguments, std::string& out)
{
    // The command goes through the shell, which splits arguments at spaces. Error output is
    // dropped, so the tests judge a failure by the exit status.
    const std::string command = std::string(ORVA_JOURNAL_READER) + " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    std::size_t n;
    out.clear();
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code. A tool ended by a signal gives -1, which no
    // exit status from 0 to 255 can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(JournalReader, ToolPrintsUtf8OrRawBytesAndFailsOnDamage)
{
    Write("收盘");
    std::string out;
    ASSERT_EQ(RunTool(cipherPath_, out), 0);
    // 26 bytes of prefix, two characters of three UTF-8 bytes and one LF make 33; the CR of the
    // journal's line end is not printed.
    ASSERT_EQ(out.size(), 26u + std::string(u8"收盘").size() + 1);
    EXPECT_EQ(out.substr(26), std::string(u8"收盘") + "\n");

    ASSERT_EQ(RunTool("--raw " + cipherPath_, out), 0);
    EXPECT_EQ(out.substr(26), "\xCA\xD5\xC5\xCC\r\n");

    EXPECT_EQ(RunTool("--key 0123456789ABCDEF " + cipherPath_, out), 1);
    // A key the library would not take leaves it writing with the default key, which reads this.
    EXPECT_EQ(RunTool("--key " + std::string(17, 'A') + " " + cipherPath_, out), 0);
    // Leaves the 4-byte length and 26 of the 32 prefix bytes, so the first entry is already cut
    // short.
    fs::resize_file(cipherPath_, 30);
    EXPECT_EQ(RunTool(cipherPath_, out), 1);
    // A call without a file has status 2, apart from the 1 for a journal that can't be read.
    EXPECT_EQ(RunTool("", out), 2);
}

}  // namespace
