// The settings page: a panel in OSD window 4, centred on the screen, where
// the user formats the module's card, chooses auto-run at boot, switches
// the recording LED and (on units whose speaker mode calls for it) the
// module's sound, and, on units set up for it, the anti-flicker frequency.
//
// Two modes, fixed at the first Create by the stored anti-flicker value:
// - Save mode (0 or missing): the last row shows Save and Quit; the
//   auto-run and LED radios only record a pending choice, Save stores both.
// - Flicker mode (non-zero): the last row shows the 50/60 Hz button and
//   Quit; the auto-run and LED radios store their choice at once.
// The sound radios, the 50/60 Hz button and Format act at once in both.
//
// The pending choices are brought back to the stored values at every
// Redraw, so the page always shows and holds what is stored when it opens
// (a Quit therefore discards them).
//
// Labels come from the language folder OSDBMP\Language_<n> of the program
// folder; the radio and 50/60 Hz pictures from OSDBMP itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "osd/osd_page.h"
#include "osd/osd_records.h"

constexpr int32_t ITEM_RUN_DVR_LABEL = 769;
constexpr int32_t ITEM_FORMAT_LABEL = 770;
constexpr int32_t ITEM_FORMAT = 771;
constexpr int32_t ITEM_MANUAL_LABEL = 772;
constexpr int32_t ITEM_AUTO_LABEL = 773;
constexpr int32_t ITEM_AUTO_RADIO = 774;
constexpr int32_t ITEM_MANUAL_RADIO = 775;
constexpr int32_t ITEM_SAVE = 783;
constexpr int32_t ITEM_QUIT = 784;
constexpr int32_t ITEM_FLICKER = 785;
constexpr int32_t ITEM_LED_LABEL = 788;
constexpr int32_t ITEM_LED_ON_LABEL = 789;
constexpr int32_t ITEM_LED_OFF_LABEL = 790;
constexpr int32_t ITEM_LED_ON_RADIO = 791;
constexpr int32_t ITEM_LED_OFF_RADIO = 792;
constexpr int32_t ITEM_VOLUME_LABEL = 793;
constexpr int32_t ITEM_VOLUME_ON_LABEL = 794;
constexpr int32_t ITEM_VOLUME_OFF_LABEL = 795;
constexpr int32_t ITEM_VOLUME_ON_RADIO = 796;
constexpr int32_t ITEM_VOLUME_OFF_RADIO = 797;

class SettingsPage : public OsdPage, public OsdPageMemory<SettingsPage> {
  public:
    static constexpr uint8_t kWindow = OSD_WINDOW_SETTINGS;
    static constexpr uint8_t kColumns = 14;
    static constexpr uint8_t kRows = 7;
    static constexpr uint8_t kRowsWithSound = 9;
    // The program path and the picture paths are built in this many
    // characters.
    static constexpr size_t kPathChars = 260;
    // How long the format label shows "please wait" (ms).
    static constexpr uint32_t kFormatWaitMs = 3000;
    // Pause before Save and Quit hide the window (ms).
    static constexpr uint32_t kHidePauseMs = 20;

    // Slots of itemRects.
    static constexpr size_t kSlotFormat = 0;
    static constexpr size_t kSlotAuto = 1;
    static constexpr size_t kSlotManual = 2;
    static constexpr size_t kSlotLedOn = 3;
    static constexpr size_t kSlotLedOff = 4;
    static constexpr size_t kSlotSoundOn = 5;
    static constexpr size_t kSlotSoundOff = 6;
    static constexpr size_t kSlotFlicker = 7;
    static constexpr size_t kSlotSave = 8;
    static constexpr size_t kSlotQuit = 9;
    static constexpr size_t kRectSlots = 10;

    // Slots of itemAttrs.
    static constexpr size_t kAttrFlicker = 0;
    static constexpr size_t kAttrSave = 1;
    static constexpr size_t kAttrQuit = 2;
    static constexpr size_t kAttrRadioFirst = 3;
    static constexpr size_t kAttrRadioSecond = 4;
    static constexpr size_t kAttrFormat = 5;
    static constexpr size_t kAttrLabel = 6;

    // Hit-test rectangles (read by the touch handling): the window, and by
    // slot (kSlot*) the grown rectangles of the controls; a slot whose item
    // this configuration lacks stays all zero.
    OsdRect windowRect = {};
    OsdRect itemRects[kRectSlots] = {};
    OsdAttrRecord itemAttrs[7] = {};
    // The frequency the 50/60 Hz button shows (0 before the first load).
    uint8_t flickerHz = 0;
    // Pending choices: LED 1 on / 0 off; auto-run 1 auto / 0 manual.
    uint8_t ledChoice = 0;
    int32_t autoRunChoice = 0;
    // The anti-flicker value read at the first Create; non-zero selects
    // flicker mode.
    int32_t flickerMode = 0;
    OsdGeometryRecord geometry = {};
    OsdAttrRecord windowAttr = {};
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;

    // Centres the panel on the screen (16 pixels low); the first time also
    // fixes the mode, fills the records, registers the items and takes the
    // stored choices. Leaves the window switched off.
    void Create(int32_t screenWidth, int32_t screenHeight);
    void RegisterItems();
    // Loads the item's picture into its tiles. The look picks the picture
    // of 770 (1 "format", 2 "please wait") and of 785 (50 or 60, flicker
    // mode only); other items ignore it.
    void LoadItemBitmap(int32_t item, uint32_t look);
    void LoadBitmaps();
    // Reloads the pictures, sets the window up and draws every item, the
    // radios as stored; brings the pending choices back to the stored
    // values. Does not show the window.
    void Redraw();
    // Remembers the pair; Format, Save, Quit and 50/60 Hz turn white on
    // amber with LOOK_PRESSED (blue on white with LOOK_NORMAL). Loads no
    // picture.
    void Press(uint16_t item, uint32_t look);
    // With (NO_ITEM, LOOK_RELEASE): gives the push button pressed last its
    // normal colours back while the page is visible. Otherwise remembers
    // the pair.
    void ReleaseHighlight(int32_t item, uint32_t look);
    // Hides the page and switches its window off.
    void Leave();

    // The radio operations: on is 1 (auto / LED on / sound on) or 0.
    // Auto-run and LED are stored at once in flicker mode only; the sound
    // choice is stored in both modes.
    void SetAutoRunChoice(int32_t on);
    void SetLedChoice(int32_t on);
    void SetVolumeChoice(int32_t on);
    // Flicker mode: 50 <-> 60 Hz, shown and stored. Save mode: nothing.
    void ToggleFlicker();
    // "Please wait" in the format label for 3 s (blocking), then "format".
    void ShowFormatProgress();
    // Save mode: stores the pending choices, then hides the page after
    // 20 ms. Flicker mode: nothing.
    void Save();
    // Hides the page after 20 ms; stores nothing.
    void Quit();

    // Grows a hit rectangle by the amounts, clamped at 0 and at the
    // screen's size.
    static void GrowHitRect(OsdRect* rect, int32_t left, int32_t top, int8_t right, int8_t bottom);

    // Whether the panel has the sound row (speaker modes 2 and 3).
    static bool HasSoundRow();
    // All items the page can have (window, cells, tiles, slots, pictures),
    // in the order they are registered; the last row is given as row 6.
    static const OsdPageTable& Table();

  private:
    // Redraw's radios: the unselected one first (tile 13, second radio
    // record), then the selected one (tile 12, first radio record).
    void DrawRadioPair(int32_t onItem, int32_t offItem, bool on);
    // A changed choice: both radios drawn again without a record.
    void ShowRadioChoice(int32_t onItem, int32_t offItem, bool on);
};
