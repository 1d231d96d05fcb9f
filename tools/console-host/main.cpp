// orva-console: a console host for OrvaTrader. It loads the library at run time by file name (the
// DLL on Windows, the shared library on Linux), lays out a host folder with the server list, and
// runs commands from a script or from the terminal, printing every notice the library posts,
// decoded field by field, with the library's GB2312 texts shown as UTF-8.
//
// It reads the records through the library's public header, as any host would, so what it shows
// is what a host author can rely on.
//
//   1. the usage text, made from the option table
//   2. the host folder
//   3. the command line and the session's loop
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "check.h"
#include "commands.h"
#include "console.h"
#include "host_os.h"
#include "library_loader.h"
#include "notice_printer.h"
#include "options.h"
#include "support.h"
#include "orva_version.h"
#include "terminal.h"
#include "text.h"

namespace console {
namespace {

// The longest line the console takes, from a script or the terminal: far more than any command
// needs, and a bound on what a file without line ends (a device, a binary) can make it hold.
constexpr std::size_t kMaxLineBytes = 4096;

enum class ReadResult { Line, TooLong, End };

// Reads one line of a script up to its '\n', keeping at most kMaxLineBytes of it. A longer line
// is read no further, since the script stops there: a device or a binary may have no line end at
// all.
ReadResult ReadLine(std::istream& in, std::string* line)
{
    line->clear();
    bool any = false, cut = false;
    std::streambuf* buffer = in.rdbuf();
    for (int c; (c = buffer->sbumpc()) != std::char_traits<char>::eof();) {
        any = true;
        if (c == '\n') break;
        // One byte more than the bound is kept for a CR that ends a line of the full length.
        if (line->size() <= kMaxLineBytes) {
            line->push_back(static_cast<char>(c));
        } else {
            cut = true;
            break;
        }
    }
    if (!any) return ReadResult::End;
    if (!cut && !line->empty() && line->back() == '\r') line->pop_back();
    return cut || line->size() > kMaxLineBytes ? ReadResult::TooLong : ReadResult::Line;
}

// ------------------------------------------------------------------------------------------------
// 1. The usage text

enum OptionId {
#define CONSOLE_OPTION_ID(id, name, value, help) kOpt##id,
    CONSOLE_OPTIONS(CONSOLE_OPTION_ID)
#undef CONSOLE_OPTION_ID
};

struct Option {
    OptionId id;
    const char* name;
    const char* value;
    const char* help;
};

const Option kOptions[] = {
#define CONSOLE_OPTION_ROW(id, name, value, help) {kOpt##id, name, value, help},
    CONSOLE_OPTIONS(CONSOLE_OPTION_ROW)
#undef CONSOLE_OPTION_ROW
};

const char kUsageHead[] =
    "usage: orva-console --library PATH --host-dir DIR [OPTIONS]\n"
    "       orva-console --check --host-dir DIR [--server-index N] [--library PATH --user USER --password PASSWORD]\n"
    "       orva-console --support --host-dir DIR [--output FILE] [--library PATH [--user USER --password PASSWORD]]\n"
    "\n"
    "A host for the trading library: loads PATH (OrvaTrader.dll, or libOrvaTrader.so natively),\n"
    "lays out a host folder in DIR (DIR/CFG/Consign.ini with the servers given, DIR/bin as the\n"
    "current folder, DIR/bin/Log for the HTTP log), runs the commands of a script or of the\n"
    "terminal, and prints every notice of the library decoded. Notices the library posts on its\n"
    "own (the market's opening and closing, new fills, an order's new state) are marked unasked.\n"
    "\n"
    "A log-in starts at a random server of the chosen server's group and falls over to the other\n"
    "servers of that group only; --check shows the groups.\n"
    "\n";

const char kUsageTail[] =
    "\n"
    "A script stops at a line it cannot run (an unknown command, a bad argument, a line that is\n"
    "not UTF-8) without running the lines after it; a request that the library or the server\n"
    "refuses is reported and the script goes on. Passwords are shown masked.\n"
    "\n"
    "On a terminal the line can be edited and the history recalled (up and down arrows). Ctrl-C\n"
    "stops a wait or a list that runs and returns to the prompt; a second Ctrl-C logs out and ends.\n"
    "In a script, Ctrl-C logs out and ends.\n"
    "\n"
    "Exit status: 0 all done; 1 the library could not be loaded or the log-in failed; 2 usage, or a\n"
    "script line that does not parse; 3 a command was refused or failed; 130 ended by Ctrl-C.\n"
    "\n";

std::string UsageText()
{
    std::string out = kUsageHead;
    const std::size_t column = 19;
    for (const Option& o : kOptions) {
        std::string first = std::string("  ") + o.name + (o.value[0] ? " " : "") + o.value;
        first += std::string(first.size() + 1 < column ? column - first.size() : 1, ' ');
        std::string help = o.help;
        std::size_t start = 0;
        for (bool head = true;; head = false) {
            std::size_t end = help.find('\n', start);
            out += (head ? first : std::string(column, ' ')) + help.substr(start, end - start) + "\n";
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return out + kUsageTail;
}

int UsageError(const std::string& message)
{
    Message(message);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kName);
    return kUsage;
}

// ------------------------------------------------------------------------------------------------
// 2. The host folder

// The servers given, server 1 first, into DIR/CFG/Consign.ini: each in a group of its own (a
// log-in falls over only within a group, so each can be tried alone), or all in the group given.
bool WriteServerList(const std::string& root, const std::vector<std::string>& servers, long long group)
{
    const std::string sep(1, kPathSeparator);
    MakeFolder(root);
    MakeFolder(root + sep + "CFG");
    std::ofstream ini(root + sep + "CFG" + sep + "Consign.ini", std::ios::binary);
    ini << "[veld]\r\n";
    for (std::size_t i = 0; i < servers.size(); ++i) {
        ini << "s" << i + 1 << "=server" << i + 1 << "\r\n";
        ini << "s" << i + 1 << "t=" << (group >= 0 ? group : static_cast<long long>(i + 1)) << "\r\n";
        ini << "s" << i + 1 << "a=" << servers[i] << "\r\n";
    }
    return static_cast<bool>(ini);
}

bool PrepareHostFolder(const std::string& root, const std::vector<std::string>& servers, long long group)
{
    const std::string sep(1, kPathSeparator);
    MakeFolder(root);
    MakeFolder(root + sep + "CFG");
    MakeFolder(root + sep + "bin");
    MakeFolder(root + sep + "bin" + sep + "Log");
    if (!servers.empty() && !WriteServerList(root, servers, group)) return false;
    std::ofstream profile(root + sep + "CFG" + sep + "user.ini", std::ios::app);
    return ChangeFolder(root + sep + "bin");
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// 3. The command line and the session's loop

int Main(int argc, char** argv)
{
    PrepareConsole();
    std::string library, hostDir, script;
    std::vector<std::string> servers;
    long long group = -1, serverIndex = -1;
    bool check = false, support = false;
    std::string output;
    std::string user, password;
    bool userGiven = false, passwordGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], value;
        bool inlineValue = false;
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            value = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
            inlineValue = true;
        }
        if (a == "-h") a = "--help";
        const Option* option = nullptr;
        for (const Option& o : kOptions)
            if (a == o.name) option = &o;
        if (option == nullptr) {
            if (!a.empty() && a[0] == '-') return UsageError("unknown option " + a);
            return UsageError("unexpected argument \"" + a + "\"");
        }
        const bool takesValue = option->value[0] != '\0';
        if (!takesValue && inlineValue) return UsageError("option " + a + " takes no value");
        if (takesValue && !inlineValue) {
            if (i + 1 >= argc) return UsageError("option " + a + " needs a value");
            value = argv[++i];
        }
        if (takesValue && value.empty()) return UsageError("option " + a + " needs a value");
        switch (option->id) {
        case kOptHelp:
            std::fputs(UsageText().c_str(), stdout);
            std::fputs(CommandsText().c_str(), stdout);
            return kDone;
        case kOptVersion:
            std::printf("%s %s\n", kName, ORVA_VERSION_LINE);
            return kDone;
        case kOptJson: g_output.json = true; break;
        case kOptTimestamps: g_output.timestamps = true; break;
        case kOptLibrary: library = value; break;
        case kOptHostDir: hostDir = value; break;
        case kOptServer: servers.push_back(value); break;
        case kOptScript: script = value; break;
        case kOptGroup:
            if (!ParseInt(value, 0, 0x7FFFFFFF, &group)) return UsageError("--group " + value + ": not a group number from 0");
            break;
        case kOptCheck: check = true; break;
        case kOptSupport: support = true; break;
        case kOptOutput: output = value; break;
        case kOptServerIndex:
            if (!ParseInt(value, 0, 65535, &serverIndex)) return UsageError("--server-index " + value + ": not an index from 0");
            break;
        case kOptUser: user = value; userGiven = true; break;
        case kOptPassword: password = value; passwordGiven = true; break;
        }
    }
    if (hostDir.empty()) return UsageError("no host folder given (--host-dir DIR)");
    if (check && support) return UsageError("--check and --support exclude each other");
    if (!support && !output.empty()) return UsageError("--output goes with --support");
    if (!check && !support && (serverIndex >= 0 || userGiven || passwordGiven))
        return UsageError("--server-index, --user and --password go with --check or --support");
    if (check || support) {
        if (userGiven != passwordGiven) return UsageError("--user and --password go together");
        if (userGiven && library.empty()) return UsageError("a log-in needs the library (--library PATH)");
        if (!script.empty()) return UsageError(std::string(check ? "--check" : "--support") + " runs no script");
        if (!servers.empty() && !WriteServerList(hostDir, servers, group)) {
            Message("cannot write the server list into " + hostDir);
            return kNoSession;
        }
        CheckOptions options;
        options.hostDir = hostDir;
        options.serverIndex = static_cast<int>(serverIndex);
        options.library = library;
        options.user = user;
        options.password = password;
        if (support) {
            SupportOptions packing;
            packing.check = options;
            packing.output = output;
            return RunSupport(packing);
        }
        return RunCheck(options).status;
    }
    if (library.empty()) return UsageError("no library given (--library PATH)");

    // The script is opened before the console moves into the host folder, so that a relative name
    // means what it meant where the console was started.
    std::ifstream file;
    std::istream* in = &std::cin;
    if (!script.empty()) {
        file.open(script, std::ios::binary);
        if (!file) {
            Message("cannot read the script " + script + ": " + std::strerror(errno));
            return kUsage;
        }
        in = &file;
    }
    const bool interactive = script.empty() && IsTerminal(stdin);
    // Ctrl-C is the console's from here on: it stops a command, and a second one ends the console
    // through a log-out.
    WatchInterrupts();
    g_echo = !interactive;

    std::string why;
    if (!OpenLibrary(library, &why)) {
        Message("cannot load " + library + ": " + why);
        return kNoSession;
    }
    Library& lib = g_session.lib;
    if (!BindLibrary(lib)) return kNoSession;
    InterceptMessages();
    if (!PrepareHostFolder(hostDir, servers, group)) {
        Message("cannot lay out the host folder " + hostDir);
        return kNoSession;
    }
    // The profile path is Windows text, as a host passes it, relative to the host's bin folder
    // (the current folder from here on): the library finds the host folder, and the user's folder
    // beside it, by the path's last backslash.
    g_session.profile = "..\\CFG\\user.ini";
    if (!CreateNoticeTarget(lib, &g_session.window)) {
        Message("cannot make the notice window");
        return kNoSession;
    }
    char name[16] = {};
    lib.GetNameOfTradeSystem(name);
    if (g_output.json) {
        PrintJson(Json().Text("type", "library").Text("name", ToUtf8(name)).Int("interface_version", lib.GetTraderDllVersion()));
    } else {
        Line(ToUtf8(name) + ", interface version " + std::to_string(lib.GetTraderDllVersion()));
        if (interactive) Line("Type 'help' for the commands, 'quit' to end.");
    }

    std::string line;
    long number = 0;
    bool ended = false;   // by Ctrl-C
    for (;;) {
        ReadResult read;
        if (interactive) {
            const TerminalRead typed = ReadTerminalLine("> ", kMaxLineBytes, &line);
            if (typed == TerminalRead::End) break;
            if (typed == TerminalRead::Interrupted) {
                if (Interrupts() >= 2) {
                    ended = true;
                    break;
                }
                Line("^C (Ctrl-C again to log out and end; 'quit' ends too)");
                continue;
            }
            read = typed == TerminalRead::TooLong ? ReadResult::TooLong : ReadResult::Line;
        } else {
            read = ReadLine(*in, &line);
            if (read == ReadResult::End) break;
        }
        // A new line starts the count afresh: one Ctrl-C stops what it runs, a second ends.
        if (interactive) ForgetInterrupts();
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = (script.empty() ? std::string("line ") : script + ":") + std::to_string(number);
        LineError error;
        bool goOn = true;
        long bad = read == ReadResult::TooLong ? 0 : BadUtf8At(line);
        if (read == ReadResult::TooLong) {
            error.message = "the line is longer than " + std::to_string(kMaxLineBytes) + " bytes; it is not run";
            error.status = kUsage;
        } else if (bad >= 0) {
            char b[96];
            std::snprintf(b, sizeof b, "not UTF-8 text (byte 0x%02X at column %ld); the line is not run",
                          static_cast<unsigned char>(line[bad]), bad + 1);
            error.message = b;
            error.status = kUsage;
        } else {
            goOn = Run(line, &error);
        }
        if (!error.message.empty()) {
            const std::vector<std::string> words = bad >= 0 ? std::vector<std::string>() : Words(line);
            Refuse(words.empty() ? "" : words[0], where + ": " + error.message, error.status);
            // A script is not run on past a line it cannot run: the lines after it were written
            // expecting this one to have run.
            if (!interactive) break;
        }
        // Ctrl-C in a script ends it, as a second one does on the terminal.
        if (Interrupts() >= (interactive ? 2 : 1)) {
            ended = true;
            break;
        }
        if (!goOn || (g_stopScript && !interactive)) break;
        g_stopScript = false;
    }
    if (interactive) Line("");
    // The notices still on their way are shown before the session ends.
    ShowArrived();
    lib.TradeFinalize();
    if (ended) {
        Text(g_session.loggedIn ? "logged out (Ctrl-C)" : "ended (Ctrl-C)");
        return kInterrupted;
    }
    std::fflush(stdout);
    return g_status;
}

}  // namespace console

int main(int argc, char** argv) { return console::Main(argc, argv); }
