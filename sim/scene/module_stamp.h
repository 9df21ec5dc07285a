// The stamp the camera module burns in, taken from the emulator's state.
#pragma once

#include "sim/camera/module_emulator.h"
#include "sim/scene/scene.h"

namespace scenesim {

Stamp StampFromModule(const camsim::ModuleState& state);

// The picture of a module in that state: black without power; the owner
// passes whether the "DVR1:" picture switch is on.
SceneInput SceneFromModule(const camsim::ModuleState& state, bool pictureOn);

}  // namespace scenesim
