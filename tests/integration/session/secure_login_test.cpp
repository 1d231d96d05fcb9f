// Log-in against secure servers: a certificate the library refuses is named in the message box,
// and a server that accepts and then never answers ends the log-in within the exchange's deadline.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "host_layout.h"
#include "interface/login.h"
#include "platform/platform.h"
#include "scripted_server.h"
#include "test_certificates.h"

namespace orva::test {
namespace {

class SecureLoginTest : public HostLayout {
protected:
    void TearDown() override
    {
        plat::SetTrustedCertificatesForTesting("");
        plat::SetExchangeDeadlineForTesting(0);
        HostLayout::TearDown();
    }
};

TEST_F(SecureLoginTest, ARefusedCertificateIsNamedInTheMessageBox)
{
    const struct {
        Certificate certificate;
        const char* text;   // UTF-8, as the message box shows it
    } cases[] = {
        {Certificate::SelfSigned, u8"服务器证书不受信任，请检查证书!"},
        {Certificate::OtherName, u8"服务器证书与服务器地址不符，请检查证书!"},
        {Certificate::Expired, u8"服务器证书已过期，请检查证书!"},
    };
    plat::SetTrustedCertificatesForTesting(TestAuthorityFile());
    for (const auto& c : cases) {
        ScriptedServer server;
        server.UseTls(c.certificate);
        WriteServers({{"one", 1, server.Url()}});
        testing::internal::CaptureStderr();
        EXPECT_EQ(Login(), 0x7FFFFFFC);
        const std::string box = testing::internal::GetCapturedStderr();
        EXPECT_NE(box.find(c.text), std::string::npos) << box;
        EXPECT_TRUE(server.Requests().empty());
        Drain(50);
    }
}

TEST_F(SecureLoginTest, ASilentServerEndsTheLogInWithinTheDeadline)
{
    ScriptedServer server;
    server.UseTls(Certificate::Trusted);
    server.StaySilent(true);
    WriteServers({{"one", 1, server.Url()}});
    plat::SetExchangeDeadlineForTesting(1500);
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Login(), 0x7FFFFFFC);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500 + 5000));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(u8"服务器已经断开"), std::string::npos);
}

}  // namespace
}  // namespace orva::test
