// The console's system needs under Windows.
#include "host_os.h"

#include <algorithm>
#include <cstdio>

#include <io.h>
#include <windows.h>

#include "console_text.h"

namespace console {

// Paths are the console's narrow texts (the system's code page), as it takes them from its command
// line and hands them to the system.
const char kPathSeparator = '\\';

void PrepareConsole()
{
    // The texts reach a console as UTF-16 through the console itself (see console_text.h), and
    // its code pages are UTF-8 while the console runs, given back at exit.
    orvatool::UseUtf8Console();
}

void MakeFolder(const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); }

bool ChangeFolder(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != 0; }

bool IsTerminal(FILE* f) { return _isatty(_fileno(f)) != 0; }

std::string WallClock()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    char b[40];
    // SYSTEMTIME holds the full year and counts months from 1, so nothing is added, unlike with
    // tm.
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    return b;
}

namespace {

// One argument as the C runtime of the child splits its command line back.
std::string Quoted(const std::string& arg)
{
    // Backslashes are special only before a quote, so a path without blanks, such as C:\x\, goes
    // through unchanged. An empty argument needs the quotes, or it would vanish from the command
    // line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        // Backslashes are held back until the next character is known. Before a quote they are
        // doubled and one more escapes the quote itself, so one backslash and a quote become three
        // backslashes and a quote; before anything else they stay as they were.
        out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
        slashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled to keep it from being
    // escaped.
    out.append(slashes * 2, '\\');
    return out + "\"";
}

}  // namespace

std::string UtcClock()
{
    SYSTEMTIME t;
    GetSystemTime(&t);
    char b[40];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u UTC", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return b;
}

LocalTime Now()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

std::string CurrentFolder()
{
    char path[MAX_PATH] = {};
    const DWORD n = GetCurrentDirectoryA(MAX_PATH, path);
    // When the buffer is too small the call returns the size it needs, so a count of MAX_PATH or
    // more means there is no usable text.
    return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string(".");
}

bool IsAbsolute(const std::string& path)
{
    // "C:\x" is absolute but "C:x" is not, as it depends on the drive's current folder. A single
    // leading "/" is accepted as well, a single leading backslash is not.
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) ||
           (!path.empty() && path[0] == '/');
}

std::string ProgramPath()
{
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that is too long is cut and the count equals MAX_PATH, so that case gives "" and not
    // a shortened path.
    return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

std::vector<FolderEntry> ListFolder(const std::string& path)
{
    std::vector<FolderEntry> out;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((path + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return out;
    // FindFirstFileA has already filled in the first entry, so the body runs before FindNextFileA
    // is asked.
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        out.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileA(h, &found));
    FindClose(h);
    std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return out;
}

bool RunProgram(const std::vector<std::string>& argv, std::string* output, int* status)
{
    if (argv.empty()) return false;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
    // The pipe was made with both ends inheritable; the child is to get only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + Quoted(a);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    // STARTF_USESTDHANDLES applies to all three handles, so the two that are not redirected are
    // passed on explicitly.
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    // The program is named by argv[0] itself, so no search path is used; the command line repeats
    // it in quoted form as the child's first argument. Inheritance must be on for the child to
    // receive the pipe.
    const BOOL started = CreateProcessA(argv[0].c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The parent's write end must go before the reading starts, or ReadFile would wait on after
    // the child has ended.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return false;
    }
    char buffer[4096];
    for (DWORD n = 0; ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0;) output->append(buffer, n);
    CloseHandle(readEnd);
    // The output has been drained by now, so the child cannot be stuck on a full pipe while it is
    // waited for.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    *status = static_cast<int>(code);
    return true;
}

}  // namespace console
