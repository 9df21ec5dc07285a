// The receiver of the head unit's events in this process: taps and focus
// changes become messages of the main window, power records go to the
// queues that asked for them. The unit in use always has it as its sink.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/portable/head_unit.h"

namespace plat::host {

HeadUnitEvents* TheEventSink();

// Hands a power notification record to every queue whose registration asks
// for its kind (power.cpp).
void DeliverPowerRecord(const std::vector<uint8_t>& record);

}  // namespace plat::host
