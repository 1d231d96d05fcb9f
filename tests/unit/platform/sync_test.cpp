// Events, critical sections, the interlocked increment, threads, memory regions and the fault
// switches that make them fail on purpose.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"

namespace {

// Exercises the plat layer against the real system, with real handles, real threads and short
// timed waits. Event owns a handle for the length of a scope, while thread functions receive a
// Relay or Counting through a void pointer. Those structures live on the test's stack, so the
// threads must be done with them before the test returns. The last test works on fault switches
// that outlive a single call, so it clears them at both ends.
class Event {
public:
    Event() : handle_(plat::CreateAutoResetEvent()) {}
    ~Event() { plat::CloseEvent(handle_); }
    plat::EventHandle get() const { return handle_; }

private:
    plat::EventHandle handle_;
};

TEST(Events, AutoResetAndTimedWaits)
{
    Event event;
    ASSERT_NE(event.get(), nullptr);
    EXPECT_EQ(plat::WaitForEvent(event.get(), 0), plat::WaitResult::TimedOut);   // starts unset
    EXPECT_EQ(plat::WaitForEvent(event.get(), 20), plat::WaitResult::TimedOut);

    ASSERT_TRUE(plat::SetEvent(event.get()));
    EXPECT_EQ(plat::WaitForEvent(event.get(), 0), plat::WaitResult::Signaled);
    EXPECT_EQ(plat::WaitForEvent(event.get(), 0), plat::WaitResult::TimedOut);   // the wait reset it

    ASSERT_TRUE(plat::SetEvent(event.get()));
    ASSERT_TRUE(plat::SetEvent(event.get()));   // setting twice still releases one wait
    // Clears the pending set; without this the wait below would return Signaled.
    ASSERT_TRUE(plat::ResetEvent(event.get()));
    EXPECT_EQ(plat::WaitForEvent(event.get(), 0), plat::WaitResult::TimedOut);
}

TEST(Events, NullHandleFails)
{
    EXPECT_FALSE(plat::SetEvent(nullptr));
    EXPECT_FALSE(plat::ResetEvent(nullptr));
    EXPECT_EQ(plat::WaitForEvent(nullptr, 0), plat::WaitResult::Failed);
    // Nothing to compare here: the test only needs the call to return.
    plat::CloseEvent(nullptr);
}

// The handles are borrowed from Event objects in the test, which close them.
struct Relay {
    plat::EventHandle go;
    plat::EventHandle done;
    volatile std::int32_t woken;
};

// Counts itself before setting done, so a test that has waited on done already sees the new count.
// A failed wait returns 1 and leaves both woken and done untouched.
std::uint32_t WaitThenReport(void* argument)
{
    auto* relay = static_cast<Relay*>(argument);
    if (plat::WaitForEvent(relay->go, plat::kInfinite) != plat::WaitResult::Signaled) return 1;
    plat::InterlockedIncrement(&relay->woken);
    plat::SetEvent(relay->done);
    return 7;
}

TEST(Events, OneSetReleasesOneWaiter)
{
    Event go, done;
    Relay relay{go.get(), done.get(), 0};
    plat::ThreadHandle threads[2] = {plat::StartThread(WaitThenReport, &relay),
                                     plat::StartThread(WaitThenReport, &relay)};
    ASSERT_NE(threads[0], nullptr);
    ASSERT_NE(threads[1], nullptr);

    plat::SetEvent(go.get());
    ASSERT_EQ(plat::WaitForEvent(done.get(), plat::kInfinite), plat::WaitResult::Signaled);
    // One set let one thread through, so a wait for both has to run out its 50 ms.
    EXPECT_EQ(plat::WaitForThreads(threads, 2, 50), plat::WaitResult::TimedOut);   // the other still waits
    EXPECT_EQ(relay.woken, 1);

    // The first set was used up by the first thread; without a second one the infinite wait below
    // would never return.
    plat::SetEvent(go.get());
    EXPECT_EQ(plat::WaitForThreads(threads, 2, plat::kInfinite), plat::WaitResult::Signaled);
    EXPECT_EQ(relay.woken, 2);
    for (auto thread : threads) plat::CloseThread(thread);
}

struct Counting {
    plat::CriticalSection lock;
    long plain;                     // guarded by lock
    volatile std::int32_t atomic;
};

// Adds 20000 to each counter. The increment of plain is not atomic, so updates could be lost if
// the lock let two threads in together.
std::uint32_t CountMany(void* argument)
{
    auto* counting = static_cast<Counting*>(argument);
    for (int i = 0; i < 20000; ++i) {
        plat::EnterCriticalSection(&counting->lock);
        plat::EnterCriticalSection(&counting->lock);   // the holder may enter again
        ++counting->plain;
        // Two entries need two leaves; after only one, this thread would still hold the lock and
        // block the others.
        plat::LeaveCriticalSection(&counting->lock);
        plat::LeaveCriticalSection(&counting->lock);
        plat::InterlockedIncrement(&counting->atomic);
    }
    return 0;
}

TEST(CriticalSections, ReentrantAndExclusive)
{
    Counting counting{};
    plat::InitCriticalSection(&counting.lock, 4000);
    plat::ThreadHandle threads[4];
    for (auto& thread : threads) thread = plat::StartThread(CountMany, &counting);
    // Joining comes first: the lock may be deleted and plain read without it only once no thread
    // uses them.
    ASSERT_EQ(plat::WaitForThreads(threads, 4, plat::kInfinite), plat::WaitResult::Signaled);
    for (auto thread : threads) plat::CloseThread(thread);
    plat::DeleteCriticalSection(&counting.lock);
    // 4 threads times 20000 rounds gives 80000.
    EXPECT_EQ(counting.plain, 80000);
    EXPECT_EQ(counting.atomic, 80000);
}

TEST(Interlocked, ReturnsTheNewValue)
{
    volatile std::int32_t value = 41;
    EXPECT_EQ(plat::InterlockedIncrement(&value), 42);
    // The largest positive value wraps to the most negative one instead of stopping at the limit.
    value = 0x7FFFFFFF;
    EXPECT_EQ(plat::InterlockedIncrement(&value), static_cast<std::int32_t>(0x80000000u));
}

TEST(Threads, JoinWithTimeOutAndStillActive)
{
    Event go, done;
    Relay relay{go.get(), done.get(), 0};
    plat::ThreadHandle thread = plat::StartThread(WaitThenReport, &relay);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(plat::ThreadStillActive(thread));
    // Null entries of the list are skipped.
    plat::ThreadHandle list[3] = {nullptr, thread, nullptr};
    EXPECT_EQ(plat::WaitForThreads(list, 3, 30), plat::WaitResult::TimedOut);
    EXPECT_TRUE(plat::ThreadStillActive(thread));

    plat::SetEvent(go.get());
    EXPECT_EQ(plat::WaitForThreads(list, 3, 10000), plat::WaitResult::Signaled);
    EXPECT_FALSE(plat::ThreadStillActive(thread));
    plat::TerminateThread(thread);   // a thread that has ended is left alone
    plat::CloseThread(thread);

    EXPECT_FALSE(plat::ThreadStillActive(nullptr));
    // A count of 1 covers just the leading null entry, so there is nothing to wait for and even a
    // zero timeout succeeds. The closed handle behind it is not looked at.
    EXPECT_EQ(plat::WaitForThreads(list, 1, 0), plat::WaitResult::Signaled);
}

#if !defined(_WIN32)
TEST(Threads, TerminatingARunningThreadDetachesItAndSaysSo)
{
    Event go, done;
    Relay relay{go.get(), done.get(), 0};
    plat::ThreadHandle thread = plat::StartThread(WaitThenReport, &relay);
    ASSERT_NE(thread, nullptr);
    ::testing::internal::CaptureStderr();
    // The capture has to be running by now, because the notice goes to stderr during this call.
    plat::TerminateThread(thread);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("detached"), std::string::npos) << said;
    plat::CloseThread(thread);
    // The detached thread still runs to its end on its own.
    plat::SetEvent(go.get());
    EXPECT_EQ(plat::WaitForEvent(done.get(), plat::kInfinite), plat::WaitResult::Signaled);
}
#endif

TEST(Memory, RegionIsZeroedWritableAndReleasable)
{
    const std::uint32_t page = plat::PageSize();
    EXPECT_GE(page, 4096u);
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0.
    EXPECT_EQ(page & (page - 1), 0u);
    EXPECT_GE(plat::ProcessorCount(), 1u);

    // Deliberately not a whole number of pages: with 4096-byte pages this is 12388 bytes, ending
    // 100 bytes into the fourth.
    const std::size_t bytes = 3 * page + 100;
    auto* region = static_cast<unsigned char*>(plat::ReserveAndCommit(bytes));
    ASSERT_NE(region, nullptr);
    // The stride is shorter than a page, so each full page is sampled.
    for (std::size_t i = 0; i < bytes; i += 997) EXPECT_EQ(region[i], 0);
    std::memset(region, 0xA5, bytes);
    EXPECT_EQ(region[bytes - 1], 0xA5);
    plat::Decommit(region, bytes);
    plat::Release(region, bytes);
}

TEST(Faults, ArmedOperationsFailOnTheirTurn)
{
    plat::ClearFaults();
    // Turns count from the arming: the second call fails, and with false the fault is then spent,
    // so the third succeeds.
    plat::ArmFault(plat::FaultPoint::CreateAutoResetEvent, 2, false);
    plat::EventHandle first = plat::CreateAutoResetEvent();
    plat::EventHandle second = plat::CreateAutoResetEvent();
    plat::EventHandle third = plat::CreateAutoResetEvent();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    plat::CloseEvent(first);
    plat::CloseEvent(third);

    // With true the fault stays on from its turn onwards, so both calls below fail.
    plat::ArmFault(plat::FaultPoint::ReserveAndCommit, 1, true);
    EXPECT_EQ(plat::ReserveAndCommit(4096), nullptr);
    EXPECT_EQ(plat::ReserveAndCommit(4096), nullptr);

    plat::ArmFault(plat::FaultPoint::StartThread, 1, false);
    EXPECT_EQ(plat::StartThread([](void*) -> std::uint32_t { return 0; }, nullptr), nullptr);

    // The ReserveAndCommit fault is still armed here; without clearing it the reservation below
    // would fail too.
    plat::ClearFaults();
    void* region = plat::ReserveAndCommit(4096);
    EXPECT_NE(region, nullptr);
    plat::Release(region, 4096);
}

}  // namespace
