// The console's system needs under Windows.
#include "host_os.h"

#include <io.h>
#include <windows.h>

namespace console {

const char kPathSeparator = '\\';

void PrepareConsole()
{
    // The texts are printed in UTF-8 whatever the console's code page, and a line typed at the
    // console is read as UTF-8, as a script's lines are.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
}

void MakeFolder(const std::string& path) { CreateDirectoryA(path.c_str(), nullptr); }

bool ChangeFolder(const std::string& path) { return SetCurrentDirectoryA(path.c_str()) != 0; }

bool IsTerminal(FILE* f) { return _isatty(_fileno(f)) != 0; }

std::string WallClock()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    char b[40];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond, t.wMilliseconds);
    return b;
}

}  // namespace console
