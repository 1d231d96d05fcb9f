// A failed exchange is a failed request for all five handlers: its failure notice with the
// exchange's text, never an empty list or an empty account, and no file changed. A password change
// that may have reached the server says that its outcome is unknown.
#include <unistd.h>

#include <cstring>

#include "handlers/handlers.h"
#include "interface/exports.h"
#include "interface/request_worker.h"
#include "orders_fixture.h"
#include "protocol/server_exchange.h"
#include "session/session_state.h"

namespace orva::test {
namespace {

class FailedExchangeTest : public OrdersTest {
protected:
    void SetUp() override
    {
        OrdersTest::SetUp();
        ASSERT_NE(getcwd(oldFolder_, sizeof oldFolder_), nullptr);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        std::strcpy(Session().password, "Log1n");
        WriteFile("veldtrd.ini", "[trade]\r\nT1=1\r\n");
        WriteFile("8001Account.txt", "older statement");
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(oldFolder_), 0);
        OrdersTest::TearDown();
    }

    struct Answer {
        std::uint32_t code = 0;
        std::string text;
    };
    // Serves one request of the kind (the password change with its parameters as the export writes
    // them) and returns its one notice.
    Answer Serve(std::int32_t kind)
    {
        RequestBlock& r = Session().request;
        std::strcpy(r.textA, kind == kRequestChangePassword ? "Log1n" : "CU1205");
        std::strcpy(r.textB, kind == kRequestChangePassword ? "N3wOne" : "2");
        r.side = 0;
        ServeRequest(kind);
        EXPECT_TRUE(SlotFreed());
        std::vector<Notice> notices = Drain();
        EXPECT_EQ(notices.size(), 1u);
        Answer answer;
        if (notices.empty()) return answer;
        answer.code = notices[0].code;
        if (notices[0].hasBlock) answer.text = notices[0].block.c_str();
        return answer;
    }
    void ExpectNothingChanged()
    {
        EXPECT_STREQ(Session().password, "Log1n");
        EXPECT_EQ(ReadFile("veldtrd.ini"), "[trade]\r\nT1=1\r\n");
        EXPECT_EQ(ReadFile("8001Account.txt"), "older statement");
    }

    char oldFolder_[4096] = {};
};

struct Kind {
    std::int32_t kind;
    std::uint32_t failure;
    const char* request;
};
const Kind kKinds[] = {
    {kRequestAccount, 0x4000Au, "firm_info"},       {kRequestPositions, 0x4000Bu, "holding_query"},
    {kRequestSinglePosition, 0x40010u, "holding_query"}, {kRequestTrades, 0x4000Cu, "querytrade"},
    {kRequestChangePassword, 0x4000Eu, "change_password"},
};

// Nothing can have reached the server: every request, the password change included, reports the
// exchange's own text.
TEST_F(FailedExchangeTest, ConnectionThatCannotBeMadeFailsEachRequestWithTheExchangesText)
{
    int port;
    {
        ScriptedServer gone;
        port = gone.Port();
    }
    const std::string refused = "http://127.0.0.1:" + std::to_string(port) + "/trade";
    struct Address {
        std::string url;
        std::string text;
    } addresses[] = {{refused, "服务器已经断开，请重新连接!"}, {"tradehost", "tradehost不是有效的服务器地址!"}};
    for (const Address& address : addresses) {
        SCOPED_TRACE(address.url);
        Library().exchange->ConnectServer(address.url.c_str());
        for (const Kind& k : kKinds) {
            SCOPED_TRACE(k.request);
            Answer answer = Serve(k.kind);
            EXPECT_EQ(answer.code, k.failure);
            EXPECT_EQ(answer.text, address.text);
        }
        ExpectNothingChanged();
    }
}

// The connection breaks part-way through each answer: the lists fail with the exchange's text, and
// the password change, which the server may have carried out, says that its outcome is unknown.
TEST_F(FailedExchangeTest, ConnectionDroppedPartWayFailsEachRequest)
{
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.request);
        Drop(k.request);
        Answer answer = Serve(k.kind);
        EXPECT_EQ(answer.code, k.failure);
        EXPECT_EQ(answer.text, k.kind == kRequestChangePassword ? "密码修改结果未知，请重新登录确认。"
                                                                 : "服务器已经断开，请重新连接!");
    }
    ExpectNothingChanged();
    char password[41] = {};
    GetInvestor(nullptr, nullptr, password);
    EXPECT_STREQ(password, "Log1n");
}

}  // namespace
}  // namespace orva::test
