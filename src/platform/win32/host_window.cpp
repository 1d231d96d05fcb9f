// Host window, message pump, message boxes, the quit request, COM and the last error on Win32.
#include "platform/win32/windows_api.h"

#include <objbase.h>

#include <vector>

#include "platform/platform.h"

namespace plat {

bool PostNotice(HostWindow window, std::uint32_t message, std::uintptr_t wParam, std::uintptr_t lParam)
{
    return ::PostMessageA(reinterpret_cast<HWND>(window), message, static_cast<WPARAM>(wParam),
                          static_cast<LPARAM>(lParam)) != 0;
}

// Each window message is posted as it comes: the system's queue has no runs to publish.
void BeginNoticeBatch() {}
void EndNoticeBatch(bool) {}

void PumpThreadMessages()
{
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
}

void WithdrawNotices(HostWindow window, std::uint32_t message, bool (*going)(std::uintptr_t, void*),
                     void* context)
{
    HWND hwnd = reinterpret_cast<HWND>(window);
    std::vector<MSG> staying;
    MSG m;
    while (::PeekMessageA(&m, hwnd, message, message, PM_REMOVE | PM_NOYIELD))
        if (!going(static_cast<std::uintptr_t>(m.lParam), context)) staying.push_back(m);
    for (const MSG& s : staying) ::PostMessageA(hwnd, message, s.wParam, s.lParam);
}

void ShowErrorBox(HostWindow owner, const char* text, const char* caption, bool topmost)
{
    ::MessageBoxA(reinterpret_cast<HWND>(owner), text, caption, MB_ICONERROR | (topmost ? MB_TOPMOST : 0));
}

void PostQuitRequest()
{
    ::PostQuitMessage(0);
}

void ComInitialize()
{
    ::CoInitialize(nullptr);
}

void ComUninitialize()
{
    ::CoUninitialize();
}

void SetLastErrorInvalidHandle()
{
    ::SetLastError(ERROR_INVALID_HANDLE);
}

}  // namespace plat
