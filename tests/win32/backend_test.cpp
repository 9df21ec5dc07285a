// The Win32 backend on Wine: what the front end relies on of its kernel
// objects, its clock, its queues and its paths.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/host/event_sink.h"
#include "platform/portable/control.h"
#include "platform/portable/unit_protocol.h"
#include "platform/power.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"

namespace {

TEST(Win32SyncTest, ASecondCreatorOfANamedObjectSeesThatItExists) {
    for (bool mutex : {false, true}) {
        const char* name = mutex ? "__qz_test_mutex__" : "__qz_test_event__";
        const plat::Handle first =
            mutex ? plat::CreateMutex(name, false) : plat::CreateEvent(name, false, false);
        ASSERT_NE(first, plat::kNullHandle);
        EXPECT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS);
        const plat::Handle second =
            mutex ? plat::CreateMutex(name, false) : plat::CreateEvent(name, false, false);
        ASSERT_NE(second, plat::kNullHandle);
        EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);
        plat::CloseHandle(second);
        plat::CloseHandle(first);
    }
}

TEST(Win32SyncTest, TheLowestSignalledIndexWinsAndOnlyItIsConsumed) {
    plat::Handle events[2] = {plat::CreateEvent(nullptr, false, false),
                              plat::CreateEvent(nullptr, false, false)};
    plat::SetEvent(events[1]);
    plat::SetEvent(events[0]);
    EXPECT_EQ(plat::WaitForMultipleObjects(2, events, false, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForMultipleObjects(2, events, false, 0), plat::WAIT_OBJECT_0 + 1);
    EXPECT_EQ(plat::WaitForMultipleObjects(2, events, false, 0), plat::WAIT_TIMEOUT);
    plat::CloseHandle(events[0]);
    plat::CloseHandle(events[1]);
}

uint32_t TakeAndDie(void* mutex) {
    plat::WaitForSingleObject(*static_cast<plat::Handle*>(mutex), plat::INFINITE);
    return 0;  // ends owning it
}

TEST(Win32SyncTest, AMutexWhoseOwnerDiedIsTakenAsAFreeOneAndStaysRecursive) {
    plat::Handle mutex = plat::CreateMutex("__qz_test_abandoned__", false);
    const plat::Handle thread = plat::CreateThread(TakeAndDie, &mutex, false);
    ASSERT_EQ(plat::WaitForSingleObject(thread, plat::INFINITE), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(mutex, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(mutex, 0), plat::WAIT_OBJECT_0);
    EXPECT_TRUE(plat::ReleaseMutex(mutex));
    EXPECT_TRUE(plat::ReleaseMutex(mutex));
    EXPECT_FALSE(plat::ReleaseMutex(mutex));
    plat::CloseHandle(thread);
    plat::CloseHandle(mutex);
}

TEST(Win32SyncTest, NullAndInvalidHandlesDoNotClose) {
    EXPECT_FALSE(plat::CloseHandle(plat::kNullHandle));
    EXPECT_FALSE(plat::CloseHandle(plat::kInvalidHandle));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
}

uint32_t Idle(void*) {
    return 7;
}

TEST(Win32ThreadTest, EveryTargetPriorityReadsBackAsSet) {
    const plat::Handle thread = plat::CreateThread(Idle, nullptr, true);
    ASSERT_NE(thread, plat::kNullHandle);
    for (int p = 0; p <= 7; ++p) {
        EXPECT_TRUE(plat::SetThreadPriority(thread, p));
        EXPECT_EQ(plat::GetThreadPriority(thread), p);
    }
    EXPECT_FALSE(plat::SetThreadPriority(thread, 8));
    EXPECT_EQ(plat::ResumeThread(thread), 1u);
    plat::WaitForSingleObject(thread, plat::INFINITE);
    uint32_t code = 0;
    EXPECT_TRUE(plat::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    plat::CloseHandle(thread);
}

TEST(Win32ClockTest, VirtualPausesAndTimeOutsMoveTheClockWithoutWaiting) {
    plat::host::UseVirtualClock(plat::SystemTime{2026, 12, 0, 25, 23, 59, 59, 900});
    const uint64_t start = plat::GetTickCount();
    plat::Sleep(100);
    const plat::Handle event = plat::CreateEvent(nullptr, false, false);
    EXPECT_EQ(plat::WaitForSingleObject(event, 500), plat::WAIT_TIMEOUT);
    EXPECT_EQ(plat::GetTickCount() - start, 600u);
    EXPECT_EQ(plat::host::TakePauses(), std::vector<uint32_t>{100});
    const plat::SystemTime t = plat::GetLocalTime();
    EXPECT_EQ(t.year, 2026);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 26);
    EXPECT_EQ(t.second, 0);
    EXPECT_EQ(t.milliseconds, 500);
    plat::CloseHandle(event);
    plat::host::UseRealClock(1.0);
}

TEST(Win32ClockTest, AWaitOnAStoppedClockEndsWhenTheClockStepsPastItsDeadline) {
    plat::host::UnitClockState s;
    s.generation = 1;
    s.stopped = true;
    s.anchorNs = plat::host::MonotonicNs();
    plat::host::SetClockState(s);
    const uint64_t start = plat::GetTickCount();
    const plat::Handle event = plat::CreateEvent(nullptr, false, false);
    std::atomic<uint32_t> result{0xFFFFFFFFu};
    std::atomic<uint64_t> endedAt{0};
    std::thread waiter([&] {
        result = plat::WaitForSingleObject(event, 100);
        endedAt = plat::GetTickCount();
    });
    // Steps of 10 ms of the stopped clock until the waiter has gone: it
    // cannot end before the clock passes its deadline, whenever it started.
    while (result.load() == 0xFFFFFFFFu) {
        s.generation += 1;
        s.anchorUnitMs += 10;
        plat::host::SetClockState(s);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(result.load(), plat::WAIT_TIMEOUT);
    EXPECT_GE(endedAt.load(), start + 100);
    plat::CloseHandle(event);
    plat::host::UseRealClock(1.0);
}

struct TimerDialog {
    std::vector<uint64_t> ticks;
    static plat::LResult Proc(void* self, plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                              plat::LParam) {
        auto* d = static_cast<TimerDialog*>(self);
        if (message == plat::WM_INITDIALOG) {
            EXPECT_EQ(plat::SetTimer(hwnd, 7, 250), 7u);
            return 0;
        }
        if (message == plat::WM_TIMER && wParam == 7) {
            d->ticks.push_back(plat::GetTickCount());
            if (d->ticks.size() == 3) {
                EXPECT_TRUE(plat::KillTimer(hwnd, 7));
                plat::EndDialog(hwnd, 5);
            }
        }
        return 0;
    }
};

TEST(Win32WindowTest, ATimerComesOncePerPeriodOfTheUnitsClock) {
    plat::host::UseVirtualClock(plat::SystemTime{2026, 12, 0, 25, 12, 0, 0, 0});
    const uint64_t start = plat::GetTickCount();
    TimerDialog dialog;
    EXPECT_EQ(plat::RunModalDialog(&TimerDialog::Proc, &dialog), 5);
    EXPECT_EQ(dialog.ticks, (std::vector<uint64_t>{start + 250, start + 500, start + 750}));
    plat::host::UseRealClock(1.0);
}

TEST(Win32PowerTest, AQueueIsSignalledWhileARecordWaitsAndGivesItBack) {
    const plat::MsgQueueOptions options{20, 0, 0, plat::kPowerBroadcastRecordSize, true};
    const plat::Handle queue = plat::CreateMsgQueue(nullptr, &options);
    ASSERT_NE(queue, plat::kNullHandle);
    const plat::Handle notifications = plat::RequestPowerNotifications(queue, plat::PBT_TRANSITION);
    ASSERT_NE(notifications, plat::kNullHandle);
    EXPECT_EQ(plat::WaitForSingleObject(queue, 0), plat::WAIT_TIMEOUT);
    const std::vector<uint8_t> record = plat::host::proto::PowerRecord("suspend", 0);
    plat::host::DeliverPowerRecord(record);
    EXPECT_EQ(plat::WaitForSingleObject(queue, 0), plat::WAIT_OBJECT_0);
    std::vector<uint8_t> got(plat::kPowerBroadcastRecordSize);
    uint32_t n = 0;
    uint32_t flags = 0;
    ASSERT_TRUE(
        plat::ReadMsgQueue(queue, got.data(), static_cast<uint32_t>(got.size()), &n, 0, &flags));
    got.resize(n);
    EXPECT_EQ(got, record);
    EXPECT_EQ(plat::WaitForSingleObject(queue, 0), plat::WAIT_TIMEOUT);
    EXPECT_TRUE(plat::StopPowerNotifications(notifications));
    EXPECT_TRUE(plat::CloseHandle(queue));
}

TEST(Win32PathsTest, TargetPathsMapOntoTheDiskAndBack) {
    plat::host::SetDiskRoot("D:\\");
    const struct {
        const char* target;
        bool ok;
        const char* host;
    } cases[] = {
        {"\\Apps\\Orvetta\\DvrSet.ini", true, "D:\\Apps\\Orvetta\\DvrSet.ini"},
        {"\\Apps\\.\\Orvetta\\", true, "D:\\Apps\\Orvetta"},
        {"\\", true, "D:\\"},
        {"\\Apps\\..\\..\\x", false, ""},
        {"\\C:\\x", false, ""},
    };
    for (const auto& c : cases) {
        std::string host;
        EXPECT_EQ(plat::host::MapTargetPath(c.target, &host), c.ok) << c.target;
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.target;
        }
    }
    std::string target;
    EXPECT_TRUE(plat::host::HostToTargetPath("d:\\apps\\Orvetta\\QZOrvetta.exe", &target));
    EXPECT_EQ(target, "\\apps\\Orvetta\\QZOrvetta.exe");
    EXPECT_FALSE(plat::host::HostToTargetPath("C:\\windows\\x.exe", &target));
}

}  // namespace
