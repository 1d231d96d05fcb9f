// orva-console: a console host for OrvaTrader. It loads the library at run time by file name (the
// DLL on Windows, the shared library on Linux), lays out a host folder with the server list, logs
// in, runs commands from a script or standard input, and prints every notice the library posts,
// decoded field by field, with the library's GB2312 texts shown as UTF-8.
//
// Commands (one per line; a line starting with '#' is a comment, printed as it stands so that a
// script can tell its story):
//   login USER PASSWORD [SERVER-INDEX]   logout
//   contracts   orders   trades   positions   account
//   position CODE buy|sell
//   buy|sell CODE EXCHANGE PRICE VOLUME [open|close|closetoday]
//   cancel ORDER-NUMBER|last             password OLD NEW
//   wait SECONDS                         (print the notices that arrive meanwhile)
//   exchanges   date   investor   quit
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#define HOST_API __stdcall
#else
#include <dlfcn.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#define HOST_API
#endif

namespace {

// ------------------------------------------------------------------------------------------------
// Texts

std::string ToUtf8(const std::string& gb)
{
#if defined(_WIN32)
    if (gb.empty()) return gb;
    int wn = MultiByteToWideChar(936, 0, gb.data(), static_cast<int>(gb.size()), nullptr, 0);
    std::wstring w(wn, L'\0');
    MultiByteToWideChar(936, 0, gb.data(), static_cast<int>(gb.size()), &w[0], wn);
    int un = WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, nullptr, 0, nullptr, nullptr);
    std::string u(un, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wn, &u[0], un, nullptr, nullptr);
    return u;
#else
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return gb;
    std::string out(gb.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(gb.data());
    std::size_t inLeft = gb.size();
    char* o = &out[0];
    std::size_t outLeft = out.size();
    while (inLeft > 0 && iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<std::size_t>(-1)) {
        if (outLeft > 0) { *o++ = '?'; --outLeft; }
        ++in; --inLeft;
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
#endif
}

std::string FromUtf8(const std::string& u)
{
#if defined(_WIN32)
    if (u.empty()) return u;
    int wn = MultiByteToWideChar(CP_UTF8, 0, u.data(), static_cast<int>(u.size()), nullptr, 0);
    std::wstring w(wn, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, u.data(), static_cast<int>(u.size()), &w[0], wn);
    int gn = WideCharToMultiByte(936, 0, w.data(), wn, nullptr, 0, nullptr, nullptr);
    std::string g(gn, '\0');
    WideCharToMultiByte(936, 0, w.data(), wn, &g[0], gn, nullptr, nullptr);
    return g;
#else
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return u;
    std::string out(u.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(u.data());
    std::size_t inLeft = u.size();
    char* o = &out[0];
    std::size_t outLeft = out.size();
    iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
#endif
}

std::string Field(const unsigned char* block, std::size_t offset, std::size_t width)
{
    const char* p = reinterpret_cast<const char*>(block + offset);
    std::size_t n = 0;
    while (n < width && p[n] != '\0') ++n;
    return ToUtf8(std::string(p, n));
}

template <typename T>
T Number(const unsigned char* block, std::size_t offset)
{
    T v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}

// ------------------------------------------------------------------------------------------------
// The library

struct Library {
    int(HOST_API* TradeInitialize)(std::uintptr_t, std::uint32_t, int, const char*, const char*, int, const char*);
    int(HOST_API* TradeFinalize)();
    void(HOST_API* TraderDllFree)(void*);
    int(HOST_API* GetTradeDate)(char*);
    int(HOST_API* GetInvestor)(char*, char*, char*);
    void(HOST_API* GetExchangeID)(std::uint32_t, char*);
    int(HOST_API* QueryContract)();
    int(HOST_API* OrderInsert)(const char*, const char*, double, std::uint32_t, std::uint32_t, std::uint32_t, int, char*, char*);
    int(HOST_API* OrderAction)(const void*, int);
    int(HOST_API* QueryTradingAccount)(const char*, int);
    int(HOST_API* QueryInvestorPosition)(int);
    int(HOST_API* QueryTrade)(int, int, int);
    int(HOST_API* QueryOrder)(int);
    int(HOST_API* ChangePassword)(int, const char*, const char*);
    int(HOST_API* QuerySinglePosition)(const char*, int, int, int);
    int(HOST_API* QueryQuote)(const char*, const char*, int);
    int(HOST_API* GetTraderDllVersion)();
    int(HOST_API* GetNameOfTradeSystem)(char*);
#if !defined(_WIN32)
    std::uintptr_t (*CreateQueue)();
    int (*NextNotice)(std::uintptr_t, std::uint32_t, void*);
    void (*DestroyQueue)(std::uintptr_t);
#endif
};

struct RawNotice {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::uintptr_t lParam;
};

#if defined(_WIN32)
HMODULE g_module;
void* Resolve(const char* name) { return reinterpret_cast<void*>(GetProcAddress(g_module, name)); }
bool Open(const std::string& path)
{
    g_module = LoadLibraryA(path.c_str());
    return g_module != nullptr;
}
#else
void* g_module;
void* Resolve(const char* name) { return dlsym(g_module, name); }
bool Open(const std::string& path)
{
    g_module = dlopen(path.c_str(), RTLD_NOW);
    if (g_module == nullptr) std::fprintf(stderr, "%s\n", dlerror());
    return g_module != nullptr;
}
#endif

template <typename F>
bool Bind(F& f, const char* name)
{
    f = reinterpret_cast<F>(Resolve(name));
    if (f == nullptr) std::fprintf(stderr, "orva-console: the library has no export %s\n", name);
    return f != nullptr;
}

bool BindAll(Library& lib)
{
    bool ok = true;
    ok &= Bind(lib.TradeInitialize, "TradeInitialize");
    ok &= Bind(lib.TradeFinalize, "TradeFinalize");
    ok &= Bind(lib.TraderDllFree, "TraderDllFree");
    ok &= Bind(lib.GetTradeDate, "GetTradeDate");
    ok &= Bind(lib.GetInvestor, "GetInvestor");
    ok &= Bind(lib.GetExchangeID, "GetExchangeID");
    ok &= Bind(lib.QueryContract, "QueryContract");
    ok &= Bind(lib.OrderInsert, "OrderInsert");
    ok &= Bind(lib.OrderAction, "OrderAction");
    ok &= Bind(lib.QueryTradingAccount, "QueryTradingAccount");
    ok &= Bind(lib.QueryInvestorPosition, "QueryInvestorPosition");
    ok &= Bind(lib.QueryTrade, "QueryTrade");
    ok &= Bind(lib.QueryOrder, "QueryOrder");
    ok &= Bind(lib.ChangePassword, "ChangePassword");
    ok &= Bind(lib.QuerySinglePosition, "QuerySinglePosition");
    ok &= Bind(lib.QueryQuote, "QueryQuote");
    ok &= Bind(lib.GetTraderDllVersion, "GetTraderDllVersion");
    ok &= Bind(lib.GetNameOfTradeSystem, "GetNameOfTradeSystem");
#if !defined(_WIN32)
    ok &= Bind(lib.CreateQueue, "OrvaCreateNoticeQueue");
    ok &= Bind(lib.NextNotice, "OrvaNextNotice");
    ok &= Bind(lib.DestroyQueue, "OrvaDestroyNoticeQueue");
#endif
    return ok;
}

// ------------------------------------------------------------------------------------------------
// Notices

constexpr std::uint32_t kNoticeMessage = 0x8000 + 7;   // WM_APP + 7

Library g_lib;
std::uintptr_t g_window = 0;
std::map<std::string, std::vector<unsigned char>> g_orders;   // last OrderRecord per order number
std::string g_lastOrder;                                       // number of the last order placed
const char* g_orderNews = "order changed";                     // how the next 0x15 notices are shown

#if defined(_WIN32)
std::vector<RawNotice> g_arrived;
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kNoticeMessage) {
        g_arrived.push_back({message, static_cast<std::uintptr_t>(wParam), static_cast<std::uintptr_t>(lParam)});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool CreateHostWindow()
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OrvaConsoleHost";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, wc.lpszClassName, "orva-console", 0, 0, 0, 0, 0, HWND_MESSAGE,
                             nullptr, wc.hInstance, nullptr);
    g_window = reinterpret_cast<std::uintptr_t>(w);
    return w != nullptr;
}

bool NextNotice(std::uint32_t timeoutMs, RawNotice* out)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (!g_arrived.empty()) {
            *out = g_arrived.front();
            g_arrived.erase(g_arrived.begin());
            return true;
        }
        if (GetTickCount() - start >= timeoutMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}
#else
bool CreateHostWindow()
{
    g_window = g_lib.CreateQueue();
    return g_window != 0;
}

bool NextNotice(std::uint32_t timeoutMs, RawNotice* out) { return g_lib.NextNotice(g_window, timeoutMs, out) == 1; }
#endif

std::string Hex(std::uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

void PrintOrder(const char* what, const unsigned char* b)
{
    std::string number = Field(b, 88, 13);
    g_orders[number].assign(b, b + 200);
    std::printf(" %s %s: %s %s %s, %d @ %.2f, filled %d, left %d, state %c %s, time %s\n", what,
                number.c_str(), Field(b, 8, 8).c_str(), b[101] == '0' ? "buy" : "sell",
                b[102] == '0' ? "open" : b[102] == '3' ? "close-today" : "close", Number<std::int32_t>(b, 136),
                Number<double>(b, 128), Number<std::int32_t>(b, 140), Number<std::int32_t>(b, 144),
                b[126] ? b[126] : '-', Field(b, 24, 64).c_str(), Field(b, 156, 9).c_str());
}

void PrintTrade(const char* what, const unsigned char* b)
{
    std::printf(" %s %s of order %s: %s %s %s, %d @ %.2f at %s\n", what, Field(b, 21, 21).c_str(),
                Field(b, 8, 13).c_str(), Field(b, 0, 8).c_str(), b[42] == '0' ? "buy" : "sell",
                b[64] == '0' ? "open" : b[64] == '3' ? "close-today" : "close", Number<std::int32_t>(b, 80),
                Number<double>(b, 72), Field(b, 84, 9).c_str());
}

// Prints one notice and gives its block back. Returns the code.
std::uint32_t Show(const RawNotice& n)
{
    std::uint32_t code = static_cast<std::uint32_t>(n.wParam);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(n.lParam);
    bool isBlock = n.lParam > 0xFFFF;
    if ((code & 0xFFFF) == 3 && code < 0x40000) {
        std::printf("notice 3: trying server %u\n", code >> 16);
    } else if (code >= 0x40000) {
        if (code == 0x40007 && isBlock)
            std::printf("notice %s: cancel of order %s failed: %s\n", Hex(code).c_str(), Field(b, 0, 13).c_str(), Field(b, 13, 256).c_str());
        else if (isBlock)
            std::printf("notice %s: failed: %s\n", Hex(code).c_str(), Field(b, 0, 576).c_str());
        else
            std::printf("notice %s: failed (no text)\n", Hex(code).c_str());
    } else if (!isBlock && code != 9 && code != 10 && code != 36) {
        switch (code) {
        case 8: std::printf("notice 8: end of the contract list\n"); break;
        case 11: std::printf("notice 0xB: end of the position list\n"); break;
        case 12: std::printf("notice 0xC: end of the trade list\n"); break;
        case 13: std::printf("notice 0xD: end of the order list\n"); break;
        case 14: std::printf("notice 0xE: password changed\n"); break;
        case 16: std::printf("notice 0x10: end of the single position\n"); break;
        case 30: std::printf("notice 0x1E: market %s\n", n.lParam == 1 ? "opened" : "closed"); break;
        default: std::printf("notice %s, lParam %lu\n", Hex(code).c_str(), static_cast<unsigned long>(n.lParam));
        }
    } else {
        switch (code) {
        case 8:
            std::printf("notice 8: contract %s on %s \"%s\", size %d, tick %.4g\n", Field(b, 0, 8).c_str(),
                        Field(b, 8, 8).c_str(), Field(b, 16, 16).c_str(), Number<std::int32_t>(b, 32), Number<double>(b, 40));
            break;
        case 9:
            std::printf("notice 9: logged in%s\n", isBlock && b[2] == '1' ? " (the server asks for a new password)" : "");
            break;
        case 10:
            if (isBlock) {
                std::string path = Field(b, 0, 260);
                std::printf("notice 0xA: account, available %.2f, statement %s\n",
                            Number<double>(b, path.size() + 1), path.c_str());
            } else {
                std::printf("notice 0xA: account (no block)\n");
            }
            break;
        case 11:
        case 16:
            std::printf("notice %s: position %s %s %d @ %.2f\n", Hex(code).c_str(), Field(b, 0, 8).c_str(),
                        b[8] == '2' ? "long" : "short", Number<std::int32_t>(b, 12), Number<double>(b, 16));
            break;
        case 12: std::printf("notice 0xC:"); PrintTrade("trade", b); break;
        case 13: std::printf("notice 0xD:"); PrintOrder("order", b); break;
        case 21: std::printf("notice 0x15:"); PrintOrder(g_orderNews, b); break;
        case 22: std::printf("notice 0x16:"); PrintTrade("new fill", b); break;
        case 36: std::printf("notice 0x24: bank limit\n"); break;
        default: std::printf("notice %s with a block\n", Hex(code).c_str());
        }
    }
    std::fflush(stdout);
    if (isBlock) g_lib.TraderDllFree(reinterpret_cast<void*>(n.lParam));
    return code;
}

// Prints the notices of the request just handed to the library, up to its last one: the end code
// (a bare one when endIsBare), its failure form, or the other code given.
//
// The library frees its request slot just before it posts a request's last notice, so the console
// first waits for the slot by handing it a quote query, which needs no server work and gives the
// slot back at once. After that the last notice is either on its way or will never come: a
// request that the library hands back without a word is then said to be so, instead of being
// waited for.
void Answer(std::uint32_t endCode, bool endIsBare, std::uint32_t otherEnd = 0)
{
    g_lib.QueryQuote("", "", 1);
    RawNotice n;
    while (NextNotice(1000, &n)) {
        std::uint32_t code = Show(n);
        if (code == (0x40000 | endCode) || (otherEnd != 0 && code == otherEnd)) return;
        if (code == endCode && (!endIsBare || n.lParam == 0)) return;
    }
    std::printf("(no answer: the library handed the request back without a notice)\n");
}

// Prints whatever arrives within forMs; returns how many notices that was.
int Pump(std::uint32_t forMs)
{
    RawNotice n;
    int shown = 0;
    std::uint32_t waited = 0;
    while (waited < forMs) {
        std::uint32_t slice = forMs - waited < 100 ? forMs - waited : 100;
        while (NextNotice(slice, &n)) {
            Show(n);
            ++shown;
        }
        waited += slice;
    }
    return shown;
}

// ------------------------------------------------------------------------------------------------
// Host folder

#if defined(_WIN32)
void MakeFolder(const std::string& p) { CreateDirectoryA(p.c_str(), nullptr); }
bool ChangeFolder(const std::string& p) { return SetCurrentDirectoryA(p.c_str()) != 0; }
const char kSep = '\\';
#else
void MakeFolder(const std::string& p) { mkdir(p.c_str(), 0755); }
bool ChangeFolder(const std::string& p) { return chdir(p.c_str()) == 0; }
const char kSep = '/';
#endif

bool PrepareHostFolder(const std::string& root, const std::vector<std::string>& servers)
{
    MakeFolder(root);
    MakeFolder(root + kSep + "CFG");
    MakeFolder(root + kSep + "bin");
    MakeFolder(root + kSep + "bin" + kSep + "Log");
    if (!servers.empty()) {
        std::ofstream ini(root + kSep + "CFG" + kSep + "Consign.ini", std::ios::binary);
        ini << "[veld]\r\n";
        for (std::size_t i = 0; i < servers.size(); ++i) {
            ini << "s" << i + 1 << "=server" << i + 1 << "\r\n";
            ini << "s" << i + 1 << "t=1\r\n";
            ini << "s" << i + 1 << "a=" << servers[i] << "\r\n";
        }
    }
    std::ofstream profile(root + kSep + "CFG" + kSep + "user.ini", std::ios::app);
    return ChangeFolder(root + kSep + "bin");
}

// ------------------------------------------------------------------------------------------------
// Commands

std::string g_profile;
bool g_afterComment = false;

bool Run(const std::string& line)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty()) return true;
    if (cmd[0] == '#') {
        // A block of comment lines is set off from the output before it by one blank line.
        std::printf("%s%s\n", g_afterComment ? "" : "\n", ToUtf8(line).c_str());
        g_afterComment = true;
        return true;
    }
    g_afterComment = false;
    std::printf("> %s\n", ToUtf8(line).c_str());
    std::fflush(stdout);
    if (cmd == "quit" || cmd == "exit") return false;
    if (cmd == "login") {
        std::string user, password;
        int index = 0;
        in >> user >> password >> index;
        int r = g_lib.TradeInitialize(g_window, kNoticeMessage, index, user.c_str(), password.c_str(), 0, g_profile.c_str());
        Pump(200);
        std::printf("TradeInitialize: %s\n", r == 0 ? "0 (logged in)" : Hex(static_cast<std::uint32_t>(r)).c_str());
    } else if (cmd == "logout") {
        g_lib.TradeFinalize();
        std::printf("logged out\n");
    } else if (cmd == "contracts") {
        g_lib.QueryContract();
        Answer(8, true);
    } else if (cmd == "orders") {
        g_lib.QueryOrder(1);
        Answer(13, true);
    } else if (cmd == "trades") {
        g_lib.QueryTrade(0, 0, 1);
        Answer(12, true);
    } else if (cmd == "positions") {
        g_lib.QueryInvestorPosition(1);
        Answer(11, true);
    } else if (cmd == "position") {
        std::string code, side;
        in >> code >> side;
        g_lib.QuerySinglePosition(code.c_str(), side == "sell" ? '3' : '2', 0, 1);
        Answer(16, true);
    } else if (cmd == "account") {
        g_lib.QueryTradingAccount("", 1);
        Answer(10, false);
    } else if (cmd == "buy" || cmd == "sell") {
        std::string code, exchange, mode = "open";
        double price = 0;
        unsigned volume = 0;
        in >> code >> exchange >> price >> volume >> mode;
        unsigned oc = mode == "close" ? 1 : mode == "closetoday" ? 2 : 0;
        char number[128] = {}, message[256] = {};
        int r = g_lib.OrderInsert(code.c_str(), exchange.c_str(), price, volume, cmd == "buy" ? 1 : 0, oc, 0, number, message);
        if (r == 0) g_lastOrder = number;
        if (r == 0 && std::strcmp(number, "0") != 0) {
            std::printf("OrderInsert: accepted, order number %s\n", number);
            // The order's record follows the result: the library posts it once it has answered.
            g_orderNews = "order placed";
            Pump(300);
            g_orderNews = "order changed";
        } else if (r == 0) {
            std::printf("OrderInsert: accepted, but the library could not tell its number\n");
        } else {
            std::printf("OrderInsert: refused (%d): %s\n", r, ToUtf8(message).c_str());
        }
    } else if (cmd == "cancel") {
        std::string number;
        in >> number;
        if (number == "last") number = g_lastOrder;
        auto it = g_orders.find(number);
        if (it == g_orders.end()) {
            std::printf("unknown order %s: list the orders first\n", number.c_str());
        } else {
            g_lib.OrderAction(it->second.data(), 0);
            g_orderNews = "after the cancel, order";
            Answer(21, false, 0x40007);
            g_orderNews = "order changed";
        }
    } else if (cmd == "password") {
        std::string oldPassword, newPassword;
        in >> oldPassword >> newPassword;
        g_lib.ChangePassword(0, oldPassword.c_str(), newPassword.c_str());
        Answer(14, false);
    } else if (cmd == "wait") {
        double seconds = 1;
        in >> seconds;
        if (Pump(static_cast<std::uint32_t>(seconds * 1000)) == 0) std::printf("(no notice arrived)\n");
    } else if (cmd == "exchanges") {
        for (std::uint32_t i = 0; i < 8; ++i) {
            char code[8] = {};
            g_lib.GetExchangeID(i, code);
            if (code[0]) std::printf("exchange %u: %s\n", i, code);
        }
    } else if (cmd == "date") {
        char date[16] = {};
        g_lib.GetTradeDate(date);
        std::printf("trade date: %s\n", date);
    } else if (cmd == "investor") {
        char name[32] = {}, user[16] = {}, password[41] = {};
        g_lib.GetInvestor(name, user, password);
        std::printf("investor: %s, user %s\n", ToUtf8(name).c_str(), user);
    } else {
        std::printf("unknown command %s\n", cmd.c_str());
    }
    std::fflush(stdout);
    return true;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: orva-console --library PATH --host-dir DIR [--server URL]... [--script FILE]\n"
                 "  Lays out DIR/CFG/Consign.ini with the servers (group 1), logs in and runs the\n"
                 "  commands of FILE (or standard input), printing every notice of the library.\n");
}

}  // namespace

int main(int argc, char** argv)
{
    std::string library, hostDir, script;
    std::vector<std::string> servers;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--library") library = next();
        else if (a == "--host-dir") hostDir = next();
        else if (a == "--server") servers.push_back(next());
        else if (a == "--script") script = next();
        else { Usage(); return 2; }
    }
    if (library.empty() || hostDir.empty()) { Usage(); return 2; }
    if (!Open(library)) { std::fprintf(stderr, "orva-console: cannot load %s\n", library.c_str()); return 1; }
    if (!BindAll(g_lib)) return 1;
    if (!PrepareHostFolder(hostDir, servers)) { std::fprintf(stderr, "orva-console: cannot use %s\n", hostDir.c_str()); return 1; }
    // The profile path is Windows text, as a host passes it, relative to the host's bin folder
    // (the current folder from here on): the library finds the host folder, and the user's folder
    // beside it, by the path's last backslash.
    g_profile = "..\\CFG\\user.ini";
    if (!CreateHostWindow()) { std::fprintf(stderr, "orva-console: no notice window\n"); return 1; }
    char name[16] = {};
    g_lib.GetNameOfTradeSystem(name);
    std::printf("%s, interface version %d\n", ToUtf8(name).c_str(), g_lib.GetTraderDllVersion());

    std::ifstream file;
    std::istream* in = &std::cin;
    if (!script.empty()) {
        file.open(script);
        if (!file) { std::fprintf(stderr, "orva-console: cannot read %s\n", script.c_str()); return 1; }
        in = &file;
    }
    std::string line;
    while (std::getline(*in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!Run(FromUtf8(line))) break;
    }
    g_lib.TradeFinalize();
    return 0;
}
