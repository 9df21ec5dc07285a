// The API's answers: JSON, never cached; refusals as {"error": why}.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/headunit/api_requests.h"

namespace headunit {

inline void Reply(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

inline void Refuse(httplib::Response& res, int status, const std::string& why) {
    Reply(res, status, {{"error", why}});
}

// The request's "since" (0 when it has none); false, with the 400 answer
// given, when it is not a count.
inline bool SinceOf(const httplib::Request& req, httplib::Response& res, uint64_t* since) {
    std::string why;
    if (!api::ParseSince(req.get_param_value("since"), since, &why)) {
        Refuse(res, 400, why);
        return false;
    }
    return true;
}

}  // namespace headunit
