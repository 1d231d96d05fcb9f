// The library as the console loads it, by file name at run time as a host does, and where its
// notices arrive: a message-only window under Windows, the library's notice queue natively. The
// same functions are made twice, in loader_win32.cpp and loader_posix.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "orvatrader.h"

namespace console {

#define CONSOLE_EXPORTS(X)                                                                          \
    X(TradeInitialize) X(TradeFinalize) X(TraderDllFree) X(GetTradeDate) X(GetInvestor)              \
    X(GetExchangeID) X(QueryContract) X(OrderInsert) X(OrderAction) X(QueryTradingAccount)           \
    X(QueryInvestorPosition) X(QueryTrade) X(QueryOrder) X(ChangePassword) X(QuerySinglePosition)    \
    X(QueryQuote) X(GetTraderDllVersion) X(GetNameOfTradeSystem) X(GetServerCount)                   \
    X(GetTradeServerName)

struct Library {
#define CONSOLE_EXPORT_POINTER(name) OrvaFn_##name name = nullptr;
    CONSOLE_EXPORTS(CONSOLE_EXPORT_POINTER)
#undef CONSOLE_EXPORT_POINTER
#if !defined(_WIN32)
    // The native notice queue; under Windows the notices come as window messages.
    decltype(&OrvaCreateNoticeQueue) CreateQueue = nullptr;
    decltype(&OrvaNextNotice) NextNotice = nullptr;
    decltype(&OrvaDestroyNoticeQueue) DestroyQueue = nullptr;
#endif
};

// A notice as it reached the console: the message, the code, the block or number.
struct RawNotice {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::uintptr_t lParam;
};

// Loads the library; on failure *why says why in the system's words, its inserts filled.
bool OpenLibrary(const std::string& path, std::string* why);
// Binds every export the console calls, naming on standard error each one that is missing.
bool BindLibrary(Library& lib);
// Where the library lives on disk, as the system found it ("" when it cannot say).
std::string LibraryFile();
// The library's version and commit as its file carries them (the DLL's version resource), or
// what can be said without them.
std::string LibraryVersion();

// The library tells of a refused log-in in a message box (Windows) or on standard error
// (natively). The console takes that text so that the reason stands with the log-in's result.
struct LibraryMessage {
    std::string caption, text;   // UTF-8
};
void InterceptMessages();                 // once, after the library is loaded
void StartCatchingMessages();             // around the log-in
void StopCatchingMessages();
LibraryMessage& CaughtMessage();

// The notice target handed to TradeInitialize, and the notices that reach it.
bool CreateNoticeTarget(Library& lib, std::uintptr_t* window);
bool NextNotice(std::uint32_t timeoutMs, RawNotice* out);

}  // namespace console
