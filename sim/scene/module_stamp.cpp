/*
 * Copies the module's state into the values that a scene is drawn from. SceneFromModule builds on
 * StampFromModule and fills the stamp even when the picture is off.
 */
#include "sim/scene/module_stamp.h"

namespace scenesim {

Stamp StampFromModule(const camsim::ModuleState& m) {
    Stamp s;
    s.year = m.clock.year;
    s.month = m.clock.month;
    s.day = m.clock.day;
    s.hour = m.clock.hour;
    s.minute = m.clock.minute;
    s.second = m.clock.second;
    s.hasPosition = m.hasPosition;
    s.noFix = m.position.noFix;
    s.latitude = m.position.latitude;
    s.longitude = m.position.longitude;
    s.speedKnots = m.position.speedKnots;
    s.recording = m.recording;
    s.inPlayback = m.inPlayback;
    s.playing = m.playing;
    // The range is tested before indexing, so a selection outside the card leaves playName at its
    // default.
    if (m.inPlayback && m.selected >= 0 && static_cast<size_t>(m.selected) < m.card.size()) {
        s.playName = m.card[static_cast<size_t>(m.selected)].name;
    }
    s.playPositionMs = m.playPositionMs;
    return s;
}

SceneInput SceneFromModule(const camsim::ModuleState& state, bool pictureOn) {
    SceneInput in;
    // Power wins over the switch: an unpowered module has no picture.
    in.pictureOn = pictureOn && state.powered;
    in.unitMs = state.nowMs;
    in.stamp = StampFromModule(state);
    return in;
}

}  // namespace scenesim
