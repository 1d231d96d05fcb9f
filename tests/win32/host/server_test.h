// The fixture of the tests that talk to a native server through the DLL: the DLL loaded, a host
// folder, the server address that tests/win32/with-native-server.sh exported (the test is skipped
// without it), and the log-in call as a host makes it.
//
// Each test gives the library an address of its own, the server's followed by "/" and the test's
// name: the scripted server answers it from the replies its script gives for that name (the
// "for=" entries) before the shared ones, so no test depends on another having taken its replies
// first, and any one runs alone or in any order.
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
        serverUrl = env;
        url = serverUrl + "/" + testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_LT(url.size(), 128u) << "the library reads an address of at most 127 bytes";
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
    std::string serverUrl;      // the server's own address
    std::string url;            // this test's address on it
    std::string profile = layout.Profile();
};

}  // namespace host
