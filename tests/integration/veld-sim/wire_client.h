// A client that talks to the simulator as the trading library does: request bodies in the
// library's templates, sent as GB2312 over one kept-alive connection, replies read as flat text.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "gb_text.h"
#include "request_reader.h"
#include "sim_server.h"

namespace veldsim::test {

using orvatool::GbToUtf8;
using orvatool::Utf8ToGb;

inline std::string Escape(const std::string& s) { return EscapeText(s); }

inline std::string LoginBody(const std::string& user, const std::string& password) {
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"userlogin\">\r\n<USER_ID>" +
           Escape(user) + "</USER_ID>\r\n<TRADER_ID></TRADER_ID>\r\n<CUSTOMER_ID></CUSTOMER_ID>\r\n<PASSWORD>" +
           Escape(password) + "</PASSWORD>\r\n<VERSIONINFO></VERSIONINFO>\r\n</REQ>\r\n</KORA_MOBILE>";
}

inline std::string ChangePasswordBody(const std::string& user, const std::string& oldPw, const std::string& newPw,
                                      const std::string& session) {
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"change_password\">\r\n<USER_ID>" +
           Escape(user) + "</USER_ID>\r\n<OLD_PASSWORD>" + Escape(oldPw) + "</OLD_PASSWORD>\r\n<NEW_PASSWORD>" +
           Escape(newPw) + "</NEW_PASSWORD>\r\n<SESSION_ID>" + session + "</SESSION_ID>\r\n</REQ>\r\n</KORA_MOBILE>";
}

inline std::string FirmInfoBody(const std::string& user, const std::string& session) {
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"firm_info\">\r\n<USER_ID>" + user +
           "</USER_ID>\r\n<SESSION_ID>" + session + "</SESSION_ID>\r\n</REQ>\r\n</KORA_MOBILE>";
}

inline std::string OrderSubmitBody(const std::string& user, const std::string& customer, const std::string& buySell,
                                   const std::string& commodity, const std::string& price, const std::string& qty,
                                   const std::string& settleBasis, const std::string& timeFlag,
                                   const std::string& session) {
    return "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"ordersubmit\">\r\n<USER_ID>" +
           user + "</USER_ID>\r\n<CUSTOMER_ID>" + customer + "</CUSTOMER_ID>\r\n<BUY_SELL>" + buySell +
           "</BUY_SELL>\r\n<COMMODITY_ID>" + commodity + "</COMMODITY_ID>\r\n<PRICE>" + price + "</PRICE>\r\n<QTY>" + qty +
           "</QTY>\r\n<SETTLE_BASIS>" + settleBasis + "</SETTLE_BASIS>\r\n<CLOSEMODE>2\r\n</CLOSEMODE>\r\n<TIMEFLAG>\r\n" +
           timeFlag + "\r\n</TIMEFLAG>\r\n<SESSION_ID>" + session + "</SESSION_ID>\r\n</REQ>\r\n</KORA_MOBILE>";
}

inline std::string OrderCancelBody(const std::string& user, const std::string& orderNo, const std::string& session) {
    return "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"ordercancel\">\r\n<USER_ID>" +
           user + "</USER_ID>\r\n<ORDER_NO>" + orderNo + "</ORDER_NO>\r\n<SESSION_ID>" + session +
           "</SESSION_ID>\r\n</REQ>\r\n</KORA_MOBILE>";
}

inline std::string QueryTradeBody(const std::string& user, const std::string& session) {
    return "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"querytrade\">\r\n<USER_ID>" +
           user + "</USER_ID>\r\n<LAST_TRADE_ID></LAST_TRADE_ID>\r\n<SESSION_ID>" + session +
           "</SESSION_ID>\r\n</REQ>\r\n</KORA_MOBILE>";
}

inline std::string SysTimeBody(const std::string& user, const std::string& session) {
    return "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"sys_time_query\">\r\n<USER_ID>" +
           user + "</USER_ID>\r\n<LAST_ID></LAST_ID>\r\n<TD_CNT></TD_CNT>\r\n<SESSION_ID>" + session +
           "</SESSION_ID>\r\n<CU_LG>0\r\n</CU_LG>\r\n</REQ></KORA_MOBILE>";
}

inline std::string OrderQueryBody(const std::string& user, const std::string& session) {
    return "\r\n<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"my_weekorder_query\">\r\n"
           "<USER_ID>" +
           user +
           "</USER_ID>\r\n<BUY_SELL></BUY_SELL>\r\n<ORDER_NO></ORDER_NO>\r\n<COMMODITY_ID></COMMODITY_ID>\r\n"
           "<SESSION_ID>" +
           session +
           "</SESSION_ID>\r\n<STARTNUM></STARTNUM>\r\n<RECCNT></RECCNT>\r\n<SORTFLD></SORTFLD>\r\n<ISDESC></ISDESC>\r\n"
           "<UT></UT>\r\n</REQ>\r\n</KORA_MOBILE>";
}

inline std::string HoldingQueryBody(const std::string& user, const std::string& session) {
    return "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"holding_query\">\r\n<USER_ID>" +
           user + "</USER_ID>\r\n<COMMODITY_ID></COMMODITY_ID>\r\n<SESSION_ID>" + session +
           "</SESSION_ID>\r\n<STARTNUM></STARTNUM>\r\n<RECCNT></RECCNT>\r\n<SORTFLD></SORTFLD>\r\n<ISDESC></ISDESC>\r\n"
           "</REQ>\r\n</KORA_MOBILE>";
}

inline std::string QueryCommodityBody(const std::string& user, const std::string& session) {
    return "<?xml version=\"1.0\" encoding = \"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REQ name=\"querycommodity\">\r\n<USER_ID>" +
           user + "</USER_ID>\r\n<COMMODITY_ID></COMMODITY_ID>\r\n<SESSION_ID>" + session +
           "</SESSION_ID>\r\n</REQ>\r\n</KORA_MOBILE>";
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
