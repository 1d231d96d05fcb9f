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

#include "commands.h"
#include "console.h"
#include "host_os.h"
#include "library_loader.h"
#include "notice_printer.h"
#include "options.h"
#include "orva_version.h"
#include "text.h"

namespace console {
namespace {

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
    "\n"
    "A host for the trading library: loads PATH (OrvaTrader.dll, or libOrvaTrader.so natively),\n"
    "lays out a host folder in DIR (DIR/CFG/Consign.ini with the servers given, DIR/bin as the\n"
    "current folder, DIR/bin/Log for the HTTP log), runs the commands of a script or of the\n"
    "terminal, and prints every notice of the library decoded. Notices the library posts on its\n"
    "own (the market's opening and closing, new fills, an order's new state) are marked unasked.\n"
    "\n";

const char kUsageTail[] =
    "\n"
    "A script stops at a line it cannot run (an unknown command, a bad argument, a line that is\n"
    "not UTF-8) without running the lines after it; a request that the library or the server\n"
    "refuses is reported and the script goes on. Passwords are shown masked.\n"
    "\n"
    "Exit status: 0 all done; 1 the library could not be loaded or the log-in failed; 2 usage;\n"
    "3 a command was refused or failed.\n"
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

bool PrepareHostFolder(const std::string& root, const std::vector<std::string>& servers)
{
    const std::string sep(1, kPathSeparator);
    MakeFolder(root);
    MakeFolder(root + sep + "CFG");
    MakeFolder(root + sep + "bin");
    MakeFolder(root + sep + "bin" + sep + "Log");
    if (!servers.empty()) {
        std::ofstream ini(root + sep + "CFG" + sep + "Consign.ini", std::ios::binary);
        ini << "[veld]\r\n";
        for (std::size_t i = 0; i < servers.size(); ++i) {
            ini << "s" << i + 1 << "=server" << i + 1 << "\r\n";
            ini << "s" << i + 1 << "t=1\r\n";
            ini << "s" << i + 1 << "a=" << servers[i] << "\r\n";
        }
        if (!ini) return false;
    }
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
        case kOptLibrary: library = value; break;
        case kOptHostDir: hostDir = value; break;
        case kOptServer: servers.push_back(value); break;
        case kOptScript: script = value; break;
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
            Message("cannot read the script " + script + ": " + std::strerror(errno));
            return kUsage;
        }
        in = &file;
    }
    const bool interactive = script.empty() && IsTerminal(stdin);
    g_echo = !interactive;

    std::string why;
    if (!OpenLibrary(library, &why)) {
        Message("cannot load " + library + ": " + why);
        return kNoSession;
    }
    Library& lib = g_session.lib;
    if (!BindLibrary(lib)) return kNoSession;
    InterceptMessages();
    if (!PrepareHostFolder(hostDir, servers)) {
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
    for (;;) {
        if (interactive) {
            std::printf("> ");
            std::fflush(stdout);
        }
        if (!std::getline(*in, line)) break;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string where = (script.empty() ? std::string("line ") : script + ":") + std::to_string(number);
        LineError error;
        bool goOn = true;
        long bad = BadUtf8At(line);
        if (bad >= 0) {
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
            Refuse(words.empty() ? "" : words[0], where + ": " + error.message, kCommandFailed);
            // A script is not run on past a line it cannot run: the lines after it were written
            // expecting this one to have run.
            if (!interactive) break;
        }
        if (!goOn || (g_stopScript && !interactive)) break;
        g_stopScript = false;
    }
    if (interactive) Line("");
    // The notices still on their way are shown before the session ends.
    ShowArrived();
    lib.TradeFinalize();
    std::fflush(stdout);
    return g_status;
}

}  // namespace console

int main(int argc, char** argv) { return console::Main(argc, argv); }
