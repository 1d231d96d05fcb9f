/*
 * Drives the trader DLL through raw 32-bit argument words and collects the notices it sends to a
 * message-only window. Construction loads the library, then opens the window; exports are looked
 * up by name and called through an assembly thunk that measures the stack. Notices reach the
 * window procedure only while messages are pumped; it queues them for WaitFor and Drain, which
 * hand them out in arrival order.
 */
#include "trader_host.h"

#include <cstring>

#include "orvatrader.h"

namespace host {

// The size is stated here and in the header: a shorter list would still compile, leaving null
// names for Load to look up.
const char* const kExportNames[38] = {
    "GetTraderDllVersion", "GetNameOfTradeSystem", "GetShortNameOfTradeSystem", "GetServerCount",
    "GetTradeServerName", "TradeInitialize", "TradeFinalize", "TraderDllFree", "GetTradeDate",
    "QueryMoneyHistory", "QuerySettlementInfo", "SettlementInfoConfirm", "QueryContract",
    "QueryMaxOrderVolume", "OrderInsert", "OrderAction", "QueryTradeStatistics",
    "QueryTradingAccount", "QueryInvestorPosition", "QueryTrade", "QueryOrder", "QuerySingleOrder",
    "ChangePassword", "ProcessCloseToday", "GetInvestor", "QueryInvestorPositionDetail",
    "QueryBrokerNotice", "QueryBank", "QueryBankBalance", "QueryBankTransferDetail",
    "QueryFutureToBankLimit", "TransferBankToFuture", "TransferFutureToBank", "QuerySinglePosition",
    "GetExchangeID", "QueryQuote", "QueryCFMMC", "QueryMarginRate",
};

namespace {

// The window procedure is static and finds its host here, so one host at a time receives notices.
TraderHost* g_current = nullptr;

// Pushes the words right to left, calls fn, and reports how far the stack pointer moved across
// the whole sequence: 0 when the callee popped exactly its arguments.
std::uint32_t CallStdcall(void* fn, const std::uint32_t* words, std::uint32_t count, std::int32_t* moved)
{
    std::uint32_t result, before, after;
    std::uint32_t n = count;
    const std::uint32_t* w = words;
    // ECX counts down, so the last word is pushed first; a count of zero goes straight to the
    // call. ESI keeps the old stack pointer, which stdcall callees preserve, and restoring from it
    // lets the caller survive an imbalance. If three words were left unpopped, the difference
    // would be -12.
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "decl %%ecx\n\t"
        "pushl (%%edx,%%ecx,4)\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "call *%%ebx\n\t"
        "movl %%esp, %%edi\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=&S"(before), "=&D"(after), "+c"(n), "+d"(w)
        : "b"(fn)
        : "memory", "cc");
    *moved = static_cast<std::int32_t>(after - before);
    return result;
}

}  // namespace

TraderHost::TraderHost(const std::string& dllPath)
{
    if (!Load(dllPath)) return;
    OpenWindow();
    g_current = this;
}

TraderHost::~TraderHost()
{
    // The window goes first, since handling a notice may call TraderDllFree inside the library.
    CloseWindow();
    Unload();
    g_current = nullptr;
}

bool TraderHost::Load(const std::string& dllPath)
{
    module_ = LoadLibraryA(dllPath.c_str());
    // Cleared before the outcome is known, so a failed reload keeps no addresses from the earlier
    // module.
    exports_.clear();
    if (module_ == nullptr) return false;
    for (const char* name : kExportNames) {
        FARPROC p = GetProcAddress(module_, name);
        if (p != nullptr) exports_[name] = reinterpret_cast<void*>(p);
    }
    return true;
}

void TraderHost::Unload()
{
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
}

void TraderHost::OpenWindow()
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = &TraderHost::WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OrvaTestHost";
    // On a later reopening the class already exists; this call then fails harmlessly and the
    // window uses the existing class.
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "OrvaTestHost", "host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
}

void TraderHost::CloseWindow()
{
    if (window_ != nullptr) DestroyWindow(window_);
    window_ = nullptr;
}

void* TraderHost::Export(const char* name) const
{
    auto it = exports_.find(name);
    return it == exports_.end() ? nullptr : it->second;
}

std::uint32_t TraderHost::Call(const char* name, std::vector<std::uint32_t> words, bool* stackBalanced)
{
    void* fn = Export(name);
    if (fn == nullptr) {
        if (stackBalanced != nullptr) *stackBalanced = false;
        // A marker for an export that was not found, reported together with an unbalanced stack.
        return 0xDEADBEEF;
    }
    std::int32_t moved = 0;
    std::uint32_t result = CallStdcall(fn, words.data(), static_cast<std::uint32_t>(words.size()), &moved);
    if (stackBalanced != nullptr) *stackBalanced = moved == 0;
    return result;
}

std::vector<std::uint32_t> TraderHost::Words(double value)
{
    // Low word first, as the double lies in memory: 3900.0 gives 0x00000000, then 0x40AE7800.
    std::uint32_t w[2];
    std::memcpy(w, &value, sizeof w);
    return {w[0], w[1]};
}

LRESULT CALLBACK TraderHost::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kNoticeMessage && g_current != nullptr) {
        Notice n;
        n.code = static_cast<std::uint32_t>(wParam);
        n.lParam = static_cast<std::uintptr_t>(lParam);
        // Kept blocks go to kept_ alone, so WaitFor cannot see those notices; small values are
        // still queued.
        if (g_current->keepBlocks_) {
            if (n.lParam > 0xFFFF) g_current->kept_.push_back(reinterpret_cast<void*>(lParam));
            else g_current->pending_.push_back(std::move(n));
            return 0;
        }
        // Small values are numbers (market open/close, password kind); anything that looks like an
        // address is a ResultBlock, read and given back at once.
        if (n.lParam > 0xFFFF) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(lParam);
            n.block.assign(p, p + ORVA_RESULT_BLOCK_SIZE);
            void* freeFn = g_current->Export("TraderDllFree");
            if (freeFn != nullptr) reinterpret_cast<OrvaFn_TraderDllFree>(freeFn)(reinterpret_cast<void*>(lParam));
        }
        g_current->pending_.push_back(std::move(n));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void TraderHost::Pump(DWORD forMs)
{
    DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // With zero, one pass empties the message queue and returns without waiting.
        if (forMs == 0) break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < forMs);
}

std::vector<Notice> TraderHost::WaitFor(std::uint32_t code, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;) {
        Pump(0);
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            if (pending_[i].code == code) {
                // Takes everything up to the match and leaves the rest queued: waiting for 9 with
                // 3, 9, 8 pending returns 3 and 9. A time-out removes nothing from the queue.
                std::vector<Notice> out(pending_.begin(), pending_.begin() + i + 1);
                pending_.erase(pending_.begin(), pending_.begin() + i + 1);
                return out;
            }
        }
        if (GetTickCount() - start >= timeoutMs) return {};
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

std::vector<Notice> TraderHost::Drain(DWORD forMs)
{
    Pump(forMs);
    // Includes notices left over from earlier waits, and leaves the queue empty.
    std::vector<Notice> out;
    out.swap(pending_);
    return out;
}

std::string& DllPath()
{
    static std::string path;
    return path;
}

std::string DllPathFromArgs(int argc, char** argv)
{
    // The bound ensures that a value follows, so a trailing --dll is ignored.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--dll") == 0) return argv[i + 1];
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string s(self);
    // Keeps the final backslash; with none found, npos + 1 wraps to 0 and the bare file name
    // remains.
    s = s.substr(0, s.find_last_of('\\') + 1);
    return s + "OrvaTrader.dll";
}

std::string Text(const char* gb2312) { return std::string(gb2312); }

}  // namespace host
