// Not built yet.
#include "interface/exports.h"

extern "C" {
int ORVA_API TradeInitialize(std::uintptr_t, std::uint32_t, int, const char*, const char*, int, const char*) { return 0x7FFFFFFD; }
int ORVA_API TradeFinalize() { return 0; }
}
