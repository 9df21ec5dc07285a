/*
 * Carries out a checked GPS request on the running unit: first the source, then the cable, then
 * the line damage, each only if the request sets it. The steps are not undone, so when a later one
 * fails the earlier ones stay in force. The cable involves both the unit's receiver and the serial
 * lines, and their order depends on the direction.
 */
#include "sim/headunit/gps_api.h"

#include "sim/headunit/log.h"
#include "sim/headunit/serial_lines.h"
#include "sim/headunit/unit.h"

namespace headunit {

bool ApplyGpsRequest(const GpsRequest& request, bool unitHasCom1, const std::string& logFolder,
                     Unit* unit, SerialLines* lines, std::string* error) {
    if (request.setSource) {
        // Only a log source has a name, so the drive and silence pass an empty path on to
        // StartGps.
        const std::string log = request.logName.empty() ? "" : logFolder + "/" + request.logName;
        std::string why;
        if (!unit->StartGps(request.source, log, &why)) {
            // The host's path stays out of the answer.
            *error = "the GPS log " + request.logName + " cannot be read";
            Log("gps: %s", why.c_str());
            return false;
        }
        Log("gps: source %s", request.source == gpssim::FeedSource::kDrive ? "the drive"
                              : request.source == gpssim::FeedSource::kNone
                                  ? "none"
                                  : ("log " + request.logName).c_str());
    }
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
        // This is reached only when the port was made, so a failed plug-in does not start the
        // receiver on a line that is not there.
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
