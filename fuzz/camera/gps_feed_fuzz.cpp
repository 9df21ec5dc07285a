// The GPS feed replaying a random log, asked for its bytes at random times,
// and the sentence reader over every line of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/gps/gps_feed.h"
#include "sim/gps/nmea_sentence.h"

namespace {

// Puts the same text through two readers. First it is cut at line ends and each accepted sentence
// must have coordinates in range and a known kind; then a feed replays it while t moves forward,
// and the bytes handed out are summed against the feed's own counters. The first two input bytes
// set the pace and the number of calls.
void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint64_t step = 1 + static_cast<uint64_t>(data[0]) * 37;
    const int calls = 1 + data[1] % 16;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        gpssim::SentenceFields f;
        if (gpssim::ReadSentence(text.substr(pos, end - pos), &f)) {
            Check(f.latitude >= -90 && f.latitude <= 90);
            Check(f.longitude >= -180 && f.longitude <= 180);
            Check(f.kind != gpssim::SentenceFields::kOther);
        }
        pos = end + 1;
    }

    gpssim::GpsFeed feed = gpssim::GpsFeed::Replay(text, data[0]);
    uint64_t t = 0;
    uint64_t total = 0;
    for (int k = 0; k < calls; ++k) {
        // Each fifth call jumps 301 steps, to provoke catching up: with data[0] at 10 the step is
        // 371 and the jump 111671.
        t += step * (1 + (k % 5 == 4 ? 300 : 0));
        const std::string out = feed.BytesDue(t);
        Check(out.size() <= gpssim::GpsFeed::kMaxCatchUpBytes);
        total += out.size();
        Check(feed.Track().size() <= gpssim::GpsFeed::kTrackPoints);
    }
    Check(total == feed.BytesSent());
    // Before the start time the unsigned subtraction would wrap to a huge allowance.
    if (t >= data[0]) {
        const uint64_t elapsed = t - data[0];
        Check(feed.BytesSent() + feed.BytesDropped() <=
              elapsed * gpssim::GpsFeed::kBytesPerSecond / 1000);
    }
    return 0;
}
