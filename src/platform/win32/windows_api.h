// <windows.h> for the Win32 backend. Some Win32 names are macros for their ANSI forms (CopyFile
// stands for CopyFileA); the backend's own functions of the same names must keep their names, so
// those macros are dropped and the A forms are called by name.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CopyFile
#undef DeleteFile
