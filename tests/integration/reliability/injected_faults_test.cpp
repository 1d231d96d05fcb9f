// Each fault of the platform boundary, injected under a whole session and judged by what the host
// sees: its results, its notices and the files it can read. Where the fault can be made real (a
// file standing where the library wants a folder) it is; the rest go through the fault points.
//
// Map: 1. files and folders, 2. memory, 3. threads, 4. the connection.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_layout.h"
#include "platform/platform.h"
#include "scripted_server.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

ScriptedReply Reply(const std::string& body)
{
    ScriptedReply reply;
    reply.body = body;
    return reply;
}

const char kOrderList[] =
    "<RETCODE>0</RETCODE><REC><OR_N>N1</OR_N><TYPE>1</TYPE><SE_F>1</SE_F><CO_I>99CU1205</CO_I><PRI>3</PRI>"
    "<QTY>1</QTY><BAL>1</BAL><STA>1</STA></REC>"
    "<REC><OR_N>N2</OR_N><TYPE>1</TYPE><SE_F>1</SE_F><CO_I>99CU1205</CO_I><PRI>3</PRI>"
    "<QTY>1</QTY><BAL>1</BAL><STA>1</STA></REC>";
const char kDisconnected[] = "服务器已经断开，请重新连接!";

struct Seen {
    std::uint32_t code;
    bool block;
};
bool operator==(const Seen& a, const Seen& b) { return a.code == b.code && a.block == b.block; }
std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << std::hex << "0x" << s.code << (s.block ? "+block" : "") << std::dec;
}

class InjectedFaultTest : public HostLayout {
protected:
    void SetUp() override
    {
        HostLayout::SetUp();
        WriteServers({{"one", 1, server.Url()}});
        server.SetDefault("userlogin", Reply("<RETCODE>12345</RETCODE><NAME>n</NAME>"));
        server.SetDefault("sys_time_query", Reply("<CU_D>2013-04-18</CU_D>"));
        server.SetDefault("my_weekorder_query", Reply(kOrderList));
        server.SetDefault("firm_info", Reply("<RETCODE>0</RETCODE><UF>1234.5</UF>"));
    }
    void TearDown() override
    {
        plat::ClearFaults();
        HostLayout::TearDown();
    }

    // Logs in; the host's notices 3 and 9, the flags block given back.
    void LogIn()
    {
        ASSERT_EQ(Login(), 0);
        EXPECT_EQ(Take(), (std::vector<Seen>{{3, false}, {9, true}}));
    }

    // Every notice now waiting, each block given back as the host reads it.
    std::vector<Seen> Take(std::uint32_t waitMs = 200)
    {
        std::vector<Seen> seen;
        for (const OrvaNotice& n : Drain(waitMs)) {
            seen.push_back({static_cast<std::uint32_t>(n.wParam), n.lParam > 0xFFFF});
            if (n.lParam > 0xFFFF) TraderDllFree(reinterpret_cast<void*>(n.lParam));
        }
        return seen;
    }

    // The order list answers the host with both records and its end.
    void ExpectOrderList()
    {
        EXPECT_EQ(QueryOrder(1), 0);
        EXPECT_EQ(Take(), (std::vector<Seen>{{0xD, true}, {0xD, true}, {0xD, false}}));
    }

    // The account notice, and the funds and path its block names.
    double AccountFunds(std::string* path)
    {
        EXPECT_EQ(QueryTradingAccount("", 1), 0);
        OrvaNotice notice;
        EXPECT_TRUE(Next(&notice));
        EXPECT_EQ(notice.wParam, 0xAu);
        OrvaAccountView view{};
        EXPECT_EQ(OrvaReadAccountRecord(reinterpret_cast<void*>(notice.lParam), ORVA_RESULT_BLOCK_SIZE, &view), 1);
        *path = std::string(view.statementPath, view.pathLength);
        TraderDllFree(reinterpret_cast<void*>(notice.lParam));
        EXPECT_EQ(view.availableFunds, view.availableFundsAgain);
        return view.availableFunds;
    }

    ScriptedServer server;
};

// 1. Files and folders ---------------------------------------------------------------------------

// No folder can be made: the user folder is missing, so every file of the session fails to open.
// The log-in and every request still answer the host in full.
TEST_F(InjectedFaultTest, UserFolderThatCannotBeCreated)
{
    plat::ArmFault(plat::FaultPoint::CreateFolder, 1, true);
    LogIn();
    ExpectOrderList();
    EXPECT_FALSE(HostFileExists("CFG/10086"));
    std::string path;
    EXPECT_EQ(AccountFunds(&path), 1234.5);     // the statement lies in the current folder
    EXPECT_EQ(path, ".\\10086Account.txt");
}

// A file stands where each folder or file should be: the journal's folder, the HTTP log's folder
// and the statement file. Log-in goes on without them; the account names its statement with no
// funds, since the host could not read the figures behind them.
TEST_F(InjectedFaultTest, JournalLogAndStatementThatCannotBeOpened)
{
    MakeHostFolder("CFG/10086");
    WriteHostFile("CFG/10086/FilesCop.ied", "");
    WriteHostFile("CFG/10086/tradelog", "in the way");
    WriteHostFile("bin/Log", "in the way");
    MakeHostFolder("bin/10086Account.txt");
    LogIn();
    EXPECT_EQ(ReadHostFile("CFG/10086/tradelog"), "in the way");
    EXPECT_EQ(ReadHostFile("bin/Log"), "in the way");
    std::string path;
    EXPECT_EQ(AccountFunds(&path), 0.0);
    EXPECT_EQ(path, ".\\10086Account.txt");
    EXPECT_TRUE(fs::is_directory(HostPath("bin/10086Account.txt")));
    ExpectOrderList();
}

// No file opens at all, from the log-in's first step to the last request.
TEST_F(InjectedFaultTest, NoFileOpensAtAll)
{
    plat::ArmFault(plat::FaultPoint::OpenFile, 1, true);
    LogIn();
    EXPECT_FALSE(HostFileExists("bin/10086.txt"));
    EXPECT_FALSE(HostFileExists("bin/Log/HttpTradeLog.txt"));
    EXPECT_FALSE(HostFileExists("CFG/10086/tradelog/20130418tradeodr.txt"));
    EXPECT_FALSE(HostFileExists("CFG/10086/FilesCop.ied"));
    std::string path;
    EXPECT_EQ(AccountFunds(&path), 0.0);
    ExpectOrderList();
    plat::ClearFaults();
    EXPECT_EQ(AccountFunds(&path), 1234.5);
}

// The INI calls fail: the key writes of the log-in (the profile's server number, the open/close
// stamp) and the order list's rewrite of the known orders. The host is answered in full, and each
// file keeps what it held before.
TEST_F(InjectedFaultTest, IniWritesThatFail)
{
    WriteHostFile("CFG/user.ini", "[veld]\r\nserver=9\r\n");
    MakeHostFolder("CFG/10086");
    const std::string olderOrders = "[order]\r\nOLD=1\r\n";
    WriteHostFile("CFG/10086/veldodr.ini", olderOrders);
    plat::ArmFault(plat::FaultPoint::ProfileWriteString, 1, true);
    plat::ArmFault(plat::FaultPoint::ReplaceFile, 1, true);
    LogIn();
    EXPECT_EQ(ReadHostFile("CFG/user.ini"), "[veld]\r\nserver=9\r\n");
    EXPECT_FALSE(HostFileExists("CFG/10086/veldooc.ini"));
    ExpectOrderList();
    EXPECT_EQ(ReadHostFile("CFG/10086/veldodr.ini"), olderOrders);
    for (const fs::directory_entry& entry : fs::directory_iterator(HostPath("CFG/10086")))
        EXPECT_EQ(entry.path().filename().string().find(".~"), std::string::npos) << entry.path();

    plat::ClearFaults();
    ExpectOrderList();
    const std::string rewritten = ReadHostFile("CFG/10086/veldodr.ini");
    EXPECT_NE(rewritten.find("N1="), std::string::npos) << rewritten;
    EXPECT_EQ(rewritten.find("OLD="), std::string::npos) << rewritten;
}

// 2. Memory ----------------------------------------------------------------------------------------

// The pool cannot reserve a stripe's first chunk: the user is told, log-in ends with 0x7FFFFFFE
// before anything is sent, and the next log-in works.
TEST_F(InjectedFaultTest, MemoryThatCannotBeReservedAtLogIn)
{
    for (int stripe : {1, 2}) {
        SCOPED_TRACE(stripe);
        plat::ArmFault(plat::FaultPoint::ReserveAndCommit, stripe, false);
        testing::internal::CaptureStderr();
        EXPECT_EQ(Login(), 0x7FFFFFFE);
        const std::string box = testing::internal::GetCapturedStderr();
        EXPECT_NE(box.find("Not Enough Memory ( EBP 1 ).  "), std::string::npos) << box;
        EXPECT_NE(box.find("Fatal Error"), std::string::npos) << box;
        EXPECT_EQ(Take(50), (std::vector<Seen>{{3, false}}));
        EXPECT_TRUE(server.RequestsNamed("userlogin").empty());
    }
    LogIn();
    ExpectOrderList();
}

// Every block is out and no chunk can be added: failures go out with lParam 0, records are
// dropped, the account still comes with lParam 0, and a list that lost a record ends with its
// failure notice rather than its end. Once the host gives blocks back, records come with blocks
// again.
TEST_F(InjectedFaultTest, MemoryThatCannotBeReservedWhenAStripeRunsDry)
{
    LogIn();
    plat::ArmFault(plat::FaultPoint::ReserveAndCommit, 1, true);
    std::vector<void*> held;
    for (int i = 0; i < 2 * 1024 + 10; ++i) QueryFutureToBankLimit(0, 0);
    for (const OrvaNotice& n : Drain(200)) {
        ASSERT_EQ(n.wParam, 0x24u);
        held.push_back(reinterpret_cast<void*>(n.lParam));
    }
    EXPECT_EQ(held.size(), 2u * 1024u - 0u);    // the flags block is back; two chunks are all there is

    EXPECT_EQ(QueryMoneyHistory(0, 0), 0);
    EXPECT_EQ(Take(), (std::vector<Seen>{{0x4000A, false}}));
    EXPECT_EQ(QueryOrder(1), 0);
    EXPECT_EQ(Take(), (std::vector<Seen>{{0x4000D, false}}));
    EXPECT_EQ(QueryTradingAccount("", 1), 0);
    EXPECT_EQ(Take(), (std::vector<Seen>{{0xA, false}}));
    server.Queue("my_weekorder_query", Reply("<RETCODE>-9</RETCODE><MESSAGE>busy</MESSAGE>"));
    EXPECT_EQ(QueryOrder(0), 0);
    EXPECT_EQ(Take(), (std::vector<Seen>{{0x4000D, false}}));
    EXPECT_EQ(QueryOrder(0), 0);            // the slot was free again for a trying export
    EXPECT_EQ(Take(), (std::vector<Seen>{{0x4000D, false}}));

    for (void* block : held) TraderDllFree(block);
    ExpectOrderList();
}

// 3. Threads ---------------------------------------------------------------------------------------

// The request worker does not start (the watcher's case is in the log-in tests): the message box,
// 0x7FFFFFFE, no session left, and the next log-in works.
TEST_F(InjectedFaultTest, RequestWorkerThatDoesNotStart)
{
    plat::ArmFault(plat::FaultPoint::StartThread, 1, false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Login(), 0x7FFFFFFE);
    const std::string box = testing::internal::GetCapturedStderr();
    EXPECT_NE(box.find(u8"启动线程失败。  "), std::string::npos) << box;
    EXPECT_NE(box.find(u8"登录失败"), std::string::npos) << box;
    EXPECT_EQ(Take(50), (std::vector<Seen>{{3, false}}));
    char date[16] = "x";
    GetTradeDate(date);
    EXPECT_STREQ(date, "");
    EXPECT_EQ(QueryOrder(1), 0);            // no session: returns at once, posts nothing
    EXPECT_TRUE(Take(50).empty());
    LogIn();
    ExpectOrderList();
}

// 4. The connection --------------------------------------------------------------------------------

// A server that refuses the connection: at log-in it is that server's refusal, with the reason
// in the message box; in a session each request fails with the exchange's text and frees the slot.
TEST_F(InjectedFaultTest, RefusedConnection)
{
    int port;
    {
        ScriptedServer gone;
        port = gone.Port();
    }
    WriteServers({{"gone", 1, "http://127.0.0.1:" + std::to_string(port) + "/trade"}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(Login(), 0x7FFFFFFC);
    const std::string box = testing::internal::GetCapturedStderr();
    EXPECT_NE(box.find(u8"服务器已经断开，请重新连接!"), std::string::npos) << box;
    EXPECT_EQ(Take(50), (std::vector<Seen>{{3, false}}));

    WriteServers({{"one", 1, server.Url()}});
    LogIn();
    plat::ArmFault(plat::FaultPoint::HttpSendRequest, 1, true);
    EXPECT_EQ(QueryOrder(0), 0);
    OrvaNotice notice;
    ASSERT_TRUE(Next(&notice));
    EXPECT_EQ(notice.wParam, 0x4000Du);
    EXPECT_EQ(BlockText(notice), kDisconnected);
    TraderDllFree(reinterpret_cast<void*>(notice.lParam));
    EXPECT_EQ(QueryOrder(0), 0);            // the slot is free: a second failure, not a busy notice
    ASSERT_TRUE(Next(&notice));
    EXPECT_EQ(BlockText(notice), kDisconnected);
    TraderDllFree(reinterpret_cast<void*>(notice.lParam));
    plat::ClearFaults();
    ExpectOrderList();
}

// The connection drops in the middle of the reply, from the server's side and inside the client:
// no record of the half list reaches the host, only the failure, and the known orders stay.
TEST_F(InjectedFaultTest, ConnectionDroppedMidReply)
{
    LogIn();
    ExpectOrderList();
    const std::string known = ReadHostFile("CFG/10086/veldodr.ini");
    for (bool fromServer : {true, false}) {
        SCOPED_TRACE(fromServer ? "server closes" : "client drops");
        if (fromServer) {
            ScriptedReply half = Reply(kOrderList);
            half.dropMidBody = true;
            server.Queue("my_weekorder_query", half);
        } else {
            plat::ArmFault(plat::FaultPoint::HttpReceiveReply, 1, false);
        }
        EXPECT_EQ(QueryOrder(0), 0);
        OrvaNotice notice;
        ASSERT_TRUE(Next(&notice));
        EXPECT_EQ(notice.wParam, 0x4000Du);
        EXPECT_EQ(BlockText(notice), kDisconnected);
        TraderDllFree(reinterpret_cast<void*>(notice.lParam));
        EXPECT_TRUE(Take(100).empty());
        EXPECT_EQ(ReadHostFile("CFG/10086/veldodr.ini"), known);
    }
    ExpectOrderList();
}

}  // namespace
}  // namespace orva::test
