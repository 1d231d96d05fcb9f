/*
 * Reads the host's configuration, probes the chosen server or each one in turn, and reports every
 * server both as a table row and as a JSON object. The configuration's findings follow, then one
 * log-in through the library if a user was given, its result nested in the closing summary. The
 * log-in changes the process's working folder and does not change it back, so it runs after the
 * configuration has been read and the servers probed.
 */
#include "check.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console.h"
#include "host_config.h"
#include "host_os.h"
#include "library_loader.h"
#include "notice_printer.h"
#include "probe.h"
#include "text.h"

namespace console {

namespace {

// The check's objects are its JSON output only.
void Put(const Json& j)
{
    if (g_output.json) PrintJson(j);
}

std::string Milliseconds(double ms)
{
    char b[32];
    // The form is chosen before rounding: 3.27 gives "3.3 ms", 47.6 gives "48 ms", and 9.96 gives
    // "10.0 ms".
    std::snprintf(b, sizeof b, ms < 10 ? "%.1f ms" : "%.0f ms", ms);
    return b;
}

// The last value of a tag in a GB2312 text (a journal holds the log-in's time reply).
std::string LastTag(const std::string& text, const std::string& tag)
{
    const std::string open = "<" + tag + ">";
    // Searching from the end makes the latest reply win. The value runs to the next '<' or to the
    // end of the text, so <CU_T>093000</CU_T> gives 093000. The second byte of a GBK character is
    // 0x40 or above, so it cannot be mistaken for '<', which is 0x3C.
    const std::size_t at = text.rfind(open);
    if (at == std::string::npos) return "";
    const std::size_t start = at + open.size();
    const std::size_t end = text.find('<', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// When the log-in stops before TradeInitialize is called, status stays 0 and message says why.
struct LoginOutcome {
    bool ok = false;
    int status = 0;
    int serverIndex = -1;       // the server the log-in ended on
    std::string tradeDate, serverTime, message;
};

// One log-in through the library, the date and the server's time, and the log-out. The server's
// time is the one its time reply gave at log-in, as the library wrote it into the day's journal.
LoginOutcome LogInOnce(const CheckOptions& o, int index)
{
    LoginOutcome out;
    std::string why;
    if (!OpenLibrary(o.library, &why)) {
        out.message = "cannot load " + o.library + ": " + why;
        return out;
    }
    Library& lib = g_session.lib;
    if (!BindLibrary(lib)) {
        out.message = "the library lacks exports the console needs";
        return out;
    }
    InterceptMessages();
    const std::string sep(1, kPathSeparator);
    MakeFolder(o.hostDir + sep + "bin");
    // The profile and the journal are named relative to bin, so this change has to come before
    // TradeInitialize and before the journal is opened. MakeFolder's result is not looked at; a
    // folder that cannot be used shows here.
    if (!ChangeFolder(o.hostDir + sep + "bin") || !CreateNoticeTarget(lib, &g_session.window)) {
        out.message = "cannot run in " + o.hostDir + sep + "bin";
        return out;
    }
    g_session.profile = "..\\CFG\\user.ini";
    const std::string user = FromUtf8(o.user), password = FromUtf8(o.password);
    StartCatchingMessages();
    out.status = lib.TradeInitialize(g_session.window, kNoticeMessage, index, user.c_str(), password.c_str(), 0,
                                     g_session.profile.c_str());
    StopCatchingMessages();
    // The notices of the log-in name the servers tried; the last one is where it ended.
    for (RawNotice n; NextNotice(200, &n);) {
        // Each attempt overwrites the index of the one before it, and serverIndex stays -1 if no
        // notice names a server.
        const std::uint32_t code = static_cast<std::uint32_t>(n.wParam);
        if (ORVA_NOTICE_IS_LOGIN_ATTEMPT(code)) out.serverIndex = static_cast<int>(ORVA_NOTICE_SERVER_OF(code));
        // A value above 0xFFFF is taken as the address of a block that the library allocated,
        // which goes back through the library's own free function; a smaller one is a plain
        // number. This happens before TradeFinalize on both paths below.
        if (n.lParam > 0xFFFF) lib.TraderDllFree(reinterpret_cast<void*>(n.lParam));
    }
    out.ok = out.status == ORVA_LOGIN_DONE;
    if (!out.ok) {
        out.message = CaughtMessage().text;
        // A refused log-in is finalized as well, after its message has been copied out.
        lib.TradeFinalize();
        return out;
    }
    // The extra zero byte keeps the date terminated even if the library fills every byte of its
    // field.
    char date[ORVA_TRADE_DATE_BYTES + 1] = {};
    lib.GetTradeDate(date);
    out.tradeDate = date;
    // A journal that cannot be opened reads as empty text: both tags are then missing, serverTime
    // stays empty, and the log-in still counts as done.
    std::ifstream journal(".." + sep + "CFG" + sep + user + sep + "tradelog" + sep + date + "tradeodr.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(journal)), std::istreambuf_iterator<char>());
    const std::string day = LastTag(text, "CU_D"), time = LastTag(text, "CU_T");
    // The time is what matters: without CU_T nothing is reported, while a missing CU_D is replaced
    // by the trade date.
    if (!time.empty()) out.serverTime = ToUtf8((day.empty() ? std::string(date) : day) + " " + time);
    lib.TradeFinalize();
    return out;
}

}  // namespace

CheckOutcome RunCheck(const CheckOptions& o)
{
    CheckOutcome outcome;
    const HostConfig config = ReadHostConfig(o.hostDir);
    Text("Consign.ini: " + config.path);

    Table t;
    t.head = {"index", "name", "group", "address", "reached", "TLS", "answer"};
    t.right = {true, false, true, false, false, false, false};
    int checked = 0, answered = 0;
    for (std::size_t i = 0; i < config.servers.size(); ++i) {
        const ConfiguredServer& s = config.servers[i];
        Json j;
        j.Text("type", "server").Int("server_index", static_cast<long long>(i)).Text("name", s.name).Int("group", s.group)
            .Text("address", s.address);
        std::string why;
        // A server that is passed over still gets its row and its object, but is not counted. An
        // index past the end of the list matches no server, so checked stays 0 and the status
        // becomes 1.
        if (o.serverIndex >= 0 && static_cast<std::size_t>(o.serverIndex) != i) {
            t.rows.push_back({std::to_string(i), s.name, std::to_string(s.group), s.address, "-", "-", "(not checked)"});
            Put(j.Bool("checked", false));
            continue;
        }
        // Counted before the address is looked at, so a server without a usable address makes the
        // whole check fail.
        ++checked;
        j.Bool("checked", true);
        if (!UsableAddress(s.address, &why)) {
            // The key is built from the entry's own number, not from the list index i shown in the
            // first column.
            t.rows.push_back({std::to_string(i), s.name, std::to_string(s.group), s.address, "no", "-",
                              "not tried: no usable address (s" + std::to_string(s.number) + "a)"});
            Put(j.Bool("reached", false).Bool("answered", false).Text("error", "no usable address"));
            continue;
        }
        const ProbeResult p = ProbeServer(s.address, o.timeoutSeconds);
        if (p.answered) ++answered;
        // A dash means TLS was not used. With TLS and no trust, an empty tlsProblem is shown as no
        // TLS answer, and any other text as the reason the server is not trusted.
        const std::string tls = !p.tls ? "-" : p.trusted ? "trusted" : p.tlsProblem.empty() ? "no TLS answer" : "not trusted: " + p.tlsProblem;
        const std::string answer = p.answered ? "HTTP " + std::to_string(p.httpStatus) + " in " + Milliseconds(p.roundTripMs) : p.error;
        t.rows.push_back({std::to_string(i), s.name, std::to_string(s.group), s.address, p.reached ? "yes" : "no", tls, answer});
        j.Bool("reached", p.reached).Bool("answered", p.answered);
        if (p.tls) j.Bool("tls_trusted", p.trusted);
        if (!p.tlsProblem.empty()) j.Text("tls_problem", p.tlsProblem);
        if (p.answered) j.Int("http_status", p.httpStatus).Real("round_trip_ms", p.roundTripMs, "%.3f");
        else j.Text("error", p.error);
        Put(j);
    }
    if (!t.rows.empty()) t.Print();

    int mistakes = 0;
    for (const ConfigFinding& f : config.findings) {
        // Mistakes are counted for the summary but do not change the status; notes are just
        // printed.
        mistakes += f.mistake ? 1 : 0;
        Text(std::string(f.mistake ? "  mistake: " : "  note: ") + (f.key.empty() ? "" : f.key + ": ") + f.text);
        Put(Json().Text("type", "problem").Text("key", f.key).Text("text", f.text).Bool("mistake", f.mistake));
    }
    if (config.lastServer >= 0) {
        Text("  note: the profile " + config.profilePath + " says server index " + std::to_string(config.lastServer) +
             " was tried last");
        // The cast is sound because a negative index was ruled out above.
        if (static_cast<std::size_t>(config.lastServer) >= config.servers.size())
            Text("  note: that index is past the list's end");
    }
    Text("A log-in starts at a random server of the chosen server's group and falls over only within that group.");

    Json summary;
    summary.Text("type", "check").Text("file", config.path).Int("server_count", static_cast<long long>(config.servers.size()))
        .Int("checked_count", checked).Int("answered_count", answered).Int("mistakes", mistakes);
    if (config.lastServer >= 0) summary.Int("last_server_index", config.lastServer);
    bool loginFailed = false;
    if (!o.user.empty()) {
        // With no server chosen the log-in names index 0, although the probes above covered them
        // all.
        const int index = o.serverIndex >= 0 ? o.serverIndex : 0;
        const LoginOutcome login = LogInOnce(o, index);
        Json l;
        l.Bool("ok", login.ok).Int("status", login.status);
        if (login.serverIndex >= 0) l.Int("server_index", login.serverIndex);
        if (login.ok) {
            Text("log-in as " + o.user + " from server index " + std::to_string(index) + ": logged in on server index " +
                 std::to_string(login.serverIndex) + ", trade date " + login.tradeDate + ", server time " +
                 (login.serverTime.empty() ? "(not in the journal)" : login.serverTime) + " (this machine: " + WallClock() +
                 "), logged out");
            l.Text("trade_date", login.tradeDate).Text("server_time", login.serverTime).Text("machine_time", WallClock());
            outcome.serverTime = login.serverTime;
        } else {
            loginFailed = true;
            // A status still at 0 means TradeInitialize was not reached, so the text says so
            // instead of showing a number.
            Text("log-in as " + o.user + " from server index " + std::to_string(index) + ": failed (" +
                 (login.status ? Hex(static_cast<std::uint32_t>(login.status)) : std::string("not run")) + ")" +
                 (login.message.empty() ? "" : ": " + login.message));
            if (!login.message.empty()) l.Text("message", login.message);
        }
        // The object is copied as text here, so every field of l has to be in it already.
        summary.Object("login", l);
    } else {
        Text("No log-in was tried (give --user and --password for one).");
    }
    // Three checked and two answered gives 1, and so does an empty server list, where nothing was
    // checked.
    outcome.status = checked > 0 && answered == checked && !loginFailed ? 0 : 1;
    Put(summary.Int("status", outcome.status));
    Text(outcome.status == 0 ? "every server checked answered" : "not every server checked answered");
    return outcome;
}

}  // namespace console
