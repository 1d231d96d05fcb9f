// What the host waits for under wine: the shipped OrvaTrader.dll, loaded by a Windows host with a
// message-only window, against the native scripted reply server on loopback; beside it, in the same
// run and against the same server, the floor: the same request POSTed raw over one kept-alive
// WinInet connection from this process (and, for a list with a state file, the same keys written
// in one file write). Each figure is the median of repeated runs; nothing is asserted.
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
//   1. The floor: raw POSTs over WinInet
//   2. The library: the DLL, its host window and its notices
//   3. Replies of a given size
//   4. The plan of figures, run or written as a script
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
#include "protocol/request_catalogue.h"

namespace {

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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1.0 : values[values.size() / 2];
}

// ---------------------------------------------------------------------------------------------
// 1. The floor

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

    // One POST on the kept-alive connection, the reply read in pieces as large as have arrived.
    std::size_t Post(const std::string& body)
    {
        HINTERNET request = HttpOpenRequestA(connection_, "POST", path_.c_str(), "HTTP/1.0", nullptr, nullptr,
                                             INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_AUTO_REDIRECT |
                                                 INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_RELOAD,
                                             0);
        if (request == nullptr) return 0;
        static const char kHeaders[] = "Connection: Keep-Alive\r\n";
        std::size_t total = 0;
        if (HttpSendRequestA(request, kHeaders, sizeof kHeaders - 1, const_cast<char*>(body.data()),
                             static_cast<DWORD>(body.size()))) {
            static char buffer[65536];
            for (;;) {
                DWORD ready = 0;
                if (!InternetQueryDataAvailable(request, &ready, 0, 0) || ready == 0) break;
                DWORD got = 0;
                if (!InternetReadFile(request, buffer, ready < sizeof buffer ? ready : sizeof buffer, &got) || got == 0)
                    break;
                total += got;
            }
        }
        InternetCloseHandle(request);
        return total;
    }

private:
    HINTERNET session_ = nullptr;
    HINTERNET connection_ = nullptr;
    std::string path_;
};

// ---------------------------------------------------------------------------------------------
// 2. The library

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

bool WriteFile(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

// ---------------------------------------------------------------------------------------------
// 3. Replies (the same as the native bench's)

std::string ListReply(const std::string& records)
{
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<KORA_MOBILE>\n<REP>\n<RETCODE>0</RETCODE>\n" + records +
           "</REP>\n</KORA_MOBILE>\n";
}

std::string OrderRecords(int count, bool pathological, int firstNumber = 1)
{
    std::string records;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(firstNumber + i);
        records += "<REC><OR_N>" + n + "</OR_N><TIME>2012-04-18 09:30:00</TIME><TYPE>1</TYPE><SE_F>1</SE_F>"
                   "<CO_I>99AG1212</CO_I><PRI>4000.00</PRI><QTY>2</QTY>";
        if (!pathological) records += "<BAL>2</BAL><WD_T>0</WD_T>";
        records += "<STA>1</STA></REC>\n";
    }
    return records;
}

std::string Positions(int count, bool pathological)
{
    std::string records;
    for (int i = 0; i < count; ++i) {
        records += "<REC><CO_I>99C" + std::to_string(100000 + i) + "</CO_I><BU_H>3</BU_H><BU_A>12.5</BU_A>";
        if (!pathological) records += "<SE_H>1</SE_H><SE_A>13.5</SE_A>";
        records += "</REC>\n";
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

// ---------------------------------------------------------------------------------------------
// 4. The plan

struct Row {
    std::string figure;
    double floorSeconds;
    double librarySeconds;
    std::string goal;
    std::string value;
};

class Plan {
public:
    // Script mode: the replies are written, nothing is sent.
    explicit Plan(std::FILE* script) : script_(script) {}
    Plan(RawClient* raw, const std::string& userFolder) : raw_(raw), userFolder_(userFolder) {}

    // A reply that answers its name whenever no queued one is left.
    void Default(const std::string& name, const std::string& body) { Entry(name, body, true); }

    // A figure: the floor (a raw POST of floorBody, then extra) repeated, then the library's request
    // repeated, each answered by reply.
    double Floor(const std::string& name, const std::string& reply, const std::string& body, int repeats,
                 const std::function<void()>& extra = {})
    {
        std::vector<double> times;
        for (int i = 0; i < repeats; ++i) {
            if (script_ != nullptr) {
                Entry(name, reply, false);
                continue;
            }
            const double start = Now();
            raw_->Post(body);
            if (extra) extra();
            times.push_back(Now() - start);
        }
        return Median(times);
    }
    double Library(const std::string& name, const std::string& reply, int repeats, std::uint32_t endCode,
                   const std::function<void()>& request)
    {
        std::vector<double> times;
        for (int i = 0; i < repeats; ++i) {
            if (script_ != nullptr) {
                Entry(name, reply, false);
                continue;
            }
            const double start = Now();
            request();
            if (!WaitForEnd(endCode)) return -1.0;
            times.push_back(Now() - start);
        }
        return Median(times);
    }
    // One queued reply, used by a request made outside a figure.
    void Queue(const std::string& name, const std::string& reply) { if (script_ != nullptr) Entry(name, reply, false); }
    bool Running() const { return script_ == nullptr; }
    RawClient& Raw() { return *raw_; }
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
    std::string userFolder_;
};

void WriteKeysOnce(const std::string& path, int count)
{
    std::string text = "[order]\r\n";
    for (int i = 0; i < count; ++i) text += std::to_string(i + 1) + "=1\r\n";
    WriteFile(path, text);
}

std::string Factor(double later, double earlier)
{
    if (later <= 0 || earlier <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "x%.1f", later / earlier);
    return text;
}

int Repeats(int count) { return count >= 5000 ? 5 : count >= 500 ? 11 : 101; }

std::vector<Row> RunPlan(Plan& plan)
{
    std::vector<Row> rows;
    plan.Default("userlogin", "<RETCODE>4242</RETCODE><NAME>bench</NAME>\n");
    plan.Default("sys_time_query", "<RETCODE>0</RETCODE><CU_D>2012-04-18</CU_D><CU_T>07:30:00</CU_T>\n");
    plan.Default("firm_info", "<RETCODE>0</RETCODE><CDS><CD>01</CD></CDS><UF>1000.00</UF>\n");
    plan.Default("ordersubmit", "<RETCODE>0</RETCODE>\n");

    // The request bodies as the library's catalogue forms them.
    const std::string positionBody = orva::FormHoldingQuery("8001", "", "", "", "4242");
    const std::string orderBody = orva::FormMyWeekOrderQuery("8001", "", "", "", "", "", "4242");
    const std::string contractBody = orva::FormQueryCommodity("8001", "", "4242");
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

    // 1. Request overhead: a one-position list touches no file.
    {
        const std::string reply = Positions(1, false);
        const double floor = plan.Floor("holding_query", reply, positionBody, 301);
        const double lib = plan.Library("holding_query", reply, 301, 0x0B, [] { dll.QueryInvestorPosition(1); });
        rows.push_back({"1. QueryInvestorPosition(1), one position, vs raw POST", floor, lib, "<= 1.3", ""});
    }
    {
        const std::string reply = ListReply(OrderRecords(1, false));
        const double floor = plan.Floor("my_weekorder_query", reply, orderBody, 101);
        const double lib = plan.Library("my_weekorder_query", reply, 101, 0x0D, [] { dll.QueryOrder(1); });
        rows.push_back({"   QueryOrder(1), one order (rebuilds veldodr.ini), vs raw POST", floor, lib, "(reported)", ""});
    }

    // 2-4. Large lists, and how they scale.
    for (bool pathological : {false, true}) {
        const char* form = pathological ? " (lacking tags)" : "";
        double positionTimes[2] = {}, orderTimes[2] = {};
        int k = 0;
        for (int count : {500, 5000}) {
            const std::string positions = Positions(count, pathological);
            const double floorP = plan.Floor("holding_query", positions, positionBody, Repeats(count));
            positionTimes[k] = plan.Library("holding_query", positions, Repeats(count), 0x0B,
                                            [] { dll.QueryInvestorPosition(1); });
            rows.push_back({"2. " + std::to_string(count) + " positions" + form + " vs raw fetch", floorP,
                            positionTimes[k], "(reported)", ""});

            const std::string orders = ListReply(OrderRecords(count, pathological));
            const std::string scratch = plan.UserFolder() + "bench-floor.ini";
            const double floorO = plan.Floor("my_weekorder_query", orders, orderBody, Repeats(count),
                                             [&] { WriteKeysOnce(scratch, count); });
            orderTimes[k] = plan.Library("my_weekorder_query", orders, Repeats(count), 0x0D, [] { dll.QueryOrder(1); });
            rows.push_back({"3. " + std::to_string(count) + " orders" + form + " vs raw fetch + one write", floorO,
                            orderTimes[k], "(reported)", ""});
            ++k;
        }
        rows.push_back({std::string("4. scaling 500 -> 5000 positions") + form, 0, 0, "<= x12",
                        Factor(positionTimes[1], positionTimes[0])});
        rows.push_back({std::string("4. scaling 500 -> 5000 orders") + form, 0, 0, "<= x12",
                        Factor(orderTimes[1], orderTimes[0])});
    }

    // 5. A submission: the submit and the list it reads to find the new order's number. The day's
    // other orders are known already, as after the host's first order list.
    for (int listed : {50, 5000}) {
        const std::string knownRecords = OrderRecords(listed - 1, false);
        const std::string known = ListReply(knownRecords);
        plan.Queue("my_weekorder_query", known);
        if (plan.Running()) {
            dll.QueryOrder(1);
            WaitForEnd(0x0D);
        }
        const int repeats = listed >= 5000 ? 5 : 51;
        // The floor's list reply is queued for its second round trip; the submit takes the default.
        const double floor = plan.Floor("my_weekorder_query", known, submitBody, repeats,
                                        [&] { plan.Raw().Post(orderBody); });
        std::vector<double> times;
        for (int i = 0; i < repeats; ++i) {
            const std::string reply = ListReply(knownRecords + OrderRecords(1, false, 1000000 + i));
            plan.Queue("my_weekorder_query", reply);
            if (!plan.Running()) continue;
            char number[ORVA_ORDER_NUMBER_BYTES] = {}, message[ORVA_ORDER_MESSAGE_BYTES] = {};
            const double start = Now();
            dll.OrderInsert("AG1212", "SG", 4000.0, 2, 1, 0, 0, number, message);
            times.push_back(Now() - start);
            DrainFor(0);
        }
        rows.push_back({"5. OrderInsert, " + std::to_string(listed) + " orders listed, vs two raw round trips", floor,
                        Median(times), "(reported)", ""});
    }

    // 6. The contract list and the firm information it also asks for.
    {
        const std::string reply = Contracts(2000);
        const double floor = plan.Floor("querycommodity", reply, contractBody, 21, [&] { plan.Raw().Post(firmBody); });
        const double lib = plan.Library("querycommodity", reply, 21, 0x08, [] { dll.QueryContract(); });
        rows.push_back({"6. 2000 contracts vs raw fetch + firm_info", floor, lib, "(reported)", ""});
    }
    return rows;
}

void Print(const std::vector<Row>& rows)
{
    std::printf("\n%-62s %12s %12s %9s  %s\n", "figure (wine, OrvaTrader.dll)", "floor", "library", "ratio", "goal");
    for (const Row& r : rows) {
        auto show = [](double s, char* text, std::size_t size) {
            if (s < 0) std::snprintf(text, size, "%12s", "no answer");
            else if (s == 0) std::snprintf(text, size, "%12s", "-");
            else if (s < 1e-3) std::snprintf(text, size, "%9.1f us", s * 1e6);
            else if (s < 1) std::snprintf(text, size, "%9.2f ms", s * 1e3);
            else std::snprintf(text, size, "%10.2f s", s);
        };
        char floorText[32], libText[32], ratio[32] = "-";
        show(r.floorSeconds, floorText, sizeof floorText);
        show(r.librarySeconds, libText, sizeof libText);
        if (!r.value.empty()) std::snprintf(ratio, sizeof ratio, "%s", r.value.c_str());
        else if (r.floorSeconds > 0 && r.librarySeconds > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", r.librarySeconds / r.floorSeconds);
        std::printf("%-62s %12s %12s %9s  %s\n", r.figure.c_str(), floorText, libText, ratio, r.goal.c_str());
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
        else {
            std::fprintf(stderr, "usage: orva-request-bench-win32 --write-script FILE | --dll PATH --root FOLDER\n");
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
    Plan plan(&raw, root + "\\HOST\\CFG\\8001\\");
    const std::vector<Row> rows = RunPlan(plan);
    dll.TradeFinalize();
    DrainFor(0);
    Print(rows);
    return 0;
}
