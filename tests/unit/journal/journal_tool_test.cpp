// orva-journal run as a user runs it: bad arguments and bad files (message and exit status, never
// an abort), the filters and the JSON form, folders and several files, the key from a Consign.ini,
// and the comparison of a journal's two copies.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "journal/trade_journal.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;   // the exit status; -1 when the tool did not exit (a signal, an abort)
    std::string out, err;
};

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class JournalTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                (std::string("orva-journal-tool-") + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Writes the texts as the library does into NAME.txt and NAME.dat under the root.
    void Journal(const std::string& name, const std::vector<std::string>& texts,
                 const char* key = orva::kDefaultJournalKey)
    {
        const std::string plain = (root_ / (name + ".txt")).string();
        const std::string ciphered = (root_ / (name + ".dat")).string();
        for (const std::string& text : texts)
            orva::WriteJournalEntry(plain.c_str(), ciphered.c_str(), key, text.c_str());
    }
    std::string P(const std::string& name) const { return "'" + (root_ / name).string() + "'"; }

    // feed, when given, is a shell command whose output the tool reads on its standard input.
    Outcome Run(const std::string& arguments, const std::string& feed = "") const
    {
        const fs::path err = root_ / "stderr";
        const std::string command = (feed.empty() ? "" : "(" + feed + ") | ") + "timeout 120 " +
                                    ORVA_JOURNAL_TOOL + " " + arguments + " 2>'" + err.string() + "'";
        Outcome o;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return o;
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) o.out.append(buffer, n);
        const int status = ::pclose(pipe);
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        o.err = Slurp(err);
        return o;
    }

    fs::path root_;
};

TEST_F(JournalTool, BadArgumentsAndBadFilesGiveAMessageAndAStatus)
{
    Journal("good", {"开盘", "a reply", "收盘"});
    fs::create_directories(root_ / "empty");
    fs::copy_file(root_ / "good.txt", root_ / "plain-named.dat");
    fs::copy_file(root_ / "good.dat", root_ / "ciphered-named.txt");
    const std::string whole = Slurp(root_ / "good.dat");
    Put(root_ / "truncated.dat", whole.substr(0, whole.size() - 5));
    std::string flipped = whole;
    flipped[4] ^= 0x01;   // a byte of the first time prefix
    Put(root_ / "flipped.dat", flipped);
    Put(root_ / "notes.txt", "not a journal\n");

    struct Case {
        const char* name;
        std::string arguments;
        int status;
        const char* message;   // a part of what stderr says
    };
    const Case cases[] = {
        {"unknown option", "--frobnicate " + P("good.dat"), 2, "unknown option --frobnicate"},
        {"option without its value", P("good.dat") + " --key", 2, "--key needs a value"},
        {"value given to a flag", "--json=yes " + P("good.dat"), 2, "--json takes no value"},
        {"a time that is none", "--since 9:30 " + P("good.dat"), 2, "--since"},
        {"key twice", "--key ABC --config " + P("Consign.ini") + " " + P("good.dat"), 2, "not both"},
        {"no file", "--json", 2, "no journal given"},
        {"missing file", P("absent.dat"), 1, "no such file"},
        {"missing config", "--config " + P("absent.ini") + " " + P("good.dat"), 1, "no such file"},
        {"folder without journals", P("empty"), 1, "no journal files"},
        {"truncated", P("truncated.dat"), 1, "truncated file"},
        {"flipped prefix byte", P("flipped.dat"), 1, "malformed file or wrong key: entry 1"},
        {"wrong key", "--key 0123456789ABCDEF " + P("good.dat"), 1, "wrong key"},
        {".txt named .dat", P("plain-named.dat"), 1, "this is a plain journal"},
        {".dat named .txt", P("ciphered-named.txt"), 1, "this is an enciphered journal"},
        {"a .txt that is no journal", P("notes.txt"), 1, "not a plain journal"},
        {"compare without a twin", "--compare " + P("truncated.dat"), 1, "no such file"},
        {"compare with a filter", "--compare --grep x " + P("good.dat"), 2, "no output option or filter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Run(c.arguments);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("internal error"), std::string::npos) << o.err;
        if (c.status == 2) EXPECT_NE(o.err.find("--help"), std::string::npos) << o.err;
    }

    // A bad file among good ones: the good ones are still printed, the status says one failed.
    const Outcome mixed = Run(P("absent.dat") + " " + P("good.dat"));
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.out.find(u8"收盘"), std::string::npos);
}

TEST_F(JournalTool, HelpAndVersionGoToStandardOutput)
{
    const Outcome help = Run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: orva-journal", 0), 0u);
    EXPECT_NE(help.out.find("--compare"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const Outcome version = Run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("orva-journal " ORVA_EXPECTED_VERSION " (commit ", 0), 0u) << version.out;
}

// A plain journal written by hand, so that the times are known.
const char kDay[] =
    "<2013-04-18 08:59:59.999> before the opening\r\n"
    "<2013-04-18 09:00:00.000> \xBF\xAA\xC5\xCC\r\n"                  // 开盘 in GB2312
    "<2013-04-18 11:30:00.500> <REC><CODE>AG</CODE></REC>\n\"q\"\r\n"
    "<2013-04-19 09:00:00.000> the next day\r\n";

TEST_F(JournalTool, FiltersByTimeAndTextAndPrintsJson)
{
    Put(root_ / "day.txt", kDay);
    struct Case {
        const char* name;
        std::string options;
        std::vector<const char*> firstWords;   // the text of each printed entry begins so
        const char* says = "";                 // a part of stderr
    };
    const Case cases[] = {
        {"all", "", {"before", u8"开盘", "<REC>", "the next"}},
        {"since a moment", "--since '2013-04-18 09:00'", {u8"开盘", "<REC>", "the next"}},
        {"until a minute covers it", "--until '2013-04-18 11:30'", {"before", u8"开盘", "<REC>"}},
        {"until a second", "--until '2013-04-18 11:30:00.499'", {"before", u8"开盘"}},
        {"one day", "--since 2013-04-19 --until 2013-04-19", {"the next"}},
        {"time of day on every day", "--since 09:00 --until 09:00:00", {u8"开盘", "the next"}},
        {"grep in UTF-8", std::string("--grep ") + u8"开", {u8"开盘"}},
        {"grep in a reply", "--grep CODE --since=2013-04-18", {"<REC>"}},
        // Selecting nothing ends with status 1, as grep does, and stderr says why.
        {"nothing matches", "--grep absent", {}, "no entry holds \"absent\""},
        {"a day without entries", "--since 2013-04-20", {}, "no entry lies within --since 2013-04-20 (4 entries "
                                                            "read). The times are those of the user's machine"},
        {"since after until", "--since 10:00 --until 09:00", {}, "--since 10:00 is later than --until 09:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Run(c.options + " " + P("day.txt"));
        ASSERT_EQ(o.status, c.firstWords.empty() ? 1 : 0) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        std::string expected;
        std::size_t at = 0;
        for (const char* word : c.firstWords) {
            const std::size_t found = o.out.find(std::string("> ") + word, at);
            EXPECT_NE(found, std::string::npos) << word << " in\n" << o.out;
            if (found != std::string::npos) at = found + 1;
        }
        std::size_t lines = 0;
        for (std::size_t i = 0; (i = o.out.find("\n<2013-", i)) != std::string::npos; ++i) ++lines;
        EXPECT_EQ(lines + (o.out.rfind("<2013-", 0) == 0 ? 1 : 0), c.firstWords.size()) << o.out;
    }

    const Outcome json = Run("--json --since 11:00 " + P("day.txt"));
    ASSERT_EQ(json.status, 0) << json.err;
    const std::string file = "\"file\":\"" + (root_ / "day.txt").string() + "\"";
    EXPECT_EQ(json.out, "{" + file + ",\"entry\":3,\"time\":\"2013-04-18 11:30:00.500\","
                        "\"text\":\"<REC><CODE>AG</CODE></REC>\\n\\\"q\\\"\",\"bytes\":30,\"cut\":false}\n");
    const Outcome chinese = Run("--json --grep " + std::string(u8"盘") + " " + P("day.txt"));
    EXPECT_NE(chinese.out.find(std::string("\"text\":\"") + u8"开盘" + "\",\"bytes\":4,\"cut\":false"), std::string::npos)
        << chinese.out;
}

TEST_F(JournalTool, ReadsFoldersSeveralFilesAndTheKeyOfAConsignIni)
{
    const char key[] = "ABCDEFGH12345678";
    Journal("20130418tradeodr", {"first day"}, key);
    Journal("20130419tradeodr", {"second day"}, key);
    Put(root_ / "Consign.ini", "[VELD]\r\ns1=main\r\njournalKey = ABCDEFGH12345678\r\n");

    // The folder gives both journals in name order, each from its plain copy, which holds every
    // text whole; a journal whose plain copy is missing is read from its enciphered copy.
    fs::remove(root_ / "20130419tradeodr.txt");
    const Outcome folder = Run("--config " + P("Consign.ini") + " " + P(""));
    ASSERT_EQ(folder.status, 0) << folder.err;
    const std::size_t first = folder.out.find("==> " + (root_ / "20130418tradeodr.txt").string() + " <==");
    const std::size_t second = folder.out.find("==> " + (root_ / "20130419tradeodr.dat").string() + " <==");
    ASSERT_NE(first, std::string::npos) << folder.out;
    ASSERT_NE(second, std::string::npos) << folder.out;
    EXPECT_LT(folder.out.find("first day"), second);
    EXPECT_GT(folder.out.find("second day"), second);
    EXPECT_EQ(folder.out.find("first day"), folder.out.rfind("first day"));
    EXPECT_EQ(folder.out.find("20130418tradeodr.dat"), std::string::npos) << folder.out;

    // Without the key the enciphered copies cannot be read; the plain ones need none.
    EXPECT_EQ(Run(P("20130418tradeodr.dat")).status, 1);
    EXPECT_EQ(Run(P("20130418tradeodr.txt")).status, 0);
    EXPECT_EQ(Run("--key " + std::string(key) + " " + P("20130419tradeodr.dat")).status, 0);

    // A malformed setting makes the library write with its default key; the reader says so and
    // reads with that key too.
    Journal("default", {"default key"});
    Put(root_ / "Bad.ini", "[veld]\r\njournalkey=lower-case\r\n");
    const Outcome fallback = Run("--config " + P("Bad.ini") + " " + P("default.dat"));
    EXPECT_EQ(fallback.status, 0) << fallback.err;
    EXPECT_NE(fallback.out.find("default key"), std::string::npos);
    EXPECT_NE(fallback.err.find("default key"), std::string::npos);
}

TEST_F(JournalTool, MarksWhereTheEncipheredCopyCutATextAndNowhereElse)
{
    // 1023 bytes are whole in both copies; 1025 are cut in the enciphered copy.
    Journal("tradeodr", {std::string(1023, 'a'), std::string(1025, 'b')});
    const Outcome dat = Run(P("tradeodr.dat"));
    ASSERT_EQ(dat.status, 0) << dat.err;
    EXPECT_NE(dat.out.find(std::string(1023, 'a') + "\n"), std::string::npos);
    EXPECT_NE(dat.out.find(std::string(1024, 'b') + " [cut at 1024 bytes]\n"), std::string::npos);
    const Outcome json = Run("--json " + P("tradeodr.dat"));
    EXPECT_NE(json.out.find("\"bytes\":1023,\"cut\":false}"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"bytes\":1024,\"cut\":true}"), std::string::npos) << json.out;
    const Outcome txt = Run("--json " + P("tradeodr.txt"));
    EXPECT_NE(txt.out.find("\"bytes\":1025,\"cut\":false}"), std::string::npos) << txt.out;
    EXPECT_EQ(Run(P("tradeodr.txt")).out.find("[cut"), std::string::npos);
}

// Input without end or shape is given up within one entry's worth of bytes, with a reason; the
// timeout only keeps a fault from hanging the suite.
TEST_F(JournalTool, GivesUpOnEndlessInputWithinOneEntry)
{
    fs::create_symlink("/dev/zero", root_ / "zero.dat");
    fs::create_symlink("/dev/zero", root_ / "zero.txt");
    struct Case {
        const char* name;
        std::string arguments, feed;
        const char* message;
    };
    const Case cases[] = {
        {"zeros", "/dev/zero", "", "not a journal"},
        {"zeros named .dat", P("zero.dat"), "", "the time prefix claims 0 bytes, at least 24 are needed at byte 0"},
        {"zeros named .txt", P("zero.txt"), "", "not a plain journal"},
        {"a time prefix, then zeros", "/dev/stdin", "printf '<2013-04-18 09:00:00.000> '; cat /dev/zero",
         "entry 1 has no line end within 64 MiB, more than any journal text at byte 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = Run(c.arguments, c.feed);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

TEST_F(JournalTool, CompareFindsTheFirstEntryThatDiffers)
{
    // A text longer than the enciphered copy keeps, and two-byte characters.
    Journal("tradeodr", {"开盘", std::string(5000, 'r'), "a reply of sixteen", "收盘"});
    const Outcome agree = Run("--compare " + P("tradeodr.dat"));
    EXPECT_EQ(agree.status, 0) << agree.err;
    EXPECT_NE(agree.out.find("agree: 4 entries"), std::string::npos) << agree.out;
    EXPECT_EQ(Run("--compare " + P("tradeodr.txt")).status, 0);
    EXPECT_EQ(Run("--compare " + P("")).status, 0);

    const std::string dat = Slurp(root_ / "tradeodr.dat");
    const std::string txt = Slurp(root_ / "tradeodr.txt");
    // Entry 3 begins after entry 1 (36 + 12 + 12 bytes) and entry 2 (36 + 1028 + 12 bytes); its text
    // begins 40 bytes into it. Its first block holds no padding, so a changed byte there garbles
    // text that no check of the enciphered copy alone can see.
    const std::size_t third = 60 + 1076;
    std::string changed = dat;
    changed[third + 40 + 4] ^= 0x20;
    struct Case {
        const char* name;
        std::string dat, txt;
        int status;
        const char* message;
    };
    // The tens of the seconds of entry 2's time in the plain copy, moved by two.
    std::string late = txt;
    char& tens = late[26 + 4 + 2 + 18];
    tens = static_cast<char>(tens >= '4' ? tens - 2 : tens + 2);
    const std::size_t lastEntry = txt.rfind("\r\n<");
    const Case cases[] = {
        {"one byte of a text changed", changed, txt, 3, "entry 3 <"},
        {"the plain copy's time twenty seconds off", dat, late, 3, "time prefixes are"},
        {"an entry missing from the enciphered copy", dat.substr(0, dat.size() - 60), txt, 3,
         "entry 4 <"},
        {"an entry missing from the plain copy", dat, txt.substr(0, lastEntry + 2), 3, "has no counterpart"},
        {"a damaged enciphered copy", dat.substr(0, dat.size() - 3), txt, 1, "truncated file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(root_ / "case.dat", c.dat);
        Put(root_ / "case.txt", c.txt);
        const Outcome o = Run("--compare " + P("case.dat"));
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    }
}

}  // namespace
