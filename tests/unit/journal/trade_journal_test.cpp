// The trade journal's two files, read back byte by byte: the plain copy, and the enciphered copy's
// length-prefixed pieces deciphered with the journal key.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include "journal/des_cipher.h"
#include "journal/trade_journal.h"

namespace {

namespace fs = std::filesystem;
using orva::kDefaultJournalKey;
using orva::WriteJournalEntry;

// A file that is missing or cannot be opened reads as an empty string, so its absence shows only
// in the caller's size or piece checks.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One length-prefixed unit of the enciphered copy. length counts the meaningful bytes;
// cipheredBytes is that count rounded up to whole 8-byte blocks, which is what the file holds
// after the length field.
struct Piece {
    std::uint32_t length = 0;
    std::size_t cipheredBytes = 0;
    std::string plain;      // all deciphered bytes, padding included
};

// Splits an enciphered journal into its pieces; fails the test on a piece that runs past the end.
std::vector<Piece> ReadPieces(const std::string& file, const char* key = kDefaultJournalKey)
{
    const orva::DesCipher cipher(key);
    std::vector<Piece> pieces;
    std::size_t at = 0;
    while (at < file.size()) {
        if (file.size() - at < 4) {
            ADD_FAILURE() << "length field cut at offset " << at;
            break;
        }
        Piece p;
        // The length is stored lowest byte first, so the loop starts at the highest: 1A 00 00 00
        // gives 26. The cast keeps a byte of 0x80 or more from being sign-extended into the upper
        // bits.
        for (int i = 3; i >= 0; --i) p.length = (p.length << 8) | static_cast<std::uint8_t>(file[at + i]);
        at += 4;
        // Rounds up to whole blocks: 26 gives 32, 4 gives 8, 1024 stays 1024 and 0 stays 0, a
        // piece with no data at all.
        p.cipheredBytes = (p.length + 7) / 8 * 8;
        // Checked before the resize and the deciphering, which would otherwise read past the end
        // of file. The pieces already read are still returned.
        if (file.size() - at < p.cipheredBytes) {
            ADD_FAILURE() << "piece data cut at offset " << at;
            break;
        }
        p.plain.resize(p.cipheredBytes);
        cipher.Decipher(reinterpret_cast<std::uint8_t*>(&p.plain[0]),
                        reinterpret_cast<const std::uint8_t*>(file.data() + at), p.cipheredBytes);
        at += p.cipheredBytes;
        pieces.push_back(p);
    }
    return pieces;
}

// Matches exactly 26 characters: the bracket, 10 for the date, a blank, 12 for the time, then the
// closing bracket and a blank. The offsets of 26 in the tests rest on this.
const std::regex kPrefixPattern(R"(<\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}> )");

// The meaningful bytes of a piece, after checking that its padding is zero.
std::string Meaningful(const Piece& p)
{
    // For a 26-byte prefix in 32 ciphered bytes this expects six zeros. It also catches a wrong
    // key or garbled last block, whose padding would hardly come out as zeros.
    EXPECT_EQ(p.plain.substr(p.length), std::string(p.cipheredBytes - p.length, '\0'));
    return p.plain.substr(0, p.length);
}

class TradeJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id together keep tests running in parallel out of each other's
        // folders.
        root_ = fs::temp_directory_path() /
                (std::string("orva-journal-") + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        // The journal does not create this folder itself, so without it every write would be
        // dropped.
        fs::create_directories(root_ / "tradelog");
        // The library hands the journal Windows paths, as log-in forms them.
        const std::string userFolder = root_.string() + "\\";
        plainPath_ = userFolder + "tradelog\\20130418tradeodr.txt";
        cipherPath_ = userFolder + "tradelog\\20130418tradeodr.dat";
    }
    void TearDown() override { fs::remove_all(root_); }

    void Write(const std::string& text, const char* key = kDefaultJournalKey)
    {
        WriteJournalEntry(plainPath_.c_str(), cipherPath_.c_str(), key, text.c_str());
    }
    std::string Plain() const { return ReadAll(root_ / "tradelog" / "20130418tradeodr.txt"); }
    std::string Ciphered() const { return ReadAll(root_ / "tradelog" / "20130418tradeodr.dat"); }

    fs::path root_;
    std::string plainPath_, cipherPath_;
};

TEST_F(TradeJournal, OneEntryInBothCopies)
{
    // The sizes below need this literal compiled to two bytes a character; as UTF-8 it would take
    // six bytes, not four.
    Write("开盘");      // GB2312 at run time: BF AA C5 CC
    const std::string gb = "\xBF\xAA\xC5\xCC";

    const std::string plain = Plain();
    ASSERT_EQ(plain.size(), 26u + 4 + 2);
    EXPECT_TRUE(std::regex_match(plain.substr(0, 26), kPrefixPattern)) << plain;
    EXPECT_EQ(plain.substr(26), gb + "\r\n");

    const std::string ciphered = Ciphered();
    // Prefix, text and line end are padded separately, each behind its own 4-byte length: 36 + 12
    // + 12 = 60 bytes.
    EXPECT_EQ(ciphered.size(), (4u + 32) + (4 + 8) + (4 + 8));
    const auto pieces = ReadPieces(ciphered);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].length, 26u);
    EXPECT_TRUE(std::regex_match(Meaningful(pieces[0]), kPrefixPattern));
    EXPECT_EQ(pieces[1].length, 4u);
    EXPECT_EQ(Meaningful(pieces[1]), gb);
    EXPECT_EQ(pieces[2].length, 2u);
    EXPECT_EQ(pieces[2].cipheredBytes, 8u);
    EXPECT_EQ(Meaningful(pieces[2]), "\r\n");
}

TEST_F(TradeJournal, LongTextsAreCutAt1024InTheEncipheredCopyOnly)
{
    struct Case {
        std::size_t textLength, expectedL, expectedCiphered;
    };
    // An empty text still has its piece, with length 0 and no data. 1001 needs seven bytes of
    // padding, and 1025 is the first length to be cut.
    const Case cases[] = {{0, 0, 0},          {1000, 1000, 1000}, {1001, 1001, 1008},
                          {1024, 1024, 1024}, {1025, 1024, 1024}, {5000, 1024, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE("text of " + std::to_string(c.textLength) + " bytes");
        // Writing appends, so both files must go before each case or the count of three pieces
        // would fail from the second case on.
        fs::remove(root_ / "tradelog" / "20130418tradeodr.txt");
        fs::remove(root_ / "tradelog" / "20130418tradeodr.dat");
        std::string text(c.textLength, ' ');
        // A repeating alphabet, unlike one repeated letter, reveals blocks that are swapped or
        // shifted.
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 26);
        Write(text);

        EXPECT_EQ(Plain().substr(26), text + "\r\n");
        const auto pieces = ReadPieces(Ciphered());
        ASSERT_EQ(pieces.size(), 3u);
        EXPECT_EQ(pieces[1].length, c.expectedL);
        EXPECT_EQ(pieces[1].cipheredBytes, c.expectedCiphered);
        EXPECT_EQ(Meaningful(pieces[1]), text.substr(0, c.expectedL));
        EXPECT_EQ(pieces[2].length, 2u);
        EXPECT_EQ(pieces[2].cipheredBytes, 8u);
    }
}

TEST_F(TradeJournal, EntriesAreAppendedInCallOrderAfterExistingContent)
{
    // The temporary stream closes at the end of this statement, so the old bytes are on file
    // before the journal appends.
    std::ofstream(root_ / "tradelog" / "20130418tradeodr.txt", std::ios::binary) << "old\r\n";
    Write("first");
    const std::string cipheredAfterFirst = Ciphered();
    Write("second");

    const std::string plain = Plain();
    // The second entry starts at 5 + 33 = 38, and its text 26 bytes later.
    ASSERT_EQ(plain.size(), 5u + (26 + 5 + 2) + (26 + 6 + 2));
    EXPECT_EQ(plain.substr(0, 5), "old\r\n");
    EXPECT_EQ(plain.substr(5 + 26, 7), "first\r\n");
    EXPECT_EQ(plain.substr(5 + 33 + 26), "second\r\n");

    const std::string ciphered = Ciphered();
    // The earlier bytes must stay identical: appending may not rewrite or re-encipher them.
    EXPECT_EQ(ciphered.substr(0, cipheredAfterFirst.size()), cipheredAfterFirst);
    const auto pieces = ReadPieces(ciphered);
    ASSERT_EQ(pieces.size(), 6u);
    EXPECT_EQ(Meaningful(pieces[1]), "first");
    // Each entry takes three pieces, so the second entry's text is at index 3 + 1.
    EXPECT_EQ(Meaningful(pieces[4]), "second");
    EXPECT_EQ(Meaningful(pieces[5]), "\r\n");
}

TEST_F(TradeJournal, MissingTradelogFolderWritesNothing)
{
    fs::remove_all(root_ / "tradelog");
    Write("收盘");
    EXPECT_FALSE(fs::exists(root_ / "tradelog"));
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(TradeJournal, AKeyTheCipherRefusesSkipsOnlyTheEncipheredCopy)
{
    Write("text", "");
    EXPECT_EQ(Plain().substr(26), "text\r\n");
    // Not even an empty file may be left behind.
    EXPECT_FALSE(fs::exists(root_ / "tradelog" / "20130418tradeodr.dat"));
}

TEST(JournalKey, FormOfTheSetting)
{
    EXPECT_TRUE(orva::IsValidJournalKey(kDefaultJournalKey));
    // Pinned literally because enciphered journals written with the default key can be read back
    // only with that same key.
    EXPECT_STREQ(kDefaultJournalKey, "KDTQ5WLZEUGJXSR7");
    EXPECT_TRUE(orva::IsValidJournalKey("0123456789ABCDEF"));
    // The cast lets the list deduce its element type despite the null. Two keys have 15 and 17
    // characters; the last three have the right 16, so only the check of their characters (lower
    // case, blank, hyphen) can refuse them.
    for (const char* bad : {static_cast<const char*>(nullptr), "", "KDTQ5WLZEUGJXSR", "KDTQ5WLZEUGJXSR7A",
                            "kDTQ5WLZEUGJXSR7", "KDTQ5WLZ EUGJXSR", "KDTQ5WLZ-UGJXSR7"})
        EXPECT_FALSE(orva::IsValidJournalKey(bad)) << (bad ? bad : "null");
}

}  // namespace
