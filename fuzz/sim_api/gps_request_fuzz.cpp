// The body of the GPS receiver's request over arbitrary text: nothing may
// crash or throw; an accepted body asks for something within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/headunit/gps_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    headunit::GpsRequest r;
    std::string why;
    if (headunit::ParseGpsRequest(body, &r, &why) &&
        ((!r.setPlugged && !r.setGarble && !r.setSource) || !(r.garble >= 0 && r.garble <= 1) ||
         r.logName.find('/') != std::string::npos)) {
        std::abort();
    }
    return 0;
}
