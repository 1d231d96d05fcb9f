// The fixture of the tests that talk to a native server through the DLL: the DLL loaded, a host
// folder, the server address that tests/win32/with-native-server.sh exported (the test is skipped
// without it), and the log-in call as a host makes it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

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

    // The notices of one code among those given.
    static std::vector<Notice> OnlyCode(const std::vector<Notice>& notices, std::uint32_t code)
    {
        std::vector<Notice> out;
        for (const Notice& n : notices)
            if (n.code == code) out.push_back(n);
        return out;
    }

    // The records of one list and its end notice (lParam 0), or its one failure notice, or what came
    // before a time-out. Notices of other codes on the way (the market watch's) are left out.
    std::vector<Notice> ListOf(std::uint32_t code)
    {
        std::vector<Notice> list;
        for (;;) {
            std::vector<Notice> got = dll.WaitFor(code);
            if (got.empty()) return list;
            got = OnlyCode(got, code);
            list.insert(list.end(), got.begin(), got.end());
            if (!list.empty() && list.back().lParam == 0) return list;
        }
    }

    HostLayout layout;
    TraderHost dll{DllPath()};
    std::string url;
    std::string profile = layout.Profile();
};

}  // namespace host
