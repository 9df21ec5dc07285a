#include "shell/power_monitor.h"

#include "base/byte_order.h"
#include "controller/recorder_controller.h"
#include "dvrlink/dvr_driver.h"
#include "platform/clock.h"
#include "platform/power.h"
#include "platform/sync.h"
#include "platform/trace.h"
#include "platform/window.h"
#include "settings/settings_store.h"
#include "shell/recorder_dialog.h"

namespace {

// The notification queue: records of at most 44 bytes, no limit on their
// number, read by this thread.
constexpr uint32_t kQueueOptionsSize = 20;
constexpr uint32_t kQueueMaxMessages = 0;
// A wait that fails is tried again after this long, so a broken handle
// costs a little time instead of a busy loop at high priority.
constexpr uint32_t kFailedWaitPauseMs = 100;

// Wait results, in the order of the wait list.
constexpr uint32_t kQueueSignalled = plat::WAIT_OBJECT_0;
constexpr uint32_t kRunningSignalled = plat::WAIT_OBJECT_0 + 1;
constexpr uint32_t kExitSignalled = plat::WAIT_OBJECT_0 + 2;

constexpr char kSuspend[] = "suspend";
constexpr char kResuming[] = "resuming";

enum class Next { kWait, kEnd };

uint32_t FoldCase(uint32_t c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// The window at the origin with no size; z-order and visibility unchanged.
void ShrinkWindow(const RecorderDialog& dialog) {
    plat::SetWindowPos(dialog.GetSafeHwnd(), plat::HWND_TOPMOST, 0, 0, 0, 0, plat::SWP_NOZORDER);
}

// The end of the program: notifications stopped, LED off, the main window
// told to tear down. The thread ends after it.
void RunExitSequence(const RecorderDialog& dialog, plat::Handle notifications) {
    plat::Trace("Orvetta APPEXIT....\n");
    plat::Trace("StopPowerNotifications\n");
    plat::StopPowerNotifications(notifications);
    DvrDriver::SetLed(DVR_LED_OFF);
    plat::PostMessage(dialog.GetSafeHwnd(), plat::WM_DESTROY, 0, 0);
}

// Recording stopped and the module powered down; without auto-run the
// program ends instead of sleeping with the device. Takes no lock.
Next HandleSuspend(RecorderDialog* dialog, plat::Handle notifications) {
    RecorderController& controller = TheController();
    dialog->focusEventsEnabled = 0;
    controller.StopForSuspend();
    if (SettingsStore::GetAutoRun() == 0) {
        ShrinkWindow(*dialog);
        RunExitSequence(*dialog, notifications);
        return Next::kEnd;
    }
    controller.PowerDownForSuspend();
    dialog->focusEventsEnabled = 1;
    ShrinkWindow(*dialog);
    return Next::kWait;
}

// The module powered up and set up again; the pages stay hidden and the
// window keeps its shrunk placement until a later launch brings it
// forward. Without auto-run the program ends.
Next HandleResume(RecorderDialog* dialog, plat::Handle notifications) {
    RecorderController& controller = TheController();
    dialog->focusEventsEnabled = 0;
    if (SettingsStore::GetAutoRun() == 0) {
        RunExitSequence(*dialog, notifications);
        return Next::kEnd;
    }
    // No window message is sent while the controller holds its mutex.
    controller.ResumeAfterSuspend();
    dialog->focusEventsEnabled = 1;
    return Next::kWait;
}

// One notification from the queue, if there is one of the right kind with
// a state name this program knows.
Next HandleNotification(RecorderDialog* dialog, plat::Handle queue, plat::Handle notifications) {
    uint8_t record[plat::kPowerBroadcastRecordSize];
    uint32_t bytesRead = 0;
    uint32_t flags = 0;
    if (!plat::ReadMsgQueue(queue, record, sizeof record, &bytesRead, 0, &flags)) {
        return Next::kWait;
    }
    if (bytesRead < 4 || base::GetLe32(record) != plat::PBT_TRANSITION) {
        return Next::kWait;
    }
    if (PowerStateNameIs(record, bytesRead, kSuspend)) {
        return HandleSuspend(dialog, notifications);
    }
    if (PowerStateNameIs(record, bytesRead, kResuming)) {
        return HandleResume(dialog, notifications);
    }
    return Next::kWait;
}

// A second launch: the window comes forward (the send returns once its
// handler has run), then the active page shows.
void BringForward(const RecorderDialog& dialog) {
    plat::SendMessage(dialog.GetSafeHwnd(), WM_USER_BG_TO_FG, 0, 0);
    TheController().ShowActivePage();
}

}  // namespace

bool PowerStateNameIs(const uint8_t* record, uint32_t bytesRead, const char* name) {
    if (record == nullptr || bytesRead < plat::kPowerBroadcastHeader) {
        return false;
    }
    const uint8_t* text = record + plat::kPowerBroadcastHeader;
    const uint32_t chars = (bytesRead - plat::kPowerBroadcastHeader) / 2;
    uint32_t i = 0;
    for (; i < chars; ++i) {
        const uint32_t c = base::GetLe16(text + 2 * i);
        if (c == 0) {
            break;
        }
        const auto expected = static_cast<unsigned char>(name[i]);
        if (expected == 0 || FoldCase(c) != FoldCase(expected)) {
            return false;
        }
    }
    return name[i] == '\0';
}

uint32_t DevicePowerMonitor(void* dialogObject) {
    auto* dialog = static_cast<RecorderDialog*>(dialogObject);
    RecorderController& controller = TheController();
    plat::Trace("create DevicePowerMonitor\n");

    plat::MsgQueueOptions options{};
    options.size = kQueueOptionsSize;
    options.flags = 0;
    options.maxMessages = kQueueMaxMessages;
    options.maxMessageSize = plat::kPowerBroadcastRecordSize;
    options.readAccess = true;
    const plat::Handle queue = plat::CreateMsgQueue(nullptr, &options);
    const plat::Handle exitEvent = plat::CreateEvent("__Orvetta_exit__", false, false);
    controller.SetExitEvent(exitEvent);
    // A handle of its own to the event the first instance created.
    const plat::Handle runningEvent = plat::CreateEvent("__Orvetta_Running__", false, false);
    if (queue == plat::kNullHandle || runningEvent == plat::kNullHandle ||
        exitEvent == plat::kNullHandle) {
        // Nothing is closed: the program goes on without a monitor.
        plat::Trace("Could not create power message queue or __Orvetta_exit__\n");
        return 0;
    }

    const plat::Handle notifications = plat::RequestPowerNotifications(queue, plat::PBT_TRANSITION);
    if (notifications == plat::kNullHandle) {
        plat::CloseHandle(queue);
        plat::Trace("RequestPowerNotifications() failed\r\n");
        return 0;
    }

    const plat::Handle waitList[3] = {queue, runningEvent, exitEvent};
    for (;;) {
        const uint32_t result = plat::WaitForMultipleObjects(3, waitList, false, plat::INFINITE);
        if (result == kQueueSignalled) {
            if (HandleNotification(dialog, queue, notifications) == Next::kEnd) {
                return 0;
            }
        } else if (result == kRunningSignalled) {
            BringForward(*dialog);
        } else if (result == kExitSignalled) {
            dialog->focusEventsEnabled = 0;
            RunExitSequence(*dialog, notifications);
            return 0;
        } else {
            plat::Sleep(kFailedWaitPauseMs);
        }
    }
}
