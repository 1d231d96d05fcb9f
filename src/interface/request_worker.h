// The thread that carries out the requests the host queues through the request slot, one at a
// time, so that every server exchange asked for by the host runs off the host's thread.
#pragma once

#include <cstdint>

namespace orva {

// Thread entry: sleeps on the WorkEvent, runs the handler of the RequestKind it finds, and ends
// with exit code 0 when it finds the stop value.
std::uint32_t RequestWorker(void* ignored);

}  // namespace orva
