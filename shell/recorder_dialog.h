// The front end's only window: a borderless modal dialog without controls,
// full screen and black in the foreground, shrunk to nothing in the
// background. It turns window messages into calls on the controller.
#pragma once

#include <atomic>
#include <cstdint>

#include "controller/recorder_controller.h"
#include "platform/handle.h"
#include "platform/window.h"

// Process-wide: the next focus handled is the first one (1 at start).
extern int32_t firstFocusPending;
// Process-wide: the destroy handler has run (0 at start).
extern int32_t destroyHandled;

class RecorderDialog {
  public:
    // Takes the start kind of the application object: 1 = background.
    explicit RecorderDialog(int32_t backgroundStart);
    RecorderDialog(const RecorderDialog&) = delete;
    RecorderDialog& operator=(const RecorderDialog&) = delete;

    // Makes this window the application's main window once it exists.
    void SetAsMainWindow() { isMainWindow_ = true; }
    // Creates the window and runs it until the program shuts down.
    plat::LResult DoModal();
    plat::Hwnd GetSafeHwnd() const { return hwnd_; }

    // The window procedure: the message map.
    static plat::LResult WindowProcedure(void* self, plat::Hwnd hwnd, uint32_t message,
                                         plat::WParam wParam, plat::LParam lParam);

    bool OnInitDialog();
    // Brings the devices up; false (after the message box and the teardown)
    // when that fails.
    bool BringUpDevices();
    // Shows or hides the input panel, when there is one.
    void ShowSip(bool show);

    void OnKillFocus(plat::Hwnd newFocus);
    void OnSetFocus(plat::Hwnd oldFocus);
    void OnLButtonDown(uint32_t keyFlags, plat::Point point);
    void OnLButtonUp(uint32_t keyFlags, plat::Point point);
    void OnTimer(uintptr_t timerIdentifier);
    void OnDestroy();
    plat::LResult OnUserBgToFg(plat::WParam wParam, plat::LParam lParam);
    plat::LResult OnUserFgToBg(plat::WParam wParam, plat::LParam lParam);
    void OnPaint();

    uint32_t timerId = 0;
    int32_t startInBackground;
    std::uintptr_t iconHandle;
    plat::Handle monitorThread;
    // Written by the monitor thread, read by the focus handlers.
    std::atomic<int32_t> focusEventsEnabled;

  private:
    struct CurrentMessage {
        uint32_t message;
        plat::WParam wParam;
        plat::LParam lParam;
    };

    plat::LResult Dispatch(uint32_t message, plat::WParam wParam, plat::LParam lParam);
    // The framework's default handling of the message being handled.
    plat::LResult Default();

    plat::Hwnd hwnd_ = plat::kNullWindow;
    bool isMainWindow_ = false;
    CurrentMessage current_{};
};
