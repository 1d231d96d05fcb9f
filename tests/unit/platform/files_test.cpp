// Files and folders through Windows paths: listing, copying with and without fail-if-exists,
// relative paths with backslashes, text-mode files with CR LF on disk, and the file fault points.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "platform/platform.h"
#include "temp_folder.h"

namespace {

void Collect(const char* name, bool isFolder, void* context)
{
    (*static_cast<std::map<std::string, bool>*>(context))[name] = isFolder;
}

TEST(Folders, ListsEntriesWithTheirKind)
{
    TempFolder folder;
    folder.Put("Consign.ini", "x");
    folder.Put("Dealed.dat", "");
    std::filesystem::create_directory(folder.Path() / "stoporder");

    std::map<std::string, bool> seen;
    ASSERT_TRUE(plat::ListFolder((folder.Path().string() + "\\").c_str(), Collect, &seen));
    seen.erase(".");
    seen.erase("..");
    const std::map<std::string, bool> expected = {{"Consign.ini", false}, {"Dealed.dat", false}, {"stoporder", true}};
    EXPECT_EQ(seen, expected);

    EXPECT_FALSE(plat::ListFolder(folder.Win("absent\\").c_str(), Collect, &seen));
}

TEST(Folders, CreateExistsDelete)
{
    TempFolder folder;
    const std::string sub = folder.Win("10086");
    EXPECT_FALSE(plat::PathExists(sub.c_str()));
    EXPECT_TRUE(plat::CreateFolder(sub.c_str()));
    EXPECT_FALSE(plat::CreateFolder(sub.c_str()));              // already there
    EXPECT_TRUE(plat::PathExists((sub + "\\").c_str()));
    EXPECT_FALSE(plat::CreateFolder(folder.Win("a\\b").c_str()));   // one level only

    folder.Put("veldodr.ini", "x");
    EXPECT_TRUE(plat::PathExists(folder.Win("veldodr.ini").c_str()));
    EXPECT_TRUE(plat::DeleteFile(folder.Win("veldodr.ini").c_str()));
    EXPECT_FALSE(plat::DeleteFile(folder.Win("veldodr.ini").c_str()));
    EXPECT_FALSE(plat::PathExists(folder.Win("veldodr.ini").c_str()));
}

TEST(Files, CopyHonoursFailIfExists)
{
    TempFolder folder;
    folder.Put("from.ini", "new");
    folder.Put("to.ini", "old");
    const std::string from = folder.Win("from.ini");
    const std::string to = folder.Win("to.ini");

    EXPECT_FALSE(plat::CopyFile(from.c_str(), to.c_str(), true));
    EXPECT_EQ(folder.Get("to.ini"), "old");
    EXPECT_TRUE(plat::CopyFile(from.c_str(), to.c_str(), false));
    EXPECT_EQ(folder.Get("to.ini"), "new");
    EXPECT_TRUE(plat::CopyFile(from.c_str(), folder.Win("fresh.ini").c_str(), true));
    EXPECT_EQ(folder.Get("fresh.ini"), "new");

    // A missing source copies nothing and creates nothing.
    EXPECT_FALSE(plat::CopyFile(folder.Win("absent.ini").c_str(), folder.Win("made.ini").c_str(), true));
    EXPECT_FALSE(plat::CopyFile(folder.Win("absent.ini").c_str(), to.c_str(), false));
    EXPECT_FALSE(folder.Has("made.ini"));
    EXPECT_EQ(folder.Get("to.ini"), "new");
}

#if !defined(_WIN32)
TEST(Files, CopyOntoItselfLosesNothing)
{
    TempFolder folder;
    folder.Put("veldodr.ini", "[order]\r\n1=1\r\n");
    plat::CopyFile(folder.Win("veldodr.ini").c_str(), folder.Win("veldodr.ini").c_str(), false);
    EXPECT_EQ(folder.Get("veldodr.ini"), "[order]\r\n1=1\r\n");
}
#endif

// Runs the test body with the current folder set to a fresh "work" folder beside a "CFG" folder.
class RelativePaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = std::filesystem::current_path();
        std::filesystem::create_directory(root_.Path() / "work");
        std::filesystem::create_directory(root_.Path() / "CFG");
        std::filesystem::current_path(root_.Path() / "work");
    }
    void TearDown() override { std::filesystem::current_path(saved_); }

    TempFolder root_;
    std::filesystem::path saved_;
};

TEST_F(RelativePaths, BackslashPathsResolveFromTheCurrentFolder)
{
    root_.Put("CFG/Consign.ini", "[veld]\r\ns1=Main\r\n");
    char name[32];
    EXPECT_EQ(plat::ProfileGetString("veld", "s1", "", name, sizeof name, "..\\CFG\\Consign.ini"), 4u);
    EXPECT_STREQ(name, "Main");

    ASSERT_TRUE(plat::CreateFolder(".\\10086"));
    ASSERT_TRUE(plat::ProfileWriteString("trade", "77", "1", ".\\10086\\veldtrd.ini"));
    EXPECT_EQ(root_.Get("work/10086/veldtrd.ini"), "[trade]\r\n77=1\r\n");
    ASSERT_TRUE(plat::CopyFile("..\\CFG\\Consign.ini", ".\\10086\\Consign.ini", true));
    EXPECT_TRUE(plat::PathExists(".\\10086\\Consign.ini"));

    std::map<std::string, bool> seen;
    ASSERT_TRUE(plat::ListFolder(".\\10086\\", Collect, &seen));
    EXPECT_EQ(seen.count("veldtrd.ini"), 1u);
    EXPECT_EQ(seen.count("Consign.ini"), 1u);
}

TEST_F(RelativePaths, CurrentFolderFitsOrFails)
{
    char buffer[4096];
    ASSERT_TRUE(plat::GetCurrentFolder(buffer, sizeof buffer));
    EXPECT_EQ(std::filesystem::path(buffer), std::filesystem::current_path());
    const std::size_t length = std::string(buffer).size();
    EXPECT_TRUE(plat::GetCurrentFolder(buffer, length + 1));
    EXPECT_FALSE(plat::GetCurrentFolder(buffer, length));
}

TEST(Files, TextModeWritesCrLfAndReadsLf)
{
    TempFolder folder;
    const std::string path = folder.Win("10086Account.txt");
    std::FILE* out = plat::OpenFile(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("line one\nline two\n", out);
    std::fclose(out);
    out = plat::OpenFile(path.c_str(), "at");
    ASSERT_NE(out, nullptr);
    std::fputs("three\n", out);
    std::fclose(out);
    EXPECT_EQ(folder.Get("10086Account.txt"), "line one\r\nline two\r\nthree\r\n");

    std::FILE* in = plat::OpenFile(path.c_str(), "rt");
    ASSERT_NE(in, nullptr);
    char line[64];
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "line one\n");
    std::fclose(in);

    std::FILE* binary = plat::OpenFile(folder.Win("tradeodr.dat").c_str(), "wb");
    ASSERT_NE(binary, nullptr);
    std::fwrite("a\nb\r", 1, 4, binary);
    std::fclose(binary);
    EXPECT_EQ(folder.Get("tradeodr.dat"), "a\nb\r");

    EXPECT_EQ(plat::OpenFile(folder.Win("absent\\x.txt").c_str(), "r"), nullptr);
}

// A replaced file holds the whole new content and nothing else is left in its folder; a file
// that cannot be written keeps its old content.
TEST(Files, ReplaceFileContentsIsWholeOrNothing)
{
    TempFolder folder;
    const std::string path = folder.Win("veldodr.ini");
    ASSERT_TRUE(plat::ReplaceFileContents(path.c_str(), "[order]\r\n1=1\r\n"));
    ASSERT_TRUE(plat::ReplaceFileContents(path.c_str(), "[order]\r\n2=1\r\n"));
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
    char value[8];
    EXPECT_EQ(plat::ProfileGetString("order", "2", "", value, sizeof value, path.c_str()), 1u);
    EXPECT_EQ(plat::ProfileGetString("order", "1", "", value, sizeof value, path.c_str()), 0u);
    EXPECT_FALSE(plat::ReplaceFileContents(folder.Win("absent\\veldodr.ini").c_str(), "x"));
}

// Bytes that the file holds already are not written again: the call succeeds even with every write
// made to fail. Bytes that differ, even at the same length, are written.
TEST(Files, ReplaceFileContentsLeavesTheSameBytesAlone)
{
    TempFolder folder;
    const std::string path = folder.Win("veldodr.ini");
    const std::string bytes = "[order]\r\n" + std::string(70000, '1') + "\r\n";  // more than one read
    ASSERT_TRUE(plat::ReplaceFileContents(path.c_str(), bytes));
    plat::ArmFault(plat::FaultPoint::ReplaceFile, 1, true);
    EXPECT_TRUE(plat::ReplaceFileContents(path.c_str(), bytes));
    std::string changed = bytes;
    changed[changed.size() - 3] = '2';
    EXPECT_FALSE(plat::ReplaceFileContents(path.c_str(), changed));
    EXPECT_FALSE(plat::ReplaceFileContents(path.c_str(), bytes.substr(0, bytes.size() - 2)));
    plat::ClearFaults();
    EXPECT_EQ(folder.Get("veldodr.ini"), bytes);
    ASSERT_TRUE(plat::ReplaceFileContents(path.c_str(), changed));
    EXPECT_EQ(folder.Get("veldodr.ini"), changed);
}

// A file's stamp stays while nothing is written to it and moves with every change of its content:
// a line added, a replacement by rename (another file number, the same length). It tells how long
// ago the last write was. Neither a missing file nor a folder has one.
TEST(Files, StampFollowsTheContent)
{
    TempFolder folder;
    const std::string path = folder.Win("veldodr.ini");
    plat::FileStamp stamp, again;
    EXPECT_FALSE(plat::GetFileStamp(path.c_str(), &stamp));
    EXPECT_FALSE(plat::GetFileStamp(folder.Path().string().c_str(), &stamp));

    folder.Put("veldodr.ini", "[order]\r\n1=1\r\n");
    ASSERT_TRUE(plat::GetFileStamp(path.c_str(), &stamp));
    EXPECT_EQ(stamp.size, 14u);
    EXPECT_GT(stamp.writeAgeMs, -2000);
    EXPECT_LT(stamp.writeAgeMs, 30000);
    ASSERT_TRUE(plat::GetFileStamp(path.c_str(), &again));
    EXPECT_TRUE(again.SameContent(stamp));

    std::FILE* file = plat::OpenFile(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("2=1\r\n", file);
    std::fclose(file);
    ASSERT_TRUE(plat::GetFileStamp(path.c_str(), &again));
    EXPECT_FALSE(again.SameContent(stamp));
    EXPECT_EQ(again.size, 19u);
    EXPECT_EQ(again.index, stamp.index);

    stamp = again;
    ASSERT_TRUE(plat::ReplaceFileContents(path.c_str(), "[order]\r\n1=1\r\n3=1\r\n"));
    ASSERT_TRUE(plat::GetFileStamp(path.c_str(), &again));
    EXPECT_FALSE(again.SameContent(stamp));
    EXPECT_EQ(again.size, stamp.size);
    EXPECT_NE(again.index, stamp.index);

    std::filesystem::last_write_time(folder.Path() / "veldodr.ini",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
    ASSERT_TRUE(plat::GetFileStamp(path.c_str(), &again));
    EXPECT_GE(again.writeAgeMs, 58000);
    EXPECT_LT(again.writeAgeMs, 90000);
}

// An append goes in only while the file is the one its stamp describes, and leaves the stamp that a
// later look finds; a look that takes the volume over from an earlier stamp sees what a whole one
// sees. A write that falls short is cut off again.
TEST(Files, AppendGoesInOnlyWhileTheFileIsTheOneExpected)
{
    TempFolder folder;
    const std::string path = folder.Win("veldodr.ini");
    folder.Put("veldodr.ini", "[order]\r\n1=1\r\n");
    plat::FileStamp stamp, again, after;
    ASSERT_TRUE(plat::GetFileStamp(path.c_str(), &stamp));
    ASSERT_TRUE(plat::RestampFile(path.c_str(), stamp, &again));
    EXPECT_TRUE(again.SameContent(stamp));
    std::string bytes;
    ASSERT_TRUE(plat::RestampFile(path.c_str(), stamp, &again, &bytes));
    EXPECT_TRUE(again.SameContent(stamp));
    EXPECT_EQ(bytes, "[order]\r\n1=1\r\n");

    // Bytes of the same length that are not the file's hold nothing up but the append.
    const std::string other = "[order]\r\n7=1\r\n";
    EXPECT_EQ(plat::AppendToFile(path.c_str(), "2=1\r\n", stamp, &after, &other), plat::AppendOutcome::NotThatFile);
    ASSERT_EQ(plat::AppendToFile(path.c_str(), "2=1\r\n", stamp, &after, &bytes), plat::AppendOutcome::Appended);
    EXPECT_EQ(folder.Get("veldodr.ini"), "[order]\r\n1=1\r\n2=1\r\n");
    ASSERT_TRUE(plat::GetFileStamp(path.c_str(), &again));
    EXPECT_TRUE(after.SameContent(again));
    EXPECT_EQ(after.size, 19u);

    // The old stamp no longer describes the file; nor does any stamp a file that is gone, or one
    // that a rename replaced with another of the same length.
    EXPECT_EQ(plat::AppendToFile(path.c_str(), "3=1\r\n", stamp, &after), plat::AppendOutcome::NotThatFile);
    stamp = again;
    ASSERT_TRUE(plat::ReplaceFileContents(path.c_str(), "[order]\r\n1=1\r\n4=1\r\n"));
    EXPECT_EQ(plat::AppendToFile(path.c_str(), "3=1\r\n", stamp, &after), plat::AppendOutcome::NotThatFile);
    EXPECT_EQ(plat::AppendToFile(folder.Win("absent.ini").c_str(), "3=1\r\n", stamp, &after),
              plat::AppendOutcome::NotThatFile);
    EXPECT_EQ(folder.Get("veldodr.ini"), "[order]\r\n1=1\r\n4=1\r\n");
    EXPECT_FALSE(folder.Has("absent.ini"));

    ASSERT_TRUE(plat::GetFileStamp(path.c_str(), &stamp));
    plat::ArmFault(plat::FaultPoint::AppendFile, 1, false);
    EXPECT_EQ(plat::AppendToFile(path.c_str(), "5=1\r\n", stamp, &after), plat::AppendOutcome::Failed);
    plat::ClearFaults();
    EXPECT_EQ(folder.Get("veldodr.ini"), "[order]\r\n1=1\r\n4=1\r\n");
}

// Each file point fails the call it is armed for, leaves nothing on disk for it, and lets the
// calls before and after through; an armed point never touches the operations of another.
TEST(Faults, FilePointsFailOnTheirTurnAndLeaveNothingBehind)
{
    struct Case {
        plat::FaultPoint point;
        // Makes the nth call of the operation into a name of its own; true when it succeeded.
        bool (*call)(const TempFolder& folder, int n);
        const char* made;   // the name the nth call makes is this followed by n
    };
    const Case cases[] = {
        {plat::FaultPoint::CreateFolder,
         [](const TempFolder& f, int n) { return plat::CreateFolder(f.Win("d" + std::to_string(n)).c_str()); }, "d"},
        {plat::FaultPoint::OpenFile,
         [](const TempFolder& f, int n) {
             std::FILE* file = plat::OpenFile(f.Win("o" + std::to_string(n)).c_str(), "wb");
             if (file != nullptr) std::fclose(file);
             return file != nullptr;
         },
         "o"},
        {plat::FaultPoint::CopyFile,
         [](const TempFolder& f, int n) {
             return plat::CopyFile(f.Win("source").c_str(), f.Win("c" + std::to_string(n)).c_str(), true);
         },
         "c"},
        {plat::FaultPoint::ProfileWriteString,
         [](const TempFolder& f, int n) {
             return plat::ProfileWriteString("oc", "date", "20130420", f.Win("p" + std::to_string(n)).c_str());
         },
         "p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::FaultPointName(c.point));
        TempFolder folder;
        folder.Put("source", "x");
        plat::ClearFaults();
        // Every other file point armed from now on: none of them may stop this operation.
        for (const Case& other : cases)
            if (other.point != c.point) plat::ArmFault(other.point, 1, true);
        plat::ArmFault(c.point, 2, false);
        EXPECT_TRUE(c.call(folder, 1));
        EXPECT_FALSE(c.call(folder, 2));
        EXPECT_TRUE(c.call(folder, 3));
        EXPECT_TRUE(folder.Has(std::string(c.made) + "1"));
        EXPECT_FALSE(folder.Has(std::string(c.made) + "2"));
        EXPECT_TRUE(folder.Has(std::string(c.made) + "3"));
        plat::ClearFaults();
    }
}

}  // namespace
