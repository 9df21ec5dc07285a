// POST /api/gps: the GPS receiver's cable and the damage on its line.
//   {"plugged": false | true}  pulls the cable (Com1 goes away) or puts it back
//   {"garble": R}              damages the receiver's bytes at rate R (0..1,
//                              0 ends it), optionally {"seed": N} for the
//                              generator (the default seed otherwise), so a
//                              run can be repeated
// Both may come in one body; other keys are refused.
#pragma once

#include <cstdint>
#include <string>

namespace headunit {

class Unit;
class SerialLines;

struct GpsRequest {
    bool setPlugged = false;
    bool plugged = true;
    bool setGarble = false;
    double garble = 0;
    uint64_t seed = 0;
};

// False (and *error) for a body that is not such a request.
bool ParseGpsRequest(const std::string& body, GpsRequest* out, std::string* error);

// Carries the request out. False (and *error) when it cannot be done now:
// a unit without Com1 has no cable to pull, or the new line cannot be made.
bool ApplyGpsRequest(const GpsRequest& request, bool unitHasCom1, Unit* unit, SerialLines* lines,
                     std::string* error);

}  // namespace headunit
