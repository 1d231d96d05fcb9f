// What the console needs of the system beyond the library: folders, the terminal, the clock and
// Ctrl-C. The same functions are made twice, in host_posix.cpp and host_win32.cpp.
#pragma once

#include <cstdio>
#include <string>

namespace console {

// Sets the console's text up before anything is printed (under Windows: UTF-8 both ways).
void PrepareConsole();

void MakeFolder(const std::string& path);
bool ChangeFolder(const std::string& path);
extern const char kPathSeparator;

bool IsTerminal(FILE* f);

// The wall clock, local time, to the millisecond: "2026-12-25 17:20:01.123".
std::string WallClock();

}  // namespace console
