// Damage on the simulated receiver's line: repeatable from its seed, at the
// rate asked, in the three kinds.
#include "sim/gps/line_garbler.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/gps/synthetic_drive.h"

namespace gpssim {
namespace {

// Ten minutes of the synthetic drive, as the receiver sends it.
std::string DriveText() {
    DriveOptions options;
    options.dropoutEverySeconds = 120;
    SyntheticDrive drive(options);
    std::string text;
    for (int s = 0; s < 600; ++s) {
        text += drive.Next().sentences;
    }
    return text;
}

TEST(LineGarbler, RateAndSeedDecideTheDamage) {
    const std::string text = DriveText();
    struct Case {
        double rate;
        uint64_t seed;
        double low, high;  // share of the bytes hit
    };
    const Case cases[] = {{0.0, 1, 0.0, 0.0}, {0.01, 1, 0.008, 0.012}, {0.2, 7, 0.19, 0.21},
                          {1.0, 1, 1.0, 1.0}, {-3.0, 1, 0.0, 0.0},     {9.0, 1, 1.0, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        LineGarbler a;
        a.Set(c.rate, c.seed);
        const std::string out = a.Apply(text);
        const double share = static_cast<double>(a.Damaged()) / static_cast<double>(text.size());
        EXPECT_GE(share, c.low);
        EXPECT_LE(share, c.high);
        EXPECT_EQ(out == text, a.Damaged() == 0);
        // The same seed damages the same way, in any portions.
        LineGarbler b;
        b.Set(c.rate, c.seed);
        std::string again;
        for (size_t i = 0; i < text.size(); i += 100) {
            again += b.Apply(text.substr(i, 100));
        }
        EXPECT_EQ(again, out);
    }
    LineGarbler other;
    other.Set(0.2, 8);
    LineGarbler seven;
    seven.Set(0.2, 7);
    EXPECT_NE(other.Apply(text), seven.Apply(text)) << "another seed, other damage";
}

TEST(LineGarbler, FlipsDropsAndDoublesBytes) {
    LineGarbler g;
    g.Set(1.0, 5);
    const std::string text(3000, 'A');
    const std::string out = g.Apply(text);
    size_t same = 0;
    size_t flipped = 0;
    for (char c : out) {
        const auto diff = static_cast<uint8_t>(c ^ 'A');
        same += diff == 0;
        flipped += diff != 0 && (diff & (diff - 1)) == 0;  // one bit
    }
    EXPECT_EQ(same + flipped, out.size()) << "every changed byte has one bit flipped";
    const size_t doubled = same / 2;
    const size_t dropped = text.size() - flipped - doubled;
    for (size_t n : {flipped, doubled, dropped}) {
        EXPECT_GT(n, 800u);
        EXPECT_LT(n, 1200u);
    }
}

}  // namespace
}  // namespace gpssim
