// orva-console: a console host for OrvaTrader. It loads the library at run time by file name (the
// DLL on Windows, the shared library on Linux), lays out a host folder with the server list, and
// runs commands from a script or from the terminal, printing every notice the library posts,
// decoded field by field, with the library's GB2312 texts shown as UTF-8.
//
// It reads the records through the library's public header, as any host would, so what it shows
// is what a host author can rely on.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "gb_text.h"
#include "json_text.h"
#include "orva_version.h"
#include "utf8_text.h"
#include "orvatrader.h"

namespace {

// Stands in front of the console's own messages on standard error and in the '--version' line.
// Lines caught from the library during a log-in are passed on without it, so the two can be told
// apart.
const char kName[] = "orva-console";

// Exit codes, as the usage text lists them.
constexpr int kDone = 0;
// Covers a failed start as well as a failed log-in: main returns it when the library does not
// load, lacks an export, the host folder cannot be laid out or the notice window cannot be made.
constexpr int kNoSession = 1;
// Returned by main before the library is loaded, for a bad option and for a script that cannot be
// opened. Lines of a script that do not parse go through Refuse and end in kCommandFailed.
constexpr int kUsage = 2;
// Reaches the exit status through Fail, from Refuse and from Result, so an earlier problem keeps
// its own number.
constexpr int kCommandFailed = 3;

// Shared by the 'help' command and by --help. The text is written by hand and nothing ties it to
// Run, so a command added or changed there has to be changed here too.
const char kCommandsText[] =
    "Commands (one per line; a line starting with '#' is a comment and is printed as it stands):\n"
    "  servers                              the servers of the host's Consign.ini\n"
    "  login USER PASSWORD [SERVER-INDEX]   log in (SERVER-INDEX counts from 0, default 0)\n"
    "  contracts                            the contract list\n"
    "  exchanges                            the exchange codes the contract list gave\n"
    "  orders                               the day's orders\n"
    "  buy|sell CODE EXCHANGE PRICE QTY [open|close|closetoday]\n"
    "                                       place an order (default open)\n"
    "  cancel ORDER-NUMBER|last             cancel an order listed or placed before\n"
    "  positions                            the positions held\n"
    "  position CODE buy|sell               the position of one contract and side\n"
    "  trades                               the day's fills\n"
    "  account                              the account statement and the available funds\n"
    "  password OLD NEW                     change the trading password\n"
    "  date                                 the session's trade date\n"
    "  investor                             the investor's name and user id\n"
    "  wait SECONDS                         print the notices that arrive meanwhile (0 to 3600)\n"
    "  logout                               end the session\n"
    "  help                                 this list\n"
    "  quit                                 log out and end\n";

// Ends with an empty line because main prints kCommandsText directly after it.
const char kUsageText[] =
    "usage: orva-console --library PATH --host-dir DIR [OPTIONS]\n"
    "\n"
    "A host for the trading library: loads PATH (OrvaTrader.dll, or libOrvaTrader.so natively),\n"
    "lays out a host folder in DIR (DIR/CFG/Consign.ini with the servers given, DIR/bin as the\n"
    "current folder, DIR/bin/Log for the HTTP log), runs the commands of a script or of the\n"
    "terminal, and prints every notice of the library decoded. Notices the library posts on its\n"
    "own (the market's opening and closing, new fills, an order's new state) are marked unasked.\n"
    "\n"
    "  --library PATH   the library to load\n"
    "  --host-dir DIR   the host folder to lay out and run in\n"
    "  --server URL     a trade server's address, server 1 first; repeatable (without it an\n"
    "                   existing DIR/CFG/Consign.ini is kept)\n"
    "  --script FILE    run the commands of FILE (relative to the folder it was started in)\n"
    "                   instead of standard input\n"
    "  --json           one JSON object per line for each notice and each command's result\n"
    "  --help           this text\n"
    "  --version        the version and the commit of this build\n"
    "\n"
    "A script stops at a line it cannot run (an unknown command, a bad argument, a line that is\n"
    "not UTF-8) without running the lines after it; a request that the library or the server\n"
    "refuses is reported and the script goes on. Passwords are shown masked.\n"
    "\n"
    "Exit status: 0 all done; 1 the library could not be loaded or the log-in failed; 2 usage;\n"
    "3 a command was refused or failed.\n"
    "\n";

// ------------------------------------------------------------------------------------------------
// Texts

std::string ToUtf8(const std::string& gb) { return orvatool::GbToUtf8(gb); }
std::string FromUtf8(const std::string& u) { return orvatool::Utf8ToGb(u); }

// Returns the byte offset of the first byte that breaks UTF-8 (or is a control character other
// than a tab), or -1 when the whole line is sound.
long BadUtf8At(const std::string& s)
{
    // Looks for control characters itself, since they are valid UTF-8 and Utf8ErrorAt is asked
    // about the encoding. A tab passes because Words treats it as a separator.
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            // A broken sequence before the control character is the earlier problem and is the one
            // reported. For "ab" followed by byte 0x01 the text before it is sound, so the result
            // is 2, the offset of the control byte.
            long broken = orvatool::Utf8ErrorAt(s.substr(0, i));
            return broken >= 0 ? broken : static_cast<long>(i);
        }
    }
    return orvatool::Utf8ErrorAt(s);
}

// Columns a UTF-8 text takes on a terminal: the wide East Asian characters take two.
std::size_t Columns(const std::string& s)
{
    std::size_t cols = 0;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence: below 0x80 one byte, below 0xE0 two,
        // below 0xF0 three, otherwise four.
        std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::uint32_t cp = c;
        // A sequence cut off by the end of the text is not decoded, which keeps the reads inside
        // the string. It then counts as one column, and the step by n ends the loop.
        if (n > 1 && i + n <= s.size()) {
            // The mask keeps the payload bits of the lead byte, and each following byte adds six.
            // For E4 B8 AD, n is 3 and the mask 0x0F: 4, then 0x138, then 0x4E2D, which lies
            // between 0x2E80 and 0xA4CF and so takes two columns.
            cp = c & (0xFF >> (n + 1));
            for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        cols += (cp >= 0x1100 && (cp <= 0x115F || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
                                  (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
                                  (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6)))
                    ? 2
                    : 1;
        i += n;
    }
    return cols;
}

using orvatool::JsonString;

// Two decimals suit prices and funds; a caller with finer values passes its own format, as the
// tick size does.
std::string Number(double v, const char* format = "%.2f") { return orvatool::JsonNumber(v, format); }

// One JSON object, written field by field in the order given.
class Json : public orvatool::JsonObject {
public:
    // Each of these wrappers hands back Json& instead of the base type, so a chain of fields can
    // still end in Print.
    Json& Text(const char* key, const std::string& value) { JsonObject::Text(key, value); return *this; }
    Json& Int(const char* key, long long value) { JsonObject::Int(key, value); return *this; }
    Json& Real(const char* key, double value) { JsonObject::Real(key, value); return *this; }
    Json& Bool(const char* key, bool value) { JsonObject::Bool(key, value); return *this; }
    Json& Raw(const char* key, const std::string& value) { JsonObject::Raw(key, value); return *this; }
    void Print() const
    {
        std::printf("%s\n", Str().c_str());
        // Flushed line by line, so a script reading the objects through a pipe sees each one when
        // it is written and not when a buffer fills.
        std::fflush(stdout);
    }
};

// A field of a record, up to its zero or its width, as UTF-8.
std::string Field(const char* text, std::size_t width)
{
    // A field filled to its full width has no terminating zero, so the width has to bound the
    // search. "ab" in a field of 8 stops at n = 2; eight characters in it stop at n = 8.
    std::size_t n = 0;
    while (n < width && text[n] != '\0') ++n;
    return ToUtf8(std::string(text, n));
}

// Takes the width from the array's type, so a call cannot disagree with the record's declaration.
// It matches plain char arrays; for a field of another byte type, or a raw block, the caller casts
// and passes the width.
template <std::size_t N>
std::string Field(const char (&field)[N])
{
    return Field(field, N);
}

template <typename Record>
Record RecordOf(const unsigned char* block)
{
    Record record;
    // Copying the bytes avoids relying on the block's alignment, and the copy stays usable after
    // the block is given back. The block must hold at least sizeof(Record) bytes, so callers need
    // to know that a block is there and which record its code means.
    std::memcpy(&record, block, sizeof record);
    return record;
}

std::string Hex(std::uint32_t v)
{
    char b[16];
    // At least two digits, so 7 becomes 0x07 and matches how the codes are written elsewhere,
    // while 0x123 stays 0x123. The longest result, 0x and eight digits with its zero, takes 11 of
    // the 16 bytes.
    std::snprintf(b, sizeof b, v < 0x100 ? "0x%02X" : "0x%X", v);
    return b;
}

// Six stars whatever the length, so the transcript does not give the password's length away. An
// empty password gives an empty text, which 'investor' uses to print "(none)".
std::string Masked(const std::string& password) { return std::string(password.empty() ? 0 : 6, '*'); }

// ------------------------------------------------------------------------------------------------
// Output: text or JSON lines

bool g_json = false;
// What main returns at the end of the session. Change it through Fail, which keeps the first
// problem.
int g_status = kDone;

// The first problem names the exit status.
void Fail(int status)
{
    // Later problems leave the number alone: a failed log-in (1) followed by a refused command (3)
    // still ends with 1. This is why the order of the calls matters where two statuses compete.
    if (g_status == kDone) g_status = status;
}

// A message about a command that could not run, on standard error; in JSON mode also as a result
// object on standard output, so that a script reading the objects sees every command answered.
void Refuse(const std::string& command, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", kName, message.c_str());
    std::fflush(stderr);
    if (g_json) Json().Text("type", "result").Text("command", command).Bool("ok", false).Text("error", message).Print();
    Fail(kCommandFailed);
}

// A table with aligned columns; numbers are right-aligned, texts left-aligned.
struct Table {
    // The column count is set by head. right needs one entry per column, and no row may have more
    // cells than head, because Print indexes both by the cell's position.
    std::vector<std::string> head;
    std::vector<bool> right;
    std::vector<std::vector<std::string>> rows;

    void Print(const char* indent = "  ") const
    {
        std::vector<std::size_t> width(head.size());
        // Widths are counted in terminal columns, not bytes, so names with Chinese characters
        // still line up. Each starts at its heading, and a longer cell widens it.
        for (std::size_t c = 0; c < head.size(); ++c) width[c] = Columns(head[c]);
        for (const auto& r : rows)
            for (std::size_t c = 0; c < r.size() && c < width.size(); ++c)
                if (Columns(r[c]) > width[c]) width[c] = Columns(r[c]);
        auto line = [&](const std::vector<std::string>& cells) {
            std::string out = indent;
            for (std::size_t c = 0; c < cells.size(); ++c) {
                // Cannot go below zero, because the width is the largest found over the heading
                // and the rows of that column. In a column of width 5, "ab" gets three blanks: in
                // front when right-aligned, behind when left-aligned.
                std::string pad(width[c] - Columns(cells[c]), ' ');
                bool last = c + 1 == cells.size();
                // A left-aligned last cell gets no padding, so lines do not end in blanks.
                out += right[c] ? pad + cells[c] : cells[c] + (last ? "" : pad);
                if (!last) out += "  ";
            }
            std::printf("%s\n", out.c_str());
        };
        line(head);
        for (const auto& r : rows) line(r);
    }
};

// ------------------------------------------------------------------------------------------------
// The library

#define CONSOLE_EXPORTS(X)                                                                          \
    X(TradeInitialize) X(TradeFinalize) X(TraderDllFree) X(GetTradeDate) X(GetInvestor)              \
    X(GetExchangeID) X(QueryContract) X(OrderInsert) X(OrderAction) X(QueryTradingAccount)           \
    X(QueryInvestorPosition) X(QueryTrade) X(QueryOrder) X(ChangePassword) X(QuerySinglePosition)    \
    X(QueryQuote) X(GetTraderDllVersion) X(GetNameOfTradeSystem) X(GetServerCount)                   \
    X(GetTradeServerName)

// The library's functions as pointers, filled in by BindAll. Nothing may be called through it
// before BindAll has returned true, since a missing export leaves a null pointer.
struct Library {
// The name in CONSOLE_EXPORTS serves three times: as the field, as the end of the OrvaFn_ type
// and, in BindAll, as the text of the export. X(QueryTrade) gives the field 'OrvaFn_QueryTrade
// QueryTrade;'. A new export is therefore one more entry in that list.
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
// Has the wParam and lParam fields that OrvaNotice offers on the other platform, so Show, Answer
// and Pump are written once for both.
struct RawNotice {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::uintptr_t lParam;
};

HMODULE g_module;
void* Resolve(const char* name) { return reinterpret_cast<void*>(GetProcAddress(g_module, name)); }

std::string WindowsErrorText(DWORD error)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, which is why the pointer's own address is passed, cast, and why LocalFree follows.
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text != nullptr) {
        // The first call measures and the second converts. The length n is passed explicitly, so
        // no terminating zero is counted and the string gets exactly the size it needs.
        int un = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        out.assign(un, '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), &out[0], un, nullptr, nullptr);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    }
    if (text != nullptr) LocalFree(text);
    char code[32];
    std::snprintf(code, sizeof code, "Windows error %lu", static_cast<unsigned long>(error));
    // The number stays beside the system's text, which is in the language of the machine; when the
    // system has no text, the number stands alone.
    return out.empty() ? std::string(code) : out + " (" + code + ")";
}

bool Open(const std::string& path, std::string* why)
{
    g_module = LoadLibraryA(path.c_str());
    if (g_module == nullptr) *why = WindowsErrorText(GetLastError());
    return g_module != nullptr;
}

// The library tells of a refused log-in only in a modal message box. The console takes the
// library's import of MessageBoxA over, in the library's own import table, so that the reason is
// printed with the log-in's result instead of waiting for someone to click a box that a console
// user may never see. Nothing is exported or changed in the library's file.
std::string g_boxText, g_boxCaption;

// Stands in for MessageBoxA inside the library, so it must keep that function's signature and
// calling convention. It returns at once with the answer of a clicked OK, so the log-in goes on
// without a user.
int WINAPI CaptureMessageBox(HWND, LPCSTR text, LPCSTR caption, UINT)
{
    // Holds one message: a second box replaces the first. The log-in clears both texts before it
    // calls the library and reads them afterwards.
    g_boxText = text ? ToUtf8(text) : "";
    g_boxCaption = caption ? ToUtf8(caption) : "";
    return IDOK;
}

void InterceptMessageBox()
{
    // A loaded module's handle is the address of its image, so the headers and the import
    // directory are found by adding offsets to it. A missing signature or an empty import
    // directory leaves the library as it is, and its boxes then appear as usual.
    auto base = reinterpret_cast<unsigned char*>(g_module);
    auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return;
    for (auto imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name != 0; ++imp) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + imp->Name), "user32.dll") != 0) continue;
        // Two parallel arrays describe a DLL's imports. The original thunks keep the names, while
        // the loader has overwritten the other array with the functions' addresses. Both are
        // walked in step: the name is compared in one, the address replaced in the other.
        auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
        auto slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by number has no name to compare, and its value must not be followed as an
            // address.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "MessageBoxA") != 0) continue;
            DWORD old;
            // The page of the import table may be read-only, so it is made writable for this one
            // store and then given its former protection back. If the protection cannot be
            // changed, the slot is left alone.
            if (VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) {
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(&CaptureMessageBox);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            }
        }
    }
}
#else
using RawNotice = OrvaNotice;
void* g_module;
void* Resolve(const char* name) { return dlsym(g_module, name); }
bool Open(const std::string& path, std::string* why)
{
    // RTLD_NOW resolves the library's symbols here, so an unresolved one is reported as a load
    // failure and does not end the process at a later call.
    g_module = dlopen(path.c_str(), RTLD_NOW);
    if (g_module == nullptr) *why = dlerror();
    return g_module != nullptr;
}
void InterceptMessageBox() {}

// The native library shows a refused log-in's reason on standard error as "[caption] text". The
// console catches what the library writes there during the log-in, so that the reason stands with
// the log-in's result (and in its JSON object), and passes anything else on.
std::string g_boxText, g_boxCaption;
// A duplicate of the real standard error, kept while descriptor 2 points to the temporary file.
// StopCatchingMessages needs it to undo the change.
int g_savedStderr = -1;
FILE* g_stderrCopy = nullptr;

void StartCatchingMessages()
{
    // Empties what the console wrote earlier to the real standard error, so it does not end up in
    // the temporary file and get read as the library's message.
    std::fflush(stderr);
    g_stderrCopy = std::tmpfile();
    // Without a temporary file the log-in still runs and the library's messages go straight to
    // standard error. The null pointer tells StopCatchingMessages that there is nothing to undo.
    if (g_stderrCopy == nullptr) return;
    g_savedStderr = dup(2);
    // Works on descriptor 2 and not on the stream, so it catches the library's output whichever
    // way the library writes to standard error.
    if (g_savedStderr < 0 || dup2(fileno(g_stderrCopy), 2) < 0) {
        std::fclose(g_stderrCopy);
        g_stderrCopy = nullptr;
    }
}

void StopCatchingMessages()
{
    if (g_stderrCopy == nullptr) return;
    // Must come before the dup2 below: text still in the stream's buffer belongs to the library's
    // output and has to reach the temporary file first.
    std::fflush(stderr);
    dup2(g_savedStderr, 2);
    close(g_savedStderr);
    // The descriptor and the stream share one file position, which stands at the end of what was
    // written. Without the rewind nothing would be read.
    std::rewind(g_stderrCopy);
    std::string all;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, g_stderrCopy)) > 0;) all.append(buffer, n);
    std::fclose(g_stderrCopy);
    g_stderrCopy = nullptr;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        // A last line without a line break still counts; start then moves past the end and the
        // loop stops.
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(start, end - start);
        std::size_t close = line.find("] ");
        // "[Login] bad user" has "] " at offset 6, so the caption is the 5 characters from offset
        // 1 and the text starts at offset 8. When several lines have this form, the last one is
        // kept.
        if (!line.empty() && line[0] == '[' && close != std::string::npos) {
            g_boxCaption = line.substr(1, close - 1);
            g_boxText = line.substr(close + 2);
        } else if (!line.empty()) {
            // Standard error is the real one again by now, so this line reaches the user and is
            // not caught a second time.
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        start = end + 1;
    }
}
#endif

template <typename F>
bool Bind(F& f, const char* name)
{
    f = reinterpret_cast<F>(Resolve(name));
    // Names the export at fault, since the console may be pointed at a library that lacks one of
    // them.
    if (f == nullptr) std::fprintf(stderr, "%s: the library has no export %s\n", kName, name);
    return f != nullptr;
}

bool BindAll(Library& lib)
{
    bool ok = true;
// '&=' does not short-circuit, so binding goes on after a missing export and one start reports
// each name that is missing.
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

// One library and one session per process: the functions below all work on these globals, and main
// fills g_lib before the first call through it.
Library g_lib;
std::uintptr_t g_window = 0;
// True from a log-in that returned ORVA_LOGIN_DONE until a logout or the next log-in. Run refuses
// the requests listed in NeedsSession while it is false.
bool g_loggedIn = false;
// Keeps the raw bytes as the library delivered them, because OrderAction takes a whole record and
// not a number. Show fills it from order lists and from order changes, and a newer record replaces
// the older one under the same number.
std::map<std::string, std::vector<unsigned char>> g_orders;   // last order record per order number
std::string g_lastOrder;                                       // number of the last order placed

// An order's record arrives as notice 0x15 both as the answer of a placing or a cancelling and
// unasked from the market watch; while a command waits for one it is its answer.
enum class OrderNews { Unasked, Placed, Cancelled };
// Set just before the call that places or cancels and reset once its notices have been shown.
// Argument checks come before it is set, so an early return cannot leave it on a wrong value.
OrderNews g_orderNews = OrderNews::Unasked;

#if defined(_WIN32)
std::vector<RawNotice> g_arrived;
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kNoticeMessage) {
        // Stores the notice and leaves showing it to NextNotice. A window procedure runs in
        // whatever loop dispatches the message, so printing here could put a notice in the middle
        // of a command's output.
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
    // HWND_MESSAGE makes a message-only window: it is not shown, yet has a handle the library can
    // post to.
    HWND w = CreateWindowExA(0, wc.lpszClassName, "orva-console", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
    g_window = reinterpret_cast<std::uintptr_t>(w);
    return w != nullptr;
}

bool NextNotice(std::uint32_t timeoutMs, RawNotice* out)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        // Posted messages reach WindowProc only when this thread dispatches them, so the queue is
        // emptied first and g_arrived looked at afterwards.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (!g_arrived.empty()) {
            *out = g_arrived.front();
            g_arrived.erase(g_arrived.begin());
            return true;
        }
        // Checked after one pass over the queue, so a timeout of 0 still returns a notice that has
        // already been posted. The unsigned difference survives the tick counter's wrap: from
        // 0xFFFFFFF0 to 0x10 gives 32 ms.
        if (GetTickCount() - start >= timeoutMs) return false;
        // Sleeps until a message arrives, but for no more than 20 ms, so the time limit above is
        // looked at regularly without a busy loop.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}
#else
bool CreateHostWindow()
{
    // The queue comes from the library itself, so BindAll has to succeed first. Its handle then
    // plays the part of the window handle.
    g_window = g_lib.CreateQueue();
    return g_window != 0;
}

// Anything but 1 counts as no notice.
bool NextNotice(std::uint32_t timeoutMs, RawNotice* out) { return g_lib.NextNotice(g_window, timeoutMs, out) == 1; }
#endif

// The name of an operation of the host's numbering, which both a notice and its failure form carry.
const char* OperationName(std::uint32_t k)
{
    // A number without a name gives "unknown" and not a null pointer, so callers can append the
    // result to a string as it is.
    switch (k) {
    case 3: return "log-in attempt";
    case 4: return "settlement info";
    case 5: return "settlement confirmation";
    case 7: return "cancel";
    case 8: return "contract list";
    case 9: return "logged in";
    case 0x0A: return "account";
    case 0x0B: return "position list";
    case 0x0C: return "trade list";
    case 0x0D: return "order list";
    case 0x0E: return "password change";
    case 0x0F: return "maximum order volume";
    case 0x10: return "single position";
    case 0x15: return "order";
    case 0x16: return "new fill";
    case 0x17: return "bank list";
    case 0x18: return "bank balance";
    case 0x19: return "bank transfers";
    case 0x1A: return "bank to futures transfer";
    case 0x1B: return "futures to bank transfer";
    case 0x1C: return "broker notice";
    case 0x1E: return "market";
    case 0x1F: return "quote";
    case 0x23: return "CFMMC";
    case 0x24: return "bank limit";
    default: return "unknown";
    }
}

// These are the letters of order and trade records. Position records use '2' and '3' for the
// sides, and OrderInsert takes 1 for buy and 0 for sell, so the three codings must not be mixed.
const char* Side(char direction) { return direction == '0' ? "buy" : direction == '1' ? "sell" : "-"; }
const char* OpenCloseName(char flag)
{
    // A record says '3' for closetoday, while OrderInsert is given 2 for the same mode; Run
    // translates that direction itself.
    return flag == '0' ? "open" : flag == '1' ? "close" : flag == '3' ? "closetoday" : "-";
}
std::string StateName(char state)
{
    switch (state) {
    case '0': return "filled";
    case '1': return "partly filled";
    case '3': return "reported";
    case '5': return "cancelled";
    case 'a': return "other";
    default: return "-";
    }
}

// The list being received, printed as one table at its end-of-list notice.
Table g_table;
// The notice code whose records g_table is collecting, or 0 when no list is open. One list is
// collected at a time: a record with another code starts a new table.
std::uint32_t g_tableCode = 0;

void StartTable(std::uint32_t code)
{
    g_tableCode = code;
    // Drops the rows of the list before, so an earlier table cannot leak into this one.
    g_table = Table();
    switch (code) {
    case ORVA_NOTICE_CONTRACT:
        g_table.head = {"code", "exchange", "name", "lot", "tick"};
        g_table.right = {false, false, false, true, true};
        break;
    case ORVA_NOTICE_ORDER:
        // The headings follow the order of the cells made by OrderCells. Show also reads those
        // cells by position for an order's change, so a new column means changing all three
        // places.
        g_table.head = {"order", "contract", "side", "mode", "qty", "price", "filled", "left", "state", "time"};
        g_table.right = {false, false, false, false, true, true, true, true, false, false};
        break;
    case ORVA_NOTICE_TRADE:
        // In the same order as TradeCells, whose positions Show also uses for a new fill.
        g_table.head = {"trade", "order", "contract", "side", "mode", "qty", "price", "time"};
        g_table.right = {false, false, false, false, false, true, true, false};
        break;
    default:
        // Used for the position list and for a single position, which share one record type.
        g_table.head = {"contract", "side", "qty", "average price"};
        g_table.right = {false, false, true, true};
    }
}

std::vector<std::string> OrderCells(const OrvaOrderRecord& o)
{
    // The state's letter is kept beside its text. The server's own status text is preferred and
    // StateName fills in when it is empty: '1' without a text becomes "1 partly filled".
    std::string state = o.state ? std::string(1, o.state) : "-";
    std::string text = Field(o.statusText);
    return {Field(o.orderNumber), Field(o.contractCode), Side(o.direction), OpenCloseName(o.openClose),
            std::to_string(o.quantity), Number(o.price), std::to_string(o.filled), std::to_string(o.remaining),
            state + " " + (text.empty() ? StateName(o.state) : text), Field(o.timeOfDay)};
}

std::vector<std::string> TradeCells(const OrvaTradeRecord& t)
{
    return {Field(t.tradeNumber), Field(t.orderNumber), Field(t.contractCode), Side(t.direction),
            OpenCloseName(t.openClose), std::to_string(t.quantity), Number(t.price), Field(t.timeOfDay)};
}

Json& OrderJson(Json& j, const OrvaOrderRecord& o)
{
    // Here the letter, its name and the server's text are separate fields, so a reader need not
    // take apart the combined cell of the table. A state of zero becomes an empty text.
    return j.Text("order", Field(o.orderNumber)).Text("contract", Field(o.contractCode)).Text("side", Side(o.direction))
        .Text("mode", OpenCloseName(o.openClose)).Int("quantity", o.quantity).Real("price", o.price)
        .Int("filled", o.filled).Int("remaining", o.remaining).Text("state", o.state ? std::string(1, o.state) : "")
        .Text("state_name", StateName(o.state)).Text("status", Field(o.statusText)).Text("time", Field(o.timeOfDay));
}

Json& TradeJson(Json& j, const OrvaTradeRecord& t)
{
    return j.Text("trade", Field(t.tradeNumber)).Text("order", Field(t.orderNumber)).Text("contract", Field(t.contractCode))
        .Text("side", Side(t.direction)).Text("mode", OpenCloseName(t.openClose)).Int("quantity", t.quantity)
        .Real("price", t.price).Text("time", Field(t.timeOfDay));
}

// The statement file that the account record names (a Windows path relative to the current
// folder), its lines in UTF-8.
std::vector<std::string> StatementLines(std::string path, bool* readable)
{
#if !defined(_WIN32)
    for (char& c : path)
        if (c == '\\') c = '/';
#endif
    std::vector<std::string> lines;
    // Opened with the bytes the library gave, relative to the host's bin folder, which main has
    // made the current folder. When the file cannot be opened, *readable is false and the list
    // stays empty.
    std::ifstream file(path, std::ios::binary);
    *readable = static_cast<bool>(file);
    std::string line;
    while (file && std::getline(file, line)) {
        // Binary mode leaves the carriage return of a Windows line end in place, so it is removed
        // here. Lines that are empty after that are dropped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(ToUtf8(line));
    }
    return lines;
}

bool Unasked(std::uint32_t code)
{
    // An order's change depends on the moment: it is unasked unless g_orderNews says that a
    // placing or cancelling is under way. Show must therefore run before the command resets that
    // value.
    return code == ORVA_NOTICE_MARKET || code == ORVA_NOTICE_NEW_FILL ||
           (code == ORVA_NOTICE_ORDER_CHANGED && g_orderNews == OrderNews::Unasked);
}

// Prints one notice and gives its block back. Returns the code.
std::uint32_t Show(const RawNotice& n)
{
    const std::uint32_t code = static_cast<std::uint32_t>(n.wParam);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(n.lParam);
    // lParam carries either the address of a block or a small number such as a market state.
    // Values up to 0xFFFF are taken as numbers; a larger one is read as a block and handed back at
    // the end.
    const bool isBlock = n.lParam > 0xFFFF;
    const bool unasked = Unasked(code);
    const std::uint32_t op = ORVA_NOTICE_OPERATION_OF(code);
    Json j;
    // The JSON object is filled along the way in both modes and printed once at the end, so each
    // branch below adds its fields to it and calls say for the text line.
    j.Text("type", "notice").Text("code", Hex(code)).Text("name", OperationName(op)).Bool("unasked", unasked);
    std::string prefix = std::string(unasked ? "(unasked) " : "") + "notice " + Hex(code) + " " + OperationName(op);
    auto say = [&](const std::string& rest) {
        if (!g_json) std::printf("%s%s\n", prefix.c_str(), rest.c_str());
    };

    if (ORVA_NOTICE_IS_LOGIN_ATTEMPT(code)) {
        // The code itself carries the server's index, so this notice needs no block.
        j.Int("server_index", ORVA_NOTICE_SERVER_OF(code));
        say(": trying server index " + std::to_string(ORVA_NOTICE_SERVER_OF(code)));
    } else if (ORVA_NOTICE_IS_FAILURE(code)) {
        j.Bool("failure", true);
        // A failed cancel has a record of its own, with the order number before the text. Other
        // failures carry just a text, which the next branch reads as such.
        if (code == ORVA_NOTICE_CANCEL_FAILED && isBlock) {
            const OrvaCancelFailureRecord f = RecordOf<OrvaCancelFailureRecord>(b);
            std::string number = Field(reinterpret_cast<const char*>(f.orderNumber), sizeof f.orderNumber);
            j.Text("order", number).Text("text", Field(f.message));
            say(" failed: order " + number + ": " + Field(f.message));
        } else if (isBlock) {
            // The block's size bounds the search for the end of the text, in case it has no
            // terminating zero.
            std::string text = Field(reinterpret_cast<const char*>(b), ORVA_RESULT_BLOCK_SIZE);
            j.Text("text", text);
            say(" failed: " + text);
        } else {
            say(" failed (no text)");
        }
    } else if ((code == ORVA_NOTICE_CONTRACT || code == ORVA_NOTICE_POSITION || code == ORVA_NOTICE_TRADE ||
                code == ORVA_NOTICE_ORDER || code == ORVA_NOTICE_SINGLE_POSITION) && !isBlock) {
        // A list without records has opened no table, so g_tableCode differs and the count is 0.
        // The rows left from an earlier list are then not printed again.
        std::size_t count = g_tableCode == code ? g_table.rows.size() : 0;
        j.Bool("end", true).Int("records", static_cast<long long>(count));
        if (!g_json) {
            std::printf("%s: %zu record%s%s\n", prefix.c_str(), count, count == 1 ? "" : "s", count ? ":" : "");
            if (count) g_table.Print();
        }
        // Closes the list, so the next record starts a new table even when its code is the same.
        g_tableCode = 0;
    } else if (code == ORVA_NOTICE_CONTRACT) {
        const OrvaContractRecord c = RecordOf<OrvaContractRecord>(b);
        j.Text("contract", Field(c.contractCode)).Text("exchange", Field(c.exchangeCode)).Text("contract_name", Field(c.contractName))
            .Int("lot_size", c.lotSize).Real("tick_size", c.tickSize);
        if (g_tableCode != code) StartTable(code);
        // A tick of 0.002 would read 0.00 with the usual two decimals; four significant digits
        // keep it. The rows are collected in JSON mode as well, because the closing notice takes
        // its count from them.
        g_table.rows.push_back({Field(c.contractCode), Field(c.exchangeCode), Field(c.contractName), std::to_string(c.lotSize),
                                Number(c.tickSize, "%.4g")});
    } else if (code == ORVA_NOTICE_ORDER) {
        const OrvaOrderRecord o = RecordOf<OrvaOrderRecord>(b);
        // Remembered so that 'cancel' can hand the whole record back to the library. This is why
        // an order has to be listed, or have sent a change, before it can be cancelled.
        g_orders[Field(o.orderNumber)].assign(b, b + sizeof o);
        OrderJson(j, o);
        if (g_tableCode != code) StartTable(code);
        g_table.rows.push_back(OrderCells(o));
    } else if (code == ORVA_NOTICE_TRADE) {
        const OrvaTradeRecord t = RecordOf<OrvaTradeRecord>(b);
        TradeJson(j, t);
        if (g_tableCode != code) StartTable(code);
        g_table.rows.push_back(TradeCells(t));
    } else if (code == ORVA_NOTICE_POSITION || code == ORVA_NOTICE_SINGLE_POSITION) {
        const OrvaPositionRecord p = RecordOf<OrvaPositionRecord>(b);
        // Position records mark the sides with '2' and '3', so Side, which knows '0' and '1',
        // would give "-" here.
        const char* side = p.side == '2' ? "buy" : p.side == '3' ? "sell" : "-";
        j.Text("contract", Field(p.contractCode)).Text("side", side).Int("quantity", p.quantity).Real("average_price", p.averagePrice);
        if (g_tableCode != code) StartTable(code);
        g_table.rows.push_back({Field(p.contractCode), side, std::to_string(p.quantity), Number(p.averagePrice)});
    } else if (code == ORVA_NOTICE_LOGIN) {
        // The flags are read when a block came with the notice; a bare notice counts as no demand
        // for a new password.
        const bool newPassword = isBlock && RecordOf<OrvaLoginFlags>(b).passwordChange == '1';
        j.Bool("password_change_demanded", newPassword);
        say(newPassword ? ": the server asks for a new password" : "");
    } else if (code == ORVA_NOTICE_ACCOUNT) {
        OrvaAccountView account;
        if (isBlock && OrvaReadAccountRecord(b, ORVA_RESULT_BLOCK_SIZE, &account)) {
            const std::string path = ToUtf8(std::string(account.statementPath, account.pathLength));
            bool readable = false;
            std::vector<std::string> lines = StatementLines(std::string(account.statementPath, account.pathLength), &readable);
            j.Real("available_funds", account.availableFunds).Text("statement_path", path);
            std::string all;
            for (const auto& l : lines) all += l + "\n";
            // A file that cannot be read gives null, one that is empty gives an empty text, so a
            // reader can tell the two apart. Raw is used because JsonString has already added the
            // quotes.
            j.Raw("statement", readable ? JsonString(all) : "null");
            say(": available funds " + Number(account.availableFunds) + ", statement " + path);
            if (!g_json) {
                if (!readable) std::printf("  (the statement file cannot be read)\n");
                for (const auto& l : lines) std::printf("  | %s\n", l.c_str());
            }
        } else {
            j.Raw("available_funds", "null");
            say(isBlock ? ": (the block holds no readable account record)" : ": (no block: the record could not be made)");
        }
    } else if (code == ORVA_NOTICE_PASSWORD_CHANGED) {
        say(": done");
    } else if (code == ORVA_NOTICE_ORDER_CHANGED) {
        if (isBlock) {
            const OrvaOrderRecord o = RecordOf<OrvaOrderRecord>(b);
            // Keeps the stored record up to date after a placing, a cancelling or a change in the
            // market, so a later 'cancel' sends the latest state.
            g_orders[Field(o.orderNumber)].assign(b, b + sizeof o);
            OrderJson(j, o);
            const std::vector<std::string> c = OrderCells(o);
            say(": " + c[0] + " " + c[1] + " " + c[2] + " " + c[3] + ", " + c[4] + " @ " + c[5] + ", filled " + c[6] +
                ", left " + c[7] + ", state " + c[8] + ", time " + c[9]);
        } else {
            say(": (no block)");
        }
    } else if (code == ORVA_NOTICE_NEW_FILL) {
        const OrvaTradeRecord t = RecordOf<OrvaTradeRecord>(b);
        TradeJson(j, t);
        const std::vector<std::string> c = TradeCells(t);
        say(": trade " + c[0] + " of order " + c[1] + ", " + c[2] + " " + c[3] + " " + c[4] + ", " + c[5] + " @ " + c[6] +
            ", time " + c[7]);
    } else if (code == ORVA_NOTICE_MARKET) {
        const char* what = n.lParam == ORVA_MARKET_OPENED ? "opened" : n.lParam == ORVA_MARKET_CLOSED ? "closed" : "unknown";
        j.Text("market", what).Int("lparam", static_cast<long long>(n.lParam));
        say(std::string(": ") + what + " (" + std::to_string(n.lParam) + ")");
    } else if (code == ORVA_NOTICE_BANK_LIMIT) {
        say("");
    } else {
        j.Int("lparam", static_cast<long long>(n.lParam));
        // A code without a branch of its own is still shown with its number, so nothing the
        // library posts goes by in silence.
        say(": lParam " + std::to_string(n.lParam));
    }
    if (g_json) j.Print();
    std::fflush(stdout);
    // Comes last because the branches above read from the block. The library allocated it, so it
    // goes back through the library's own function and not through free. After this the address in
    // the notice must not be used.
    if (isBlock) g_lib.TraderDllFree(reinterpret_cast<void*>(n.lParam));
    return code;
}

// Prints the notices of the request just handed to the library, up to its last one: the end code
// (a bare one when endIsBare), its failure form, or the other code given. Returns false when the
// request failed.
//
// The library frees its request slot just before it posts a request's last notice, so the console
// first waits for the slot by handing it a quote query, which needs no server work and gives the
// slot back at once. After that the last notice is either on its way or will never come: a
// request that the library hands back without a word is then said to be so, instead of being
// waited for.
bool Answer(std::uint32_t endCode, bool endIsBare, std::uint32_t otherEnd = 0, std::uint32_t* last = nullptr)
{
    g_lib.QueryQuote("", "", 1);
    RawNotice n;
    // The time limit holds for one notice, not for the whole answer: each notice starts a new
    // second, so a long list is read to its end.
    while (NextNotice(1000, &n)) {
        // Unasked notices that arrive in between are shown as well and do not end the wait, since
        // their codes match none of the conditions below.
        std::uint32_t code = Show(n);
        if (last) *last = code;
        // A refused cancel reports under a code of its own, so 'cancel' passes it as otherEnd; 0
        // means there is no such code.
        if (code == ORVA_NOTICE_FAILURE(endCode) || (otherEnd != 0 && code == otherEnd)) return false;
        // A list's records have the same code as its end, so the code alone is not enough. For
        // three orders the notices are three with a block and a fourth with lParam 0, and just the
        // fourth ends the wait. An answer of one notice passes endIsBare as false.
        if (code == endCode && (!endIsBare || n.lParam == 0)) return true;
    }
    if (!g_json) std::printf("(no answer: the library handed the request back without a notice)\n");
    return false;
}

// Prints whatever arrives within forMs; returns how many notices that was.
int Pump(std::uint32_t forMs)
{
    RawNotice n;
    int shown = 0;
    std::uint32_t waited = 0;
    while (waited < forMs) {
        // The time is cut into slices of at most 100 ms, so 250 gives 100, 100 and 50. The count
        // goes up when a slice ends without a notice, and 0 returns at once without looking.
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
    // A folder that exists already makes the call fail, which is fine, so the results are not
    // looked at. A folder that is really missing shows when the console changes into bin below.
    MakeFolder(root);
    MakeFolder(root + kSep + "CFG");
    MakeFolder(root + kSep + "bin");
    MakeFolder(root + kSep + "bin" + kSep + "Log");
    if (!servers.empty()) {
        // Opening the file empties it, so the servers given replace the former list. Without
        // servers this block is skipped and the existing file stays. Binary mode keeps the line
        // ends below exactly as written.
        std::ofstream ini(root + kSep + "CFG" + kSep + "Consign.ini", std::ios::binary);
        ini << "[veld]\r\n";
        for (std::size_t i = 0; i < servers.size(); ++i) {
            // Counts from 1 in the file, although 'login' and 'servers' count from 0: the first
            // --server becomes s1, s1t and s1a here and index 0 there.
            ini << "s" << i + 1 << "=server" << i + 1 << "\r\n";
            ini << "s" << i + 1 << "t=1\r\n";
            ini << "s" << i + 1 << "a=" << servers[i] << "\r\n";
        }
        if (!ini) return false;
    }
    // Opening for append creates the profile when it is missing and leaves the content of an
    // existing one alone.
    std::ofstream profile(root + kSep + "CFG" + kSep + "user.ini", std::ios::app);
    // Must be the last step, because a relative root would mean another place once the current
    // folder has changed.
    return ChangeFolder(root + kSep + "bin");
}

// ------------------------------------------------------------------------------------------------
// Arguments

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    // Words are split at blanks and tabs without any quoting, so an argument cannot contain a
    // blank.
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // Blanks at the end of the line leave nothing between start and i, and this test keeps
        // them from adding an empty word.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A decimal number in the C locale's form, whole word, finite.
bool ParseReal(const std::string& s, double* out)
{
    // strtod alone would also take "inf", "nan", hexadecimal numbers and leading blanks; the list
    // of characters shuts those out first.
    if (s.empty() || s.find_first_not_of("0123456789.+-eE") != std::string::npos) return false;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    // The end pointer catches what the character list lets through, such as "1.2.3" or "4000-",
    // where strtod stops early. ERANGE catches a number like 1e999.
    if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// A decimal integer made of digits only, within [low, high].
bool ParseInt(const std::string& s, long long low, long long high, long long* out)
{
    // Twelve digits fit easily into a long long, so strtoll cannot overflow. A sign is refused as
    // well, while leading zeros are allowed: "007" gives 7.
    if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    *out = v;
    return true;
}

// What the command line gives to the library: GB2312 text with no more bytes than its field.
bool LibraryText(const std::string& utf8, std::size_t maxBytes, std::string* out)
{
    *out = FromUtf8(utf8);
    // The limit is counted after conversion, in the bytes the library will see. Three Chinese
    // characters take 9 bytes in UTF-8 but 6 in GB2312, so they fit a limit of 7.
    return !out->empty() && out->size() <= maxBytes;
}

// A command that cannot run: its reason. Empty when the command ran (whatever the library said).
struct LineError {
    std::string message;
};

// ------------------------------------------------------------------------------------------------
// Commands

std::string g_profile;
// True while the last line run was a comment, so a block of them gets one blank line in front and
// not one per line.
bool g_afterComment = false;
bool g_echo = true;
bool g_stop = false;  // a script ends after a failed log-in   // a script's commands are echoed as "> command" to make a transcript

// The result object of a command in JSON mode.
void Result(const std::string& command, bool ok, Json extra = Json())
{
    // Sets the status in text mode too, before the return below.
    if (!ok) Fail(kCommandFailed);
    if (!g_json) return;
    Json j;
    j.Text("type", "result").Text("command", command).Bool("ok", ok);
    std::string rest = extra.Str();
    // An object without fields is "{}", two characters. Otherwise the two are joined by dropping
    // the closing brace of the first and the opening brace of the second: {"ok":true} and
    // {"notices":0} become {"ok":true,"notices":0}.
    if (rest.size() > 2) {
        std::string s = j.Str();
        s.pop_back();
        std::printf("%s,%s\n", s.c_str(), rest.substr(1).c_str());
        std::fflush(stdout);
    } else {
        j.Print();
    }
}

void Text(const std::string& s)
{
    if (!g_json) std::printf("%s\n", s.c_str());
}

const char* LoginMeaning(int r)
{
    switch (r) {
    case ORVA_LOGIN_DONE: return "logged in";
    case ORVA_LOGIN_REFUSED: return "log-in refused: the server refused the user or the password, or every server of the group failed";
    case ORVA_LOGIN_NOT_ATTEMPTED: return "log-in not attempted: the user id or password is empty, or the chosen server has no address in Consign.ini";
    case ORVA_LOGIN_NO_RESOURCES: return "log-in could not be completed: no memory for the result blocks, or a thread did not start";
    default: return "an unknown result";
    }
}

bool NeedsSession(const std::string& cmd)
{
    // Compared with the command's exact name. A new command that needs a log-in must be added
    // here, or Run lets it through without a session.
    static const char* const kNeeds[] = {"contracts", "orders", "trades", "positions", "position", "account",
                                         "buy", "sell", "cancel", "password"};
    for (const char* c : kNeeds)
        if (cmd == c) return true;
    return false;
}

// The line as the transcript shows it: passwords masked.
std::string Shown(const std::vector<std::string>& w)
{
    std::string out;
    for (std::size_t i = 0; i < w.size(); ++i) {
        // Positions count from the command's name at 0, so in 'login USER PASSWORD' the password
        // is word 2 and the user stays readable. A new command with a secret argument needs its
        // position here, since Run echoes what this returns.
        bool secret = (w[0] == "login" && i == 2) || (w[0] == "password" && (i == 1 || i == 2));
        out += (i ? " " : "") + (secret ? Masked(w[i]) : w[i]);
    }
    return out;
}

// Runs one line of UTF-8 text. Returns false to end the session ("quit"). A line that cannot run
// sets *error.
bool Run(const std::string& line, LineError* error)
{
    const std::vector<std::string> w = Words(line);
    // An empty line does nothing at all; notices that are waiting come out before the next
    // command.
    if (w.empty()) return true;
    if (w[0][0] == '#') {
        // A block of comment lines is set off from the output before it by one blank line.
        if (!g_json) std::printf("%s%s\n", g_afterComment ? "" : "\n", line.c_str());
        g_afterComment = true;
        return true;
    }
    g_afterComment = false;
    // What the library posted unasked since the last command comes out before this one.
    for (RawNotice n; NextNotice(0, &n);) Show(n);
    const std::string& cmd = w[0];
    const std::size_t args = w.size() - 1;
    // Returns true so that 'return bad(...)' records the reason and keeps the session going.
    // Whether the reason ends a script is decided by main, which looks at the message.
    auto bad = [&](const std::string& m) {
        error->message = cmd + ": " + m;
        return true;
    };
    // Counts the arguments without the command's name and fills in the error itself, so a branch
    // has just to return when it gives false.
    auto arity = [&](std::size_t low, std::size_t high, const char* form) {
        if (args >= low && args <= high) return true;
        bad(std::string("expects ") + form);
        return false;
    };

    // Every argument is checked before anything reaches the library.
    static const char* const kKnown[] = {"servers", "login", "contracts", "exchanges", "orders", "buy", "sell", "cancel",
                                         "positions", "position", "trades", "account", "password", "date", "investor",
                                         "wait", "logout", "quit", "exit", "help"};
    // A new command needs its name in kKnown as well as a branch below. With the name but no
    // branch it would run to the end of the chain and be answered by nothing.
    bool known = false;
    for (const char* k : kKnown) known = known || cmd == k;
    if (!known) {
        error->message = "unknown command \"" + cmd + "\" (try 'help')";
        return true;
    }
    // Comes after the check for a known command, so Shown knows which words to mask. A line with
    // an unknown command is not echoed.
    if (g_echo && !g_json) {
        std::printf("> %s\n", Shown(w).c_str());
        std::fflush(stdout);
    }
    if (cmd == "quit" || cmd == "exit") {
        // With an argument the line is an error and does not end the session by itself.
        if (!arity(0, 0, "no argument")) return true;
        return false;
    }
    if (cmd == "help") {
        if (!g_json) std::fputs(kCommandsText, stdout);
        Result(cmd, true);
        return true;
    }
    if (NeedsSession(cmd) && !g_loggedIn) {
        // Checked before the arguments' meaning, but after the command is known: a script that
        // asks for a request without a session stops as a bad line does.
        Refuse(cmd, cmd + ": not logged in (log in first with 'login USER PASSWORD')");
        return true;
    }

    if (cmd == "login") {
        if (!arity(2, 3, "USER PASSWORD [SERVER-INDEX]")) return true;
        std::string user, password;
        long long index = 0;
        if (!LibraryText(w[1], ORVA_USER_ID_BYTES - 1, &user)) return bad("a user id has 1 to 15 characters");
        // The messages about passwords do not quote the word typed, unlike those about other
        // arguments, so a bad one does not show up in the output.
        if (!LibraryText(w[2], ORVA_PASSWORD_BYTES - 1, &password)) return bad("a password has 1 to 40 characters");
        if (args == 3 && !ParseInt(w[3], 0, 65535, &index)) return bad("the server index \"" + w[3] + "\" is not a number from 0");
        if (g_loggedIn) {
            // The library expects the host to end a session before it starts the next one.
            g_lib.TradeFinalize();
            g_loggedIn = false;
        }
        // Clears what an earlier log-in left, so an old reason is not printed with this result.
        g_boxText.clear();
        g_boxCaption.clear();
#if !defined(_WIN32)
        // Kept as tight as possible around the call, because the console's own errors would be
        // caught too. StopCatchingMessages has to follow before anything else is reported.
        StartCatchingMessages();
#endif
        // Gives the library the window and the message number; from here on its notices arrive
        // there and NextNotice finds them.
        int r = g_lib.TradeInitialize(g_window, kNoticeMessage, static_cast<int>(index), user.c_str(), password.c_str(), 0,
                                      g_profile.c_str());
#if !defined(_WIN32)
        StopCatchingMessages();
#endif
        // Shows the log-in's notices before its result line, so the transcript reads in the order
        // in which things happened.
        Pump(200);
        g_loggedIn = r == ORVA_LOGIN_DONE;
        // Hex would write a zero as 0x00, so it is given as a plain 0.
        std::string status = r == 0 ? "0" : Hex(static_cast<std::uint32_t>(r));
        Text("TradeInitialize: " + status + " (" + LoginMeaning(r) + ")");
        Json extra;
        extra.Text("status", status).Text("meaning", LoginMeaning(r));
        if (!g_boxText.empty()) {
            Text("  the library's message \"" + g_boxCaption + "\": " + g_boxText);
            extra.Text("message", g_boxText).Text("message_caption", g_boxCaption);
        }
        if (!g_loggedIn) {
            // Result is avoided here: it would call Fail with 3 first, and the exit status of a
            // failed log-in has to be 1. The two objects are therefore joined by hand, and extra
            // has at least the status and its meaning.
            if (g_json) {
                Json j;
                j.Text("type", "result").Text("command", cmd).Bool("ok", false);
                std::string s = j.Str();
                s.pop_back();
                std::printf("%s,%s\n", s.c_str(), extra.Str().substr(1).c_str());
            }
            Fail(kNoSession);
            // Nothing after a failed log-in can work, so a script ends here.
            g_stop = true;
            return true;
        }
        Result(cmd, true, extra);
    } else if (cmd == "logout") {
        if (!arity(0, 0, "no argument")) return true;
        g_lib.TradeFinalize();
        g_loggedIn = false;
        Text("logged out");
        Result(cmd, true);
    } else if (cmd == "servers") {
        if (!arity(0, 0, "no argument")) return true;
        int count = g_lib.GetServerCount();
        Table t;
        t.head = {"index", "name"};
        t.right = {true, false};
        Json extra;
        std::string list = "[";
        for (int i = 0; i < count; ++i) {
            // One byte more than the size handed to the library and zeroed, so the name is
            // terminated whatever length comes back.
            char name[256] = {};
            g_lib.GetTradeServerName(i, name, sizeof name - 1);
            t.rows.push_back({std::to_string(i), ToUtf8(name)});
            list += (i ? "," : "") + JsonString(ToUtf8(name));
        }
        if (!g_json) {
            std::printf("servers in ..\\CFG\\Consign.ini: %d\n", count);
            if (count) t.Print();
        }
        Result(cmd, true, extra.Raw("servers", list + "]"));
    } else if (cmd == "contracts" || cmd == "orders" || cmd == "trades" || cmd == "positions") {
        if (!arity(0, 0, "no argument")) return true;
        std::uint32_t end;
        if (cmd == "contracts") { g_lib.QueryContract(); end = ORVA_NOTICE_CONTRACT; }
        else if (cmd == "orders") { g_lib.QueryOrder(1); end = ORVA_NOTICE_ORDER; }
        else if (cmd == "trades") { g_lib.QueryTrade(0, 0, 1); end = ORVA_NOTICE_TRADE; }
        else { g_lib.QueryInvestorPosition(1); end = ORVA_NOTICE_POSITION; }
        // The request is sent first and its notices are read here; the end is the notice without a
        // block, which also prints the table.
        Result(cmd, Answer(end, true));
    } else if (cmd == "position") {
        if (!arity(2, 2, "CODE buy|sell")) return true;
        std::string code;
        if (!LibraryText(w[1], 7, &code)) return bad("a contract code has 1 to 7 characters");
        if (w[2] != "buy" && w[2] != "sell") return bad("the side \"" + w[2] + "\" is neither buy nor sell");
        // The sides are given as in position records, '2' for buy and '3' for sell.
        g_lib.QuerySinglePosition(code.c_str(), w[2] == "sell" ? '3' : '2', 0, 1);
        Result(cmd, Answer(ORVA_NOTICE_SINGLE_POSITION, true));
    } else if (cmd == "account") {
        if (!arity(0, 0, "no argument")) return true;
        g_lib.QueryTradingAccount("", 1);
        Result(cmd, Answer(ORVA_NOTICE_ACCOUNT, false));
    } else if (cmd == "buy" || cmd == "sell") {
        if (!arity(4, 5, "CODE EXCHANGE PRICE QTY [open|close|closetoday]")) return true;
        std::string code, exchange;
        double price = 0;
        long long volume = 0;
        if (!LibraryText(w[1], 7, &code)) return bad("a contract code has 1 to 7 characters");
        if (!LibraryText(w[2], ORVA_EXCHANGE_CODE_BYTES - 1, &exchange)) return bad("an exchange code has 1 to 7 characters");
        if (!ParseReal(w[3], &price) || price <= 0)
            return bad("the price \"" + w[3] + "\" is not a number above 0 (write it like 4000 or 4000.5)");
        // The upper limit keeps the quantity within a signed 32-bit number, so the cast in the
        // call below loses nothing.
        if (!ParseInt(w[4], 1, 0x7FFFFFFF, &volume)) return bad("the quantity \"" + w[4] + "\" is not a whole number of lots from 1");
        std::string mode = args == 5 ? w[5] : "open";
        if (mode != "open" && mode != "close" && mode != "closetoday")
            return bad("the mode \"" + mode + "\" is none of open, close, closetoday");
        // The library's numbers for the mode when placing: open 0, close 1, closetoday 2. Records
        // that come back use other letters, which OpenCloseName reads.
        unsigned oc = mode == "close" ? 1 : mode == "closetoday" ? 2 : 0;
        char number[ORVA_ORDER_NUMBER_BYTES] = {}, message[ORVA_ORDER_MESSAGE_BYTES] = {};
        // Set before the call, since the order's record may be posted while the call is still
        // running and must not be marked unasked.
        g_orderNews = OrderNews::Placed;
        int r = g_lib.OrderInsert(code.c_str(), exchange.c_str(), price, static_cast<std::uint32_t>(volume),
                                  cmd == "buy" ? 1 : 0, oc, 0, number, message);
        // The library fills both buffers, so their last byte is set to zero before they are read
        // as strings.
        number[sizeof number - 1] = '\0';
        message[sizeof message - 1] = '\0';
        Json extra;
        extra.Int("status", r);
        // An accepted order can come back with an empty number or with "0". Neither is stored in
        // g_lastOrder, which then still names the order placed before.
        if (r == 0 && number[0] != '\0' && std::strcmp(number, "0") != 0) {
            g_lastOrder = number;
            Text(std::string("OrderInsert: accepted, order number ") + number);
            // The order's record follows the result: the library posts it once it has answered.
            Pump(300);
            Result(cmd, true, extra.Text("order", number));
        } else if (r == 0) {
            Text("OrderInsert: accepted, but the library could not tell its number");
            Pump(300);
            Result(cmd, true, extra);
        } else {
            std::string reason = ToUtf8(message);
            Text("OrderInsert: refused, server result " + std::to_string(r) + ": " + reason);
            Result(cmd, false, extra.Text("text", reason));
        }
        // Reached on each of the three paths above and after their notices were shown; from here
        // an order's change counts as news from the market again.
        g_orderNews = OrderNews::Unasked;
    } else if (cmd == "cancel") {
        if (!arity(1, 1, "ORDER-NUMBER or last")) return true;
        // 'last' stands for the number of the last order the library named. When none was placed
        // it is empty, and the refusal below then quotes the word typed.
        std::string number = w[1] == "last" ? g_lastOrder : w[1];
        // Knowing the number is not enough, since the library wants the whole record. An order
        // whose record has not arrived yet is refused here until it has been listed.
        auto it = g_orders.find(number);
        if (number.empty() || it == g_orders.end()) {
            Refuse(cmd, "cancel: order \"" + (number.empty() ? w[1] : number) +
                            "\" is not known here: list the orders first, or place one");
            return true;
        }
        g_orderNews = OrderNews::Cancelled;
        g_lib.OrderAction(it->second.data(), 0);
        std::uint32_t last = 0;
        // Ends at the order's changed record, which means success, or at the separate notice of a
        // failed cancel.
        bool ok = Answer(ORVA_NOTICE_ORDER_CHANGED, false, ORVA_NOTICE_CANCEL_FAILED, &last);
        g_orderNews = OrderNews::Unasked;
        Result(cmd, ok, Json().Text("order", number));
    } else if (cmd == "password") {
        if (!arity(2, 2, "OLD NEW")) return true;
        std::string oldPassword, newPassword;
        if (!LibraryText(w[1], ORVA_PASSWORD_BYTES - 1, &oldPassword)) return bad("a password has 1 to 40 characters");
        if (!LibraryText(w[2], ORVA_PASSWORD_BYTES - 1, &newPassword)) return bad("a password has 1 to 40 characters");
        g_lib.ChangePassword(0, oldPassword.c_str(), newPassword.c_str());
        Result(cmd, Answer(ORVA_NOTICE_PASSWORD_CHANGED, false));
    } else if (cmd == "wait") {
        if (!arity(1, 1, "SECONDS")) return true;
        double seconds = 0;
        if (!ParseReal(w[1], &seconds) || seconds < 0 || seconds > 3600)
            return bad("the time \"" + w[1] + "\" is not a number of seconds from 0 to 3600");
        // Adding 0.5 rounds to the nearest millisecond: 0.25 becomes 250, and 0.0007 becomes 1
        // instead of 0. The limit of 3600 seconds gives 3,600,000, well within 32 bits.
        int shown = Pump(static_cast<std::uint32_t>(seconds * 1000 + 0.5));
        if (shown == 0) Text("(no notice arrived)");
        Result(cmd, true, Json().Int("notices", shown));
    } else if (cmd == "exchanges") {
        if (!arity(0, 0, "no argument")) return true;
        Table t;
        t.head = {"index", "exchange"};
        t.right = {true, false};
        std::string list = "[";
        for (std::uint32_t i = 0; i < 8; ++i) {
            char code[ORVA_EXCHANGE_CODE_BYTES + 1] = {};
            g_lib.GetExchangeID(i, code);
            // An empty slot is left out but the others keep their index, so the numbers in the
            // table may have gaps.
            if (code[0]) {
                t.rows.push_back({std::to_string(i), ToUtf8(code)});
                // The comma depends on the list's length and not on i, because the first exchange
                // found need not be at index 0.
                list += std::string(list.size() > 1 ? "," : "") + JsonString(ToUtf8(code));
            }
        }
        if (!g_json) {
            std::printf("exchanges: %zu\n", t.rows.size());
            if (!t.rows.empty()) t.Print();
        }
        Result(cmd, true, Json().Raw("exchanges", list + "]"));
    } else if (cmd == "date") {
        if (!arity(0, 0, "no argument")) return true;
        char date[ORVA_TRADE_DATE_BYTES + 1] = {};
        g_lib.GetTradeDate(date);
        // Without a session the buffer is still empty, which the text line says in words and the
        // JSON object shows as an empty text.
        Text(std::string("trade date: ") + (date[0] ? date : "(none: no session)"));
        Result(cmd, true, Json().Text("trade_date", date));
    } else if (cmd == "investor") {
        if (!arity(0, 0, "no argument")) return true;
        char name[ORVA_INVESTOR_NAME_BYTES + 1] = {}, user[ORVA_USER_ID_BYTES + 1] = {},
             password[ORVA_PASSWORD_BYTES + 1] = {};
        g_lib.GetInvestor(name, user, password);
        // The library hands the password back in clear, so it is masked before it gets near the
        // output. The JSON object just says whether one is set.
        std::string masked = Masked(password);
        Text("investor: " + ToUtf8(name) + ", user " + ToUtf8(user) + ", password " + (masked.empty() ? "(none)" : masked));
        Result(cmd, true, Json().Text("investor", ToUtf8(name)).Text("user", ToUtf8(user)).Bool("password_set", password[0] != 0));
    }
    std::fflush(stdout);
    return true;
}

int UsageError(const std::string& message)
{
    // Returns the status so that main can leave with 'return UsageError(...)'.
    std::fprintf(stderr, "%s: %s\n", kName, message.c_str());
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kName);
    return kUsage;
}

bool IsTerminal(FILE* f)
{
#if defined(_WIN32)
    return _isatty(_fileno(f)) != 0;
#else
    return isatty(fileno(f)) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
#if defined(_WIN32)
    // The texts are printed in UTF-8 whatever the console's code page, and a line typed at the
    // console is read as UTF-8, as a script's lines are.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
#endif
    std::string library, hostDir, script;
    std::vector<std::string> servers;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], value;
        bool inlineValue = false;
        // Accepts '--option=value' beside '--option value'. It splits at the first '=', so
        // '--script=a=b.txt' names the file a=b.txt.
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            value = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
            inlineValue = true;
        }
        const bool takesValue = a == "--library" || a == "--host-dir" || a == "--server" || a == "--script";
        if (!takesValue && inlineValue) return UsageError("option " + a + " takes no value");
        if (takesValue && !inlineValue) {
            if (i + 1 >= argc) return UsageError("option " + a + " needs a value");
            // Takes the next argument as it stands, and the step of i keeps the loop from reading
            // it as an option.
            value = argv[++i];
        }
        if (takesValue && value.empty()) return UsageError("option " + a + " needs a value");
        // Acts as soon as it is met, so --help works without a library or a host folder, while an
        // error in an option before it is reported first.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsageText, stdout);
            std::fputs(kCommandsText, stdout);
            return kDone;
        } else if (a == "--version") {
            std::printf("%s %s\n", kName, ORVA_VERSION_LINE);
            return kDone;
        } else if (a == "--json") {
            g_json = true;
        } else if (a == "--library") {
            library = value;
        } else if (a == "--host-dir") {
            hostDir = value;
        } else if (a == "--server") {
            servers.push_back(value);
        } else if (a == "--script") {
            script = value;
        } else if (!a.empty() && a[0] == '-') {
            return UsageError("unknown option " + a);
        } else {
            return UsageError("unexpected argument \"" + a + "\"");
        }
    }
    if (library.empty()) return UsageError("no library given (--library PATH)");
    if (hostDir.empty()) return UsageError("no host folder given (--host-dir DIR)");

    // The script is opened before the console moves into the host folder, so that a relative name
    // means what it meant where the console was started.
    std::ifstream file;
    std::istream* in = &std::cin;
    if (!script.empty()) {
        file.open(script, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "%s: cannot read the script %s: %s\n", kName, script.c_str(), std::strerror(errno));
            return kUsage;
        }
        in = &file;
    }
    // Commands piped in count as a script: they are echoed, and the first line that cannot run
    // ends them.
    const bool interactive = script.empty() && IsTerminal(stdin);
    // A terminal already shows what was typed, so echoing it would print each command twice.
    g_echo = !interactive;

    std::string why;
    // Done before the console moves into the host folder, so a relative path to the library starts
    // from the folder the console was started in.
    if (!Open(library, &why)) {
        std::fprintf(stderr, "%s: cannot load %s: %s\n", kName, library.c_str(), why.c_str());
        return kNoSession;
    }
    // Stops the start here, before the first call through one of the pointers.
    if (!BindAll(g_lib)) return kNoSession;
    // Has to be in place before the first log-in, the call whose message box it replaces.
    InterceptMessageBox();
    if (!PrepareHostFolder(hostDir, servers)) {
        std::fprintf(stderr, "%s: cannot lay out the host folder %s\n", kName, hostDir.c_str());
        return kNoSession;
    }
    // The profile path is Windows text, as a host passes it, relative to the host's bin folder
    // (the current folder from here on): the library finds the host folder, and the user's folder
    // beside it, by the path's last backslash.
    g_profile = "..\\CFG\\user.ini";
    // Comes after BindAll, because on Linux the queue is made by the library, and before the first
    // command, because a log-in passes the handle on.
    if (!CreateHostWindow()) {
        std::fprintf(stderr, "%s: cannot make the notice window\n", kName);
        return kNoSession;
    }
    char name[16] = {};
    g_lib.GetNameOfTradeSystem(name);
    if (g_json) {
        // The first object of the output, before those of the commands, so a reader knows which
        // library answered.
        Json().Text("type", "library").Text("name", ToUtf8(name)).Int("interface_version", g_lib.GetTraderDllVersion()).Print();
    } else {
        std::printf("%s, interface version %d\n", ToUtf8(name).c_str(), g_lib.GetTraderDllVersion());
        if (interactive) std::printf("Type 'help' for the commands, 'quit' to end.\n");
    }

    std::string line;
    long number = 0;
    for (;;) {
        if (interactive) {
            std::printf("> ");
            std::fflush(stdout);
        }
        if (!std::getline(*in, line)) break;
        ++number;
        // Without this each line of a script with Windows line ends would be refused, since
        // BadUtf8At counts a carriage return as a control character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = (script.empty() ? std::string("line ") : script + ":") + std::to_string(number);
        LineError error;
        bool goOn = true;
        long bad = BadUtf8At(line);
        if (bad >= 0) {
            char b[96];
            // BadUtf8At counts bytes from 0 and the message counts from 1, so a bad first byte is
            // at column 1.
            std::snprintf(b, sizeof b, "not UTF-8 text (byte 0x%02X at column %ld); the line is not run",
                          static_cast<unsigned char>(line[bad]), bad + 1);
            error.message = b;
        } else {
            goOn = Run(line, &error);
        }
        if (!error.message.empty()) {
            // The words of a broken line are not used, so its bytes do not get into the JSON
            // result; the command is then given as an empty text.
            const std::vector<std::string> words = bad >= 0 ? std::vector<std::string>() : Words(line);
            Refuse(words.empty() ? "" : words[0], where + ": " + error.message);
            // A script is not run on past a line it cannot run: the lines after it were written
            // expecting this one to have run.
            if (!interactive) break;
        }
        // At a terminal a failed log-in does not end the session, so the user can try again.
        if (!goOn || (g_stop && !interactive)) break;
        g_stop = false;
    }
    if (interactive) std::printf("\n");
    // The notices still on their way are shown before the session ends.
    for (RawNotice n; NextNotice(0, &n);) Show(n);
    // Called whether or not someone is logged in, and after the last notices were shown, since
    // showing them still uses the library.
    g_lib.TradeFinalize();
    std::fflush(stdout);
    // 0 when nothing went wrong, otherwise the status of the first problem of the session.
    return g_status;
}
