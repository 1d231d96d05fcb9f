// The test build of the DLL under wine, against the scripted reply server: a platform call made to
// fail inside the DLL, and the session's blocks counted back into the pool after the host has read
// and returned them.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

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

TEST_F(WineHooks, ANumberOutsideTheListArmsNothing)
{
    EXPECT_EQ(armFault(-1, 1, 1), 0);
    EXPECT_EQ(armFault(1000, 1, 1), 0);
    EXPECT_EQ(LogIn(), 0u);
}

}  // namespace
