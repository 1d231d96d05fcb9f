// The order handlers of the real DLL under wine, against the scripted reply server: the contract
// list and the exchange codes, the order list, an accepted and a refused order, an accepted and a
// refused cancellation. The records are read at their byte offsets, as a host reads them.
//
// Each test has its own replies in data/orders.script, so any one runs alone or in any order.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_layout.h"
#include "server_test.h"
#include "trader_host.h"

using host::Notice;
using host::Ptr;
using host::TextAt;
using host::TraderHost;
using host::ValueAt;

namespace {

bool ZeroAt(const Notice& n, std::size_t offset, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        if (n.block[offset + i] != 0) return false;
    return true;
}

// Notices of one kind out of what arrived; the market watch may add its own meanwhile.
class WineOrders : public host::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        layout.SetServer(1, "s1", 1, url);
        ASSERT_EQ(LogIn("10086", "secret"), 0u);
        ASSERT_FALSE(dll.WaitFor(9).empty());
    }

    std::vector<Notice> Contracts()
    {
        EXPECT_EQ(dll.Call("QueryContract", {}), 0u);
        return ListOf(8);
    }

    std::string ExchangeId(std::uint32_t index)
    {
        char code[16];
        std::memset(code, 'x', sizeof code);
        bool balanced = false;
        dll.Call("GetExchangeID", {index, Ptr(code)}, &balanced);
        EXPECT_TRUE(balanced);
        return std::string(code, strnlen(code, sizeof code));
    }

    std::string UserFile(const char* name) const { return layout.Cfg() + "10086\\" + name; }

    std::string IniValue(const char* file, const char* section, const char* key) const
    {
        char value[64] = {};
        GetPrivateProfileStringA(section, key, "", value, sizeof value, UserFile(file).c_str());
        return value;
    }

    // The last request of this name that this test posted, as the server recorded it: its header
    // line, then its raw bytes from the request line on.
    std::string LastRecorded(const std::string& name) const
    {
        const char* path = std::getenv("ORVA_TEST_RECORD");
        if (path == nullptr) return {};
        const std::string record = host::ReadFileBytes(path);
        const std::string requestLine = "POST " + url.substr(url.find('/', std::strlen("http://"))) + " ";
        for (std::size_t at = record.rfind("name=" + name + " "); at != std::string::npos && at > 0;
             at = record.rfind("name=" + name + " ", at - 1)) {
            std::size_t line = record.find('\n', at);
            if (line != std::string::npos && record.compare(line + 1, requestLine.size(), requestLine) == 0)
                return record.substr(at, record.find("\nrequest ", line) - at);
        }
        return {};
    }

    // OrderInsert with its nine arguments in ten words, the price in the third and fourth.
    std::uint32_t Insert(const char* contract, const char* exchange, double price, std::uint32_t volume,
                         std::uint32_t direction, std::uint32_t openClose, char* number, char* message,
                         bool* balanced)
    {
        std::vector<std::uint32_t> words = {Ptr(contract), Ptr(exchange)};
        for (std::uint32_t w : TraderHost::Words(price)) words.push_back(w);
        for (std::uint32_t w : {volume, direction, openClose, 0u, Ptr(number), Ptr(message)}) words.push_back(w);
        EXPECT_EQ(words.size(), 10u);
        return dll.Call("OrderInsert", words, balanced);
    }
};

TEST_F(WineOrders, ContractListRecordsAndExchangeCodes)
{
    std::vector<Notice> got = Contracts();
    ASSERT_EQ(got.size(), 3u);      // AG and PT; NI is halted (STA 2); then the end of the list
    EXPECT_EQ(got[2].lParam, 0u);

    const Notice& ag = got[0];
    ASSERT_EQ(ag.block.size(), 576u);
    EXPECT_STREQ(TextAt(ag, 0), "AG");
    EXPECT_TRUE(ZeroAt(ag, 3, 5));
    EXPECT_STREQ(TextAt(ag, 8), "SG");
    EXPECT_STREQ(TextAt(ag, 16), "白银现货");
    EXPECT_TRUE(ZeroAt(ag, 16 + 9, 7));
    EXPECT_EQ(ValueAt<std::int32_t>(ag, 32), 15);
    EXPECT_TRUE(ZeroAt(ag, 36, 4));
    EXPECT_EQ(ValueAt<double>(ag, 40), 1.5);
    EXPECT_EQ(ValueAt<std::int32_t>(ag, 48), 1);
    EXPECT_TRUE(ZeroAt(ag, 52, 4));

    const Notice& pt = got[1];
    ASSERT_EQ(pt.block.size(), 576u);
    EXPECT_STREQ(TextAt(pt, 0), "PT");
    EXPECT_STREQ(TextAt(pt, 8), "PM");
    EXPECT_STREQ(TextAt(pt, 16), "铂金");
    EXPECT_EQ(ValueAt<std::int32_t>(pt, 32), 1);      // no CT_S
    EXPECT_EQ(ValueAt<double>(pt, 40), 1.0);          // no SPREAD
    EXPECT_EQ(ValueAt<std::int32_t>(pt, 48), 1);

    // The halted contract's exchange is not registered.
    EXPECT_EQ(ExchangeId(0), "SG");
    EXPECT_EQ(ExchangeId(1), "PM");
    EXPECT_EQ(ExchangeId(2), "");
    EXPECT_EQ(ExchangeId(8), "");
}

TEST_F(WineOrders, OrderListRecordAtEveryOffset)
{
    EXPECT_EQ(dll.Call("QueryOrder", {0}), 0u);
    std::vector<Notice> got = ListOf(13);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].lParam, 0u);

    const Notice& r = got[0];
    ASSERT_EQ(r.block.size(), 576u);
    EXPECT_TRUE(ZeroAt(r, 0, 8));
    EXPECT_STREQ(TextAt(r, 8), "AG");                 // CO_I without its market prefix
    EXPECT_TRUE(ZeroAt(r, 16, 8));
    EXPECT_STREQ(TextAt(r, 24), "部成");
    EXPECT_STREQ(TextAt(r, 88), "1001");
    EXPECT_EQ(r.block[101], '0');                     // TYPE 1: buy
    EXPECT_EQ(r.block[102], '1');                     // SE_F 2: close
    EXPECT_EQ(r.block[103], '1');
    EXPECT_TRUE(ZeroAt(r, 104, 21));
    EXPECT_EQ(r.block[125], '3');
    EXPECT_EQ(r.block[126], '1');                     // STA 2: partly filled
    EXPECT_EQ(r.block[127], 0);
    EXPECT_EQ(ValueAt<double>(r, 128), 4025.5);
    EXPECT_EQ(ValueAt<std::int32_t>(r, 136), 5);
    EXPECT_EQ(ValueAt<std::int32_t>(r, 140), 2);
    EXPECT_EQ(ValueAt<std::int32_t>(r, 144), 3);
    EXPECT_TRUE(ZeroAt(r, 148, 8));
    EXPECT_STREQ(TextAt(r, 156), "09:01:02");         // TIME without its date
    EXPECT_STREQ(TextAt(r, 165), "09:05:00");
    EXPECT_TRUE(ZeroAt(r, 174, 26));

    EXPECT_EQ(IniValue("veldodr.ini", "order", "1001"), "1");
}

TEST_F(WineOrders, AcceptedOrderReturnsItsNumberAndPostsItsRecord)
{
    ASSERT_EQ(Contracts().size(), 3u);                 // for the customer id of exchange SG

    char number[128], message[256];
    std::memset(number, 'n', sizeof number);
    std::memset(message, 'm', sizeof message);
    bool balanced = false;
    EXPECT_EQ(Insert("ag", "SG", 4030.25, 2, 1, 0, number, message, &balanced), 0u);
    EXPECT_TRUE(balanced);
    EXPECT_STREQ(number, "1002");       // not 1001, whose price differs
    EXPECT_EQ(message[0], 'm');

    std::string body = LastRecorded("ordersubmit");
    ASSERT_FALSE(body.empty()) << "the server's record (ORVA_TEST_RECORD) was not found";
    // The customer id is the user id and the first CD of the firm information; the price came
    // through the two stack words intact and goes out with two decimals.
    for (const char* part : {"<CUSTOMER_ID>1008601</CUSTOMER_ID>", "<BUY_SELL>1</BUY_SELL>",
                             "<COMMODITY_ID>99ag</COMMODITY_ID>", "<PRICE>4030.25</PRICE>",
                             "<QTY>2</QTY>", "<SETTLE_BASIS>1</SETTLE_BASIS>",
                             "<CLOSEMODE>2\r\n</CLOSEMODE>", "<TIMEFLAG>\r\n2\r\n</TIMEFLAG>"})
        EXPECT_NE(body.find(part), std::string::npos) << part;

    std::vector<Notice> got = OnlyCode(dll.WaitFor(0x15), 0x15);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].block.size(), 576u);
    EXPECT_STREQ(TextAt(got[0], 88), "1002");
    EXPECT_STREQ(TextAt(got[0], 8), "AG");
    EXPECT_EQ(got[0].block[126], '3');
    EXPECT_STREQ(TextAt(got[0], 24), "已报");
    EXPECT_EQ(ValueAt<double>(got[0], 128), 4030.25);
    EXPECT_EQ(IniValue("veldodr.ini", "order", "1002"), "1");
}

TEST_F(WineOrders, RefusedOrderReturnsTheServerCodeAndMessage)
{
    char number[128], message[256];
    std::memset(number, 'n', sizeof number);
    std::memset(message, 'm', sizeof message);
    bool balanced = false;
    EXPECT_EQ(static_cast<std::int32_t>(Insert("AG", "SG", 4000.0, 500, 1, 0, number, message, &balanced)), -303);
    EXPECT_TRUE(balanced);
    EXPECT_STREQ(message, "可用资金不足");
    EXPECT_EQ(number[0], 'n');
    EXPECT_TRUE(OnlyCode(dll.Drain(300), 0x15).empty());
    EXPECT_FALSE(host::FileExists(UserFile("veldodr.ini")));
}

// A host's order record of order 1002, as a host keeps it from an earlier notice.
std::vector<unsigned char> HostRecord(const char* numberField)
{
    std::vector<unsigned char> record(200, 0);
    std::memcpy(record.data() + 8, "AG", 2);
    std::memcpy(record.data() + 88, numberField, 13);
    record[101] = '0';
    record[102] = '0';
    record[126] = '3';
    return record;
}

TEST_F(WineOrders, AcceptedCancellationPostsTheFreshRecord)
{
    std::vector<unsigned char> mine = HostRecord("1002\0\0\0\0\0\0\0\0");
    bool balanced = false;
    EXPECT_EQ(dll.Call("OrderAction", {Ptr(mine.data()), 0}, &balanced), 0u);
    EXPECT_TRUE(balanced);

    std::vector<Notice> got = OnlyCode(dll.WaitFor(0x15), 0x15);
    ASSERT_EQ(got.size(), 1u);
    const Notice& r = got[0];
    ASSERT_EQ(r.block.size(), 576u);
    EXPECT_STREQ(TextAt(r, 88), "1002");
    EXPECT_EQ(r.block[126], '5');                     // STA 6, nothing filled
    EXPECT_STREQ(TextAt(r, 24), "已撤");
    EXPECT_EQ(ValueAt<std::int32_t>(r, 140), 0);
    EXPECT_EQ(ValueAt<std::int32_t>(r, 144), 2);
    EXPECT_STREQ(TextAt(r, 165), "09:03:04");

    std::string body = LastRecorded("ordercancel");
    EXPECT_NE(body.find("<ORDER_NO>1002</ORDER_NO>"), std::string::npos);
}

TEST_F(WineOrders, RefusedCancellationCarriesTheHostsNumberFieldThenTheText)
{
    // Whatever follows the number's zero in the field goes back as it stands.
    std::vector<unsigned char> mine = HostRecord("123\0ZZZZZZZZZ");
    EXPECT_EQ(dll.Call("OrderAction", {Ptr(mine.data()), 0}), 0u);

    std::vector<Notice> got = dll.WaitFor(0x40007);
    ASSERT_FALSE(got.empty());
    const Notice& r = got.back();
    ASSERT_EQ(r.block.size(), 576u);
    EXPECT_EQ(std::memcmp(r.block.data(), "123\0ZZZZZZZZZ", 13), 0);
    EXPECT_STREQ(TextAt(r, 13), "该委托已不能撤销");
    EXPECT_TRUE(OnlyCode(got, 0x15).empty());
}

}  // namespace
