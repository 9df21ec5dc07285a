// The body of POST /api/gps, checked before anything acts on it.
#include <nlohmann/json.hpp>

#include "sim/gps/line_garbler.h"
#include "sim/headunit/api_requests.h"
#include "sim/headunit/gps_api.h"

namespace headunit {

using nlohmann::json;

namespace {

// A log's name is a plain file name: no folder, no way out of the logs'
// folder.
bool PlainFileName(const std::string& name) {
    // Refusing a leading dot rules out "." and ".." as well as hidden files, and the character set
    // below has no slash, so the name cannot lead out of the folder it is joined to.
    if (name.empty() || name.size() > 128 || name[0] == '.') {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Sets the source fields of the request. After a false result they may be half set, which is
// harmless as ParseGpsRequest then refuses the whole body.
bool ParseSource(const std::string& source, GpsRequest* out, std::string* error) {
    out->setSource = true;
    if (source == "drive") {
        out->source = gpssim::FeedSource::kDrive;
        return true;
    }
    if (source == "none") {
        out->source = gpssim::FeedSource::kNone;
        return true;
    }
    const std::string prefix = "log:";
    // For "log:trip.txt" the first four characters match and "trip.txt" is checked and kept.
    // "log:" alone leaves an empty name, which is refused.
    if (source.compare(0, prefix.size(), prefix) == 0 &&
        PlainFileName(source.substr(prefix.size()))) {
        out->source = gpssim::FeedSource::kLog;
        out->logName = source.substr(prefix.size());
        return true;
    }
    *error = "\"source\" is \"drive\", \"none\" or \"log:NAME\" (a file name of the GPS logs)";
    return false;
}

}  // namespace

bool ParseGpsRequest(const std::string& body, GpsRequest* out, std::string* error) {
    json o;
    if (!api::ParseObject(body, &o, error)) {
        return false;
    }
    *out = GpsRequest{};
    // The default is set before the keys are read, so a "seed" in the body replaces it and a body
    // without one gives a repeatable run.
    out->seed = gpssim::LineGarbler::kDefaultSeed;
    for (auto it = o.begin(); it != o.end(); ++it) {
        const json& v = it.value();
        // Each branch tests the key and its type together. A known key with a wrong value thus
        // falls through to the message about values, and only a key of another name is called
        // unknown.
        if (it.key() == "plugged" && v.is_boolean()) {
            out->setPlugged = true;
            out->plugged = v.get<bool>();
        } else if (it.key() == "garble" && v.is_number() && v.get<double>() >= 0 &&
                   v.get<double>() <= 1) {
            out->setGarble = true;
            out->garble = v.get<double>();
        } else if (it.key() == "seed" && v.is_number_unsigned()) {
            // Only a whole number without a sign passes: 7 is taken, while -1 and 7.0 are refused.
            out->seed = v.get<uint64_t>();
        } else if (it.key() == "source" && v.is_string()) {
            if (!ParseSource(v.get<std::string>(), out, error)) {
                return false;
            }
        } else if (it.key() == "plugged" || it.key() == "garble" || it.key() == "seed" ||
                   it.key() == "source") {
            *error =
                "\"plugged\" must be true or false, \"garble\" a number from 0 to 1, "
                "\"seed\" a whole number of 0 or more, \"source\" a text";
            return false;
        } else {
            *error = "unknown key \"" + it.key().substr(0, 64) + "\"";
            return false;
        }
    }
    if (!out->setPlugged && !out->setGarble && !out->setSource) {
        *error = "give \"plugged\", \"garble\" or \"source\"";
        return false;
    }
    // Checked after the loop, since the keys may come in any order and "garble" may not have been
    // seen yet when "seed" is read.
    if (o.contains("seed") && !out->setGarble) {
        *error = "\"seed\" goes with \"garble\"";
        return false;
    }
    return true;
}

}  // namespace headunit
