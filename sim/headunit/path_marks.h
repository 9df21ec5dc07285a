// Where a request spends its time on its way through the unit: host
// timestamps (CLOCK_MONOTONIC, the clock a benchmark on this host reads
// too) of the points a tap passes, kept in a bounded ring for the bench's
// GET /api/marks. Noting a mark takes one short lock and no allocation.
#pragma once

#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace headunit {

class PathMarks {
  public:
    enum class Kind : uint8_t {
        kTapIn,       // POST /api/tap reached its handler
        kTouchOut,    // a touch event went to a program (detail: 1 down, 0 up)
        kRequestIn,   // a program's request was taken off its connection (detail: op)
        kReplyOut,    // its reply went out (detail: op)
        kLineIn,      // bytes a program wrote to COM4 were read (detail: count, command << 16)
        kOsdWindows,  // the OSD's enabled windows changed (detail: their bits)
        kEventOut,    // an event-stream summary was written (detail: OSD window bits)
    };
    struct Mark {
        uint64_t n = 0;  // 1, 2, ... in the order noted
        uint64_t ns = 0;
        Kind kind = Kind::kTapIn;
        uint32_t detail = 0;
    };
    static constexpr size_t kKept = 4096;

    static uint64_t NowNs() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
    }

    void Note(Kind kind, uint32_t detail = 0) {
        const uint64_t ns = NowNs();
        std::lock_guard<std::mutex> lock(mutex_);
        Mark& m = ring_[next_ % kKept];
        m.n = ++next_;
        m.ns = ns;
        m.kind = kind;
        m.detail = detail;
    }
    // The marks after mark number since that the ring still holds, oldest
    // first, at most limit of them.
    std::vector<Mark> Since(uint64_t since, size_t limit) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t oldest = next_ > kKept ? next_ - kKept : 0;
        std::vector<Mark> out;
        for (uint64_t n = since > oldest ? since : oldest; n < next_ && out.size() < limit; ++n) {
            out.push_back(ring_[n % kKept]);
        }
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::array<Mark, kKept> ring_{};
    uint64_t next_ = 0;
};

// The kind's name in the bench's answer.
inline const char* MarkName(PathMarks::Kind kind) {
    switch (kind) {
        case PathMarks::Kind::kTapIn:
            return "tap_in";
        case PathMarks::Kind::kTouchOut:
            return "touch_out";
        case PathMarks::Kind::kRequestIn:
            return "request_in";
        case PathMarks::Kind::kReplyOut:
            return "reply_out";
        case PathMarks::Kind::kLineIn:
            return "line_in";
        case PathMarks::Kind::kOsdWindows:
            return "osd_windows";
        case PathMarks::Kind::kEventOut:
            return "event_out";
    }
    return "?";
}

}  // namespace headunit
