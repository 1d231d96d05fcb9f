/*
 * Turns one request text into one reply text. Handle first brings the market up to the clock, then
 * lets a log-in through or checks the session, and passes the request to the method for its name.
 * Those methods read fields with RequestValue, act on or query market_, and build the answer with
 * ReplyWriter. Users, sessions and each session's untold order news live in maps here, while
 * orders, fills and holdings belong to the Market. A session starts with Login, whose RETCODE is
 * the session number that later requests must send along with the matching user id.
 */
#include "trade_server.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "request_reader.h"

namespace veldsim {

namespace {

// Builds a reply document: one tag per line, CR LF line ends, values escaped.
class ReplyWriter {
public:
    // The name comes from the client's request and is echoed back, so it is escaped like any
    // value.
    explicit ReplyWriter(const std::string& name) {
        text_ = "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<KORA_MOBILE>\r\n<REP name=\"" + EscapeText(name) + "\">\r\n";
    }
    // Only the value is escaped. The tag is written as it stands, so it must be a valid element
    // name.
    ReplyWriter& Tag(const std::string& tag, const std::string& value) {
        text_ += "<" + tag + ">" + EscapeText(value) + "</" + tag + ">\r\n";
        return *this;
    }
    ReplyWriter& Tag(const std::string& tag, long value) { return Tag(tag, std::to_string(value)); }
    ReplyWriter& Money(const std::string& tag, double value) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", value);
        return Tag(tag, std::string(buf));
    }
    // Nothing checks the nesting: each Open needs a Close with the same tag before Finish, or the
    // document is malformed.
    ReplyWriter& Open(const std::string& tag) {
        text_ += "<" + tag + ">\r\n";
        return *this;
    }
    ReplyWriter& Close(const std::string& tag) {
        text_ += "</" + tag + ">\r\n";
        return *this;
    }
    ReplyWriter& Result(long code, const std::string& message) { return Tag("RETCODE", code).Tag("MESSAGE", message); }
    // Closes only the two elements that the constructor opened.
    std::string Finish() { return text_ + "</REP>\r\n</KORA_MOBILE>\r\n"; }

private:
    std::string text_;
};

// A whole decimal number and nothing else; false for an empty text or trailing rubbish.
bool ReadLong(const std::string& text, long& value) {
    // An empty text leaves value as it was, but "12x" returns false with value already set to 12.
    // Callers that go on after a failure must therefore set their default again.
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0';
}

// Follows the same rule as ReadLong: on trailing rubbish value has already been overwritten.
// Exponents are accepted, so "1e3" reads as 1000.
bool ReadDouble(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

}  // namespace

// Session numbers must be positive, because Login returns them in RETCODE, where 0 is a plain
// success and refusals are negative. A first number below 1 is therefore raised to 1.
TradeServer::TradeServer(const Scenario& scenario)
    : nextSession_(scenario.firstSession < 1 ? 1 : scenario.firstSession),
      day_(scenario.clock.day),
      market_(scenario),
      clock_(scenario.clock) {
    // If two users share an id, the later one replaces the earlier.
    for (const auto& u : scenario.users) users_[u.id] = u;
    // This waits for the constructor's body because clock_ is declared, and so built, after
    // market_.
    market_.Align(clock_.Now());
}

std::vector<std::string> TradeServer::UserIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, user] : users_) ids.push_back(id);
    return ids;
}

// Null for an unknown user. The pointer leads into users_, so the text changes with a password
// change, and the pointer must not be kept past a reset, which replaces the whole server.
const std::string* TradeServer::Password(const std::string& user) const {
    auto it = users_.find(user);
    return it == users_.end() ? nullptr : &it->second.password;
}

// Despite the name, it also serves as the success reply of requests that return nothing but a code
// and a message, with code 0.
std::string TradeServer::Refusal(const std::string& name, long code, const std::string& message) {
    return ReplyWriter(name).Result(code, message).Finish();
}

void TradeServer::CatchUp() {
    // With this clock the market moves only on a time query, in SysTimeQuery. Stepping here as
    // well would move it twice.
    if (clock_.StepsPerQuery()) return;
    // stepsDone_ is raised before its time is looked up, so steps count from 1: with 3 done and 5
    // due, steps 4 and 5 run, each with its own time. The number due is read once, so the loop has
    // a fixed end even while the clock runs on.
    for (size_t due = clock_.StepsDue(); stepsDone_ < due;) market_.Step(clock_.StepTime(++stepsDone_));
}

std::string TradeServer::Handle(const std::string& body, const std::string& peer) {
    CatchUp();
    std::string name = RequestName(body);
    // Log-in comes before the session check because it is the request that creates the session.
    if (name == "userlogin") return Login(body, peer);

    bool known = false;
    // An unknown name is refused before its session is looked at, so it gets kUnknownRequest even
    // without a log-in.
    for (const char* n : kRequestNames) known = known || name == n;
    if (!known) return Refusal(name, kUnknownRequest, "不支持的请求");

    // Every request after log-in names its session, and the session must belong to its user.
    long session = 0;
    auto it = sessions_.end();
    // A number that cannot be read leaves it at end(), so it meets the same refusal as a session
    // that does not exist.
    if (ReadLong(RequestValue(body, "SESSION_ID"), session)) it = sessions_.find(session);
    if (it == sessions_.end()) return Refusal(name, kBadSession, "会话无效或已过期，请重新登录");
    const std::string& user = it->second;
    if (RequestValue(body, "USER_ID") != user) return Refusal(name, kBadSession, "用户与会话不符，请重新登录");

    if (name == "change_password") return ChangePassword(body, user);
    if (name == "firm_info") return FirmInfo(user);
    if (name == "ordersubmit") return OrderSubmit(body, user);
    if (name == "ordercancel") return OrderCancel(body, user);
    if (name == "querytrade") return QueryTrade(body, user);
    if (name == "sys_time_query") return SysTimeQuery(user, it->first);
    if (name == "my_weekorder_query") return OrderQuery(body, user);
    if (name == "holding_query") return HoldingQuery(body, user);
    // Whatever known name is not matched above ends here. A name added to kRequestNames needs its
    // own line above, or it is answered as a commodity query.
    return QueryCommodity(body);
}

std::string TradeServer::Login(const std::string& body, const std::string& peer) {
    auto it = users_.find(RequestValue(body, "USER_ID"));
    if (it == users_.end()) return Refusal("userlogin", kUnknownUser, "用户不存在");
    UserSpec& u = it->second;
    if (RequestValue(body, "PASSWORD") != u.password) return Refusal("userlogin", kWrongPassword, "密码不正确");

    // Each log-in gets a new number, and earlier sessions of the same user stay valid: with a
    // first number of 100, two log-ins hold 100 and 101 side by side.
    long session = nextSession_++;
    sessions_[session] = u.id;
    ReplyWriter w("userlogin");
    // These tags are written before lastIp and lastTime are overwritten below, so the client sees
    // the previous log-in and not the present one.
    w.Result(session, "登录成功").Tag("NAME", u.name).Tag("CHG_PWD", u.chgPwd);
    if (!u.lastIp.empty()) w.Tag("LAST_IP", u.lastIp);
    if (!u.lastTime.empty()) w.Tag("LAST_TIME", u.lastTime);
    // The next log-in reports this one.
    u.lastIp = peer;
    u.lastTime = clock_.Now().Full();
    return w.Finish();
}

std::string TradeServer::ChangePassword(const std::string& body, const std::string& user) {
    // at cannot fail here: the user id comes from a session, and Login creates sessions only for
    // ids found in users_.
    UserSpec& u = users_.at(user);
    if (RequestValue(body, "OLD_PASSWORD") != u.password) {
        return Refusal("change_password", kBadOldPassword, "原密码错误");
    }
    std::string fresh = RequestValue(body, "NEW_PASSWORD");
    if (fresh.empty()) return Refusal("change_password", kBadNewPassword, "新密码不能为空");
    u.password = fresh;
    // The next log-in sends this as CHG_PWD. Sessions that are already open stay valid after the
    // change.
    u.chgPwd = "0";
    return Refusal("change_password", 0, "密码修改成功");
}

std::string TradeServer::FirmInfo(const std::string& user) {
    const UserSpec& u = users_.at(user);
    Figures f = market_.FiguresOf(user);
    ReplyWriter w("firm_info");
    // CDS is written even for a user without customer numbers, as an empty element.
    w.Result(0, "").Tag("NAME", u.name).Open("CDS");
    for (const auto& cd : u.customerIds) w.Tag("CD", cd);
    w.Close("CDS");
    w.Money("IF", f.IF).Money("CM", f.CM).Money("CF", f.CF).Money("RM", f.RM).Money("RF", f.RF);
    w.Money("OR_F", f.OR_F).Money("OT_F", f.OT_F).Money("UF", f.UF).Money("FEE", f.FEE).Money("PL", f.PL);
    w.Money("EQT", f.EQT).Money("IOF", f.IOF).Money("HPF", f.HPF).Money("OC", f.OC).Money("PGF", f.PGF);
    return w.Finish();
}

std::string TradeServer::OrderSubmit(const std::string& body, const std::string& user) {
    const UserSpec& u = users_.at(user);
    // A customer id, when sent, is the user id followed by one of the user's customer numbers.
    std::string customer = RequestValue(body, "CUSTOMER_ID");
    if (!customer.empty()) {
        bool ok = false;
        // The bare customer number is accepted as well: for user "10" with number "01", both
        // "1001" and "01" pass.
        for (const auto& cd : u.customerIds) ok = ok || customer == user + cd || customer == cd;
        if (!ok) return Refusal("ordersubmit", kBadCustomer, "交易编码不正确");
    }
    std::string commodity = RequestValue(body, "COMMODITY_ID");
    // The code must be "99" and at least one more character. The prefix is cut off before the
    // market sees it, so "99AB" is submitted as "AB".
    if (commodity.size() < 3 || commodity.compare(0, 2, "99") != 0) {
        return Refusal("ordersubmit", -301, "商品代码不存在");
    }
    long side = 0, basis = 0, qty = 0;
    double price = 0.0;
    // An unreadable side or basis becomes 0 and is left for the market to judge, while an
    // unreadable quantity or price is refused here. The reset to 0 matters because ReadLong may
    // have stored the leading digits.
    if (!ReadLong(RequestValue(body, "BUY_SELL"), side)) side = 0;
    if (!ReadLong(RequestValue(body, "SETTLE_BASIS"), basis)) basis = 0;
    if (!ReadLong(RequestValue(body, "QTY"), qty)) return Refusal("ordersubmit", kBadField, "委托数量不正确");
    if (!ReadDouble(RequestValue(body, "PRICE"), price)) return Refusal("ordersubmit", kBadField, "委托价格不正确");
    // The upper limit is tested while qty is still a long, since it is cast to int for the market
    // below.
    if (qty > 1000000) return Refusal("ordersubmit", kBadField, "委托数量不正确");
    // Any other value, or none, counts as false.
    bool closeToday = RequestValue(body, "TIMEFLAG") == "1";
    Outcome o = market_.Submit(user, commodity.substr(2), static_cast<int>(side), static_cast<int>(basis), closeToday,
                               price, static_cast<int>(qty), clock_.Now());
    return Refusal("ordersubmit", o.code, o.message);
}

std::string TradeServer::OrderCancel(const std::string& body, const std::string& user) {
    long no = 0;
    // An unreadable number gets the answer for an order that does not exist, and the market is not
    // asked.
    if (!ReadLong(RequestValue(body, "ORDER_NO"), no)) return Refusal("ordercancel", -402, "委托单不存在");
    Outcome o = market_.Cancel(user, no, clock_.Now());
    return Refusal("ordercancel", o.code, o.message);
}

std::string TradeServer::QueryTrade(const std::string& body, const std::string& user) {
    // LAST_TRADE_ID, when given, asks only for the trades after it.
    long after = 0;
    // If the field is missing or unreadable, since is false and all of the user's trades are
    // listed.
    bool since = ReadLong(RequestValue(body, "LAST_TRADE_ID"), after);
    ReplyWriter w("querytrade");
    std::string recs;
    int count = 0;
    for (const Fill* f : market_.Fills(user)) {
        // The given trade itself is left out: with 5 as the last known one, the list starts at the
        // first number above 5.
        if (since && std::atol(f->tradeNo.c_str()) <= after) continue;
        // The success head is written with the first matching trade only, because an empty list is
        // answered by a refusal with a different RETCODE. In that case w is thrown away
        // unfinished.
        if (count++ == 0) w.Result(0, "").Open("RESULTLIST");
        w.Open("REC").Tag("TR_N", f->tradeNo).Tag("OR_N", f->orderNo).Tag("TI", f->time);
        w.Tag("TY", f->side).Tag("SE_F", f->basis).Tag("CO_I", "99" + f->code).Money("PR", f->price);
        w.Tag("QTY", f->qty).Close("REC");
    }
    if (count == 0) return Refusal("querytrade", kEmptyList, "没有成交记录");
    w.Close("RESULTLIST");
    return w.Finish();
}

std::string TradeServer::SysTimeQuery(const std::string& user, long session) {
    // With the list clock each time query is one step of the market; otherwise the market has
    // already caught up with the clock.
    SimTime now = clock_.Tick();
    // This step comes before the news is collected, so an order it fills is named in this very
    // reply.
    if (clock_.StepsPerQuery()) market_.Step(now);
    // The market's news for the user goes to every session of the user, so that two host
    // processes logged in as the same user both hear of each fill.
    std::vector<long> fresh = market_.TakeActivity(user);
    for (const auto& [id, owner] : sessions_) {
        if (owner != user) continue;
        // The index creates the list on first use, so a session that has not yet asked for the
        // time still gathers its news here.
        std::vector<long>& list = unnamed_[id];
        for (long no : fresh) {
            // An order that fills in two parts between two time replies is named once. If its
            // second part fills after the reply, it is named again in the next one.
            if (std::find(list.begin(), list.end(), no) == list.end()) list.push_back(no);
        }
    }
    ReplyWriter w("sys_time_query");
    w.Result(0, "").Tag("CU_D", now.date).Tag("CU_T", now.time);
    if (day_ > 0) w.Tag("DAY", day_);
    // Each order that filled or was cancelled since this session's last time reply is named once.
    for (long no : unnamed_[session]) w.Open("TDS").Tag("OR_N", no).Close("TDS");
    // The list counts as told once the reply is built. If a Drop fault then cuts the reply off,
    // those orders are not named again, and the client has to find them through a query.
    unnamed_[session].clear();
    return w.Finish();
}

std::string TradeServer::OrderQuery(const std::string& body, const std::string& user) {
    std::string side = RequestValue(body, "BUY_SELL");
    std::string number = RequestValue(body, "ORDER_NO");
    std::string commodity = RequestValue(body, "COMMODITY_ID");
    long start = 1, count = -1;
    // STARTNUM counts from 1, and anything unreadable or lower means the start. An unusable RECCNT
    // becomes -1 below, which stands for no limit.
    if (!ReadLong(RequestValue(body, "STARTNUM"), start) || start < 1) start = 1;
    if (!ReadLong(RequestValue(body, "RECCNT"), count) || count < 1) count = -1;

    ReplyWriter w("my_weekorder_query");
    w.Result(0, "").Open("RESULTLIST");
    long index = 0, written = 0;
    for (const Order* o : market_.Orders(user)) {
        // The filters compare texts, so "1" matches side 1 but "01" does not. An empty filter lets
        // every order pass.
        if (!side.empty() && side != std::to_string(o->side)) continue;
        if (!number.empty() && number != std::to_string(o->no)) continue;
        if (!commodity.empty() && commodity != "99" + o->code) continue;
        // index counts the orders that passed the filters, not all orders. With start 3 and count
        // 2, matches 1 and 2 are skipped, 3 and 4 are written, and the rest are skipped.
        if (++index < start || (count > 0 && written >= count)) continue;
        ++written;
        w.Open("REC").Tag("OR_N", o->no).Tag("TIME", o->time).Tag("TYPE", o->side).Tag("SE_F", o->basis);
        w.Tag("CO_I", "99" + o->code).Money("PRI", o->price).Tag("QTY", o->qty).Tag("BAL", o->Remaining());
        w.Tag("WD_T", o->cancelTime).Tag("STA", o->state).Close("REC");
    }
    w.Close("RESULTLIST");
    // When nothing matches, the reply is a success with an empty list, unlike the trade and
    // holding queries, which refuse with kEmptyList.
    return w.Finish();
}

std::string TradeServer::HoldingQuery(const std::string& body, const std::string& user) {
    std::string commodity = RequestValue(body, "COMMODITY_ID");
    ReplyWriter w("holding_query");
    int count = 0;
    for (const auto& [code, h] : market_.Holdings(user)) {
        if (!commodity.empty() && commodity != "99" + code) continue;
        // As in QueryTrade, the head waits for the first match so that an empty result can still
        // become a refusal.
        if (count++ == 0) w.Result(0, "").Open("RESULTLIST");
        // A contract's buy and sell holdings share one record, each with its own quantity and
        // average price.
        w.Open("REC").Tag("CO_I", "99" + code).Tag("BU_H", h.buy.qty).Money("BU_A", h.buy.avg);
        w.Tag("SE_H", h.sell.qty).Money("SE_A", h.sell.avg).Close("REC");
    }
    if (count == 0) return Refusal("holding_query", kEmptyList, "没有持仓");
    w.Close("RESULTLIST");
    return w.Finish();
}

std::string TradeServer::QueryCommodity(const std::string& body) {
    std::string commodity = RequestValue(body, "COMMODITY_ID");
    ReplyWriter w("querycommodity");
    w.Result(0, "").Open("RESULTLIST");
    // The contract list names each contract by the code the host uses and sends back with its
    // orders; the market prefix "99" appears only where the host's code is sent or listed as a
    // commodity (orders, trades, holdings).
    for (const auto& c : market_.Contracts()) {
        // The filter accepts the code with or without the prefix, so "AB" and "99AB" find the same
        // contract.
        if (!commodity.empty() && commodity != c.code && commodity != "99" + c.code) continue;
        char spread[32];
        // This format drops trailing zeros, so a spread of 0.50 is sent as "0.5" and 1.0 as "1".
        std::snprintf(spread, sizeof spread, "%g", c.spread);
        w.Open("REC").Tag("CO_I", c.code).Tag("MA_I", c.exchange).Tag("CO_N", c.name);
        w.Tag("CT_S", c.ctS).Tag("SPREAD", std::string(spread)).Tag("STA", c.status).Close("REC");
    }
    w.Close("RESULTLIST");
    return w.Finish();
}

}  // namespace veldsim
