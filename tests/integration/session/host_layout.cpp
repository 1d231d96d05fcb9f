/*
 * Builds a throw-away host folder for each test, logs in against it and collects the notices the
 * library posts. SetUp makes the folders, enters bin and creates the queue that Login hands over
 * as the host window; Drain and Next read from that same queue. TearDown undoes this in reverse,
 * ending the session before its queue goes.
 */
#include "host_layout.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "interface/login.h"

namespace orva::test {

namespace fs = std::filesystem;

void HostLayout::SetUp()
{
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/orva-session-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ + "/HOST/CFG");
    fs::create_directories(root_ + "/HOST/bin");
    ASSERT_EQ(chdir((root_ + "/HOST/bin").c_str()), 0);
    WriteHostFile("CFG/user.ini", "[veld]\r\nserver=9\r\n");
    queue_ = OrvaCreateNoticeQueue();
}

void HostLayout::TearDown()
{
    TradeFinalize();
    SetLoginPickForTesting(-1);
    OrvaDestroyNoticeQueue(queue_);
    // Step out first, so the process is not left in a deleted folder.
    if (chdir("/") == 0) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
}

std::string HostLayout::HostPath(const std::string& relative) const { return root_ + "/HOST/" + relative; }

void HostLayout::WriteHostFile(const std::string& relative, const std::string& bytes) const
{
    fs::create_directories(fs::path(HostPath(relative)).parent_path());
    std::ofstream(HostPath(relative), std::ios::binary) << bytes;
}

std::string HostLayout::ReadHostFile(const std::string& relative) const
{
    // A file that cannot be opened reads as "", just like an empty one.
    std::ifstream in(HostPath(relative), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool HostLayout::HostFileExists(const std::string& relative) const { return fs::exists(HostPath(relative)); }

void HostLayout::MakeHostFolder(const std::string& relative) const { fs::create_directories(HostPath(relative)); }

void HostLayout::WriteServers(const std::vector<ServerEntry>& servers, const std::string& extra) const
{
    std::string ini = "[veld]\r\n";
    for (std::size_t i = 0; i < servers.size(); ++i) {
        // Keys count from 1: servers[0] becomes s1, s1t and s1a.
        const std::string n = std::to_string(i + 1);
        ini += "s" + n + "=" + servers[i].name + "\r\n";
        ini += "s" + n + "t=" + std::to_string(servers[i].group) + "\r\n";
        ini += "s" + n + "a=" + servers[i].address + "\r\n";
    }
    WriteHostFile("CFG/Consign.ini", ini + extra);
}

int HostLayout::Login(const char* userId, const char* password, int serverIndex)
{
    return TradeInitialize(queue_, kMessage, serverIndex, userId, password, 0, kProfile);
}

std::vector<OrvaNotice> HostLayout::Drain(std::uint32_t waitMs)
{
    // The wait restarts after each notice, so the total can exceed waitMs.
    std::vector<OrvaNotice> notices;
    OrvaNotice notice;
    while (OrvaNextNotice(queue_, waitMs, &notice) == 1) notices.push_back(notice);
    return notices;
}

bool HostLayout::Next(OrvaNotice* notice, std::uint32_t waitMs)
{
    return OrvaNextNotice(queue_, waitMs, notice) == 1;
}

std::string BlockText(const OrvaNotice& notice)
{
    // The block stays the caller's to free.
    if (notice.lParam == 0) return {};
    return reinterpret_cast<const char*>(notice.lParam);
}

}  // namespace orva::test
