// The trade server's protocol side: sessions, users and passwords, the clock, and one answer per
// request name, built over the Market. Works on UTF-8 texts; the HTTP layer converts to and from
// the wire's GB2312. Not thread-safe: the HTTP layer holds one lock around it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "market.h"
#include "scenario.h"
#include "sim_clock.h"

namespace veldsim {


// Codes of the server's own refusals, beside the session ids that log-in returns.
constexpr long kWrongPassword = -1;
constexpr long kUnknownUser = -2;
constexpr long kBadOldPassword = -3;
constexpr long kBadNewPassword = -4;
constexpr long kUnknownRequest = -99;
constexpr long kBadSession = -100;
constexpr long kEmptyList = -202;
constexpr long kBadCustomer = -306;
constexpr long kBadField = -305;

class TradeServer {
public:
    explicit TradeServer(const Scenario& scenario);

    // Answers one request body (UTF-8, entities still in place). peer is the caller's address,
    // remembered as the next log-in's LAST_IP.
    std::string Handle(const std::string& body, const std::string& peer);

    // A reply holding only RETCODE and MESSAGE, as a refusal fault sends it.
    static std::string Refusal(const std::string& name, long code, const std::string& message);

    Market& market() { return market_; }
    SimClock& clock() { return clock_; }
    const std::string* Password(const std::string& user) const;
    std::vector<std::string> UserIds() const;    // in id order

    // Real and scaled clock: moves the market through every step that simulated time has passed
    // since the last call, each step stamped with its own time. Every request calls it first, so
    // what a client sees depends on the time only, never on who else asks or how often.
    void CatchUp();

private:
    std::string Login(const std::string& body, const std::string& peer);
    std::string ChangePassword(const std::string& body, const std::string& user);
    std::string FirmInfo(const std::string& user);
    std::string OrderSubmit(const std::string& body, const std::string& user);
    std::string OrderCancel(const std::string& body, const std::string& user);
    std::string QueryTrade(const std::string& body, const std::string& user);
    std::string SysTimeQuery(const std::string& user, long session);
    std::string OrderQuery(const std::string& body, const std::string& user);
    std::string HoldingQuery(const std::string& body, const std::string& user);
    std::string QueryCommodity(const std::string& body);

    std::map<std::string, UserSpec> users_;
    std::map<long, std::string> sessions_;    // session id -> user id
    // Orders that filled or were cancelled and that a session's time replies have not named yet.
    // Each session (each host process of the user) is told of each order once.
    std::map<long, std::vector<long>> unnamed_;
    long nextSession_;
    int day_;
    size_t stepsDone_ = 0;
    Market market_;
    SimClock clock_;
};

}  // namespace veldsim
