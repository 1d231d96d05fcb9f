// The console's output: text lines or JSON objects on standard output, messages on standard
// error, each with the wall-clock time in front when asked for.
#include <cstdio>

#include "console.h"
#include "console_text.h"
#include "host_os.h"

namespace console {

// Put in front of what Message() writes, and named as the maker in the support bundle's manifest.
const char kName[] = "orva-console";
// Read afresh at each write, so a change applies from the next line on; the support bundle relies
// on this to redirect the check's output for a while.
OutputMode g_output;
// Stays kDone until the first failure; Fail() never overwrites an earlier one.
int g_status = kDone;
Session g_session;

namespace {

// Splits text at '\n' and ends each part with one: "a\nb" gives two lines, "a\n" gives "a" and an
// empty line, and "" gives one empty line.
void Write(FILE* to, const std::string& text, bool stamped = true)
{
    std::string out;
    std::size_t start = 0;
    // The clock is read once, so the lines of one text carry the same time.
    const std::string stamp = stamped && g_output.timestamps ? "[" + WallClock() + "] " : "";
    // A text of several lines gets the time on each.
    do {
        std::size_t end = text.find('\n', start);
        out += stamp + text.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
        // One past the end stops the loop; stopping at size() itself would drop the empty part
        // after a final newline.
        start = end == std::string::npos ? text.size() + 1 : end + 1;
    } while (start <= text.size());
    // Only standard output is captured; messages on standard error still reach the terminal while
    // a capture is on.
    if (to == stdout && g_output.capture != nullptr) {
        *g_output.capture += out;
        return;
    }
    orvatool::WriteText(to, out);
    // Flushed at each write, so a program reading through a pipe gets a line as soon as it is
    // made.
    std::fflush(to);
}

}  // namespace

// For human readers: dropped in JSON mode, where standard output should carry objects.
void Text(const std::string& line)
{
    if (!g_output.json) Write(stdout, line);
}

// Unlike Text(), prints in JSON mode too.
void Line(const std::string& line) { Write(stdout, line); }

void PrintJson(const Json& object)
{
    // The time goes in as the first field and the "[time]" prefix is turned off, since text before
    // the brace would make the line invalid JSON.
    if (g_output.timestamps) {
        Json stamped;
        stamped.Text("wall_clock", WallClock()).Append(object);
        Write(stdout, stamped.Str(), false);
    } else {
        Write(stdout, object.Str());
    }
}

void Message(const std::string& line)
{
    // Pushes out pending standard output first, so that the two streams keep their order on a
    // shared terminal.
    std::fflush(stdout);
    Write(stderr, std::string(kName) + ": " + line);
}

void Fail(int status)
{
    if (g_status == kDone) g_status = status;
}

// For a command turned down before it ran: the reason goes to standard error, and in JSON mode
// also into a result object with ok false, so a reader waiting for that command's result still
// gets one.
void Refuse(const std::string& command, const std::string& message, int status)
{
    Message(message);
    if (g_output.json) PrintJson(Json().Text("type", "result").Text("command", command).Bool("ok", false).Text("error", message));
    Fail(status);
}

// Prints the result in JSON mode alone and leaves the exit status untouched; Result() is the
// variant that also records a failure.
void PrintResult(const std::string& command, bool ok, const Json& extra)
{
    if (!g_output.json) return;
    Json j;
    j.Text("type", "result").Text("command", command).Bool("ok", ok).Append(extra);
    PrintJson(j);
}

void Result(const std::string& command, bool ok, const Json& extra)
{
    if (!ok) Fail(kCommandFailed);
    PrintResult(command, ok, extra);
}

}  // namespace console
