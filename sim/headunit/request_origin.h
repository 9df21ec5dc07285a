// Who may talk to the API: a request must name this server as its Host
// (127.0.0.1 or localhost with the port), and a request that changes the
// unit must carry a JSON body and come from no other origin than the page's
// own. This keeps pages of other sites, which a browser lets post forms and
// plain text anywhere, and names that resolve to this machine from acting on
// the unit.
#pragma once

#include <string>

namespace headunit {

struct CallerHeaders {
    std::string method;
    bool hasHost = false;
    std::string host;
    bool hasOrigin = false;
    std::string origin;
    std::string contentType;
};

// True when the request may go on; else *status (403 or 415) and *why.
bool AllowedCaller(const CallerHeaders& caller, int port, int* status, std::string* why);

}  // namespace headunit
