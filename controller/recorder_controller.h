// The one controller of the front end: which OSD page is active, whether the
// camera module records, the three pages, the command link to the module and
// the DVR mutex that keeps the user-interface thread and the power monitor
// thread off the module and the pages at the same time.
//
// The user-interface thread runs the bring-up, the start-up, the one-second
// tick, the touch handling and the teardown; the power monitor thread runs
// its suspend, resume, second-launch and exit sequences on the same object.
// "__DVR_MUTEX__" (dvrMutex, recursive) serialises them: it is held by
// StartUp, the tick's stamp and hide steps, HideActivePage, ShowActivePage,
// the whole of TouchRelease and the monitor's resume sequence. Lock order:
// dvrMutex first, then the link's own mutex inside DvrLink::SendCommand.
//
// The fields the two threads share without that mutex (uiMode read by
// TouchPress, recording and speakerOn written by the suspend sequence,
// exitEvent written once by the monitor) are atomics, so unlocked reads see
// whole values.
#pragma once

#include <atomic>
#include <cstdint>

#include "dvrlink/dvr_link.h"
#include "pages/main_menu_page.h"
#include "pages/playback_bar.h"
#include "pages/settings_page.h"
#include "platform/handle.h"
#include "platform/window.h"

// Private messages of the main window: the front end comes to the
// foreground, or goes to the background. The controller sends the second
// (the main menu's Return); the monitor the first.
constexpr uint32_t WM_USER_BG_TO_FG = plat::WM_USER + 10;
constexpr uint32_t WM_USER_FG_TO_BG = plat::WM_USER + 11;

// BringUp results.
constexpr int32_t BRINGUP_LINK_FAILED = 0;
constexpr int32_t BRINGUP_DEVICE_FAILED = 1;
constexpr int32_t BRINGUP_OK = 2;

// The UiMode byte: exactly one page bit names the active page; MODE_HIDDEN
// is set while that page is hidden (9: hidden main menu, 10: hidden bar).
constexpr uint8_t MODE_MAIN_MENU = 1;
constexpr uint8_t MODE_PLAYBACK = 2;
constexpr uint8_t MODE_SETTINGS = 4;
constexpr uint8_t MODE_HIDDEN = 8;

// The tick's place in the time/position cycle: 0 means a time packet is
// due, otherwise the eligible ticks since the last one (at most 179). Only
// the user-interface thread touches it.
extern uint8_t stampCycle;
// 1 until the language packet has gone out once.
extern int32_t languagePending;

class RecorderController {
  public:
    // Link attempts of the bring-up, and the pause after each failed one.
    static constexpr int kLinkAttempts = 9;
    static constexpr uint32_t kLinkRetryPauseMs = 100;
    // The module's UART: port 4, 9600 baud, no parity, 8 data bits, one
    // stop bit.
    static constexpr int kLinkPort = 4;
    static constexpr uint32_t kLinkBaud = 9600;
    // Pause after powering the module in a foreground start.
    static constexpr uint32_t kPowerUpPauseMs = 100;
    // Pause after each module command of the start-up, the suspend and the
    // resume.
    static constexpr uint32_t kCommandPauseMs = 50;
    // The module needs this long after its power comes back on resume.
    static constexpr uint32_t kResumePowerUpPauseMs = 300;
    // Every tick pauses this long.
    static constexpr uint32_t kTickPauseMs = 100;
    // A time packet every this many eligible ticks.
    static constexpr uint8_t kStampCycleTicks = 180;
    // The page auto-hides when (idleTicks + 1) is a multiple of this.
    static constexpr uint32_t kAutoHideTicks = 10;
    // A release waits this long before it is handled.
    static constexpr uint32_t kReleasePauseMs = 80;
    // Pause between leaving the main menu and drawing the settings page.
    static constexpr uint32_t kSettingsOpenPauseMs = 20;
    // Characters of the click sound's path buffer, with the terminator.
    static constexpr size_t kClickPathChars = 100;
    // The wave driver's private message that routes the module's sound.
    static constexpr uint32_t kWaveSpeakerMessage = 521;

    // Both drivers: 1 when "DVR1:" and "OSD1:" are open, else 0 (a DVR
    // driver that opened stays open for CloseDevice).
    int32_t OpenDevice();
    // Drivers, the link (with the GPS port, up to 9 attempts) and
    // "__DVR_MUTEX__": BRINGUP_OK, BRINGUP_DEVICE_FAILED or
    // BRINGUP_LINK_FAILED.
    int32_t BringUp();
    // Runs once at the main window's first focus; background non-zero when
    // the front end started in the background (no picture, no main menu
    // shown). Always 1.
    int32_t StartUp(int32_t background);
    // The one-second tick: auto-hide, then the time, language or position
    // packet (none while the playback bar shows).
    void Tick();
    // Hides the active page (bit tests, so a hidden page is hidden again)
    // and switches the camera picture off.
    void HideActivePage();
    // Switches the picture on, redraws and shows the active page, and
    // restarts the idle count.
    void ShowActivePage();
    // A finger down and up; point holds x in its low and y in its high 16
    // bits (both unsigned). TouchPress gives feedback only and takes no
    // lock; TouchRelease does the work under dvrMutex.
    void TouchPress(plat::Hwnd hwnd, plat::WParam wParam, plat::WParam lParam, uint32_t point);
    void TouchRelease(plat::Hwnd hwnd, plat::WParam wParam, plat::WParam lParam, uint32_t point);
    // Pages hidden, picture off, main window shrunk, link closed, module
    // power off unless recording, drivers closed.
    void CloseDevice();
    // Routes the module's sound to the speaker (1) or not (0), on units
    // whose speaker mode is 1 or 3; speakerOn is the callers' business.
    void EnableDvrSpk(int32_t on);
    // The click of a tap: "button.wav" from the program's folder,
    // asynchronous.
    void PlayClick();
    // The sound command of the start-up and the resume: speaker mode 0
    // always off, 1 always on, any other mode as the stored mute setting.
    static DvrCommand SoundCommand();
    // The start-up's and the resume's commands: the stamp refreshed, the
    // time twice and the sound command, 50 ms after each time packet.
    void SendClockAndSound();
    // Stores the LED setting again as it reads (1 when missing) and
    // switches the LED from it.
    static void ReapplyLedSetting();

    // --- what the power monitor asks of the controller ---
    // The system suspends: recording stopped (two stop commands, 50 ms
    // apart) and the speaker routing off. Takes no lock.
    void StopForSuspend();
    // The module powered down for the suspend: LED off, 50 ms, power off.
    void PowerDownForSuspend();
    // The system has resumed: under dvrMutex the pages hidden (main menu
    // active and hidden), the module counted as recording (it records by
    // itself after power-up), powered, given 300 ms, then the time twice,
    // the sound command and the LED setting. Sends no window message.
    void ResumeAfterSuspend();
    // The monitor's "__Orvetta_exit__", which TouchRelease signals.
    void SetExitEvent(plat::Handle event) { exitEvent = event; }

    // --- state, in this order ---
    std::atomic<uint8_t> uiMode{0};
    MainMenuPage mainMenu;
    std::atomic<uint8_t> recording{0};
    PlaybackBar playbackBar;
    SettingsPage settingsPage;
    DvrLink dvrLink;
    // "__DVR_MUTEX__"; null until BringUp creates it.
    plat::Handle dvrMutex = plat::kNullHandle;
    // Ticks since the last release or page show.
    uint32_t idleTicks = 0;
    // Where the release handling drains queued input.
    plat::Msg drainMsg = {};
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    // 1 while the module's playback sound is routed to the speaker.
    std::atomic<int32_t> speakerOn{0};
    // 1 while no recording is being played back.
    int32_t playbackStopped = 1;
    // "__Orvetta_exit__", created by the power monitor; null until then.
    std::atomic<plat::Handle> exitEvent{plat::kNullHandle};
};

// The process's controller.
RecorderController& TheController();
