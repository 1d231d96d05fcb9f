// What every part of the console shares: the exit codes, the output (text or JSON lines, with
// the wall-clock time when asked for), and the state of the session it hosts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "json_text.h"
#include "library_loader.h"

namespace console {

extern const char kName[];

// Exit codes, as the usage text lists them.
constexpr int kDone = 0;
constexpr int kNoSession = 1;
constexpr int kUsage = 2;
constexpr int kCommandFailed = 3;
constexpr int kInterrupted = 130;

// How the console prints, fixed by the command line.
struct OutputMode {
    bool json = false;         // one JSON object per line instead of text
    bool timestamps = false;   // the wall-clock time in front of every line (a "wall_clock" field in JSON)
    std::string* capture = nullptr;   // where standard output's lines go instead, when set
};
extern OutputMode g_output;

using Json = orvatool::JsonObject;

// One line of text on standard output (nothing in JSON mode).
void Text(const std::string& line);
// One line on standard output whatever the mode, for what JSON mode shows too.
void Line(const std::string& line);
// One JSON object as a line of standard output.
void PrintJson(const Json& object);
// A message on standard error.
void Message(const std::string& line);

// The exit status: the first problem names it.
extern int g_status;
void Fail(int status);

// A command that could not run: the message on standard error and, in JSON mode, a result object
// on standard output, so that a script reading the objects sees every command answered.
void Refuse(const std::string& command, const std::string& message, int status = kCommandFailed);

// The result object of a command in JSON mode; a command that did not succeed sets the status.
void Result(const std::string& command, bool ok, const Json& extra = Json());
// The same object, the status left alone.
void PrintResult(const std::string& command, bool ok, const Json& extra = Json());

// The session the console hosts.
struct Session {
    Library lib;
    std::uintptr_t window = 0;
    std::string profile;                                       // the profile path handed to the library
    bool loggedIn = false;
    std::map<std::string, std::vector<unsigned char>> orders;  // last order record per order number
    std::string lastOrder;                                     // number of the last order placed
};
extern Session g_session;

// The notice window's message.
constexpr std::uint32_t kNoticeMessage = 0x8000 + 7;   // WM_APP + 7

}  // namespace console
