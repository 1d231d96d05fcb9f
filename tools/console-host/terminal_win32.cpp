// The terminal under Windows: the console's own line editing and history (cooked input, read as
// UTF-16 and turned into UTF-8), and Ctrl-C through a console control handler.
#include "terminal.h"

#include <cstdio>

#include <windows.h>

namespace console {

namespace {

volatile LONG g_interrupts = 0;
LONG g_forgotten = 0;

BOOL WINAPI OnControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    InterlockedIncrement(&g_interrupts);
    return TRUE;
}

std::string Utf8(const std::wstring& w)
{
    if (w.empty()) return "";
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace

void WatchInterrupts() { SetConsoleCtrlHandler(OnControl, TRUE); }

int Interrupts() { return static_cast<int>(InterlockedCompareExchange(&g_interrupts, 0, 0) - g_forgotten); }

void ForgetInterrupts() { g_forgotten = InterlockedCompareExchange(&g_interrupts, 0, 0); }

TerminalRead ReadTerminalLine(const char* prompt, std::size_t maxBytes, std::string* line)
{
    std::fputs(prompt, stdout);
    std::fflush(stdout);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const int before = Interrupts();
    std::wstring typed;
    bool cut = false;
    for (;;) {
        wchar_t buffer[512];
        DWORD got = 0;
        const BOOL ok = ReadConsoleW(in, buffer, 512, &got, nullptr);
        if (Interrupts() != before) return TerminalRead::Interrupted;
        if (!ok) return TerminalRead::End;
        if (got == 0) return typed.empty() ? TerminalRead::End : TerminalRead::Line;
        // Ctrl-Z at the start of a line ends the input, as it does for other console programs.
        if (typed.empty() && buffer[0] == 0x1A) return TerminalRead::End;
        if (!cut) typed.append(buffer, got);
        if (typed.size() > maxBytes + 2) {
            cut = true;
            typed.resize(maxBytes + 2);
        }
        if (got > 0 && buffer[got - 1] == L'\n') break;
    }
    while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) typed.pop_back();
    *line = Utf8(typed);
    if (cut || line->size() > maxBytes) return TerminalRead::TooLong;
    return TerminalRead::Line;
}

}  // namespace console
