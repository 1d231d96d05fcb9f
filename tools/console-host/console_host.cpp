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
//
// It reads the records through the library's public header, as any host would.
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
#else
#include <dlfcn.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "orvatrader.h"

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

// A text field of a record, up to its zero or its width, as UTF-8.
std::string Field(const char* text, std::size_t width)
{
    std::size_t n = 0;
    while (n < width && text[n] != '\0') ++n;
    return ToUtf8(std::string(text, n));
}

template <std::size_t N>
std::string Field(const char (&field)[N])
{
    return Field(field, N);
}

// The record at the start of a block, copied out whole.
template <typename Record>
Record RecordOf(const unsigned char* block)
{
    Record record;
    std::memcpy(&record, block, sizeof record);
    return record;
}

// ------------------------------------------------------------------------------------------------
// The library

// The exports the console calls, each with the pointer type the public header gives it.
#define CONSOLE_EXPORTS(X)                                                                          \
    X(TradeInitialize) X(TradeFinalize) X(TraderDllFree) X(GetTradeDate) X(GetInvestor)              \
    X(GetExchangeID) X(QueryContract) X(OrderInsert) X(OrderAction) X(QueryTradingAccount)           \
    X(QueryInvestorPosition) X(QueryTrade) X(QueryOrder) X(ChangePassword) X(QuerySinglePosition)    \
    X(QueryQuote) X(GetTraderDllVersion) X(GetNameOfTradeSystem)

struct Library {
#define CONSOLE_EXPORT_POINTER(name) OrvaFn_##name name;
    CONSOLE_EXPORTS(CONSOLE_EXPORT_POINTER)
#undef CONSOLE_EXPORT_POINTER
#if !defined(_WIN32)
    decltype(&OrvaCreateNoticeQueue) CreateQueue;
    decltype(&OrvaNextNotice) NextNotice;
    decltype(&OrvaDestroyNoticeQueue) DestroyQueue;
#endif
};

#if defined(_WIN32)
// The window procedure keeps each notice as the native build's queue would hand it over.
struct RawNotice {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::uintptr_t lParam;
};
#else
using RawNotice = OrvaNotice;
#endif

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
#define CONSOLE_BIND(name) ok &= Bind(lib.name, #name);
    CONSOLE_EXPORTS(CONSOLE_BIND)
#undef CONSOLE_BIND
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
const char kUnaskedOrderNews[] = "order changed";
const char* g_orderNews = kUnaskedOrderNews;                   // how the next 0x15 notices are shown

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

const char* OpenCloseName(char flag)
{
    return flag == '0' ? "open" : flag == '3' ? "close-today" : "close";
}

void PrintOrder(const char* what, const unsigned char* b)
{
    const OrvaOrderRecord order = RecordOf<OrvaOrderRecord>(b);
    std::string number = Field(order.orderNumber);
    g_orders[number].assign(b, b + sizeof order);
    std::printf(" %s %s: %s %s %s, %d @ %.2f, filled %d, left %d, state %c %s, time %s\n", what,
                number.c_str(), Field(order.contractCode).c_str(), order.direction == '0' ? "buy" : "sell",
                OpenCloseName(order.openClose), order.quantity, order.price, order.filled, order.remaining,
                order.state ? order.state : '-', Field(order.statusText).c_str(), Field(order.timeOfDay).c_str());
}

void PrintTrade(const char* what, const unsigned char* b)
{
    const OrvaTradeRecord trade = RecordOf<OrvaTradeRecord>(b);
    std::printf(" %s %s of order %s: %s %s %s, %d @ %.2f at %s\n", what, Field(trade.tradeNumber).c_str(),
                Field(trade.orderNumber).c_str(), Field(trade.contractCode).c_str(),
                trade.direction == '0' ? "buy" : "sell", OpenCloseName(trade.openClose), trade.quantity,
                trade.price, Field(trade.timeOfDay).c_str());
}

// The statement file that the account record names (a Windows path relative to the current
// folder), line by line in UTF-8.
void PrintStatement(std::string path)
{
#if !defined(_WIN32)
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::printf("   (the statement file cannot be read)\n");
        return;
    }
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) std::printf("   |%s\n", ToUtf8(line).c_str());
    }
}

// The market watch tells the host unasked of the market's opening and closing, of new fills and of
// the state of the order they belong to. An order's state is also the answer of a placing or a
// cancelling, so a 0x15 counts as unasked only while no command waits for one.
bool Unasked(std::uint32_t code)
{
    return code == ORVA_NOTICE_MARKET || code == ORVA_NOTICE_NEW_FILL ||
           (code == ORVA_NOTICE_ORDER_CHANGED && g_orderNews == kUnaskedOrderNews);
}

// Prints one notice and gives its block back. Returns the code.
std::uint32_t Show(const RawNotice& n)
{
    std::uint32_t code = static_cast<std::uint32_t>(n.wParam);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(n.lParam);
    bool isBlock = n.lParam > 0xFFFF;
    if (Unasked(code)) std::printf("(unasked) ");
    if (ORVA_NOTICE_IS_LOGIN_ATTEMPT(code)) {
        std::printf("notice 3: trying server %u\n", ORVA_NOTICE_SERVER_OF(code));
    } else if (ORVA_NOTICE_IS_FAILURE(code)) {
        if (code == ORVA_NOTICE_CANCEL_FAILED && isBlock) {
            const OrvaCancelFailureRecord failure = RecordOf<OrvaCancelFailureRecord>(b);
            std::printf("notice %s: cancel of order %s failed: %s\n", Hex(code).c_str(),
                        Field(reinterpret_cast<const char*>(failure.orderNumber), sizeof failure.orderNumber).c_str(),
                        Field(failure.message).c_str());
        } else if (isBlock) {
            std::printf("notice %s: failed: %s\n", Hex(code).c_str(),
                        Field(reinterpret_cast<const char*>(b), ORVA_RESULT_BLOCK_SIZE).c_str());
        }
        else {
            std::printf("notice %s: failed (no text)\n", Hex(code).c_str());
        }
    } else if (!isBlock && code != ORVA_NOTICE_LOGIN && code != ORVA_NOTICE_ACCOUNT && code != ORVA_NOTICE_BANK_LIMIT) {
        switch (code) {
        case ORVA_NOTICE_CONTRACT: std::printf("notice 8: end of the contract list\n"); break;
        case ORVA_NOTICE_POSITION: std::printf("notice 0xB: end of the position list\n"); break;
        case ORVA_NOTICE_TRADE: std::printf("notice 0xC: end of the trade list\n"); break;
        case ORVA_NOTICE_ORDER: std::printf("notice 0xD: end of the order list\n"); break;
        case ORVA_NOTICE_PASSWORD_CHANGED: std::printf("notice 0xE: password changed\n"); break;
        case ORVA_NOTICE_SINGLE_POSITION: std::printf("notice 0x10: end of the single position\n"); break;
        case ORVA_NOTICE_MARKET:
            std::printf("notice 0x1E: market %s\n", n.lParam == ORVA_MARKET_OPENED ? "opened" : "closed");
            break;
        default: std::printf("notice %s, lParam %lu\n", Hex(code).c_str(), static_cast<unsigned long>(n.lParam));
        }
    } else {
        switch (code) {
        case ORVA_NOTICE_CONTRACT: {
            const OrvaContractRecord contract = RecordOf<OrvaContractRecord>(b);
            std::printf("notice 8: contract %s on %s \"%s\", size %d, tick %.4g\n", Field(contract.contractCode).c_str(),
                        Field(contract.exchangeCode).c_str(), Field(contract.contractName).c_str(), contract.lotSize,
                        contract.tickSize);
            break;
        }
        case ORVA_NOTICE_LOGIN: {
            const bool newPassword = isBlock && RecordOf<OrvaLoginFlags>(b).passwordChange == '1';
            std::printf("notice 9: logged in%s\n", newPassword ? " (the server asks for a new password)" : "");
            break;
        }
        case ORVA_NOTICE_ACCOUNT: {
            OrvaAccountView account;
            if (isBlock && OrvaReadAccountRecord(b, ORVA_RESULT_BLOCK_SIZE, &account)) {
                const std::string path(account.statementPath, account.pathLength);
                std::printf("notice 0xA: account, available %.2f, statement %s\n", account.availableFunds,
                            ToUtf8(path).c_str());
                PrintStatement(path);
            } else if (isBlock) {
                std::printf("notice 0xA: account (unreadable block)\n");
            } else {
                std::printf("notice 0xA: account (no block)\n");
            }
            break;
        }
        case ORVA_NOTICE_POSITION:
        case ORVA_NOTICE_SINGLE_POSITION: {
            const OrvaPositionRecord position = RecordOf<OrvaPositionRecord>(b);
            std::printf("notice %s: position %s %s %d @ %.2f\n", Hex(code).c_str(), Field(position.contractCode).c_str(),
                        position.side == '2' ? "long" : "short", position.quantity, position.averagePrice);
            break;
        }
        case ORVA_NOTICE_TRADE: std::printf("notice 0xC:"); PrintTrade("trade", b); break;
        case ORVA_NOTICE_ORDER: std::printf("notice 0xD:"); PrintOrder("order", b); break;
        case ORVA_NOTICE_ORDER_CHANGED: std::printf("notice 0x15:"); PrintOrder(g_orderNews, b); break;
        case ORVA_NOTICE_NEW_FILL: std::printf("notice 0x16:"); PrintTrade("new fill", b); break;
        case ORVA_NOTICE_BANK_LIMIT: std::printf("notice 0x24: bank limit\n"); break;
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
        if (code == ORVA_NOTICE_FAILURE(endCode) || (otherEnd != 0 && code == otherEnd)) return;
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
    // What the library posted unasked since the last command comes out before this one.
    for (RawNotice n; NextNotice(0, &n);) Show(n);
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
        Answer(ORVA_NOTICE_CONTRACT, true);
    } else if (cmd == "orders") {
        g_lib.QueryOrder(1);
        Answer(ORVA_NOTICE_ORDER, true);
    } else if (cmd == "trades") {
        g_lib.QueryTrade(0, 0, 1);
        Answer(ORVA_NOTICE_TRADE, true);
    } else if (cmd == "positions") {
        g_lib.QueryInvestorPosition(1);
        Answer(ORVA_NOTICE_POSITION, true);
    } else if (cmd == "position") {
        std::string code, side;
        in >> code >> side;
        g_lib.QuerySinglePosition(code.c_str(), side == "sell" ? '3' : '2', 0, 1);
        Answer(ORVA_NOTICE_SINGLE_POSITION, true);
    } else if (cmd == "account") {
        g_lib.QueryTradingAccount("", 1);
        Answer(ORVA_NOTICE_ACCOUNT, false);
    } else if (cmd == "buy" || cmd == "sell") {
        std::string code, exchange, mode = "open";
        double price = 0;
        unsigned volume = 0;
        in >> code >> exchange >> price >> volume >> mode;
        unsigned oc = mode == "close" ? 1 : mode == "closetoday" ? 2 : 0;
        char number[ORVA_ORDER_NUMBER_BYTES] = {}, message[ORVA_ORDER_MESSAGE_BYTES] = {};
        int r = g_lib.OrderInsert(code.c_str(), exchange.c_str(), price, volume, cmd == "buy" ? 1 : 0, oc, 0, number, message);
        if (r == 0) g_lastOrder = number;
        if (r == 0 && std::strcmp(number, "0") != 0) {
            std::printf("OrderInsert: accepted, order number %s\n", number);
            // The order's record follows the result: the library posts it once it has answered.
            g_orderNews = "order placed";
            Pump(300);
            g_orderNews = kUnaskedOrderNews;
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
            Answer(ORVA_NOTICE_ORDER_CHANGED, false, ORVA_NOTICE_CANCEL_FAILED);
            g_orderNews = kUnaskedOrderNews;
        }
    } else if (cmd == "password") {
        std::string oldPassword, newPassword;
        in >> oldPassword >> newPassword;
        g_lib.ChangePassword(0, oldPassword.c_str(), newPassword.c_str());
        Answer(ORVA_NOTICE_PASSWORD_CHANGED, false);
    } else if (cmd == "wait") {
        double seconds = 1;
        in >> seconds;
        if (Pump(static_cast<std::uint32_t>(seconds * 1000)) == 0) std::printf("(no notice arrived)\n");
    } else if (cmd == "exchanges") {
        for (std::uint32_t i = 0; i < 8; ++i) {
            char code[ORVA_EXCHANGE_CODE_BYTES] = {};
            g_lib.GetExchangeID(i, code);
            if (code[0]) std::printf("exchange %u: %s\n", i, code);
        }
    } else if (cmd == "date") {
        char date[ORVA_TRADE_DATE_BYTES] = {};
        g_lib.GetTradeDate(date);
        std::printf("trade date: %s\n", date);
    } else if (cmd == "investor") {
        char name[ORVA_INVESTOR_NAME_BYTES] = {}, user[ORVA_USER_ID_BYTES] = {}, password[ORVA_PASSWORD_BYTES] = {};
        g_lib.GetInvestor(name, user, password);
        std::printf("investor: %s, user %s, password %s\n", ToUtf8(name).c_str(), user, ToUtf8(password).c_str());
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
