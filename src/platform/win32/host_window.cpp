// Host window, message pump, message boxes, the quit request, COM and the last error on Win32.
#include "platform/win32/windows_api.h"

#include <objbase.h>

#include "platform/platform.h"

namespace plat {

bool PostNotice(HostWindow window, std::uint32_t message, std::uintptr_t wParam, std::uintptr_t lParam)
{
    return ::PostMessageA(reinterpret_cast<HWND>(window), message, static_cast<WPARAM>(wParam),
                          static_cast<LPARAM>(lParam)) != 0;
}

void PumpThreadMessages()
{
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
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
