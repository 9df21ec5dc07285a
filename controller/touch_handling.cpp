// The touch handling: the press gives feedback (the pressed look, the cut of
// the playback sound, the click), the release does the work (commands,
// recording and speaker state, page switches, settings, leaving), under
// "__DVR_MUTEX__" from its start to its end.
//
// Hit-testing: the main menu and the playback bar are chosen only when the
// mode names them exactly (so a hidden page is never chosen); the settings
// page at a press when its bit is set, at a release only when the mode is
// exactly MODE_SETTINGS. Within the page the items are tried in the order
// of its tables below; rectangles are half-open and an all-zero one holds
// no point.
#include <cstddef>
#include <cstdint>

#include "controller/dvr_mutex_lock.h"
#include "controller/recorder_controller.h"
#include "osd/osd_page.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/window.h"

namespace {

using Controller = RecorderController;

enum class PageId : uint8_t { kNone, kMainMenu, kPlayback, kSettings };

struct Hit {
    PageId page = PageId::kNone;
    int32_t item = 0;  // 0: no item of the page holds the point
};

// --- the press table ---

enum class PressExtra : uint8_t {
    kNone,
    kNoLook,          // not pressed at all
    kCutSound,        // speaker off when it is on
    kCutSoundAndStop  // the same, and playback counts as stopped
};

struct PressRow {
    int32_t item;
    uint32_t look;
    PressExtra extra;
};

// In hit-test order.
constexpr PressRow kMainMenuPress[] = {
    {ITEM_RETURN, LOOK_PRESSED, PressExtra::kNone},
    {ITEM_RECORDER, LOOK_RECORD_PRESSED, PressExtra::kNone},
    {ITEM_REPLAY, LOOK_PRESSED, PressExtra::kNone},
    {ITEM_PREVIEW_LOCK, LOOK_PRESSED, PressExtra::kNone},
    {ITEM_SETTING, LOOK_PRESSED, PressExtra::kNone},
};
constexpr PressRow kPlaybackPress[] = {
    {ITEM_NEXT_UP, LOOK_PRESSED, PressExtra::kNone},
    {ITEM_PLAY, LOOK_PRESSED, PressExtra::kNone},
    {ITEM_PREVIEW_STOP, LOOK_PRESSED, PressExtra::kCutSound},
    {ITEM_NEXT_DOWN, LOOK_PRESSED, PressExtra::kNone},
    {ITEM_PB_PREVIEW_LOCK, LOOK_PRESSED, PressExtra::kNone},
    {ITEM_PB_RETURN, LOOK_PRESSED, PressExtra::kCutSoundAndStop},
};
// The radios are only remembered (no visible change), the LED radios not
// even that; the sound radios are not tested at a press at all.
constexpr PressRow kSettingsPress[] = {
    {ITEM_AUTO_RADIO, LOOK_PRESSED, PressExtra::kNone},
    {ITEM_MANUAL_RADIO, LOOK_PRESSED, PressExtra::kNone},
    {ITEM_LED_ON_RADIO, 0, PressExtra::kNoLook},
    {ITEM_LED_OFF_RADIO, 0, PressExtra::kNoLook},
    {ITEM_FORMAT, LOOK_PRESSED, PressExtra::kNone},
    {ITEM_SAVE, LOOK_PRESSED, PressExtra::kNone},
    {ITEM_QUIT, LOOK_PRESSED, PressExtra::kNone},
    {ITEM_FLICKER, LOOK_PRESSED, PressExtra::kNone},
};

// --- the release tables ---

// The main menu's Return ends the release itself (no highlight release, no
// drain); every other action goes on to the common end.
enum class ReleaseEnd : uint8_t { kCommonEnd, kDone };

using ReleaseAction = ReleaseEnd (*)(Controller& c, plat::Hwnd hwnd);

struct ReleaseRow {
    int32_t item;
    ReleaseAction act;
};

ReleaseEnd Send(Controller& c, DvrCommand command) {
    c.dvrLink.SendCommand(command);
    return ReleaseEnd::kCommonEnd;
}

ReleaseEnd MainMenuReturn(Controller& c, plat::Hwnd hwnd) {
    if (c.recording == 1) {
        // To the background; the module goes on recording.
        c.dvrLink.SendCommand(DVR_CMD_RECORD_START);
        c.mainMenu.Press(ITEM_RETURN, LOOK_NORMAL);
        // A window of this thread: its handler runs inside the send.
        plat::SendMessage(hwnd, WM_USER_FG_TO_BG, 0, 0);
        // Takes the (recursive) mutex again.
        c.HideActivePage();
    } else {
        c.dvrLink.SendCommand(DVR_CMD_EXIT);
        c.mainMenu.Press(ITEM_RETURN, LOOK_NORMAL);
        // The power monitor then ends the program.
        plat::SetEvent(c.exitEvent);
    }
    return ReleaseEnd::kDone;
}

ReleaseEnd Recorder(Controller& c, plat::Hwnd) {
    // The button keeps the record picture either way.
    if (c.recording == 0) {
        c.dvrLink.SendCommand(DVR_CMD_RECORD_START);
        c.recording = 1;
    } else if (c.recording == 1) {
        c.dvrLink.SendCommand(DVR_CMD_RECORD_STOP);
        c.recording = 0;
    }
    return ReleaseEnd::kCommonEnd;
}

ReleaseEnd RePlay(Controller& c, plat::Hwnd) {
    c.dvrLink.SendCommand(DVR_CMD_PLAYBACK_ENTER);
    c.uiMode = MODE_PLAYBACK;
    // Leaving playback does not set it again: Return then exits.
    c.recording = 0;
    c.settingsPage.Leave();
    c.mainMenu.Leave();
    c.playbackBar.Redraw();
    c.playbackBar.SetVisible(PlaybackBar::kWindow, 1);
    return ReleaseEnd::kCommonEnd;
}

ReleaseEnd Setting(Controller& c, plat::Hwnd) {
    c.uiMode = MODE_SETTINGS;
    c.mainMenu.Leave();
    plat::Sleep(Controller::kSettingsOpenPauseMs);
    c.settingsPage.Redraw();
    c.settingsPage.SetVisible(SettingsPage::kWindow, 1);
    return ReleaseEnd::kCommonEnd;
}

constexpr ReleaseRow kMainMenuRelease[] = {
    {ITEM_RETURN, MainMenuReturn},
    {ITEM_RECORDER, Recorder},
    {ITEM_REPLAY, RePlay},
    {ITEM_PREVIEW_LOCK, [](Controller& c, plat::Hwnd) { return Send(c, DVR_CMD_PREVIEW_LOCK); }},
    {ITEM_SETTING, Setting},
};

// NextUp and NextDown switch the speaker on only while a recording plays.
ReleaseEnd Next(Controller& c, DvrCommand command) {
    if (c.speakerOn == 0 && c.playbackStopped == 0) {
        c.EnableDvrSpk(1);
        c.speakerOn = 1;
    }
    return Send(c, command);
}

ReleaseEnd Play(Controller& c, plat::Hwnd) {
    if (c.speakerOn == 0) {
        c.playbackStopped = 0;
        c.EnableDvrSpk(1);
        c.speakerOn = 1;
    }
    return Send(c, DVR_CMD_PLAY);
}

ReleaseEnd PlaybackReturn(Controller& c, plat::Hwnd) {
    if (c.playbackStopped == 0) {
        c.dvrLink.SendCommand(DVR_CMD_PREVIEW_STOP);
        plat::Sleep(Controller::kCommandPauseMs);
    }
    c.playbackStopped = 1;
    c.dvrLink.SendCommand(DVR_CMD_PLAYBACK_LEAVE);
    c.uiMode = MODE_MAIN_MENU;
    c.playbackBar.Leave();
    c.mainMenu.Redraw();
    c.mainMenu.SetVisible(MainMenuPage::kWindow, 1);
    return ReleaseEnd::kCommonEnd;
}

constexpr ReleaseRow kPlaybackRelease[] = {
    {ITEM_NEXT_UP, [](Controller& c, plat::Hwnd) { return Next(c, DVR_CMD_NEXT_UP); }},
    {ITEM_PLAY, Play},
    // The sound was cut at the press.
    {ITEM_PREVIEW_STOP, [](Controller& c, plat::Hwnd) { return Send(c, DVR_CMD_PREVIEW_STOP); }},
    {ITEM_NEXT_DOWN, [](Controller& c, plat::Hwnd) { return Next(c, DVR_CMD_NEXT_DOWN); }},
    {ITEM_PB_PREVIEW_LOCK, [](Controller& c, plat::Hwnd) { return Send(c, DVR_CMD_PREVIEW_LOCK); }},
    {ITEM_PB_RETURN, PlaybackReturn},
};

ReleaseEnd BackToMainMenu(Controller& c) {
    c.mainMenu.Redraw();
    c.mainMenu.SetVisible(MainMenuPage::kWindow, 1);
    return ReleaseEnd::kCommonEnd;
}

ReleaseEnd Flicker(Controller& c, plat::Hwnd) {
    c.settingsPage.ToggleFlicker();
    if (c.settingsPage.flickerHz == 50) {
        c.dvrLink.SendCommand(DVR_CMD_FLICKER_50HZ);
    } else if (c.settingsPage.flickerHz == 60) {
        c.dvrLink.SendCommand(DVR_CMD_FLICKER_60HZ);
    }
    return ReleaseEnd::kCommonEnd;
}

constexpr ReleaseRow kSettingsRelease[] = {
    {ITEM_AUTO_RADIO,
     [](Controller& c, plat::Hwnd) {
         c.settingsPage.SetAutoRunChoice(1);
         return ReleaseEnd::kCommonEnd;
     }},
    {ITEM_MANUAL_RADIO,
     [](Controller& c, plat::Hwnd) {
         c.settingsPage.SetAutoRunChoice(0);
         return ReleaseEnd::kCommonEnd;
     }},
    {ITEM_LED_ON_RADIO,
     [](Controller& c, plat::Hwnd) {
         c.settingsPage.SetLedChoice(1);
         return ReleaseEnd::kCommonEnd;
     }},
    {ITEM_LED_OFF_RADIO,
     [](Controller& c, plat::Hwnd) {
         c.settingsPage.SetLedChoice(0);
         return ReleaseEnd::kCommonEnd;
     }},
    {ITEM_VOLUME_ON_RADIO,
     [](Controller& c, plat::Hwnd) {
         c.settingsPage.SetVolumeChoice(1);
         return Send(c, DVR_CMD_SOUND_ON);
     }},
    {ITEM_VOLUME_OFF_RADIO,
     [](Controller& c, plat::Hwnd) {
         c.settingsPage.SetVolumeChoice(0);
         return Send(c, DVR_CMD_SOUND_OFF);
     }},
    {ITEM_FORMAT,
     [](Controller& c, plat::Hwnd) {
         c.dvrLink.SendCommand(DVR_CMD_FORMAT);
         // Three seconds of "please wait", with the mutex held.
         c.settingsPage.ShowFormatProgress();
         return ReleaseEnd::kCommonEnd;
     }},
    {ITEM_SAVE,
     [](Controller& c, plat::Hwnd) {
         c.settingsPage.Save();
         c.uiMode = MODE_MAIN_MENU;
         return BackToMainMenu(c);
     }},
    {ITEM_QUIT,
     [](Controller& c, plat::Hwnd) {
         c.uiMode = MODE_MAIN_MENU;
         c.settingsPage.Quit();
         return BackToMainMenu(c);
     }},
    {ITEM_FLICKER, Flicker},
};

// --- hit-testing ---

// The hit rectangle of the item: the slot its page's table gives it.
template <typename Page, size_t N>
const OsdRect* ItemRect(const OsdRect (&rects)[N], int32_t id) {
    const OsdPageItem* item = Page::Table().Find(id);
    if (item == nullptr || item->rectSlot < 0 || static_cast<size_t>(item->rectSlot) >= N) {
        return nullptr;
    }
    return &rects[item->rectSlot];
}

// The first item of the table whose rectangle holds the point, or 0.
template <typename Page, typename Row, size_t N>
int32_t FindItem(const Page& page, const Row (&rows)[N], int32_t x, int32_t y) {
    for (const Row& row : rows) {
        const OsdRect* rect = ItemRect<Page>(page.itemRects, row.item);
        if (rect != nullptr && rect->Contains(x, y)) {
            return row.item;
        }
    }
    return 0;
}

template <typename Row, size_t N>
const Row* FindRow(const Row (&rows)[N], int32_t item) {
    for (const Row& row : rows) {
        if (row.item == item) {
            return &row;
        }
    }
    return nullptr;
}

// The page and item under the point. The point's halves are unsigned.
template <bool kRelease>
Hit HitTest(const Controller& c, uint32_t point) {
    const int32_t x = static_cast<int32_t>(point & 0xFFFFu);
    const int32_t y = static_cast<int32_t>(point >> 16);
    const uint8_t mode = c.uiMode;
    Hit hit;
    if (c.mainMenu.windowRect.Contains(x, y) && mode == MODE_MAIN_MENU) {
        hit.page = PageId::kMainMenu;
        hit.item = kRelease ? FindItem(c.mainMenu, kMainMenuRelease, x, y)
                            : FindItem(c.mainMenu, kMainMenuPress, x, y);
    } else if (c.playbackBar.windowRect.Contains(x, y) && mode == MODE_PLAYBACK) {
        hit.page = PageId::kPlayback;
        hit.item = kRelease ? FindItem(c.playbackBar, kPlaybackRelease, x, y)
                            : FindItem(c.playbackBar, kPlaybackPress, x, y);
    } else if (c.settingsPage.windowRect.Contains(x, y) &&
               (kRelease ? mode == MODE_SETTINGS : (mode & MODE_SETTINGS) != 0)) {
        hit.page = PageId::kSettings;
        hit.item = kRelease ? FindItem(c.settingsPage, kSettingsRelease, x, y)
                            : FindItem(c.settingsPage, kSettingsPress, x, y);
    }
    return hit;
}

void Press(Controller& c, PageId page, const PressRow& row) {
    if (row.extra == PressExtra::kNoLook) {
        return;
    }
    const auto item = static_cast<uint16_t>(row.item);
    switch (page) {
        case PageId::kMainMenu:
            c.mainMenu.Press(item, row.look);
            break;
        case PageId::kPlayback:
            c.playbackBar.Press(item, row.look);
            break;
        case PageId::kSettings:
            c.settingsPage.Press(item, row.look);
            break;
        case PageId::kNone:
            break;
    }
    if ((row.extra == PressExtra::kCutSound || row.extra == PressExtra::kCutSoundAndStop) &&
        c.speakerOn == 1) {
        if (row.extra == PressExtra::kCutSoundAndStop) {
            c.playbackStopped = 1;
        }
        c.EnableDvrSpk(0);
        c.speakerOn = 0;
    }
}

// --- the common end of a release ---

// The highlight of the page the mode names after the action.
void ReleaseHighlight(Controller& c) {
    const uint8_t mode = c.uiMode;
    if (mode == MODE_PLAYBACK) {
        c.playbackBar.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
    } else if (mode == MODE_MAIN_MENU) {
        c.mainMenu.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
    } else if (mode == MODE_SETTINGS) {
        c.settingsPage.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
    }
}

// Discards the taps and timer ticks that came while the release was
// handled. Every other message stays queued: a WM_DESTROY the power
// monitor posted meanwhile must still end the program, and paint requests
// are left for the loop.
void DrainInput(Controller& c) {
    for (;;) {
        if (plat::PeekMessage(&c.drainMsg, plat::kNullWindow, plat::WM_MOUSEFIRST,
                              plat::WM_MOUSELAST, plat::PM_REMOVE)) {
            continue;
        }
        if (plat::PeekMessage(&c.drainMsg, plat::kNullWindow, plat::WM_TIMER, plat::WM_TIMER,
                              plat::PM_REMOVE)) {
            continue;
        }
        return;
    }
}

// A tap beside the active bar shows it when hidden and hides it when shown.
// The settings page stays as it is.
void ToggleActivePage(Controller& c) {
    const uint8_t mode = c.uiMode;
    const bool hidden = (mode & MODE_HIDDEN) != 0;
    const auto toggled = static_cast<uint8_t>(mode ^ MODE_HIDDEN);
    if ((mode & MODE_MAIN_MENU) != 0) {
        c.uiMode = toggled;
        c.mainMenu.SetVisible(MainMenuPage::kWindow, hidden ? 1 : 0);
    } else if ((mode & MODE_PLAYBACK) != 0) {
        c.uiMode = toggled;
        c.playbackBar.SetVisible(PlaybackBar::kWindow, hidden ? 1 : 0);
    }
}

const ReleaseRow* ReleaseRowFor(const Hit& hit) {
    switch (hit.page) {
        case PageId::kMainMenu:
            return FindRow(kMainMenuRelease, hit.item);
        case PageId::kPlayback:
            return FindRow(kPlaybackRelease, hit.item);
        case PageId::kSettings:
            return FindRow(kSettingsRelease, hit.item);
        case PageId::kNone:
            break;
    }
    return nullptr;
}

const PressRow* PressRowFor(const Hit& hit) {
    switch (hit.page) {
        case PageId::kMainMenu:
            return FindRow(kMainMenuPress, hit.item);
        case PageId::kPlayback:
            return FindRow(kPlaybackPress, hit.item);
        case PageId::kSettings:
            return FindRow(kSettingsPress, hit.item);
        case PageId::kNone:
            break;
    }
    return nullptr;
}

}  // namespace

void RecorderController::TouchPress(plat::Hwnd hwnd, plat::WParam wParam, plat::WParam lParam,
                                    uint32_t point) {
    (void)hwnd;
    (void)wParam;
    (void)lParam;
    const Hit hit = HitTest<false>(*this, point);
    const PressRow* row = PressRowFor(hit);
    if (row != nullptr) {
        Press(*this, hit.page, *row);
    }
    // The click comes whatever was hit.
    PlayClick();
}

void RecorderController::TouchRelease(plat::Hwnd hwnd, plat::WParam wParam, plat::WParam lParam,
                                      uint32_t point) {
    (void)wParam;
    (void)lParam;
    plat::Sleep(kReleasePauseMs);
    DvrMutexLock lock(dvrMutex);
    idleTicks = 0;
    const Hit hit = HitTest<true>(*this, point);
    const ReleaseRow* row = ReleaseRowFor(hit);
    if (row != nullptr && row->act(*this, hwnd) == ReleaseEnd::kDone) {
        return;
    }
    ReleaseHighlight(*this);
    DrainInput(*this);
    if (hit.page == PageId::kNone) {
        ToggleActivePage(*this);
    }
}
