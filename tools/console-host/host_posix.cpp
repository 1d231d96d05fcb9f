// The console's system needs natively.
#include "host_os.h"

#include <ctime>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace console {

const char kPathSeparator = '/';

void PrepareConsole() {}

void MakeFolder(const std::string& path) { mkdir(path.c_str(), 0755); }

bool ChangeFolder(const std::string& path) { return chdir(path.c_str()) == 0; }

bool IsTerminal(FILE* f) { return isatty(fileno(f)) != 0; }

std::string WallClock()
{
    timeval now;
    gettimeofday(&now, nullptr);
    std::tm local;
    localtime_r(&now.tv_sec, &local);
    char b[40];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
    return b;
}

}  // namespace console
