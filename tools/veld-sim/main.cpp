// veld-sim: the trade-server simulator as a program. Prints its URL on standard output, writes the
// port to --port-file when asked, and serves until it is interrupted or terminated.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <memory>
#include <iostream>
#include <string>
#include <vector>

#include "orva_version.h"
#include "scenario.h"
#include "sim_server.h"

namespace {

// The one thing the signal handler changes. The wait loop at the end of main tests it again each
// time pause() returns.
std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

void Usage(std::ostream& out) {
    out << "usage: veld-sim [--scenario FILE] [--port N] [--port-file FILE] [--verbose [--json]]\n"
           "                [--fault NAME:RULE]... [PORT]\n"
           "Every option that takes a value may also be given as --option=VALUE.\n"
           "  --scenario FILE   the scenario to run (default: " VELD_SIM_DEFAULT_SCENARIO ")\n"
           "  --port N          port on 127.0.0.1; 0 (the default) takes any free port, and the URL\n"
           "                    printed on standard output names the one taken\n"
           "  --port-file FILE  write the port number there once the server listens\n"
           "  --verbose         log every request and reply to standard error\n"
           "  --json            with --verbose, log one JSON object per line and exchange\n"
           "  --version         print the project's version and commit, and stop\n"
           "  --help            print this text and stop\n"
           "  --fault NAME:RULE a fault for request NAME (or * for all), e.g.\n"
           "                    querytrade:delay=500  sys_time_query:refuse,times=2\n"
           "                    firm_info:drop  holding_query:garbage\n"
           "                    ordersubmit:retcode=-305,message=text\n"
           "Beside the trade path the same port serves /control: POST a command (step [N],\n"
           "price CODE VALUE, reset) to move the market, GET it for the market as JSON.\n";
}

// Reports a fault of the command line or of the start-up and ends the program with status 2.
[[noreturn]] void Stop(const std::string& what) {
    // std::exit does not unwind main, so its local objects are not destroyed. Once the simulator
    // is running, the caller has to stop it before coming here.
    std::cerr << "veld-sim: " << what << "\n";
    std::exit(2);
}

// A port number: decimal digits only, 0 to 65535.
int ReadPort(const std::string& text, const std::string& where) {
    // The tests run left to right: with at most five characters, digits alone, std::stol can
    // neither throw nor overflow. "65536" passes the first three and fails the last; "-1" fails on
    // its minus sign; "00080" is accepted as 80.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stol(text) > 65535) {
        Stop(where + ": not a port number (0 to 65535): " + text);
    }
    return static_cast<int>(std::stol(text));
}

// Writes the port under another name and renames it, so that a script waiting for the file never
// reads it half-written. False, with errno set, when either step fails.
bool WritePortFile(const std::string& path, int port) {
    // The temporary file lies beside the target, so the rename stays within one file system and
    // replaces an older port file in one step.
    std::string temp = path + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return false;
    bool written = std::fprintf(f, "%d\n", port) > 0;
    // Output is buffered, so a full disk may show only when fclose flushes it. The result
    // therefore counts as much as that of fprintf.
    if (std::fclose(f) != 0) written = false;
    if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
        // std::remove may overwrite errno, and the caller reports the cause from it.
        int saved = errno;
        std::remove(temp.c_str());
        errno = saved;
        return false;
    }
    return true;
}

}  // namespace

// Exit status 0 follows --help, --version and an ordinary shutdown, 1 a port that cannot be
// listened on, and 2 whatever ends through Stop.
int main(int argc, char** argv) {
    std::string scenarioPath = VELD_SIM_DEFAULT_SCENARIO;
    std::string portFile;
    int port = 0;
    bool portGiven = false;
    bool verbose = false;
    bool json = false;
    // Held back until the scenario is loaded, since the rules are laid over those of its file.
    std::vector<std::pair<std::string, std::string>> faults;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // "--name=value" is the same as "--name value".
        std::string inlineValue;
        bool hasInline = false;
        // Splits at the first equals sign only: "--fault=sys_time_query:refuse,times=2" becomes
        // "--fault" with the value "sys_time_query:refuse,times=2".
        size_t equals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            inlineValue = arg.substr(equals + 1);
            arg.erase(equals);
            hasInline = true;
        }
        // Captures i by reference, so taking the next argument also makes the loop skip it.
        // Testing hasInline rather than an empty string lets "--port-file=" pass an empty value
        // instead of swallowing the argument after it.
        auto value = [&](const char* what) -> std::string {
            if (hasInline) return inlineValue;
            if (i + 1 >= argc) Stop(arg + " needs " + what);
            return argv[++i];
        };
        auto flag = [&] {
            if (hasInline) Stop(arg + " takes no value; try --help");
        };
        if (arg == "--scenario") scenarioPath = value("a file");
        else if (arg == "--port") port = ReadPort(value("a number"), "--port"), portGiven = true;
        else if (arg == "--port-file") portFile = value("a file");
        else if (arg == "--verbose") flag(), verbose = true;
        else if (arg == "--json") flag(), json = true;
        else if (arg == "--fault") {
            std::string f = value("NAME:RULE");
            // The first colon ends the name, so the rule itself may contain more of them, in a
            // message text for instance.
            size_t colon = f.find(':');
            if (colon == std::string::npos || colon == 0) Stop("--fault needs NAME:RULE: " + f);
            std::string name = f.substr(0, colon);
            if (!veldsim::IsFaultTarget(name)) Stop("--fault " + f + ": no request is named " + name);
            faults.emplace_back(name, f.substr(colon + 1));
        } else if (arg == "--help" || arg == "-h") {
            // Acts as soon as it is met: later arguments go unread, while a mistake in an earlier
            // one has already ended the program.
            flag();
            Usage(std::cout);
            return 0;
        } else if (arg == "--version") {
            flag();
            std::cout << "veld-sim " ORVA_VERSION_LINE "\n";
            return 0;
        } else if (!arg.empty() && arg[0] != '-') {
            if (portGiven) Stop("the port is given twice: " + arg);
            port = ReadPort(arg, "PORT");
            portGiven = true;
        } else {
            Stop("unknown option " + arg + "; try --help");
        }
    }

    veldsim::Scenario scenario;
    try {
        scenario = veldsim::LoadScenario(scenarioPath);
    } catch (const std::exception& e) {
        Stop(e.what());
    }
    for (const auto& [name, rule] : faults) {
        try {
            // Assignment replaces the file's rule for that name, and of several --fault options
            // with the same name the last one holds.
            scenario.faults[name] = veldsim::ParseFault(rule);
        } catch (const std::exception& e) {
            Stop("--fault " + name + ":" + rule + ": " + e.what());
        }
    }

    veldsim::SimOptions options;
    // Tested after the whole command line is read, so --json may come before --verbose.
    if (json && !verbose) Stop("--json shapes the --verbose log and needs --verbose");
    options.verbose = verbose;
    options.json = json;
    // A pointer lets the simulator be built inside the try block and live on after it.
    std::unique_ptr<veldsim::Simulator> sim;
    try {
        sim = std::make_unique<veldsim::Simulator>(scenario, options);
    } catch (const std::exception& e) {
        Stop(scenarioPath + ": " + e.what());
    }
    if (!sim->Start(port)) {
        std::cerr << "veld-sim: cannot listen on 127.0.0.1:" << port << ": " << std::strerror(sim->StartError())
                  << "\n";
        return 1;
    }
    // Port() is asked rather than the variable port, which is still 0 when any free port was
    // requested. Coming after Start, the file appears only once the server listens.
    if (!portFile.empty() && !WritePortFile(portFile, sim->Port())) {
        // The error text is copied first because stopping the simulator may change errno. The
        // explicit stop is needed because the exit that follows does not destroy sim.
        std::string why = std::strerror(errno);
        sim->Stop();
        Stop("cannot write the port file " + portFile + ": " + why);
    }
    // std::endl flushes. Into a pipe, standard output is normally block-buffered, and a script
    // waiting for the URL would otherwise not see it while the server runs.
    std::cout << sim->Url() << std::endl;

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    while (!gStop) pause();
    // Shutdown runs here on the main thread, because a signal handler may do very little, and the
    // handler therefore only sets the flag.
    sim->Stop();
    return 0;
}
