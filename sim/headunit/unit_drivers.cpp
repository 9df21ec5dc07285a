// The stream drivers a program opens: "DVR1:" (module power, camera
// picture, LED) and "OSD1:" (the OSD engine).
#include "platform/portable/control.h"
#include "sim/headunit/log.h"
#include "sim/headunit/unit.h"
#include "sim/headunit/unit_frames.h"

namespace headunit {

namespace proto = plat::host::proto;

// An unknown name is not a failed request: the reply is Ok and carries device -1. A known name
// gets the next number, stored with the connection that opened it.
proto::Frame Unit::OnDriverOpen(Request& r) {
    proto::DriverOpen m;
    if (!proto::Decode(r.frame.body, &m)) {
        return Undecodable(r);
    }
    int32_t device = -1;
    if (SameText(m.name, "DVR1:") || SameText(m.name, "OSD1:")) {
        device = nextDevice_++;
        devices_[device] =
            Device{r.conn, SameText(m.name, "DVR1:") ? Device::Kind::kDvr : Device::Kind::kOsd};
    }
    Log("program %d: open %s -> %d", r.program.pid, m.name.c_str(), device);
    return Ok(r, proto::EncodeI32(device));
}

proto::Frame Unit::OnDriverIoControl(Request& r) {
    plat::host::DriverRequest m;
    if (!proto::Decode(r.frame.body, &m)) {
        return Undecodable(r);
    }
    auto it = devices_.find(m.device);
    // A device belongs to the connection that opened it, so another program that guesses the
    // number is refused just as for a device that does not exist.
    if (it == devices_.end() || it->second.conn != r.conn) {
        Log("program %d: request 0x%x on device %d, which it has not open", r.program.pid, m.code,
            m.device);
        return Refuse(r, proto::Status::kFailed);
    }
    plat::host::DriverReply reply;
    if (it->second.kind == Device::Kind::kDvr) {
        const uint64_t now = Now();
        // The values before the request are kept so that only a real change is logged, not each
        // repeated set.
        const bool powerBefore = dvr_.power();
        const bool displayBefore = dvr_.display();
        reply = dvr_.Handle(m, static_cast<int64_t>(now));
        // The camera follows the power state the module reports after the request, and only if the
        // request succeeded.
        if (reply.ok && m.code == sim::DvrDevice::kSetPower) {
            camera_.SetPower(dvr_.power(), now);
        }
        if (powerBefore != dvr_.power()) {
            Log("module power %s", dvr_.power() ? "on" : "off");
        }
        if (displayBefore != dvr_.display()) {
            Log("camera picture %s", dvr_.display() ? "on" : "off");
        }
        ScreenChanged();
    } else {
        reply = osd_.Execute(m);
        for (const std::string& why : osd_.TakeRefusals()) {
            Log("OSD1: refused %s", why.c_str());
        }
        // Reading a cell attribute leaves the picture as it was. Any other code counts as a screen
        // change, even one the engine refused.
        if (m.code != osdsim::OsdEngine::kGetCellAttr) {
            ScreenChanged();
        }
        uint32_t bits = 0;
        // With windows 1 and 4 enabled the bits come to 5. A mark is noted only when this sum
        // differs from the last one, so plain drawing adds none.
        for (uint8_t id : osdsim::OsdEngine::kWindowOrder) {
            osdsim::OsdEngine::Window w;
            if (osd_.GetWindow(id, &w) && w.enabled) {
                bits |= id;  // the ids are bits: 1, 2, 4
            }
        }
        if (bits != osdWindowBits_) {
            osdWindowBits_ = bits;
            marks_.Note(PathMarks::Kind::kOsdWindows, bits);
        }
    }
    // The reply never exceeds the room the program gave: 16 bytes for an outSize of 4 are cut to
    // the first 4.
    if (reply.out.size() > m.outSize) {
        reply.out.resize(m.outSize);
    }
    return Ok(r, proto::Encode(reply));
}

proto::Frame Unit::OnDriverClose(Request& r) {
    int32_t device;
    if (!proto::DecodeI32(r.frame.body, &device)) {
        return Undecodable(r);
    }
    auto it = devices_.find(device);
    if (it == devices_.end() || it->second.conn != r.conn) {
        return Refuse(r, proto::Status::kFailed);
    }
    devices_.erase(it);
    return Ok(r);
}

}  // namespace headunit
