// The notice queue that stands in for the host window on POSIX, and the error box on stderr.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(NoticeQueue, DeliversInOrderAndTimesOut)
{
    const std::uintptr_t queue = OrvaCreateNoticeQueue();
    ASSERT_TRUE(plat::PostNotice(queue, 0x400, 0x4001C, 0));
    ASSERT_TRUE(plat::PostNotice(queue, 0x400, 0x24, 1234));
    OrvaNotice notice{};
    ASSERT_EQ(OrvaNextNotice(queue, 0, &notice), 1);
    EXPECT_EQ(notice.message, 0x400u);
    EXPECT_EQ(notice.wParam, 0x4001Cu);
    EXPECT_EQ(notice.lParam, 0u);
    ASSERT_EQ(OrvaNextNotice(queue, 0, &notice), 1);
    EXPECT_EQ(notice.wParam, 0x24u);
    EXPECT_EQ(notice.lParam, 1234u);
    EXPECT_EQ(OrvaNextNotice(queue, 20, &notice), 0);
    OrvaDestroyNoticeQueue(queue);
}

TEST(NoticeQueue, OnlyLiveQueuesAcceptNotices)
{
    EXPECT_FALSE(plat::PostNotice(0, 0x400, 1, 0));
    EXPECT_FALSE(plat::PostNotice(0x1234, 0x400, 1, 0));
    const std::uintptr_t queue = OrvaCreateNoticeQueue();
    ASSERT_TRUE(plat::PostNotice(queue, 0x400, 1, 0));
    OrvaDestroyNoticeQueue(queue);
    EXPECT_FALSE(plat::PostNotice(queue, 0x400, 1, 0));
    OrvaNotice notice{};
    EXPECT_EQ(OrvaNextNotice(queue, 0, &notice), 0);
    OrvaDestroyNoticeQueue(queue);   // a second destroy is harmless
}

struct Poster {
    std::uintptr_t queue;
};

TEST(NoticeQueue, WaiterWakesOnAPostFromAnotherThread)
{
    Poster poster{OrvaCreateNoticeQueue()};
    plat::ThreadHandle thread = plat::StartThread(
        [](void* argument) -> std::uint32_t {
            plat::SleepMs(20);
            return plat::PostNotice(static_cast<Poster*>(argument)->queue, 0x400, 9, 0) ? 0 : 1;
        },
        &poster);
    ASSERT_NE(thread, nullptr);
    OrvaNotice notice{};
    ASSERT_EQ(OrvaNextNotice(poster.queue, plat::kInfinite, &notice), 1);
    EXPECT_EQ(notice.wParam, 9u);
    plat::WaitForThreads(&thread, 1, plat::kInfinite);
    plat::CloseThread(thread);
    OrvaDestroyNoticeQueue(poster.queue);
}

TEST(ErrorBox, PrintsCaptionAndTextReadably)
{
    ::testing::internal::CaptureStderr();
    plat::ShowErrorBox(0, "\xB5\xC7\xC2\xBC\xCA\xA7\xB0\xDC", "VELD");   // GB2312 text
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("VELD"), std::string::npos);
    EXPECT_NE(said.find(u8"登录失败"), std::string::npos) << said;
}

}  // namespace
