// <windows.h> for the Win32 backend. Some Win32 names are macros (CopyFile stands for CopyFileA,
// InterlockedIncrement for the compiler's intrinsic); the backend's own functions of the same names
// must keep their names, so those macros are dropped here and the system's forms are reached by
// their own names or through the wrapper below.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

inline LONG SystemInterlockedIncrement(volatile LONG* value)
{
    return InterlockedIncrement(value);
}

#undef CopyFile
#undef DeleteFile
#undef InterlockedIncrement
