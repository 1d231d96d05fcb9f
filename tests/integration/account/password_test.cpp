// The password change through its export: which password is in force after each answer, and what
// goes on the wire.
#include <cstring>

#include "handlers/handlers.h"
#include "interface/exports.h"
#include "interface/request_worker.h"
#include "orders_fixture.h"
#include "session/session_state.h"

namespace orva::test {
namespace {

class PasswordTest : public OrdersTest {
protected:
    void SetUp() override
    {
        OrdersTest::SetUp();
        std::strcpy(Session().password, "Log1n");
    }

    // ChangePassword as the host calls it; when the export queues the request, the server answers
    // with reply. Returns every notice of the change.
    std::vector<Notice> Change(const char* oldPassword, const char* newPassword, const std::string& reply)
    {
        SetIdle();
        Session().request.kind = 0;
        EXPECT_EQ(ChangePassword(0, oldPassword, newPassword), 0);
        if (Session().request.kind == kRequestChangePassword) {
            Reply("change_password", reply);
            ServeRequest(kRequestChangePassword);
        }
        return Drain();
    }
    static std::string InForce()
    {
        char password[41];
        std::memset(password, 'x', sizeof password);
        GetInvestor(nullptr, nullptr, password);
        return std::string(password, strnlen(password, sizeof password));
    }
};

TEST_F(PasswordTest, EachAnswerLeavesThePasswordThatHolds)
{
    const std::string accepted = "<RETCODE>0</RETCODE><MESSAGE>修改成功</MESSAGE>\n";
    struct Step {
        const char* name;
        const char* oldPassword;
        const char* newPassword;
        std::string reply;
        std::uint32_t code;         // the one notice
        const char* text;           // its failure text, or null for 0xe without a block
        const char* inForce;        // the password afterwards
    };
    const Step steps[] = {
        {"accepted", "Log1n", "Sec0nd", accepted, 0xEu, nullptr, "Sec0nd"},
        // A second change must give the first change's new password as its old one.
        {"previous password", "Log1n", "Th1rd", accepted, 0x4000Eu, "输入的“当前密码”不正确。", "Sec0nd"},
        {"case only", "sec0nd", "Th1rd", accepted, 0x4000Eu, "输入的“当前密码”不正确。", "Sec0nd"},
        {"second change", "Sec0nd", "Th1rd", accepted, 0xEu, nullptr, "Th1rd"},
        {"server refusal", "Th1rd", "Fourth", Refusal(-12, "新密码不符合要求"), 0x4000Eu, "新密码不符合要求",
         "Th1rd"},
        {"refusal without text", "Th1rd", "Fourth", "<RETCODE>-1</RETCODE>\n", 0x4000Eu, "服务器返回的结果无法识别",
         "Th1rd"},
        // Markup characters go out escaped and are kept as typed.
        {"markup", "Th1rd", "a&b<c>d", accepted, 0xEu, nullptr, "a&b<c>d"},
        {"after markup", "a&b<c>d", "Last", accepted, 0xEu, nullptr, "Last"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        std::vector<Notice> notices = Change(step.oldPassword, step.newPassword, step.reply);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].code, step.code);
        if (step.text == nullptr) {
            EXPECT_FALSE(notices[0].hasBlock);
        } else {
            ASSERT_TRUE(notices[0].hasBlock);
            EXPECT_EQ(std::string(notices[0].block.c_str()), step.text);
        }
        EXPECT_EQ(InForce(), step.inForce);
        EXPECT_TRUE(SlotFreed());
    }

    // Only the changes that passed the export's checks reached the server.
    const std::vector<RecordedRequest> sent = server_.RequestsNamed("change_password");
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_NE(sent[0].body.find("<USER_ID>8001</USER_ID>\r\n<OLD_PASSWORD>Log1n</OLD_PASSWORD>\r\n"
                                "<NEW_PASSWORD>Sec0nd</NEW_PASSWORD>\r\n<SESSION_ID>31337</SESSION_ID>"),
              std::string::npos)
        << sent[0].body;
    EXPECT_NE(sent[4].body.find("<NEW_PASSWORD>a&amp;b&lt;c&gt;d</NEW_PASSWORD>"), std::string::npos)
        << sent[4].body;
    EXPECT_NE(sent[5].body.find("<OLD_PASSWORD>a&amp;b&lt;c&gt;d</OLD_PASSWORD>"), std::string::npos)
        << sent[5].body;
}

}  // namespace
}  // namespace orva::test
