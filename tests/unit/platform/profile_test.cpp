// The INI layer against the behaviour of the Windows profile calls: lookups, defaults, cut values
// and their return counts, and writes that keep the file readable and well formed.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "temp_folder.h"

namespace {

// Mixed line ends, padding, quotes and a comment, as hand-edited host files have them.
const char kHostFile[] =
    "; servers of the trading system\r\n"
    "[Veld]\r\n"
    "s1 = Server One \r\n"
    "S2=two\n"
    "quoted=\"  padded  \"\r\n"
    "empty=\r\n"
    "count=42\r\n"
    "negative=  -7\r\n"
    "hex=0x1F\r\n"
    "trailing=12abc\r\n"
    "word=abc\r\n"
    "\r\n"
    "[other]\r\n"
    "s1=elsewhere\r\n";

struct ReadCase {
    const char* name;
    const char* section;
    const char* key;
    const char* defaultValue;
    std::uint32_t size;
    std::string expected;     // buffer contents up to the returned count
    std::uint32_t returned;
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProfileRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, MatchesTheSystemCall)
{
    TempFolder folder;
    folder.Put("host.ini", kHostFile);
    const ReadCase& c = GetParam();
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    const std::uint32_t got =
        plat::ProfileGetString(c.section, c.key, c.defaultValue, buffer, c.size, folder.Win("host.ini").c_str());
    EXPECT_EQ(got, c.returned);
    EXPECT_EQ(std::string(buffer, got), c.expected);
    EXPECT_EQ(buffer[got], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    ::testing::Values(
        ReadCase{"trimmed", "veld", "s1", "", 64, "Server One", 10},
        ReadCase{"any_letter_case", "VELD", "S1", "", 64, "Server One", 10},
        ReadCase{"lf_line", "veld", "s2", "", 64, "two", 3},
        ReadCase{"quotes_dropped", "veld", "quoted", "", 64, "  padded  ", 10},
        ReadCase{"empty_value_is_not_default", "veld", "empty", "dflt", 64, "", 0},
        ReadCase{"missing_key_default", "veld", "s9", "dflt", 64, "dflt", 4},
        ReadCase{"default_loses_trailing_blanks", "veld", "s9", "dflt  ", 64, "dflt", 4},
        ReadCase{"null_default", "veld", "s9", nullptr, 64, "", 0},
        ReadCase{"missing_section", "nosuch", "s1", "d", 64, "d", 1},
        ReadCase{"same_key_other_section", "other", "s1", "", 64, "elsewhere", 9},
        ReadCase{"exact_fit", "veld", "s1", "", 11, "Server One", 10},
        ReadCase{"cut_by_one", "veld", "s1", "", 10, "Server On", 9},
        ReadCase{"cut_short", "veld", "s1", "", 4, "Ser", 3},
        ReadCase{"default_cut", "veld", "s9", "abcdef", 4, "abc", 3},
        ReadCase{"size_one", "veld", "s1", "", 1, "", 0}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ProfileReadFile, MissingFileGivesTheDefault)
{
    TempFolder folder;
    char buffer[16];
    EXPECT_EQ(plat::ProfileGetString("veld", "s1", "none", buffer, sizeof buffer, folder.Win("absent.ini").c_str()), 4u);
    EXPECT_STREQ(buffer, "none");
    EXPECT_EQ(plat::ProfileGetInt("veld", "s1", 17, folder.Win("absent.ini").c_str()), 17u);
}

TEST(ProfileReadFile, ListsKeysAndSections)
{
    TempFolder folder;
    folder.Put("host.ini", kHostFile);
    const std::string path = folder.Win("host.ini");
    char buffer[32];
    EXPECT_EQ(plat::ProfileGetString("other", nullptr, "", buffer, sizeof buffer, path.c_str()), 3u);
    EXPECT_EQ(std::string(buffer, 4), std::string("s1\0\0", 4));
    EXPECT_EQ(plat::ProfileGetString(nullptr, nullptr, "", buffer, sizeof buffer, path.c_str()), 11u);
    EXPECT_EQ(std::string(buffer, 12), std::string("Veld\0other\0\0", 12));
    // A cut list reports size - 2 and ends its last name with a NUL. The system's documentation adds
    // a second NUL in the last byte, which the POSIX side writes; wine leaves that byte alone.
    EXPECT_EQ(plat::ProfileGetString(nullptr, nullptr, "", buffer, 8, path.c_str()), 6u);
    EXPECT_EQ(std::string(buffer, 7), std::string("Veld\0o\0", 7));
#if !defined(_WIN32)
    EXPECT_EQ(buffer[7], '\0');
#endif
}

// One read gives every key of the section with its value, as single look-ups would read them.
TEST(ProfileReadFile, ReadsAWholeSectionAtOnce)
{
    TempFolder folder;
    folder.Put("host.ini", kHostFile);
    const std::string path = folder.Win("host.ini");
    const plat::ProfileEntries entries = plat::ProfileReadSection("veld", path.c_str());
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[0], (std::pair<std::string, std::string>("s1", "Server One")));
    EXPECT_EQ(entries[1], (std::pair<std::string, std::string>("S2", "two")));
    EXPECT_EQ(entries.back(), (std::pair<std::string, std::string>("word", "abc")));
    EXPECT_TRUE(plat::ProfileReadSection("other", folder.Win("absent.ini").c_str()).empty());
    EXPECT_TRUE(plat::ProfileReadSection("nosuch", path.c_str()).empty());
}

struct IntCase {
    const char* key;
    int defaultValue;
    std::uint32_t expected;
};

TEST(ProfileReadFile, IntegersAsTheSystemParsesThem)
{
    TempFolder folder;
    folder.Put("host.ini", kHostFile);
    const IntCase cases[] = {
        {"count", 5, 42},
        {"negative", 5, static_cast<std::uint32_t>(-7)},
        {"hex", 5, 31},
        {"trailing", 5, 12},
        {"word", 5, 0},
        {"empty", 5, 5},
        {"missing", -1, static_cast<std::uint32_t>(-1)},
    };
    for (const IntCase& c : cases) {
        EXPECT_EQ(plat::ProfileGetInt("veld", c.key, c.defaultValue, folder.Win("host.ini").c_str()), c.expected)
            << c.key;
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

std::string Read(const std::string& path, const char* section, const char* key)
{
    char buffer[128];
    const std::uint32_t n = plat::ProfileGetString(section, key, "<none>", buffer, sizeof buffer, path.c_str());
    return std::string(buffer, n);
}

TEST(ProfileWrite, FirstWriteCreatesTheFileWithCrLfLines)
{
    TempFolder folder;
    ASSERT_TRUE(plat::ProfileWriteString("order", "1001", "1", folder.Win("veldodr.ini").c_str()));
    ASSERT_TRUE(plat::ProfileWriteString("order", "1002", "1", folder.Win("veldodr.ini").c_str()));
    EXPECT_EQ(folder.Get("veldodr.ini"), "[order]\r\n1001=1\r\n1002=1\r\n");
}

TEST(ProfileWrite, RewriteKeepsOtherKeysAndSections)
{
    TempFolder folder;
    folder.Put("host.ini", kHostFile);
    const std::string path = folder.Win("host.ini");
    ASSERT_TRUE(plat::ProfileWriteString("VELD", "S1", "Renamed", path.c_str()));   // existing, other case
    ASSERT_TRUE(plat::ProfileWriteString("veld", "server", "3", path.c_str()));     // new key
    ASSERT_TRUE(plat::ProfileWriteString("oc", "date", "20240105", path.c_str()));  // new section

    EXPECT_EQ(Read(path, "veld", "s1"), "Renamed");
    EXPECT_EQ(Read(path, "veld", "server"), "3");
    EXPECT_EQ(Read(path, "oc", "date"), "20240105");
    EXPECT_EQ(Read(path, "veld", "s2"), "two");
    EXPECT_EQ(Read(path, "veld", "quoted"), "  padded  ");
    EXPECT_EQ(Read(path, "other", "s1"), "elsewhere");
    // The changed key was replaced, not added a second time under another spelling.
    char keys[256];
    const std::uint32_t n = plat::ProfileGetString("veld", nullptr, "", keys, sizeof keys, path.c_str());
    const char expected[] = "s1\0S2\0quoted\0empty\0count\0negative\0hex\0trailing\0word\0server\0";
    EXPECT_EQ(std::string(keys, n), std::string(expected, sizeof expected - 1));

    const std::string bytes = folder.Get("host.ini");
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare line feed at " << i;
    }
}

TEST(ProfileWrite, NullValueRemovesTheKeyAndNullKeyTheSection)
{
    TempFolder folder;
    folder.Put("host.ini", kHostFile);
    const std::string path = folder.Win("host.ini");
    ASSERT_TRUE(plat::ProfileWriteString("veld", "s2", nullptr, path.c_str()));
    EXPECT_EQ(Read(path, "veld", "s2"), "<none>");
    EXPECT_EQ(Read(path, "veld", "s1"), "Server One");
    ASSERT_TRUE(plat::ProfileWriteString("veld", nullptr, nullptr, path.c_str()));
    EXPECT_EQ(Read(path, "veld", "s1"), "<none>");
    EXPECT_EQ(Read(path, "other", "s1"), "elsewhere");
}

struct RefusedCase {
    const char* section;
    const char* key;
    const char* value;
};

TEST(ProfileWrite, RefusesWhatWouldBreakTheFile)
{
    TempFolder folder;
    folder.Put("host.ini", kHostFile);
    const std::string path = folder.Win("host.ini");
    const RefusedCase cases[] = {
        {"veld", "a=b", "1"},          {"veld", "a\nb", "1"}, {"veld", "a\rb", "1"},
        {"veld", "s1", "one\ntwo"},    {"veld", "s1", "one\r"}, {"ve]ld", "s1", "1"},
        {"ve\nld", "s1", "1"},
    };
    for (const RefusedCase& c : cases) {
        EXPECT_FALSE(plat::ProfileWriteString(c.section, c.key, c.value, path.c_str())) << c.key << "/" << c.value;
    }
    EXPECT_EQ(folder.Get("host.ini"), kHostFile);
    // Nor does a refused write create a file.
    EXPECT_FALSE(plat::ProfileWriteString("veld", "a=b", "1", folder.Win("new.ini").c_str()));
    EXPECT_FALSE(folder.Has("new.ini"));
}

TEST(ProfileWrite, UnwritableFolderFails)
{
    TempFolder folder;
    EXPECT_FALSE(plat::ProfileWriteString("veld", "s1", "x", folder.Win("no\\such\\folder.ini").c_str()));
}

#if !defined(_WIN32)
TEST(ProfileWrite, LeavesNoTemporaryFileBehind)
{
    TempFolder folder;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(plat::ProfileWriteString("trade", std::to_string(i).c_str(), "1", folder.Win("veldtrd.ini").c_str()));
    }
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

// The second byte of a two-byte character may equal ']' or a letter; it must neither end a section
// name nor match under letter case.
TEST(ProfileWrite, TwoByteCharactersStayWhole)
{
    TempFolder folder;
    const std::string path = folder.Win("gbk.ini");
    const char section[] = "\x81\x5D";   // trail byte ']'
    ASSERT_TRUE(plat::ProfileWriteString(section, "\x81\x41", "upper", path.c_str()));
    ASSERT_TRUE(plat::ProfileWriteString(section, "\x81\x61", "lower", path.c_str()));
    EXPECT_EQ(Read(path, section, "\x81\x41"), "upper");
    EXPECT_EQ(Read(path, section, "\x81\x61"), "lower");
}

TEST(ProfileWrite, ConcurrentWritersLoseNoKey)
{
    TempFolder folder;
    const std::string path = folder.Win("veldodr.ini");
    struct Writer {
        const std::string* path;
        int first;
    };
    auto entry = [](void* argument) -> std::uint32_t {
        auto* writer = static_cast<Writer*>(argument);
        for (int i = 0; i < 50; ++i) {
            plat::ProfileWriteString("order", std::to_string(writer->first + i).c_str(), "1", writer->path->c_str());
        }
        return 0;
    };
    Writer writers[2] = {{&path, 0}, {&path, 1000}};
    plat::ThreadHandle threads[2] = {plat::StartThread(entry, &writers[0]), plat::StartThread(entry, &writers[1])};
    ASSERT_EQ(plat::WaitForThreads(threads, 2, plat::kInfinite), plat::WaitResult::Signaled);
    for (auto thread : threads) plat::CloseThread(thread);
    for (const Writer& writer : writers) {
        for (int i = 0; i < 50; ++i) EXPECT_EQ(Read(path, "order", std::to_string(writer.first + i).c_str()), "1");
    }
}
#endif

}  // namespace
