// The terminal: a line typed with editing and history, from the line-editing library natively
// and from the Windows console's own editing under Windows; and Ctrl-C, counted, so that the
// console can stop what runs at the first and end at the second. The same functions are made
// twice, in terminal_posix.cpp and terminal_win32.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace console {

enum class TerminalRead {
    Line,          // *line holds the line typed
    TooLong,       // the line was longer than the bound; it is not kept
    Interrupted,   // Ctrl-C was pressed at the prompt
    End,           // the input ended (Ctrl-D)
};

// Shows the prompt and reads one line from the terminal, with editing and history; a line
// longer than maxBytes (in UTF-8) is TooLong.
TerminalRead ReadTerminalLine(const char* prompt, std::size_t maxBytes, std::string* line);

// From here on Ctrl-C does not end the console: it is counted, and read with Interrupts().
void WatchInterrupts();
// How many times Ctrl-C was pressed since the last ForgetInterrupts().
int Interrupts();
void ForgetInterrupts();

}  // namespace console
