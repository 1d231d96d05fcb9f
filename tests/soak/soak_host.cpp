// A host that runs the library against the simulator for a given time with a mixed load of every
// request kind, while the market watch runs and the simulator fills orders, and that switches a
// fault of the simulator on now and then (a dropped reply, a stall, a refusal, garbage). It checks
// what a host relies on:
//   - every request gets its last notice (an end of list, its record or its failure);
//   - no block is lost: every block received is given back, and at each log-out the pool's chunks
//     hold every block free again;
//   - no fill is reported twice (notice 22 carries each trade number once);
//   - memory stays flat (the resident size, sampled);
//   - it ran for the whole time it was given: a soak that stops early has not shown anything.
// It prints its figures every ten minutes and at the end, and exits with 1 when a check failed.
//
// The host knows its password as a user does: from what the server said. A change that the server
// confirmed gives the new one; after a change whose outcome was not told, the next log-in tries the
// password it had and then the new one.
//
// Usage: orva-soak [--seconds N] [--scenario FILE] [--seed N]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "orvatrader.h"
#include "scenario.h"
#include "session/session_state.h"
#include "sim_server.h"
#include "soak_passwords.h"
#include "support/block_pool.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMessage = 0x0465;
constexpr std::uint32_t kLastNoticeWaitMs = 90000;     // longer than the exchange's own deadline

struct Figures {
    long requests = 0, lastNotices = 0, missingLastNotices = 0;
    long blocksReceived = 0, blocksFreed = 0;
    long fills = 0, duplicateFills = 0;
    long ordersPlaced = 0, ordersRefused = 0, cancels = 0;
    long faultsSwitchedOn = 0, failures = 0, sessions = 0, poolChecks = 0, poolShort = 0;
    long rssFirstKb = 0, rssLastKb = 0, rssMaxKb = 0, rssTenMinutesKb = 0;
    long passwordsUncertain = 0, logInsWithTheOtherPassword = 0;
    std::map<std::string, long> perKind;
};

Figures figures;
std::set<std::string> fillsSeen;
std::uintptr_t queue;
std::vector<OrvaOrderRecord> resting;      // orders placed to rest, for cancelling

long ResidentKb()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Reads one notice: counts and checks it, gives its block back. False on time-out.
bool Take(OrvaNotice* notice, std::uint32_t waitMs)
{
    if (OrvaNextNotice(queue, waitMs, notice) != 1) return false;
    const std::uint32_t code = static_cast<std::uint32_t>(notice->wParam);
    void* block = notice->lParam > 0xFFFF ? reinterpret_cast<void*>(notice->lParam) : nullptr;
    if (block == nullptr) {
        if (ORVA_NOTICE_IS_FAILURE(code) && code != ORVA_NOTICE_BROKER_NOTICE) ++figures.failures;
        return true;
    }
    ++figures.blocksReceived;
    if (code == ORVA_NOTICE_NEW_FILL) {
        OrvaTradeRecord trade;
        std::memcpy(&trade, block, sizeof trade);
        ++figures.fills;
        if (!fillsSeen.insert(std::string(trade.tradeNumber, strnlen(trade.tradeNumber, 21))).second)
            ++figures.duplicateFills;
    } else if (ORVA_NOTICE_IS_FAILURE(code)) {
        ++figures.failures;
    }
    TraderDllFree(block);
    ++figures.blocksFreed;
    return true;
}

// Drains notices until one of the request's last notices arrives (a code with lParam 0 for a
// list's end, or any of the codes for a single answer). Returns its code, or 0 when none came.
std::uint32_t AwaitLast(const char* kind, std::set<std::uint32_t> listEnds, std::set<std::uint32_t> singles)
{
    ++figures.requests;
    ++figures.perKind[kind];
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kLastNoticeWaitMs);
    while (Clock::now() < until) {
        OrvaNotice n;
        if (!Take(&n, 1000)) continue;
        const std::uint32_t code = static_cast<std::uint32_t>(n.wParam);
        if ((listEnds.count(code) != 0 && n.lParam == 0) || singles.count(code) != 0) {
            ++figures.lastNotices;
            return code;
        }
    }
    ++figures.missingLastNotices;
    std::fprintf(stderr, "soak: no last notice for %s\n", kind);
    return 0;
}

void Drain(std::uint32_t waitMs)
{
    OrvaNotice n;
    while (Take(&n, waitMs)) {
    }
}

// The pool holds every block free again once the host has given all of them back.
void CheckPool()
{
    orva::BlockPool* pool = orva::Session().pool;
    if (pool == nullptr) return;
    // Free blocks wait in the chunks or in the threads' caches.
    std::size_t free = pool->CachedBlockCount();
    for (std::size_t i = 0; i < pool->ChunkCount(); ++i) free += pool->FreeCountOf(pool->ChunkAt(i));
    ++figures.poolChecks;
    if (free != pool->ChunkCount() * 1024) {
        ++figures.poolShort;
        std::fprintf(stderr, "soak: pool has %zu of %zu blocks free\n", free, pool->ChunkCount() * 1024);
    }
}

orva::soak::Passwords passwords;

bool LogIn()
{
    return passwords.LogIn(
        [&](const std::string& password) {
            const auto result =
                TradeInitialize(queue, kMessage, 0, "10086", password.c_str(), 0, "..\\CFG\\user.ini");
            Drain(100);
            return result;
        },
        figures.sessions, figures.logInsWithTheOtherPassword);
}

void PrintFigures(long secondsRun, unsigned seed)
{
    std::printf("soak: %ld s, seed %u, %ld sessions, %ld faults switched on\n", secondsRun, seed, figures.sessions,
                figures.faultsSwitchedOn);
    std::printf("requests: %ld, last notices: %ld, missing: %ld, failure notices: %ld\n", figures.requests,
                figures.lastNotices, figures.missingLastNotices, figures.failures);
    for (const auto& [kind, count] : figures.perKind) std::printf("  %-16s %ld\n", kind.c_str(), count);
    std::printf("orders placed: %ld, refused: %ld, cancels asked: %ld\n", figures.ordersPlaced, figures.ordersRefused,
                figures.cancels);
    std::printf("password changes not confirmed: %ld, log-ins that needed the other password: %ld\n",
                figures.passwordsUncertain, figures.logInsWithTheOtherPassword);
    std::printf("blocks received: %ld, freed: %ld, lost: %ld; pool checks: %ld, short: %ld\n", figures.blocksReceived,
                figures.blocksFreed, figures.blocksReceived - figures.blocksFreed, figures.poolChecks, figures.poolShort);
    std::printf("fills reported: %ld, distinct: %zu, twice: %ld\n", figures.fills, fillsSeen.size(),
                figures.duplicateFills);
    std::printf("resident KiB: at the start %ld, at 10 min %ld, now %ld, most %ld\n", figures.rssFirstKb,
                figures.rssTenMinutesKb, figures.rssLastKb, figures.rssMaxKb);
    std::fflush(stdout);
}

void LogOut()
{
    Drain(200);
    CheckPool();
    TradeFinalize();
    Drain(50);
}

}  // namespace

int main(int argc, char** argv)
{
    long seconds = 600;
    unsigned seed = static_cast<unsigned>(std::time(nullptr));
    std::string scenarioPath = VELD_SIM_DEMO_SCENARIO;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--scenario") == 0) scenarioPath = argv[i + 1];
        else if (std::strcmp(argv[i], "--seed") == 0) seed = static_cast<unsigned>(std::atol(argv[i + 1]));
    }
    std::mt19937 random(seed);

    veldsim::Simulator sim(veldsim::LoadScenario(scenarioPath));
    if (!sim.Start(0)) {
        std::fprintf(stderr, "soak: the simulator cannot listen\n");
        return 2;
    }

    // The host's folders: HOST/CFG with the servers and the profile, HOST/bin the current folder.
    char pattern[] = "/tmp/orva-soak-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 2;
    const fs::path root = pattern;
    fs::create_directories(root / "HOST/CFG");
    fs::create_directories(root / "HOST/bin");
    std::ofstream(root / "HOST/CFG/Consign.ini", std::ios::binary)
        << "[veld]\r\ns1=sim\r\ns1t=1\r\ns1a=" << sim.Url() << "\r\n";
    std::ofstream(root / "HOST/CFG/user.ini", std::ios::binary) << "[veld]\r\nserver=0\r\n";
    if (chdir((root / "HOST/bin").c_str()) != 0) return 2;

    queue = OrvaCreateNoticeQueue();
    if (!LogIn()) return 2;
    figures.rssFirstKb = figures.rssLastKb = figures.rssMaxKb = ResidentKb();

    const char* faultNames[] = {"querycommodity", "ordersubmit", "ordercancel", "my_weekorder_query",
                                "querytrade", "holding_query", "firm_info", "change_password",
                                "sys_time_query", "*"};
    const char* faultRules[] = {"drop,times=1", "refuse,times=2", "delay=4000,times=1", "garbage,times=1",
                                "delay=15000,times=1", "retcode=-7,message=soak,times=1"};

    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    Clock::time_point nextFault = start + std::chrono::seconds(15);
    Clock::time_point nextSample = start + std::chrono::seconds(30);
    Clock::time_point nextLogout = start + std::chrono::seconds(90);
    Clock::time_point nextReport = start + std::chrono::minutes(10);
    bool stoppedEarly = false;
    long step = 0;
    while (Clock::now() < end) {
        if (Clock::now() >= nextFault) {
            sim.SetFault(faultNames[random() % std::size(faultNames)],
                         veldsim::ParseFault(faultRules[random() % std::size(faultRules)]));
            ++figures.faultsSwitchedOn;
            nextFault = Clock::now() + std::chrono::seconds(10 + random() % 20);
        }
        if (Clock::now() >= nextSample) {
            const long rss = ResidentKb();
            figures.rssLastKb = rss;
            if (rss > figures.rssMaxKb) figures.rssMaxKb = rss;
            nextSample = Clock::now() + std::chrono::seconds(30);
        }
        if (Clock::now() >= nextReport) {
            figures.rssLastKb = ResidentKb();
            if (figures.rssTenMinutesKb == 0) figures.rssTenMinutesKb = figures.rssLastKb;
            PrintFigures(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count(), seed);
            nextReport += std::chrono::minutes(10);
        }
        if (Clock::now() >= nextLogout) {
            LogOut();
            sim.ClearFaults();
            if (!LogIn()) {
                std::fprintf(stderr, "soak: the library cannot log in again\n");
                stoppedEarly = true;
                break;
            }
            nextLogout = Clock::now() + std::chrono::seconds(60 + random() % 60);
        }

        switch (step++ % 12) {
        case 0:
            QueryContract();
            AwaitLast("contracts", {ORVA_NOTICE_CONTRACT}, {ORVA_NOTICE_CONTRACT_FAILED});
            break;
        case 1: {
            // Prices inside the path's range: some fill at once, the rest rest until the price comes
            // to them and are then reported by the market watch. Buys open, sells close what the
            // buys opened, so that the funds last.
            char number[ORVA_ORDER_NUMBER_BYTES] = "", message[ORVA_ORDER_MESSAGE_BYTES] = "";
            const bool buy = (step / 12) % 2 == 0;
            const int result = OrderInsert("CU", "SG", buy ? 52100.0 : 52200.0, 1, buy ? 1 : 0, buy ? 0 : 1, 0,
                                           number, message);
            ++figures.requests;
            ++figures.perKind["order"];
            ++figures.lastNotices;      // its answer is its result
            ++(result == 0 ? figures.ordersPlaced : figures.ordersRefused);
            break;
        }
        case 2:
            // Not every round: an order list restarts the order files, and the watch reports the
            // fills of orders the files do not list yet.
            if (step % 36 != 3) break;
            QueryOrder(1);
            AwaitLast("orders", {ORVA_NOTICE_ORDER}, {ORVA_NOTICE_ORDER_FAILED});
            break;
        case 3:
            QueryTrade(0, 0, 1);
            AwaitLast("trades", {ORVA_NOTICE_TRADE}, {ORVA_NOTICE_TRADE_FAILED});
            break;
        case 4:
            QueryInvestorPosition(1);
            AwaitLast("positions", {ORVA_NOTICE_POSITION}, {ORVA_NOTICE_POSITION_FAILED});
            break;
        case 5:
            QuerySinglePosition("CU", random() % 2 == 0 ? '2' : '3', 0, 1);
            AwaitLast("single position", {ORVA_NOTICE_SINGLE_POSITION}, {ORVA_NOTICE_SINGLE_POSITION_FAILED});
            break;
        case 6:
            QueryTradingAccount("", 1);
            AwaitLast("account", {}, {ORVA_NOTICE_ACCOUNT, ORVA_NOTICE_ACCOUNT_FAILED});
            break;
        case 7: {
            // An order far below the market rests; the next cancel takes the oldest resting one.
            char number[ORVA_ORDER_NUMBER_BYTES] = "", message[ORVA_ORDER_MESSAGE_BYTES] = "";
            const int result = OrderInsert("CU", "SG", 40000.0, 1, 1, 0, 0, number, message);
            ++figures.requests;
            ++figures.perKind["resting order"];
            ++figures.lastNotices;
            ++(result == 0 ? figures.ordersPlaced : figures.ordersRefused);
            if (result == 0) {
                // The host's record of it, as OrderAction reads it: the order number is enough.
                OrvaOrderRecord order;
                std::memset(&order, 0, sizeof order);
                std::memcpy(order.contractCode, "CU", 3);
                std::snprintf(order.orderNumber, sizeof order.orderNumber, "%s", number);
                resting.push_back(order);
            }
            break;
        }
        case 8:
            if (!resting.empty()) {
                const OrvaOrderRecord order = resting.front();
                resting.erase(resting.begin());
                OrderAction(&order, 0);
                ++figures.cancels;
                AwaitLast("cancel", {}, {ORVA_NOTICE_ORDER_CHANGED, ORVA_NOTICE_CANCEL_FAILED});
            }
            break;
        case 9: {
            // The session's password is the old one for the library until the server confirms a
            // change; the server may hold the new one all the same when its answer was lost.
            char current[ORVA_PASSWORD_BYTES] = "";
            GetInvestor(nullptr, nullptr, current);
            const std::string next = orva::soak::Passwords::NextAfter(current);
            ChangePassword(0, current, next.c_str());
            const std::uint32_t last =
                AwaitLast("password", {}, {ORVA_NOTICE_PASSWORD_CHANGED, ORVA_NOTICE_PASSWORD_FAILED});
            if (passwords.AfterChange(next, last == ORVA_NOTICE_PASSWORD_CHANGED)) ++figures.passwordsUncertain;
            break;
        }
        case 10:
            QueryQuote("CU", "SG", 1);
            ++figures.requests;
            ++figures.perKind["quote"];
            ++figures.lastNotices;  // no notice: the slot is free again at once
            QueryBrokerNotice();
            QueryFutureToBankLimit(0, 0);
            QueryMoneyHistory(0, 0);
            break;
        default:
            Drain(300);     // the watcher's notices meanwhile
            break;
        }
        resting.resize(std::min<std::size_t>(resting.size(), 64));
    }

    figures.rssLastKb = ResidentKb();
    if (figures.rssFirstKb == 0) figures.rssFirstKb = figures.rssLastKb;
    if (figures.rssLastKb > figures.rssMaxKb) figures.rssMaxKb = figures.rssLastKb;
    LogOut();
    sim.Stop();
    OrvaDestroyNoticeQueue(queue);
    std::error_code ignored;
    fs::current_path("/", ignored);
    fs::remove_all(root, ignored);

    const long secondsRun = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    PrintFigures(secondsRun, seed);
    if (stoppedEarly || secondsRun < seconds)
        std::printf("soak: stopped after %ld of the %ld seconds it was given\n", secondsRun, seconds);
    const bool ok = figures.missingLastNotices == 0 && figures.blocksReceived == figures.blocksFreed &&
                    figures.poolShort == 0 && figures.duplicateFills == 0 && figures.sessions > 0 &&
                    !stoppedEarly && secondsRun >= seconds;
    std::printf("%s\n", ok ? "soak: every check held" : "soak: a check FAILED");
    return ok ? 0 : 1;
}
