// What the console needs of the system beyond the library: folders, the terminal, the clock and
// Ctrl-C. The same functions are made twice, in host_posix.cpp and host_win32.cpp.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace console {

// Sets the console's text up before anything is printed (under Windows: UTF-8 both ways).
void PrepareConsole();

void MakeFolder(const std::string& path);
bool ChangeFolder(const std::string& path);
extern const char kPathSeparator;

bool IsTerminal(FILE* f);

// The wall clock, local time, to the millisecond: "2026-12-25 17:20:01.123".
std::string WallClock();
// The same moment in UTC, to the second: "2026-12-25 09:20:01 UTC".
std::string UtcClock();
struct LocalTime {
    int year, month, day, hour, minute, second;
};
LocalTime Now();

// The folder the console runs in.
std::string CurrentFolder();
// Whether a path is absolute (natively from "/", under Windows with a drive or a "\\\\" share).
bool IsAbsolute(const std::string& path);

// The console's own file.
std::string ProgramPath();

struct FolderEntry {
    std::string name;
    bool folder;
};
// The entries of a folder, without "." and "..", sorted by name; empty when it cannot be read.
std::vector<FolderEntry> ListFolder(const std::string& path);

// Runs a program with the arguments given (no shell), waits for it, and gives what it wrote on
// standard output. Returns false when it could not be started.
bool RunProgram(const std::vector<std::string>& argv, std::string* output, int* status);

}  // namespace console
