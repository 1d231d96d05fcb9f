// veld-sim: the trade-server simulator as a program. Prints its URL on standard output, writes the
// port to --port-file when asked, and serves until it is interrupted or terminated.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "scenario.h"
#include "sim_server.h"

namespace {

std::atomic<bool> gStop{false};

void OnSignal(int) { gStop = true; }

void Usage(std::ostream& out) {
    out << "usage: veld-sim [--scenario FILE] [--port N] [--port-file FILE] [--verbose]\n"
           "                [--fault NAME:RULE]... [PORT]\n"
           "  --scenario FILE   the scenario to run (default: " VELD_SIM_DEFAULT_SCENARIO ")\n"
           "  --port N          port on 127.0.0.1; 0 (the default) takes any free port\n"
           "  --port-file FILE  write the port number there once the server listens\n"
           "  --verbose         log every request and reply to standard error\n"
           "  --fault NAME:RULE a fault for request NAME (or * for all), e.g.\n"
           "                    querytrade:delay=500  sys_time_query:refuse,times=2\n"
           "                    firm_info:drop  holding_query:garbage\n"
           "                    ordersubmit:retcode=-305,message=text\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string scenarioPath = VELD_SIM_DEFAULT_SCENARIO;
    std::string portFile;
    int port = 0;
    bool verbose = false;
    std::vector<std::pair<std::string, std::string>> faults;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* what) -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "veld-sim: " << arg << " needs " << what << "\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--scenario") scenarioPath = value("a file");
        else if (arg == "--port") port = std::atoi(value("a number").c_str());
        else if (arg == "--port-file") portFile = value("a file");
        else if (arg == "--verbose") verbose = true;
        else if (arg == "--fault") {
            std::string f = value("NAME:RULE");
            size_t colon = f.find(':');
            if (colon == std::string::npos || colon == 0) {
                std::cerr << "veld-sim: --fault needs NAME:RULE\n";
                return 2;
            }
            faults.emplace_back(f.substr(0, colon), f.substr(colon + 1));
        } else if (arg == "--help" || arg == "-h") {
            Usage(std::cout);
            return 0;
        } else if (!arg.empty() && arg[0] != '-') {
            port = std::atoi(arg.c_str());
        } else {
            Usage(std::cerr);
            return 2;
        }
    }
    if (port < 0 || port > 65535) {
        std::cerr << "veld-sim: port out of range\n";
        return 2;
    }

    veldsim::Scenario scenario;
    try {
        scenario = veldsim::LoadScenario(scenarioPath);
        for (const auto& [name, rule] : faults) scenario.faults[name] = veldsim::ParseFault(rule);
    } catch (const std::exception& e) {
        std::cerr << "veld-sim: " << e.what() << "\n";
        return 2;
    }

    veldsim::SimOptions options;
    options.verbose = verbose;
    std::unique_ptr<veldsim::Simulator> sim;
    try {
        sim = std::make_unique<veldsim::Simulator>(scenario, options);
    } catch (const std::exception& e) {
        std::cerr << "veld-sim: " << e.what() << "\n";
        return 2;
    }
    if (!sim->Start(port)) {
        std::cerr << "veld-sim: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    std::cout << sim->Url() << std::endl;
    if (!portFile.empty()) {
        // Written under another name and renamed, so that a script waiting for the file never
        // reads it half-written.
        std::string temp = portFile + ".tmp";
        std::ofstream(temp) << sim->Port() << "\n";
        if (std::rename(temp.c_str(), portFile.c_str()) != 0) {
            std::cerr << "veld-sim: cannot write " << portFile << "\n";
        }
    }

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    while (!gStop) pause();
    sim->Stop();
    return 0;
}
