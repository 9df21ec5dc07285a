// The unit protocol's messages of the unit's clock: the clock's state,
// idle queries and reports.
#include <cmath>
#include <cstring>

#include "platform/portable/unit_protocol.h"

namespace plat::host::proto {

// Turns the three clock messages into frame bodies and back. Each Encode writes its fields through
// a Writer in a fixed order, and the matching Decode reads them through a Reader in that same
// order, so a field added or moved on one side must change on the other too. A Decode that returns
// false may already have changed *m.
std::vector<uint8_t> Encode(const ClockEvent& m) {
    Writer w;
    w.U64(m.generation);
    w.U8(m.stopped ? 1 : 0);
    // The speed travels as the raw 64 bits of the double, so no digits are lost as they would be
    // in text.
    uint64_t speedBits = 0;
    std::memcpy(&speedBits, &m.speed, sizeof speedBits);
    w.U64(speedBits);
    w.U64(static_cast<uint64_t>(m.anchorNs));
    w.U64(static_cast<uint64_t>(m.anchorUnitMs));
    w.U64(static_cast<uint64_t>(m.epochMs));
    return std::move(w.bytes());
}

bool Decode(const std::vector<uint8_t>& body, ClockEvent* m) {
    Reader r(body);
    uint8_t stopped = 0;
    uint64_t speedBits = 0;
    uint64_t anchorNs = 0;
    uint64_t anchorUnitMs = 0;
    uint64_t epochMs = 0;
    // Reads stop at the first failure. A flag byte above 1 is refused, and Done() refuses leftover
    // bytes.
    if (!r.U64(&m->generation) || !r.U8(&stopped) || stopped > 1 || !r.U64(&speedBits) ||
        !r.U64(&anchorNs) || !r.U64(&anchorUnitMs) || !r.U64(&epochMs) || !r.Done()) {
        return false;
    }
    double speed = 0;
    std::memcpy(&speed, &speedBits, sizeof speed);
    // A reading below zero or a speed that is no number cannot be a clock.
    if (!(speed > 0) || !std::isfinite(speed) || static_cast<int64_t>(anchorUnitMs) < 0) {
        return false;
    }
    m->stopped = stopped == 1;
    m->speed = speed;
    m->anchorNs = static_cast<int64_t>(anchorNs);
    m->anchorUnitMs = static_cast<int64_t>(anchorUnitMs);
    // Signed values cross as unsigned bits: an epochMs of -1 travels as 0xFFFFFFFFFFFFFFFF and
    // comes back as -1.
    m->epochMs = static_cast<int64_t>(epochMs);
    return true;
}

std::vector<uint8_t> Encode(const IdleQuery& m) {
    Writer w;
    w.U32(m.query);
    w.U8(m.freeze ? 1 : 0);
    return std::move(w.bytes());
}

bool Decode(const std::vector<uint8_t>& body, IdleQuery* m) {
    Reader r(body);
    uint8_t freeze = 0;
    if (!r.U32(&m->query) || !r.U8(&freeze) || freeze > 1 || !r.Done()) {
        return false;
    }
    m->freeze = freeze == 1;
    return true;
}

std::vector<uint8_t> Encode(const IdleReport& m) {
    Writer w;
    w.U32(m.query);
    w.U64(m.generation);
    w.U8(m.idle ? 1 : 0);
    w.U8(m.frozen ? 1 : 0);
    w.U64(m.deadline);
    // With busy empty the body is 4 + 8 + 1 + 1 + 8 + 4 = 26 bytes.
    w.String(m.busy);
    return std::move(w.bytes());
}

bool Decode(const std::vector<uint8_t>& body, IdleReport* m) {
    Reader r(body);
    uint8_t idle = 0;
    uint8_t frozen = 0;
    if (!r.U32(&m->query) || !r.U64(&m->generation) || !r.U8(&idle) || idle > 1 || !r.U8(&frozen) ||
        frozen > 1 || !r.U64(&m->deadline) || !r.String(&m->busy) || !r.Done()) {
        return false;
    }
    m->idle = idle == 1;
    m->frozen = frozen == 1;
    return true;
}

}  // namespace plat::host::proto
