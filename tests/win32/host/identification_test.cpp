// The exports that answer at once, called as a host calls them: through __stdcall pointers resolved
// by name, with the stack checked after every call.
#include <gtest/gtest.h>

#include <cstring>

#include "host_layout.h"
#include "trader_host.h"

using host::HostLayout;
using host::Ptr;
using host::TraderHost;

namespace {

// Each test gets its own folder and DLL host, with no log-in, so the exports are seen in their
// state without a session.
class Identification : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dll.Loaded()) << host::DllPath(); }
    // Declared before dll on purpose: members are built in this order and destroyed in reverse, so
    // the folder and the current directory are in place before the DLL host is made and last until
    // it is gone.
    HostLayout layout;
    TraderHost dll{host::DllPath()};
};

TEST_F(Identification, EveryExportResolvesByItsPlainName)
{
    EXPECT_EQ(dll.Exports().size(), 38u);
    // EXPECT rather than ASSERT, so one run reports each name that is missing.
    for (const char* name : host::kExportNames) EXPECT_NE(dll.Export(name), nullptr) << name;
}

TEST_F(Identification, NamesAndVersion)
{
    bool balanced = false;
    EXPECT_EQ(dll.Call("GetTraderDllVersion", {}, &balanced), 25u);
    EXPECT_TRUE(balanced);

    char buffer[16];
    // A nonzero fill makes both a missing terminator and a write past the end visible.
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(dll.Call("GetNameOfTradeSystem", {Ptr(buffer)}, &balanced), 9u);
    EXPECT_TRUE(balanced);
    // In a double-byte code page such as GBK the four characters take 8 bytes, and the ninth is
    // the terminating zero; the returned 9 counts it.
    EXPECT_EQ(std::string(buffer, 9), std::string("维德通商", 9));
    // The first byte after the terminator must still hold the fill.
    EXPECT_EQ(static_cast<unsigned char>(buffer[9]), 0x55);

    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(dll.Call("GetShortNameOfTradeSystem", {Ptr(buffer)}, &balanced), 1u);
    EXPECT_TRUE(balanced);
    // The length of 5 brings the terminating zero into the comparison; the return value here is 1,
    // not a length.
    EXPECT_EQ(std::string(buffer, 5), std::string("VELD\0", 5));
    // A null buffer is accepted and gives the same result.
    EXPECT_EQ(dll.Call("GetShortNameOfTradeSystem", {0}, &balanced), 1u);
    EXPECT_TRUE(balanced);

    // As a signed 32-bit value this is -1.
    EXPECT_EQ(dll.Call("QuerySingleOrder", {7}, &balanced), 0xFFFFFFFFu);
    EXPECT_TRUE(balanced);
    EXPECT_EQ(dll.Call("ProcessCloseToday", {7}, &balanced), 1u);
    EXPECT_TRUE(balanced);
}

TEST_F(Identification, ServerListFromTheHostConfiguration)
{
    bool balanced = false;
    EXPECT_EQ(dll.Call("GetServerCount", {}, &balanced), 0u);
    EXPECT_TRUE(balanced);

    // s3 is left out to make a gap. The count stops there at 2, although three names are written,
    // while a lookup by index still reaches s4.
    layout.WriteConsign("s1", "first");
    layout.WriteConsign("s2", "second");
    layout.WriteConsign("s4", "fourth");
    // The same loaded DLL answered 0 before the writes, so the count is not fixed at load or by
    // the first call.
    EXPECT_EQ(dll.Call("GetServerCount", {}), 2u);

    char name[32];
    // Indexes start at 0 and keys at 1: index 0 reads s1 and returns its length, 5; index 2 falls
    // on the missing s3 and gives 0 with an empty name; index 3 reads s4 and gives 6.
    EXPECT_EQ(dll.Call("GetTradeServerName", {0, Ptr(name), sizeof name}, &balanced), 5u);
    EXPECT_TRUE(balanced);
    EXPECT_STREQ(name, "first");
    EXPECT_EQ(dll.Call("GetTradeServerName", {2, Ptr(name), sizeof name}), 0u);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(dll.Call("GetTradeServerName", {3, Ptr(name), sizeof name}), 6u);
    EXPECT_STREQ(name, "fourth");
}

TEST_F(Identification, SessionFieldsAreEmptyWithoutASession)
{
    bool balanced = false;
    char date[16];
    std::memset(date, 'x', sizeof date);
    EXPECT_EQ(dll.Call("GetTradeDate", {Ptr(date)}, &balanced), 0u);
    EXPECT_TRUE(balanced);
    EXPECT_EQ(date[0], '\0');

    char name[32], user[16], password[41];
    std::memset(name, 'x', sizeof name);
    std::memset(user, 'x', sizeof user);
    std::memset(password, 'x', sizeof password);
    dll.Call("GetInvestor", {Ptr(name), Ptr(user), Ptr(password)}, &balanced);
    EXPECT_TRUE(balanced);
    EXPECT_EQ(name[0], '\0');
    // User and password must be zeroed over their full 16 and 41 bytes, whereas the name is
    // checked only for being empty.
    EXPECT_EQ(std::string(user, 16), std::string(16, '\0'));
    EXPECT_EQ(std::string(password, 41), std::string(41, '\0'));

    char code[8] = "xxxxxxx";
    dll.Call("GetExchangeID", {7, Ptr(code)}, &balanced);
    EXPECT_TRUE(balanced);
    EXPECT_EQ(code[0], '\0');
    // Filled again because the call before has already emptied code; without this the next check
    // would pass even if nothing were written.
    std::strcpy(code, "xxxxxxx");
    dll.Call("GetExchangeID", {8, Ptr(code)});
    EXPECT_EQ(code[0], '\0');

    // Giving back a null block is accepted.
    dll.Call("TraderDllFree", {0}, &balanced);
    EXPECT_TRUE(balanced);
    // Ending a session that was never started still answers 0.
    EXPECT_EQ(dll.Call("TradeFinalize", {}, &balanced), 0u);
    EXPECT_TRUE(balanced);
}

// Without a session there is neither a window nor a pool: the notice exports answer 0 and post
// nothing. Each is called with exactly its own number of argument words.
TEST_F(Identification, NoticeExportsWithoutASessionPostNothing)
{
    struct Case {
        const char* name;
        // The number of 32-bit words, not of parameters: a double takes two. Under __stdcall the
        // callee pops its arguments, so a wrong count here shows up as an unbalanced stack.
        unsigned words;
    };
    const Case cases[] = {
        {"QueryMoneyHistory", 2}, {"QueryTradeStatistics", 2}, {"QuerySettlementInfo", 3},
        {"SettlementInfoConfirm", 0}, {"QueryMaxOrderVolume", 7}, {"QueryInvestorPositionDetail", 0},
        {"QueryBrokerNotice", 0}, {"QueryBank", 0}, {"QueryBankBalance", 4},
        {"QueryBankTransferDetail", 2}, {"QueryFutureToBankLimit", 2}, {"TransferBankToFuture", 6},
        {"TransferFutureToBank", 6}, {"QueryCFMMC", 0}, {"QueryMarginRate", 3},
    };
    for (const Case& c : cases) {
        bool balanced = false;
        EXPECT_EQ(dll.Call(c.name, std::vector<std::uint32_t>(c.words, 0), &balanced), 0u) << c.name;
        EXPECT_TRUE(balanced) << c.name;
    }
    // One check after the loop covers all the calls, since a notice posted by any of them would
    // still be waiting.
    EXPECT_TRUE(dll.Drain(50).empty());
}

}  // namespace
