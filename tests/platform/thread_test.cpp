// Threads: suspended start, the end as a signal, exit codes, priorities.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/handle.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

// Covers the life of a thread handle: a suspended start, the exit code, priorities, and closing
// the handle while the thread still runs. Work is shared between a test and its thread; the
// counter is atomic because both sides use it, and the two events let a test hold a thread back
// and learn that it has finished. Work lives on the test's stack, so each test waits for its
// thread's last use of it before returning.
struct Work {
    std::atomic<int> runs{0};
    plat::Handle go = plat::kNullHandle;
    plat::Handle done = plat::kNullHandle;
};

uint32_t CountAndReturn(void* arg) {
    static_cast<Work*>(arg)->runs++;
    // A value that cannot be mistaken for zero or for STILL_ACTIVE.
    return 42;
}

uint32_t WaitForGo(void* arg) {
    auto* work = static_cast<Work*>(arg);
    plat::WaitForSingleObject(work->go, plat::INFINITE);
    work->runs++;
    // This is the thread's last use of work; the test may destroy it as soon as the event is set.
    plat::SetEvent(work->done);
    return 0;
}

TEST(ThreadTest, SuspendedThreadStartsAtResumeAndItsEndStaysSignalled) {
    Work work;
    const plat::Handle t = plat::CreateThread(&CountAndReturn, &work, true);
    ASSERT_NE(t, plat::kNullHandle);
    uint32_t code = 0;
    ASSERT_TRUE(plat::GetExitCodeThread(t, &code));
    EXPECT_EQ(code, plat::STILL_ACTIVE);
    EXPECT_EQ(work.runs.load(), 0);

    // The result is the suspend count before the call: 1 for the suspended thread, and 0 below
    // once it has run.
    EXPECT_EQ(plat::ResumeThread(t), 1u);
    ASSERT_EQ(plat::WaitForSingleObject(t, plat::INFINITE), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(t, 0), plat::WAIT_OBJECT_0);
    ASSERT_TRUE(plat::GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(work.runs.load(), 1);
    EXPECT_EQ(plat::ResumeThread(t), 0u);
    plat::CloseHandle(t);
}

TEST(ThreadTest, PrioritiesAreKeptInTheTargetNumbering) {
    Work work;
    // Started suspended, so it cannot end while its priority is being read and changed.
    const plat::Handle t = plat::CreateThread(&CountAndReturn, &work, true);
    EXPECT_EQ(plat::GetThreadPriority(t), plat::THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(plat::SetThreadPriority(t, plat::THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(plat::GetThreadPriority(t), plat::THREAD_PRIORITY_HIGHEST);
    EXPECT_FALSE(plat::SetThreadPriority(t, 8));
    // A refused value leaves the priority set before it unchanged.
    EXPECT_EQ(plat::GetThreadPriority(t), plat::THREAD_PRIORITY_HIGHEST);
    plat::ResumeThread(t);
    plat::WaitForSingleObject(t, plat::INFINITE);
    plat::CloseHandle(t);
    EXPECT_EQ(plat::GetThreadPriority(t), plat::THREAD_PRIORITY_ERROR_RETURN);
}

TEST(ThreadTest, ClosingTheHandleNeitherEndsNorWaitsForTheThread) {
    Work work;
    work.go = plat::CreateEvent(nullptr, false, false);
    work.done = plat::CreateEvent(nullptr, false, false);
    const plat::Handle t = plat::CreateThread(&WaitForGo, &work, false);
    ASSERT_NE(t, plat::kNullHandle);
    EXPECT_TRUE(plat::CloseHandle(t));  // returns while the thread still waits
    // The thread cannot have counted yet, because `go` has not been set.
    EXPECT_EQ(work.runs.load(), 0);
    plat::SetEvent(work.go);
    // With its handle closed the thread can no longer be waited for, so the event reports its end.
    ASSERT_EQ(plat::WaitForSingleObject(work.done, plat::INFINITE), plat::WAIT_OBJECT_0);
    EXPECT_EQ(work.runs.load(), 1);
    plat::CloseHandle(work.go);
    plat::CloseHandle(work.done);
}

}  // namespace
