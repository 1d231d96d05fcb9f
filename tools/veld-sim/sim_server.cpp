#include "sim_server.h"

#include <signal.h>

#include <chrono>
#include <cstring>
#include <iostream>

#include "gb_text.h"
#include "request_reader.h"

namespace veldsim {
namespace {

// Bytes that no client can read as a reply: no tags, broken two-byte characters, stray brackets.
const char kGarbage[] = "\xB7\xFE\xCE\xF1 ##$%^ <<RET CODE 0 >> \x81\n\xFF\xFE garbage </RE";

const char* ActionName(FaultSpec::Action a) {
    switch (a) {
    case FaultSpec::Action::Refuse: return "refused";
    case FaultSpec::Action::Drop: return "dropped mid-reply";
    case FaultSpec::Action::Garbage: return "garbage";
    case FaultSpec::Action::Retcode: return "refusal";
    case FaultSpec::Action::None: break;
    }
    return "";
}

// The log is for reading: carriage returns go, and passwords are masked so that a log kept for a
// support case does not hand anyone the user's credentials.
std::string Readable(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') out.push_back(c);
    }
    for (const char* tag : {"<PASSWORD>", "<OLD_PASSWORD>", "<NEW_PASSWORD>"}) {
        size_t at = 0;
        while ((at = out.find(tag, at)) != std::string::npos) {
            at += std::strlen(tag);
            size_t end = out.find('<', at);
            if (end == std::string::npos) end = out.size();
            out.replace(at, end - at, end > at ? "***" : "");
        }
    }
    return out;
}

}  // namespace

Simulator::Simulator(const Scenario& scenario, SimOptions options)
    : path_(scenario.path), options_(options), core_(scenario), faults_(scenario.faults) {
    if (path_.empty() || path_[0] != '/') path_ = "/" + path_;
}

Simulator::~Simulator() { Stop(); }

std::string Simulator::Url() const { return "http://127.0.0.1:" + std::to_string(port_) + path_; }

void Simulator::SetFault(const std::string& requestName, const FaultSpec& fault) {
    std::lock_guard<std::mutex> g(lock_);
    faults_[requestName] = fault;
}

void Simulator::ClearFaults() {
    std::lock_guard<std::mutex> g(lock_);
    faults_.clear();
}

void Simulator::With(const std::function<void(TradeServer&)>& f) {
    std::lock_guard<std::mutex> g(lock_);
    f(core_);
}

Simulator::Played Simulator::TakeFault(const std::string& name) {
    std::lock_guard<std::mutex> g(lock_);
    Played p;
    for (const std::string& key : {name, std::string("*")}) {
        auto it = faults_.find(key);
        if (it == faults_.end()) continue;
        FaultSpec& f = it->second;
        p.delayMs = f.delayMs;
        p.action = f.action;
        p.retcode = f.retcode;
        p.message = f.message;
        if (f.times > 0 && --f.times == 0) faults_.erase(it);
        break;
    }
    return p;
}

void Simulator::Log(const std::string& text) {
    if (!options_.verbose) return;
    std::lock_guard<std::mutex> g(logLock_);
    std::ostream& out = options_.log ? *options_.log : std::cerr;
    out << text << std::flush;
}

HttpAnswer Simulator::Answer(const HttpRequest& req) {
    HttpAnswer answer;
    std::string target = req.target.substr(0, req.target.find('?'));
    if (req.method != "POST" || target != path_) {
        answer.status = 404;
        answer.contentType = "text/plain";
        answer.body = "Not Found";
        return answer;
    }
    std::string body = GbToUtf8(req.body);
    std::string name = RequestName(body);
    Played fault = TakeFault(name);
    if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
    std::string head = "[veld-sim] " + req.peerAddr + ":" + std::to_string(req.peerPort) + " " +
                       (name.empty() ? "(no request name)" : name) + "\n";
    Log(head + "> " + Readable(body) + "\n");

    switch (fault.action) {
    case FaultSpec::Action::Refuse:
        Log("< (fault: refused, connection closed without an answer)\n");
        answer.kind = HttpAnswer::Kind::Refuse;
        return answer;
    case FaultSpec::Action::Garbage:
        answer.body = kGarbage;
        break;
    case FaultSpec::Action::Retcode:
        answer.body = Utf8ToGb(TradeServer::Refusal(name, fault.retcode, fault.message));
        break;
    case FaultSpec::Action::Drop:
    case FaultSpec::Action::None: {
        std::string reply;
        {
            std::lock_guard<std::mutex> g(lock_);
            reply = core_.Handle(body, req.peerAddr);
        }
        answer.body = Utf8ToGb(reply);
        break;
    }
    }
    std::string shown = fault.action == FaultSpec::Action::None ? "" : std::string(" (fault: ") + ActionName(fault.action) + ")";
    Log("<" + shown + " " + Readable(GbToUtf8(answer.body)) + "\n");
    // The headers promise the whole reply; half of it is sent and the connection closed.
    if (fault.action == FaultSpec::Action::Drop) answer.kind = HttpAnswer::Kind::HalfReply;
    return answer;
}

bool Simulator::Start(int port) {
    if (http_) return false;
    // A client that goes away mid-reply must not end the process.
    signal(SIGPIPE, SIG_IGN);
    http_ = std::make_unique<HttpFront>(options_.limits, [this](const HttpRequest& req) { return Answer(req); });
    port_ = http_->Start(port);
    if (port_ <= 0) {
        http_.reset();
        port_ = 0;
        return false;
    }
    return true;
}

void Simulator::Stop() {
    if (!http_) return;
    http_->Stop();
    http_.reset();
}

}  // namespace veldsim
