#include "orders_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "protocol/server_exchange.h"
#include "session/session_state.h"
#include "support/block_pool.h"

namespace orva::test {

void OrdersTest::SetUp()
{
    char pattern[] = "/tmp/orva-orders-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;

    queue_ = OrvaCreateNoticeQueue();
    SessionState& s = Session();
    std::memset(&s, 0, sizeof s);
    s.hostWindow = queue_;
    s.hostMessage = 0x0464;
    std::strcpy(s.userId, "8001");
    std::strcpy(s.sessionId, "31337");
    std::strcpy(s.tradeDate, "20120418");
    // The core writes Windows paths; the folder ends in a backslash as the UserFolder always does.
    std::string userFolder = folder_ + "\\";
    std::strcpy(s.userFolder, userFolder.c_str());
    s.pool = new BlockPool(576, 1024, 2, false);
    ASSERT_TRUE(s.pool->Usable());
    Library().exchange->ConnectServer(server_.Url().c_str());
    plat::ResetEvent(Library().idleEvent);
    // The exports serve the session that this fixture stands in for.
    OpenSessionGate();
}

void OrdersTest::TearDown()
{
    Drain();
    CloseSessionGate();
    SessionState& s = Session();
    delete s.pool;
    std::memset(&s, 0, sizeof s);
    OrvaDestroyNoticeQueue(queue_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::vector<Notice> OrdersTest::Drain()
{
    std::vector<Notice> notices;
    OrvaNotice raw{};
    while (OrvaNextNotice(queue_, 0, &raw) == 1) {
        EXPECT_EQ(raw.message, Session().hostMessage);
        Notice n;
        n.code = static_cast<std::uint32_t>(raw.wParam);
        if (raw.lParam != 0) {
            n.hasBlock = true;
            n.block.assign(reinterpret_cast<const char*>(raw.lParam), kResultBlockSize);
            Session().pool->FreeBlock(reinterpret_cast<void*>(raw.lParam));
        }
        notices.push_back(n);
    }
    return notices;
}

bool OrdersTest::SlotFreed()
{
    return plat::WaitForEvent(Library().idleEvent, 0) == plat::WaitResult::Signaled;
}

void OrdersTest::Reply(const std::string& request, const std::string& body)
{
    ScriptedReply reply;
    reply.body = body;
    server_.Queue(request, reply);
}

void OrdersTest::Drop(const std::string& request)
{
    // The connection breaks part-way through the answer. A connection closed before any answer is
    // not used here: an HTTP client may resend on a fresh connection when a kept-alive one turns out
    // to be closed, and the retry would meet the next scripted reply.
    ScriptedReply reply;
    reply.body = "<RETCODE>0</RETCODE>\n<MESSAGE>this answer never arrives whole</MESSAGE>\n";
    reply.dropMidBody = true;
    server_.Queue(request, reply);
}

void OrdersTest::WriteFile(const char* name, const std::string& content) const
{
    std::ofstream out(FilePath(name), std::ios::binary);
    out << content;
}

std::string OrdersTest::ReadFile(const char* name) const
{
    std::ifstream in(FilePath(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool OrdersTest::FileExists(const char* name) const
{
    return std::filesystem::exists(FilePath(name));
}

std::string OrdersTest::Profile(const char* file, const char* section, const char* key) const
{
    char value[256] = {};
    std::string path = folder_ + "\\" + file;
    plat::ProfileGetString(section, key, "", value, sizeof value, path.c_str());
    return value;
}

void OrdersTest::SetProfile(const char* file, const char* section, const char* key, const char* value) const
{
    std::string path = folder_ + "\\" + file;
    ASSERT_TRUE(plat::ProfileWriteString(section, key, value, path.c_str()));
}

}  // namespace orva::test
