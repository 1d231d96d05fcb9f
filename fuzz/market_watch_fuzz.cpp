// The market watch fed arbitrary server replies through the fake exchange: rounds of the watcher
// thread's loop, run on the fuzzer's thread, each asking for the server's time and, when the time
// reply names an order, for the trade and order lists. The input is the replies, separated by NUL
// bytes (see fake_exchange.h); the watcher stops at the first request that finds them used up.
#include <cstdint>
#include <utility>
#include <vector>

#include "fake_exchange.h"
#include "fuzz_support.h"
#include "offline_session.h"
#include "session/session_state.h"
#include "watch/market_watch.h"

namespace {

constexpr std::size_t kMaxReplies = 12;

void StopWatch()
{
    plat::SetEvent(orva::Library().stopEvent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzz::OfflineSession session;
    static const bool shortRounds = (orva::SetMarketWatchIntervalForTesting(1), true);
    (void)shortRounds;
    session.Reset();
    // Each round waits a millisecond first; a dozen replies make enough rounds for any sequence the
    // watcher knows (the market's three times of day, an order followed over several rounds).
    std::vector<fuzz::FakeReply> replies = fuzz::SplitReplies(reinterpret_cast<const char*>(data), size);
    if (replies.size() > kMaxReplies) return -1;
    fuzz::SetReplies(std::move(replies), StopWatch);
    FUZZ_CHECK(orva::RunMarketWatch(nullptr) == 0);
    session.Drain();
    return 0;
}
