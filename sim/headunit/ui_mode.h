// The front end's page mode as the unit can tell it from the outside: which
// OSD window shows, or which one was shown last and is hidden now, with a
// line that says what the next tap does. The front end has no channel for
// its mode; this is inferred from the OSD engine alone.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/osd/osd_engine.h"

namespace headunit {

struct FrontEndView {
    bool running = false;
    bool foreground = false;  // its window is shown with a size
    bool suspended = false;   // the unit is
};

// {"mode": "main_menu" | "playback" | "settings" | "hidden" | "none",
//  "page": the page shown or hidden ("main_menu", ...) or null, "hint"}
nlohmann::json InferUiMode(const osdsim::OsdEngine& engine, const FrontEndView& frontEnd);

}  // namespace headunit
