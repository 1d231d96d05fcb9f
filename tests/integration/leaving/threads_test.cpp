// Exports called from ten threads of the host while an eleventh logs out and in every 300 ms. The
// interface promises answers to a host that calls from one thread; from many, each call must still
// get its answer, the answer it gets without a session or with the slot busy, or return without a
// notice, and never meet a pool or a session that is being torn down.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host_layout.h"
#include "platform/platform.h"
#include "scripted_server.h"
#include "watch/market_watch.h"

namespace orva::test {
namespace {

using replies::Reply;

class ThreadedExports : public HostLayout {
protected:
    void TearDown() override
    {
        SetMarketWatchIntervalForTesting(0);
        HostLayout::TearDown();
    }
};

TEST_F(ThreadedExports, CallsFromTenThreadsWhileAnEleventhLogsOutAndInNeverCrash)
{
    ScriptedServer server;
    WriteServers({{"one", 1, server.Url()}});
    server.SetDefault("userlogin", Reply("<RETCODE>12345</RETCODE><NAME>n</NAME>"));
    server.SetDefault("sys_time_query", Reply("<CU_D>2013-04-18</CU_D>"));
    server.SetDefault("my_weekorder_query",
                      Reply("<RETCODE>0</RETCODE><REC><OR_N>1</OR_N><CO_I>99AG</CO_I><QTY>1</QTY></REC>", 20));
    server.SetDefault("my_fund_query", Reply("<RETCODE>0</RETCODE>", 5));
    SetMarketWatchIntervalForTesting(100);
    ASSERT_EQ(Login(), 0);

    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    auto caller = [&](unsigned seed) {
        std::minstd_rand random(seed);
        char text[64], user[16], password[41], number[128], message[256];
        while (!stop.load()) {
            switch (random() % 14) {
            case 0: QueryOrder(0); break;
            case 1: QueryOrder(1); break;
            case 2: QueryTradingAccount("", 0); break;
            case 3: QueryInvestorPosition(0); break;
            case 4: QueryTrade(0, 0, 0); break;
            case 5: QuerySinglePosition("AG", '0', 0, 0); break;
            case 6: QueryQuote("AG", "", 0); break;
            case 7: QueryFutureToBankLimit(0, 0); break;
            case 8: QueryBank(); break;
            case 9: GetInvestor(text, user, password); break;
            case 10: GetTradeDate(text); GetExchangeID(0, text); break;
            case 11: OrderInsert("AG", "SHFE", 1.0, 1, '0', '0', 0, number, message); break;
            case 12: QueryContract(); break;
            default: ChangePassword(1, "secret", "other"); break;
            }
            // Each caller also plays the host's window: it takes what arrived and gives it back.
            OrvaNotice notice;
            for (int i = 0; i < 4 && OrvaNextNotice(queue_, 0, &notice) == 1; ++i)
                if (notice.lParam > 0xFFFF) TraderDllFree(reinterpret_cast<void*>(notice.lParam));
            ++calls;
        }
    };
    std::vector<std::thread> callers;
    for (unsigned i = 0; i < 10; ++i) callers.emplace_back(caller, 1000 + i);

    int sessions = 1, refused = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        plat::SleepMs(300);
        TradeFinalize();
        if (Login() == 0) ++sessions;
        else ++refused;
    }
    stop = true;
    for (std::thread& t : callers) t.join();
    TradeFinalize();
    EXPECT_EQ(refused, 0);
    EXPECT_GT(sessions, 20);
    EXPECT_GT(calls.load(), 1000);
    OrvaNotice notice;
    while (OrvaNextNotice(queue_, 0, &notice) == 1) {}
}

// A host that logs out with the notices of a list still in its queue, and drains the queue after:
// the records' blocks died with the pool, so their notices are gone, and what carries no block, the
// end of that list, still comes. Whether the log-out runs on the host's thread or another one.
TEST_F(ThreadedExports, ALogOutTakesBackTheQueuedNoticesOfItsBlocks)
{
    const char fiveOrders[] =
        "<RETCODE>0</RETCODE>"
        "<REC><OR_N>1</OR_N><CO_I>99AG</CO_I><QTY>1</QTY></REC>"
        "<REC><OR_N>2</OR_N><CO_I>99AG</CO_I><QTY>1</QTY></REC>"
        "<REC><OR_N>3</OR_N><CO_I>99AG</CO_I><QTY>1</QTY></REC>"
        "<REC><OR_N>4</OR_N><CO_I>99AG</CO_I><QTY>1</QTY></REC>"
        "<REC><OR_N>5</OR_N><CO_I>99AG</CO_I><QTY>1</QTY></REC>";
    for (const bool fromAnotherThread : {false, true}) {
        SCOPED_TRACE(fromAnotherThread ? "log-out on another thread" : "log-out on the host's thread");
        ScriptedServer server;
        WriteServers({{"one", 1, server.Url()}});
        server.SetDefault("userlogin", Reply("<RETCODE>12345</RETCODE><NAME>n</NAME>"));
        server.SetDefault("sys_time_query", Reply("<CU_D>2013-04-18</CU_D>"));
        server.Queue("my_weekorder_query", Reply(fiveOrders));
        server.Queue("my_weekorder_query", Reply(fiveOrders, 1000));
        ASSERT_EQ(Login(), 0);
        Drain(50);

        // The waiting form returns once the first list has posted all it has; the second list is
        // still waiting for its reply at the log-out.
        ASSERT_EQ(QueryOrder(1), 0);
        ASSERT_EQ(QueryOrder(1), 0);
        QuerySinglePosition("AG", '0', 0, 0);   // busy: a failure notice with a block
        if (fromAnotherThread) {
            std::thread([] { TradeFinalize(); }).join();
        } else {
            TradeFinalize();
        }

        // The first list's end comes first of the order notices; the second list may have posted
        // its failure too, without a block like every notice left.
        std::vector<OrvaNotice> orders;
        for (const OrvaNotice& notice : Drain(50)) {
            if (notice.lParam > 0xFFFF)
                ADD_FAILURE() << "notice " << notice.wParam << " still holds a block: " << BlockText(notice);
            if (notice.wParam == 13) orders.push_back(notice);
        }
        ASSERT_FALSE(orders.empty());
        EXPECT_EQ(orders.front().lParam, 0u);
        EXPECT_LE(orders.size(), 2u);
    }
}

}  // namespace
}  // namespace orva::test
