// The INI layer against the behaviour of the Windows profile calls: lookups, defaults, cut values
// and their return counts, and writes that keep the file readable and well formed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "temp_folder.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// Lines as the system reads them: a '[' opens a header only when a ']' follows, the name runs to
// the last ']', a ';' line is found by its name but left out of listings, '#' is no comment, the
// lines before the first header are the section "", and only the first of two sections so named
// counts.
const char kOddFile[] =
    "top=0\r\n"
    "[s]\r\n"
    "[abc=1\r\n"
    ";abc=2\r\n"
    "  ;spaced=3\r\n"
    "#hash=4\r\n"
    "keyonly\r\n"
    "k=v ;no comment\r\n"
    "[a]b]\r\n"
    "x=5\r\n"
    "[hdr] trailing text\r\n"
    "y=6\r\n"
    "[s]\r\n"
    "late=7\r\n";

TEST(ProfileReadFile, LinesReadAsTheSystemReadsThem)
{
    TempFolder folder;
    folder.Put("odd.ini", kOddFile);
    const std::string path = folder.Win("odd.ini");
    const struct {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"s", "[abc", "1"},       {"s", ";abc", "2"},   {"s", ";spaced", "3"},
        {"s", "#hash", "4"},      {"s", "keyonly", "<none>"}, {"s", "k", "v ;no comment"},
        {"a]b", "x", "5"},        {"hdr", "y", "6"},    {"s", "late", "<none>"},
        {"", "top", "0"},
    };
    for (const auto& c : cases) {
        char buffer[64];
        const std::uint32_t n = plat::ProfileGetString(c.section, c.key, "<none>", buffer, sizeof buffer, path.c_str());
        EXPECT_EQ(std::string(buffer, n), c.expected) << "[" << c.section << "] " << c.key;
    }
    char list[128];
    std::uint32_t n = plat::ProfileGetString(nullptr, nullptr, "", list, sizeof list, path.c_str());
    EXPECT_EQ(std::string(list, n), std::string("s\0a]b\0hdr\0s\0", 12));
    n = plat::ProfileGetString("s", nullptr, "", list, sizeof list, path.c_str());
    EXPECT_EQ(std::string(list, n), std::string("[abc\0#hash\0k\0", 13));
    const plat::ProfileEntries expected = {{"[abc", "1"}, {"#hash", "4"}, {"k", "v ;no comment"}};
    EXPECT_EQ(plat::ProfileReadSection("s", path.c_str()), expected);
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

// A section written whole has the bytes that writing its keys one by one into a new file leaves,
// and the same keys read back from it; the old file, whatever it held, is gone.
TEST(ProfileReplaceSection, LaysOutWhatKeyByKeyWritesLeave)
{
    TempFolder folder;
    const plat::ProfileEntryViews entries = {{"1001", "1"}, {"[x", "a=b"}, {"\x81\x5D", "\x95\x5C"}, {"k", ""}};
    for (const auto& entry : entries) {
        ASSERT_TRUE(plat::ProfileWriteString("order", std::string(entry.first).c_str(), std::string(entry.second).c_str(),
                                             folder.Win("keys.ini").c_str()));
    }
    folder.Put("whole.ini", kHostFile);
    std::string bytes;
    ASSERT_TRUE(plat::ProfileReplaceSection(folder.Win("whole.ini").c_str(), "order", entries, &bytes));
    EXPECT_EQ(folder.Get("whole.ini"), folder.Get("keys.ini"));
    EXPECT_EQ(bytes, folder.Get("keys.ini"));
    for (const auto& entry : entries) {
        EXPECT_EQ(Read(folder.Win("whole.ini"), "order", std::string(entry.first).c_str()), entry.second);
    }

    ASSERT_TRUE(plat::ProfileReplaceSection(folder.Win("whole.ini").c_str(), "order", {}));
    EXPECT_FALSE(folder.Has("whole.ini"));
}

// What a key-by-key write would refuse, or could not find again, is refused whole.
TEST(ProfileReplaceSection, RefusesEntriesThatWouldNotReadBack)
{
    const plat::ProfileEntryViews refused[] = {
        {{"a", "1"}, {"A", "2"}},                  // the second key matches the first
        {{"\x81\x41", "1"}, {"\x81\x41", "2"}},
        {{" a", "1"}},                             // found only as "a"
        {{"", "1"}},
        {{"a", " 1"}},
        {{"a=b", "1"}},
        {{"a", "\x81"}},
        {{std::string_view("a\0b", 3), "1"}},
    };
    for (const auto& entries : refused) {
        TempFolder folder;
        folder.Put("veldodr.ini", kHostFile);
        EXPECT_FALSE(plat::ProfileReplaceSection(folder.Win("veldodr.ini").c_str(), "order", entries))
            << ::testing::PrintToString(std::string(entries[0].first));
        EXPECT_EQ(folder.Get("veldodr.ini"), kHostFile);
    }
    TempFolder folder;
    EXPECT_FALSE(plat::ProfileReplaceSection(folder.Win("veldodr.ini").c_str(), "a]b", {{"k", "1"}}));
    EXPECT_FALSE(plat::ProfileReplaceSection(folder.Win("veldodr.ini").c_str(), " ", {{"k", "1"}}));
    EXPECT_FALSE(folder.Has("veldodr.ini"));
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

// Whatever a write accepts reads back as written under the same section and key, leaves the
// entries around it readable, and a second identical write changes nothing; what either the system
// or this layer could not read back is refused on both builds. The texts are GB2312 bytes: "\x81\x5D"
// and "\x95\x5C" are two-byte characters whose second byte is ']' or '\'.
struct RoundTripCase {
    const char* section;
    const char* key;
    const char* value;
    bool accepted;
};

void PrintTo(const RoundTripCase& c, std::ostream* out)
{
    *out << ::testing::PrintToString(std::string(c.section)) << " " << ::testing::PrintToString(std::string(c.key))
         << "=" << ::testing::PrintToString(std::string(c.value));
}

class ProfileRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ProfileRoundTrip, WhatIsWrittenReadsBack)
{
    const RoundTripCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.Win("veldodr.ini");
    ASSERT_TRUE(plat::ProfileWriteString("pre", "a", "1", path.c_str()));
    const std::string before = folder.Get("veldodr.ini");

    const bool written = plat::ProfileWriteString(c.section, c.key, c.value, path.c_str());
    ASSERT_EQ(written, c.accepted);
    if (!written) {
        EXPECT_EQ(folder.Get("veldodr.ini"), before);
        return;
    }
    EXPECT_EQ(Read(path, c.section, c.key), c.value);
    ASSERT_TRUE(plat::ProfileWriteString(c.section, "zz", "2", path.c_str()));
    EXPECT_EQ(Read(path, c.section, c.key), c.value);
    EXPECT_EQ(Read(path, c.section, "zz"), "2");
    EXPECT_EQ(Read(path, "pre", "a"), "1");
    const std::string settled = folder.Get("veldodr.ini");
    ASSERT_TRUE(plat::ProfileWriteString(c.section, c.key, c.value, path.c_str()));
    EXPECT_EQ(folder.Get("veldodr.ini"), settled);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRoundTrip,
    ::testing::Values(
        // Keys that look like headers or comments but are not.
        RoundTripCase{"order", "[1001", "1", true}, RoundTripCase{"order", ";1001", "1", true},
        RoundTripCase{"order", " [1002 ", "1", true}, RoundTripCase{"order", "#1003", "1", true},
        RoundTripCase{"order", "[", "1", true}, RoundTripCase{"order", "a]b", "1", true},
        RoundTripCase{"order", "\t;x", "1", true},
        // Values the reader would otherwise cut or unquote.
        RoundTripCase{"order", "k", "a=b", true}, RoundTripCase{"order", "k", "\"q", true},
        RoundTripCase{"order", "k", "q\"", true}, RoundTripCase{"order", "k", "'q\"", true},
        RoundTripCase{"order", "k", "", true}, RoundTripCase{"order", "k", ";c", true},
        RoundTripCase{"order", "k", "v ;c", true}, RoundTripCase{"order", "k", "[v]", true},
        RoundTripCase{"order", "k", "in  side", true},
        // Sections.
        RoundTripCase{"[x", "k", "1", true}, RoundTripCase{";x", "k", "1", true},
        RoundTripCase{" x ", "k", "1", true}, RoundTripCase{"x[y", "k", "1", true},
        // Two-byte characters, with ']' and '\' as second bytes.
        RoundTripCase{"\xB6\xA9\xB5\xA5", "\xB5\xA5\xBA\xC5", "\xB6\xA9", true},
        RoundTripCase{"\x81\x5D", "\x81\x5D", "\x81\x5D", true},
        RoundTripCase{"\x95\x5C", "\x95\x5C", "\x95\x5C", true},
        RoundTripCase{"order", "a\\b", "c\\", true},
        // A key opening with '[' whose line would become a header.
        RoundTripCase{"order", "[10]01", "1", false}, RoundTripCase{"order", "[1001", "x]", false},
        RoundTripCase{"order", "[\x81\x5D", "1", false}, RoundTripCase{"order", "[1001", "\x81\x5D", false},
        // A lead byte without its second byte, at the end or before a byte that cannot follow it.
        RoundTripCase{"order", "\x81", "1", false}, RoundTripCase{"order", "a\x81", "1", false},
        RoundTripCase{"order", "k", "\x81", false}, RoundTripCase{"order", "k", "\x81\x22", false},
        RoundTripCase{"\x81", "k", "1", false}, RoundTripCase{"a\xB6", "k", "1", false},
        // 0x7F completes a character for the scanner, but the conversion from the code page drops it.
        RoundTripCase{"order", "k", "\x81\x7F", false}, RoundTripCase{"\x81\x7F", "k", "1", false},
        // Values that lose blanks or quotes when read.
        RoundTripCase{"order", "k", " v", false}, RoundTripCase{"order", "k", "v\t", false},
        RoundTripCase{"order", "k", "\"q\"", false}, RoundTripCase{"order", "k", "'q'", false},
        RoundTripCase{"order", "k", " ", false},
        // What would break the line structure.
        RoundTripCase{"a]b", "k", "1", false}, RoundTripCase{"order", "k=", "1", false}));

TEST(ProfileWrite, UnwritableFolderFails)
{
    TempFolder folder;
    EXPECT_FALSE(plat::ProfileWriteString("veld", "s1", "x", folder.Win("no\\such\\folder.ini").c_str()));
}

// What the profile calls leave in a file of CR LF lines, kept by hand: sections in the order they
// were first written, each key's line where it was first written.
class ModelFile {
public:
    void Write(const std::string& section, const std::string& key, const char* value)
    {
        auto s = std::find_if(sections_.begin(), sections_.end(), [&](const auto& x) { return x.first == section; });
        if (s == sections_.end()) {
            if (!value) return;
            sections_.push_back({section, {}});
            s = std::prev(sections_.end());
        }
        auto k = std::find_if(s->second.begin(), s->second.end(), [&](const auto& x) { return x.first == key; });
        if (!value) {
            if (k != s->second.end()) s->second.erase(k);
        } else if (k != s->second.end()) {
            k->second = value;
        } else {
            s->second.push_back({key, value});
        }
    }
    std::string Text() const
    {
        std::string text;
        for (const auto& s : sections_) {
            text += "[" + s.first + "]\r\n";
            for (const auto& k : s.second) text += k.first + "=" + k.second + "\r\n";
        }
        return text;
    }
    std::size_t Keys(const std::string& section) const
    {
        for (const auto& s : sections_)
            if (s.first == section) return s.second.size();
        return 0;
    }
    std::string KeyAt(const std::string& section, std::size_t i) const
    {
        for (const auto& s : sections_)
            if (s.first == section) return s.second[i].first;
        return {};
    }

private:
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections_;
};

// The file's bytes, read in one go: the tests below compare them after every one of thousands of
// edits.
std::string Bytes(const TempFolder& folder, const std::string& name)
{
    std::string bytes;
    if (std::FILE* f = std::fopen((folder.Path() / name).string().c_str(), "rb")) {
        char chunk[65536];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
        std::fclose(f);
    }
    return bytes;
}

#if !defined(_WIN32)
// The names in the folder other than the file itself.
std::vector<std::string> OtherEntries(const TempFolder& folder, const std::string& file)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        const std::string name = entry.path().filename().string();
        if (name != file) names.push_back(name);
    }
    return names;
}
#endif

// Edits of every kind, over many page boundaries, in three sections: new keys, values of the same
// length, longer and shorter, removed keys. Whichever way each edit reaches the file (in place,
// or through the file's twin, which must then carry every edit made in place since the last
// exchange), the file holds after each edit the bytes the profile calls leave; the same test on
// the system's own calls keeps the hand-kept model honest. The twin is the one other file in the
// folder, named as a temporary of this process.
TEST(ProfileWrite, EditsOfEveryKindOverManyPagesLeaveTheSystemsBytes)
{
    TempFolder folder;
    const std::string path = folder.Win("veldodr.ini");
    ModelFile model;
    std::mt19937 random(20240105);
    const char* const sections[] = {"order", "trade", "oc"};
    const char* const values[] = {"1", "2", "22", "333", ""};
    int next = 0;
    for (int step = 0; step < 4000; ++step) {
        const std::string section = sections[random() % 3 == 0 ? random() % 3 : 0];
        const std::size_t keys = model.Keys(section);
        const unsigned kind = random() % 10;
        std::string key;
        const char* value = values[random() % 5];
        if (kind < 6 || keys == 0) {
            key = "K" + std::to_string(1000000 + next++);
        } else {
            key = model.KeyAt(section, random() % keys);
            if (kind == 9) value = nullptr;
        }
        ASSERT_TRUE(plat::ProfileWriteString(section.c_str(), key.c_str(), value, path.c_str())) << step;
        model.Write(section, key, value);
        ASSERT_EQ(Bytes(folder, "veldodr.ini"), model.Text()) << "after step " << step;
    }
    ASSERT_GT(model.Text().size(), 5 * 4096u);
#if !defined(_WIN32)
    const std::vector<std::string> others = OtherEntries(folder, "veldodr.ini");
    ASSERT_LE(others.size(), 1u);
    for (const std::string& name : others)
        EXPECT_EQ(name.rfind("veldodr.ini.~" + std::to_string(::getpid()) + ".", 0), 0u) << name;
#endif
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

ino_t InodeOf(const TempFolder& folder, const char* name)
{
    struct stat status;
    return ::stat((folder.Path() / name).c_str(), &status) == 0 ? status.st_ino : 0;
}

// An edit whose changed bytes lie within one page of a file of CR LF lines, and which does not
// shorten it, is written into the file in place; the bytes are those a rewrite would leave. Every
// other edit rewrites the file, which then has CR LF lines.
TEST(ProfileWrite, EditsWithinOnePageAreWrittenInPlace)
{
    // With "[order]\r\n" before it, this line ends 6 bytes short of the first page's end.
    const std::string page(4096 - 9 - 2 - 6, 'p');
    const struct {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
        bool inPlace;
    } cases[] = {
        {"last key", "[order]\r\n1001=1\r\n", "order", "1002", "1", "[order]\r\n1001=1\r\n1002=1\r\n", true},
        {"before a section", "[order]\r\n1001=1\r\n[next]\r\nk=v\r\n", "Order", "1002", "1",
         "[order]\r\n1001=1\r\n1002=1\r\n[next]\r\nk=v\r\n", true},
        {"before blank lines", "[order]\r\n1001=1\r\n\r\n", "order", "1002", "1",
         "[order]\r\n1001=1\r\n1002=1\r\n\r\n", true},
        {"in the lines before any header", "a=1\r\n[order]\r\n", "", "b", "2", "a=1\r\nb=2\r\n[order]\r\n",
         true},
        {"a new section", "[order]\r\n1001=1\r\n", "oc", "date", "20240105",
         "[order]\r\n1001=1\r\n[oc]\r\ndate=20240105\r\n", true},
        {"a value of the same length", "[order]\r\n1001=1\r\n[next]\r\n", "order", "1001", "2",
         "[order]\r\n1001=2\r\n[next]\r\n", true},
        {"a longer value", "[order]\r\n1001=1\r\n[next]\r\n", "order", "1001", "22",
         "[order]\r\n1001=22\r\n[next]\r\n", true},
        {"a shorter value", "[order]\r\n1001=22\r\n[next]\r\n", "order", "1001", "2",
         "[order]\r\n1001=2\r\n[next]\r\n", false},
        {"LF lines", "[order]\n1001=1\n[next]\n", "order", "1002", "1",
         "[order]\r\n1001=1\r\n1002=1\r\n[next]\r\n", false},
        {"no line end", "[order]\r\n1001=1", "order", "1002", "1", "[order]\r\n1001=1\r\n1002=1\r\n", false},
        {"across a page boundary", "[order]\r\n" + page + "\r\n[next]\r\n", "order", "1002", "1",
         "[order]\r\n" + page + "\r\n1002=1\r\n[next]\r\n", false},
        {"a removed key", "[order]\r\n1001=1\r\n1002=1\r\n", "order", "1001", nullptr,
         "[order]\r\n1002=1\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        folder.Put("veldodr.ini", c.before);
        const std::string path = folder.Win("veldodr.ini");
        EXPECT_EQ(Read(path, "order", "none"), "<none>");  // parsed before the write, as the layer keeps it
        const ino_t before = InodeOf(folder, "veldodr.ini");
        ASSERT_TRUE(plat::ProfileWriteString(c.section, c.key, c.value, path.c_str()));
        EXPECT_EQ(folder.Get("veldodr.ini"), c.after);
        EXPECT_EQ(InodeOf(folder, "veldodr.ini") == before, c.inPlace);
        if (c.value) EXPECT_EQ(Read(path, c.section, c.key), c.value);
    }
}

// Writing a key the value it has leaves the file untouched: the call succeeds with every way of
// writing made to fail.
TEST(ProfileWrite, TheSameValueWritesNothing)
{
    for (const char* before : {"[order]\r\n1001=1\r\n[next]\r\n", "[order]\n1001=1\n"}) {
        TempFolder folder;
        folder.Put("veldodr.ini", before);
        const std::string path = folder.Win("veldodr.ini");
        ASSERT_TRUE(plat::ProfileWriteString("order", "1001", "1", path.c_str()));  // LF lines become CR LF
        const std::string settled = folder.Get("veldodr.ini");
        plat::ArmFault(plat::FaultPoint::ProfileAppend, 1, true);
        plat::ArmFault(plat::FaultPoint::ReplaceFile, 1, true);
        EXPECT_TRUE(plat::ProfileWriteString("ORDER", "1001", "1", path.c_str()));
        plat::ClearFaults();
        EXPECT_EQ(folder.Get("veldodr.ini"), settled);
    }
}

// A disk that fills up in the middle of a change written in place: the call fails, the old bytes
// go back, and neither the file nor later reads and writes see any part of the change.
TEST(ProfileWrite, AShortWriteInPlaceIsUndone)
{
    const struct {
        const char* before;
        const char* after;  // after the write that fails and another that does not
    } cases[] = {
        {"[order]\r\n1001=1\r\n", "[order]\r\n1001=1\r\n1003=1\r\n"},
        {"[order]\r\n1001=1\r\n[next]\r\nk=v\r\n", "[order]\r\n1001=1\r\n1003=1\r\n[next]\r\nk=v\r\n"},
    };
    for (const auto& c : cases) {
        TempFolder folder;
        folder.Put("veldodr.ini", c.before);
        const std::string path = folder.Win("veldodr.ini");
        EXPECT_EQ(Read(path, "order", "1001"), "1");
        plat::ArmFault(plat::FaultPoint::ProfileAppend, 1, false);
        EXPECT_FALSE(plat::ProfileWriteString("order", "1002", "1", path.c_str()));
        plat::ClearFaults();
        EXPECT_EQ(folder.Get("veldodr.ini"), c.before);
        EXPECT_EQ(Read(path, "order", "1002"), "<none>");

        ASSERT_TRUE(plat::ProfileWriteString("order", "1003", "1", path.c_str()));
        EXPECT_EQ(folder.Get("veldodr.ini"), c.after);
    }
}

// Many keys into a section that another follows, each found at once, and the file the same as
// one written whole.
TEST(ProfileWrite, ManyKeysBeforeAnotherSection)
{
    TempFolder folder;
    const std::string path = folder.Win("veldtrd.ini");
    ASSERT_TRUE(plat::ProfileWriteString("trade", "first", "1", path.c_str()));
    ASSERT_TRUE(plat::ProfileWriteString("tail", "last", "1", path.c_str()));
    std::string expected = "[trade]\r\nfirst=1\r\n";
    for (int i = 0; i < 600; ++i) {  // past two page boundaries
        const std::string key = "T" + std::to_string(100000 + i);
        ASSERT_TRUE(plat::ProfileWriteString("trade", key.c_str(), "1", path.c_str()));
        ASSERT_EQ(Read(path, "trade", key.c_str()), "1");
        expected += key + "=1\r\n";
    }
    EXPECT_EQ(folder.Get("veldtrd.ini"), expected + "[tail]\r\nlast=1\r\n");
}

// The twin is the layer's own, but others may touch it or the file: a twin that another writer
// changed, a file that another writer replaced, and a disk that fills up while the twin is written
// all leave the file whole and the following edits right.
TEST(ProfileWrite, ATwinThatIsNotAsLeftIsWrittenAfresh)
{
    enum class Meddle { TwinChanged, FileReplaced, DiskFull };
    for (Meddle meddle : {Meddle::TwinChanged, Meddle::FileReplaced, Meddle::DiskFull}) {
        SCOPED_TRACE(static_cast<int>(meddle));
        TempFolder folder;
        const std::string path = folder.Win("veldtrd.ini");
        ModelFile model;
        auto write = [&](const std::string& section, const std::string& key) {
            model.Write(section, key, "1");
            return plat::ProfileWriteString(section.c_str(), key.c_str(), "1", path.c_str());
        };
        ASSERT_TRUE(write("trade", "first"));
        ASSERT_TRUE(write("tail", "last"));
        int i = 0;
        // Up to past the second page boundary: the twin now follows the file.
        while (model.Text().size() < 2 * 4096 + 64) ASSERT_TRUE(write("trade", "T" + std::to_string(100000 + i++)));
        ASSERT_EQ(OtherEntries(folder, "veldtrd.ini").size(), 1u);
        const std::string twin = OtherEntries(folder, "veldtrd.ini")[0];
        switch (meddle) {
            case Meddle::TwinChanged: folder.Put(twin, "[trade]\r\nforeign=1\r\n"); break;
            case Meddle::FileReplaced:
                model.Write("tail", "foreign", "1");
                folder.Put("veldtrd.ini.new", model.Text());
                std::filesystem::rename(folder.Path() / "veldtrd.ini.new", folder.Path() / "veldtrd.ini");
                break;
            case Meddle::DiskFull: break;
        }
        // Up to past the next page boundary, where the next edit goes through the twin.
        while (model.Text().size() < 3 * 4096 + 64) {
            const std::string key = "T" + std::to_string(100000 + i++);
            const std::string before = Bytes(folder, "veldtrd.ini");
            if (meddle == Meddle::DiskFull) plat::ArmFault(plat::FaultPoint::ReplaceFile, 1, false);
            const bool written = write("trade", key);
            plat::ClearFaults();
            if (!written) {
                // Only the edit that needed the twin fails, and the file is as it was.
                ASSERT_EQ(meddle, Meddle::DiskFull);
                EXPECT_EQ(Bytes(folder, "veldtrd.ini"), before);
                model.Write("trade", key, nullptr);
                ASSERT_TRUE(write("trade", key));
            }
            ASSERT_EQ(Bytes(folder, "veldtrd.ini"), model.Text()) << key;
        }
        if (meddle == Meddle::FileReplaced) EXPECT_EQ(Read(path, "tail", "foreign"), "1");
    }
}

// The parsed copy is used only while the file is the one that was read: a change by another
// writer is seen at once, even one that keeps the size, and so is each of the layer's own writes,
// which here keep the size and follow each other within a tick of the file system's clock.
TEST(ProfileReadFile, ChangesAreSeenAtOnce)
{
    TempFolder folder;
    const std::string path = folder.Win("host.ini");
    folder.Put("host.ini", "[veld]\r\nserver=1\r\n");
    EXPECT_EQ(Read(path, "veld", "server"), "1");
    folder.Put("host.ini", "[veld]\r\nserver=2\r\n");
    const auto file = folder.Path() / "host.ini";
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(1));
    EXPECT_EQ(Read(path, "veld", "server"), "2");
    folder.Put("host.ini", "[veld]\r\nserver=33\r\n");
    EXPECT_EQ(Read(path, "veld", "server"), "33");
    EXPECT_EQ(plat::ProfileReadSection("veld", path.c_str()), (plat::ProfileEntries{{"server", "33"}}));

    for (int i = 0; i < 20; ++i) {
        const std::string value = std::to_string(i % 10);
        ASSERT_TRUE(plat::ProfileWriteString("veld", "server", value.c_str(), path.c_str()));
        ASSERT_EQ(Read(path, "veld", "server"), value);
        ASSERT_EQ(plat::ProfileReadSection("veld", path.c_str()), (plat::ProfileEntries{{"server", value}}));
    }
    std::filesystem::remove(file);
    EXPECT_EQ(Read(path, "veld", "server"), "<none>");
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
