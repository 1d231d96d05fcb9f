// One trading session of the native library driven only through its exports, as a host drives it,
// against the simulator serving data/session.ini in-process on 127.0.0.1: log-in, the contract
// list and the exchange table, orders that rest, fill at once and fill in part, a refused order,
// the order list, cancellations accepted and refused, the requests whose answers are not checked
// here, the password checks, and log-out. Records are compared whole, byte by byte, against
// layouts written out below from the host's side of the interface.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "interface/exports.h"
#include "platform/platform.h"
#include "scenario.h"
#include "market.h"
#include "sim_server.h"
#include "statement_text.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMessage = 0x0465;
constexpr const char* kProfile = "..\\CFG\\user.ini";
constexpr const char* kKnownOrders = "..\\CFG\\20001\\veldodr.ini";
constexpr std::uint32_t kBlockSize = 576;

// What arrived with one notice; the block, if any, is copied out and given back at once.
struct Arrived {
    std::uint32_t code = 0xFFFFFFFF;    // none arrived
    bool hasBlock = false;
    std::string bytes;                  // the whole block when there was one
    std::string Text(std::size_t offset = 0) const { return bytes.empty() ? "" : bytes.c_str() + offset; }
};

// Notices that this session may see besides the one it waits for: the market watch's (market
// open and close, fills, changed orders) and the answers of the requests whose content is not
// checked here. Anything else arriving unasked is a fault.
const std::set<std::uint32_t> kTolerated = {0x15, 0x16, 0x1E, 0x0E};

std::string Field(const std::string& text, std::size_t width)
{
    std::string f(width, '\0');
    std::memcpy(&f[0], text.data(), std::min(text.size(), width - 1));
    return f;
}

template <typename T>
void Put(std::string& record, std::size_t offset, T value)
{
    std::memcpy(&record[offset], &value, sizeof value);
}

std::string ContractBytes(const std::string& code, const std::string& exchange, const std::string& name,
                          std::int32_t size, double spread)
{
    std::string r(56, '\0');
    r.replace(0, 8, Field(code, 8));
    r.replace(8, 8, Field(exchange, 8));
    r.replace(16, 16, Field(name, 16));
    Put<std::int32_t>(r, 32, size);
    Put<double>(r, 40, spread);
    Put<std::int32_t>(r, 48, 1);
    return r;
}

struct OrderFields {
    std::string number;
    std::string code;
    char direction;        // '0' buy, '1' sell
    char openClose;        // '0' open, '1' close, '3' close today
    char state;            // '3' reported, '1' partly filled, '0' filled, '5' cancelled
    std::string status;    // the status text matching the state
    double price;
    std::int32_t ordered, filled, remaining;
    std::string time;
    std::string cancelTime;
};

std::string OrderBytes(const OrderFields& o)
{
    std::string r(200, '\0');
    r.replace(8, 8, Field(o.code, 8));
    r.replace(24, 64, Field(o.status, 64));
    r.replace(88, 13, Field(o.number, 13));
    r[101] = o.direction;
    r[102] = o.openClose;
    r[103] = '1';
    r[125] = '3';
    r[126] = o.state;
    Put<double>(r, 128, o.price);
    Put<std::int32_t>(r, 136, o.ordered);
    Put<std::int32_t>(r, 140, o.filled);
    Put<std::int32_t>(r, 144, o.remaining);
    r.replace(156, 9, Field(o.time, 9));
    r.replace(165, 9, Field(o.cancelTime, 9));
    return r;
}

std::string TradeBytes(const std::string& trade, const std::string& order, const std::string& code, char direction,
                       char openClose, double price, std::int32_t quantity, const std::string& time)
{
    std::string r(96, '\0');
    r.replace(0, 8, Field(code, 8));
    r.replace(8, 13, Field(order, 13));
    r.replace(21, 21, Field(trade, 21));
    r[42] = direction;
    r[64] = openClose;
    r[65] = '1';
    Put<double>(r, 72, price);
    Put<std::int32_t>(r, 80, quantity);
    r.replace(84, 9, Field(time, 9));
    return r;
}

std::string PositionBytes(const std::string& code, char side, std::int32_t quantity, double price)
{
    std::string r(40, '\0');
    r.replace(0, 8, Field(code, 8));
    r[8] = side;
    r[9] = '1';
    Put<std::int32_t>(r, 12, quantity);
    Put<double>(r, 16, price);
    Put<double>(r, 24, price);
    return r;
}

// The simulator writes its money figures with two decimals; the library reads them back so.
double Hundredths(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return std::strtod(text, nullptr);
}

// The statement of the figures, as printf writes it in the C locale.
std::string Statement(const veldsim::Figures& f)
{
    orva::test::StatementFigures s;
    s.EQT = Hundredths(f.EQT);
    s.UF = Hundredths(f.UF);
    s.IF = Hundredths(f.IF);
    s.CM = Hundredths(f.CM);
    s.RM = Hundredths(f.RM);
    s.CF = Hundredths(f.CF);
    s.RF = Hundredths(f.RF);
    s.IOF = Hundredths(f.IOF);
    s.OR_F = Hundredths(f.OR_F);
    s.PL = Hundredths(f.PL);
    s.OT_F = Hundredths(f.OT_F);
    s.OC = Hundredths(f.OC);
    s.FEE = Hundredths(f.FEE);
    s.HPF = Hundredths(f.HPF);
    s.PGF = Hundredths(f.PGF);
    return orva::test::StatementText(s);
}

// Equal records, or the byte ranges in which they differ, each shown in hex from both sides.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected)
{
    if (actual == expected) return ::testing::AssertionSuccess();
    std::ostringstream out;
    if (actual.size() != expected.size()) out << "sizes " << actual.size() << " and " << expected.size() << "; ";
    const std::size_t n = std::min(actual.size(), expected.size());
    auto hex = [](const std::string& s, std::size_t from, std::size_t to) {
        std::ostringstream h;
        for (std::size_t i = from; i < to; ++i) {
            h << "0123456789abcdef"[static_cast<unsigned char>(s[i]) >> 4] << "0123456789abcdef"[s[i] & 0xF];
        }
        return h.str();
    };
    for (std::size_t i = 0; i < n;) {
        if (actual[i] == expected[i]) { ++i; continue; }
        std::size_t end = i;
        while (end < n && actual[end] != expected[end]) ++end;
        out << "bytes " << i << "-" << end - 1 << ": got " << hex(actual, i, end) << ", want " << hex(expected, i, end) << "; ";
        i = end;
    }
    return ::testing::AssertionFailure() << out.str();
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orva-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/HOST/CFG");
        fs::create_directories(root_ + "/HOST/bin");
        ASSERT_EQ(chdir((root_ + "/HOST/bin").c_str()), 0);

        veldsim::SimOptions options;
        options.verbose = true;
        options.log = &simLog_;
        sim_ = std::make_unique<veldsim::Simulator>(veldsim::LoadScenario(ORVA_E2E_SCENARIO), options);
        ASSERT_TRUE(sim_->Start(0));
        std::ofstream(root_ + "/HOST/CFG/Consign.ini", std::ios::binary)
            << "[veld]\r\ns1=veld-sim\r\ns1t=1\r\ns1a=" << sim_->Url() << "\r\n";
        std::ofstream(root_ + "/HOST/CFG/user.ini", std::ios::binary) << "[veld]\r\nserver=0\r\n";
        queue_ = OrvaCreateNoticeQueue();
    }

    void TearDown() override
    {
        TradeFinalize();
        if (sim_) sim_->Stop();
        OrvaDestroyNoticeQueue(queue_);
        if (chdir("/") == 0) {
            std::error_code ignored;
            fs::remove_all(root_, ignored);
        }
    }

    static Arrived Copy(const OrvaNotice& n)
    {
        Arrived a;
        a.code = static_cast<std::uint32_t>(n.wParam);
        if (n.lParam != 0) {
            a.hasBlock = true;
            a.bytes.assign(reinterpret_cast<const char*>(n.lParam), kBlockSize);
            TraderDllFree(reinterpret_cast<void*>(n.lParam));
        }
        return a;
    }

    // The next notice of code (or of its failure form), passing over the tolerated ones; with an
    // order number, only an order record of that order counts.
    Arrived Await(std::uint32_t code, const std::string& order = "")
    {
        OrvaNotice n;
        while (OrvaNextNotice(queue_, 10000, &n) == 1) {
            Arrived a = Copy(n);
            const bool ofOrder = order.empty() || (a.hasBlock && a.Text(88) == order);
            if ((a.code == code && ofOrder) || a.code == (0x40000 | code)) return a;
            if (kTolerated.count(a.code) == 0) ADD_FAILURE() << "unexpected notice 0x" << std::hex << a.code;
        }
        ADD_FAILURE() << "no notice 0x" << std::hex << code;
        return {};
    }

    // The records of one list, up to its end notice.
    std::vector<std::string> List(std::uint32_t code, std::size_t recordSize)
    {
        std::vector<std::string> records;
        for (;;) {
            Arrived a = Await(code);
            if (a.code != code) {
                ADD_FAILURE() << "list 0x" << std::hex << code << " ended by 0x" << a.code << ": " << a.Text();
                return records;
            }
            if (!a.hasBlock) return records;
            records.push_back(a.bytes.substr(0, recordSize));
        }
    }

    // The request slot is free again: a query that only tries the slot is taken, not refused as
    // busy. The quote query has no server work, so taking it leaves the slot free at once.
    void ExpectSlotFreeAgain()
    {
        for (int attempt = 0; attempt < 500; ++attempt) {
            ASSERT_EQ(QueryQuote("", "", 0), 0);
            bool busy = false;
            OrvaNotice n;
            while (OrvaNextNotice(queue_, 0, &n) == 1) busy = Copy(n).code == 0x4001F || busy;
            if (!busy) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the request slot stayed busy";
    }

    int Insert(const char* code, const char* exchange, double price, std::uint32_t volume, bool buy,
               std::string* number, std::string* message)
    {
        char numberBuffer[128] = "untouched";
        char messageBuffer[256] = "untouched";
        int result = OrderInsert(code, exchange, price, volume, buy ? 1 : 0, 0, 0, numberBuffer, messageBuffer);
        *number = numberBuffer;
        *message = messageBuffer;
        return result;
    }

    std::string root_;
    std::ostringstream simLog_;
    std::unique_ptr<veldsim::Simulator> sim_;
    std::uintptr_t queue_ = 0;
};

TEST_F(EndToEnd, OneSessionThroughTheExports)
{
    // Log-in: the attempt on server 0, then the flags, and the server's date as the trade date.
    ASSERT_EQ(TradeInitialize(queue_, kMessage, 0, "20001", "pass-e2e", 0, kProfile), 0);
    OrvaNotice first;
    ASSERT_EQ(OrvaNextNotice(queue_, 5000, &first), 1);
    EXPECT_EQ(first.message, kMessage);
    EXPECT_EQ(first.wParam, 3u);
    EXPECT_EQ(first.lParam, 0u);
    Arrived flags = Await(9);
    ASSERT_TRUE(flags.hasBlock);
    EXPECT_EQ(flags.bytes.substr(0, 32), std::string("01") + std::string(30, '\0'));
    char date[16] = "unset";
    GetTradeDate(date);
    EXPECT_STREQ(date, "20140305");
    char name[32] = {}, user[16] = {}, password[41] = {};
    GetInvestor(name, user, password);
    EXPECT_STREQ(name, "测试客户");
    EXPECT_STREQ(user, "20001");
    EXPECT_STREQ(password, "pass-e2e");

    // Contracts: the halted NI is left out, and "ge" shares the row of the "GE" met first.
    ASSERT_EQ(QueryContract(), 0);
    const std::vector<std::string> contracts = List(8, 56);
    ASSERT_EQ(contracts.size(), 3u);
    EXPECT_TRUE(SameBytes(contracts[0], ContractBytes("AU", "GE", "黄金现货", 1000, 0.01)));
    EXPECT_TRUE(SameBytes(contracts[1], ContractBytes("CU", "SH", "电解铜", 5, 10.0)));
    EXPECT_TRUE(SameBytes(contracts[2], ContractBytes("ZN", "ge", "锌锭", 5, 5.0)));
    const char* exchanges[] = {"GE", "SH", "", "", "", "", "", "", ""};
    for (std::uint32_t i = 0; i < 9; ++i) {
        char code[8] = "unset";
        GetExchangeID(i, code);
        EXPECT_STREQ(code, exchanges[i]) << "row " << i;
    }

    // Orders: one rests below the market, one fills at once above it, one fills three of its five
    // lots (the step's liquidity) and rests with the other two. Each comes back with its number
    // and a 0x15 record; the message buffer is not touched.
    const OrderFields resting{"3001", "AU", '0', '0', '3', "已报", 270.0, 2, 0, 2, "10:15:00", ""};
    const OrderFields filled{"3002", "AU", '0', '0', '0', "已成", 281.0, 1, 1, 0, "10:15:00", ""};
    const OrderFields partly{"3003", "CU", '0', '0', '1', "部成", 52100.0, 5, 3, 2, "10:15:00", ""};
    struct Placed {
        const char* exchange;
        const OrderFields& order;
    };
    for (const Placed& p : {Placed{"GE", resting}, Placed{"GE", filled}, Placed{"SH", partly}}) {
        SCOPED_TRACE("order " + p.order.number);
        std::string number, message;
        EXPECT_EQ(Insert(p.order.code.c_str(), p.exchange, p.order.price, p.order.ordered, true, &number, &message), 0);
        EXPECT_EQ(number, p.order.number);
        EXPECT_EQ(message, "untouched");
        Arrived placed = Await(0x15, p.order.number);
        ASSERT_TRUE(placed.hasBlock);
        EXPECT_TRUE(SameBytes(placed.bytes.substr(0, 200), OrderBytes(p.order)));
    }

    // A buy that the funds cannot carry: the server's code and message, the number untouched.
    {
        std::string number, message;
        EXPECT_EQ(Insert("AU", "GE", 280.0, 1000, true, &number, &message), -303);
        EXPECT_EQ(number, "untouched");
        EXPECT_EQ(message, "可用资金不足");
    }

    // The order list shows the three, and every listed order is now known.
    ASSERT_EQ(QueryOrder(0), 0);
    const std::vector<std::string> listed = List(0x0D, 200);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_TRUE(SameBytes(listed[0], OrderBytes(resting)));
    EXPECT_TRUE(SameBytes(listed[1], OrderBytes(filled)));
    EXPECT_TRUE(SameBytes(listed[2], OrderBytes(partly)));
    for (const char* number : {"3001", "3002", "3003"}) {
        char known[8] = {};
        plat::ProfileGetString("order", number, "", known, sizeof known, kKnownOrders);
        EXPECT_STREQ(known, "1") << number;
    }

    // Cancelling the resting order and the rest of the partly filled one, each with the record
    // the host received in the list: the fresh state comes back once the server lists it.
    OrderFields cancelled = resting;
    cancelled.state = '5';
    cancelled.status = "已撤";
    cancelled.cancelTime = "10:15:00";
    OrderFields partCancelled = partly;
    partCancelled.state = '5';
    partCancelled.status = "部撤";
    partCancelled.cancelTime = "10:15:00";
    ASSERT_EQ(OrderAction(listed[0].data(), 0), 0);
    Arrived first0x15 = Await(0x15, "3001");
    ASSERT_TRUE(first0x15.hasBlock);
    EXPECT_TRUE(SameBytes(first0x15.bytes.substr(0, 200), OrderBytes(cancelled)));
    ASSERT_EQ(OrderAction(listed[2].data(), 0), 0);
    Arrived second0x15 = Await(0x15, "3003");
    ASSERT_TRUE(second0x15.hasBlock);
    EXPECT_TRUE(SameBytes(second0x15.bytes.substr(0, 200), OrderBytes(partCancelled)));

    // The filled order cannot be cancelled: its 13-byte number field, then the server's reason.
    ASSERT_EQ(OrderAction(listed[1].data(), 0), 0);
    Arrived refused = Await(0x40007);
    ASSERT_EQ(refused.code, 0x40007u);
    ASSERT_TRUE(refused.hasBlock);
    EXPECT_EQ(refused.bytes.substr(0, 13), listed[1].substr(88, 13));
    EXPECT_EQ(refused.Text(13), "该委托已成交或已撤单，不能撤单");

    ASSERT_EQ(QueryOrder(1), 0);
    const std::vector<std::string> after = List(0x0D, 200);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_TRUE(SameBytes(after[0], OrderBytes(cancelled)));
    EXPECT_TRUE(SameBytes(after[1], OrderBytes(filled)));
    EXPECT_TRUE(SameBytes(after[2], OrderBytes(partCancelled)));

    // The fills show in the trade list, the positions and the account, each as the simulator's
    // market has them: the one lot of 3002 and the three lots of 3003.
    std::vector<veldsim::Fill> fills;
    std::vector<std::pair<std::string, veldsim::Holding>> holdings;
    sim_->With([&](veldsim::TradeServer& server) {
        for (const veldsim::Fill* f : server.market().Fills("20001")) fills.push_back(*f);
        holdings = server.market().Holdings("20001");
    });
    ASSERT_EQ(fills.size(), 2u);
    ASSERT_EQ(QueryTrade(0, 0, 1), 0);
    const std::vector<std::string> trades = List(0x0C, 96);
    ASSERT_EQ(trades.size(), fills.size());
    for (std::size_t i = 0; i < fills.size(); ++i) {
        const veldsim::Fill& f = fills[i];
        EXPECT_TRUE(SameBytes(trades[i], TradeBytes(f.tradeNo, std::to_string(f.orderNo), f.code, f.side == 1 ? '0' : '1',
                                                    f.basis == 1 ? '0' : '1', Hundredths(f.price), f.qty, f.time.substr(11))));
        char reported[8] = {};
        plat::ProfileGetString("trade", f.tradeNo.c_str(), "", reported, sizeof reported, "..\\CFG\\20001\\veldtrd.ini");
        EXPECT_STREQ(reported, "1") << f.tradeNo;
    }
    EXPECT_EQ(fills[0].orderNo, 3002);
    EXPECT_EQ(fills[1].orderNo, 3003);
    EXPECT_EQ(fills[1].qty, 3);

    ASSERT_EQ(QueryInvestorPosition(1), 0);
    const std::vector<std::string> positions = List(0x0B, 40);
    std::vector<std::string> held;
    for (const auto& [code, h] : holdings) {
        if (h.buy.qty > 0) held.push_back(PositionBytes(code, '2', h.buy.qty, Hundredths(h.buy.avg)));
        if (h.sell.qty > 0) held.push_back(PositionBytes(code, '3', h.sell.qty, Hundredths(h.sell.avg)));
    }
    ASSERT_EQ(positions.size(), held.size());
    for (std::size_t i = 0; i < held.size(); ++i) EXPECT_TRUE(SameBytes(positions[i], held[i]));
    ASSERT_EQ(QuerySinglePosition("cu", '2', 0, 1), 0);
    const std::vector<std::string> copper = List(0x10, 40);
    ASSERT_EQ(copper.size(), 1u);
    for (const auto& [code, h] : holdings)
        if (code == "CU") EXPECT_TRUE(SameBytes(copper[0], PositionBytes("CU", '2', 3, Hundredths(h.buy.avg))));

    ASSERT_EQ(QueryTradingAccount(nullptr, 1), 0);
    Arrived account = Await(0x0A);
    ASSERT_EQ(account.code, 0x0Au);
    ASSERT_TRUE(account.hasBlock);
    veldsim::Figures figures;
    sim_->With([&](veldsim::TradeServer& server) { figures = server.market().FiguresOf("20001"); });
    EXPECT_EQ(account.Text(), ".\\20001Account.txt");
    double funds[2];
    std::memcpy(funds, account.bytes.data() + 19, sizeof funds);
    EXPECT_DOUBLE_EQ(funds[0], Hundredths(figures.UF));
    EXPECT_EQ(funds[1], funds[0]);
    // Margin and fees of the fills are in the statement, and the funds are what remains.
    EXPECT_GT(figures.RM, 0.0);
    EXPECT_GT(figures.FEE, 0.0);
    EXPECT_LT(figures.UF, 1000000.0);
    std::ifstream file("20001Account.txt", std::ios::binary);
    std::ostringstream statement;
    statement << file.rdbuf();
    EXPECT_EQ(statement.str(), Statement(figures));

    // The password: a wrong current one is refused before anything is sent; the right one is
    // handed on and the slot comes back.
    ASSERT_EQ(ChangePassword(0, "PASS-E2E", "pass-new"), 0);
    Arrived wrong = Await(0x0E);
    EXPECT_EQ(wrong.code, 0x4000Eu);
    EXPECT_EQ(wrong.Text(), "输入的“当前密码”不正确。");
    ASSERT_EQ(ChangePassword(0, "pass-e2e", "pass-new"), 0);
    ExpectSlotFreeAgain();

    // Log-out clears what the session had.
    EXPECT_EQ(TradeFinalize(), 0);
    GetTradeDate(date);
    EXPECT_STREQ(date, "");
    char code[8] = "unset";
    GetExchangeID(0, code);
    EXPECT_STREQ(code, "");

    // The orders on GE went out with the customer id of the firm's first customer number.
    sim_->Stop();
    const std::string log = simLog_.str();
    EXPECT_NE(log.find("<CUSTOMER_ID>2000107</CUSTOMER_ID>"), std::string::npos);
    EXPECT_EQ(log.find("2000108"), std::string::npos);
}

}  // namespace
