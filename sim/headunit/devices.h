// The device models of the unit (sim/camera, sim/gps, sim/scene) as the API
// shows them, and the camera picture with its stamp font.
#pragma once

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "sim/camera/module_emulator.h"
#include "sim/gps/gps_feed.h"
#include "sim/gps/line_garbler.h"
#include "sim/osd/frame.h"
#include "sim/scene/scene.h"

namespace headunit {

// The camera module's share of the "module" object: recording, playback,
// playing, sound, flicker, language, clock, position, recordings, locked.
void FillModuleState(const camsim::ModuleState& s, nlohmann::json* module);
// {"bursts", "bad", "ignored", "entries"}
nlohmann::json PacketCounts(const camsim::Counters& c);
nlohmann::json BurstsJson(const std::vector<camsim::Burst>& bursts, size_t limit);
nlohmann::json GpsJson(const gpssim::GpsFeed& feed, bool suspended, bool plugged,
                       const gpssim::LineGarbler& garble);

// The font of the camera's stamp and of the home screen's labels; read
// once from the font package (without it there is no text).
const scenesim::BitmapFont* UnitFont();

// The camera picture: the scene renderer with the stamp's font, which is
// read once from the font package (without it the stamp has no text).
class CameraPicture {
  public:
    CameraPicture();
    void Paint(osdsim::Frame* frame, const scenesim::SceneInput& in) const;
    // Unit milliseconds between two pictures that differ.
    static constexpr uint64_t kFrameMs = 100;

  private:
    scenesim::SceneRenderer renderer_;
};

}  // namespace headunit
