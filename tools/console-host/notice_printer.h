// Every notice of the library, printed decoded field by field (the GB2312 texts as UTF-8), the
// records of a list gathered into one table printed at the list's end, and each block given back.
#pragma once

#include <cstdint>

#include "library_loader.h"

namespace console {

// An order's record arrives as notice 0x15 both as the answer of a placing or a cancelling and
// unasked from the market watch; while a command waits for one it is its answer.
enum class OrderNews { Unasked, Placed, Cancelled };
extern OrderNews g_orderNews;

// Prints one notice and gives its block back. Returns the code.
std::uint32_t Show(const RawNotice& n);

// Prints the notices of the request just handed to the library, up to its last one: the end code
// (a bare one when endIsBare), its failure form, or the other code given. Returns false when the
// request failed or was stopped (Ctrl-C).
bool Answer(std::uint32_t endCode, bool endIsBare, std::uint32_t otherEnd = 0, std::uint32_t* last = nullptr);

// Prints whatever arrives within forMs, or until Ctrl-C (which sets *stopped); returns how many
// notices that was.
int Pump(std::uint32_t forMs, bool* stopped = nullptr);

// Prints what has arrived, without waiting.
void ShowArrived();

}  // namespace console
