/*
 * Judges a request from its headers alone, and the first check that fails sets *status and *why.
 * The Host is checked for every request; the Origin and then the content type only when the method
 * counts as changing the unit. OwnHost compares both the Host and what follows the scheme in the
 * Origin.
 */
#include "sim/headunit/request_origin.h"

#include <strings.h>

namespace headunit {

namespace {

bool OwnHost(const std::string& host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    return strcasecmp(host.c_str(), ("127.0.0.1" + suffix).c_str()) == 0 ||
           strcasecmp(host.c_str(), ("localhost" + suffix).c_str()) == 0;
}

// Names are compared with case, so "get" or an unknown method counts as a change and meets the
// stricter checks.
bool ChangesTheUnit(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

// "application/json", with parameters or not.
bool JsonType(const std::string& type) {
    const std::string media = type.substr(0, type.find(';'));
    size_t end = media.find_last_not_of(" \t");
    const std::string trimmed = end == std::string::npos ? std::string() : media.substr(0, end + 1);
    return strcasecmp(trimmed.c_str(), "application/json") == 0;
}

}  // namespace

bool AllowedCaller(const CallerHeaders& caller, int port, int* status, std::string* why) {
    if (!caller.hasHost || !OwnHost(caller.host, port)) {
        *status = 403;
        *why = "the Host must be 127.0.0.1:" + std::to_string(port) +
               " or localhost:" + std::to_string(port);
        return false;
    }
    if (!ChangesTheUnit(caller.method)) {
        return true;
    }
    static const std::string kScheme = "http://";
    // substr runs only once the scheme has matched, so an origin shorter than it cannot make it
    // throw.
    const bool ownOrigin =
        strncasecmp(caller.origin.c_str(), kScheme.c_str(), kScheme.size()) == 0 &&
        OwnHost(caller.origin.substr(kScheme.size()), port);
    if (caller.hasOrigin && !ownOrigin) {
        *status = 403;
        *why = "requests from another origin are refused";
        return false;
    }
    if (!JsonType(caller.contentType)) {
        *status = 415;
        *why = "the body must be sent as application/json";
        return false;
    }
    return true;
}

}  // namespace headunit
