// Fuzzes the OSD bitmap loader with whole files: the file is written under
// a temporary disk, then read as the pages read it (header, buffer of the
// size the header gives, conversion), and converted again into buffers one
// tile too small and one tile too large, which must be refused. Nothing may
// be written past the size given, and every tile byte keeps bits 7-6 clear.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "osd/osd_bitmap.h"
#include "platform/portable/control.h"

namespace {

std::string gFile;
const char kTarget[] = "\\fuzz.bmp";

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

bool Canary(const std::vector<uint8_t>& b, size_t from) {
    for (size_t i = from; i < b.size(); ++i) {
        if (b[i] != 0xA5) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/qz-fuzz-bitmap-XXXXXX";
    const char* root = mkdtemp(pattern);
    Check(root != nullptr);
    plat::host::SetDiskRoot(root);
    gFile = std::string(root) + "/fuzz.bmp";
    plat::host::CaptureTraces(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::open(gFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Check(fd >= 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        Check(n > 0);
        done += static_cast<size_t>(n);
    }
    ::close(fd);

    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bits = 0;
    uint32_t offset = 0;
    if (ReadOSDBmpHeader(kTarget, &width, &height, &bits, &offset)) {
        uint32_t bytes = 0;
        const bool sized = OSDBmpTileBytes(width, height, &bytes);
        Check(sized == (bytes != 0));
        std::vector<uint8_t> out(static_cast<size_t>(bytes) + 64, 0xA5);
        const bool ok = GetOSDBmp(kTarget, out.data(), bytes);
        Check(!ok || sized);
        if (ok) {
            for (uint32_t i = 0; i < bytes; ++i) {
                Check((out[i] & 0xC0) == 0);
            }
        } else {
            Check(Canary(out, 0));
        }
        Check(Canary(out, bytes));
        if (bytes >= 32) {
            std::vector<uint8_t> small(bytes - 32 + 64, 0xA5);
            Check(!GetOSDBmp(kTarget, small.data(), bytes - 32));
            Check(Canary(small, 0));
        }
        std::vector<uint8_t> large(static_cast<size_t>(bytes) + 32, 0xA5);
        Check(!GetOSDBmp(kTarget, large.data(), bytes + 32));
        Check(Canary(large, 0));
    }
    plat::host::TakeTraces();
    return 0;
}
