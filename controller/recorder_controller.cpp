// STAND-IN for the controller proper (see recorder_controller.h): the DVR
// driver is opened and closed, the rest does nothing yet.
#include "controller/recorder_controller.h"

#include "dvrlink/dvr_driver.h"
#include "platform/sync.h"
#include "platform/trace.h"

int32_t RecorderController::BringUp() {
    if (!DvrDriver::Open()) {
        plat::Trace("DVR OpenDevice fail\n");
        return BRINGUP_DEVICE_FAILED;
    }
    dvrMutex = plat::CreateMutex("__DVR_MUTEX__", false);
    return dvrMutex != plat::kNullHandle ? BRINGUP_OK : BRINGUP_LINK_FAILED;
}

int32_t RecorderController::StartUp(int32_t background) {
    (void)background;
    screenWidth = plat::GetSystemMetrics(plat::SM_CXSCREEN);
    screenHeight = plat::GetSystemMetrics(plat::SM_CYSCREEN);
    uiMode = MODE_MAIN_MENU;
    recording = 1;
    return 1;
}

void RecorderController::Tick() {}

void RecorderController::HideActivePage() {}

void RecorderController::ShowActivePage() {}

void RecorderController::TouchPress(plat::Hwnd hwnd, plat::WParam wParam, plat::WParam lParam,
                                    uint32_t point) {
    (void)hwnd;
    (void)wParam;
    (void)lParam;
    (void)point;
}

void RecorderController::TouchRelease(plat::Hwnd hwnd, plat::WParam wParam, plat::WParam lParam,
                                      uint32_t point) {
    (void)hwnd;
    (void)wParam;
    (void)lParam;
    (void)point;
}

void RecorderController::CloseDevice() {
    plat::Trace("CloseDevice\n");
    if (dvrMutex != plat::kNullHandle) {
        plat::CloseHandle(dvrMutex);
    }
    const plat::Hwnd main = plat::GetMainWindow();
    if (main != plat::kNullWindow) {
        plat::SetWindowPos(main, plat::HWND_TOP, 0, 0, 0, 0, plat::SWP_NOZORDER);
    }
    DvrDriver::Close();
}

void RecorderController::EnableDvrSpk(int32_t on) {
    (void)on;
}

void RecorderController::PlayClick() {}
