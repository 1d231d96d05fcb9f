// The terminal natively: the line-editing library's line reader, driven a character at a time so
// that Ctrl-C is seen at the prompt too.
//
// Ctrl-C is not caught by a signal handler: SIGINT is blocked in every thread (the library's
// threads inherit the mask, so none of their system calls is cut short by it) and the console
// takes it when it looks, every tenth of a second while it waits.
#include "terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <editline/readline.h>

namespace console {

namespace {

int g_interrupts = 0;

sigset_t InterruptSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

// The line the reader handed over, if one is done.
bool g_lineDone = false;
bool g_inputEnded = false;
std::string g_line;

void TakeLine(char* line)
{
    g_lineDone = true;
    if (line == nullptr) {
        g_inputEnded = true;
        return;
    }
    g_line = line;
    std::free(line);
}

}  // namespace

void WatchInterrupts()
{
    const sigset_t set = InterruptSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int Interrupts()
{
    const sigset_t set = InterruptSet();
    const timespec now = {0, 0};
    while (sigtimedwait(&set, nullptr, &now) == SIGINT) ++g_interrupts;
    return g_interrupts;
}

void ForgetInterrupts()
{
    Interrupts();
    g_interrupts = 0;
}

TerminalRead ReadTerminalLine(const char* prompt, std::size_t maxBytes, std::string* line)
{
    static bool prepared = false;
    if (!prepared) {
        // The console takes Ctrl-C itself; the reader is not to install handlers of its own.
        rl_catch_signals = 0;
        using_history();
        prepared = true;
    }
    g_lineDone = g_inputEnded = false;
    g_line.clear();
    const int before = Interrupts();
    rl_callback_handler_install(prompt, TakeLine);
    while (!g_lineDone) {
        pollfd in = {STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&in, 1, 100);
        if (Interrupts() != before) {
            rl_callback_handler_remove();
            return TerminalRead::Interrupted;
        }
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            if (in.revents & (POLLHUP | POLLERR | POLLNVAL) && !(in.revents & POLLIN)) {
                g_inputEnded = true;
                break;
            }
            rl_callback_read_char();
        }
    }
    rl_callback_handler_remove();
    if (g_inputEnded || !g_lineDone) return TerminalRead::End;
    if (g_line.size() > maxBytes) return TerminalRead::TooLong;
    *line = g_line;
    if (!line->empty()) add_history(line->c_str());
    return TerminalRead::Line;
}

}  // namespace console
