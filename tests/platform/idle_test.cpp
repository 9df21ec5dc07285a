// The unit's clock as the programs see it, and idle detection: on a stopped
// clock a pause ends exactly when the clock is moved past it; a program is
// idle when every thread waits and none is about to wake, and it tells its
// earliest time-out; a frozen program holds its waits until it thaws.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/host/idle.h"
#include "platform/portable/control.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace {

namespace host = plat::host;

// The unit's clock standing at unitMs.
void StopClockAt(int64_t unitMs) {
    host::UnitClockState s = host::CurrentClockState();
    s.stopped = true;
    s.anchorUnitMs = unitMs;
    s.anchorNs = host::MonotonicNs();
    s.epochMs = 0;
    ++s.generation;
    host::SetClockState(s);
}

// Looks until the predicate holds of the program's idle view; the bound is
// only there so that a fault fails instead of hanging.
bool Eventually(const std::function<bool(const host::IdleView&)>& holds,
                host::IdleView* last = nullptr) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    host::IdleView v;
    uint64_t seen = 0;
    while (std::chrono::steady_clock::now() < end) {
        v = host::EvaluateIdle(false);
        if (holds(v)) {
            break;
        }
        host::WaitForWaitChange(&seen, 5);
    }
    if (last != nullptr) {
        *last = v;
    }
    return holds(v);
}

struct Job {
    std::function<void()> run;
    std::atomic<bool> done{false};
};

uint32_t RunJob(void* arg) {
    auto* job = static_cast<Job*>(arg);
    job->run();
    job->done = true;
    return 0;
}

plat::Handle Start(Job* job) {
    return plat::CreateThread(&RunJob, job, false);
}

TEST(UnitClockIdle, APauseOnAStoppedClockEndsExactlyWhenTheClockPassesIt) {
    StopClockAt(1000);
    std::atomic<uint64_t> woke{0};
    Job job;
    job.run = [&] {
        plat::Sleep(500);
        woke = plat::GetTickCount();
    };
    const plat::Handle t = Start(&job);
    host::IdleView v;
    ASSERT_TRUE(Eventually([](const host::IdleView& x) { return x.idle; }, &v)) << v.busy;
    EXPECT_EQ(v.deadline, 1500u);
    EXPECT_FALSE(v.resting) << "a pause is work going on";

    StopClockAt(1499);
    ASSERT_TRUE(Eventually([](const host::IdleView& x) { return x.idle; }, &v)) << v.busy;
    EXPECT_FALSE(job.done.load());
    EXPECT_EQ(v.deadline, 1500u);

    StopClockAt(1500);
    EXPECT_EQ(plat::WaitForSingleObject(t, plat::INFINITE), plat::WAIT_OBJECT_0);
    EXPECT_EQ(woke.load(), 1500u);
    plat::CloseHandle(t);
}

TEST(UnitClockIdle, EveryKindOfWaitTellsWhetherTheProgramIsIdleAndItsDeadline) {
    StopClockAt(2000);
    const plat::Handle event = plat::CreateEvent(nullptr, false, false);
    const plat::Handle held = plat::CreateMutex(nullptr, false);
    std::atomic<bool> spin{true};
    struct Case {
        const char* name;
        std::function<void()> run;
        bool idle;
        bool resting;
        uint64_t after;  // the deadline, from the clock's reading at the start
    };
    const Case cases[] = {
        {"an event for ever", [&] { plat::WaitForSingleObject(event, plat::INFINITE); }, true, true,
         host::kNoDeadline},
        {"an event with a time-out", [&] { plat::WaitForSingleObject(event, 300); }, true, true,
         300},
        {"a mutex another thread holds", [&] { plat::WaitForSingleObject(held, 700); }, true, true,
         700},
        {"a pause", [] { plat::Sleep(40); }, true, false, 40},
        {"work",
         [&] {
             while (spin.load()) {
             }
         },
         false, false, host::kNoDeadline},
    };
    ASSERT_EQ(plat::WaitForSingleObject(held, 0), plat::WAIT_OBJECT_0);
    for (const Case& c : cases) {
        const uint64_t start = plat::GetTickCount();
        spin = true;
        Job job;
        job.run = c.run;
        const plat::Handle t = Start(&job);
        host::IdleView v;
        if (c.idle) {
            ASSERT_TRUE(Eventually([](const host::IdleView& x) { return x.idle; }, &v))
                << c.name << ": " << v.busy;
            EXPECT_EQ(v.resting, c.resting) << c.name;
            EXPECT_EQ(v.deadline, c.after == host::kNoDeadline ? c.after : start + c.after)
                << c.name;
        } else {
            // Once it has started, a thread that works is named as busy.
            ASSERT_TRUE(Eventually(
                [](const host::IdleView& x) { return x.busy.find("runs") != std::string::npos; },
                &v))
                << v.busy;
            EXPECT_FALSE(v.idle) << c.name;
        }
        // Let it end: the event, the clock past every deadline, the spin.
        spin = false;
        plat::SetEvent(event);
        StopClockAt(static_cast<int64_t>(start) + 1000);
        ASSERT_EQ(plat::WaitForSingleObject(t, plat::INFINITE), plat::WAIT_OBJECT_0) << c.name;
        plat::CloseHandle(t);
        plat::ResetEvent(event);
    }
    plat::ReleaseMutex(held);
}

TEST(UnitClockIdle, AFrozenProgramHoldsEveryWaitUntilItThaws) {
    StopClockAt(0);
    const plat::Handle event = plat::CreateEvent(nullptr, false, false);
    Job job;
    job.run = [&] { plat::WaitForSingleObject(event, plat::INFINITE); };
    const plat::Handle t = Start(&job);
    host::IdleView v;
    ASSERT_TRUE(Eventually([](const host::IdleView& x) { return x.resting; }, &v)) << v.busy;
    v = host::EvaluateIdle(true);
    ASSERT_TRUE(v.frozen);
    // The event comes, yet the wait does not end while frozen.
    plat::SetEvent(event);
    EXPECT_TRUE(host::EvaluateIdle(false).frozen);
    EXPECT_FALSE(job.done.load());
    host::Thaw();
    EXPECT_EQ(plat::WaitForSingleObject(t, plat::INFINITE), plat::WAIT_OBJECT_0);
    EXPECT_TRUE(job.done.load());
    plat::CloseHandle(t);
}

TEST(UnitClockIdle, ASignalWakesOneWaiterAndTheOtherRestsAgain) {
    StopClockAt(0);
    const plat::Handle event = plat::CreateEvent(nullptr, false, false);
    Job first;
    Job second;
    first.run = second.run = [&] { plat::WaitForSingleObject(event, plat::INFINITE); };
    const plat::Handle a = Start(&first);
    const plat::Handle b = Start(&second);
    host::IdleView v;
    ASSERT_TRUE(Eventually([](const host::IdleView& x) { return x.resting; }, &v)) << v.busy;
    // One set ends one wait; the other waiter does not count as waking.
    plat::SetEvent(event);
    ASSERT_TRUE(Eventually(
        [&](const host::IdleView& x) { return x.resting && first.done != second.done; }, &v))
        << v.busy;
    plat::SetEvent(event);
    EXPECT_EQ(plat::WaitForSingleObject(a, plat::INFINITE), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(b, plat::INFINITE), plat::WAIT_OBJECT_0);
    plat::CloseHandle(a);
    plat::CloseHandle(b);
    plat::CloseHandle(event);
}

TEST(UnitClockIdle, AWaitForAMutexEndsOnlyWithItsHoldersLastRelease) {
    StopClockAt(0);
    const plat::Handle mutex = plat::CreateMutex(nullptr, true);
    ASSERT_EQ(plat::WaitForSingleObject(mutex, 0), plat::WAIT_OBJECT_0);  // held twice
    Job job;
    job.run = [&] {
        plat::WaitForSingleObject(mutex, plat::INFINITE);
        plat::ReleaseMutex(mutex);
    };
    const plat::Handle t = Start(&job);
    host::IdleView v;
    ASSERT_TRUE(Eventually([](const host::IdleView& x) { return x.resting; }, &v)) << v.busy;
    plat::ReleaseMutex(mutex);
    v = host::EvaluateIdle(false);
    EXPECT_TRUE(v.resting) << "still held once: " << v.busy;
    EXPECT_FALSE(job.done.load());
    plat::ReleaseMutex(mutex);
    EXPECT_EQ(plat::WaitForSingleObject(t, plat::INFINITE), plat::WAIT_OBJECT_0);
    EXPECT_TRUE(job.done.load());
    plat::CloseHandle(t);
    plat::CloseHandle(mutex);
}

TEST(UnitClockIdle, WaitsThatEndInAnyOrderLeaveTheOthersAndTheirDeadlines) {
    StopClockAt(3000);
    // Three waits with their own time-outs; they end in the middle, at the
    // front, then a new one comes and the last ends.
    struct Waiter {
        plat::Handle event = plat::CreateEvent(nullptr, false, false);
        Job job;
        plat::Handle thread = 0;
    };
    Waiter w[4];
    const uint32_t timeouts[4] = {300, 500, 700, 200};
    auto start = [&](int i) {
        const plat::Handle event = w[i].event;
        const uint32_t timeout = timeouts[i];
        w[i].job.run = [event, timeout] { plat::WaitForSingleObject(event, timeout); };
        w[i].thread = Start(&w[i].job);
    };
    auto end = [&](int i) {
        plat::SetEvent(w[i].event);
        ASSERT_EQ(plat::WaitForSingleObject(w[i].thread, plat::INFINITE), plat::WAIT_OBJECT_0);
        plat::CloseHandle(w[i].thread);
        plat::CloseHandle(w[i].event);
    };
    auto deadlineIs = [](uint64_t deadline) {
        host::IdleView v;
        EXPECT_TRUE(Eventually(
            [deadline](const host::IdleView& x) { return x.resting && x.deadline == deadline; },
            &v))
            << "deadline " << v.deadline << " instead of " << deadline << "; " << v.busy;
    };
    for (int i = 0; i < 3; ++i) {
        start(i);
    }
    deadlineIs(3300);
    end(1);
    deadlineIs(3300);
    end(0);
    deadlineIs(3700);
    start(3);
    deadlineIs(3200);
    end(3);
    deadlineIs(3700);
    end(2);
    deadlineIs(host::kNoDeadline);
}

}  // namespace
