// What the host waits for, measured against the floor of the same exchange done without the library.
//
// Every figure runs the library through its exports against the scripted reply server on loopback,
// and beside it, run for run in turn against the same server, its floors:
//   - the raw fetch: the same request POSTed over one kept-alive libcurl connection with TCP_NODELAY;
//   - for a list, the composed floor: the raw fetch, a plain one-pass parse of the same reply, the
//     hand-off floor for the same number of notices (a thread posting them to this one through a
//     plain ring), and for a list with a state file the same keys written in one file write.
// Each figure is taken over at least 15 runs and printed as its median with p10 and p90; the ratio
// is the library's median over the floor's. Nothing here is asserted: the goals are printed beside.
//
// The idle figure is the CPU that a logged-in session costs: the library's threads and the host's
// reader (this thread). The scripted reply server and the bench's own hand-off thread live in this
// process too; their threads are told apart by when they were started, and their share is printed
// beside it, with the whole process's.
//
// Map of this file:
//   1. Spreads of runs
//   2. The floors: raw POSTs over libcurl, the plain parse, the plain hand-off
//   3. The library: a logged-in session, a request, its end notice
//   4. Replies of a given size
//   5. The figures and main
#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "interface/exports.h"
#include "platform/platform.h"
#include "common/run_stats.h"
#include "protocol/request_catalogue.h"
#include "scripted_server.h"

namespace {

using orva::bench::Interleaved;
using orva::bench::PlainParse;
using orva::bench::Spread;
using orva::bench::SpreadOf;
using orva::bench::Time;
using orva::bench::WithSpread;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using orva::test::ScriptedServer;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// ---------------------------------------------------------------------------------------------
// 1. Spreads: SpreadOf, Time and WithSpread in common/run_stats.h

// ---------------------------------------------------------------------------------------------
// 2. The floors

class RawClient {
public:
    explicit RawClient(const std::string& url) : curl_(curl_easy_init())
    {
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_TCP_NODELAY, 1L);
        curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &RawClient::Sink);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply_);
        headers_ = curl_slist_append(nullptr, "Connection: Keep-Alive");
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    }
    ~RawClient()
    {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }
    const std::string& Post(const std::string& body)
    {
        reply_.clear();
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_perform(curl_);
        return reply_;
    }

private:
    static size_t Sink(char* data, size_t size, size_t count, void* user)
    {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
    }
    CURL* curl_;
    curl_slist* headers_;
    std::string reply_;
};

// The plain parse is PlainParse in common/run_stats.h.

// The hand-off floor: a thread of its own, woken as the request worker is, posts count notices
// through a plain single-producer ring, and this thread reads them. The same thread can post them
// through the library's notice queue instead, for the figure that sets the two side by side, one
// by one as single notices go or in a batch as a list's notices go.
// Time returns the seconds from the wake-up to the last notice read.
class HandOff {
public:
    HandOff() : queue_(OrvaCreateNoticeQueue()), thread_([this] { Run(); }) {}
    ~HandOff()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        OrvaDestroyNoticeQueue(queue_);
    }
    double Time(int count, bool throughQueue = false, bool inBatch = false)
    {
        const auto start = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            toPost_ = count;
            throughQueue_ = throughQueue;
            inBatch_ = inBatch;
        }
        wake_.notify_one();
        if (throughQueue) {
            OrvaNotice notice;
            for (int i = 0; i < count; ++i) OrvaNextNotice(queue_, 5000, &notice);
            return Seconds(start);
        }
        std::size_t read = head_.load(std::memory_order_relaxed);
        for (int i = 0; i < count; ++i) {
            while (tail_.load(std::memory_order_acquire) == read) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            sink_ = ring_[read % kCells].wParam;
            head_.store(++read, std::memory_order_release);
        }
        return Seconds(start);
    }

private:
    static constexpr std::size_t kCells = 1 << 15;
    void Run()
    {
        for (;;) {
            int count;
            bool throughQueue, inBatch;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || toPost_ > 0; });
                if (stop_) return;
                count = toPost_;
                throughQueue = throughQueue_;
                inBatch = inBatch_;
                toPost_ = 0;
            }
            if (throughQueue) {
                if (inBatch) plat::BeginNoticeBatch();
                for (int i = 0; i < count; ++i)
                    plat::PostNotice(queue_, 0x400, 0x0B, static_cast<std::uintptr_t>(i));
                if (inBatch) plat::EndNoticeBatch(true);
                continue;
            }
            std::size_t write = tail_.load(std::memory_order_relaxed);
            for (int i = 0; i < count; ++i) {
                while (write - head_.load(std::memory_order_acquire) == kCells) {}
                ring_[write % kCells] = OrvaNotice{0x400, 0x0B, static_cast<std::uintptr_t>(i)};
                tail_.store(++write, std::memory_order_release);
            }
        }
    }
    std::unique_ptr<OrvaNotice[]> ring_{new OrvaNotice[kCells]};
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::atomic<std::size_t> head_{0};
    std::uintptr_t sink_ = 0;
    std::uintptr_t queue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    int toPost_ = 0;
    bool throughQueue_ = false;
    bool inBatch_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// 3. The library

class Session {
public:
    explicit Session(ScriptedServer& server)
    {
        char pattern[] = "/tmp/orva-bench-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ + "/HOST/CFG");
        fs::create_directories(root_ + "/HOST/bin");
        if (chdir((root_ + "/HOST/bin").c_str()) != 0) std::perror("chdir");
        std::ofstream(root_ + "/HOST/CFG/user.ini", std::ios::binary) << "[veld]\r\nserver=0\r\n";
        std::ofstream(root_ + "/HOST/CFG/Consign.ini", std::ios::binary)
            << "[veld]\r\ns1=bench\r\ns1t=1\r\ns1a=" << server.Url() << "\r\n";
        server.SetDefault("userlogin", {"<RETCODE>4242</RETCODE><NAME>bench</NAME>\n"});
        server.SetDefault("sys_time_query", {"<RETCODE>0</RETCODE><CU_D>2012-04-18</CU_D><CU_T>07:30:00</CU_T>\n"});
        queue_ = OrvaCreateNoticeQueue();
        loggedIn_ = TradeInitialize(queue_, 0x0465, 0, "8001", "pw", 0, "..\\CFG\\user.ini") == 0;
        Drain(0);
    }
    ~Session()
    {
        TradeFinalize();
        OrvaDestroyNoticeQueue(queue_);
        if (chdir("/") == 0) {
            std::error_code ignored;
            fs::remove_all(root_, ignored);
        }
    }
    bool LoggedIn() const { return loggedIn_; }
    std::string UserFolder() const { return root_ + "/HOST/CFG/8001/"; }

    // Waits for notice code with lParam 0 (an end of list, or a bare notice) or its failure notice,
    // giving every block back on the way. The account's one notice carries its record: for it, any
    // notice of the code ends the wait.
    bool WaitForEnd(std::uint32_t code)
    {
        OrvaNotice notice;
        while (OrvaNextNotice(queue_, 5000, &notice) == 1) {
            if (notice.lParam != 0) TraderDllFree(reinterpret_cast<void*>(notice.lParam));
            if (notice.wParam == code && (notice.lParam == 0 || code == 0x0A)) return true;
            if (notice.wParam == code + 0x40000) return true;
        }
        return false;
    }
    void Drain(std::uint32_t waitMs)
    {
        OrvaNotice notice;
        while (OrvaNextNotice(queue_, waitMs, &notice) == 1)
            if (notice.lParam != 0) TraderDllFree(reinterpret_cast<void*>(notice.lParam));
    }

private:
    std::string root_;
    std::uintptr_t queue_ = 0;
    bool loggedIn_ = false;
};

// ---------------------------------------------------------------------------------------------
// 4. Replies

std::string ListReply(const std::string& records)
{
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<KORA_MOBILE>\n<REP>\n<RETCODE>0</RETCODE>\n" + records +
           "</REP>\n</KORA_MOBILE>\n";
}

// Order records; the lacking form leaves out BAL and WD_T, which every record is read for. price
// is the order's price: the submission's twin has 4000.00, the day's other orders other prices.
std::string OrderRecords(int count, bool lacking, int firstNumber = 1, const char* price = nullptr)
{
    std::string records;
    char otherPrice[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(otherPrice, sizeof otherPrice, "%d.00", 3000 + i % 900);
        records += "<REC><OR_N>" + std::to_string(firstNumber + i) +
                   "</OR_N><TIME>2012-04-18 09:30:00</TIME><TYPE>1</TYPE><SE_F>1</SE_F>"
                   "<CO_I>99AG1212</CO_I><PRI>" +
                   (price ? price : otherPrice) + "</PRI><QTY>2</QTY>";
        if (!lacking) records += "<BAL>2</BAL><WD_T>0</WD_T>";
        records += "<STA>1</STA></REC>\n";
    }
    return records;
}

// Positions held on both sides: each record is two notices, the long side and the short.
std::string Positions(int count)
{
    std::string records;
    for (int i = 0; i < count; ++i) {
        records += "<REC><CO_I>99C" + std::to_string(100000 + i) +
                   "</CO_I><BU_H>3</BU_H><BU_A>12.5</BU_A><SE_H>1</SE_H><SE_A>13.5</SE_A></REC>\n";
    }
    return ListReply(records);
}

std::string Contracts(int count)
{
    std::string records;
    for (int i = 0; i < count; ++i) {
        records += "<REC><MA_I>SG</MA_I><CO_I>C" + std::to_string(100000 + i) +
                   "</CO_I><CO_N>contract</CO_N><CT_S>10</CT_S><SPREAD>0.5</SPREAD><STA>0</STA></REC>\n";
    }
    return ListReply(records);
}

std::string Trades(int count)
{
    std::string records;
    for (int i = 0; i < count; ++i) {
        records += "<REC><TR_N>" + std::to_string(500000 + i) + "</TR_N><OR_N>" + std::to_string(1 + i / 2) +
                   "</OR_N><TI>2012-04-18 09:30:00</TI><TY>1</TY><SE_F>2</SE_F><CO_I>99AG1212</CO_I>"
                   "<PR>4000.00</PR><QTY>1</QTY></REC>\n";
    }
    return ListReply(records);
}

const char kAccountInfo[] =
    "<RETCODE>0</RETCODE><CDS><CD>01</CD></CDS><IF>500000</IF><CM>12000</CM><CF>-350</CF><RM>24060</RM>"
    "<RF>-240</RF><OR_F>0</OR_F><OT_F>0</OT_F><UF>475664.00</UF><FEE>36</FEE><PL>0</PL><EQT>499724</EQT>"
    "<IOF>0</IOF><HPF>-240</HPF><OC>0</OC><PGF>0</PGF>\n";

const char kFirmInfo[] = "<RETCODE>0</RETCODE><CDS><CD>01</CD></CDS><UF>1000.00</UF>\n";

// The floor of the account: its statement (about 500 bytes) written in one file write.
void WriteStatementOnce(const std::string& path)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(500, 's');
}

// The floor of a list with a state file: the keys written in one file write.
void WriteKeysOnce(const std::string& path, int count)
{
    std::string text = "[order]\r\n";
    for (int i = 0; i < count; ++i) text += std::to_string(i + 1) + "=1\r\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// ---------------------------------------------------------------------------------------------
// 5. Figures

struct Row {
    std::string figure;
    Spread floor;  // median 0: no floor
    Spread library;
    std::string goal;
    std::string value = {};  // a figure that is not a time (a CPU share, a spread)
};

std::vector<Row> rows;

void Print()
{
    std::printf("\n%-58s %-32s %-32s %7s  %s\n", "figure", "floor: median [p10, p90]",
                "library: median [p10, p90]", "ratio", "goal");
    for (const Row& r : rows) {
        char ratio[32] = "-";
        if (!r.value.empty()) std::snprintf(ratio, sizeof ratio, "%s", r.value.c_str());
        else if (r.floor.median > 0 && r.library.median > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", r.library.median / r.floor.median);
        std::printf("%-58s %-32s %-32s %7s  %s\n", r.figure.c_str(), WithSpread(r.floor).c_str(),
                    WithSpread(r.library).c_str(), ratio, r.goal.c_str());
    }
}

template <class Floor, class Library>
Interleaved Interleave(int repeats, Floor floorRun, Library libraryRun)
{
    Interleaved runs;
    for (int i = 0; i < repeats; ++i) {
        runs.floorParts.push_back(floorRun());
        const double library = libraryRun();
        if (library < 0) {
            runs.library.clear();
            return runs;
        }
        runs.library.push_back(library);
    }
    return runs;
}

// One library request and the wait for its end notice; below 0 when no end came.
template <class Request>
double LibraryRun(Session& session, std::uint32_t endCode, Request request)
{
    const auto start = Clock::now();
    request();
    return session.WaitForEnd(endCode) ? Seconds(start) : -1.0;
}

double Timed(const std::function<void()>& step)
{
    const auto start = Clock::now();
    step();
    return Seconds(start);
}

// A list's two rows: against the floor of its first parts (the raw fetch, and what the figure names
// with it) and against the composed floor of all its parts.
void ListRows(const std::string& figure, const Interleaved& runs, std::size_t baseParts,
              const std::string& baseName, const std::string& baseGoal, const std::string& composedGoal)
{
    rows.push_back({figure + " vs " + baseName, runs.Floor(baseParts), runs.Library(), baseGoal});
    rows.push_back({"   the same vs its composed floor", runs.Floor(), runs.Library(), composedGoal});
}

std::string SpreadRatio(const Spread& s)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", s.p10 > 0 ? s.p90 / s.p10 : 0.0);
    return text;
}

constexpr int kListRuns = 15;

// The CPU seconds that each thread of this process has used so far, by thread id (from the
// scheduler's count, in nanoseconds).
std::map<int, double> ThreadCpu()
{
    std::map<int, double> cpu;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/task", error)) {
        const int id = std::atoi(entry.path().filename().c_str());
        std::ifstream stats(entry.path() / "schedstat");
        unsigned long long ns = 0;
        if (id > 0 && stats >> ns) cpu[id] = static_cast<double>(ns) * 1e-9;
    }
    return cpu;
}

std::set<int> ThreadIds()
{
    std::set<int> ids;
    for (const auto& thread : ThreadCpu()) ids.insert(thread.first);
    return ids;
}

// The ids of the threads started since before was taken, once no more have started for 100 ms:
// the reply server starts its pool of threads on a thread of its own, after it has begun to listen.
std::set<int> StartedSince(const std::set<int>& before)
{
    std::set<int> now = ThreadIds();
    for (int quiet = 0, waited = 0; quiet < 5 && waited < 200; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::set<int> later = ThreadIds();
        quiet = later == now ? quiet + 1 : 0;
        now = std::move(later);
    }
    std::set<int> started;
    for (int id : now)
        if (before.count(id) == 0) started.insert(id);
    return started;
}

double CpuOf(const std::set<int>& threads, const std::map<int, double>& before, const std::map<int, double>& after)
{
    double seconds = 0;
    for (int id : threads) {
        const auto a = after.find(id), b = before.find(id);
        if (a != after.end()) seconds += a->second - (b != before.end() ? b->second : 0.0);
    }
    return seconds;
}

double ProcessCpu()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

std::string Share(double seconds, double wall)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f%%", 100.0 * seconds / wall);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    int idleSeconds = 60;
    // --only picks figures by their number (e.g. --only 1,6), for a profile of one path.
    std::vector<int> only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--idle-seconds") == 0 && i + 1 < argc) idleSeconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            if (!orva::bench::ReadFigureList(argv[++i], &only)) {
                std::fprintf(stderr, "orva-request-bench: --only takes figure numbers, e.g. 1,6\n");
                return 2;
            }
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: orva-request-bench [--idle-seconds N] [--only N[,N...]]\n");
            return 0;
        } else {
            std::fprintf(stderr, "orva-request-bench: unknown option '%s'\n", argv[i]);
            return 2;
        }
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Whose threads are whose, for the idle figure: the reply server's start with it, the bench's
    // hand-off thread with the hand-off, and the library's with the session or later.
    const std::set<int> hostThreads = ThreadIds();
    ScriptedServer server;
    RawClient raw(server.Url());
    const std::set<int> serverThreads = StartedSince(hostThreads);
    HandOff handOff;
    std::set<int> benchThreads = StartedSince(hostThreads);
    for (int id : serverThreads) benchThreads.erase(id);
    Session session(server);
    if (!session.LoggedIn()) {
        std::fprintf(stderr, "orva-request-bench: the log-in failed\n");
        return 1;
    }
    const std::string positionBody = orva::FormHoldingQuery("8001", "4242", "", "", "");
    const std::string orderBody = orva::FormMyWeekOrderQuery("8001", "4242", "", "", "", "", "");
    const std::string contractBody = orva::FormQueryCommodity("8001", "4242", "");
    const std::string firmBody = orva::FormFirmInfo("8001", "4242");
    const std::string tradeBody = orva::FormQueryTrade("8001", "4242");
    const std::string scratch = session.UserFolder() + "bench-floor.ini";
    auto wanted = [&](int figure) { return orva::bench::FigureWanted(only, figure); };

    // 0. The hand-off alone: the library's notice queue beside the plain ring.
    if (wanted(0)) {
        std::vector<double> ring, queue, batched;
        for (int i = 0; i < 31; ++i) {
            ring.push_back(handOff.Time(10001));
            queue.push_back(handOff.Time(10001, true));
            batched.push_back(handOff.Time(10001, true, true));
        }
        rows.push_back({"0. 10,001 notices handed to the host: queue vs plain ring", SpreadOf(ring),
                        SpreadOf(queue), "(reported)"});
        rows.push_back({"   the same in one batch, as a list posts them", SpreadOf(ring), SpreadOf(batched),
                        "(reported)"});
    }

    // 1. Request overhead: a one-position list touches no file, and an unchanged one-order list
    // leaves its file as it is.
    server.SetDefault("holding_query", {Positions(1)});
    if (wanted(1)) {
        const Interleaved runs = Interleave(
            301, [&] { return std::vector<double>{Timed([&] { raw.Post(positionBody); })}; },
            [&] { return LibraryRun(session, 0x0B, [] { QueryInvestorPosition(1); }); });
        rows.push_back({"1. QueryInvestorPosition(1), one position, vs raw POST", runs.Floor(),
                        runs.Library(), "<= 1.3"});
    }
    server.SetDefault("my_weekorder_query", {ListReply(OrderRecords(1, false))});
    if (wanted(1)) {
        const Interleaved runs = Interleave(
            301, [&] { return std::vector<double>{Timed([&] { raw.Post(orderBody); })}; },
            [&] { return LibraryRun(session, 0x0D, [] { QueryOrder(1); }); });
        rows.push_back(
            {"   QueryOrder(1), list unchanged, vs raw POST", runs.Floor(), runs.Library(), "<= 1.5"});
    }

    // 2. 5,000 positions, two notices a record.
    if (wanted(2)) {
        const std::string reply = Positions(5000);
        server.SetDefault("holding_query", {reply});
        const Interleaved runs = Interleave(
            kListRuns,
            [&] {
                return std::vector<double>{Timed([&] { raw.Post(positionBody); }),
                                           Timed([&] { PlainParse(reply); }), handOff.Time(2 * 5000 + 1)};
            },
            [&] { return LibraryRun(session, 0x0B, [] { QueryInvestorPosition(1); }); });
        ListRows("2. 5,000 positions (both sides)", runs, 1, "raw fetch", "<= 7", "<= 1.3");
        rows.push_back(
            {"   the same: p90 / p10 of the library's runs", {}, {}, "<= 1.5", SpreadRatio(runs.Library())});
    }

    // 3. 5,000 orders, with and without BAL and WD_T: the list and its one file.
    for (bool lacking : {false, true}) {
        if (!wanted(3)) break;
        const std::string reply = ListReply(OrderRecords(5000, lacking));
        server.SetDefault("my_weekorder_query", {reply});
        const Interleaved runs = Interleave(
            kListRuns,
            [&] {
                return std::vector<double>{Timed([&] { raw.Post(orderBody); }),
                                           Timed([&] { WriteKeysOnce(scratch, 5000); }),
                                           Timed([&] { PlainParse(reply); }), handOff.Time(5001)};
            },
            [&] { return LibraryRun(session, 0x0D, [] { QueryOrder(1); }); });
        ListRows(std::string("3. 5,000 orders") + (lacking ? " lacking BAL and WD_T" : ""), runs, 2,
                 "fetch + one write", "<= 2", "<= 1.3");
    }

    // 4. 2,000 contracts, and the firm information the list also asks for.
    if (wanted(4)) {
        const std::string reply = Contracts(2000);
        server.SetDefault("querycommodity", {reply});
        server.SetDefault("firm_info", {kFirmInfo});
        const Interleaved runs = Interleave(
            kListRuns,
            [&] {
                return std::vector<double>{Timed([&] {
                                               raw.Post(contractBody);
                                               raw.Post(firmBody);
                                           }),
                                           Timed([&] { PlainParse(reply); }), handOff.Time(2001)};
            },
            [&] { return LibraryRun(session, 0x08, [] { QueryContract(); }); });
        ListRows("4. 2,000 contracts", runs, 1, "raw fetch + firm_info", "<= 3.5", "<= 1.3");
    }

    // 5. 5,000 fills: the list, its file of reported fills and the close-today marks it reads.
    if (wanted(5)) {
        const std::string reply = Trades(5000);
        server.SetDefault("querytrade", {reply});
        const Interleaved runs = Interleave(
            kListRuns,
            [&] {
                return std::vector<double>{Timed([&] { raw.Post(tradeBody); }),
                                           Timed([&] { WriteKeysOnce(scratch, 5000); }),
                                           Timed([&] { PlainParse(reply); }), handOff.Time(5001)};
            },
            [&] { return LibraryRun(session, 0x0C, [] { QueryTrade(0, 0, 1); }); });
        ListRows("5. 5,000 fills", runs, 2, "fetch + one write", "(reported)", "<= 1.3");
    }

    // 6. A submission among 5,000 orders of the day: the submit, and the list read to find the new
    // order, the one twin of the submission among 5,000 other orders that are known already.
    for (int others : {50, 5000}) {
        if (!wanted(6)) break;
        server.SetDefault("ordersubmit", {"<RETCODE>0</RETCODE>\n"});
        orva::OrderSubmitFields fields;
        fields.customerId = "800101";
        fields.buySell = "1";
        fields.commodityId = "99AG1212";
        fields.price = "4000.00";
        fields.qty = "2";
        fields.settleBasis = "1";
        fields.closeMode = "2";
        fields.timeFlag = "2";
        const std::string submitBody = orva::FormOrderSubmit("8001", "4242", fields);
        const std::string known = OrderRecords(others, false);
        server.SetDefault("my_weekorder_query", {ListReply(known)});
        QueryOrder(1);
        session.WaitForEnd(0x0D);
        int fresh = 1000000;
        const Interleaved runs = Interleave(
            kListRuns,
            [&] {
                server.SetDefault("my_weekorder_query",
                                  {ListReply(known + OrderRecords(1, false, fresh, "4000.00"))});
                return std::vector<double>{Timed([&] {
                    raw.Post(submitBody);
                    raw.Post(orderBody);
                })};
            },
            [&] {
                server.SetDefault("my_weekorder_query",
                                  {ListReply(known + OrderRecords(1, false, ++fresh, "4000.00"))});
                char number[128] = {}, message[256] = {};
                const double seconds =
                    Timed([&] { OrderInsert("AG1212", "SG", 4000.0, 2, 1, 0, 0, number, message); });
                session.Drain(0);
                if (std::strcmp(number, std::to_string(fresh).c_str()) != 0) {
                    std::fprintf(stderr, "orva-request-bench: OrderInsert found order '%s', not %d\n", number,
                                 fresh);
                }
                return seconds;
            });
        rows.push_back(
            {"6. OrderInsert, one twin among " + std::to_string(others) + " other orders, vs two raw trips",
             runs.Floor(), runs.Library(), others >= 5000 ? "<= 2" : "(reported)"});
    }

    // 7. The account, which writes its statement in the current folder.
    server.SetDefault("firm_info", {kAccountInfo});
    if (wanted(7)) {
        const Interleaved runs = Interleave(
            101,
            [&] {
                return std::vector<double>{Timed([&] {
                    raw.Post(firmBody);
                    WriteStatementOnce("bench-statement.txt");
                })};
            },
            [&] { return LibraryRun(session, 0x0A, [] { QueryTradingAccount(nullptr, 1); }); });
        rows.push_back(
            {"7. QueryTradingAccount vs raw POST + one write", runs.Floor(), runs.Library(), "(reported)"});
    }

    // 8. Idle cost of a logged-in session: the market watch's rounds.
    // The session's share is the whole process's less the reply server's and the bench's threads,
    // so that whatever the library starts or ends meanwhile (and the host's reader) counts as its.
    if (idleSeconds > 0 && wanted(8)) {
        const std::map<int, double> threadsBefore = ThreadCpu();
        const double processBefore = ProcessCpu();
        const auto start = Clock::now();
        session.Drain(static_cast<std::uint32_t>(idleSeconds) * 1000);
        const double wall = Seconds(start);
        const double process = ProcessCpu() - processBefore;
        const std::map<int, double> threadsAfter = ThreadCpu();
        const double serverCpu = CpuOf(serverThreads, threadsBefore, threadsAfter);
        const double benchCpu = CpuOf(benchThreads, threadsBefore, threadsAfter);
        rows.push_back({"8. idle session: CPU of one core over " + std::to_string(idleSeconds) + " s",
                        {},
                        {},
                        "< 0.5%",
                        Share(std::max(0.0, process - serverCpu - benchCpu), wall)});
        rows.push_back({"   beside it: the reply server (" + std::to_string(serverThreads.size()) +
                            " threads in this process)",
                        {}, {}, "(reported)", Share(serverCpu, wall)});
        rows.push_back({"   beside it: the bench's own hand-off thread", {}, {}, "(reported)", Share(benchCpu, wall)});
        rows.push_back({"   the whole process", {}, {}, "(reported)", Share(process, wall)});
    }

    Print();
    curl_global_cleanup();
    return 0;
}
