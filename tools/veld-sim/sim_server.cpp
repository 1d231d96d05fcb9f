#include "sim_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <strings.h>

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "gb_text.h"
#include "request_reader.h"

namespace veldsim {
namespace {

// Bytes that no client can read as a reply: no tags, broken two-byte characters, stray brackets.
const char kGarbage[] = "\xB7\xFE\xCE\xF1 ##$%^ <<RET CODE 0 >> \x81\n\xFF\xFE garbage </RE";

// cpp-httplib gives a handler no access to its socket, yet a refused request must end without a
// byte of answer, and stopping must not wait for idle kept-alive connections. The connections are
// found among the process's sockets by their end points and shut down; cpp-httplib's own reads and
// writes then fail and it closes the sockets as after any failure.
//
// Shuts down the accepted connections on localPort; with peerPort above 0 only the one from
// peerAddr:peerPort. Returns how many it shut down.
int ShutdownAccepted(int localPort, const std::string& peerAddr = {}, int peerPort = 0) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 0;
    int done = 0;
    while (dirent* e = readdir(dir)) {
        int fd = std::atoi(e->d_name);
        struct stat st;
        if (fd <= 2 || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) continue;
        len = sizeof peer;
        // The listener has no peer, and a client's socket to this server has another local port.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
        if (ntohs(local.sin_port) != localPort) continue;
        if (peerPort > 0) {
            char addr[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
            if (ntohs(peer.sin_port) != peerPort || peerAddr != addr) continue;
        }
        shutdown(fd, SHUT_RDWR);
        ++done;
        if (peerPort > 0) break;
    }
    closedir(dir);
    return done;
}

bool ShutdownConnection(const httplib::Request& req) {
    return ShutdownAccepted(req.local_port, req.remote_addr, req.remote_port) > 0;
}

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

bool Simulator::Start(int port) {
    if (http_) return false;
    // A client that goes away mid-reply must not end the process.
    signal(SIGPIPE, SIG_IGN);
    http_ = std::make_unique<httplib::Server>();
    // Accepted sockets inherit TCP_NODELAY from the listener: without it every small reply waits
    // for the peer's delayed acknowledgement.
    http_->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    http_->set_tcp_nodelay(true);
    // Every kept-alive connection holds a worker while it idles: leave room for several library
    // instances and test clients at once, whatever the machine's core count.
    http_->new_task_queue = [] { return new httplib::ThreadPool(32); };
    http_->set_keep_alive_max_count(1000000);
    http_->set_keep_alive_timeout(10);
    http_->Post(path_, [this](const httplib::Request& req, httplib::Response& res) {
        std::string body = GbToUtf8(req.body);
        std::string name = RequestName(body);
        Played fault = TakeFault(name);
        if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
        std::string head = "[veld-sim] " + req.remote_addr + ":" + std::to_string(req.remote_port) + " " +
                           (name.empty() ? "(no request name)" : name) + "\n";
        Log(head + "> " + Readable(body) + "\n");

        std::string wire;
        switch (fault.action) {
        case FaultSpec::Action::Refuse:
            ShutdownConnection(req);
            Log("< (fault: refused, connection closed without an answer)\n");
            return;
        case FaultSpec::Action::Garbage:
            wire = kGarbage;
            break;
        case FaultSpec::Action::Retcode:
            wire = Utf8ToGb(TradeServer::Refusal(name, fault.retcode, fault.message));
            break;
        case FaultSpec::Action::Drop:
        case FaultSpec::Action::None: {
            std::string reply;
            {
                std::lock_guard<std::mutex> g(lock_);
                reply = core_.Handle(body, req.remote_addr);
            }
            wire = Utf8ToGb(reply);
            break;
        }
        }
        std::string shown = fault.action == FaultSpec::Action::None ? "" : std::string(" (fault: ") + ActionName(fault.action) + ")";
        Log("<" + shown + " " + Readable(GbToUtf8(wire)) + "\n");

        if (fault.action == FaultSpec::Action::Drop) {
            // The headers promise the whole reply; half of it is sent and the connection closed.
            auto data = std::make_shared<std::string>(wire);
            res.set_content_provider(data->size(), "text/xml; charset=GB2312",
                                     [data](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) sink.write(data->data(), data->size() / 2);
                                         return false;
                                     });
            return;
        }
        // An HTTP/1.0 client keeps the connection only when the answer says so.
        if (req.version == "HTTP/1.0" && strcasecmp(req.get_header_value("Connection").c_str(), "keep-alive") == 0) {
            res.set_header("Connection", "Keep-Alive");
        }
        res.set_content(wire, "text/xml; charset=GB2312");
    });

    port_ = port == 0 ? http_->bind_to_any_port("127.0.0.1") : (http_->bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) {
        http_.reset();
        port_ = 0;
        return false;
    }
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    // Stop before the server runs would not reach it; wait until it accepts.
    for (int i = 0; i < 2000 && !http_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void Simulator::Stop() {
    if (!http_) return;
    http_->stop();
    // Idle kept-alive connections would hold the worker threads until their time-out; a client
    // that still holds one sees the server close it, as with a server that goes away.
    ShutdownAccepted(port_);
    if (thread_.joinable()) thread_.join();
    http_.reset();
}

}  // namespace veldsim
