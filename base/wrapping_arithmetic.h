// Signed 32-bit arithmetic as the target's processor does it: two's
// complement, wrapping at 2^32 instead of overflowing. For screen geometry
// that the unit computes that way (a panel larger than the screen places
// its window far off the screen, as on the unit, with no undefined step).
#pragma once

#include <cstdint>

namespace base {

constexpr int32_t WrapAdd32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace base
