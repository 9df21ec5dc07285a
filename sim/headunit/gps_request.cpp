// The body of POST /api/gps, checked before anything acts on it.
#include <nlohmann/json.hpp>

#include "sim/gps/line_garbler.h"
#include "sim/headunit/api_requests.h"
#include "sim/headunit/gps_api.h"

namespace headunit {

using nlohmann::json;

bool ParseGpsRequest(const std::string& body, GpsRequest* out, std::string* error) {
    json o;
    if (!api::ParseObject(body, &o, error)) {
        return false;
    }
    *out = GpsRequest{};
    out->seed = gpssim::LineGarbler::kDefaultSeed;
    for (auto it = o.begin(); it != o.end(); ++it) {
        const json& v = it.value();
        if (it.key() == "plugged" && v.is_boolean()) {
            out->setPlugged = true;
            out->plugged = v.get<bool>();
        } else if (it.key() == "garble" && v.is_number() && v.get<double>() >= 0 &&
                   v.get<double>() <= 1) {
            out->setGarble = true;
            out->garble = v.get<double>();
        } else if (it.key() == "seed" && v.is_number_unsigned()) {
            out->seed = v.get<uint64_t>();
        } else if (it.key() == "plugged" || it.key() == "garble" || it.key() == "seed") {
            *error =
                "\"plugged\" must be true or false, \"garble\" a number from 0 to 1, "
                "\"seed\" a whole number of 0 or more";
            return false;
        } else {
            *error = "unknown key \"" + it.key().substr(0, 64) + "\"";
            return false;
        }
    }
    if (!out->setPlugged && !out->setGarble) {
        *error = "give \"plugged\" or \"garble\"";
        return false;
    }
    if (o.contains("seed") && !out->setGarble) {
        *error = "\"seed\" goes with \"garble\"";
        return false;
    }
    return true;
}

}  // namespace headunit
