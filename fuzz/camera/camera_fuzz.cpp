// The camera module emulator fed random bytes, random time steps, power
// switching and flushes. It must not crash, its counters must add up, its
// log must stay bounded and its state consistent after every step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sim/camera/module_emulator.h"

namespace {

// Turns the input into one emulator's run: four bytes set its options, then each op byte picks by
// its top three bits raw bytes, a packet burst, a step of time, a power switch, a flush or a
// sequence reset. The time t is shared by these steps and never goes back. CheckModule runs after
// each finished step and again after the closing flush, and Check aborts on a false condition so
// that the fuzzer records a crash.
void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void CheckModule(const camsim::ModuleEmulator& m) {
    const camsim::Counters& c = m.Count();
    Check(c.ok + c.bad + c.ignored == c.entries);
    Check(c.bursts <= c.entries);
    Check(m.Log().size() <= m.Options().maxLog);
    Check(m.Log().empty() || m.Log().back().n == c.entries);
    // Entry numbers have no gaps and end at the total, so trimming may drop only the oldest: a
    // full log with maxLog 4 after 10 entries holds 7 to 10.
    for (size_t i = 1; i < m.Log().size(); ++i) {
        Check(m.Log()[i].n == m.Log()[i - 1].n + 1);
    }
    const camsim::ModuleState& s = m.State();
    // Made signed because the indexes can be negative: -1 compared with an unsigned size would
    // become a huge number and fail the checks below.
    const int cards = static_cast<int>(s.card.size());
    Check(s.card.size() <= m.Options().cardCapacity);
    Check(s.recording == (s.recordingIndex >= 0));
    Check(s.recordingIndex < cards && s.selected < cards);
    Check(!s.playing || (s.inPlayback && s.selected >= 0));
    Check(s.powered || (!s.recording && !s.inPlayback));
    Check(!(s.recording && s.inPlayback));
    if (s.selected >= 0) {
        Check(s.playPositionMs <= s.card[static_cast<size_t>(s.selected)].lengthMs);
    }
    Check(camsim::IsValid(s.clock) || s.clock.year > 2255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    camsim::ModuleOptions o;
    o.maxLog = 1 + data[0] % 32;
    o.quietGapMs = data[1] % 80;
    o.cardCapacity = 1 + data[2] % 8;
    o.segmentMs = 1 + static_cast<uint64_t>(data[3]) * 500;
    o.recordOnPowerUp = (data[3] & 1) != 0;
    camsim::ModuleEmulator m(o);
    uint64_t t = 0;
    size_t i = 4;
    while (i < size) {
        const uint8_t op = data[i++];
        switch (op >> 5) {
            case 0:
            case 1:
            case 2: {
                // Raw bytes from the line.
                const size_t n = std::min<size_t>((op & 0x1F) + 1, size - i);
                m.Feed(data + i, n, t);
                i += n;
                break;
            }
            case 3: {
                // A well-framed packet, sent as a burst of a few copies.
                if (i + 2 > size) {
                    return 0;
                }
                const uint8_t code = static_cast<uint8_t>(data[i++] % 20 * 3);
                const size_t payload = camsim::PayloadBytes(code);
                uint8_t p[camsim::kMaxPacketBytes] = {camsim::kPacketStart, code};
                for (size_t k = 0; k < payload; ++k) {
                    p[2 + k] = i < size ? data[i++] : 0;
                }
                // The checksum covers the code and the payload but not the start byte, so a
                // payload of 3 sums 4 bytes and the whole packet takes 7.
                p[2 + payload] = camsim::Checksum(p + 1, 1 + payload);
                p[3 + payload] = camsim::kPacketEnd;
                const int copies = 1 + (op & 7);
                for (int k = 0; k < copies; ++k) {
                    m.Feed(p, payload + 4, t);
                    // quietGapMs lies between 0 and 79, so copies 10 apart fall on either side of
                    // it, depending on the input.
                    t += 10;
                }
                break;
            }
            case 4:
                t += static_cast<uint64_t>(op & 0x1F) * (i < size ? data[i++] : 1);
                m.Advance(t);
                break;
            case 5:
                t += static_cast<uint64_t>(op & 0x1F) << 14;
                m.Advance(t);
                break;
            case 6:
                m.SetPower((op & 1) != 0, t);
                break;
            default:
                if (op & 1) {
                    m.Flush(t);
                } else {
                    m.ResetSequence();
                }
                break;
        }
        CheckModule(m);
    }
    // Steps well past the longest quiet gap of 79 before the last flush.
    m.Flush(t + 1000);
    CheckModule(m);
    return 0;
}
