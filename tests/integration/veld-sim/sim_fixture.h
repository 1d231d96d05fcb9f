// A simulator on a small, fully known trading day, started in-process for each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "scenario.h"
#include "sim_server.h"
#include "wire_client.h"

namespace veldsim::test {

// One contract whose price path walks 100, 101, 99, 97, 96, 98 (one step per time query) with three
// lots of liquidity per step; ten units per lot, 10% margin and a fee of 0.1% of the traded value.
inline const char kTestScenario[] = R"(
[clock]
mode = list
date = 2013-04-18
times = 08:59:58, 09:00:00, 09:00:02, 11:29:59, 11:30:00

[user 7001]
password = pw&1
name = 测试客户
last_ip = 192.0.2.7
last_time = 2013-04-17 15:00:00
customer_ids = 01, 02
IF = 100000

[user 7002]
password = other

[contract AG]
exchange = SG
name = 白银
ct_s = 10
spread = 1
prices = 100, 101, 99, 97, 96, 98
liquidity = 3
margin_rate = 0.1
fee_rate = 0.001

[contract OLD]
exchange = XX
name = 停牌品种
status = 2
prices = 50
)";

class SimFixture : public ::testing::Test {
protected:
    void SetUp() override { StartWith(ParseScenario(kTestScenario)); }

    void StartWith(const Scenario& scenario, SimOptions options = {}) {
        client_.reset();
        sim_ = std::make_unique<Simulator>(scenario, options);
        ASSERT_TRUE(sim_->Start(0));
        client_ = std::make_unique<WireClient>(*sim_);
    }

    std::string Post(const std::string& body) { return client_->Post(body); }

    // Logs user in and returns the session id text.
    std::string Login(const std::string& user = "7001", const std::string& password = "pw&1") {
        std::string reply = Post(LoginBody(user, password));
        return Value(reply, "RETCODE");
    }

    std::string Submit(const std::string& buySell, const std::string& price, const std::string& qty,
                       const std::string& basis = "1", const std::string& code = "99AG") {
        return Post(OrderSubmitBody(user_, user_ + "01", buySell, code, price, qty, basis, "2", session_));
    }
    std::string Time() { return Post(SysTimeBody(user_, session_)); }
    std::string Orders() { return Post(OrderQueryBody(user_, session_)); }
    std::string Trades() { return Post(QueryTradeBody(user_, session_)); }
    std::string Holdings() { return Post(HoldingQueryBody(user_, session_)); }
    std::string Firm() { return Post(FirmInfoBody(user_, session_)); }
    std::string Cancel(const std::string& no) { return Post(OrderCancelBody(user_, no, session_)); }

    // The order list's record of order no, or empty.
    std::string OrderRecord(const std::string& no) {
        for (const auto& r : Records(Orders())) {
            if (Value(r, "OR_N") == no) return r;
        }
        return {};
    }
    // The number of the newest order in the list.
    std::string LastOrderNo() {
        auto recs = Records(Orders());
        return recs.empty() ? std::string() : Value(recs.back(), "OR_N");
    }

    std::unique_ptr<Simulator> sim_;
    std::unique_ptr<WireClient> client_;
    std::string user_ = "7001";
    std::string session_;
};

}  // namespace veldsim::test
