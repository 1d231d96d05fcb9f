// The real DLL under wine called as a careless host might call it: null wherever a pointer is
// taken, texts far longer than their fields, extreme indexes and numbers, before log-in, in a
// session and after log-out, and blocks given back after log-out or never given. Every call must
// return, with the stack balanced and the answer of the same call with sound arguments. The
// scripted server answers only the log-in, so every request that reaches it is refused.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "server_test.h"
#include "trader_host.h"

using host::Notice;
using host::Ptr;

namespace {

// Ptr turns an address into a bare 32-bit word that owns nothing, so the long texts live at
// namespace scope and outlast each call that is handed them.
const std::string kLong(100000, 'x');
// 50000 two-byte units make 100000 bytes, the same length as kLong, but with every byte above
// 0x7F.
const std::string kLongDoubleByte = [] {
    std::string text;
    for (int i = 0; i < 50000; ++i) text += "\xB2\xE2";
    return text;
}();
// 2000 folders of 7 characters and the 8 of the file name give 14008 characters, far beyond the
// 260 of MAX_PATH.
const std::string kLongPath = [] {
    std::string path;
    for (int i = 0; i < 2000; ++i) path += "folder\\";
    return path + "user.ini";
}();
// Serves both as a writable target and, being static storage and not a block the DLL handed out,
// as the foreign pointer given to TraderDllFree. Its contents are not checked.
char buffer[1024];

// One call and what it must give during a session. RunTable derives the expectation without a
// session from the same row, so a row states only the in-session answer.
struct Call {
    const char* what;
    const char* name;
    std::vector<std::uint32_t> words;
    std::uint32_t result;
    // The exact notice codes in order of arrival. RunTable waits for the last one, so it must be
    // the one that ends the row's answer.
    std::vector<std::uint32_t> sessionNotices;     // none before log-in or after log-out
};

// Lays out the stack words of OrderInsert: two pointers, the price, then six integers of which the
// last three stay 0. The texts are passed by address and must outlive the call.
std::vector<std::uint32_t> OrderWords(const char* contract, const char* exchange, double price,
                                      std::uint32_t volume = 1, std::uint32_t direction = '0',
                                      std::uint32_t openClose = '0')
{
    std::vector<std::uint32_t> words{Ptr(contract), Ptr(exchange)};
    // An 8-byte double fills two 4-byte stack words, so it is split here; passed as one word it
    // would shift every argument after it.
    for (std::uint32_t w : host::TraderHost::Words(price)) words.push_back(w);
    for (std::uint32_t w : {volume, direction, openClose, 0u, 0u, 0u}) words.push_back(w);
    return words;
}

// The bit pattern of INT_MIN, -2147483648 when the DLL reads the word as a signed int.
constexpr std::uint32_t kMin = 0x80000000u;
constexpr std::uint32_t kVoid = 0xDEADBEEFu;            // an export with no result: eax is not read
// This and kRefusedUnsent are the same value, so the comparison cannot tell them apart; the name
// in a row only records which side is expected to refuse.
constexpr std::uint32_t kServerRefused = 0xFFFFFFFFu;   // the scripted server's RETCODE -1
constexpr std::uint32_t kRefusedUnsent = 0xFFFFFFFFu;   // the library's own refusal, -1

std::vector<Call> CarelessCalls()
{
    // NaN compares false with every number, so it can pass a range check that stops infinity. The
    // rows expect just that: NaN gets as far as the server, infinity is refused unsent.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    return {
        {"name, null", "GetNameOfTradeSystem", {0}, 9, {}},
        {"short name, null", "GetShortNameOfTradeSystem", {0}, 1, {}},
        {"server name, null buffer", "GetTradeServerName", {0, 0, 64}, 0, {}},
        {"server name, size 0", "GetTradeServerName", {0, Ptr(buffer), 0}, 0, {}},
        {"server name, size -1", "GetTradeServerName", {0, Ptr(buffer), 0xFFFFFFFFu}, 0, {}},
        {"server name, INT_MAX", "GetTradeServerName", {0x7FFFFFFFu, Ptr(buffer), sizeof buffer}, 0, {}},
        {"server name, INT_MIN", "GetTradeServerName", {kMin, Ptr(buffer), sizeof buffer}, 0, {}},
        {"trade date, null", "GetTradeDate", {0}, 0, {}},
        {"investor, nulls", "GetInvestor", {0, 0, 0}, 0, {}},
        {"exchange, null", "GetExchangeID", {0, 0}, kVoid, {}},
        {"exchange, UINT_MAX", "GetExchangeID", {0xFFFFFFFFu, Ptr(buffer)}, kVoid, {}},
        {"free, null", "TraderDllFree", {0}, kVoid, {}},
        {"free, foreign", "TraderDllFree", {Ptr(buffer)}, kVoid, {}},
        {"free, odd address", "TraderDllFree", {1}, kVoid, {}},
        {"order, null codes", "OrderInsert", OrderWords(nullptr, nullptr, 10.0), kServerRefused, {}},
        {"order, long contract", "OrderInsert", OrderWords(kLong.c_str(), "SHFE", 10.0), kRefusedUnsent, {}},
        {"order, long exchange", "OrderInsert", OrderWords("CU1305", kLongDoubleByte.c_str(), 10.0), kRefusedUnsent, {}},
        {"order, NaN", "OrderInsert", OrderWords("CU1305", "SHFE", nan), kServerRefused, {}},
        {"order, infinite", "OrderInsert", OrderWords("CU1305", "SHFE", inf), kRefusedUnsent, {}},
        {"order, 1e300 and extremes", "OrderInsert", OrderWords("CU1305", "SHFE", 1e300, ~0u, ~0u, ~0u),
         kRefusedUnsent, {}},
        {"cancel, null", "OrderAction", {0, kMin}, 0, {0x40007u}},
        {"account, null", "QueryTradingAccount", {0, 0}, 0, {0x4000Au}},
        {"account, long", "QueryTradingAccount", {Ptr(kLong.c_str()), kMin}, 0, {0x4000Au}},
        {"position, null", "QuerySinglePosition", {0, kMin, kMin, 0}, 0, {0x40010u}},
        {"position, long", "QuerySinglePosition", {Ptr(kLong.c_str()), '2', 0, 1}, 0, {0x40010u}},
        {"trade, INT_MIN", "QueryTrade", {kMin, 0, 0}, 0, {0x4000Au}},
        {"quote, nulls", "QueryQuote", {0, 0, 0}, 0, {}},
        {"quote, long", "QueryQuote", {Ptr(kLong.c_str()), Ptr(kLongDoubleByte.c_str()), 0x7FFFFFFFu}, 0, {}},
        {"password, nulls", "ChangePassword", {0, 0, 0}, 0, {0x4000Eu}},
        {"password, kind -1", "ChangePassword", {0xFFFFFFFFu, 0, 0}, 0, {0x4000Eu}},
        {"password, long old", "ChangePassword", {0, Ptr(kLong.c_str()), Ptr("new")}, 0, {0x4000Eu}},
        {"password, long new", "ChangePassword", {0, Ptr("secret"), Ptr(kLong.c_str())}, 0, {0x4000Eu}},
    };
}

class WineHostInput : public host::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be checked here before the layout is used. Log-in is left to the tests, which need the
        // state before it.
        if (IsSkipped() || HasFatalFailure()) return;
        layout.SetServer(1, "first", 1, url);
    }

    void RunTable(bool inSession)
    {
        for (const Call& c : CarelessCalls()) {
            SCOPED_TRACE(c.what);
            // Starts false, so a call that never reports its stack check fails the row.
            bool balanced = false;
            const std::uint32_t result = dll.Call(c.name, c.words, &balanced);
            EXPECT_TRUE(balanced);
            // With no session an order is refused unsent: no worker runs to place it.
            if (c.result != kVoid)
                EXPECT_EQ(result, inSession ? c.result : (std::string(c.name) == "OrderInsert" ? kRefusedUnsent : c.result));
            std::vector<Notice> notices;
            // Only rows that expect a notice wait for one. The drain that follows picks up surplus
            // notices, which would otherwise be counted against a later row.
            if (inSession && !c.sessionNotices.empty()) notices = dll.WaitFor(c.sessionNotices.back(), 5000);
            for (Notice& more : dll.Drain(30)) notices.push_back(std::move(more));
            std::vector<std::uint32_t> codes;
            for (const Notice& n : notices) codes.push_back(n.code);
            // Compares whole lists, so a missing, extra or reordered notice fails. Outside a
            // session the list must be empty for every row.
            EXPECT_EQ(codes, inSession ? c.sessionNotices : std::vector<std::uint32_t>{});
        }
    }
};

TEST_F(WineHostInput, CarelessCallsBeforeLogInDuringASessionAndAfterLogOut)
{
    {
        // The braces around each phase end its trace label, so a failure names only the phase it
        // happened in.
        SCOPED_TRACE("before log-in");
        RunTable(false);
    }
    ASSERT_EQ(LogIn("10086", "secret"), 0u);
    // Takes the log-in notices off the queue before the table runs; left there, they would fail
    // the first row, which expects none. The last one is kept because its lParam is given back
    // after log-out.
    const std::vector<Notice> login = dll.WaitFor(9);
    ASSERT_FALSE(login.empty());
    {
        SCOPED_TRACE("in a session");
        RunTable(true);
    }
    dll.Call("TradeFinalize", {});
    // The host copied the log-in block and gave it back at once; giving it back again after its
    // pool has gone must not touch the released memory.
    dll.Call("TraderDllFree", {static_cast<std::uint32_t>(login.back().lParam)});
    {
        SCOPED_TRACE("after log-out");
        RunTable(false);
    }
}

// Each case spoils an otherwise sound log-in, and the sound one at the end shows that the refusals
// left the DLL able to start a session.
TEST_F(WineHostInput, LogInWithMissingOverlongOrExtremeArguments)
{
    const std::uint32_t w = Ptr(dll.Window());
    const std::uint32_t m = host::kNoticeMessage;
    const std::uint32_t p = Ptr(profile.c_str());
    // The words are window, message, index, user, password, an integer and profile. The two index
    // rows also set that integer to INT_MIN.
    const struct {
        const char* what;
        std::vector<std::uint32_t> words;
    } cases[] = {
        {"no window", {0, m, 0, Ptr("10086"), Ptr("secret"), 0, p}},
        {"no message", {w, 0, 0, Ptr("10086"), Ptr("secret"), 0, p}},
        {"null user", {w, m, 0, 0, Ptr("secret"), 0, p}},
        {"null password", {w, m, 0, Ptr("10086"), 0, 0, p}},
        {"null profile", {w, m, 0, Ptr("10086"), Ptr("secret"), 0, 0}},
        {"long user", {w, m, 0, Ptr(kLong.c_str()), Ptr("secret"), 0, p}},
        {"long password", {w, m, 0, Ptr("10086"), Ptr(kLong.c_str()), 0, p}},
        {"long profile", {w, m, 0, Ptr("10086"), Ptr("secret"), 0, Ptr(kLongPath.c_str())}},
        {"index INT_MAX", {w, m, 0x7FFFFFFFu, Ptr("10086"), Ptr("secret"), kMin, p}},
        {"index INT_MIN", {w, m, kMin, Ptr("10086"), Ptr("secret"), kMin, p}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bool balanced = false;
        // One code, INT_MAX - 2, is expected whichever argument is at fault; a log-in that is
        // accepted returns 0.
        EXPECT_EQ(dll.Call("TradeInitialize", c.words, &balanced), 0x7FFFFFFDu);
        EXPECT_TRUE(balanced);
        // The refusal is told by the return value alone, so no notice may follow, even where the
        // window and message are sound.
        EXPECT_TRUE(dll.Drain(20).empty());
    }
    ASSERT_EQ(LogIn("10086", "secret"), 0u);
    EXPECT_FALSE(dll.WaitFor(9).empty());
}

}  // namespace
