// A host laid out in a fresh temporary folder, as the library expects to find it:
//
//   ROOT/HOST/CFG/Consign.ini   the servers (section "veld")
//   ROOT/HOST/CFG/user.ini      the profile whose path log-in receives as "..\CFG\user.ini"
//   ROOT/HOST/bin/              the current folder of the test
//
// and a notice queue standing in for the host window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interface/exports.h"

namespace orva::test {

struct ServerEntry {
    std::string name;
    int group;
    std::string address;
};

class HostLayout : public ::testing::Test {
protected:
    static constexpr std::uint32_t kMessage = 0x0465;
    static constexpr const char* kProfile = "..\\CFG\\user.ini";

    void SetUp() override;
    void TearDown() override;

    // Absolute POSIX path of a file below ROOT/HOST ("CFG/Consign.ini").
    std::string HostPath(const std::string& relative) const;
    void WriteHostFile(const std::string& relative, const std::string& bytes) const;
    std::string ReadHostFile(const std::string& relative) const;
    bool HostFileExists(const std::string& relative) const;
    void MakeHostFolder(const std::string& relative) const;

    // Writes Consign.ini with servers s1, s2, ... in the order given.
    void WriteServers(const std::vector<ServerEntry>& servers, const std::string& extra = "") const;

    int Login(const char* userId = "10086", const char* password = "secret", int serverIndex = 0);

    // Every notice that arrives within waitMs of the previous one.
    std::vector<OrvaNotice> Drain(std::uint32_t waitMs = 200);
    // The next notice, waiting up to waitMs; false on time-out.
    bool Next(OrvaNotice* notice, std::uint32_t waitMs = 5000);

    std::string root_;
    std::uintptr_t queue_ = 0;
};

// The text at the start of a failure block.
std::string BlockText(const OrvaNotice& notice);

}  // namespace orva::test
