// The account query: the statement file's bytes, the AccountRecord's offsets, and a statement that
// cannot be written.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "handlers/handlers.h"
#include "interface/exports.h"
#include "interface/request_worker.h"
#include "orders_fixture.h"
#include "session/session_state.h"
#include "statement_text.h"

namespace orva::test {
namespace {

// The statement lies in the current folder, which is the test's folder for each test.
class AccountTest : public OrdersTest {
protected:
    void SetUp() override
    {
        OrdersTest::SetUp();
        ASSERT_NE(getcwd(oldFolder_, sizeof oldFolder_), nullptr);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(oldFolder_), 0);
        OrdersTest::TearDown();
    }

    // The one notice of an account query.
    Notice Account()
    {
        ServeRequest(kRequestAccount);
        EXPECT_TRUE(SlotFreed());
        std::vector<Notice> notices = Drain();
        EXPECT_EQ(notices.size(), 1u);
        return notices.empty() ? Notice{} : notices[0];
    }
    static double DoubleAt(const Notice& n, std::size_t offset)
    {
        double value;
        std::memcpy(&value, n.block.data() + offset, sizeof value);
        return value;
    }

    char oldFolder_[4096] = {};
};

struct Figures {
    double eqt, uf, if_, cm, rm, cf, rf, iof, orf, pl, otf, oc, fee, hpf, pgf;
};

// The statement as printf writes it in the C locale, from the eight formats of the statement.
std::string ExpectedStatement(const Figures& f)
{
    StatementFigures figures;
    figures.EQT = f.eqt;
    figures.UF = f.uf;
    figures.IF = f.if_;
    figures.CM = f.cm;
    figures.RM = f.rm;
    figures.CF = f.cf;
    figures.RF = f.rf;
    figures.IOF = f.iof;
    figures.OR_F = f.orf;
    figures.PL = f.pl;
    figures.OT_F = f.otf;
    figures.OC = f.oc;
    figures.FEE = f.fee;
    figures.HPF = f.hpf;
    figures.PGF = f.pgf;
    return StatementText(figures);
}

TEST_F(AccountTest, StatementAndRecordForEachReply)
{
    struct Case {
        const char* name;
        std::string reply;
        Figures figures;
        const char* mustContain;    // a piece of the statement shown byte by byte
    };
    const Case cases[] = {
        {"every figure",
         "<RETCODE>0</RETCODE><FIRM><IF>100000</IF><CM>2000.5</CM><CF>-30</CF><RM>2500.25</RM><RF>12.5</RF>"
         "<OR_F>300</OR_F><OT_F>0.01</OT_F><UF>97000.75</UF><FEE>7.755</FEE><PL>-88.8</PL><EQT>99999.99</EQT>"
         "<IOF>5000</IOF><HPF>66.6</HPF><OC>1</OC><PGF>42</PGF></FIRM>\n",
         {99999.99, 97000.75, 100000, 2000.5, 2500.25, -30, 12.5, 5000, 300, -88.8, 0.01, 1, 7.755, 66.6, 42},
         " 当前权益:        99999.99        可用资金:        97000.75\r\n\r\n"},
        {"UF 1234.5", "<RETCODE>0</RETCODE><UF>1234.5</UF>\n",
         {0, 1234.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "可用资金:         1234.50\r\n"},
        {"no PGF", "<RETCODE>0</RETCODE><HPF>3</HPF><UF>1</UF>\n",
         {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0},
         "质押资金:            0.00\r\n\r\n"},
        {"negative", "<RETCODE>0</RETCODE><UF>-1234.5</UF><IF>-0.5</IF>\n",
         {0, -1234.5, -0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "可用资金:        -1234.50\r\n"},
        // The first occurrence counts, wherever it stands; the value is read straight behind it.
        {"first occurrence", "<RETCODE>0</RETCODE><X><UF> 12.5x</UF></X><REC><UF>99</UF></REC>\n",
         {0, 12.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "      12.50\r\n"},
    };
    WriteFile("8001Account.txt", std::string(5000, 'o'));   // an older, longer statement is replaced
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply("firm_info", c.reply);
        Notice n = Account();
        const std::string statement = ReadFile("8001Account.txt");
        EXPECT_EQ(statement, ExpectedStatement(c.figures));
        EXPECT_NE(statement.find(c.mustContain), std::string::npos) << statement;

        // ".\8001Account.txt" is 17 bytes: the funds follow its zero at 18 and 26, unaligned.
        EXPECT_EQ(n.code, 0xAu);
        ASSERT_TRUE(n.hasBlock);
        EXPECT_EQ(std::string(n.block.c_str()), ".\\8001Account.txt");
        EXPECT_EQ(n.block[17], '\0');
        EXPECT_EQ(DoubleAt(n, 18), c.figures.uf);
        EXPECT_EQ(DoubleAt(n, 26), c.figures.uf);
    }
    const std::vector<RecordedRequest> sent = server_.RequestsNamed("firm_info");
    ASSERT_FALSE(sent.empty());
    EXPECT_NE(sent[0].body.find("<USER_ID>8001</USER_ID>"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find("<SESSION_ID>31337</SESSION_ID>"), std::string::npos) << sent[0].body;
}

TEST_F(AccountTest, StatementThatCannotBeCreatedGivesThePathAndTwoZeros)
{
    std::filesystem::create_directory(FilePath("8001Account.txt"));  // a folder where the file would go
    Reply("firm_info", "<RETCODE>0</RETCODE><UF>1234.5</UF>\n");
    Notice n = Account();
    EXPECT_EQ(n.code, 0xAu);
    ASSERT_TRUE(n.hasBlock);
    EXPECT_EQ(std::string(n.block.c_str()), ".\\8001Account.txt");
    EXPECT_EQ(DoubleAt(n, 18), 0.0);
    EXPECT_EQ(DoubleAt(n, 26), 0.0);
}

// A full disk: the file opens, but the statement cannot be written whole. The host is not given
// funds beside a file that does not hold them.
TEST_F(AccountTest, StatementThatCannotBeWrittenWholeGivesTwoZeros)
{
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
    std::filesystem::create_symlink("/dev/full", FilePath("8001Account.txt"));
    Reply("firm_info", "<RETCODE>0</RETCODE><UF>1234.5</UF>\n");
    Notice n = Account();
    EXPECT_EQ(n.code, 0xAu);
    ASSERT_TRUE(n.hasBlock);
    EXPECT_EQ(std::string(n.block.c_str()), ".\\8001Account.txt");
    EXPECT_EQ(DoubleAt(n, 18), 0.0);
    EXPECT_EQ(DoubleAt(n, 26), 0.0);
}

TEST_F(AccountTest, RefusalIsReportedAndTheStatementStays)
{
    WriteFile("8001Account.txt", "older statement");
    struct Case {
        std::string reply;
        std::string text;
    } cases[] = {{Refusal(-5, "会话已过期"), "会话已过期"}, {"<RETCODE>-9</RETCODE>\n", "服务器返回的结果无法识别"}};
    for (const Case& c : cases) {
        Reply("firm_info", c.reply);
        Notice n = Account();
        EXPECT_EQ(n.code, 0x4000Au);
        ASSERT_TRUE(n.hasBlock);
        EXPECT_EQ(std::string(n.block.c_str()), c.text);
    }
    EXPECT_EQ(ReadFile("8001Account.txt"), "older statement");
}

// The export takes a null text: the text is not used.
TEST_F(AccountTest, QueryTradingAccountWithANullTextIsAnswered)
{
    SetIdle();
    EXPECT_EQ(QueryTradingAccount(nullptr, 0), 0);
    EXPECT_EQ(Session().request.kind, kRequestAccount);
    Reply("firm_info", "<RETCODE>0</RETCODE><UF>10</UF>\n");
    ServeRequest(Session().request.kind);
    std::vector<Notice> notices = Drain();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, 0xAu);
    EXPECT_EQ(DoubleAt(notices[0], 18), 10.0);
}

}  // namespace
}  // namespace orva::test
