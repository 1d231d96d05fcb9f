// The library loader under Windows: LoadLibrary, a message-only window for the notices, and the
// library's message box taken over in its import table.
#include "library_loader.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include <windows.h>

#include "console.h"
#include "text.h"

namespace console {

namespace {

HMODULE g_module = nullptr;
LibraryMessage g_message;
std::deque<RawNotice> g_arrived;

template <typename F>
bool Bind(F& f, const char* name)
{
    f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_module, name)));
    if (f == nullptr) Message(std::string("the library has no export ") + name);
    return f != nullptr;
}

// The system's message texts hold inserts (%1 for the file, as in "Bad EXE format for %1.") that
// a caller fills with FormatMessage's arguments. Those arguments are not known for every error,
// and a missing one would be read from nowhere, so the text is taken with its inserts as they
// stand and filled here: %1 with the file the console was loading, the others left out.
std::string FillInserts(const std::string& text, const std::string& file)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
        } else if (next == 'n' || next == 'r' || next == 't') {
            out += ' ';
            ++i;
        } else if (next == '0') {
            break;
        } else if (next >= '1' && next <= '9') {
            std::size_t j = i + 1;
            int number = 0;
            while (j < text.size() && j < i + 3 && text[j] >= '0' && text[j] <= '9') number = number * 10 + (text[j++] - '0');
            // A printf form after the number: %1!s!
            if (j < text.size() && text[j] == '!') {
                std::size_t close = text.find('!', j + 1);
                if (close != std::string::npos) j = close + 1;
            }
            if (number == 1) out += file;
            i = j - 1;
        } else {
            out += text[i];
        }
    }
    // Dropping an insert may leave a space before the stop or two spaces together.
    std::string tidy;
    for (char c : out) {
        if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
        if ((c == '.' || c == ',') && !tidy.empty() && tidy.back() == ' ') tidy.pop_back();
        tidy += c;
    }
    while (!tidy.empty() && (tidy.back() == ' ' || tidy.back() == '\r' || tidy.back() == '\n')) tidy.pop_back();
    return tidy;
}

std::string WindowsErrorText(DWORD error, const std::string& file)
{
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text != nullptr) {
        int un = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        out.assign(un, '\0');
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), &out[0], un, nullptr, nullptr);
        out = FillInserts(out, file);
    }
    if (text != nullptr) LocalFree(text);
    char code[32];
    std::snprintf(code, sizeof code, "Windows error %lu", static_cast<unsigned long>(error));
    return out.empty() ? std::string(code) : out + " (" + code + ")";
}

int WINAPI CaptureMessageBox(HWND, LPCSTR text, LPCSTR caption, UINT)
{
    g_message.text = text ? ToUtf8(text) : "";
    g_message.caption = caption ? ToUtf8(caption) : "";
    return IDOK;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kNoticeMessage) {
        g_arrived.push_back({message, static_cast<std::uintptr_t>(wParam), static_cast<std::uintptr_t>(lParam)});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

bool OpenLibrary(const std::string& path, std::string* why)
{
    g_module = LoadLibraryA(path.c_str());
    if (g_module == nullptr) *why = WindowsErrorText(GetLastError(), path);
    return g_module != nullptr;
}

bool BindLibrary(Library& lib)
{
    bool ok = true;
#define CONSOLE_BIND(name) ok &= Bind(lib.name, #name);
    CONSOLE_EXPORTS(CONSOLE_BIND)
#undef CONSOLE_BIND
    return ok;
}

std::string LibraryFile()
{
    wchar_t path[MAX_PATH] = {};
    DWORD n = g_module ? GetModuleFileNameW(g_module, path, MAX_PATH) : 0;
    if (n == 0 || n >= MAX_PATH) return "";
    int un = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string out(un, '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), &out[0], un, nullptr, nullptr);
    return out;
}

std::string LibraryVersion()
{
    char path[MAX_PATH] = {};
    if (g_module == nullptr || GetModuleFileNameA(g_module, path, MAX_PATH) == 0) return "version: (not known)";
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    std::vector<char> info(size);
    if (size == 0 || !GetFileVersionInfoA(path, 0, size, info.data())) return "version: the file has no version resource";
    struct Translation {
        WORD language, codePage;
    }* translation = nullptr;
    UINT length = 0;
    char block[64] = "\\StringFileInfo\\040904b0\\";
    if (VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
        length >= sizeof *translation)
        std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);
    std::string out;
    for (const char* field : {"FileVersion", "ProductVersion", "Comments"}) {
        char* value = nullptr;
        UINT n = 0;
        if (VerQueryValueA(info.data(), (std::string(block) + field).c_str(), reinterpret_cast<void**>(&value), &n) && n > 0)
            out += std::string(out.empty() ? "" : "\n") + field + ": " + std::string(value, std::strlen(value));
    }
    return out.empty() ? "version: the version resource holds no version text" : out;
}

// The library tells of a refused log-in only in a modal message box. The console takes the
// library's import of MessageBoxA over, in the library's own import table, so that the reason is
// printed with the log-in's result instead of waiting for someone to click a box that a console
// user may never see. Nothing is exported or changed in the library's file.
void InterceptMessages()
{
    auto base = reinterpret_cast<unsigned char*>(g_module);
    auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) return;
    for (auto imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name != 0; ++imp) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + imp->Name), "user32.dll") != 0) continue;
        auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk));
        auto slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), "MessageBoxA") != 0) continue;
            DWORD old;
            if (VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) {
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(&CaptureMessageBox);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            }
        }
    }
}

// The message box is taken over for the whole run, so there is nothing to start or stop.
void StartCatchingMessages() {}
void StopCatchingMessages() {}

LibraryMessage& CaughtMessage() { return g_message; }

bool CreateNoticeTarget(Library&, std::uintptr_t* window)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OrvaConsoleHost";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, wc.lpszClassName, "orva-console", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
    *window = reinterpret_cast<std::uintptr_t>(w);
    return w != nullptr;
}

bool NextNotice(std::uint32_t timeoutMs, RawNotice* out)
{
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (!g_arrived.empty()) {
            *out = g_arrived.front();
            g_arrived.pop_front();
            return true;
        }
        if (GetTickCount() - start >= timeoutMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

}  // namespace console
