// A Windows console is written in UTF-16 through the console itself; anything else gets the bytes.
#include "console_text.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <io.h>
#include <windows.h>

namespace orvatool {

namespace {

// What is known of stdout and stderr: whether each is a console, asked once, and the start of a
// character an earlier write left.
struct Target {
    bool asked = false;
    HANDLE console = nullptr;
    std::string carry;
};

std::mutex g_lock;
Target g_targets[2];

Target* TargetOf(std::FILE* stream)
{
    Target* target = stream == stdout ? &g_targets[0] : stream == stderr ? &g_targets[1] : nullptr;
    if (target == nullptr || target->asked) return target;
    target->asked = true;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) target->console = handle;
    return target;
}

// The length of the incomplete UTF-8 sequence that ends the text, or 0 when the last character is
// whole (or the tail is no start of one: then it is shown as it is, broken).
std::size_t IncompleteTail(const std::string& text)
{
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// Returns false when the console took nothing at all; a console that stops taking text part of
// the way (closed under the program) gets no more of it.
bool WriteConsoleUnits(HANDLE console, const std::wstring& units)
{
    // In pieces, since an old console refuses one large write; never between the halves of a
    // surrogate pair.
    constexpr std::size_t kPiece = 8192;
    for (std::size_t at = 0; at < units.size();) {
        std::size_t n = std::min(kPiece, units.size() - at);
        if (at + n < units.size() && units[at + n - 1] >= 0xD800 && units[at + n - 1] <= 0xDBFF) --n;
        DWORD written = 0;
        if (!WriteConsoleW(console, units.data() + at, static_cast<DWORD>(n), &written, nullptr) || written == 0)
            return at > 0;
        at += written;
    }
    return true;
}

UINT g_inputPage = 0;
UINT g_outputPage = 0;

void GiveBack()
{
    {
        // A character left cut at the very end is shown as broken rather than lost.
        std::lock_guard<std::mutex> hold(g_lock);
        for (Target& target : g_targets)
            if (target.console != nullptr && !target.carry.empty()) {
                target.carry.clear();
                WriteConsoleUnits(target.console, L"\uFFFD");
            }
    }
    if (g_outputPage != 0) SetConsoleOutputCP(g_outputPage);
    if (g_inputPage != 0) SetConsoleCP(g_inputPage);
}

}  // namespace

std::wstring ConsoleUnits(std::string& carry, const std::string& utf8)
{
    std::string text = carry + utf8;
    const std::size_t tail = IncompleteTail(text);
    carry.assign(text, text.size() - tail, tail);
    text.resize(text.size() - tail);
    if (text.empty()) return L"";
    // A byte that breaks UTF-8 becomes U+FFFD.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    std::wstring units;
    units.reserve(wide.size() + wide.size() / 32);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r')) units += L'\r';
        units += wide[i];
    }
    return units;
}

void UseUtf8Console()
{
    g_outputPage = GetConsoleOutputCP();
    g_inputPage = GetConsoleCP();
    if (g_outputPage != 0) SetConsoleOutputCP(CP_UTF8);
    if (g_inputPage != 0) SetConsoleCP(CP_UTF8);
    std::atexit(GiveBack);
}

void WriteText(std::FILE* stream, const std::string& utf8)
{
    std::lock_guard<std::mutex> hold(g_lock);
    Target* target = TargetOf(stream);
    if (target == nullptr || target->console == nullptr) {
        std::fwrite(utf8.data(), 1, utf8.size(), stream);
        return;
    }
    std::fflush(stream);
    const std::wstring units = ConsoleUnits(target->carry, utf8);
    // A console that takes no write (gone, or not a console after all) gets the bytes instead.
    if (!WriteConsoleUnits(target->console, units)) std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

}  // namespace orvatool
