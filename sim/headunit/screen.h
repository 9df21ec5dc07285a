// The unit's screen, bottom to top: the home screen, the programs' windows
// (each painted black, as the front end paints its own), the shell's task
// bar while it is shown, the camera picture while the module is powered and
// its picture is on (a video layer over the whole screen), then the OSD
// engine's visible windows. In suspend the screen is dark.
//
// A picture is rendered only when something on it changed since the last
// one (the unit's screen counter, and the camera picture's frame time while
// it is shown), never per request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sim/headunit/unit.h"

namespace headunit {

// Paints everything under the OSD windows.
void ComposeUnderlay(const ScreenInputs& in, CameraPicture* picture, osdsim::Frame* out);
// Underlay, then the OSD windows.
osdsim::Frame ComposeScreen(const ScreenInputs& in, const osdsim::OsdEngine& osd,
                            CameraPicture* picture);
// An 8-bit RGB PNG in memory; empty on failure.
std::string EncodePng(const osdsim::Frame& frame, int compression = 1);

class Screen {
  public:
    Screen(Unit* unit, Changes* changes);
    std::shared_ptr<const osdsim::Frame> Current();
    // PNG bytes of the current picture (encoded once per picture).
    std::string Png();
    uint64_t Renders() const;

  private:
    Unit* unit_;
    Changes* changes_;
    CameraPicture picture_;
    mutable std::mutex mutex_;
    bool have_ = false;
    uint64_t keyCounter_ = 0;
    uint64_t keyFrame_ = 0;
    std::shared_ptr<const osdsim::Frame> frame_;
    std::string png_;
    uint64_t renders_ = 0;
};

}  // namespace headunit
