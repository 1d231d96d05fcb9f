// One whole session of the real DLL under wine against the trade-server simulator and its demo
// scenario: log-in, the contract list, a buy below the market that the simulator accepts and
// rests, the order list showing it, and its cancellation; then a buy that fills at once, and the
// fill in the trade list, the positions and the account statement. Each test starts the
// simulator's day again first, so that neither sees the other's orders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_layout.h"
#include "http_post.h"
#include "server_test.h"
#include "trader_host.h"

using host::Notice;
using host::Ptr;
using host::TextAt;
using host::TraderHost;
using host::ValueAt;

namespace {

class WineSimulator : public host::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const char* port = std::getenv("ORVA_TEST_PORT");
        ASSERT_NE(port, nullptr);
        std::string answer;
        ASSERT_EQ(host::PostText(std::string("http://127.0.0.1:") + port + "/control", "reset", &answer), 200)
            << answer;
        // The simulator serves its one trade address.
        layout.SetServer(1, "demo", 1, serverUrl);
    }

    // The figure behind a label of the account statement (the host's current folder).
    static double StatementFigure(const std::string& statement, const char* label)
    {
        std::size_t at = statement.find(label);
        if (at == std::string::npos) return -1e300;
        return std::strtod(statement.c_str() + at + std::strlen(label), nullptr);
    }

    // The account notice and the statement it names.
    std::string Account(double* funds)
    {
        EXPECT_EQ(dll.Call("QueryTradingAccount", {0, 1}), 0u);
        std::vector<Notice> got = dll.WaitFor(0xA);
        EXPECT_FALSE(got.empty());
        if (got.empty() || got.back().block.size() != 576u) return {};
        EXPECT_STREQ(TextAt(got.back(), 0), ".\\10086Account.txt");
        *funds = ValueAt<double>(got.back(), 19);
        EXPECT_EQ(ValueAt<double>(got.back(), 27), *funds);
        return host::ReadFileBytes(".\\10086Account.txt");
    }

    // The next order notice 0x15 of this order number.
    Notice OrderNotice(const char* number)
    {
        for (;;) {
            std::vector<Notice> got = dll.WaitFor(0x15);
            if (got.empty()) return {};
            const Notice& n = got.back();
            if (n.block.size() == 576 && std::strcmp(TextAt(n, 88), number) == 0) return n;
        }
    }
};

TEST_F(WineSimulator, LogInContractsBuyListAndCancel)
{
    ASSERT_EQ(LogIn("10086", "123456"), 0u);
    std::vector<Notice> login = dll.WaitFor(9);
    ASSERT_GE(login.size(), 2u);
    EXPECT_EQ(login.front().code, 3u);
    char name[32] = {}, user[16] = {}, password[41] = {};
    dll.Call("GetInvestor", {Ptr(name), Ptr(user), Ptr(password)});
    EXPECT_STREQ(name, "演示客户");
    char date[16] = {};
    dll.Call("GetTradeDate", {Ptr(date)});
    EXPECT_STREQ(date, "20130418");

    // The halted NI is not listed; the two exchanges are registered in the order met.
    EXPECT_EQ(dll.Call("QueryContract", {}), 0u);
    std::vector<Notice> contracts = ListOf(8);
    ASSERT_EQ(contracts.size(), 4u);
    const char* codes[] = {"AG", "CU", "PT"};
    const char* exchanges[] = {"SG", "SG", "PM"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(contracts[i].block.size(), 576u);
        EXPECT_STREQ(TextAt(contracts[i], 0), codes[i]);
        EXPECT_STREQ(TextAt(contracts[i], 8), exchanges[i]);
    }
    EXPECT_STREQ(TextAt(contracts[0], 16), "白银现货");
    EXPECT_EQ(ValueAt<std::int32_t>(contracts[0], 32), 15);
    EXPECT_EQ(ValueAt<double>(contracts[2], 40), 0.5);
    for (std::uint32_t i : {0u, 1u, 2u}) {
        char code[8] = "unset";
        dll.Call("GetExchangeID", {i, Ptr(code)});
        EXPECT_STREQ(code, i == 0 ? "SG" : i == 1 ? "PM" : "");
    }

    // A buy of one lot far below the market's path rests with nothing filled.
    char number[128] = "untouched", message[256] = "untouched";
    std::vector<std::uint32_t> words = {Ptr("AG"), Ptr("SG")};
    for (std::uint32_t w : TraderHost::Words(3900.0)) words.push_back(w);
    for (std::uint32_t w : {1u, 1u, 0u, 0u, Ptr(number), Ptr(message)}) words.push_back(w);
    bool balanced = false;
    EXPECT_EQ(dll.Call("OrderInsert", words, &balanced), 0u);
    EXPECT_TRUE(balanced);
    EXPECT_STREQ(number, "1001");
    EXPECT_STREQ(message, "untouched");
    Notice placed = OrderNotice("1001");
    ASSERT_EQ(placed.block.size(), 576u);
    EXPECT_STREQ(TextAt(placed, 8), "AG");
    EXPECT_EQ(placed.block[101], '0');
    EXPECT_EQ(placed.block[102], '0');
    EXPECT_EQ(placed.block[126], '3');
    EXPECT_STREQ(TextAt(placed, 24), "已报");
    EXPECT_EQ(ValueAt<double>(placed, 128), 3900.0);
    EXPECT_EQ(ValueAt<std::int32_t>(placed, 136), 1);

    // The order list shows it as the only order of the day.
    EXPECT_EQ(dll.Call("QueryOrder", {1}), 0u);
    std::vector<Notice> orders = ListOf(13);
    ASSERT_EQ(orders.size(), 2u);
    ASSERT_EQ(orders[0].block.size(), 576u);
    EXPECT_STREQ(TextAt(orders[0], 88), "1001");
    EXPECT_EQ(orders[0].block[126], '3');
    EXPECT_EQ(ValueAt<std::int32_t>(orders[0], 144), 1);

    // Cancelling it with the record the list gave: the fresh state comes back, cancelled with
    // nothing filled.
    std::vector<unsigned char> record(orders[0].block.begin(), orders[0].block.begin() + 200);
    EXPECT_EQ(dll.Call("OrderAction", {Ptr(record.data()), 0}, &balanced), 0u);
    EXPECT_TRUE(balanced);
    Notice cancelled = OrderNotice("1001");
    ASSERT_EQ(cancelled.block.size(), 576u);
    EXPECT_EQ(cancelled.block[126], '5');
    EXPECT_STREQ(TextAt(cancelled, 24), "已撤");
    EXPECT_EQ(ValueAt<std::int32_t>(cancelled, 140), 0);
    EXPECT_NE(TextAt(cancelled, 165)[0], '\0');      // the time of the cancellation

    EXPECT_EQ(dll.Call("TradeFinalize", {}), 0u);
}

TEST_F(WineSimulator, FillShowsInTradesPositionsAndAccount)
{
    ASSERT_EQ(LogIn("10086", "123456"), 0u);
    ASSERT_FALSE(dll.WaitFor(9).empty());
    EXPECT_EQ(dll.Call("QueryContract", {}), 0u);
    ASSERT_FALSE(ListOf(8).empty());

    double fundsBefore = 0.0;
    const std::string before = Account(&fundsBefore);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(StatementFigure(before, "可用资金:"), fundsBefore);

    // A buy of one lot of CU far above the market fills at once.
    char number[128] = "untouched", message[256] = "untouched";
    std::vector<std::uint32_t> words = {Ptr("CU"), Ptr("SG")};
    for (std::uint32_t w : TraderHost::Words(60000.0)) words.push_back(w);
    for (std::uint32_t w : {1u, 1u, 0u, 0u, Ptr(number), Ptr(message)}) words.push_back(w);
    ASSERT_EQ(dll.Call("OrderInsert", words), 0u) << message;
    ASSERT_STRNE(number, "untouched");

    EXPECT_EQ(dll.Call("QueryTrade", {0, 0, 1}), 0u);
    std::vector<Notice> trades = ListOf(0xC);
    const Notice* fill = nullptr;
    for (const Notice& n : trades)
        if (n.block.size() == 576u && std::strcmp(TextAt(n, 8), number) == 0) fill = &n;
    ASSERT_NE(fill, nullptr) << "the fill of order " << number << " is not in the trade list";
    EXPECT_STREQ(TextAt(*fill, 0), "CU");
    EXPECT_EQ(fill->block[42], '0');                  // bought
    EXPECT_EQ(fill->block[64], '0');                  // opened
    EXPECT_EQ(ValueAt<std::int32_t>(*fill, 80), 1);
    const double price = ValueAt<double>(*fill, 72);
    EXPECT_GT(price, 50000.0);
    EXPECT_LE(price, 60000.0);

    // The position: the scenario's two lots of AG and the new lot of CU, bought at the fill's price.
    EXPECT_EQ(dll.Call("QueryInvestorPosition", {1}), 0u);
    std::vector<Notice> positions = ListOf(0xB);
    bool copper = false;
    for (const Notice& n : positions) {
        if (n.block.size() != 576u || std::strcmp(TextAt(n, 0), "CU") != 0) continue;
        copper = true;
        EXPECT_EQ(n.block[8], '2');
        EXPECT_EQ(ValueAt<std::int32_t>(n, 12), 1);
        EXPECT_EQ(ValueAt<double>(n, 16), price);
    }
    EXPECT_TRUE(copper);

    // The account: the new lot's margin and fee are in the statement.
    double fundsAfter = 0.0;
    const std::string after = Account(&fundsAfter);
    EXPECT_EQ(StatementFigure(after, "可用资金:"), fundsAfter);
    EXPECT_GT(StatementFigure(after, "当日保证金:"), StatementFigure(before, "当日保证金:"));
    EXPECT_GT(StatementFigure(after, "当日手续费:"), StatementFigure(before, "当日手续费:"));

    EXPECT_EQ(dll.Call("TradeFinalize", {}), 0u);
}

}  // namespace
