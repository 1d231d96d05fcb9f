// The thread that carries out the requests the host queues through the request slot, one at a
// time, so that every server exchange asked for by the host runs off the host's thread.
#pragma once

#include <cstdint>

namespace orva {

// Thread entry: sleeps on the WorkEvent, serves the request it finds, and ends with exit code 0
// when it finds the stop value or its session is over. The argument is the session's number
// (LibraryObjects::generation).
std::uint32_t RequestWorker(void* generation);

// Serves one request of the given kind on the calling thread: makes its ServerCall, runs the kind's
// handler with it, and ends the request whatever the handler did: the IdleEvent, then the last
// notice, then the ServerLock.
void ServeRequest(std::int32_t kind);

// The failure notice of a kind (code 0 when it has none) and its busy text, shown when the export only
// tries the slot and finds it busy; null text for the kinds whose export always waits.
struct BusyNotice {
    std::uint32_t code;
    const char* text;
};
BusyNotice BusyNoticeOf(std::int32_t kind);

}  // namespace orva
