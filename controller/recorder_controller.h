// The one controller of the front end: its state and the entry points the
// main window calls.
//
// STAND-IN: only what the application shell needs to run. The controller
// proper (bring-up of both drivers and the link, start-up, tick, touch
// handling, page visibility, teardown) replaces these two files.
#pragma once

#include <cstdint>

#include "platform/handle.h"
#include "platform/window.h"

constexpr int32_t BRINGUP_LINK_FAILED = 0;
constexpr int32_t BRINGUP_DEVICE_FAILED = 1;
constexpr int32_t BRINGUP_OK = 2;

constexpr uint8_t MODE_MAIN_MENU = 1;
constexpr uint8_t MODE_PLAYBACK = 2;
constexpr uint8_t MODE_SETTINGS = 4;
constexpr uint8_t MODE_HIDDEN = 8;

class RecorderController {
  public:
    // Opens the DVR driver; BRINGUP_DEVICE_FAILED when it does not open.
    int32_t BringUp();
    // Runs once at the main window's first focus; background non-zero when
    // the front end started in the background. Always 1.
    int32_t StartUp(int32_t background);
    // The one-second tick.
    void Tick();
    void HideActivePage();
    void ShowActivePage();
    // A finger down and up; point holds x in its low and y in its high 16
    // bits.
    void TouchPress(plat::Hwnd hwnd, plat::WParam wParam, plat::WParam lParam, uint32_t point);
    void TouchRelease(plat::Hwnd hwnd, plat::WParam wParam, plat::WParam lParam, uint32_t point);
    void CloseDevice();
    void EnableDvrSpk(int32_t on);
    void PlayClick();

    uint8_t uiMode = 0;
    uint8_t recording = 0;
    plat::Handle dvrMutex = plat::kNullHandle;
    uint32_t idleTicks = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    int32_t speakerOn = 0;
    int32_t playbackStopped = 1;
    plat::Handle exitEvent = plat::kNullHandle;
};

// The process's controller.
RecorderController& TheController();
