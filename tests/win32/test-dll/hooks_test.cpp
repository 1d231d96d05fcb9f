// The test build of the DLL under wine, against the scripted reply server: a platform call made to
// fail inside the DLL, and the session's blocks counted back into the pool after the host has read
// and returned them.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fault_points.h"
#include "server_test.h"
#include "test_entry_points.h"
#include "trader_host.h"

namespace {

// The session's pool: blocks of 576 bytes, 1024 to a chunk.
constexpr std::int32_t kBlocksPerChunk = 1024;

class WineHooks : public host::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        layout.SetServer(1, "first", 1, url);
        HMODULE module = GetModuleHandleA("OrvaTraderTest.dll");
        ASSERT_NE(module, nullptr) << "the hooks live in the test build of the DLL only";
        armFault = reinterpret_cast<decltype(armFault)>(GetProcAddress(module, "OrvaTestArmFault"));
        clearFaults = reinterpret_cast<decltype(clearFaults)>(GetProcAddress(module, "OrvaTestClearFaults"));
        poolCounts = reinterpret_cast<decltype(poolCounts)>(GetProcAddress(module, "OrvaTestPoolCounts"));
        ASSERT_TRUE(armFault && clearFaults && poolCounts);
    }

    void TearDown() override
    {
        if (clearFaults != nullptr) clearFaults();
        ServerTest::TearDown();
    }

    std::uint32_t LogIn() { return ServerTest::LogIn("10086", "secret"); }

    decltype(&OrvaTestArmFault) armFault = nullptr;
    decltype(&OrvaTestClearFaults) clearFaults = nullptr;
    decltype(&OrvaTestPoolCounts) poolCounts = nullptr;
};

TEST_F(WineHooks, AThreadThatFailsToStartEndsTheLogInAndTheNextOneWorks)
{
    // The first thread of a session is the request worker, the second the market watcher.
    ASSERT_EQ(armFault(static_cast<int>(plat::FaultPoint::StartThread), 2, 0), 1);
    EXPECT_EQ(LogIn(), 0x7FFFFFFEu);
    std::int32_t chunks = -1, free = -1;
    EXPECT_EQ(poolCounts(&chunks, &free), 0) << "a failed log-in keeps no pool";
    clearFaults();
    dll.Drain(100);
    ASSERT_EQ(LogIn(), 0u);
    EXPECT_FALSE(dll.WaitFor(9).empty());
}

TEST_F(WineHooks, EveryBlockTheHostReturnsIsFreeAgain)
{
    ASSERT_EQ(LogIn(), 0u);
    // The test host copies each notice's block and hands it back with TraderDllFree at once.
    ASSERT_FALSE(dll.WaitFor(9).empty());
    std::int32_t chunks = 0, free = 0;
    ASSERT_EQ(poolCounts(&chunks, &free), 1);
    EXPECT_GE(chunks, 1);
    EXPECT_EQ(free, chunks * kBlocksPerChunk);
}

// What the host sees of each fault inside the DLL, one row per fault: the log-in's result and
// notices, then those of an order list (the scripted server refuses it, so a list that reaches
// it ends in its failure 0x4000D with a block).
TEST_F(WineHooks, EachInjectedFaultAsTheHostSeesIt)
{
    using plat::FaultPoint;
    const struct {
        FaultPoint point;
        int nth;
        bool inSession;         // armed after the log-in rather than before it
        std::uint32_t login;
        const char* fileLeft;   // a file the fault keeps from being written, or null
    } cases[] = {
        // First, while no earlier row has made the user folder.
        {FaultPoint::CreateFolder, 1, false, 0, "CFG\\10086\\FilesCop.ied"},
        {FaultPoint::ReserveAndCommit, 1, false, 0x7FFFFFFEu, nullptr},
        {FaultPoint::ReserveAndCommit, 2, false, 0x7FFFFFFEu, nullptr},
        {FaultPoint::StartThread, 1, false, 0x7FFFFFFEu, nullptr},
        {FaultPoint::OpenFile, 1, false, 0, ".\\10086.txt"},
        {FaultPoint::ProfileWriteString, 1, false, 0, "CFG\\10086\\veldooc.ini"},
        {FaultPoint::HttpSendRequest, 1, true, 0, nullptr},
        {FaultPoint::HttpReceiveReply, 1, true, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.point)) + " call " + std::to_string(c.nth));
        dll.Call("TradeFinalize", {});
        if (c.fileLeft != nullptr && c.fileLeft[0] != '.') {
            DeleteFileA((layout.Root() + c.fileLeft).c_str());
        } else if (c.fileLeft != nullptr) {
            DeleteFileA(c.fileLeft);
        }
        dll.Drain(50);
        if (!c.inSession) armFault(static_cast<int>(c.point), c.nth, 1);
        EXPECT_EQ(LogIn(), c.login);
        std::vector<host::Notice> notices = dll.Drain(100);
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ(notices.front().code, 3u);
        if (c.login != 0) {
            EXPECT_EQ(notices.size(), 1u);
            clearFaults();
            continue;
        }
        EXPECT_EQ(notices.back().code, 9u);
        if (c.fileLeft != nullptr) {
            const std::string path = c.fileLeft[0] == '.' ? std::string(c.fileLeft) : layout.Root() + c.fileLeft;
            EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path;
        }
        if (c.inSession) armFault(static_cast<int>(c.point), c.nth, 1);
        dll.Call("QueryOrder", {0});
        notices = dll.WaitFor(0x4000Du, 5000);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_FALSE(notices[0].block.empty());
        clearFaults();
    }
    dll.Call("TradeFinalize", {});
    ASSERT_EQ(LogIn(), 0u);
    EXPECT_FALSE(dll.WaitFor(9).empty());
}

TEST_F(WineHooks, ANumberOutsideTheListArmsNothing)
{
    EXPECT_EQ(armFault(-1, 1, 1), 0);
    EXPECT_EQ(armFault(1000, 1, 1), 0);
    EXPECT_EQ(LogIn(), 0u);
}

}  // namespace
