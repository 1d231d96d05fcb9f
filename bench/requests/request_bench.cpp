// What the host waits for, measured against the floor of the same exchange done raw.
//
// Every figure runs the library through its exports against the scripted reply server on loopback,
// and beside it, in the same run and against the same server, the floor: the same request POSTed raw
// over one kept-alive libcurl connection with TCP_NODELAY (and, for a list with a state file, the
// same keys written in one file write). Each figure is the median of repeated runs; the ratio is
// library / floor. Nothing here is asserted: the goals are printed beside the ratios.
//
// Map of this file:
//   1. The floor: raw POSTs over libcurl
//   2. The library: a logged-in session, a request, its end notice
//   3. Replies of a given size
//   4. The figures and main
#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "interface/exports.h"
#include "protocol/request_catalogue.h"
#include "scripted_server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using orva::test::ScriptedReply;
using orva::test::ScriptedServer;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// ---------------------------------------------------------------------------------------------
// 1. The floor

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

// ---------------------------------------------------------------------------------------------
// 2. The library

class Session {
public:
    explicit Session(ScriptedServer& server) : server_(server)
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
    const std::string& UserFolder() const { static std::string f; f = root_ + "/HOST/CFG/8001/"; return f; }

    // Waits for notice code with lParam 0 (an end of list, or a bare notice), returning every block
    // on the way; the number of record notices seen.
    // The account's one notice carries its record: for it, any notice of the code ends the wait.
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
    ScriptedServer& server_;
    std::string root_;
    std::uintptr_t queue_ = 0;
    bool loggedIn_ = false;
};

// ---------------------------------------------------------------------------------------------
// 3. Replies

std::string ListReply(const std::string& records)
{
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<KORA_MOBILE>\n<REP>\n<RETCODE>0</RETCODE>\n" + records +
           "</REP>\n</KORA_MOBILE>\n";
}

// An order list; the pathological form leaves out BAL and WD_T, which every record is read for.
std::string Orders(int count, bool pathological, int firstNumber = 1)
{
    std::string records;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(firstNumber + i);
        records += "<REC><OR_N>" + n + "</OR_N><TIME>2012-04-18 09:30:00</TIME><TYPE>1</TYPE><SE_F>1</SE_F>"
                   "<CO_I>99AG1212</CO_I><PRI>4000.00</PRI><QTY>2</QTY>";
        if (!pathological) records += "<BAL>2</BAL><WD_T>0</WD_T>";
        records += "<STA>1</STA></REC>\n";
    }
    return ListReply(records);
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

// The floor of the account: its statement (about 500 bytes) written in one file write.
void WriteStatementOnce(const std::string& path)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(500, 's');
}

const char kFirmInfo[] = "<RETCODE>0</RETCODE><CDS><CD>01</CD></CDS><UF>1000.00</UF>\n";

// The floor of a list with a state file: the keys written in one file write.
void WriteKeysOnce(const std::string& path, int count)
{
    std::string text = "[order]\r\n";
    for (int i = 0; i < count; ++i) text += std::to_string(i + 1) + "=1\r\n";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// ---------------------------------------------------------------------------------------------
// 4. Figures

struct Row {
    std::string figure;
    double floorSeconds;        // 0: no floor
    double librarySeconds;      // below 0: the library gave no answer
    std::string goal;
    std::string value = {};     // a figure that is not a time (a scaling factor, a CPU share)
};

std::vector<Row> rows;

void Print()
{
    std::printf("\n%-62s %12s %12s %9s  %s\n", "figure", "floor", "library", "ratio", "goal");
    for (const Row& r : rows) {
        auto show = [](double s) {
            static char text[2][32];
            static int k = 0;
            k ^= 1;
            if (s <= 0) std::snprintf(text[k], sizeof text[k], "%12s", "-");
            else if (s < 1e-3) std::snprintf(text[k], sizeof text[k], "%9.1f us", s * 1e6);
            else if (s < 1) std::snprintf(text[k], sizeof text[k], "%9.2f ms", s * 1e3);
            else std::snprintf(text[k], sizeof text[k], "%10.2f s", s);
            return text[k];
        };
        const char* floorText = show(r.floorSeconds);
        const char* libText = r.librarySeconds < 0 ? "   no answer" : show(r.librarySeconds);
        char ratio[32] = "-";
        if (!r.value.empty()) std::snprintf(ratio, sizeof ratio, "%s", r.value.c_str());
        else if (r.floorSeconds > 0 && r.librarySeconds > 0)
            std::snprintf(ratio, sizeof ratio, "%.2f", r.librarySeconds / r.floorSeconds);
        std::printf("%-62s %12s %12s %9s  %s\n", r.figure.c_str(), floorText, libText, ratio, r.goal.c_str());
    }
}

int Repeats(int count) { return count >= 5000 ? 7 : count >= 500 ? 15 : 101; }

double TimeFloor(RawClient& raw, const std::string& body, int repeats, const std::function<void()>& extra = {})
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        raw.Post(body);
        if (extra) extra();
        times.push_back(Seconds(start));
    }
    return Median(times);
}

template <class Request>
double TimeLibrary(Session& session, std::uint32_t endCode, int repeats, Request request)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        request();
        if (!session.WaitForEnd(endCode)) return -1.0;
        times.push_back(Seconds(start));
    }
    return Median(times);
}

std::string Factor(double later, double earlier)
{
    if (later <= 0 || earlier <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "x%.1f", later / earlier);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    int idleSeconds = 60;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--idle-seconds") == 0 && i + 1 < argc) idleSeconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: orva-request-bench [--idle-seconds N]\n");
            return 0;
        } else {
            std::fprintf(stderr, "orva-request-bench: unknown option '%s'\n", argv[i]);
            return 2;
        }
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ScriptedServer server;
    RawClient raw(server.Url());
    Session session(server);
    if (!session.LoggedIn()) {
        std::fprintf(stderr, "orva-request-bench: the log-in failed\n");
        return 1;
    }
    const std::string positionBody = orva::FormHoldingQuery("8001", "", "", "", "4242");
    const std::string orderBody = orva::FormMyWeekOrderQuery("8001", "", "", "", "", "", "4242");

    // 1. Request overhead: a one-position list touches no file.
    server.SetDefault("holding_query", {Positions(1, false)});
    rows.push_back({"1. QueryInvestorPosition(1), one position, vs raw POST", TimeFloor(raw, positionBody, 301),
                    TimeLibrary(session, 0x0B, 301, [] { QueryInvestorPosition(1); }), "<= 1.15"});
    server.SetDefault("my_weekorder_query", {Orders(1, false)});
    rows.push_back({"   QueryOrder(1), one order (rebuilds veldodr.ini), vs raw POST", TimeFloor(raw, orderBody, 301),
                    TimeLibrary(session, 0x0D, 301, [] { QueryOrder(1); }), "(reported)"});

    // 2-4. Large lists, and how they scale.
    for (bool pathological : {false, true}) {
        const char* form = pathological ? " (lacking tags)" : "";
        double positionTimes[2] = {}, orderTimes[2] = {};
        int k = 0;
        for (int count : {500, 5000}) {
            server.SetDefault("holding_query", {Positions(count, pathological)});
            const double floorP = TimeFloor(raw, positionBody, Repeats(count));
            positionTimes[k] = TimeLibrary(session, 0x0B, Repeats(count), [] { QueryInvestorPosition(1); });
            rows.push_back({"2. " + std::to_string(count) + " positions" + form + " vs raw fetch", floorP,
                            positionTimes[k], "<= 3"});

            server.SetDefault("my_weekorder_query", {Orders(count, pathological)});
            const std::string scratch = session.UserFolder() + "bench-floor.ini";
            const double floorO = TimeFloor(raw, orderBody, Repeats(count), [&] { WriteKeysOnce(scratch, count); });
            orderTimes[k] = TimeLibrary(session, 0x0D, Repeats(count), [] { QueryOrder(1); });
            rows.push_back({"3. " + std::to_string(count) + " orders" + form + " vs raw fetch + one write", floorO,
                            orderTimes[k], "<= 2"});
            ++k;
        }
        rows.push_back({std::string("4. scaling 500 -> 5000 positions") + form, 0, 0, "<= x12",
                        Factor(positionTimes[1], positionTimes[0])});
        rows.push_back({std::string("4. scaling 500 -> 5000 orders") + form, 0, 0, "<= x12",
                        Factor(orderTimes[1], orderTimes[0])});
    }

    // 5. A submission: the submit and the list it reads to find the new order's number.
    for (int listed : {50, 5000}) {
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
        // The day's other orders are known already, as after the host's first order list; each
        // submission then finds its one new order among them.
        server.SetDefault("my_weekorder_query", {Orders(listed - 1, false)});
        QueryOrder(1);
        session.WaitForEnd(0x0D);
        const std::string known = Orders(listed - 1, false);
        const std::string knownRecords = known.substr(0, known.rfind("</REP>"));
        const int repeats = listed >= 5000 ? 9 : 101;
        const double floor = TimeFloor(raw, submitBody, repeats, [&] { raw.Post(orderBody); });
        std::vector<double> times;
        for (int i = 0; i < repeats; ++i) {
            const std::string fresh = Orders(1, false, 1000000 + i);
            const std::size_t rec = fresh.find("<REC>");
            server.SetDefault("my_weekorder_query",
                              {knownRecords + fresh.substr(rec, fresh.rfind("</REP>") - rec) + "</REP>\n</KORA_MOBILE>\n"});
            char number[128], message[256];
            const auto start = Clock::now();
            OrderInsert("AG1212", "SG", 4000.0, 2, 1, 0, 0, number, message);
            times.push_back(Seconds(start));
            session.Drain(0);
        }
        rows.push_back({"5. OrderInsert, " + std::to_string(listed) + " orders listed, vs two raw round trips", floor,
                        Median(times), "<= 1.5"});
    }

    // 6. The contract list and the firm information it also asks for.
    server.SetDefault("querycommodity", {Contracts(2000)});
    server.SetDefault("firm_info", {kFirmInfo});
    const std::string contractBody = orva::FormQueryCommodity("8001", "", "4242");
    const std::string firmBody = orva::FormFirmInfo("8001", "4242");
    rows.push_back({"6. 2000 contracts vs raw fetch + firm_info", TimeFloor(raw, contractBody, 31, [&] { raw.Post(firmBody); }),
                    TimeLibrary(session, 0x08, 31, [] { QueryContract(); }), "<= 3"});

    // 7. The trade list (rebuilds veldtrd.ini, reads the close-today marks) and the account (writes
    // its statement in the current folder).
    const std::string tradeBody = orva::FormQueryTrade("8001", "4242");
    for (int count : {500, 5000}) {
        server.SetDefault("querytrade", {Trades(count)});
        const std::string scratch = session.UserFolder() + "bench-floor.ini";
        rows.push_back({"7. " + std::to_string(count) + " fills vs raw fetch + one write",
                        TimeFloor(raw, tradeBody, Repeats(count), [&] { WriteKeysOnce(scratch, count); }),
                        TimeLibrary(session, 0x0C, Repeats(count), [] { QueryTrade(0, 0, 1); }), "(reported)"});
    }
    server.SetDefault("firm_info", {kAccountInfo});
    rows.push_back({"7. QueryTradingAccount (writes the statement) vs raw POST + one write",
                    TimeFloor(raw, firmBody, 301, [] { WriteStatementOnce("bench-statement.txt"); }),
                    TimeLibrary(session, 0x0A, 301, [] { QueryTradingAccount(nullptr, 1); }), "(reported)"});

    // 8. Idle cost of a logged-in session: the market watch's rounds.
    if (idleSeconds > 0) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = Clock::now();
        session.Drain(static_cast<std::uint32_t>(idleSeconds) * 1000);
        const double wall = Seconds(start);
        getrusage(RUSAGE_SELF, &after);
        auto cpu = [](const rusage& u) {
            return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
        };
        char share[32];
        std::snprintf(share, sizeof share, "%.3f%%", 100.0 * (cpu(after) - cpu(before)) / wall);
        rows.push_back({"8. idle session: CPU of one core over " + std::to_string(idleSeconds) + " s", 0, 0,
                        "< 1%", share});
    }

    Print();
    curl_global_cleanup();
    return 0;
}
