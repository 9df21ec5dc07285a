// The camera picture: black without a picture, moving, with the module's
// stamp burned in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sim/camera/module_emulator.h"
#include "sim/scene/font.h"
#include "sim/scene/module_stamp.h"
#include "sim/scene/png.h"
#include "sim/scene/scene.h"

namespace scenesim {
namespace {

// The lambda runs once, on the first call, so the font file is read a single time and every caller
// shares one object. It is never deleted, which keeps the pointers that renderers hold valid until
// the process ends. A failed load is reported in whichever test calls first.
const BitmapFont& Unifont() {
    static BitmapFont* font = [] {
        auto* f = new BitmapFont;
        std::string error;
        EXPECT_TRUE(f->LoadHexFile(BitmapFont::kUnifontPath, &error)) << error;
        return f;
    }();
    return *font;
}

// A fixed stamp with no recording or playback set. Its 12 knots are 12 x 1.852 = 22.2 km/h, which
// the text tests expect as 22.
Stamp SampleStamp() {
    Stamp s;
    s.year = 2013;
    s.month = 5;
    s.day = 9;
    s.hour = 8;
    s.minute = 30;
    s.second = 5;
    s.hasPosition = true;
    s.latitude = 22.5;
    s.longitude = 113.25;
    s.speedKnots = 12;
    return s;
}

constexpr int kW = SceneRenderer::kDefaultWidth;
constexpr int kH = SceneRenderer::kDefaultHeight;

// The bounding box of the pixels that differ: {x0, y0, x1, y1}, or all 0.
std::vector<int> DiffBox(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // The box starts inside out, so the first differing pixel sets all four edges. The right and
    // bottom edges lie one past the last differing pixel, so x1 is still 0 only if nothing
    // differed. Both buffers must be kW x kH pixels of three bytes.
    int x0 = kW, y0 = kH, x1 = 0, y1 = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const size_t i = (static_cast<size_t>(y) * kW + x) * 3;
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) {
                x0 = std::min(x0, x);
                y0 = std::min(y0, y);
                x1 = std::max(x1, x + 1);
                y1 = std::max(y1, y + 1);
            }
        }
    }
    return x1 ? std::vector<int>{x0, y0, x1, y1} : std::vector<int>{0, 0, 0, 0};
}

TEST(Scene, StampTextsAsTheModuleBurnsThemIn) {
    Stamp s = SampleStamp();
    EXPECT_EQ(
        SceneRenderer::StampLines(s),
        (std::vector<std::string>{"2013/05/09 08:30:05", "N 22.500000 E 113.250000  22 km/h"}));
    s.latitude = -45.877591;
    s.longitude = -0.5;
    EXPECT_EQ(SceneRenderer::StampLines(s)[1], "S 45.877591 W 0.500000  22 km/h");
    // The position is still set here, so this shows that a missing fix wins over it.
    s.noFix = true;
    EXPECT_EQ(SceneRenderer::StampLines(s)[1], "NO GPS");
    EXPECT_EQ(SceneRenderer::StatusText(s), "");
    s.recording = true;
    EXPECT_EQ(SceneRenderer::StatusText(s), "REC");
    // Recording stays on from the step above: playback text replaces REC. With playing still false
    // the word is PAUSE, and 72500 ms is 72 whole seconds, shown as 01:12 with the half second
    // dropped.
    s.inPlayback = true;
    s.playName = "20130509_083000.avi";
    s.playPositionMs = 72500;
    EXPECT_EQ(SceneRenderer::StatusText(s), "PAUSE  20130509_083000.avi  01:12");
    s.playing = true;
    EXPECT_EQ(SceneRenderer::StatusText(s), "PLAY  20130509_083000.avi  01:12");
}

TEST(Scene, RecShowsOnlyInItsCornerAndThePictureMoves) {
    SceneRenderer r(&Unifont());
    SceneInput in;
    in.unitMs = 123000;  // the REC dot is lit in the first half of a second
    in.stamp = SampleStamp();
    const std::vector<uint8_t> idle = r.Render(in);
    // Nothing else in the input changes, so the box below encloses just what recording adds.
    in.stamp.recording = true;
    const std::vector<uint8_t> rec = r.Render(in);
    const std::vector<int> box = DiffBox(idle, rec);
    EXPECT_GT(box[2], 0) << "REC changed nothing";
    EXPECT_LT(box[2], 120);  // within the top-left corner
    EXPECT_LT(box[3], 40);
    // Half a second later the road has moved on.
    in.unitMs += 500;
    // The stamp is the same in both frames and the REC dot sits near the top, so a difference
    // reaching below three quarters of the height has to come from the road.
    const std::vector<int> moved = DiffBox(rec, r.Render(in));
    EXPECT_GT(moved[3], kH * 3 / 4);

    std::string error;
    const char* out = std::getenv("QZ_BINARY_DIR");
    if (out) {
        // Goes back to the time when the REC dot is lit, so that the sample shows it.
        in.unitMs -= 500;
        const std::vector<uint8_t> sample = r.Render(in);
        EXPECT_TRUE(
            WritePngFile(std::string(out) + "/scene_sample.png", sample.data(), kW, kH, &error))
            << error;
    }
}

TEST(Scene, TheStampStaysClearOfTheFrontEndsWindows) {
    // Where the front end's OSD windows lie on the 800 x 480 screen: the
    // main menu and the playback bar across the bottom, the settings panel
    // centred (with its sound row).
    struct Box {
        const char* what;
        int x0, y0, x1, y1;
    };
    const Box windows[] = {
        {"menu bar", 4, 408, 796, 472},
        {"settings panel", 224, 104, 576, 408},
    };
    SceneRenderer r(&Unifont());
    SceneInput in;
    in.unitMs = 123000;
    in.stamp = SampleStamp();
    for (bool playback : {false, true}) {
        in.stamp.recording = !playback;
        in.stamp.inPlayback = playback;
        in.stamp.playing = playback;
        in.stamp.playName = "20130509_083000.avi";
        // Both frames share one time and one state and differ in stampOn alone, so the moving road
        // cannot enter the box.
        in.stampOn = false;
        const std::vector<uint8_t> bare = r.Render(in);
        in.stampOn = true;
        const std::vector<int> box = DiffBox(bare, r.Render(in));
        // Must stop the test: an empty box of four zeros overlaps no window, and the checks below
        // would pass without testing anything.
        ASSERT_GT(box[2], 0) << "the stamp drew nothing";
        for (const Box& w : windows) {
            // Right and bottom edges are exclusive, so touching is not overlapping: a stamp ending
            // at y 104 is clear of a panel starting at 104.
            const bool overlaps = box[0] < w.x1 && w.x0 < box[2] && box[1] < w.y1 && w.y0 < box[3];
            EXPECT_FALSE(overlaps) << w.what << (playback ? " in playback" : "") << ": stamp at "
                                   << box[0] << "," << box[1] << " - " << box[2] << "," << box[3];
        }
    }
}

TEST(Scene, BlackWithoutPictureOrPower) {
    SceneRenderer r(&Unifont());
    SceneInput in;
    in.stamp = SampleStamp();
    in.pictureOn = false;
    const std::vector<uint8_t> off = r.Render(in);
    EXPECT_EQ(off, std::vector<uint8_t>(static_cast<size_t>(kW) * kH * 3, 0));
    camsim::ModuleState unpowered;
    // The picture is switched on here, so the black has to come from the missing power.
    EXPECT_EQ(r.Render(SceneFromModule(unpowered, /*pictureOn=*/true)), off);
    camsim::ModuleState powered;
    powered.powered = true;
    EXPECT_NE(r.Render(SceneFromModule(powered, true)), off);
}

TEST(Scene, AnySizeRendersAndEncodes) {
    SceneRenderer r(&Unifont());
    SceneInput in;
    in.stamp = SampleStamp();
    in.stamp.recording = true;
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {3, 2}, {64, 600}, {1920, 1080}}) {
        const std::vector<uint8_t> f = r.Render(in, w, h);
        ASSERT_EQ(f.size(), static_cast<size_t>(w) * h * 3);
        std::vector<uint8_t> png;
        ASSERT_TRUE(EncodePng(f.data(), w, h, &png));
        // The hex escape ends before the P, which is no hex digit, so these are the four bytes
        // that open a PNG signature.
        EXPECT_EQ(std::string(png.begin(), png.begin() + 4), "\x89PNG");
    }
    EXPECT_TRUE(r.Render(in, 0, 5).empty());
    // Without a font the picture still renders (shapes only).
    SceneRenderer bare(nullptr);
    EXPECT_EQ(bare.Render(in).size(), static_cast<size_t>(kW) * kH * 3);
}

TEST(Scene, FontReadsUnifontLinesAndSkipsTheRest) {
    // Two of the five lines count. 32 hex digits make 16 rows of 8 pixels and 64 digits make 16
    // rows of 16; 0042 has only 8 digits, and 4E00 is left out although its length is right. The
    // carriage return after the last line does no harm.
    BitmapFont f;
    EXPECT_EQ(
        f.ParseHex("0041:0000000018242442427E424242420000\n"
                   "not a glyph\n"
                   "0042:00000000\n"
                   "4E00:00000000000000000000000000000000\n"
                   "00E9:00000000000000000000000000000000000000000000000000000000000000FF\r\n"),
        2u);
    ASSERT_NE(f.Find('A'), nullptr);
    EXPECT_EQ(f.Find('A')->width, 8);
    // Rows of a narrow glyph are left-aligned in 16 bits: the fifth byte, 18, is kept as 0x1800.
    EXPECT_EQ(f.Find('A')->rows[4], 0x1800);
    EXPECT_EQ(f.Find(0xE9)->width, 16);
    EXPECT_EQ(f.Find('B'), nullptr);
    EXPECT_GT(Unifont().Count(), 190u);
}

}  // namespace
}  // namespace scenesim
