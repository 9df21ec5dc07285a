// The camera picture: a road seen through the windscreen, moving, with the
// stamp the module burns into its picture as a dash camera does (date and
// time from the module clock, position and speed from the last position
// report, "REC" while recording, the recording and PLAY or PAUSE in
// playback, "NO GPS" without a fix). Black when there is no picture: the
// owner decides that (module unpowered, picture switched off).
//
// The renderer reads no clock and keeps no state between frames: the same
// input gives the same picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/scene/font.h"

namespace scenesim {

struct Stamp {
    // The module clock.
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // The last position report; without one (hasPosition false) or with its
    // no-fix flag the stamp reads "NO GPS".
    bool hasPosition = false;
    bool noFix = false;
    double latitude = 0;   // signed degrees, negative south
    double longitude = 0;  // negative west
    int speedKnots = 0;    // shown in km/h
    bool recording = false;
    bool inPlayback = false;
    bool playing = false;
    std::string playName;  // the selected recording ("" when none)
    uint64_t playPositionMs = 0;
};

struct SceneInput {
    bool pictureOn = true;  // false: a black frame
    uint64_t unitMs = 0;    // moves the live picture (and blinks the REC dot)
    bool stampOn = true;
    Stamp stamp;
};

class SceneRenderer {
  public:
    static constexpr int kDefaultWidth = 800;
    static constexpr int kDefaultHeight = 480;

    // The font may be null: the picture then carries shapes but no text.
    // It must outlive the renderer.
    explicit SceneRenderer(const BitmapFont* font) : font_(font) {}

    // Fills rgb (width * height * 3 bytes, rows top to bottom, R G B).
    void Render(const SceneInput& in, uint8_t* rgb, int width, int height) const;
    std::vector<uint8_t> Render(const SceneInput& in, int width = kDefaultWidth,
                                int height = kDefaultHeight) const;

    // The stamp's lines as they are drawn (for tests and the page).
    static std::vector<std::string> StampLines(const Stamp& s);
    // The status text in the other corner: "REC", "PLAY ...", "PAUSE ...", "".
    static std::string StatusText(const Stamp& s);

  private:
    const BitmapFont* font_;
};

}  // namespace scenesim
