// The trader interface: the 38 functions a host calls, declared once in the public header
// (include/orvatrader.h) that hosts include too, so a definition here that strayed from what hosts
// call would not compile. On Windows they are exported undecorated with the __stdcall convention;
// the native build exports the same names as plain C functions, with the notice queue beside them.
#pragma once

#include <cstdint>

#include "orvatrader.h"
