// The one rule for how long UTF-8 text is in the target's wide strings,
// on valid text and on bytes no UTF-8 text holds.
#include <gtest/gtest.h>

#include <string>

#include "base/utf16_units.h"

namespace {

TEST(Utf16Units, LengthAndLongestPrefixByTheLeadBytes) {
    struct Case {
        const char* what;
        std::string text;
        size_t units;
        size_t maxUnits;
        size_t prefixBytes;
    };
    const Case cases[] = {
        {"empty", "", 0, 0, 0},
        {"ASCII", "\\Apps", 5, 3, 3},
        {"two-byte character", "a\xC3\xA9z", 3, 1, 1},
        {"three-byte character", "\xE6\x97\xA5", 1, 1, 3},
        {"four-byte character is a surrogate pair", "\xF0\x9F\x98\x80", 2, 2, 4},
        {"a pair that does not fit is left out whole", "a\xF0\x9F\x98\x80", 3, 2, 1},
        {"0xF8-0xFF stand for one character each", "\xF8\xFB\xFF", 3, 2, 2},
        {"0xF7 still leads a four-byte form", "\xF7\x80", 2, 1, 0},
        {"a stray continuation byte adds nothing", "\x80\x80x", 1, 0, 2},
        {"a cut lead keeps its continuation bytes out", "ab\xE6\x97", 3, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(base::Utf16Length(c.text), c.units);
        EXPECT_EQ(base::Utf16PrefixBytes(c.text, c.maxUnits), c.prefixBytes);
        // Room for the whole text takes all of it.
        EXPECT_EQ(base::Utf16PrefixBytes(c.text, c.units), c.text.size());
    }
}

}  // namespace
