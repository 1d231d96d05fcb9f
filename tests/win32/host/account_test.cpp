// The account, password, position and trade handlers of the real DLL under wine, against the
// scripted reply server: the statement file and the AccountRecord, the password in force after
// each answer, the position and trade records at their byte offsets, and veldtrd.ini.
//
// Each test has its own replies in data/account.script, so any one runs alone or in any order.
#include <gtest/gtest.h>

#include <windows.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_layout.h"
#include "server_test.h"
#include "statement_text.h"
#include "trader_host.h"

using host::Notice;
using host::Ptr;
using host::TextAt;
using host::ValueAt;

namespace {

class WineAccount : public host::ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        layout.SetServer(1, "s1", 1, url);
        ASSERT_EQ(LogIn("10086", "secret"), 0u);
        ASSERT_FALSE(dll.WaitFor(9).empty());
    }

    // The one notice of a request that answers with code or with its failure form.
    Notice AnswerOf(std::uint32_t code)
    {
        for (int i = 0; i < 50; ++i) {
            for (const Notice& n : dll.Drain(100))
                if (n.code == code || n.code == (0x40000u | code)) return n;
        }
        return Notice{};
    }
    std::string Password()
    {
        char password[41] = {};
        dll.Call("GetInvestor", {0, 0, Ptr(password)});
        return password;
    }
    std::string UserFile(const char* name) const { return layout.Cfg() + "10086\\" + name; }
};

std::string ExpectedStatement()
{
    orva::test::StatementFigures f;
    f.EQT = 100250.5;
    f.UF = 80000.25;
    f.IF = 100000.0;
    f.RM = 20000.0;
    f.RF = -150.5;
    f.OR_F = 250.25;
    f.FEE = 12.5;
    f.HPF = 401.0;
    return orva::test::StatementText(f);
}

TEST_F(WineAccount, StatementAndRecordWhateverTheHostsLocale)
{
    const std::string expected = ExpectedStatement();
    ASSERT_NE(expected.find("    80000.25\r\n"), std::string::npos) << expected;

    // The C runtime that the host and the DLL share: a host that sets a locale with a decimal comma
    // changes what printf writes, and must not change the statement.
    for (const char* locale : {"C", "German_Germany.1252"}) {
        SCOPED_TRACE(locale);
        if (std::setlocale(LC_ALL, locale) == nullptr) {
            std::printf("locale %s is not available: only the C locale is checked\n", locale);
            continue;
        }
        char printed[16];
        std::snprintf(printed, sizeof printed, "%.2f", 1.5);
        if (std::strcmp(locale, "C") != 0) EXPECT_STREQ(printed, "1,50") << "the locale has no decimal comma";
        DeleteFileA(".\\10086Account.txt");
        EXPECT_EQ(dll.Call("QueryTradingAccount", {0, 1}), 0u);     // a null text, and wait
        Notice n = AnswerOf(0xA);
        std::setlocale(LC_ALL, "C");
        EXPECT_EQ(n.code, 0xAu);
        ASSERT_EQ(n.block.size(), 576u);
        // ".\10086Account.txt" is 18 bytes: the funds follow its zero at 19 and 27, unaligned.
        EXPECT_STREQ(TextAt(n, 0), ".\\10086Account.txt");
        EXPECT_EQ(ValueAt<double>(n, 19), 80000.25);
        EXPECT_EQ(ValueAt<double>(n, 27), 80000.25);
        EXPECT_EQ(host::ReadFileBytes(".\\10086Account.txt"), expected);
    }
}

TEST_F(WineAccount, PasswordInForceAfterEachAnswer)
{
    EXPECT_EQ(dll.Call("ChangePassword", {0, Ptr("secret"), Ptr("N3w&<x>")}), 0u);
    Notice accepted = AnswerOf(0xE);
    EXPECT_EQ(accepted.code, 0xEu);
    EXPECT_EQ(accepted.lParam, 0u);
    EXPECT_EQ(Password(), "N3w&<x>");

    // The old password no longer passes the export's check.
    EXPECT_EQ(dll.Call("ChangePassword", {0, Ptr("secret"), Ptr("other")}), 0u);
    Notice wrong = AnswerOf(0xE);
    EXPECT_EQ(wrong.code, 0x4000Eu);
    EXPECT_STREQ(TextAt(wrong, 0), "输入的“当前密码”不正确。");

    EXPECT_EQ(dll.Call("ChangePassword", {0, Ptr("N3w&<x>"), Ptr("other")}), 0u);
    Notice refused = AnswerOf(0xE);
    EXPECT_EQ(refused.code, 0x4000Eu);
    EXPECT_STREQ(TextAt(refused, 0), "新密码不符合要求");
    EXPECT_EQ(Password(), "N3w&<x>");

    // The answer is cut off: the server may hold the new password, the session keeps the old one.
    EXPECT_EQ(dll.Call("ChangePassword", {0, Ptr("N3w&<x>"), Ptr("third")}), 0u);
    Notice unknown = AnswerOf(0xE);
    EXPECT_EQ(unknown.code, 0x4000Eu);
    EXPECT_STREQ(TextAt(unknown, 0), "密码修改结果未知，请重新登录确认。");
    EXPECT_EQ(Password(), "N3w&<x>");

    // A page without RETCODE says nothing of what the server did, whatever else it holds.
    EXPECT_EQ(dll.Call("ChangePassword", {0, Ptr("N3w&<x>"), Ptr("fourth")}), 0u);
    Notice page = AnswerOf(0xE);
    EXPECT_EQ(page.code, 0x4000Eu);
    EXPECT_STREQ(TextAt(page, 0), "密码修改结果未知，请重新登录确认。");
    EXPECT_EQ(Password(), "N3w&<x>");
}

std::string PositionBytes(const char* code, char side, std::int32_t quantity, double price)
{
    std::string record(40, '\0');
    std::memcpy(&record[0], code, std::strlen(code));
    record[8] = side;
    record[9] = '1';
    std::memcpy(&record[12], &quantity, 4);
    std::memcpy(&record[16], &price, 8);
    std::memcpy(&record[24], &price, 8);
    return record;
}

std::string Bytes(const Notice& n, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(n.block.data()), size);
}

TEST_F(WineAccount, PositionsOfTheListAndOfOneContract)
{
    EXPECT_EQ(dll.Call("QueryInvestorPosition", {1}), 0u);
    std::vector<Notice> all = ListOf(0xB);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(Bytes(all[0], 40), PositionBytes("AG", '2', 2, 4025.5));
    EXPECT_EQ(Bytes(all[1], 40), PositionBytes("AG", '3', 1, 4030));
    EXPECT_EQ(Bytes(all[2], 40), PositionBytes("PT", '3', 3, 351.25));
    EXPECT_EQ(all[3].lParam, 0u);

    EXPECT_EQ(dll.Call("QuerySinglePosition", {Ptr("ag"), '3', 0, 1}), 0u);
    std::vector<Notice> one = ListOf(0x10);
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(Bytes(one[0], 40), PositionBytes("AG", '3', 1, 4030));
    EXPECT_EQ(one[1].lParam, 0u);
}

TEST_F(WineAccount, TradesAndTheReportedFills)
{
    EXPECT_EQ(dll.Call("QueryTrade", {0, 0, 1}), 0u);
    std::vector<Notice> got = ListOf(0xC);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].lParam, 0u);

    const Notice& open = got[0];
    std::string expected(96, '\0');
    std::memcpy(&expected[0], "AG", 2);
    std::memcpy(&expected[8], "1001", 4);
    std::memcpy(&expected[21], "T9001", 5);
    expected[42] = '0';
    expected[64] = '0';
    expected[65] = '1';
    const double price = 4025.5;
    const std::int32_t quantity = 2;
    std::memcpy(&expected[72], &price, 8);
    std::memcpy(&expected[80], &quantity, 4);
    std::memcpy(&expected[84], "09:05:07", 8);
    EXPECT_EQ(Bytes(open, 96), expected);
    EXPECT_STREQ(TextAt(got[1], 0), "PT");
    EXPECT_EQ(got[1].block[42], '1');
    EXPECT_EQ(got[1].block[64], '1');
    EXPECT_STREQ(TextAt(got[1], 84), "09:06:08");

    const std::string reported = "[trade]\r\nT9001=1\r\nT9002=1\r\n";
    EXPECT_EQ(host::ReadFileBytes(UserFile("veldtrd.ini")), reported);

    // A refused list leaves the reported fills as they were.
    EXPECT_EQ(dll.Call("QueryTrade", {0, 0, 1}), 0u);
    Notice refused = AnswerOf(0xC);
    EXPECT_EQ(refused.code, 0x4000Cu);
    EXPECT_STREQ(TextAt(refused, 0), "系统忙");
    EXPECT_EQ(host::ReadFileBytes(UserFile("veldtrd.ini")), reported);

    // So does a list without RETCODE: it is no list, and its fill is neither posted nor listed.
    EXPECT_EQ(dll.Call("QueryTrade", {0, 0, 1}), 0u);
    Notice unrecognised = AnswerOf(0xC);
    EXPECT_EQ(unrecognised.code, 0x4000Cu);
    EXPECT_STREQ(TextAt(unrecognised, 0), "服务器返回的结果无法识别");
    EXPECT_EQ(host::ReadFileBytes(UserFile("veldtrd.ini")), reported);
}

}  // namespace
