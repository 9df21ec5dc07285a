/*
 * Receives the window's messages and turns them into calls on the controller and DvrDriver.
 * WindowProcedure notes each message in current_, Dispatch picks the handler, and Default passes
 * the noted message on to the system. The devices come up during WM_INITDIALOG; the first focus
 * handled then starts the controller, the monitor thread and the timer, and WM_DESTROY takes them
 * down. The monitor thread shares focusEventsEnabled with the focus handlers and reaches the
 * window through messages.
 */
#include "shell/recorder_dialog.h"

#include "controller/recorder_controller.h"
#include "dvrlink/dvr_driver.h"
#include "platform/module.h"
#include "platform/thread.h"
#include "platform/trace.h"
#include "shell/power_monitor.h"

int32_t firstFocusPending = 1;
int32_t destroyHandled = 0;

namespace {

constexpr int kIconResource = 128;
constexpr uint32_t kTimerOne = 1;
constexpr uint32_t kTimerPeriodMs = 1000;

// x in the low 16 bits, y in the high 16 bits.
uint32_t PackPoint(plat::Point point) {
    // The casts to uint16_t keep the sign of a negative x out of the y half: (-1, 2) becomes
    // 0x0002FFFF.
    return static_cast<uint32_t>(static_cast<uint16_t>(point.x)) |
           (static_cast<uint32_t>(static_cast<uint16_t>(point.y)) << 16);
}

plat::Point PointFromLParam(plat::LParam lParam) {
    const auto bits = static_cast<uint32_t>(lParam);
    // Each half goes through int16_t so that a point left of or above the client area stays
    // negative: a low half of 0xFFFF gives x = -1.
    return plat::Point{static_cast<int16_t>(bits & 0xFFFF), static_cast<int16_t>(bits >> 16)};
}

}  // namespace

RecorderDialog::RecorderDialog(int32_t backgroundStart)
    : startInBackground(backgroundStart),
      iconHandle(plat::LoadAppIcon(kIconResource)),
      monitorThread(plat::kNullHandle),
      focusEventsEnabled(1) {}

plat::LResult RecorderDialog::DoModal() {
    return plat::RunModalDialog(&WindowProcedure, this);
}

plat::LResult RecorderDialog::WindowProcedure(void* self, plat::Hwnd hwnd, uint32_t message,
                                              plat::WParam wParam, plat::LParam lParam) {
    auto* dialog = static_cast<RecorderDialog*>(self);
    // The handle is taken from the first message because handlers already run, WM_INITDIALOG among
    // them, while DoModal is still inside RunModalDialog.
    if (dialog->hwnd_ == plat::kNullWindow) {
        dialog->hwnd_ = hwnd;
        if (dialog->isMainWindow_) {
            plat::SetMainWindow(hwnd);
        }
    }
    // A handler can cause a nested call, as OnInitDialog does when it sends WM_SETICON to its own
    // window. Putting the outer message back afterwards lets a later Default() in the outer
    // handler forward its own message and not the nested one.
    const CurrentMessage saved = dialog->current_;
    dialog->current_ = CurrentMessage{message, wParam, lParam};
    const plat::LResult result = dialog->Dispatch(message, wParam, lParam);
    dialog->current_ = saved;
    return result;
}

plat::LResult RecorderDialog::Dispatch(uint32_t message, plat::WParam wParam, plat::LParam lParam) {
    switch (message) {
        case plat::WM_INITDIALOG:
            return OnInitDialog() ? 1 : 0;
        case plat::WM_KILLFOCUS:
            OnKillFocus(static_cast<plat::Hwnd>(wParam));
            return 0;
        case plat::WM_SETFOCUS:
            OnSetFocus(static_cast<plat::Hwnd>(wParam));
            return 0;
        case plat::WM_LBUTTONDOWN:
            OnLButtonDown(static_cast<uint32_t>(wParam), PointFromLParam(lParam));
            return 0;
        case plat::WM_LBUTTONUP:
            OnLButtonUp(static_cast<uint32_t>(wParam), PointFromLParam(lParam));
            return 0;
        case plat::WM_TIMER:
            OnTimer(static_cast<uintptr_t>(wParam));
            return 0;
        case plat::WM_DESTROY:
            OnDestroy();
            return 0;
        case WM_USER_BG_TO_FG:
            return OnUserBgToFg(wParam, lParam);
        case WM_USER_FG_TO_BG:
            return OnUserFgToBg(wParam, lParam);
        case plat::WM_PAINT:
            OnPaint();
            return 0;
        default:
            return Default();
    }
}

plat::LResult RecorderDialog::Default() {
    return plat::DefWindowProc(hwnd_, current_.message, current_.wParam, current_.lParam);
}

bool RecorderDialog::OnInitDialog() {
    plat::SendMessage(hwnd_, plat::WM_SETICON, plat::ICON_BIG,
                      static_cast<plat::LParam>(iconHandle));
    plat::SendMessage(hwnd_, plat::WM_SETICON, plat::ICON_SMALL,
                      static_cast<plat::LParam>(iconHandle));

    plat::Trace("\n***************THE DVR VIRSION:%s %s************\n", __DATE__, __TIME__);

    if (!BringUpDevices()) {
        // The process ends inside the dialog's initialisation, so neither the window placement
        // below nor the start-up on first focus is reached.
        plat::ExitProcess(0);
    }

    if (startInBackground != 0) {
        plat::Trace("Is running at background\n");
        plat::ShowWindow(hwnd_, plat::SW_HIDE);
        // SWP_NOZORDER makes the system ignore HWND_TOPMOST; the call sets just the position and
        // the size, here 0 by 0.
        plat::SetWindowPos(hwnd_, plat::HWND_TOPMOST, 0, 0, 0, 0, plat::SWP_NOZORDER);
    } else {
        plat::SetWindowPos(hwnd_, plat::HWND_BOTTOM, 0, 0,
                           plat::GetSystemMetrics(plat::SM_CXSCREEN),
                           plat::GetSystemMetrics(plat::SM_CYSCREEN), plat::SWP_NOZORDER);
        plat::ShowWindow(hwnd_, plat::SW_SHOW);
    }
    return true;
}

bool RecorderDialog::BringUpDevices() {
    const int32_t result = TheController().BringUp();
    // Just these two results count as failure; with any other value the dialog goes on.
    if (result == BRINGUP_LINK_FAILED || result == BRINGUP_DEVICE_FAILED) {
        // The program's name is the box's text, the failure its title.
        plat::MessageBox(
            hwnd_, "Orvetta",
            result == BRINGUP_LINK_FAILED ? "open uart device fail." : "open dvr device fail.",
            plat::MB_OK);
        TheController().CloseDevice();
        return false;
    }
    return true;
}

void RecorderDialog::ShowSip(bool show) {
    const plat::Hwnd sip = plat::FindWindow("SipWndClass", nullptr);
    if (sip != plat::kNullWindow) {
        plat::ShowWindow(sip, show ? plat::SW_SHOW : plat::SW_HIDE);
    }
}

void RecorderDialog::OnKillFocus(plat::Hwnd newFocus) {
    (void)newFocus;
    // The monitor thread holds this at 0 while it handles suspend, resume or exit. A focus change
    // in that time returns before the default handling and leaves speaker and display alone.
    if (focusEventsEnabled.load() == 0) {
        plat::Trace("OnKillFocus!!!!!!!!!!!\r\n");
        return;
    }
    plat::Trace("DVR KillFocus\r\n");
    Default();
    RecorderController& controller = TheController();
    if (controller.speakerOn == 1) {
        // The speaker routing comes back with the focus; speakerOn stays.
        controller.EnableDvrSpk(0);
        controller.PlayClick();
    }
    DvrDriver::SetDisplay(0);
}

void RecorderDialog::OnSetFocus(plat::Hwnd oldFocus) {
    (void)oldFocus;
    if (focusEventsEnabled.load() == 0) {
        plat::Trace("OnSetFocus!!!!!!!!!!!\r\n");
        return;
    }
    RecorderController& controller = TheController();
    if (firstFocusPending != 0) {
        // Cleared before the start-up runs, so a focus message that arrives during it takes the
        // ordinary path below and cannot start everything twice.
        firstFocusPending = 0;
        if (monitorThread == plat::kNullHandle) {
            // StartUp needs the kind of start, so the flag is cleared after the call.
            controller.StartUp(startInBackground);
            startInBackground = 0;
            // Created suspended, so that the priority is in force before the routine begins. The
            // routine keeps the pointer to this dialog, which therefore has to outlive the
            // thread's use of it.
            monitorThread = plat::CreateThread(&DevicePowerMonitor, this, true);
            plat::SetThreadPriority(monitorThread, plat::THREAD_PRIORITY_HIGHEST);
            plat::ResumeThread(monitorThread);
            timerId = plat::SetTimer(hwnd_, kTimerOne, kTimerPeriodMs);
            ShowSip(false);
            const plat::Hwnd taskBar = plat::FindWindow("HHTaskBar", nullptr);
            if (taskBar != plat::kNullWindow) {
                plat::ShowWindow(taskBar, plat::SW_HIDE);
            }
        }
        Default();
        plat::Trace("DVR firt SetFocus\r\n");
        return;
    }
    plat::Trace("DVR SetFocus\r\n");
    Default();
    // speakerOn still holds the user's setting after a loss of focus, so it tells whether the
    // routing has to be switched on again.
    if (controller.speakerOn == 1) {
        controller.EnableDvrSpk(1);
    }
    DvrDriver::SetDisplay(1);
}

void RecorderDialog::OnLButtonDown(uint32_t keyFlags, plat::Point point) {
    (void)keyFlags;
    // The controller sees the press before the default handling. The point travels packed: (100,
    // 50) becomes 0x00320064.
    TheController().TouchPress(hwnd_, 0, 0, PackPoint(point));
    Default();
}

void RecorderDialog::OnLButtonUp(uint32_t keyFlags, plat::Point point) {
    (void)keyFlags;
    // Opposite order to the press: default handling first, then the controller.
    Default();
    TheController().TouchRelease(hwnd_, 0, 0, PackPoint(point));
}

void RecorderDialog::OnTimer(uintptr_t timerIdentifier) {
    (void)timerIdentifier;
    // The identifier needs no check, as kTimerOne is the one timer this window sets; Tick thus
    // runs about once a second.
    TheController().Tick();
    Default();
}

void RecorderDialog::OnDestroy() {
    // The monitor thread posts WM_DESTROY itself, so another can follow when the window really
    // goes. The flag is set before the teardown, which keeps the device and the thread handle from
    // being closed twice.
    if (destroyHandled != 0) {
        return;
    }
    destroyHandled = 1;
    // The timer is stopped before the device is closed, since its handler calls into the same
    // controller.
    plat::KillTimer(hwnd_, timerId);
    TheController().CloseDevice();
    if (monitorThread != plat::kNullHandle) {
        // Not waited for: in the normal exit it posted this very message as
        // its last act.
        plat::CloseHandle(monitorThread);
    }
    Default();
}

plat::LResult RecorderDialog::OnUserBgToFg(plat::WParam wParam, plat::LParam lParam) {
    (void)wParam;
    (void)lParam;
    plat::Trace("get WM_USER_BG_TO_FG MESSAGE\n");
    plat::SetForegroundWindow(hwnd_);
    // A background start or a suspend leaves the window at 0 by 0, so showing it is not enough:
    // the full screen size has to be set again.
    plat::SetWindowPos(hwnd_, plat::HWND_TOPMOST, 0, 0, plat::GetSystemMetrics(plat::SM_CXSCREEN),
                       plat::GetSystemMetrics(plat::SM_CYSCREEN), plat::SWP_NOZORDER);
    plat::ShowWindow(hwnd_, plat::SW_SHOW);
    plat::UpdateWindow(hwnd_);
    plat::SetActiveWindow(hwnd_);
    return 0;
}

plat::LResult RecorderDialog::OnUserFgToBg(plat::WParam wParam, plat::LParam lParam) {
    (void)wParam;
    (void)lParam;
    plat::Trace("get WM_USER_FG_TO_BG MESSAGE\n");
    // Hidden first, so that the shrinking is not seen.
    plat::ShowWindow(hwnd_, plat::SW_HIDE);
    plat::SetWindowPos(hwnd_, plat::HWND_TOPMOST, 0, 0, 0, 0, plat::SWP_NOZORDER);
    plat::UpdateWindow(hwnd_);
    return 0;
}

void RecorderDialog::OnPaint() {
    plat::PaintContext paint{};
    // BeginPaint also marks the window's area as valid; without it the system would keep sending
    // WM_PAINT. EndPaint has to follow on the same context.
    plat::BeginPaint(hwnd_, &paint);
    plat::Rect client{};
    plat::GetClientRect(hwnd_, &client);
    plat::FillSolidRect(&paint, client, 0x000000);
    Default();
    plat::EndPaint(hwnd_, &paint);
}
