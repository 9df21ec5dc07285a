// Until the unit protocol client replaces this file, no simulated unit is
// found.
#include "platform/host/head_unit.h"

namespace plat::host {

HeadUnit* ConnectSimulatedUnit() {
    return nullptr;
}

}  // namespace plat::host
