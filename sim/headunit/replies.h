// The API's answers: JSON, never cached; refusals as {"error": why}.
#pragma once

#include <httplib.h>

#include <string>

#include <nlohmann/json.hpp>

namespace headunit {

inline void Reply(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

inline void Refuse(httplib::Response& res, int status, const std::string& why) {
    Reply(res, status, {{"error", why}});
}

}  // namespace headunit
