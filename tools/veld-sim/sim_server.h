// The simulator's HTTP face: one POST path on 127.0.0.1, HTTP/1.0 and 1.1 with keep-alive and
// pipelining, GB2312 bodies, the faults of the scenario or of the caller, and a readable log on
// request. The connections themselves are HttpFront's.
// Runs in-process (tests, other tools) or inside the veld-sim executable.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "http_front.h"
#include "scenario.h"
#include "trade_server.h"

namespace veldsim {

struct SimOptions {
    bool verbose = false;          // log each request and reply, in UTF-8
    bool json = false;             // with verbose: one JSON object per line and exchange
    std::ostream* log = nullptr;   // where the log goes; standard error when null
    HttpLimits limits;             // time-outs, sizes and the connection cap
};

class Simulator {
public:
    explicit Simulator(const Scenario& scenario, SimOptions options = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Listens on 127.0.0.1 at port (0 for any free one) and serves on a thread of its own.
    // False when the port cannot be bound; StartError then gives the reason as an errno value.
    bool Start(int port = 0);
    int StartError() const { return startError_; }
    void Stop();

    int Port() const { return port_; }
    std::string Url() const;    // "http://127.0.0.1:PORT/trade"

    void SetFault(const std::string& requestName, const FaultSpec& fault);
    void ClearFaults();

    // The control path, beside the trade path on the same listener: POST runs a command, GET (there
    // or at kStatePath) returns the market as JSON and changes nothing.
    static constexpr const char* kControlPath = "/control";
    static constexpr const char* kStatePath = "/state";

    // The market as JSON: the clock, each contract's price, and per user the funds, the positions
    // and the resting orders.
    std::string StateJson();

    // Runs f on the server's state under its lock, e.g. to move the market or read a figure.
    void With(const std::function<void(TradeServer&)>& f);

private:
    struct Played {
        int delayMs = 0;
        FaultSpec::Action action = FaultSpec::Action::None;
        long retcode = 0;
        std::string message;
    };
    Played TakeFault(const std::string& name);
    HttpAnswer Answer(const HttpRequest& req);
    HttpAnswer Control(const HttpRequest& req);
    std::string RunCommand(const std::string& command, bool& ok);
    void Log(const std::string& text);
    void LogJson(const std::string& object);

    Scenario scenario_;     // what a reset starts the day from again
    std::string path_;
    SimOptions options_;
    std::mutex lock_;       // guards core_ and faults_
    TradeServer core_;
    std::map<std::string, FaultSpec> faults_;
    std::mutex logLock_;
    std::unique_ptr<HttpFront> http_;
    int port_ = 0;
    int startError_ = 0;
};

}  // namespace veldsim
