// The API's request parsers over arbitrary text: the first byte picks the
// request, the rest is its body (or the caller's headers, one a line).
// Nothing may crash or throw; an accepted body stays within the bounds the
// parsers promise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/headunit/api_requests.h"
#include "sim/headunit/request_origin.h"

namespace api = headunit::api;

// Uses the first byte, modulo 12, to send the rest of the input to one request parser. The strings
// a, b and why are shared outputs, and results are examined only after a parser has accepted the
// body, since a refusal promises nothing about them. The caller check is the exception: there the
// refusal is tested, by its status. A broken promise aborts; cases without a condition look only
// for crashes and exceptions.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string why;
    std::string a;
    std::string b;
    switch (data[0] % 12) {
        case 0: {
            api::TouchRequest t;
            if (api::ParseTap(body, &t, &why) && (t.x < 0 || t.y < 0 || t.x > 65535)) {
                std::abort();
            }
            break;
        }
        case 1: {
            api::TouchRequest t;
            api::ParseTouch(body, &t, &why);
            break;
        }
        case 2:
            // Acceptance leaves just these two words possible, so code behind the parser need not
            // handle a third.
            if (api::ParsePower(body, &a, &why) && a != "suspend" && a != "resuming") {
                std::abort();
            }
            break;
        case 3:
            if (api::ParseLaunch(body, &a, &b, &why) && b.size() > api::kMaxText) {
                std::abort();
            }
            break;
        case 4:
            api::ParseSignal(body, &a, &why);
            break;
        case 5:
            api::ParseFocus(body, &a, &why);
            break;
        case 6: {
            int button = 0;
            if (api::ParseAnswer(body, &button, &why) && (button < 1 || button > 7)) {
                std::abort();
            }
            break;
        }
        case 7: {
            std::vector<api::IniChange> changes;
            // An accepted body must hold at least one change, so an empty list counts as a failure
            // just as one over kMaxEntries does.
            if (api::ParseSettings(body, &changes, &why) &&
                (changes.empty() || changes.size() > api::kMaxEntries)) {
                std::abort();
            }
            break;
        }
        case 8: {
            std::vector<api::RegistryChange> changes;
            if (api::ParseRegistry(body, &changes, &why)) {
                for (const api::RegistryChange& c : changes) {
                    // A newline inside an entry would let one change pass for two lines.
                    if (c.entry.find('\n') != std::string::npos) {
                        std::abort();
                    }
                }
            }
            break;
        }
        case 9: {
            // Method, Host, Origin and Content-Type, one a line.
            headunit::CallerHeaders caller;
            std::string* fields[] = {&caller.method, &caller.host, &caller.origin,
                                     &caller.contentType};
            size_t at = 0;
            for (std::string* field : fields) {
                const size_t end = std::min(body.find('\n', at), body.size());
                // Missing lines leave their fields empty. For "GET\nlocalhost\n", 14 characters
                // long, the third field starts at 14 and is an empty substring; the fourth would
                // start at 15, where substr would throw.
                if (at <= body.size()) {
                    *field = body.substr(at, end - at);
                }
                at = end + 1;
            }
            // An empty line stands for an absent header, so a header that is present but empty is
            // not tried here.
            caller.hasHost = !caller.host.empty();
            caller.hasOrigin = !caller.origin.empty();
            int status = 0;
            // A refusal must set status to 403 or 415; the initial 0 makes one that forgets to set
            // it abort.
            if (!headunit::AllowedCaller(caller, 8480, &status, &why) && status != 403 &&
                status != 415) {
                std::abort();
            }
            break;
        }
        case 10:
            if (api::TargetPathsIn(body, "/d").find("/d/") != std::string::npos) {
                std::abort();
            }
            break;
        // Only the remainder 11 arrives here.
        default: {
            uint64_t since = 0;
            api::ParseSince(body, &since, &why);
            break;
        }
    }
    return 0;
}
