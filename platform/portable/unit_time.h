// The unit clock's state as HEADUNIT_CLOCK carries it (control.h), shared
// by the backends:
// "SPEED,ANCHOR_NS,EPOCH_MS[,UNIT_MS,STOPPED,GENERATION[,WALL_OFFSET_NS]]".
// WALL_OFFSET_NS is the host's CLOCK_REALTIME minus its CLOCK_MONOTONIC when
// the text was made, for programs that can read only the wall clock (those
// under Wine): they read the host's monotonic time as wall time minus it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/portable/control.h"

namespace plat::host {

std::string FormatClockState(const UnitClockState& state, int64_t wallOffsetNs);
// False when the text is empty or malformed. *hasWallOffset (may be null)
// tells whether the last field was there.
bool ScanClockState(const std::string& text, UnitClockState* state, bool* owned,
                    int64_t* wallOffsetNs, bool* hasWallOffset);

}  // namespace plat::host
