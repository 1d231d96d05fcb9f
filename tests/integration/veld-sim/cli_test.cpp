// The veld-sim program's command line: help and version on standard output, and every wrong option
// or unusable file an error that names the problem and stops it with status 2.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Ran {
    int status = -1;
    std::string out, err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program with args, standard output and error caught in files.
Ran RunProgram(std::vector<std::string> args) {
    std::string dir = testing::TempDir();
    // ctest runs each test as a process of its own, side by side: the files carry the process id.
    std::string stem = dir + "veld-sim-cli-" + std::to_string(getpid());
    std::string out = stem + ".out", err = stem + ".err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), VELD_SIM_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Ran r;
    pid_t pid;
    if (posix_spawn(&pid, VELD_SIM_PROGRAM, &files, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&files);
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
    Ran help = RunProgram({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: veld-sim"), std::string::npos);
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_EQ(help.err, "");
    Ran version = RunProgram({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("veld-sim ", 0), 0u);
    EXPECT_EQ(version.err, "");
}

TEST(CommandLine, WrongOptionsAndFilesStopWithAMessageNamingTheProblem) {
    std::string dir = testing::TempDir();
    std::string broken = dir + "veld-sim-broken-" + std::to_string(getpid()) + ".ini";
    std::ofstream(broken) << "[clock]\nmode = list\n\n[clock]\n";
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--port", "abc"}, "--port: not a port number (0 to 65535): abc"},
        {{"--port", "70000"}, "not a port number"},
        {{"--port", "-1"}, "not a port number"},
        {{"12x"}, "PORT: not a port number"},
        {{"--port"}, "--port needs a number"},
        {{"--fault", "query_trade:refuse"}, "no request is named query_trade"},
        {{"--fault", "querytrade:explode"}, "unknown fault item: explode"},
        {{"--fault", "refuse"}, "--fault needs NAME:RULE"},
        {{"--colour"}, "unknown option --colour"},
        {{"--json"}, "--json shapes the --verbose log and needs --verbose"},
        {{"--scenario", broken}, broken + ":4: section [clock] repeats the one at line 1"},
        {{"--scenario", dir + "missing.ini"}, dir + "missing.ini: cannot read the scenario"},
        {{"--port-file", "/nonexistent/dir/port"}, "cannot write the port file /nonexistent/dir/port"},
    };
    for (const auto& c : cases) {
        Ran r = RunProgram(c.args);
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");    // no URL: the simulator does not serve
    }
}

}  // namespace
