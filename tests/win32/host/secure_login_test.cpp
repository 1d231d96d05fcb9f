// Log-in of the real DLL under wine against a server that accepts a secure connection and then
// never says a word: the log-in ends within the exchange's deadline, the TLS handshake included.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

#include "server_test.h"

namespace {

class WineSecureLogin : public host::ServerTest {};

TEST_F(WineSecureLogin, ASilentServerEndsTheLogInWithinTheDeadline)
{
    if (std::getenv("ORVA_TEST_SILENT") == nullptr) GTEST_SKIP() << "needs a server started with --silent";
    layout.SetServer(1, "s1", 1, url);
    const DWORD start = GetTickCount();
    EXPECT_EQ(LogIn("10086", "secret"), 0x7FFFFFFCu);
    // The shipped deadline of an exchange is a minute.
    EXPECT_LT(GetTickCount() - start, 60000u + 5000u);
}

}  // namespace
