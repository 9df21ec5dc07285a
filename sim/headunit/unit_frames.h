// Small pieces the unit's request handlers share.
#pragma once

#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/portable/unit_protocol.h"

namespace headunit {

// An event frame for a program (id 0: not the reply to a request).
inline plat::host::proto::Frame EventFrame(plat::host::proto::Op op, std::vector<uint8_t> body) {
    plat::host::proto::Frame f;
    f.op = static_cast<uint16_t>(op);
    f.id = 0;
    f.body = std::move(body);
    return f;
}

// Names on the unit (drivers, window classes, files) ignore letter case.
inline bool SameText(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

}  // namespace headunit
