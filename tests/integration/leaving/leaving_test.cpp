// Leaving with a session open: a host that returns from main, or unloads the library and exits,
// without logging out, idle and while the market watch waits on a stalled server; and a pool that
// runs dry under an address-space limit, then comes back whole.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_layout.h"
#include "platform/platform.h"
#include "scripted_server.h"

extern char** environ;

namespace orva::test {
namespace {

using replies::Reply;

struct LeavingCase {
    const char* name;
    const char* mode;       // return | dlclose
    bool midRound;          // the market watch waits on a stalled server as the host leaves
};

void PrintTo(const LeavingCase& c, std::ostream* out) { *out << c.name; }

class LeavingTest : public HostLayout, public ::testing::WithParamInterface<LeavingCase> {};

// The exit is bounded by the library's own wait for its threads, well within 15 s; a hang shows as
// the child still running then.
TEST_P(LeavingTest, HostThatLeavesWithASessionOpenExitsAtOnce)
{
    const LeavingCase& c = GetParam();
    ScriptedServer server;
    WriteServers({{"one", 1, server.Url()}});
    server.SetDefault("userlogin", Reply("<RETCODE>12345</RETCODE><NAME>n</NAME>"));
    server.Queue("sys_time_query", Reply("<CU_D>2013-04-18</CU_D>"));
    // The log-in's own time query is answered; every round of the watch after it stalls.
    server.SetDefault("sys_time_query", Reply("<CU_D>2013-04-18</CU_D>", c.midRound ? 120000 : 0));

    const std::string output = root_ + "/host.out";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The watch's first round begins two seconds after the log-in; staying three puts it mid-round.
    const char* stay = c.midRound ? "3000" : "500";
    char* argv[] = {const_cast<char*>(ORVA_LEAVING_HOST), const_cast<char*>(ORVA_SHARED_LIBRARY),
                    const_cast<char*>(c.mode), const_cast<char*>(stay), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3 + 15);
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        plat::SleepMs(50);
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the host did not exit";
    }
    std::ifstream in(output);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(said, "in session\nleaving\n");
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (c.midRound) EXPECT_GE(server.RequestsNamed("sys_time_query").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Hosts, LeavingTest,
                         ::testing::Values(LeavingCase{"ReturnsFromMain", "return", false},
                                           LeavingCase{"ReturnsFromMainMidRound", "return", true},
                                           LeavingCase{"UnloadsThenExits", "dlclose", false},
                                           LeavingCase{"UnloadsThenExitsMidRound", "dlclose", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The pool under an address-space limit.

std::size_t AddressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
    return 0;
}

const char kFiveOrders[] =
    "<RETCODE>0</RETCODE>"
    "<REC><OR_N>1</OR_N><CO_I>99AG</CO_I><QTY>1</QTY></REC><REC><OR_N>2</OR_N><CO_I>99AG</CO_I><QTY>1</QTY></REC>"
    "<REC><OR_N>3</OR_N><CO_I>99AG</CO_I><QTY>1</QTY></REC><REC><OR_N>4</OR_N><CO_I>99AG</CO_I><QTY>1</QTY></REC>"
    "<REC><OR_N>5</OR_N><CO_I>99AG</CO_I><QTY>1</QTY></REC>";

class DryPoolTest : public HostLayout {
protected:
    // The order list's notices up to its end: the records and whether the end came.
    int CountOrderRecords(bool* ended, std::vector<void*>& blocks)
    {
        int records = 0;
        *ended = false;
        OrvaNotice notice;
        while (OrvaNextNotice(queue_, 10000, &notice) == 1) {
            if (notice.wParam != 13) {
                if (notice.lParam > 0xFFFF) blocks.push_back(reinterpret_cast<void*>(notice.lParam));
                continue;
            }
            if (notice.lParam == 0) {
                *ended = true;
                break;
            }
            ++records;
            blocks.push_back(reinterpret_cast<void*>(notice.lParam));
        }
        return records;
    }
};

// A host keeps every block until the pool can give no more, in a process whose address space is
// limited to what it uses plus a little: the pool runs into the limit, not into a fault point. Once
// every block is back the next list is whole, and log-out gives the address space back, so that the
// next log-in succeeds at the first try. Runs in a child process: the limit stays with it.
TEST_F(DryPoolTest, PoolThatRanIntoTheAddressLimitComesBackAndSoDoesTheNextLogIn)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto fail = [](int code, const char* what) {
            std::fprintf(stderr, "dry pool: %s\n", what);
            std::fflush(stderr);
            _exit(code);
        };
        ScriptedServer server;
        WriteServers({{"one", 1, server.Url()}});
        server.SetDefault("userlogin", Reply("<RETCODE>12345</RETCODE><NAME>n</NAME>"));
        server.SetDefault("sys_time_query", Reply("<CU_D>2013-04-18</CU_D>"));
        server.SetDefault("my_weekorder_query", Reply(kFiveOrders));
        if (Login() != 0) fail(10, "first log-in");
        Drain(50);

        // Room for a few dozen chunks beyond what the process holds now.
        const std::size_t limit = AddressSpaceInUse() + (48u << 20);
        const rlimit cap{limit, limit};
        if (setrlimit(RLIMIT_AS, &cap) != 0) fail(11, "setrlimit");

        std::vector<void*> held;
        for (;;) {
            QueryFutureToBankLimit(0, 0);
            OrvaNotice notice;
            if (OrvaNextNotice(queue_, 0, &notice) != 1) break;
            held.push_back(reinterpret_cast<void*>(notice.lParam));
        }
        if (held.size() < 4096) fail(12, "the pool ran dry before it grew");
        for (void* block : held) TraderDllFree(block);
        held.clear();

        QueryOrder(1);
        bool ended = false;
        const int records = CountOrderRecords(&ended, held);
        if (records != 5 || !ended) {
            std::fprintf(stderr, "dry pool: %d records, %s\n", records, ended ? "ended" : "no end");
            fail(13, "the list after the pool came back");
        }
        for (void* block : held) TraderDllFree(block);

        TradeFinalize();
        if (Login() != 0) fail(14, "log-in after log-out");
        TradeFinalize();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace orva::test
