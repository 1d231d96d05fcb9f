// The console's system needs natively.
#include "host_os.h"

#include <algorithm>
#include <climits>
#include <ctime>

#include <dirent.h>
#include <sys/wait.h>

#include <cerrno>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace console {

const char kPathSeparator = '/';

void PrepareConsole() {}

// The mode is narrowed further by the process's umask. The result is not reported: a folder
// already there is left as it is, and missing parents are not made.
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
    // tm counts years from 1900 and months from 0, hence the additions; the microseconds are cut,
    // not rounded, so 123999 gives 123.
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
    return b;
}

std::string UtcClock()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc;
    gmtime_r(&now, &utc);
    char b[40];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return b;
}

LocalTime Now()
{
    const std::time_t now = std::time(nullptr);
    std::tm t;
    localtime_r(&now, &t);
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

std::string CurrentFolder()
{
    char path[PATH_MAX];
    // The fallback "." still names the current folder as a relative path.
    return getcwd(path, sizeof path) ? std::string(path) : std::string(".");
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string ProgramPath()
{
    char path[PATH_MAX];
    // readlink writes no terminating null, so the string is built from the count it returns.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

std::vector<FolderEntry> ListFolder(const std::string& path)
{
    std::vector<FolderEntry> out;
    DIR* dir = opendir(path.c_str());
    // A folder that cannot be opened gives the same empty list as one with no entries.
    if (dir == nullptr) return out;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // stat follows links, so a link to a folder counts as a folder, and a link to nothing
        // counts as a file.
        const bool folder = stat((path + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        out.push_back({name, folder});
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return out;
}

bool RunProgram(const std::vector<std::string>& argv, std::string* output, int* status)
{
    int pipeFds[2];
    if (argv.empty() || pipe(pipeFds) != 0) return false;
    std::vector<char*> args;
    // The pointers lead into argv's own strings, which must stay unchanged until execv has run in
    // the child.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // execv searches no PATH, so the first argument must be a path to the program. It returns
        // only on failure, and _exit then leaves without flushing stdio buffers copied from the
        // parent.
        execv(args[0], args.data());
        _exit(127);
    }
    // While the parent holds a write end open, read never reports the end of the output and the
    // loop below would not finish.
    close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        output->append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int wstatus = 0;
    // Waiting comes after the reading, since a child that fills the pipe blocks until someone
    // empties it.
    while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
    }
    *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
    // A child killed by signal 9 gives 137. Status 127 is taken as the mark of a failed execv.
    return *status != 127;
}

}  // namespace console
