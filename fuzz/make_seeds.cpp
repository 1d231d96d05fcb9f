// orva-fuzz-seeds: writes the seed corpora of the fuzz targets from one trading session against the
// simulator, run in-process on its demo scenario with a stepped clock (no network). Requests are the library's own
// bodies, replies are the simulator's, both as the wire carries them (GB2312) and replies as the
// scanner sees them (carriage returns removed by the exchange). Usage:
//   orva-fuzz-seeds SCENARIO CORPUS-FOLDER
// Only the files named here are written; run it again after the protocol changes, and keep the
// corpora small.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "gb_text.h"
#include "journal/des_cipher.h"
#include "journal/trade_journal.h"
#include "protocol/request_catalogue.h"
#include "scenario.h"
#include "trade_server.h"

namespace {

namespace fs = std::filesystem;

fs::path gCorpus;

void Put(const std::string& target, const std::string& name, const std::string& bytes)
{
    fs::create_directories(gCorpus / target);
    std::ofstream out(gCorpus / target / name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string WithoutCarriageReturns(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// libFuzzer's data provider reads a short text up to a backslash and the byte after it.
std::string ProviderText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\\') out += '\\';
    }
    return out + "\\|";
}

class Session {
public:
    explicit Session(veldsim::TradeServer& server) : server_(server) {}

    // Sends body and returns the reply as the library receives it.
    std::string Exchange(const std::string& name, const std::string& body)
    {
        Put("request-reader", name, body);
        const std::string reply = orvatool::Utf8ToGb(server_.Handle(orvatool::GbToUtf8(body), "127.0.0.1"));
        return WithoutCarriageReturns(reply);
    }

private:
    veldsim::TradeServer& server_;
};

std::string Value(const std::string& reply, const std::string& tag)
{
    const std::size_t at = reply.find("<" + tag + ">");
    if (at == std::string::npos) return "";
    const std::size_t start = at + tag.size() + 2;
    return reply.substr(start, reply.find('<', start) - start);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: orva-fuzz-seeds SCENARIO CORPUS-FOLDER\n";
        return 2;
    }
    gCorpus = argv[2];
    // The clock is made a list of times, one market step per time query, so that the seeds do not
    // depend on how fast the session runs.
    veldsim::Scenario scenario = veldsim::LoadScenario(argv[1]);
    scenario.clock.mode = veldsim::ClockSpec::Mode::List;
    scenario.clock.times.clear();
    for (int second = 0; second < 60; second += 2)
        scenario.clock.times.push_back("09:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second));
    veldsim::TradeServer server(scenario);
    Session session(server);
    const char* user = "10086";

    std::vector<std::pair<std::string, std::string>> replies;
    auto keep = [&](const std::string& name, const std::string& reply) {
        replies.emplace_back(name, reply);
        return reply;
    };

    keep("login-refused", session.Exchange("userlogin-wrong", orva::FormUserLogin(user, "wrong")));
    const std::string login = keep("login", session.Exchange("userlogin", orva::FormUserLogin(user, "123456")));
    const std::string sid = Value(login, "RETCODE");
    keep("firm-info", session.Exchange("firm_info", orva::FormFirmInfo(user, sid.c_str())));
    keep("contracts", session.Exchange("querycommodity", orva::FormQueryCommodity(user, sid.c_str(), "")));
    const auto step = [&](int times) {
        for (int i = 0; i < times; ++i) session.Exchange("sys_time_query", orva::FormSysTimeQuery(user, sid.c_str()));
    };
    const auto submit = [&](const std::string& name, const char* buySell, const char* commodity, const char* price,
                            const char* qty, const char* settleBasis) {
        orva::OrderSubmitFields fields;
        fields.customerId = "1008601";
        fields.buySell = buySell;
        fields.commodityId = commodity;
        fields.price = price;
        fields.qty = qty;
        fields.settleBasis = settleBasis;
        fields.closeMode = "2";
        fields.timeFlag = "2";
        return session.Exchange(name, orva::FormOrderSubmit(user, sid.c_str(), fields));
    };
    const auto listOrders = [&] {
        return session.Exchange("my_weekorder_query", orva::FormMyWeekOrderQuery(user, sid.c_str(), "", "", "", "", ""));
    };
    step(3);
    keep("time", session.Exchange("sys_time_query", orva::FormSysTimeQuery(user, sid.c_str())));
    // A buy below the market that rests, then fills as the price comes down; one refused for funds.
    keep("order-accepted", submit("ordersubmit", "1", "99AG", "4000", "2", "1"));
    keep("order-refused", submit("ordersubmit-refused", "1", "99AG", "4000", "500", "1"));
    keep("orders-resting", listOrders());
    step(6);
    keep("orders-filled", listOrders());
    keep("trades", session.Exchange("querytrade", orva::FormQueryTrade(user, sid.c_str())));
    keep("positions", session.Exchange("holding_query", orva::FormHoldingQuery(user, sid.c_str(), "", "", "")));
    // A closing sell above the market that fills one lot per step once the price reaches it.
    keep("order-close", submit("ordersubmit-close", "2", "99AG", "4035", "4", "2"));
    step(8);
    keep("orders-partly-filled", listOrders());
    // A sell of copper far above the market, cancelled.
    submit("ordersubmit-copper", "2", "99CU", "60000", "1", "1");
    keep("cancel", session.Exchange("ordercancel", orva::FormOrderCancel(user, sid.c_str(), "1003")));
    keep("cancel-refused", session.Exchange("ordercancel-refused", orva::FormOrderCancel(user, sid.c_str(), "999999")));
    keep("orders-cancelled", listOrders());
    keep("password-refused", session.Exchange("change_password",
                                              orva::FormChangePassword(user, sid.c_str(), "bad", "654321")));
    keep("bad-session", session.Exchange("querytrade-bad-session", orva::FormQueryTrade(user, "1")));

    for (const auto& [name, reply] : replies) Put("reply-scanner", name, reply);
    const auto reply = [&](const std::string& name) {
        for (const auto& [n, r] : replies)
            if (n == name) return r;
        std::cerr << "orva-fuzz-seeds: no reply " << name << "\n";
        std::exit(1);
    };

    // The handlers target: two request choices (the order of the request kinds table; 10 serves
    // nothing), the host's parameters, then the replies in the order the requests ask for them.
    const struct {
        const char* name;
        unsigned char first, second, parameters;
        std::vector<std::string> replies;
    } requests[] = {
        {"contracts", 0, 10, 0, {reply("contracts"), reply("firm-info")}},
        {"contracts-then-order", 0, 1, 0, {reply("contracts"), reply("firm-info"), reply("order-accepted"),
                                           reply("orders-resting")}},
        {"order-refused", 1, 10, 2, {reply("order-refused")}},
        {"order-close", 1, 10, 1, {reply("order-close"), reply("orders-partly-filled")}},
        {"cancel", 2, 10, 1, {reply("cancel"), reply("orders-cancelled")}},
        {"cancel-refused", 2, 10, 2, {reply("cancel-refused")}},
        {"account", 3, 10, 0, {reply("firm-info")}},
        {"positions", 4, 10, 0, {reply("positions")}},
        {"trades", 5, 10, 0, {reply("trades")}},
        {"orders", 6, 10, 0, {reply("orders-partly-filled")}},
        {"orders-then-cancel", 6, 2, 1, {reply("orders-filled"), reply("cancel"), reply("orders-cancelled")}},
        {"password-refused", 7, 10, 2, {reply("password-refused")}},
        {"single-position", 8, 10, 0, {reply("positions")}},
        {"dropped", 6, 0, 0, {"\x01", "\x02" + reply("orders-filled"), "\x03"}},
    };
    for (const auto& r : requests) {
        std::string input{static_cast<char>(r.first), static_cast<char>(r.second), static_cast<char>(r.parameters)};
        for (std::size_t i = 0; i < r.replies.size(); ++i) input += (i ? std::string(1, '\0') : "") + r.replies[i];
        Put("handlers", r.name, input);
    }

    // The market watch target: the replies of its rounds, one time reply each, and the trade and
    // order lists after a time reply that names an order.
    const std::string nul(1, '\0');
    const std::string clock = reply("time");
    const auto at = [&](const std::string& time) {
        std::string r = clock;
        const std::size_t t = r.find("<CU_T>") + 6;
        return r.replace(t, 8, time);
    };
    // The server names the orders with new activity in the time reply, as the simulator does.
    std::string activity = at("09:00:18");
    activity.insert(activity.find("</REP>"), "<TDS>\n<OR_N>1001</OR_N>\n</TDS>\n");
    Put("market-watch", "opening-and-closing",
        at("08:59:58") + nul + at("09:00:02") + nul + at("11:29:58") + nul + at("11:30:02") + nul + at("13:30:00"));
    Put("market-watch", "followed-order", at("09:00:10") + nul + activity + nul + reply("trades") +
                                              nul + reply("orders-filled"));
    Put("market-watch", "followed-order-partly", activity + nul + reply("trades") + nul +
                                                     reply("orders-partly-filled") + nul + "\x01" + nul +
                                                     activity + nul + "\x01" + nul + reply("bad-session"));
    for (const auto& [name, reply] : replies)
        if (name.rfind("orders", 0) == 0 || name == "trades") Put("list-records", name, reply);

    // The library's own INI files: the known orders, the close modes and a host's configuration.
    const std::string known = "[order]\r\n1001=1\r\n1002=1\r\n";
    const std::string closeMode = "[oc]\r\ndate=20130418\r\n1002=2\r\n1003=1\r\n";
    const std::string config = "[Trade]\r\nServer1=http://127.0.0.1:8080/trade\r\nServer2 = \"http://192.0.2.1/t\"\r\n"
                               "; a comment\r\n\r\n[Journal]\r\nKey=KDTQ5WLZEUGJXSR7\r\n";
    const struct {
        const char* name;
        std::string section, key, value, fallback, file;
    } profiles[] = {
        {"known-orders", "order", "1003", "1", "", known},
        {"close-mode", "oc", "1002", "2", "", closeMode},
        {"close-mode-date", "OC", "date", "20130419", "0", closeMode},
        {"config", "Trade", "Server2", " 'quoted' ", "none", config},
        {"new-section", "Journal2", "Key", "ABC", "", config},
        {"empty-file", "order", "1001", "1", "", ""},
    };
    for (const auto& p : profiles) {
        const std::string input = ProviderText(p.section) + ProviderText(p.key) + ProviderText(p.value) +
                                  ProviderText(p.fallback) + p.file + std::string("\0\x01\x40", 3);
        Put("profile", p.name, input);
        Put("profile-readback", p.name, input);
    }

    // A journal as the library writes it, under the default key, and the same texts for the
    // round trip (the reader target cuts its input into texts at line feeds).
    const fs::path journal = fs::temp_directory_path() / "orva-fuzz-seeds-journal";
    fs::remove(journal);
    const std::string texts[] = {"ordersubmit 99AG buy 2 4000", "委托成功", "ordercancel 1003"};
    std::string lines;
    for (const std::string& text : texts) {
        const std::string gb = orvatool::Utf8ToGb(text);
        orva::WriteJournalEntry(nullptr, journal.c_str(), orva::kDefaultJournalKey, gb.c_str());
        lines += gb + "\n";
    }
    std::ifstream in(journal, std::ios::binary);
    const std::string enciphered((std::istreambuf_iterator<char>(in)), {});
    fs::remove(journal);
    Put("journal-reader", "journal", enciphered);
    Put("journal-reader", "texts", lines);
    Put("des-cipher", "default-key", ProviderText(orva::kDefaultJournalKey) + enciphered.substr(0, 64));
    Put("des-cipher", "single-key", ProviderText("KDTQ5WLZ") + lines);
    return 0;
}
