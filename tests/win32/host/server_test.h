// The fixture of the tests that talk to a native server through the DLL: the DLL loaded, a host
// folder, the server address that tests/win32/with-native-server.sh exported (the test is skipped
// without it), and the log-in call as a host makes it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "host_layout.h"
#include "trader_host.h"

namespace host {

class ServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dll.Loaded()) << DllPath();
        const char* env = std::getenv("ORVA_TEST_URL");
        if (env == nullptr) GTEST_SKIP() << "needs a native server (ORVA_TEST_URL)";
        url = env;
    }

    void TearDown() override { dll.Call("TradeFinalize", {}); }

    // Checks the stack across the call when balanced is given.
    std::uint32_t LogIn(const char* user, const char* password, std::uint32_t serverIndex = 0,
                        bool* balanced = nullptr)
    {
        return dll.Call("TradeInitialize",
                        {Ptr(dll.Window()), kNoticeMessage, serverIndex, Ptr(user), Ptr(password), 0,
                         Ptr(profile.c_str())},
                        balanced);
    }

    HostLayout layout;
    TraderHost dll{DllPath()};
    std::string url;
    std::string profile = layout.Profile();
};

}  // namespace host
