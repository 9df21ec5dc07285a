/*
 * Fills 16 bytes from getrandom and writes each as two lowercase hex digits, high half first, so
 * 0x3f becomes "3f".
 */
#include "sim/headunit/launch_secret.h"

#include <sys/random.h>

#include <cstdint>

namespace headunit {

std::string MakeLaunchSecret() {
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        // A call may deliver fewer bytes than asked; got marks where the next one continues.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) {
            return std::string();
        }
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 15]);
    }
    return text;
}

}  // namespace headunit
