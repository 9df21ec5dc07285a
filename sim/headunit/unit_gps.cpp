// The GPS receiver's cable and line damage, as the API sets them.
#include "sim/headunit/unit.h"

namespace headunit {

void Unit::SetGpsPlugged(bool plugged) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gpsPlugged_ = plugged;
    }
    changes_->Bump(false);
}

void Unit::SetGpsGarble(double rate, uint64_t seed) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gpsGarble_.Set(rate, seed);
    }
    changes_->Bump(false);
}

}  // namespace headunit
