#include "sim_server.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <vector>

#include "gb_text.h"
#include "json_text.h"
#include "request_reader.h"

namespace veldsim {
namespace {

using orvatool::GbToUtf8;
using orvatool::JsonNumber;
using orvatool::JsonString;
using orvatool::Utf8ToGb;

// Bytes that no client can read as a reply: no tags, broken two-byte characters, stray brackets.
const char kGarbage[] = "\xB7\xFE\xCE\xF1 ##$%^ <<RET CODE 0 >> \x81\n\xFF\xFE garbage </RE";

// These words appear in the text log and as the JSON log's "fault" value. None gives an empty
// text; the callers test for it first and write nothing or null instead.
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
    // The search includes the opening bracket, so "<PASSWORD>" matches neither "<OLD_PASSWORD>"
    // nor the closing "</PASSWORD>". Each tag therefore needs its own entry here, and a new
    // request field that carries a secret must be added to the list.
    for (const char* tag : {"<PASSWORD>", "<OLD_PASSWORD>", "<NEW_PASSWORD>"}) {
        size_t at = 0;
        while ((at = out.find(tag, at)) != std::string::npos) {
            at += std::strlen(tag);
            size_t end = out.find('<', at);
            // A text that ends inside the value has no closing tag, so everything up to the end is
            // masked.
            if (end == std::string::npos) end = out.size();
            // "<PASSWORD>abc</PASSWORD>" becomes "<PASSWORD>***</PASSWORD>". An empty value stays
            // empty, which lets the log show that no password was given. The mask has a fixed
            // length and so does not reveal how long the password is.
            out.replace(at, end - at, end > at ? "***" : "");
        }
    }
    return out;
}

// The wall clock in UTC with milliseconds, for the JSON log: the simulated clock may stand still
// or race, and a log is matched against other programs' logs by the real time.
std::string WallTime() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The remainder is the part within the current second: 1700000000123 ms gives 123. The format
    // below pads it to three digits, so 7 is written as 007.
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

// A JSON number for a whole decimal text, or null when the text is none.
std::string JsonCode(const std::string& text) {
    if (text.empty()) return "null";
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // The number is printed anew rather than copied, because JSON allows neither a plus sign nor
    // leading zeros: "007" gives 7, "-301" gives -301, and "12x" gives null.
    return *end == '\0' ? std::to_string(v) : "null";
}

// Splits at white space. Runs of blanks count as one separator, so no word is ever empty, and a
// blank text gives an empty list.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

// faults_ starts as a copy of the scenario's faults and is used up as requests arrive, while
// scenario_ stays untouched for a reset. The path is given a leading slash because Answer compares
// it with the request target: "trade" becomes "/trade" and an empty path becomes "/".
Simulator::Simulator(const Scenario& scenario, SimOptions options)
    : scenario_(scenario), path_(scenario.path), options_(options), core_(scenario), faults_(scenario.faults) {
    if (path_.empty() || path_[0] != '/') path_ = "/" + path_;
}

// The request handler captures this, so the listener has to be stopped while the locks, core_ and
// faults_ still exist.
Simulator::~Simulator() { Stop(); }

// The port is 0 until a Start has succeeded, and Stop keeps the last value, so the result is
// useful only while the simulator is serving.
std::string Simulator::Url() const { return "http://127.0.0.1:" + std::to_string(port_) + path_; }

// Replaces any fault already set for that name, its remaining count included. The name "*" stands
// for every request that has no fault of its own.
void Simulator::SetFault(const std::string& requestName, const FaultSpec& fault) {
    std::lock_guard<std::mutex> g(lock_);
    faults_[requestName] = fault;
}

void Simulator::ClearFaults() {
    std::lock_guard<std::mutex> g(lock_);
    faults_.clear();
}

// f runs with lock_ held, so it must not call SetFault, ClearFaults, StateJson or With on the same
// simulator; that would lock the mutex twice. Requests wait until f returns.
void Simulator::With(const std::function<void(TradeServer&)>& f) {
    std::lock_guard<std::mutex> g(lock_);
    f(core_);
}

// Picks the fault for one request and counts it as used. The request's own name is tried before
// "*", and only the first match is taken, so a named fault leaves the count of "*" alone.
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
        // The fields are copied out above because f refers to the map entry that may be erased
        // here. With times at 2, the first request lowers it to 1 and the second removes the
        // entry. A count of 0 or less never runs down, so that fault lasts until it is replaced,
        // cleared or reset.
        if (f.times > 0 && --f.times == 0) faults_.erase(it);
        break;
    }
    return p;
}

void Simulator::Log(const std::string& text) {
    // Log and LogJson test opposite settings of json. Callers can therefore call both, and at most
    // one of them writes.
    if (!options_.verbose || options_.json) return;
    std::lock_guard<std::mutex> g(logLock_);
    std::ostream& out = options_.log ? *options_.log : std::cerr;
    out << text << std::flush;
}

void Simulator::LogJson(const std::string& object) {
    if (!options_.verbose || !options_.json) return;
    std::lock_guard<std::mutex> g(logLock_);
    std::ostream& out = options_.log ? *options_.log : std::cerr;
    out << object << "\n" << std::flush;
}

// One command of the control path. The answer's first line is "ok" or "error: why"; after a
// command that may move prices, each contract's current price follows on a line of its own.
std::string Simulator::RunCommand(const std::string& command, bool& ok) {
    std::vector<std::string> w = Words(command);
    // Set first, so that each error return below leaves it false and Control answers with status
    // 400.
    ok = false;
    // Held for the whole command, so no request sees the market halfway through. The lambda below
    // relies on this lock and must not take it again.
    std::lock_guard<std::mutex> g(lock_);
    auto prices = [this] {
        std::string text = "ok\n";
        char buf[64];
        for (const auto& c : core_.market().Contracts()) {
            std::snprintf(buf, sizeof buf, " %.2f\n", core_.market().Price(c.code));
            text += c.code + buf;
        }
        return text;
    };
    if (w.empty()) return "error: no command (step [N], price CODE VALUE, reset)\n";
    // "step" alone means one step. With more than two words the command falls through to the
    // unknown-command answer.
    if (w[0] == "step" && w.size() <= 2) {
        long n = 1;
        if (w.size() == 2) {
            char* end = nullptr;
            n = std::strtol(w[1].c_str(), &end, 10);
            // A bound keeps a typing slip from holding the server's lock for minutes.
            if (*end || w[1].empty() || n < 1 || n > 100000) return "error: step takes a count from 1 to 100000: " + w[1] + "\n";
        }
        // Steps that the clock already owes are taken first, each with its own time. The extra
        // steps then all carry the present time and are not counted in stepsDone_, so the clock
        // later still brings all of its own.
        core_.CatchUp();
        SimTime now = core_.clock().Now();
        for (long i = 0; i < n; ++i) core_.market().Step(now);
        ok = true;
        return prices();
    }
    if (w[0] == "price" && w.size() == 3) {
        std::string code = w[1];
        // The code is tried as typed before the market prefix is removed, so a contract whose own
        // code begins with "99" can still be reached. Otherwise "99AB" is looked up as "AB".
        if (!core_.market().Contract(code) && code.compare(0, 2, "99") == 0) code = code.substr(2);
        if (!core_.market().Contract(code)) return "error: no contract is named " + w[1] + "\n";
        char* end = nullptr;
        double price = std::strtod(w[2].c_str(), &end);
        if (*end || w[2].empty() || !IsPrice(price)) return "error: " + std::string(kPriceRule) + ": " + w[2] + "\n";
        // Overdue steps must run from the old price. Taken after SetPrice, they could move the new
        // price at once.
        core_.CatchUp();
        core_.market().SetPrice(code, price, core_.clock().Now());
        ok = true;
        return prices();
    }
    // The new TradeServer has no sessions, so clients have to log in again, and session numbers
    // start over from the scenario's first one.
    if (w[0] == "reset" && w.size() == 1) {
        // The day starts again as the scenario has it: prices, orders, fills, sessions, the
        // clock and the faults (the command line's included, which the scenario holds by now).
        core_ = TradeServer(scenario_);
        faults_ = scenario_.faults;
        ok = true;
        return prices();
    }
    return "error: unknown command: " + command + " (step [N], price CODE VALUE, reset)\n";
}

std::string Simulator::StateJson() {
    using orvatool::JsonArray;
    using orvatool::JsonObject;
    const char* kMoney = "%.2f";
    std::lock_guard<std::mutex> g(lock_);
    // The market as the clock has it now, as every request sees it; nothing else moves.
    core_.CatchUp();
    Market& m = core_.market();
    SimTime now = core_.clock().Now();
    JsonObject prices;
    for (const auto& c : m.Contracts()) prices.Real(c.code.c_str(), m.Price(c.code), kMoney);
    JsonArray users;
    for (const std::string& user : core_.UserIds()) {
        Figures f = m.FiguresOf(user);
        JsonObject funds;
        const std::pair<const char*, double> figures[] = {
            {"IF", f.IF},     {"CM", f.CM},     {"CF", f.CF},   {"RM", f.RM},   {"RF", f.RF},
            {"OR_F", f.OR_F}, {"OT_F", f.OT_F}, {"UF", f.UF},   {"FEE", f.FEE}, {"PL", f.PL},
            {"EQT", f.EQT},   {"IOF", f.IOF},   {"HPF", f.HPF}, {"OC", f.OC},   {"PGF", f.PGF}};
        for (const auto& [name, value] : figures) funds.Real(name, value, kMoney);
        JsonArray positions;
        for (const auto& [code, h] : m.Holdings(user)) {
            // Average prices get four decimals where money gets two, since an average over several
            // fills seldom falls on a whole cent.
            auto side = [](const SideHolding& s) { return JsonObject().Int("qty", s.qty).Real("avg", s.avg, "%.4f"); };
            positions.Object(JsonObject().Text("code", code).Object("buy", side(h.buy)).Object("sell", side(h.sell)));
        }
        JsonArray orders;
        for (const Order* o : m.Orders(user)) {
            // Orders that are no longer live are left out here, whereas the client's own order
            // query lists them too.
            if (!o->Live()) continue;
            orders.Object(JsonObject()
                              .Int("no", o->no)
                              .Text("code", o->code)
                              .Text("side", o->side == 1 ? "buy" : "sell")
                              .Text("basis", o->basis == 1 ? "open" : "close")
                              .Real("price", o->price, kMoney)
                              .Int("qty", o->qty)
                              .Int("filled", o->filled)
                              .Text("state", o->state)
                              .Text("time", o->time));
        }
        users.Object(JsonObject().Text("id", user).Object("funds", funds).Array("positions", positions).Array("orders", orders));
    }
    return JsonObject()
               .Object("clock", JsonObject().Text("date", now.date).Text("time", now.time))
               .Object("prices", prices)
               .Array("users", users)
               .Str() +
           "\n";
}

// Runs one command and logs it. Faults are never applied here, so a "*" fault cannot block the
// command that resets it.
HttpAnswer Simulator::Control(const HttpRequest& req) {
    HttpAnswer answer;
    answer.contentType = "text/plain; charset=utf-8";
    std::string command = req.body;
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
    bool ok = false;
    // Line ends at the end are gone by now, so "step 5\r\n" passes as "step 5". A line feed still
    // inside means several commands, and none of them is run.
    if (command.find('\n') != std::string::npos) {
        answer.body = "error: one command per request\n";
    } else {
        answer.body = RunCommand(command, ok);
    }
    answer.status = ok ? 200 : 400;
    Log("[veld-sim] " + req.peerAddr + ":" + std::to_string(req.peerPort) + " control\n> " + command + "\n< " +
        answer.body);
    LogJson("{\"time\":" + JsonString(WallTime()) + ",\"peer\":" +
            JsonString(req.peerAddr + ":" + std::to_string(req.peerPort)) + ",\"control\":" + JsonString(command) +
            ",\"status\":" + std::to_string(answer.status) + ",\"answer\":" + JsonString(answer.body) + "}");
    return answer;
}

HttpAnswer Simulator::Answer(const HttpRequest& req) {
    HttpAnswer answer;
    // Without a question mark find returns npos, and substr then keeps the whole target.
    std::string target = req.target.substr(0, req.target.find('?'));
    // The trade path wins should a scenario choose the control path for it.
    if (req.method == "POST" && target == kControlPath && target != path_) return Control(req);
    // A read of the state is neither logged nor subject to faults.
    if (req.method == "GET" && (target == kControlPath || target == kStatePath) && target != path_) {
        answer.contentType = "application/json; charset=utf-8";
        answer.body = StateJson();
        return answer;
    }
    if (req.method != "POST" || target != path_) {
        answer.status = 404;
        answer.contentType = "text/plain";
        answer.body = "Not Found";
        return answer;
    }
    // The name lookup, the log and TradeServer all work on UTF-8, so the conversion has to come
    // first.
    std::string body = GbToUtf8(req.body);
    std::string name = RequestName(body);
    Played fault = TakeFault(name);
    // Any action can carry a delay, None included. The sleep comes after TakeFault has released
    // lock_, so other threads can use the market meanwhile.
    if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
    std::string head = "[veld-sim] " + req.peerAddr + ":" + std::to_string(req.peerPort) + " " +
                       (name.empty() ? "(no request name)" : name) + "\n";
    Log(head + "> " + Readable(body) + "\n");

    // Writes request and reply as one object, so each path through the switch must call it exactly
    // once. The early return spares the conversions when JSON is off.
    auto json = [&](const std::string& reply) {
        if (!options_.json) return;
        std::string o = "{\"time\":" + JsonString(WallTime()) + ",\"peer\":" +
                        JsonString(req.peerAddr + ":" + std::to_string(req.peerPort)) +
                        ",\"request\":" + JsonString(name) + ",\"user\":" + JsonString(RequestValue(body, "USER_ID")) +
                        ",\"session\":" + JsonCode(RequestValue(body, "SESSION_ID")) +
                        ",\"retcode\":" + JsonCode(RequestValue(reply, "RETCODE")) + ",\"fault\":" +
                        (fault.action == FaultSpec::Action::None ? std::string("null") : JsonString(ActionName(fault.action))) +
                        ",\"delay_ms\":" + std::to_string(fault.delayMs) + ",\"body\":" + JsonString(Readable(body)) +
                        ",\"reply\":" + (fault.action == FaultSpec::Action::Refuse ? std::string("null") : JsonString(Readable(reply))) + "}";
        LogJson(o);
    };

    // Refuse, Garbage and Retcode never reach core_, so an order submitted under one of them is
    // not placed.
    switch (fault.action) {
    case FaultSpec::Action::Refuse:
        Log("< (fault: refused, connection closed without an answer)\n");
        json("");
        answer.kind = HttpAnswer::Kind::Refuse;
        return answer;
    case FaultSpec::Action::Garbage:
        answer.body = kGarbage;
        break;
    case FaultSpec::Action::Retcode:
        answer.body = Utf8ToGb(TradeServer::Refusal(name, fault.retcode, fault.message));
        break;
    // Drop runs the request in full, just like None. An order can thus be accepted although the
    // client receives a broken reply, which is the case a client has to sort out by querying its
    // orders.
    case FaultSpec::Action::Drop:
    case FaultSpec::Action::None: {
        std::string reply;
        {
            // The inner block limits the lock to Handle. Conversion and logging work on the local
            // reply and need no lock.
            std::lock_guard<std::mutex> g(lock_);
            reply = core_.Handle(body, req.peerAddr);
        }
        answer.body = Utf8ToGb(reply);
        break;
    }
    }
    std::string shown = fault.action == FaultSpec::Action::None ? "" : std::string(" (fault: ") + ActionName(fault.action) + ")";
    // The body is converted back from the wire's encoding, so the log shows what survived the
    // conversion. For Drop it shows the whole reply, though only half is sent.
    Log("<" + shown + " " + Readable(GbToUtf8(answer.body)) + "\n");
    json(GbToUtf8(answer.body));
    // The headers promise the whole reply; half of it is sent and the connection closed.
    if (fault.action == FaultSpec::Action::Drop) answer.kind = HttpAnswer::Kind::HalfReply;
    return answer;
}

bool Simulator::Start(int port) {
    // A running simulator is left as it is, and the caller learns of it through StartError. After
    // Stop, Start may be called again.
    if (http_) {
        startError_ = EISCONN;
        return false;
    }
    // A client that goes away mid-reply must not end the process.
    signal(SIGPIPE, SIG_IGN);
    http_ = std::make_unique<HttpFront>(options_.limits, [this](const HttpRequest& req) { return Answer(req); });
    // Port 0 asks for any free port, so the value returned is kept rather than the one requested.
    port_ = http_->Start(port);
    startError_ = http_->StartError();
    if (port_ <= 0) {
        // Dropping the front lets a later Start try again, since Start takes a non-null http_ to
        // mean that the simulator is running.
        http_.reset();
        port_ = 0;
        return false;
    }
    return true;
}

// Does nothing when not started, so an explicit call followed by the destructor is fine. http_ is
// not covered by lock_, so Start and Stop must not be called from two threads at once.
void Simulator::Stop() {
    if (!http_) return;
    http_->Stop();
    http_.reset();
}

}  // namespace veldsim
