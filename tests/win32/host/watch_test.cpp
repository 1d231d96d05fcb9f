// The market watch of the real DLL under wine, at its real pace, against the scripted reply server
// (data/watch.script): a crossing of 09:00 announced once, and the order the same reply names
// reported with the new fills and its state corrected from its own fills (its number and its
// neighbour's are beyond 32 bits); then log-out stops it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_layout.h"
#include "server_test.h"
#include "trader_host.h"

using host::Notice;
using host::TextAt;
using host::ValueAt;

namespace {

class WineWatch : public host::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        layout.SetServer(1, "s1", 1, url);
    }
};

TEST_F(WineWatch, MarketOpeningNewFillAndTheFollowedOrder)
{
    ASSERT_EQ(LogIn("10086", "secret"), 0u);
    ASSERT_FALSE(dll.WaitFor(9).empty());

    // Rounds come two seconds apart: the opening arrives in the second, with the order's notices.
    std::vector<Notice> notices = dll.WaitFor(0x15, 15000);
    ASSERT_FALSE(notices.empty());
    std::vector<Notice> unasked;
    for (const Notice& n : notices)
        if (n.code == 0x1E || n.code == 0x16 || n.code == 0x15) unasked.push_back(n);
    ASSERT_EQ(unasked.size(), 4u);

    EXPECT_EQ(unasked[0].code, 0x1Eu);
    EXPECT_EQ(unasked[0].lParam, 1u);
    EXPECT_TRUE(unasked[0].block.empty());

    ASSERT_EQ(unasked[1].code, 0x16u);
    ASSERT_EQ(unasked[1].block.size(), 576u);
    EXPECT_STREQ(TextAt(unasked[1], 0), "AG");
    EXPECT_STREQ(TextAt(unasked[1], 8), "400345678901");
    EXPECT_STREQ(TextAt(unasked[1], 21), "T77");
    EXPECT_EQ(unasked[1].block[64], '0');
    EXPECT_EQ(ValueAt<double>(unasked[1], 72), 4025.5);
    EXPECT_EQ(ValueAt<std::int32_t>(unasked[1], 80), 4);
    EXPECT_STREQ(TextAt(unasked[1], 84), "09:00:01");

    ASSERT_EQ(unasked[2].code, 0x16u);
    EXPECT_STREQ(TextAt(unasked[2], 8), "400345678902");
    EXPECT_EQ(ValueAt<std::int32_t>(unasked[2], 80), 2);

    // Only the followed order, with its own four lots: not its neighbour, nor the neighbour's fill.
    ASSERT_EQ(unasked[3].code, 0x15u);
    ASSERT_EQ(unasked[3].block.size(), 576u);
    EXPECT_STREQ(TextAt(unasked[3], 88), "400345678901");
    EXPECT_EQ(ValueAt<std::int32_t>(unasked[3], 136), 10);
    EXPECT_EQ(ValueAt<std::int32_t>(unasked[3], 140), 4);
    EXPECT_EQ(ValueAt<std::int32_t>(unasked[3], 144), 6);
    EXPECT_EQ(unasked[3].block[126], '1');
    EXPECT_EQ(std::string(TextAt(unasked[3], 24)), host::Text("部成"));

    // The next rounds name no order and cross nothing.
    for (const Notice& n : dll.Drain(4500)) EXPECT_NE(n.code, 0x1Eu) << n.code;

    EXPECT_EQ(dll.Call("TradeFinalize", {}), 0u);
    const std::string userFolder = layout.Cfg() + "10086\\";
    EXPECT_NE(host::ReadFileBytes(userFolder + "veldtrd.ini").find("T77=1"), std::string::npos);
    const std::string journal = host::ReadFileBytes(userFolder + "tradelog\\20130418tradeodr.txt");
    const std::size_t opened = journal.find(host::Text("> 开盘\r\n"));
    const std::size_t named = journal.find("<TDS><OR_N>400345678901</OR_N></TDS>");
    ASSERT_NE(opened, std::string::npos);
    ASSERT_NE(named, std::string::npos);
    EXPECT_LT(opened, named);
}

}  // namespace
