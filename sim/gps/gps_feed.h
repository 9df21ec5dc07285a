// The GPS receiver on "Com1:": the bytes it sends, paced as a 4800 baud
// 8N1 line carries them (480 bytes a second of unit time), from one of
// three sources:
// - a recorded log, replayed line by line: lines starting with "#" are
//   comments and never sent, every line goes out with CR LF (kept or added),
//   the bytes in between exactly as recorded (noise included); at the end it
//   starts again from the top. The line runs at full speed, back to back;
// - a synthetic drive (synthetic_drive.h): an RMC and a GGA sentence at each
//   second of unit time, the line idle in between;
// - nothing.
// The feed also reads back what it sent (RMC and GGA with a good checksum)
// to report the last fix and a short track of valid positions for the page's
// map. Nothing here reads a clock: the owner asks for what is due by a unit
// time, which should not go backwards (an earlier time counts as the latest).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/gps/synthetic_drive.h"

namespace gpssim {

struct Fix {
    bool known = false;        // some RMC or GGA has been sent
    char status = 0;           // 'A' valid, 'V' not (from the last RMC, else GGA)
    bool hasPosition = false;  // latitude and longitude hold a reported position
    double latitude = 0;       // signed degrees, the last reported
    double longitude = 0;
    double knots = 0;     // the last reported speed over ground
    int satellites = -1;  // from the last GGA; -1 when unknown
    std::string utc;      // the last time field, as sent ("003000.00")
    uint64_t unitMs = 0;  // when the sentence's last byte went out
};

struct TrackPoint {
    double latitude = 0;
    double longitude = 0;
    uint64_t unitMs = 0;
};

enum class FeedSource { kNone, kLog, kDrive };

class GpsFeed {
  public:
    static constexpr uint64_t kBytesPerSecond = 480;
    // A call never returns more than this; what was due before is dropped,
    // as a line nobody read would have lost it (about 10 s of line time).
    static constexpr uint64_t kMaxCatchUpBytes = 4800;
    // Valid positions kept for the map.
    static constexpr size_t kTrackPoints = 600;
    // A log larger than this is refused.
    static constexpr size_t kMaxLogBytes = 64u << 20;

    // A receiver that sends nothing.
    GpsFeed() = default;
    // Replays the log's text. A log without a single line to send behaves as
    // a silent receiver. The line starts at startMs.
    static GpsFeed Replay(const std::string& logText, uint64_t startMs = 0);
    // The same from a file; false (and *error) when it cannot be read or is
    // too large.
    static bool ReplayFile(const std::string& path, GpsFeed* out, std::string* error,
                           uint64_t startMs = 0);
    // The synthetic drive; its first epoch goes out at startMs.
    static GpsFeed Drive(const DriveOptions& options = DriveOptions(), uint64_t startMs = 0);

    // The bytes that should have gone out by unitMs and have not yet been
    // returned.
    std::string BytesDue(uint64_t unitMs);

    FeedSource Source() const { return source_; }
    const Fix& LastFix() const { return fix_; }
    std::vector<TrackPoint> Track() const { return {track_.begin(), track_.end()}; }
    uint64_t BytesSent() const { return sent_; }
    // Line time skipped by catch-up, in bytes.
    uint64_t BytesDropped() const { return dropped_; }
    // Lines of the replayed log that are sent (comments left out).
    size_t LogLines() const { return lines_.size(); }

  private:
    bool NextChunk(uint64_t slotsDue);
    void LineSent(const std::string& line, uint64_t slot);
    void SkipTo(uint64_t slot);
    uint64_t SlotTime(uint64_t slot) const;

    FeedSource source_ = FeedSource::kNone;
    uint64_t startMs_ = 0;
    uint64_t slot_ = 0;  // byte slots of the line used so far
    uint64_t sent_ = 0;
    uint64_t dropped_ = 0;

    // What is being sent now, and how far.
    std::string pending_;
    size_t pendingPos_ = 0;
    // The line being assembled for the read-back (bounded).
    std::string readBack_;

    // Log replay.
    std::vector<std::string> lines_;  // each with its CR LF
    uint64_t loopBytes_ = 0;
    size_t nextLine_ = 0;

    // Synthetic drive.
    SyntheticDrive drive_;

    Fix fix_;
    bool sawRmc_ = false;
    std::deque<TrackPoint> track_;
};

}  // namespace gpssim
