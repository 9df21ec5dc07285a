/*
 * Runs every char value through HexDigitValue and expects its position in the lower or upper digit
 * table, or -1.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/hex_digits.h"

namespace {

TEST(HexDigits, EveryCharacterHasItsValueOrNone) {
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const std::string lower = base::kHexDigitsLower;
        const std::string upper = base::kHexDigitsUpper;
        const size_t at = lower.find(ch) != std::string::npos ? lower.find(ch) : upper.find(ch);
        // Zero is ruled out separately, whatever the tables hold.
        const int expected = c != 0 && at != std::string::npos ? static_cast<int>(at) : -1;
        EXPECT_EQ(base::HexDigitValue(ch), expected) << c;
    }
}

}  // namespace
