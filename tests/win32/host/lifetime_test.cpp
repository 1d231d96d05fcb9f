// The DLL's lifetime under wine: a host that lets the library go while a session runs, idle or with
// a request under way and its window gone, runs on, loads the library again and carries on; a host
// that keeps every block until the pool is dry and then gives them all back; and exports called from
// ten threads while the host's thread logs out and in.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "orvatrader.h"
#include "server_test.h"
#include "trader_host.h"

using host::Notice;
using host::Ptr;

namespace {

class WineLifetime : public host::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        layout.SetServer(1, "first", 1, url);
    }

    // The order list as it arrives: five records and the end, or less.
    std::size_t WholeOrderList()
    {
        std::vector<Notice> list = ListOf(13);
        if (list.empty() || list.back().lParam != 0) return 0;
        return list.size() - 1;
    }
};

struct UnloadCase {
    const char* name;
    bool midRequest;    // a position list under way, and the window gone before it ends
};

class WineUnload : public WineLifetime, public testing::WithParamInterface<UnloadCase> {};

// The threads of the session hold the module: the host's FreeLibrary unloads nothing, the session
// goes on (its notices to a window that is gone are dropped), and loading the library again gives
// the same module with its session, which the host then ends and starts anew.
TEST_P(WineUnload, FreeLibraryDuringASessionUnloadsNothing)
{
    ASSERT_EQ(LogIn("10086", "secret"), 0u);
    ASSERT_FALSE(dll.WaitFor(9).empty());
    const HMODULE module = dll.Module();
    if (GetParam().midRequest) {
        dll.Call("QueryInvestorPosition", {1});
        dll.CloseWindow();
    }
    dll.Unload();
    // Ten seconds of the host running on: the market watch's rounds, and the request's end.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 10000) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        Sleep(20);
    }
    ASSERT_TRUE(dll.Load(host::DllPath()));
    EXPECT_EQ(dll.Module(), module);
    if (GetParam().midRequest) dll.OpenWindow();
    dll.Drain(100);
    EXPECT_EQ(dll.Call("TradeFinalize", {}), 0u);
    ASSERT_EQ(LogIn("10086", "secret"), 0u);
    ASSERT_FALSE(dll.WaitFor(9).empty());
    dll.Call("QueryOrder", {1});
    EXPECT_EQ(WholeOrderList(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Hosts, WineUnload,
                         testing::Values(UnloadCase{"Idle", false}, UnloadCase{"MidRequest", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes the address space of the process but for about room bytes, the way a host that has used up
// its address space would leave it; the destructor gives it back.
class AddressSpaceHog {
public:
    explicit AddressSpaceHog(std::size_t room)
    {
        for (std::size_t piece : {std::size_t{16} << 20, std::size_t{1} << 20, std::size_t{64} << 10})
            while (void* p = VirtualAlloc(nullptr, piece, MEM_RESERVE, PAGE_NOACCESS)) taken_.push_back(p);
        // Back from the end, the small pieces first: the room lies where the system puts new regions.
        while (room > 0 && !taken_.empty()) {
            MEMORY_BASIC_INFORMATION info;
            VirtualQuery(taken_.back(), &info, sizeof info);
            room -= info.RegionSize < room ? info.RegionSize : room;
            VirtualFree(taken_.back(), 0, MEM_RELEASE);
            taken_.pop_back();
        }
    }
    ~AddressSpaceHog()
    {
        for (void* p : taken_) VirtualFree(p, 0, MEM_RELEASE);
    }

private:
    std::vector<void*> taken_;
};

// Every block is kept until the pool gives no more (the address space is the limit: the test takes
// all of it but a little), then all are given back: the next list is whole, and log-out and log-in
// succeed at the first try.
TEST_F(WineLifetime, PoolThatRanDryComesBackWholeAndSoDoesTheNextLogIn)
{
    ASSERT_EQ(LogIn("10086", "secret"), 0u);
    ASSERT_FALSE(dll.WaitFor(9).empty());
    std::vector<void*>& kept = dll.Kept();
    kept.reserve(1u << 20);
    AddressSpaceHog hog(std::size_t{96} << 20);
    dll.KeepBlocks(true);
    auto limit = reinterpret_cast<OrvaFn_QueryFutureToBankLimit>(dll.Export("QueryFutureToBankLimit"));
    for (std::size_t before = 0;; before = kept.size()) {
        for (int i = 0; i < 256; ++i) limit(0, 0);
        dll.Drain(0);
        if (kept.size() == before) break;
    }
    dll.KeepBlocks(false);
    EXPECT_GT(kept.size(), 20000u);
    EXPECT_LT(kept.size(), 1000000u);
    auto giveBack = reinterpret_cast<OrvaFn_TraderDllFree>(dll.Export("TraderDllFree"));
    for (void* block : kept) giveBack(block);
    kept.clear();
    kept.shrink_to_fit();

    dll.Call("QueryOrder", {1});
    EXPECT_EQ(WholeOrderList(), 5u);
    EXPECT_EQ(dll.Call("TradeFinalize", {}), 0u);
    EXPECT_EQ(LogIn("10086", "secret"), 0u);
    ASSERT_FALSE(dll.WaitFor(9).empty());
}

// Ten threads call the request exports while the host's thread logs out and in every 300 ms, for a
// minute; the host's thread also takes the notices and gives their blocks back. Nothing may crash,
// and every log-in succeeds.
TEST_F(WineLifetime, CallsFromTenThreadsWhileTheHostLogsOutAndInNeverCrash)
{
    ASSERT_EQ(LogIn("10086", "secret"), 0u);
    auto order = reinterpret_cast<OrvaFn_QueryOrder>(dll.Export("QueryOrder"));
    auto account = reinterpret_cast<OrvaFn_QueryTradingAccount>(dll.Export("QueryTradingAccount"));
    auto trades = reinterpret_cast<OrvaFn_QueryTrade>(dll.Export("QueryTrade"));
    auto single = reinterpret_cast<OrvaFn_QuerySinglePosition>(dll.Export("QuerySinglePosition"));
    auto quote = reinterpret_cast<OrvaFn_QueryQuote>(dll.Export("QueryQuote"));
    auto limit = reinterpret_cast<OrvaFn_QueryFutureToBankLimit>(dll.Export("QueryFutureToBankLimit"));
    auto bank = reinterpret_cast<OrvaFn_QueryBank>(dll.Export("QueryBank"));
    auto investor = reinterpret_cast<OrvaFn_GetInvestor>(dll.Export("GetInvestor"));
    auto date = reinterpret_cast<OrvaFn_GetTradeDate>(dll.Export("GetTradeDate"));
    auto insert = reinterpret_cast<OrvaFn_OrderInsert>(dll.Export("OrderInsert"));
    auto contracts = reinterpret_cast<OrvaFn_QueryContract>(dll.Export("QueryContract"));
    auto password = reinterpret_cast<OrvaFn_ChangePassword>(dll.Export("ChangePassword"));

    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    auto caller = [&](unsigned seed) {
        std::minstd_rand random(seed);
        char a[64], b[16], c[41], number[128], message[256];
        while (!stop.load()) {
            switch (random() % 12) {
            case 0: order(0); break;
            case 1: order(1); break;
            case 2: account("", 0); break;
            case 3: trades(0, 0, 0); break;
            case 4: single("AG", '0', 0, 0); break;
            case 5: quote("AG", "", 0); break;
            case 6: limit(0, 0); break;
            case 7: bank(); break;
            case 8: investor(a, b, c); date(a); break;
            case 9: insert("AG", "SHFE", 1.0, 1, '0', '0', 0, number, message); break;
            case 10: contracts(); break;
            default: password(1, "secret", "other"); break;
            }
            ++calls;
        }
    };
    std::vector<std::thread> callers;
    for (unsigned i = 0; i < 10; ++i) callers.emplace_back(caller, 2000 + i);

    int sessions = 1, refused = 0;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 60000) {
        dll.Drain(300);
        dll.Call("TradeFinalize", {});
        if (LogIn("10086", "secret") == 0) ++sessions;
        else ++refused;
    }
    stop = true;
    for (std::thread& t : callers) t.join();
    dll.Call("TradeFinalize", {});
    dll.Drain(100);
    EXPECT_EQ(refused, 0);
    EXPECT_GT(sessions, 20);
    EXPECT_GT(calls.load(), 1000);
}

}  // namespace
