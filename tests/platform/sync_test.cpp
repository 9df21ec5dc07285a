// Events and mutexes: named objects across handles, threads and processes.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/host/handles.h"
#include "platform/portable/control.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "tests/platform/process_child.h"

namespace {

// Exercises named and unnamed events, mutexes and multiple waits, within one thread, between
// threads and against real child processes. The named objects live in a run folder private to each
// test, and children receive the same folder through HEADUNIT_RUN, which is how both sides meet at
// one name. Time-outs run on a virtual clock. Tests about killed owners start a helper through
// Holder, which returns once the child has reported that it holds the object; the kill must then
// be reaped before the name is opened again.
class SyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        plat::host::SetRunDir(dir_.path());
        plat::host::UseVirtualClock(plat::SystemTime{2024, 5, 3, 17, 12, 0, 0, 0});
    }

    // Starts the helper child holding a named object; waits until it does.
    std::unique_ptr<testutil::Child> Holder(const char* mode, const char* name) {
        // The mode is part of the name, so helpers of different modes in one test report to
        // different files.
        const std::string ready = dir_.path() + "/ready-" + mode;
        auto child = std::make_unique<testutil::Child>(
            testutil::ProgramDir() + "/process_helper", std::vector<std::string>{},
            std::vector<std::pair<std::string, std::string>>{{"HELPER_MODE", mode},
                                                             {"HELPER_NAME", name},
                                                             {"HELPER_OUT", ready},
                                                             {"HEADUNIT_RUN", dir_.path()}});
        // EXPECT is used because the ASSERT macros cannot return from a function with a result.
        // "ready" is compared as well because the helper writes "failed" when it has no object.
        EXPECT_TRUE(child->started());
        EXPECT_TRUE(testutil::WaitForFile(ready));
        EXPECT_EQ(testutil::ReadAll(ready), "ready");
        // The caller must keep the pointer as long as the object is to be held, since destroying
        // the Child kills the process.
        return child;
    }

    testutil::TempDir dir_;
};

TEST_F(SyncTest, NamedEventExistsExactlyWhileSomeHandleIsOpen) {
    const plat::Handle first = plat::CreateEvent("__Orvetta_Running__", false, false);
    ASSERT_NE(first, plat::kNullHandle);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS);

    const plat::Handle second = plat::CreateEvent("__Orvetta_Running__", false, false);
    ASSERT_NE(second, plat::kNullHandle);
    // Opening an existing name still yields a valid handle; just the last error tells a second
    // instance from the first, so it is read before another call can change it.
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);

    // The two handles are one event.
    EXPECT_TRUE(plat::SetEvent(second));
    EXPECT_EQ(plat::WaitForSingleObject(first, 0), plat::WAIT_OBJECT_0);

    EXPECT_TRUE(plat::CloseHandle(first));
    EXPECT_TRUE(plat::CloseHandle(second));
    // With both handles closed the name is free, so this same call creates the event again.
    const plat::Handle again = plat::CreateEvent("__Orvetta_Running__", false, false);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS);
    plat::CloseHandle(again);
}

// Both kinds of event, named and unnamed, behave the same way.
TEST_F(SyncTest, AutoResetCountsSetsAsOneAndManualResetStaysSetUntilReset) {
    // The cast gives both list entries one type; a bare nullptr beside a string literal would not
    // compile here.
    for (const char* name : {static_cast<const char*>(nullptr), "__Kinds__"}) {
        SCOPED_TRACE(name != nullptr ? name : "unnamed");
        const plat::Handle automatic = plat::CreateEvent(name, false, false);
        ASSERT_NE(automatic, plat::kNullHandle);
        // Three sets with no wait between them leave one signal, so the first wait below succeeds
        // and the second times out.
        for (int i = 0; i < 3; ++i) {
            plat::SetEvent(automatic);
        }
        EXPECT_EQ(plat::WaitForSingleObject(automatic, 0), plat::WAIT_OBJECT_0);
        EXPECT_EQ(plat::WaitForSingleObject(automatic, 0), plat::WAIT_TIMEOUT);
        plat::CloseHandle(automatic);

        const std::string manualName = name != nullptr ? std::string(name) + "M" : "";
        const plat::Handle manual =
            plat::CreateEvent(name != nullptr ? manualName.c_str() : nullptr, true, true);
        ASSERT_NE(manual, plat::kNullHandle);
        // Waiting does not clear a manual-reset event, so the second wait succeeds as well.
        EXPECT_EQ(plat::WaitForSingleObject(manual, 0), plat::WAIT_OBJECT_0);
        EXPECT_EQ(plat::WaitForSingleObject(manual, 0), plat::WAIT_OBJECT_0);
        if (name != nullptr) {
            // An opener gets the creator's kind, whatever it asks for.
            const plat::Handle opened = plat::CreateEvent(manualName.c_str(), false, false);
            EXPECT_EQ(plat::WaitForSingleObject(opened, 0), plat::WAIT_OBJECT_0);
            // This second wait is the proof: had the opener's request for auto-reset counted, the
            // first one would have cleared the event.
            EXPECT_EQ(plat::WaitForSingleObject(opened, 0), plat::WAIT_OBJECT_0);
            plat::CloseHandle(opened);
        }
        EXPECT_TRUE(plat::ResetEvent(manual));
        EXPECT_EQ(plat::WaitForSingleObject(manual, 0), plat::WAIT_TIMEOUT);
        plat::CloseHandle(manual);
    }
}

TEST_F(SyncTest, WaitForMultipleObjectsTakesOnlyTheLowestSignalledIndex) {
    plat::Handle events[3];
    const char* names[3] = {"__queue__", "__running__", "__exit__"};
    for (int i = 0; i < 3; ++i) {
        events[i] = plat::CreateEvent(names[i], false, false);
        ASSERT_NE(events[i], plat::kNullHandle);
    }
    // Set in the order 2, 1, 0, the reverse of the order in which the waits must report them.
    plat::SetEvent(events[2]);
    plat::SetEvent(events[1]);
    plat::SetEvent(events[0]);
    // Each wait clears the one event it reports and leaves the others set, so the same call
    // returns 0, then 1, then 2.
    EXPECT_EQ(plat::WaitForMultipleObjects(3, events, false, 0), plat::WAIT_OBJECT_0 + 0);
    EXPECT_EQ(plat::WaitForMultipleObjects(3, events, false, 0), plat::WAIT_OBJECT_0 + 1);
    EXPECT_EQ(plat::WaitForMultipleObjects(3, events, false, 0), plat::WAIT_OBJECT_0 + 2);

    // Nothing left: the time-out runs on the unit's clock, without a pause.
    const uint64_t before = plat::GetTickCount();
    EXPECT_EQ(plat::WaitForMultipleObjects(3, events, false, 750), plat::WAIT_TIMEOUT);
    EXPECT_EQ(plat::GetTickCount() - before, 750u);
    EXPECT_TRUE(plat::host::TakePauses().empty());
    for (plat::Handle h : events) {
        plat::CloseHandle(h);
    }
}

// An object that a wait finds taken once (another waiter got it first) and
// that is signalled again at that moment, just before `later` is: what a
// second thread can do between a wait's look at one object and its look at
// the next.
class RetakenObject final : public plat::host::HandleObject {
  public:
    // The eventfd starts with a count of 1, so it is readable from the beginning. EFD_NONBLOCK
    // makes a read at count zero fail instead of hanging. `later` is not owned; the test closes
    // it.
    explicit RetakenObject(plat::Handle later)
        : HandleObject(plat::host::HandleKind::kOther),
          fd_(eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC)),
          later_(later) {}
    ~RetakenObject() override { close(fd_); }
    int WaitFd() override { return fd_; }
    bool TryAcquire() override {
        // The first attempt signals later_ and reports failure without reading, so the count stays
        // 1 and the descriptor stays readable.
        if (!retaken_) {
            retaken_ = true;
            plat::SetEvent(later_);
            return false;
        }
        uint64_t count = 0;
        // From the second attempt on, the read decides. It takes the count down to zero and
        // succeeds once; further attempts fail because nothing adds to the count.
        return read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
    }

  private:
    int fd_;
    plat::Handle later_;
    bool retaken_ = false;
};

TEST_F(SyncTest, AnObjectSignalledBeforeAHigherOneWinsEvenWhenTheLookHadPassedIt) {
    const plat::Handle later = plat::CreateEvent(nullptr, false, false);
    const plat::Handle first = plat::host::AddHandle(std::make_shared<RetakenObject>(later));
    const plat::Handle both[2] = {first, later};
    // The first look at index 0 fails and makes index 1 signalled in the same moment. A wait that
    // simply moved on would return 1; it has to look at index 0 again before settling for a higher
    // one.
    EXPECT_EQ(plat::WaitForMultipleObjects(2, both, false, 1000), plat::WAIT_OBJECT_0);
    // The first object's count is used up now, and `later` is still set because the previous wait
    // did not consume it.
    EXPECT_EQ(plat::WaitForMultipleObjects(2, both, false, 0), plat::WAIT_OBJECT_0 + 1);
    plat::CloseHandle(first);
    plat::CloseHandle(later);
}

TEST_F(SyncTest, NamesNeverFormPathsAndOverlongNamesAreRefused) {
    // The name holds parent steps, a slash and a backslash, and is still accepted as a name.
    const plat::Handle h = plat::CreateEvent("../../escape/..\\x", false, false);
    ASSERT_NE(h, plat::kNullHandle);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        const std::string file = entry.path().filename().string();
        // rfind with position 0 is a prefix test. One lock file and entries starting with "ev-"
        // are all that may appear in the run folder.
        EXPECT_TRUE(file == "names.lock" || file.rfind("ev-", 0) == 0) << file;
        EXPECT_EQ(file.find('/'), std::string::npos);
        EXPECT_FALSE(entry.is_directory()) << file;
    }
    plat::CloseHandle(h);
    // An overlong name gives a null handle; it is not shortened, which could make two different
    // names the same object.
    EXPECT_EQ(plat::CreateEvent(std::string(300, 'n').c_str(), false, false), plat::kNullHandle);
    EXPECT_EQ(plat::CreateMutex(std::string(300, 'n').c_str(), false), plat::kNullHandle);
}

// A first instance killed outright leaves nothing that makes the next start
// a second instance, and the signal it had set is gone with it.
TEST_F(SyncTest, KilledHolderOfAnEventLeavesNoStaleObject) {
    auto holder = Holder("hold-event", "__Orvetta_Running__");
    const plat::Handle seen = plat::CreateEvent("__Orvetta_Running__", false, false);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);
    // This handle has to go before the kill, or this process would itself keep the event alive.
    plat::CloseHandle(seen);

    holder->Kill();
    // Wait returns after the child has been reaped, so its handles are closed by the time the name
    // is opened again. The value is 128 + 9 = 137.
    EXPECT_EQ(holder->Wait(), 128 + SIGKILL);

    const plat::Handle fresh = plat::CreateEvent("__Orvetta_Running__", false, false);
    ASSERT_NE(fresh, plat::kNullHandle);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS);
    // The helper had set its event; the new one starts unsignalled.
    EXPECT_EQ(plat::WaitForSingleObject(fresh, 0), plat::WAIT_TIMEOUT);
    plat::CloseHandle(fresh);
}

TEST_F(SyncTest, MutexIsRecursiveForItsOwnerAndOnlyTheOwnerReleasesIt) {
    const plat::Handle m = plat::CreateMutex("__DVR_MUTEX__", false);
    ASSERT_NE(m, plat::kNullHandle);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS);
    // A second handle in the same process is the same mutex.
    const plat::Handle other = plat::CreateMutex("__DVR_MUTEX__", false);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);

    ASSERT_EQ(plat::WaitForSingleObject(m, plat::INFINITE), plat::WAIT_OBJECT_0);
    // Taken a second time through the other handle. Both handles count on one mutex, so two
    // releases are needed, through either handle.
    ASSERT_EQ(plat::WaitForSingleObject(other, plat::INFINITE), plat::WAIT_OBJECT_0);

    // Tries the mutex from a fresh thread: a release must fail there, then a wait is attempted.
    // `released` starts as true so that just a real refusal passes the check. A mutex obtained
    // here is given back before the thread ends, since no other thread could release it.
    auto tryFromAnotherThread = [&](uint32_t timeout) {
        uint32_t result = 0;
        bool released = true;
        std::thread t([&] {
            released = plat::ReleaseMutex(other);
            result = plat::WaitForSingleObject(other, timeout);
            if (result == plat::WAIT_OBJECT_0) {
                plat::ReleaseMutex(other);
            }
        });
        // result and released are plain variables, so they are read after the join.
        t.join();
        EXPECT_FALSE(released) << "a thread that does not own it released it";
        return result;
    };
    EXPECT_EQ(tryFromAnotherThread(100), plat::WAIT_TIMEOUT);
    EXPECT_TRUE(plat::ReleaseMutex(m));
    // Taken twice: still owned after one release.
    EXPECT_EQ(tryFromAnotherThread(100), plat::WAIT_TIMEOUT);
    EXPECT_TRUE(plat::ReleaseMutex(other));
    EXPECT_EQ(tryFromAnotherThread(100), plat::WAIT_OBJECT_0);
    // Nobody owns the mutex any more, so even its former owner cannot release it.
    EXPECT_FALSE(plat::ReleaseMutex(m));

    plat::CloseHandle(m);
    plat::CloseHandle(other);
}

TEST_F(SyncTest, MutexOfAKilledOwnerIsFreeAgain) {
    auto holder = Holder("hold-mutex", "__DVR_MUTEX__");
    const plat::Handle m = plat::CreateMutex("__DVR_MUTEX__", false);
    ASSERT_NE(m, plat::kNullHandle);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(plat::WaitForSingleObject(m, 200), plat::WAIT_TIMEOUT);

    // A thread already blocked on it is the one that gets it when the owner
    // is killed.
    std::atomic<uint32_t> result{0xFFFFFFFFu};
    std::thread waiter([&] {
        result = plat::WaitForSingleObject(m, plat::INFINITE);
        if (result == plat::WAIT_OBJECT_0) {
            // Ownership belongs to the waiting thread, so it must release the mutex itself;
            // otherwise the wait after the join would time out.
            plat::ReleaseMutex(m);
        }
    });
    holder->Kill();
    holder->Wait();
    waiter.join();
    EXPECT_EQ(result.load(), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(m, 0), plat::WAIT_OBJECT_0);
    EXPECT_TRUE(plat::ReleaseMutex(m));
    plat::CloseHandle(m);
}

// A killed owner whose mutex nobody had open: the next open lays it out
// afresh, free, while another process still sees it as taken.
TEST_F(SyncTest, KilledOwnerOfAnUnopenedMutexLeavesAFreeOne) {
    auto holder = Holder("hold-mutex", "__UART_DVR_MUTEX__");
    holder->Kill();
    EXPECT_EQ(holder->Wait(), 128 + SIGKILL);

    const plat::Handle m = plat::CreateMutex("__UART_DVR_MUTEX__", false);
    ASSERT_NE(m, plat::kNullHandle);
    // The name counts as new here, unlike in the test before, where the mutex was opened while its
    // holder was still alive.
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS);
    EXPECT_EQ(plat::WaitForSingleObject(m, 0), plat::WAIT_OBJECT_0);
    auto other = Holder("try-mutex", "__UART_DVR_MUTEX__");
    // The helper exits with 3 when it could not take the mutex at once, and with 0 when it took it
    // and gave it back.
    EXPECT_EQ(other->Wait(), 3) << "another process may not take it while it is owned here";
    EXPECT_TRUE(plat::ReleaseMutex(m));
    auto after = Holder("try-mutex", "__UART_DVR_MUTEX__");
    EXPECT_EQ(after->Wait(), 0);
    plat::CloseHandle(m);
}

}  // namespace
