// The user folder: the two derived paths, the one-time seeding from the host folder, and the
// folders created on the way.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host_layout.h"
#include "interface/user_folder.h"
#include "session/session_state.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

TEST(DeriveUserFolder, PathsFromTheProfilePath)
{
    struct Case {
        const char* profile;
        const char* hostFolder;
        const char* userFolder;
    };
    const Case cases[] = {
        {"D:\\host\\CFG\\user.ini", "D:\\host\\CFG\\", "D:\\host\\CFG\\10086\\"},
        {"user.ini", "", ".\\10086\\"},
        {"\\user.ini", "\\", "\\10086\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        char host[kPathBytes], user[kPathBytes];
        ASSERT_TRUE(DeriveUserFolder(c.profile, "10086", host, user));
        EXPECT_STREQ(host, c.hostFolder);
        EXPECT_STREQ(user, c.userFolder);
    }
}

TEST(DeriveUserFolder, RefusesPathsThatWouldNotFitTheirField)
{
    char host[kPathBytes], user[kPathBytes];
    // 252 + "10086\" is 258 characters: the last that fits with its NUL.
    const std::string fits = std::string(251, 'a') + "\\u.ini";
    EXPECT_TRUE(DeriveUserFolder(fits.c_str(), "10086", host, user));
    EXPECT_EQ(std::string(user).size(), 258u);
    const std::string tooLong = std::string(254, 'a') + "\\u.ini";
    EXPECT_FALSE(DeriveUserFolder(tooLong.c_str(), "10086", host, user));
    EXPECT_STREQ(user, "");
}

class UserFolderTest : public HostLayout {
protected:
    void SeedHost()
    {
        WriteHostFile("CFG/Consign.ini", "host consign");
        WriteHostFile("CFG/ordrtime.ini", "host ordrtime");
        WriteHostFile("CFG/DEALLIST.SET", "host deallist");
        WriteHostFile("CFG/stopordr.ini", "host stopordr");
        WriteHostFile("CFG/stoporder/a.ini", "stop a");
        WriteHostFile("CFG/stoporder/inner/b.ini", "stop b");
        WriteHostFile("CFG/tradelog/old.txt", "old log");
        WriteHostFile("CFG/unrelated.ini", "not a seed file");
    }
};

TEST_F(UserFolderTest, FirstSeedingCopiesTheHostFilesOnce)
{
    SeedHost();
    PrepareUserFolder(kProfile, "10086");
    EXPECT_STREQ(Session().hostFolder, "..\\CFG\\");
    EXPECT_STREQ(Session().userFolder, "..\\CFG\\10086\\");

    EXPECT_TRUE(HostFileExists("CFG/10086/FilesCop.ied"));
    EXPECT_EQ(ReadHostFile("CFG/10086/FilesCop.ied"), "");
    EXPECT_EQ(ReadHostFile("CFG/10086/Consign.ini"), "host consign");
    EXPECT_EQ(ReadHostFile("CFG/10086/ordrtime.ini"), "host ordrtime");
    EXPECT_EQ(ReadHostFile("CFG/10086/DEALLIST.SET"), "host deallist");
    EXPECT_EQ(ReadHostFile("CFG/10086/stopordr.ini"), "host stopordr");
    EXPECT_EQ(ReadHostFile("CFG/10086/stoporder/a.ini"), "stop a");
    EXPECT_EQ(ReadHostFile("CFG/10086/tradelog/old.txt"), "old log");
    // Only the plain files of the two subfolders, and only the host files the user folder keeps.
    EXPECT_FALSE(HostFileExists("CFG/10086/stoporder/inner"));
    EXPECT_FALSE(HostFileExists("CFG/10086/unrelated.ini"));
    EXPECT_FALSE(HostFileExists("CFG/10086/pcorder.dat"));

    // With the marker present nothing is copied again, even after the host's files changed.
    WriteHostFile("CFG/Consign.ini", "host consign, changed");
    fs::remove(HostPath("CFG/10086/ordrtime.ini"));
    PrepareUserFolder(kProfile, "10086");
    EXPECT_EQ(ReadHostFile("CFG/10086/Consign.ini"), "host consign");
    EXPECT_FALSE(HostFileExists("CFG/10086/ordrtime.ini"));

    // Without the marker the folder is seeded again, but only the missing files are filled in.
    WriteHostFile("CFG/10086/Consign.ini", "user's own consign");
    fs::remove(HostPath("CFG/10086/FilesCop.ied"));
    PrepareUserFolder(kProfile, "10086");
    EXPECT_TRUE(HostFileExists("CFG/10086/FilesCop.ied"));
    EXPECT_EQ(ReadHostFile("CFG/10086/Consign.ini"), "user's own consign");
    EXPECT_EQ(ReadHostFile("CFG/10086/ordrtime.ini"), "host ordrtime");
}

TEST_F(UserFolderTest, SubfoldersAreCreatedWhenTheHostHasNone)
{
    PrepareUserFolder(kProfile, "10086");
    EXPECT_TRUE(fs::is_directory(HostPath("CFG/10086/stoporder")));
    EXPECT_TRUE(fs::is_directory(HostPath("CFG/10086/tradelog")));
    EXPECT_TRUE(fs::is_empty(HostPath("CFG/10086/stoporder")));
    EXPECT_TRUE(fs::is_empty(HostPath("CFG/10086/tradelog")));
    EXPECT_FALSE(HostFileExists("CFG/10086/stopordr.ini"));
}

TEST_F(UserFolderTest, DeepUserFolderGetsEveryLevel)
{
    PrepareUserFolder("..\\CFG\\a\\b\\c\\user.ini", "10086");
    EXPECT_TRUE(fs::is_directory(HostPath("CFG/a/b/c/10086/tradelog")));
    EXPECT_TRUE(HostFileExists("CFG/a/b/c/10086/FilesCop.ied"));
}

TEST_F(UserFolderTest, ProfileWithoutFolderUsesTheCurrentFolder)
{
    WriteHostFile("bin/Consign.ini", "consign beside the host");
    PrepareUserFolder("user.ini", "10086");
    EXPECT_STREQ(Session().hostFolder, "");
    EXPECT_STREQ(Session().userFolder, ".\\10086\\");
    EXPECT_EQ(ReadHostFile("bin/10086/Consign.ini"), "consign beside the host");
}

TEST(EnsureFolderPath, RefusesOnlyOverlongPaths)
{
    EXPECT_TRUE(EnsureFolderPath("."));
    EXPECT_FALSE(EnsureFolderPath(std::string(4090, 'a').c_str()));
}

}  // namespace
}  // namespace orva::test

namespace orva::test {
namespace {

// A process that died while it rewrote one of its files left name.~PID.N behind. Log-in removes
// those, and only those: not a live process's, not this process's, not one written since the log-in
// began, nor any name of another form.
TEST_F(UserFolderTest, LogInRemovesOnlyTemporariesThatADeadProcessLeftBefore)
{
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const std::string deadPid = std::to_string(dead);
    const std::string ownPid = std::to_string(getpid());

    struct Case {
        std::string name;
        bool old;       // last written an hour before the log-in
        bool removed;
    };
    const Case cases[] = {
        {"veldodr.ini.~" + deadPid + ".0", true, true},
        {"veldtrd.ini.~" + deadPid + ".17", true, true},
        {"veldodr.ini.~" + deadPid + ".1", false, false},   // written after the log-in began
        {"veldodr.ini.~" + ownPid + ".2", true, false},
        {"veldodr.ini.~1.3", true, false},                    // the process 1 runs
        {"veldodr.ini.~" + deadPid, true, false},
        {"veldodr.ini.~" + deadPid + ".x", true, false},
        {".~" + deadPid + ".4", true, false},
        {"veldodr.ini", true, false},
        {"notes.~txt", true, false},
    };
    MakeHostFolder("CFG/10086");
    const auto now = fs::file_time_type::clock::now();
    for (const Case& c : cases) {
        const std::string path = HostPath("CFG/10086/" + c.name);
        WriteHostFile("CFG/10086/" + c.name, "x");
        fs::last_write_time(path, c.old ? now - std::chrono::hours(1) : now + std::chrono::minutes(5));
    }
    PrepareUserFolder(kProfile, "10086");
    for (const Case& c : cases) EXPECT_EQ(!HostFileExists("CFG/10086/" + c.name), c.removed) << c.name;
}

}  // namespace
}  // namespace orva::test
