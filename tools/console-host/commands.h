// The console's commands, each named once. One row per command feeds the help text, the parser
// (which commands exist, how many arguments each takes, which need a session, which arguments
// are masked in the transcript) and the dispatch, so a new command is one row here and one
// handler in commands.cpp.
//
// XX(handler, names, arguments, when, secrets, help)
//   handler    the function that runs it (commands.cpp)
//   names      the command's names, '|' between them ("buy|sell")
//   arguments  as the help shows them; a word in brackets is optional, so the counts are read
//              from this text
//   when       kAnyTime, or kInSession for a request that needs a log-in first
//   secrets    the arguments (bit n for argument n) shown masked
//   help       the help text's line
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#define CONSOLE_COMMANDS(XX)                                                                            \
    XX(RunServers, "servers", "", kAnyTime, 0, "the servers of the host's Consign.ini")               \
    XX(RunLogin, "login", "USER PASSWORD [SERVER-INDEX]", kAnyTime, 1 << 2,                           \
       "log in (SERVER-INDEX counts from 0, default 0)")                                              \
    XX(RunList, "contracts", "", kInSession, 0, "the contract list")                                  \
    XX(RunExchanges, "exchanges", "", kAnyTime, 0, "the exchange codes the contract list gave")       \
    XX(RunList, "orders", "", kInSession, 0, "the day's orders")                                      \
    XX(RunPlace, "buy|sell", "CODE EXCHANGE PRICE QTY [open|close|closetoday]", kInSession, 0,        \
       "place an order (default open)")                                                               \
    XX(RunCancel, "cancel", "ORDER-NUMBER|last", kInSession, 0, "cancel an order listed or placed before") \
    XX(RunList, "positions", "", kInSession, 0, "the positions held")                                 \
    XX(RunPosition, "position", "CODE buy|sell", kInSession, 0, "the position of one contract and side") \
    XX(RunList, "trades", "", kInSession, 0, "the day's fills")                                       \
    XX(RunAccount, "account", "", kInSession, 0, "the account statement and the available funds")     \
    XX(RunPassword, "password", "OLD NEW", kInSession, (1 << 1) | (1 << 2), "change the trading password") \
    XX(RunDate, "date", "", kAnyTime, 0, "the session's trade date")                                  \
    XX(RunInvestor, "investor", "", kAnyTime, 0, "the investor's name and user id")                   \
    XX(RunWait, "wait", "SECONDS", kAnyTime, 0, "print the notices that arrive meanwhile (0 to 3600)") \
    XX(RunLogout, "logout", "", kAnyTime, 0, "end the session")                                       \
    XX(RunHelp, "help", "", kAnyTime, 0, "this list")                                                 \
    XX(RunQuit, "quit|exit", "", kAnyTime, 0, "log out and end")

namespace console {

// A line that cannot run: why, and the exit status it calls for (2 for a line that does not
// parse, 3 for one the console refuses to send). Empty when the line ran, whatever the library
// said to it.
struct LineError {
    std::string message;
    int status = 0;
};

// The help text's list of commands, made from the table.
std::string CommandsText();

// Runs one line of UTF-8 text. Returns false to end the session ("quit"). A line that cannot run
// sets *error.
bool Run(const std::string& line, LineError* error);

// The command line shown in the transcript: its secrets masked.
std::string Shown(const std::vector<std::string>& words);

// Whether a script should stop: a failed log-in leaves nothing that can work after it.
extern bool g_stopScript;
// Whether each command is echoed as "> command", to make a transcript of a script.
extern bool g_echo;

}  // namespace console
