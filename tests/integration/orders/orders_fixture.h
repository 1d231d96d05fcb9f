// A session opened without log-in: the handlers are called directly on the test thread against the
// scripted reply server, and the notices are drained from a notice queue.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scripted_server.h"
#include "server_replies.h"

namespace orva::test {

struct Notice {
    std::uint32_t code = 0;
    bool hasBlock = false;
    std::string block;          // the whole ResultBlock, when there is one
};

// Expected records are laid out by offset here, independently of the library's structs.
inline void PutBytes(std::string& record, std::size_t offset, const void* data, std::size_t n)
{
    record.replace(offset, n, static_cast<const char*>(data), n);
}
inline void PutText(std::string& record, std::size_t offset, const std::string& text)
{
    PutBytes(record, offset, text.data(), text.size());
}
inline void PutInt(std::string& record, std::size_t offset, std::int32_t value)
{
    PutBytes(record, offset, &value, sizeof value);     // the tests run on little-endian machines
}
inline void PutDouble(std::string& record, std::size_t offset, double value)
{
    PutBytes(record, offset, &value, sizeof value);
}

class OrdersTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Every notice posted so far, in order; each block goes back to the pool.
    std::vector<Notice> Drain();
    // True when the handler left the request slot free.
    bool SlotFreed();

    void Reply(const std::string& request, const std::string& body);
    void Drop(const std::string& request);      // the connection breaks during the answer

    // Paths of the user's files, in POSIX form for reading them from the test.
    std::string FilePath(const char* name) const { return folder_ + "/" + name; }
    void WriteFile(const char* name, const std::string& content) const;
    std::string ReadFile(const char* name) const;   // empty when missing
    bool FileExists(const char* name) const;
    std::string Profile(const char* file, const char* section, const char* key) const;
    void SetProfile(const char* file, const char* section, const char* key, const char* value) const;

    ScriptedServer server_;
    std::uintptr_t queue_ = 0;
    std::string folder_;
};

}  // namespace orva::test
