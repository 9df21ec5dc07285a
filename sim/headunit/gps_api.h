// POST /api/gps: the GPS receiver's cable and the damage on its line.
//   {"plugged": false | true}  pulls the cable (Com1 goes away) or puts it back
//   {"garble": R}              damages the receiver's bytes at rate R (0..1,
//                              0 ends it), optionally {"seed": N} for the
//                              generator (the default seed otherwise), so a
//                              run can be repeated
//   {"source": "drive" | "log:NAME" | "none"}
//                              switches the receiver to the synthetic drive,
//                              to the log NAME of the GPS logs' folder, or
//                              to silence, from the unit's time now
// Any of them may come in one body; other keys are refused.
#pragma once

#include <cstdint>
#include <string>

#include "sim/gps/gps_feed.h"

namespace headunit {

class Unit;
class SerialLines;

struct GpsRequest {
    bool setPlugged = false;
    bool plugged = true;
    bool setGarble = false;
    double garble = 0;
    uint64_t seed = 0;
    bool setSource = false;
    gpssim::FeedSource source = gpssim::FeedSource::kNone;
    std::string logName;  // with kLog: a file name in the logs' folder
};

// False (and *error) for a body that is not such a request.
bool ParseGpsRequest(const std::string& body, GpsRequest* out, std::string* error);

// Carries the request out. False (and *error) when it cannot be done now:
// a unit without Com1 has no cable to pull, the new line cannot be made, or
// the log cannot be read. logFolder holds the logs "log:NAME" names.
bool ApplyGpsRequest(const GpsRequest& request, bool unitHasCom1, const std::string& logFolder,
                     Unit* unit, SerialLines* lines, std::string* error);

}  // namespace headunit
