// What the host waits for under wine: the shipped OrvaTrader.dll, loaded by a Windows host with a
// message-only window, against the native scripted reply server on loopback; beside it, run for run
// in turn against the same server, the floors:
//   - the raw fetch: the same request POSTed over one kept-alive WinInet connection from this
//     process, its reply read in 64 KiB pieces;
//   - the hand-off floor: a thread of this process posting the list's number of window messages to
//     the host's window, and the host's thread taking them;
//   - for a list, the composed floor: the raw fetch, a plain one-pass parse of the same reply, the
//     hand-off floor, and for a list with a state file the same keys written in one file write.
// Each figure is taken over at least 15 runs and printed as its median with p10 and p90; nothing is
// asserted.
//
// The scripted server answers each request name from a queue written in a script, so the script
// must list the replies in the order this program asks for them. The program therefore runs twice
// over the same plan: once with --write-script FILE, which only writes the replies in order, and
// once against the server started on that script (ORVA_TEST_URL names it), which runs the figures.
//
//   orva-request-bench-win32.exe --write-script FILE
//   orva-request-bench-win32.exe --dll PATH --root FOLDER
//
// Map of this file:
//   1. Spreads of runs
//   2. The floors: raw POSTs over WinInet, the plain parse, the hand-off through PostMessage
//   3. The library: the DLL, its host window and its notices
//   4. Replies of a given size
//   5. The plan of figures, run or written as a script
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "orvatrader.h"
#include "common/run_stats.h"
#include "protocol/request_catalogue.h"

namespace {

using orva::bench::Interleaved;
using orva::bench::PlainParse;
using orva::bench::Spread;
using orva::bench::SpreadOf;
using orva::bench::Time;
using orva::bench::WithSpread;

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// ---------------------------------------------------------------------------------------------
// 1. Spreads: SpreadOf, Time and WithSpread in common/run_stats.h

// ---------------------------------------------------------------------------------------------
// 2. The floors

class RawClient {
public:
    explicit RawClient(const std::string& url)
    {
        char host[256] = {}, path[1024] = {};
        URL_COMPONENTSA parts = {};
        parts.dwStructSize = sizeof parts;
        parts.lpszHostName = host;
        parts.dwHostNameLength = sizeof host;
        parts.lpszUrlPath = path;
        parts.dwUrlPathLength = sizeof path;
        if (!InternetCrackUrlA(url.c_str(), 0, 0, &parts)) return;
        path_ = path[0] != '\0' ? path : "/";
        session_ = InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        connection_ = InternetConnectA(session_, host, parts.nPort, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    }
    ~RawClient()
    {
        if (connection_ != nullptr) InternetCloseHandle(connection_);
        if (session_ != nullptr) InternetCloseHandle(session_);
    }
    bool Ready() const { return connection_ != nullptr; }

    // One POST on the kept-alive connection, the reply read in 64 KiB pieces, as many as it takes.
    const std::string& Post(const std::string& body)
    {
        reply_.clear();
        HINTERNET request = HttpOpenRequestA(connection_, "POST", path_.c_str(), "HTTP/1.0", nullptr, nullptr,
                                             INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTO_REDIRECT |
                                                 INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_RELOAD,
                                             0);
        if (request == nullptr) return reply_;
        static const char kHeaders[] = "Connection: Keep-Alive\r\n";
        if (HttpSendRequestA(request, kHeaders, sizeof kHeaders - 1, const_cast<char*>(body.data()),
                             static_cast<DWORD>(body.size()))) {
            static char buffer[65536];
            for (;;) {
                DWORD got = 0;
                if (!InternetReadFile(request, buffer, sizeof buffer, &got) || got == 0) break;
                reply_.append(buffer, got);
            }
        }
        InternetCloseHandle(request);
        return reply_;
    }

private:
    HINTERNET session_ = nullptr;
    HINTERNET connection_ = nullptr;
    std::string path_;
    std::string reply_;
};

// ---------------------------------------------------------------------------------------------
// 3. The library

constexpr UINT kNoticeMessage = WM_APP + 7;

struct Dll {
#define ORVA_BENCH_POINTER(result, name, parameters) OrvaFn_##name name = nullptr;
    ORVA_TRADER_EXPORTS(ORVA_BENCH_POINTER)
#undef ORVA_BENCH_POINTER
    HMODULE module = nullptr;

    bool Load(const std::string& path)
    {
        module = LoadLibraryA(path.c_str());
        if (module == nullptr) return false;
#define ORVA_BENCH_RESOLVE(result, name, parameters) \
    name = reinterpret_cast<OrvaFn_##name>(reinterpret_cast<void*>(GetProcAddress(module, #name)));
        ORVA_TRADER_EXPORTS(ORVA_BENCH_RESOLVE)
#undef ORVA_BENCH_RESOLVE
        return TradeInitialize != nullptr;
    }
};

Dll dll;

// Pumps the window's messages until a notice of code with lParam 0 (an end of list) or the code's
// failure notice has arrived, giving every block back on the way. False after five seconds without.
bool WaitForEnd(std::uint32_t code)
{
    const DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message != kNoticeMessage) {
                DispatchMessageA(&msg);
                continue;
            }
            const std::uint32_t got = static_cast<std::uint32_t>(msg.wParam);
            const std::uintptr_t lParam = static_cast<std::uintptr_t>(msg.lParam);
            if (lParam > 0xFFFF) dll.TraderDllFree(reinterpret_cast<void*>(lParam));
            if ((got == code && lParam == 0) || got == code + 0x40000) return true;
        }
        if (GetTickCount() - start > 5000) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
}

void DrainFor(DWORD ms)
{
    const DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == kNoticeMessage && static_cast<std::uintptr_t>(msg.lParam) > 0xFFFF)
                dll.TraderDllFree(reinterpret_cast<void*>(msg.lParam));
            else if (msg.message != kNoticeMessage)
                DispatchMessageA(&msg);
        }
        if (ms == 0) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < ms);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

// The hand-off floor: a thread of its own, woken by an event as the request worker is, posts count
// messages to the host's window, and this thread takes them from its queue. Returns the seconds
// from the wake-up to the last message taken.
constexpr UINT kHandOffMessage = WM_APP + 8;

class HandOff {
public:
    explicit HandOff(HWND window) : window_(window), wake_(CreateEventA(nullptr, FALSE, FALSE, nullptr))
    {
        thread_ = CreateThread(nullptr, 0, &HandOff::Run, this, 0, nullptr);
    }
    ~HandOff()
    {
        count_ = -1;
        SetEvent(wake_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(wake_);
    }
    double Time(int count)
    {
        const double start = Now();
        count_ = count;
        SetEvent(wake_);
        int taken = 0;
        MSG msg;
        while (taken < count && GetMessageA(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == kHandOffMessage)
                ++taken;
            else if (msg.message == kNoticeMessage && static_cast<std::uintptr_t>(msg.lParam) > 0xFFFF)
                dll.TraderDllFree(reinterpret_cast<void*>(msg.lParam));
            else if (msg.message != kNoticeMessage)
                DispatchMessageA(&msg);
        }
        return Now() - start;
    }

private:
    static DWORD WINAPI Run(void* self)
    {
        auto* handOff = static_cast<HandOff*>(self);
        for (;;) {
            WaitForSingleObject(handOff->wake_, INFINITE);
            const int count = handOff->count_;
            if (count < 0) return 0;
            for (int i = 0; i < count; ++i) {
                // A full message queue refuses a post; the host's thread empties it meanwhile.
                while (!PostMessageA(handOff->window_, kHandOffMessage, 0x0B, static_cast<LPARAM>(i)))
                    Sleep(0);
            }
        }
    }
    HWND window_;
    HANDLE wake_;
    HANDLE thread_ = nullptr;
    volatile LONG count_ = 0;
};

bool WriteFile(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

// ---------------------------------------------------------------------------------------------
// 4. Replies (the same as the native bench's)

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
                   std::string(price ? price : otherPrice) + "</PRI><QTY>2</QTY>";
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
    for (int i = 0; i < count; ++i)
        records += "<REC><MA_I>SG</MA_I><CO_I>C" + std::to_string(100000 + i) +
                   "</CO_I><CO_N>contract</CO_N><CT_S>10</CT_S><SPREAD>0.5</SPREAD><STA>0</STA></REC>\n";
    return ListReply(records);
}

void WriteKeysOnce(const std::string& path, int count)
{
    std::string text = "[order]\r\n";
    for (int i = 0; i < count; ++i) text += std::to_string(i + 1) + "=1\r\n";
    WriteFile(path, text);
}

// ---------------------------------------------------------------------------------------------
// 5. The plan

struct Row {
    std::string figure;
    Spread floor;  // median 0: no floor
    Spread library;
    std::string goal;
};

double Timed(const std::function<void()>& step)
{
    const double start = Now();
    step();
    return Now() - start;
}

class Plan {
public:
    // Script mode: the replies are written, nothing is sent.
    explicit Plan(std::FILE* script) : script_(script) {}
    Plan(RawClient* raw, HandOff* handOff, const std::string& userFolder)
        : raw_(raw), handOff_(handOff), userFolder_(userFolder)
    {}

    // A reply that answers its name whenever no queued one is left.
    void Default(const std::string& name, const std::string& body) { Entry(name, body, true); }
    // One queued reply. In script mode it is written; in the run it has been, and nothing is done.
    void Queue(const std::string& name, const std::string& reply)
    {
        if (script_ != nullptr) Entry(name, reply, false);
    }

    // Runs the floor and the library in turn, repeats times. replies(i) queues, in script mode, the
    // replies that run i of both asks for, in the order it asks.
    Interleaved Interleave(int repeats, const std::function<void(int)>& replies,
                           const std::function<std::vector<double>()>& floorRun,
                           const std::function<double()>& libraryRun)
    {
        Interleaved runs;
        for (int i = 0; i < repeats; ++i) {
            if (script_ != nullptr) {
                replies(i);
                continue;
            }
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
    bool Running() const { return script_ == nullptr; }
    RawClient& Raw() { return *raw_; }
    HandOff& Hand() { return *handOff_; }
    const std::string& UserFolder() const { return userFolder_; }

private:
    void Entry(const std::string& name, const std::string& body, bool isDefault)
    {
        if (script_ == nullptr) return;
        std::fprintf(script_, "reply %s%s\n", name.c_str(), isDefault ? " default" : "");
        std::size_t at = 0;
        while (at < body.size()) {
            std::size_t end = body.find('\n', at);
            if (end == std::string::npos) end = body.size();
            if (body[at] == '.') std::fputc('.', script_);
            std::fwrite(body.data() + at, 1, end - at, script_);
            std::fputc('\n', script_);
            at = end + 1;
        }
        std::fputs(".\n", script_);
    }

    std::FILE* script_ = nullptr;
    RawClient* raw_ = nullptr;
    HandOff* handOff_ = nullptr;
    std::string userFolder_;
};

// One library request and the wait for its end notice; below 0 when no end came.
double LibraryRun(std::uint32_t endCode, const std::function<void()>& request)
{
    const double start = Now();
    request();
    return WaitForEnd(endCode) ? Now() - start : -1.0;
}

constexpr int kListRuns = 15;

// --only picks figures by their number (e.g. --only 5), for a profile of one path; both runs of the
// program, the one that writes the script and the one that runs it, must be given the same.
std::vector<int> onlyFigures;
bool Wanted(int figure)
{
    return orva::bench::FigureWanted(onlyFigures, figure);
}

std::vector<Row> RunPlan(Plan& plan)
{
    std::vector<Row> rows;
    plan.Default("userlogin", "<RETCODE>4242</RETCODE><NAME>bench</NAME>\n");
    plan.Default("sys_time_query", "<RETCODE>0</RETCODE><CU_D>2012-04-18</CU_D><CU_T>07:30:00</CU_T>\n");
    plan.Default("firm_info", "<RETCODE>0</RETCODE><CDS><CD>01</CD></CDS><UF>1000.00</UF>\n");
    plan.Default("ordersubmit", "<RETCODE>0</RETCODE>\n");

    // The request bodies as the library's catalogue forms them.
    const std::string positionBody = orva::FormHoldingQuery("8001", "4242", "", "", "");
    const std::string orderBody = orva::FormMyWeekOrderQuery("8001", "4242", "", "", "", "", "");
    const std::string contractBody = orva::FormQueryCommodity("8001", "4242", "");
    const std::string firmBody = orva::FormFirmInfo("8001", "4242");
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
    const std::string scratch = plan.UserFolder() + "bench-floor.ini";

    // 0. The hand-off alone.
    if (plan.Running() && Wanted(0)) {
        std::vector<double> times;
        for (int i = 0; i < kListRuns; ++i) times.push_back(plan.Hand().Time(10001));
        rows.push_back(
            {"0. hand-off floor: 10,001 messages posted by a thread", SpreadOf(times), {}, "(reported)"});
    }

    // 1. Request overhead: a one-position list touches no file, and an unchanged one-order list
    // leaves its file as it is.
    if (Wanted(1)) {
        const std::string reply = Positions(1);
        const Interleaved runs = plan.Interleave(
            101,
            [&](int) {
                plan.Queue("holding_query", reply);
                plan.Queue("holding_query", reply);
            },
            [&] { return std::vector<double>{Timed([&] { plan.Raw().Post(positionBody); })}; },
            [&] { return LibraryRun(0x0B, [] { dll.QueryInvestorPosition(1); }); });
        rows.push_back({"1. QueryInvestorPosition(1), one position, vs raw POST", runs.Floor(),
                        runs.Library(), "(reported)"});
    }
    if (Wanted(1)) {
        const std::string reply = ListReply(OrderRecords(1, false));
        const Interleaved runs = plan.Interleave(
            101,
            [&](int) {
                plan.Queue("my_weekorder_query", reply);
                plan.Queue("my_weekorder_query", reply);
            },
            [&] { return std::vector<double>{Timed([&] { plan.Raw().Post(orderBody); })}; },
            [&] { return LibraryRun(0x0D, [] { dll.QueryOrder(1); }); });
        rows.push_back(
            {"   QueryOrder(1), list unchanged, vs raw POST", runs.Floor(), runs.Library(), "(reported)"});
    }

    // 2. 5,000 positions, two notices a record.
    if (Wanted(2)) {
        const std::string reply = Positions(5000);
        const Interleaved runs = plan.Interleave(
            kListRuns,
            [&](int) {
                plan.Queue("holding_query", reply);
                plan.Queue("holding_query", reply);
            },
            [&] {
                return std::vector<double>{Timed([&] { plan.Raw().Post(positionBody); }),
                                           plan.Hand().Time(2 * 5000 + 1), Timed([&] { PlainParse(reply); })};
            },
            [&] { return LibraryRun(0x0B, [] { dll.QueryInvestorPosition(1); }); });
        rows.push_back(
            {"2. 5,000 positions (both sides) vs raw fetch", runs.Floor(1), runs.Library(), "(reported)"});
        rows.push_back({"   the same vs fetch + hand-off floor", runs.Floor(2), runs.Library(), "<= 1.15"});
        rows.push_back({"   the same vs its composed floor", runs.Floor(), runs.Library(), "(reported)"});
    }

    // 3. 5,000 orders, with and without BAL and WD_T.
    for (bool lacking : {false, true}) {
        if (!Wanted(3)) break;
        const std::string reply = ListReply(OrderRecords(5000, lacking));
        const Interleaved runs = plan.Interleave(
            kListRuns,
            [&](int) {
                plan.Queue("my_weekorder_query", reply);
                plan.Queue("my_weekorder_query", reply);
            },
            [&] {
                return std::vector<double>{Timed([&] { plan.Raw().Post(orderBody); }), plan.Hand().Time(5001),
                                           Timed([&] { WriteKeysOnce(scratch, 5000); }),
                                           Timed([&] { PlainParse(reply); })};
            },
            [&] { return LibraryRun(0x0D, [] { dll.QueryOrder(1); }); });
        const std::string name = std::string("3. 5,000 orders") + (lacking ? " lacking BAL and WD_T" : "");
        rows.push_back({name + " vs raw fetch", runs.Floor(1), runs.Library(), "(reported)"});
        rows.push_back({"   the same vs fetch + hand-off floor", runs.Floor(2), runs.Library(), "<= 1.15"});
        rows.push_back({"   the same vs its composed floor", runs.Floor(), runs.Library(), "(reported)"});
    }

    // 4. 2,000 contracts, and the firm information the list also asks for (the default reply).
    if (Wanted(4)) {
        const std::string reply = Contracts(2000);
        const Interleaved runs = plan.Interleave(
            kListRuns,
            [&](int) {
                plan.Queue("querycommodity", reply);
                plan.Queue("querycommodity", reply);
            },
            [&] {
                return std::vector<double>{Timed([&] {
                                               plan.Raw().Post(contractBody);
                                               plan.Raw().Post(firmBody);
                                           }),
                                           plan.Hand().Time(2001), Timed([&] { PlainParse(reply); })};
            },
            [&] { return LibraryRun(0x08, [] { dll.QueryContract(); }); });
        rows.push_back(
            {"4. 2,000 contracts vs raw fetch + firm_info", runs.Floor(1), runs.Library(), "(reported)"});
        rows.push_back(
            {"   the same vs fetch + firm_info + hand-off floor", runs.Floor(2), runs.Library(), "<= 1.15"});
        rows.push_back({"   the same vs its composed floor", runs.Floor(), runs.Library(), "(reported)"});
    }

    // 5. A submission: the submit and the list it reads to find the new order, the one twin of the
    // submission among the day's other orders, which are known already.
    for (int others : {50, 5000}) {
        if (!Wanted(5)) break;
        const std::string known = OrderRecords(others, false);
        plan.Queue("my_weekorder_query", ListReply(known));
        if (plan.Running()) {
            dll.QueryOrder(1);
            WaitForEnd(0x0D);
        }
        const auto twin = [&](int i) {
            return ListReply(known + OrderRecords(1, false, 1000000 + i, "4000.00"));
        };
        int run = 0;
        const Interleaved runs = plan.Interleave(
            kListRuns,
            [&](int i) {
                plan.Queue("my_weekorder_query", twin(2 * i));      // the floor's second trip
                plan.Queue("my_weekorder_query", twin(2 * i + 1));  // the library's list
            },
            [&] {
                return std::vector<double>{Timed([&] {
                    plan.Raw().Post(submitBody);
                    plan.Raw().Post(orderBody);
                })};
            },
            [&] {
                char number[ORVA_ORDER_NUMBER_BYTES] = {}, message[ORVA_ORDER_MESSAGE_BYTES] = {};
                const double seconds =
                    Timed([&] { dll.OrderInsert("AG1212", "SG", 4000.0, 2, 1, 0, 0, number, message); });
                DrainFor(0);
                if (std::strcmp(number, std::to_string(1000000 + 2 * run + 1).c_str()) != 0)
                    std::fprintf(stderr, "orva-request-bench-win32: OrderInsert found order '%s'\n", number);
                ++run;
                return seconds;
            });
        rows.push_back(
            {"5. OrderInsert, one twin among " + std::to_string(others) + " other orders, vs two raw trips",
             runs.Floor(), runs.Library(), others >= 5000 ? "<= 1.5" : "(reported)"});
    }
    return rows;
}

void Print(const std::vector<Row>& rows)
{
    std::printf("\n%-58s %-32s %-32s %7s  %s\n", "figure (wine, OrvaTrader.dll)", "floor: median [p10, p90]",
                "library: median [p10, p90]", "ratio", "goal");
    for (const Row& r : rows) {
        char ratio[32] = "-";
        if (r.floor.median > 0 && r.library.median > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", r.library.median / r.floor.median);
        std::printf("%-58s %-32s %-32s %7s  %s\n", r.figure.c_str(), WithSpread(r.floor).c_str(),
                    WithSpread(r.library).c_str(), ratio, r.goal.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string scriptPath, dllPath = "OrvaTrader.dll", root;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--write-script") == 0 && i + 1 < argc) scriptPath = argv[++i];
        else if (std::strcmp(argv[i], "--dll") == 0 && i + 1 < argc) dllPath = argv[++i];
        else if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) root = argv[++i];
        else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            if (!orva::bench::ReadFigureList(argv[++i], &onlyFigures)) {
                std::fprintf(stderr, "orva-request-bench-win32: --only takes figure numbers, e.g. 1,5\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: orva-request-bench-win32 [--only N[,N...]] --write-script FILE | --dll PATH "
                                 "--root FOLDER\n");
            return 2;
        }
    }
    if (!scriptPath.empty()) {
        std::FILE* script = std::fopen(scriptPath.c_str(), "wb");
        if (script == nullptr) return 1;
        Plan plan(script);
        RunPlan(plan);
        return std::fclose(script) == 0 ? 0 : 1;
    }
    const char* url = std::getenv("ORVA_TEST_URL");
    if (url == nullptr || root.empty()) {
        std::fprintf(stderr, "orva-request-bench-win32: needs ORVA_TEST_URL and --root\n");
        return 2;
    }
    if (!dll.Load(dllPath)) {
        std::fprintf(stderr, "orva-request-bench-win32: cannot load %s\n", dllPath.c_str());
        return 1;
    }
    // The host's folders: the library works in HOST\bin and finds its configuration in HOST\CFG.
    for (const char* sub : {"\\HOST", "\\HOST\\CFG", "\\HOST\\bin"}) CreateDirectoryA((root + sub).c_str(), nullptr);
    WriteFile(root + "\\HOST\\CFG\\user.ini", "[veld]\r\nserver=0\r\n");
    WriteFile(root + "\\HOST\\CFG\\Consign.ini", std::string("[veld]\r\ns1=bench\r\ns1t=1\r\ns1a=") + url + "\r\n");
    SetCurrentDirectoryA((root + "\\HOST\\bin").c_str());

    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OrvaBenchHost";
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, "OrvaBenchHost", "bench", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);

    RawClient raw(url);
    if (!raw.Ready() || dll.TradeInitialize(reinterpret_cast<uintptr_t>(window), kNoticeMessage, 0, "8001", "pw", 0,
                                            "..\\CFG\\user.ini") != ORVA_LOGIN_DONE) {
        std::fprintf(stderr, "orva-request-bench-win32: the log-in failed\n");
        return 1;
    }
    DrainFor(100);
    HandOff handOff(window);
    Plan plan(&raw, &handOff, root + "\\HOST\\CFG\\8001\\");
    const std::vector<Row> rows = RunPlan(plan);
    dll.TradeFinalize();
    DrainFor(0);
    Print(rows);
    return 0;
}
