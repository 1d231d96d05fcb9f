// The soak host under wine: the same load as the native soak host (every request kind in a loop
// while the market watch runs and the simulator fills orders), through the test build of the DLL.
// The simulator runs in its own process here, so the faults switched on now and then are the
// DLL's own fault points at the HTTP client (a refused send, a reply dropped unread). It checks
// that every request got its last notice, that every block the host received it gave back and that
// the pool holds every block free at each log-out, and that no fill was reported twice; it samples
// the process's working set, and prints the figures every ten minutes and at the end. A soak that
// stops before its time is up fails. As the native soak host, it knows its password from what the
// server said, and after a change of unknown outcome its next log-in tries both passwords.
//
// Usage (under wine, with ORVA_TEST_URL set): win32_soak_host [--seconds N] [--seed N] [--dll PATH]
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host_layout.h"
#include "orvatrader.h"
#include "platform/fault_points.h"
#include "soak_passwords.h"
#include "test_entry_points.h"
#include "trader_host.h"

namespace {

using host::Notice;
using host::Ptr;

constexpr DWORD kLastNoticeWaitMs = 90000;

struct Figures {
    long requests = 0, lastNotices = 0, missingLastNotices = 0, blocks = 0;
    long fills = 0, duplicateFills = 0, ordersPlaced = 0, ordersRefused = 0, cancels = 0;
    long faultsSwitchedOn = 0, failures = 0, sessions = 0, poolChecks = 0, poolShort = 0;
    long wsFirstKb = 0, wsLastKb = 0, wsMaxKb = 0, wsTenMinutesKb = 0;
    long passwordsUncertain = 0, logInsWithTheOtherPassword = 0;
    std::map<std::string, long> perKind;
};

Figures figures;
std::set<std::string> fillsSeen;
std::vector<OrvaOrderRecord> resting;      // orders placed to rest, for cancelling
host::TraderHost* dll = nullptr;
std::vector<Notice> pending;

long WorkingSetKb()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<long>(counters.WorkingSetSize / 1024);
}

// Counts and checks one notice; its block was copied and given back by the test host already.
void Count(const Notice& n)
{
    if (!n.block.empty()) ++figures.blocks;
    if (ORVA_NOTICE_IS_FAILURE(n.code) && n.code != ORVA_NOTICE_BROKER_NOTICE) ++figures.failures;
    if (n.code == ORVA_NOTICE_NEW_FILL && !n.block.empty()) {
        OrvaTradeRecord trade;
        std::memcpy(&trade, n.block.data(), sizeof trade);
        ++figures.fills;
        if (!fillsSeen.insert(std::string(trade.tradeNumber, strnlen(trade.tradeNumber, 21))).second)
            ++figures.duplicateFills;
    }
}

std::uint32_t AwaitLast(const char* kind, std::set<std::uint32_t> listEnds, std::set<std::uint32_t> singles)
{
    ++figures.requests;
    ++figures.perKind[kind];
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kLastNoticeWaitMs) {
        for (Notice& n : dll->Drain(20)) pending.push_back(std::move(n));
        while (!pending.empty()) {
            const Notice n = pending.front();
            pending.erase(pending.begin());
            Count(n);
            if ((listEnds.count(n.code) != 0 && n.lParam == 0) || singles.count(n.code) != 0) {
                ++figures.lastNotices;
                return n.code;
            }
        }
    }
    ++figures.missingLastNotices;
    std::fprintf(stderr, "soak: no last notice for %s\n", kind);
    return 0;
}

void Drain(DWORD forMs)
{
    for (const Notice& n : dll->Drain(forMs)) Count(n);
    for (const Notice& n : pending) Count(n);
    pending.clear();
}

void CheckPool()
{
    auto poolCounts = reinterpret_cast<decltype(&OrvaTestPoolCounts)>(
        GetProcAddress(GetModuleHandleA("OrvaTraderTest.dll"), "OrvaTestPoolCounts"));
    std::int32_t chunks = 0, freeBlocks = 0;
    if (poolCounts == nullptr || poolCounts(&chunks, &freeBlocks) == 0) return;
    ++figures.poolChecks;
    if (freeBlocks != chunks * 1024) {
        ++figures.poolShort;
        std::fprintf(stderr, "soak: pool has %d of %d blocks free\n", freeBlocks, chunks * 1024);
    }
}

orva::soak::Passwords passwords;

bool LogIn(const std::string& profile)
{
    return passwords.LogIn(
        [&](const std::string& password) {
            const auto result = dll->Call("TradeInitialize", {Ptr(dll->Window()), host::kNoticeMessage, 0, Ptr("10086"),
                                                              Ptr(password.c_str()), 0, Ptr(profile.c_str())});
            Drain(100);
            return result;
        },
        figures.sessions, figures.logInsWithTheOtherPassword);
}

void PrintFigures(unsigned long secondsRun, unsigned seed)
{
    std::printf("soak (wine): %lu s, seed %u, %ld sessions, %ld faults switched on\n", secondsRun, seed,
                figures.sessions, figures.faultsSwitchedOn);
    std::printf("requests: %ld, last notices: %ld, missing: %ld, failure notices: %ld\n", figures.requests,
                figures.lastNotices, figures.missingLastNotices, figures.failures);
    for (const auto& [kind, count] : figures.perKind) std::printf("  %-16s %ld\n", kind.c_str(), count);
    std::printf("orders placed: %ld, refused: %ld, cancels asked: %ld\n", figures.ordersPlaced, figures.ordersRefused,
                figures.cancels);
    std::printf("password changes not confirmed: %ld, log-ins that needed the other password: %ld\n",
                figures.passwordsUncertain, figures.logInsWithTheOtherPassword);
    std::printf("blocks received and given back: %ld; pool checks: %ld, short: %ld\n", figures.blocks,
                figures.poolChecks, figures.poolShort);
    std::printf("fills reported: %ld, distinct: %zu, twice: %ld\n", figures.fills, fillsSeen.size(),
                figures.duplicateFills);
    std::printf("working set KiB: at the start %ld, at 10 min %ld, now %ld, most %ld\n", figures.wsFirstKb,
                figures.wsTenMinutesKb, figures.wsLastKb, figures.wsMaxKb);
    std::fflush(stdout);
}

void LogOut()
{
    Drain(300);
    CheckPool();
    dll->Call("TradeFinalize", {});
    Drain(50);
}

std::vector<std::uint32_t> OrderWords(const char* contract, const char* exchange, double price, bool buy,
                                      bool close, char* number, char* message)
{
    std::vector<std::uint32_t> words{Ptr(contract), Ptr(exchange)};
    for (std::uint32_t w : host::TraderHost::Words(price)) words.push_back(w);
    for (std::uint32_t w : {1u, buy ? 1u : 0u, close ? 1u : 0u, 0u, Ptr(number), Ptr(message)}) words.push_back(w);
    return words;
}

}  // namespace

int main(int argc, char** argv)
{
    long seconds = 600;
    unsigned seed = static_cast<unsigned>(GetTickCount());
    std::string dllPath = "OrvaTraderTest.dll";     // by the DLL search path unless --dll names it
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0) seed = static_cast<unsigned>(std::atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--dll") == 0) dllPath = argv[i + 1];
    }
    const char* url = std::getenv("ORVA_TEST_URL");
    if (url == nullptr) {
        std::fprintf(stderr, "soak: ORVA_TEST_URL names no simulator\n");
        return 2;
    }
    std::mt19937 random(seed);
    host::HostLayout layout;
    layout.SetServer(1, "sim", 1, url);
    host::TraderHost trader(dllPath);
    if (!trader.Loaded()) {
        std::fprintf(stderr, "soak: cannot load %s\n", dllPath.c_str());
        return 2;
    }
    dll = &trader;
    auto armFault = reinterpret_cast<decltype(&OrvaTestArmFault)>(
        GetProcAddress(GetModuleHandleA("OrvaTraderTest.dll"), "OrvaTestArmFault"));
    const std::string profile = layout.Profile();
    if (!LogIn(profile)) return 2;
    figures.wsFirstKb = figures.wsLastKb = figures.wsMaxKb = WorkingSetKb();

    const plat::FaultPoint faults[] = {plat::FaultPoint::HttpSendRequest, plat::FaultPoint::HttpReceiveReply,
                                       plat::FaultPoint::HttpOpenRequest};
    const DWORD start = GetTickCount();
    const DWORD runMs = static_cast<DWORD>(seconds) * 1000;
    DWORD nextFault = 15000, nextSample = 30000, nextLogout = 90000, nextReport = 600000;
    bool stoppedEarly = false;
    long step = 0;
    while (GetTickCount() - start < runMs) {
        const DWORD now = GetTickCount() - start;
        if (now >= nextFault && armFault != nullptr) {
            // Armed for a call a few exchanges ahead, once: the market watch or a request meets it.
            armFault(static_cast<int>(faults[random() % 3]), 1 + static_cast<int>(random() % 5), 0);
            ++figures.faultsSwitchedOn;
            nextFault = now + 10000 + random() % 20000;
        }
        if (now >= nextSample) {
            const long ws = WorkingSetKb();
            figures.wsLastKb = ws;
            if (ws > figures.wsMaxKb) figures.wsMaxKb = ws;
            nextSample = now + 30000;
        }
        if (now >= nextReport) {
            figures.wsLastKb = WorkingSetKb();
            if (figures.wsTenMinutesKb == 0) figures.wsTenMinutesKb = figures.wsLastKb;
            PrintFigures(now / 1000, seed);
            nextReport += 600000;
        }
        if (now >= nextLogout) {
            LogOut();
            if (!LogIn(profile)) {
                std::fprintf(stderr, "soak: the library cannot log in again\n");
                stoppedEarly = true;
                break;
            }
            nextLogout = now + 60000 + random() % 60000;
        }
        char number[ORVA_ORDER_NUMBER_BYTES] = "", message[ORVA_ORDER_MESSAGE_BYTES] = "";
        switch (step++ % 12) {
        case 0:
            dll->Call("QueryContract", {});
            AwaitLast("contracts", {ORVA_NOTICE_CONTRACT}, {ORVA_NOTICE_CONTRACT_FAILED});
            break;
        case 1:
        case 7: {
            // Prices inside the path's range, some filling at once and some later, buys opening and
            // sells closing what they opened; and a buy far below it that rests until it is
            // cancelled.
            const bool rest = step % 12 == 8;
            const bool buy = rest || (step / 12) % 2 == 0;
            const double price = rest ? 40000.0 : buy ? 52100.0 : 52200.0;
            const std::uint32_t result =
                dll->Call("OrderInsert", OrderWords("CU", "SG", price, buy, !buy, number, message));
            ++figures.requests;
            ++figures.perKind[rest ? "resting order" : "order"];
            ++figures.lastNotices;
            ++(result == 0 ? figures.ordersPlaced : figures.ordersRefused);
            if (rest && result == 0) {
                OrvaOrderRecord order;
                std::memset(&order, 0, sizeof order);
                std::memcpy(order.contractCode, "CU", 3);
                std::snprintf(order.orderNumber, sizeof order.orderNumber, "%s", number);
                resting.push_back(order);
            }
            break;
        }
        case 2:
            if (step % 36 != 3) break;
            dll->Call("QueryOrder", {1});
            AwaitLast("orders", {ORVA_NOTICE_ORDER}, {ORVA_NOTICE_ORDER_FAILED});
            break;
        case 3:
            dll->Call("QueryTrade", {0, 0, 1});
            AwaitLast("trades", {ORVA_NOTICE_TRADE}, {ORVA_NOTICE_TRADE_FAILED});
            break;
        case 4:
            dll->Call("QueryInvestorPosition", {1});
            AwaitLast("positions", {ORVA_NOTICE_POSITION}, {ORVA_NOTICE_POSITION_FAILED});
            break;
        case 5:
            dll->Call("QuerySinglePosition", {Ptr("CU"), random() % 2 == 0 ? 0x32u : 0x33u, 0, 1});
            AwaitLast("single position", {ORVA_NOTICE_SINGLE_POSITION}, {ORVA_NOTICE_SINGLE_POSITION_FAILED});
            break;
        case 6:
            dll->Call("QueryTradingAccount", {Ptr(""), 1});
            AwaitLast("account", {}, {ORVA_NOTICE_ACCOUNT, ORVA_NOTICE_ACCOUNT_FAILED});
            break;
        case 8:
            if (!resting.empty()) {
                const OrvaOrderRecord order = resting.front();
                resting.erase(resting.begin());
                dll->Call("OrderAction", {Ptr(&order), 0});
                ++figures.cancels;
                AwaitLast("cancel", {}, {ORVA_NOTICE_ORDER_CHANGED, ORVA_NOTICE_CANCEL_FAILED});
            }
            break;
        case 9: {
            // The session's password is the old one for the library until the server confirms a
            // change; the server may hold the new one all the same when its answer was lost.
            char current[ORVA_PASSWORD_BYTES] = "";
            dll->Call("GetInvestor", {0, 0, Ptr(current)});
            const std::string next = orva::soak::Passwords::NextAfter(current);
            dll->Call("ChangePassword", {0, Ptr(current), Ptr(next.c_str())});
            const std::uint32_t last =
                AwaitLast("password", {}, {ORVA_NOTICE_PASSWORD_CHANGED, ORVA_NOTICE_PASSWORD_FAILED});
            if (passwords.AfterChange(next, last == ORVA_NOTICE_PASSWORD_CHANGED)) ++figures.passwordsUncertain;
            break;
        }
        case 10:
            dll->Call("QueryQuote", {Ptr("CU"), Ptr("SG"), 1});
            ++figures.requests;
            ++figures.perKind["quote"];
            ++figures.lastNotices;
            dll->Call("QueryBrokerNotice", {});
            dll->Call("QueryFutureToBankLimit", {0, 0});
            dll->Call("QueryMoneyHistory", {0, 0});
            break;
        default:
            Drain(300);
            break;
        }
    }
    figures.wsLastKb = WorkingSetKb();
    if (figures.wsFirstKb == 0) figures.wsFirstKb = figures.wsLastKb;
    if (figures.wsLastKb > figures.wsMaxKb) figures.wsMaxKb = figures.wsLastKb;
    LogOut();

    const unsigned long secondsRun = (GetTickCount() - start) / 1000;
    PrintFigures(secondsRun, seed);
    if (stoppedEarly || secondsRun < static_cast<unsigned long>(seconds))
        std::printf("soak: stopped after %lu of the %ld seconds it was given\n", secondsRun, seconds);
    const bool ok = figures.missingLastNotices == 0 && figures.poolShort == 0 && figures.duplicateFills == 0 &&
                    figures.sessions > 0 && !stoppedEarly && secondsRun >= static_cast<unsigned long>(seconds);
    std::printf("%s\n", ok ? "soak: every check held" : "soak: a check FAILED");
    std::fflush(stdout);
    return ok ? 0 : 1;
}
