// A capture file of random bytes through the decoder and its table: every
// entry is printed, the counts add up, nothing is lost.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/dvr-capture-decode/capture_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    camsim::Counters counts;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto bursts = capture::DecodeBytes(bytes, &counts);
    if (bursts.size() != counts.entries ||
        counts.ok + counts.bad + counts.ignored != counts.entries || counts.ignored != 0) {
        std::abort();
    }
    for (const camsim::Burst& b : bursts) {
        if (capture::TableRow(b).empty()) {
            std::abort();
        }
    }
    return 0;
}
