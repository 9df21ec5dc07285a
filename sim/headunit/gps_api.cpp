#include "sim/headunit/gps_api.h"

#include "sim/headunit/log.h"
#include "sim/headunit/serial_lines.h"
#include "sim/headunit/unit.h"

namespace headunit {

bool ApplyGpsRequest(const GpsRequest& request, bool unitHasCom1, Unit* unit, SerialLines* lines,
                     std::string* error) {
    if (request.setPlugged) {
        if (!unitHasCom1) {
            *error = "the unit has no GPS port";
            return false;
        }
        // Unplugged, the receiver stops before its port goes; plugged in,
        // the port is there before the receiver sends.
        if (!request.plugged) {
            unit->SetGpsPlugged(false);
        }
        if (!lines->SetCom1Plugged(request.plugged, error)) {
            return false;
        }
        if (request.plugged) {
            unit->SetGpsPlugged(true);
        }
        Log("gps: cable %s", request.plugged ? "plugged in" : "pulled");
    }
    if (request.setGarble) {
        unit->SetGpsGarble(request.garble, request.seed);
        Log("gps: line damage at rate %g (seed %llu)", request.garble,
            static_cast<unsigned long long>(request.seed));
    }
    return true;
}

}  // namespace headunit
