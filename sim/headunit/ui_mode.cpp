/*
 * Works out the front end's page from the OSD windows and words a hint for the user. InferUiMode
 * makes one pass over the windows, noting both the enabled one on top and the one shown most
 * recently. An enabled window decides the answer; otherwise the most recent one is reported as
 * hidden. The helpers map a window id to its page name and texts, with ids other than 1 and 2
 * counting as settings.
 */
#include "sim/headunit/ui_mode.h"

#include <string>

namespace headunit {

using nlohmann::json;

namespace {

const char* PageOf(uint8_t window) {
    switch (window) {
        case 1:
            return "main_menu";
        case 2:
            return "playback";
        default:
            return "settings";
    }
}

const char* ShownHint(uint8_t window) {
    switch (window) {
        case 1:
            return "hides after 9 idle seconds; a tap beside it hides it at once";
        case 2:
            return "hides after 9 idle seconds; no stamp packets go out while it shows";
        default:
            return "stays until Save or Quit: it never hides by itself";
    }
}

const char* HiddenHint(uint8_t window) {
    switch (window) {
        case 1:
            return "menu hidden after 9 idle seconds: the next tap shows it again (and presses "
                   "nothing)";
        case 2:
            return "playback bar hidden after 9 idle seconds: the next tap shows it again (and "
                   "presses nothing)";
        default:
            return "settings page hidden: bring the front end forward to show it again";
    }
}

}  // namespace

json InferUiMode(const osdsim::OsdEngine& engine, const FrontEndView& fe) {
    if (!fe.running) {
        return {{"mode", "none"},
                {"page", nullptr},
                {"hint", "the front end is not running: Start Kickstand or restart it"}};
    }
    // Id 0 stands for no window in both variables.
    uint8_t shown = 0;
    uint8_t last = 0;
    uint64_t lastAt = 0;
    for (uint8_t id : osdsim::OsdEngine::kWindowOrder) {
        osdsim::OsdEngine::Window w;
        if (!engine.GetWindow(id, &w)) {
            continue;
        }
        if (w.enabled) {
            shown = id;  // the later window covers the earlier ones
        }
        // A window whose shownAt is 0 never counts as shown. With window 1 at 5000 and window 2 at
        // 9000, both disabled, last ends as 2 and the page is playback.
        if (w.shownAt > lastAt) {
            lastAt = w.shownAt;
            last = id;
        }
    }
    if (shown != 0) {
        return {{"mode", PageOf(shown)}, {"page", PageOf(shown)}, {"hint", ShownHint(shown)}};
    }
    if (last == 0) {
        return {{"mode", "none"},
                {"page", nullptr},
                {"hint",
                 "no page yet: the front end runs in the background; tap the camera icon or "
                 "Start Kickstand"}};
    }
    std::string hint = HiddenHint(last);
    // Suspend is tested first because taps are refused then, whether or not the front end is in
    // the foreground.
    if (fe.suspended) {
        hint = "the unit is suspended: taps are refused until Resume";
    } else if (!fe.foreground) {
        hint =
            "the front end is in the background: tap the camera icon or Start Kickstand to "
            "bring it forward with its page";
    }
    return {{"mode", "hidden"}, {"page", PageOf(last)}, {"hint", hint}};
}

}  // namespace headunit
