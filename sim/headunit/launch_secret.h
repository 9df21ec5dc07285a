// The secret of one start of the simulator: handed to the programs it
// starts (HEADUNIT_SECRET) and asked of every program that says hello over
// TCP, a port every local user can reach.
#pragma once

#include <string>

namespace headunit {

// 32 hex digits from the kernel's random source; empty when it cannot be
// read (TCP then refuses every hello).
std::string MakeLaunchSecret();

}  // namespace headunit
