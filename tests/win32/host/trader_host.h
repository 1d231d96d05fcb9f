// A small Windows host for tests: loads OrvaTrader.dll by name, resolves every export of the trader
// interface, owns a message-only window that receives the notices, and pumps its messages. Each
// notice is kept with a copy of its ResultBlock, and the block is given back with TraderDllFree at
// once, as a host would after reading it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace host {

constexpr UINT kNoticeMessage = WM_APP + 7;

struct Notice {
    std::uint32_t code = 0;
    std::uintptr_t lParam = 0;
    std::vector<unsigned char> block;   // the whole block, empty when lParam is 0 or small
};

class TraderHost {
public:
    explicit TraderHost(const std::string& dllPath);
    ~TraderHost();

    bool Loaded() const { return module_ != nullptr; }
    HWND Window() const { return window_; }
    HMODULE Module() const { return module_; }

    // What a careless host does: lets the library go (FreeLibrary) or loads it again, and destroys
    // its window or makes a new one. Load resolves the exports anew.
    void Unload();
    bool Load(const std::string& dllPath);
    void CloseWindow();
    void OpenWindow();
    // While set, a notice's block is neither copied nor given back: it is kept in Kept() for the
    // test to give back itself.
    void KeepBlocks(bool keep) { keepBlocks_ = keep; }
    std::vector<void*>& Kept() { return kept_; }
    // The address of an export, or null. Every name of the interface is resolved at load.
    void* Export(const char* name) const;
    const std::map<std::string, void*>& Exports() const { return exports_; }

    // Calls an export through a __stdcall pointer with the given argument words and checks that the
    // callee removed exactly those words from the stack.
    std::uint32_t Call(const char* name, std::vector<std::uint32_t> words, bool* stackBalanced = nullptr);

    // Pumps messages until a notice with this code has arrived (or the time-out ends). Returns the
    // notices that arrived, the one waited for last, or an empty list after a time-out.
    std::vector<Notice> WaitFor(std::uint32_t code, DWORD timeoutMs = 10000);
    // Pumps for a while and returns what arrived.
    std::vector<Notice> Drain(DWORD forMs);

    static std::vector<std::uint32_t> Words(double value);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Pump(DWORD forMs);

    HMODULE module_ = nullptr;
    HWND window_ = nullptr;
    std::map<std::string, void*> exports_;
    std::vector<Notice> pending_;
    bool keepBlocks_ = false;
    std::vector<void*> kept_;
};

// An argument word for a pointer (the DLL is 32-bit).
inline std::uint32_t Ptr(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// The text or the little-endian value at an offset of a notice's block.
inline const char* TextAt(const Notice& n, std::size_t offset)
{
    return reinterpret_cast<const char*>(n.block.data() + offset);
}
template <typename T>
T ValueAt(const Notice& n, std::size_t offset)
{
    T value;
    std::memcpy(&value, n.block.data() + offset, sizeof value);
    return value;
}

// The 38 names of the trader interface.
extern const char* const kExportNames[38];

// The DLL's path in Windows form, from the command line (--dll PATH) or beside the test program.
std::string DllPathFromArgs(int argc, char** argv);
std::string& DllPath();

// GB2312 texts of the system, written in the source as UTF-8 and compiled to GB2312.
std::string Text(const char* gb2312);

}  // namespace host
