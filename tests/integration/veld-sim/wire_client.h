// A client that talks to the simulator as the trading library does: the request bodies of the wire,
// sent as GB2312 over one kept-alive connection, replies read as flat text.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "gb_text.h"
#include "request_bodies.h"
#include "sim_server.h"

namespace veldsim::test {

using orvatool::GbToUtf8;
using orvatool::Utf8ToGb;

// The bodies come from the golden copies in tests/data/requests, the same bytes the library's
// catalogue test holds the library to, so the simulator is checked against the wire. The values
// are UTF-8 here; Post converts the filled body to GB2312 as a whole.
using ::orva::test::GoldenBody;

inline std::string LoginBody(const std::string& user, const std::string& password) {
    return GoldenBody("userlogin", {{"USER_ID", user}, {"PASSWORD", password}});
}

inline std::string ChangePasswordBody(const std::string& user, const std::string& oldPw, const std::string& newPw,
                                      const std::string& session) {
    return GoldenBody("change_password",
                      {{"USER_ID", user}, {"OLD_PASSWORD", oldPw}, {"NEW_PASSWORD", newPw}, {"SESSION_ID", session}});
}

inline std::string FirmInfoBody(const std::string& user, const std::string& session) {
    return GoldenBody("firm_info", {{"USER_ID", user}, {"SESSION_ID", session}});
}

// CLOSEMODE is always "2", as the library sends it.
inline std::string OrderSubmitBody(const std::string& user, const std::string& customer, const std::string& buySell,
                                   const std::string& commodity, const std::string& price, const std::string& qty,
                                   const std::string& settleBasis, const std::string& timeFlag,
                                   const std::string& session) {
    return GoldenBody("ordersubmit", {{"USER_ID", user},
                                      {"CUSTOMER_ID", customer},
                                      {"BUY_SELL", buySell},
                                      {"COMMODITY_ID", commodity},
                                      {"PRICE", price},
                                      {"QTY", qty},
                                      {"SETTLE_BASIS", settleBasis},
                                      {"CLOSEMODE", "2"},
                                      {"TIMEFLAG", timeFlag},
                                      {"SESSION_ID", session}});
}

inline std::string OrderCancelBody(const std::string& user, const std::string& orderNo, const std::string& session) {
    return GoldenBody("ordercancel", {{"USER_ID", user}, {"ORDER_NO", orderNo}, {"SESSION_ID", session}});
}

inline std::string QueryTradeBody(const std::string& user, const std::string& session) {
    return GoldenBody("querytrade", {{"USER_ID", user}, {"SESSION_ID", session}});
}

inline std::string SysTimeBody(const std::string& user, const std::string& session) {
    return GoldenBody("sys_time_query", {{"USER_ID", user}, {"SESSION_ID", session}});
}

// The list queries with every filter empty, as every caller in the library sends them.
inline std::string OrderQueryBody(const std::string& user, const std::string& session) {
    return GoldenBody("my_weekorder_query", {{"USER_ID", user}, {"SESSION_ID", session}});
}

inline std::string HoldingQueryBody(const std::string& user, const std::string& session) {
    return GoldenBody("holding_query", {{"USER_ID", user}, {"SESSION_ID", session}});
}

inline std::string QueryCommodityBody(const std::string& user, const std::string& session) {
    return GoldenBody("querycommodity", {{"USER_ID", user}, {"SESSION_ID", session}});
}

// The value after tag, up to the next '<', as the library's scanner reads it.
inline std::string Value(const std::string& text, const std::string& tag) {
    std::string open = "<" + tag + ">";
    size_t at = text.find(open);
    if (at == std::string::npos) return "(missing)";
    size_t start = at + open.size();
    return text.substr(start, text.find('<', start) - start);
}

inline int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The text of each record: from just after its <REC> to the next <REC> or the end.
inline std::vector<std::string> Records(const std::string& text) {
    std::vector<std::string> out;
    size_t at = text.find("<REC>");
    while (at != std::string::npos) {
        size_t next = text.find("<REC>", at + 5);
        out.push_back(text.substr(at + 5, next == std::string::npos ? std::string::npos : next - at - 5));
        at = next;
    }
    return out;
}

class WireClient {
public:
    explicit WireClient(const Simulator& sim) : client_("127.0.0.1", sim.Port()), path_(Path(sim.Url())) {
        client_.set_keep_alive(true);
        client_.set_tcp_nodelay(true);
    }

    // The reply as UTF-8, or "(no reply)" when the exchange failed.
    std::string Post(const std::string& utf8Body) {
        auto res = client_.Post(path_.c_str(), Utf8ToGb(utf8Body), "text/xml");
        if (!res) return "(no reply)";
        lastWire_ = res->body;
        return GbToUtf8(res->body);
    }
    // Sends body as it stands (already GB2312) and returns the reply as UTF-8.
    std::string PostRaw(const std::string& gbBody) {
        auto res = client_.Post(path_.c_str(), gbBody, "text/xml");
        if (!res) return "(no reply)";
        lastWire_ = res->body;
        return GbToUtf8(res->body);
    }
    const std::string& LastWire() const { return lastWire_; }

private:
    static std::string Path(const std::string& url) { return url.substr(url.find('/', 7)); }
    httplib::Client client_;
    std::string path_;
    std::string lastWire_;
};

}  // namespace veldsim::test
