// The veld-sim program's command line: help and version on standard output, and every wrong option
// or unusable file an error that names the problem and stops it with status 2.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The status stays -1 when the program could not be started or was ended by a signal, so a check
// for 0, 1 or 2 fails in both cases.
struct Ran {
    int status = -1;
    std::string out, err;
};

// A file that does not exist reads as an empty string, which lets the loops below poll for a file
// the program has yet to write.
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
    // Descriptors 1 and 2 are redirected in the child only. O_TRUNC matters because each run in
    // this process reuses the same two files: without it, a shorter output would keep the tail of
    // the run before.
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    args.insert(args.begin(), VELD_SIM_PROGRAM);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so they are taken only after the program name is
    // inserted; an insertion afterwards could move the strings and leave the pointers dangling.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Ran r;
    pid_t pid;
    if (posix_spawn(&pid, VELD_SIM_PROGRAM, &files, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // This waits without a limit, so RunProgram suits only command lines that make the program
        // stop by itself.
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
    // rfind with position 0 can match only at the start of the text, so the result 0 means that
    // the output begins with this prefix.
    EXPECT_EQ(version.out.rfind("veld-sim " ORVA_EXPECTED_VERSION " (commit ", 0), 0u) << version.out;
    EXPECT_EQ(version.err, "");
}

// --port=0 takes a free port, and the URL on standard output names it; the program serves until
// it is terminated. A listen that fails gives the system's reason.
TEST(CommandLine, PortZeroTakesAFreePortAndAFailedListenSaysWhy) {
    std::string stem = testing::TempDir() + "veld-sim-serve-" + std::to_string(getpid());
    std::string out = stem + ".out", portFile = stem + ".port";
    // A port file left by an earlier process with the same id would end the polling below at once
    // with an old port.
    std::remove(portFile.c_str());
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {VELD_SIM_PROGRAM, "--port=0", "--port-file=" + portFile};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, VELD_SIM_PROGRAM, &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    std::string port;
    // Polls for up to 10 seconds (500 times 20 ms) and stops at the first non-empty read.
    for (int i = 0; i < 500 && (port = Slurp(portFile)).empty(); ++i) usleep(20000);
    ASSERT_FALSE(port.empty()) << "no port file";
    // Cuts the trailing newline: for "40123\n" the last other character is at index 4, so erasing
    // starts at 5.
    port.erase(port.find_last_not_of("\n") + 1);
    EXPECT_NE(port, "0");
    for (int i = 0; i < 100 && Slurp(out).empty(); ++i) usleep(20000);
    EXPECT_EQ(Slurp(out), "http://127.0.0.1:" + port + "/trade\n");

    // The first program still runs and holds the port, so the second one's listen must fail. That
    // gives status 1, whereas wrong options give 2.
    Ran taken = RunProgram({"--port", port});
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.err, "veld-sim: cannot listen on 127.0.0.1:" + port + ": Address already in use\n");
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // WIFEXITED is false for a process that the signal itself killed, so this demands that the
    // program handles SIGTERM and exits with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
        {{"--colour"}, "unknown option --colour; try --help"},
        {{"--verbose=yes"}, "--verbose takes no value; try --help"},
        {{"--port=abc"}, "--port: not a port number (0 to 65535): abc"},
        {{"--scenario=" + dir + "missing.ini"}, dir + "missing.ini: cannot read the scenario"},
        {{"--json"}, "--json shapes the --verbose log and needs --verbose"},
        {{"--scenario", broken}, broken + ":4: section [clock] repeats the one at line 1"},
        {{"--scenario", dir + "missing.ini"}, dir + "missing.ini: cannot read the scenario"},
        {{"--port-file", "/nonexistent/dir/port"}, "cannot write the port file /nonexistent/dir/port"},
    };
    for (const auto& c : cases) {
        Ran r = RunProgram(c.args);
        // Some cases have a single argument, so the second is added to the trace only when there
        // is one.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_EQ(r.out, "");    // no URL: the simulator does not serve
    }
}

}  // namespace
