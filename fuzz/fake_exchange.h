// A trade server for the fuzz targets of the handlers and the market watch, with no network: the
// HTTP client of the platform layer is replaced by one that answers each request with the next reply
// of a script that the input provides. The library's own exchange above it (the line assembly, the
// failure texts, the reply limit) runs unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fuzz {

struct FakeReply {
    plat::HttpOutcome outcome = plat::HttpOutcome::Completed;
    std::string body;       // handed to the library line by line, as the real client does
};

// Cuts an input into replies at every NUL byte (no reply of the server holds one). A reply whose
// first byte is 0x01, 0x02 or 0x03 is a dropped connection, an over-long body (its lines are
// delivered first) or a request that could not be made; any other is a completed reply.
std::vector<FakeReply> SplitReplies(const char* data, std::size_t size);

// Replaces the script. Once it is used up, every request fails as a dropped connection, and the
// first such request calls whenUsedUp (when set).
void SetReplies(std::vector<FakeReply> replies, void (*whenUsedUp)() = nullptr);

// The bodies of the requests sent since the last SetReplies.
const std::vector<std::string>& SentRequests();

}  // namespace fuzz
