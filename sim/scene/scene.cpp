/*
 * Paints one frame back to front: the road picture first, then the status and the stamp over it.
 * Render reduces the whole scene to a single number, the metres travelled, taken from the playback
 * position or from unitMs, and DrawRoad derives the bends, stripes, dashes and posts from it.
 * Pixels are written through Canvas, which clips to the frame, so the drawing code may pass
 * coordinates outside it. TextWidth and DrawGlyphs must advance by the same amounts, because
 * Render sizes the dark backings with the one and fills them with the other.
 */
#include "sim/scene/scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace scenesim {

namespace {

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kSkyTop{58, 112, 186};
constexpr Rgb kSkyHorizon{186, 208, 226};
constexpr Rgb kHills{78, 104, 96};
constexpr Rgb kGrassA{66, 128, 52};
constexpr Rgb kGrassB{80, 146, 60};
constexpr Rgb kRoadA{88, 88, 92};
constexpr Rgb kRoadB{96, 96, 100};
constexpr Rgb kPaint{232, 232, 224};
constexpr Rgb kPost{236, 236, 236};
constexpr Rgb kReflector{220, 40, 30};
constexpr Rgb kText{255, 255, 255};
constexpr Rgb kShadow{0, 0, 0};
constexpr Rgb kRecDot{235, 30, 30};
constexpr Rgb kNoGps{255, 200, 60};

constexpr double kNearMetres = 3.0;    // ground distance at the bottom row
constexpr double kCameraHeight = 1.2;  // metres above the road
constexpr double kLiveSpeed = 10.0;    // m/s the live picture moves at
constexpr double kDashPeriod = 12.0;   // centre line: 4.5 m paint, 7.5 m gap
constexpr double kDashLength = 4.5;
constexpr double kPostSpacing = 20.0;
constexpr double kPostFar = 160.0;

// fmod keeps the sign of v, so a negative remainder is moved up by one period: Wrap(-3, 12) gives
// 9. For a positive period the result is never negative.
double Wrap(double v, double period) {
    const double m = std::fmod(v, period);
    return m < 0 ? m + period : m;
}

// Holds the caller's pixels without owning them: p must point to w * h * 3 bytes that outlive the
// canvas.
class Canvas {
  public:
    Canvas(uint8_t* p, int w, int h) : p_(p), w_(w), h_(h) {}
    int w() const { return w_; }
    int h() const { return h_; }

    // Fills from x0 up to but not including x1. Both ends are clipped before the pointer is
    // formed, otherwise a negative x0 would write into the row above. An empty or reversed range
    // draws nothing.
    void Span(int y, int x0, int x1, Rgb c) {
        if (y < 0 || y >= h_) {
            return;
        }
        x0 = std::max(x0, 0);
        x1 = std::min(x1, w_);
        uint8_t* q = p_ + (static_cast<size_t>(y) * w_ + x0) * 3;
        for (int x = x0; x < x1; ++x) {
            q[0] = c.r;
            q[1] = c.g;
            q[2] = c.b;
            q += 3;
        }
    }
    void Rect(int x0, int y0, int x1, int y1, Rgb c) {
        // Rows are clipped here and columns in Span, so a rectangle far outside the frame costs no
        // loop over its hidden rows.
        for (int y = std::max(y0, 0); y < std::min(y1, h_); ++y) {
            Span(y, x0, x1, c);
        }
    }
    // Halves the brightness (the stamp's backing).
    void Darken(int x0, int y0, int x1, int y1) {
        x0 = std::max(x0, 0);
        x1 = std::min(x1, w_);
        for (int y = std::max(y0, 0); y < std::min(y1, h_); ++y) {
            uint8_t* q = p_ + (static_cast<size_t>(y) * w_ + x0) * 3;
            for (int x = x0; x < x1; ++x, q += 3) {
                q[0] = static_cast<uint8_t>(q[0] >> 1);
                q[1] = static_cast<uint8_t>(q[1] >> 1);
                q[2] = static_cast<uint8_t>(q[2] >> 1);
            }
        }
    }
    void Disc(int cx, int cy, int r, Rgb c) {
        for (int dy = -r; dy <= r; ++dy) {
            // Half the chord of the circle at this row. With r = 6 the middle row reaches 6 to
            // each side, 13 pixels, and the top and bottom rows are a single pixel.
            const int dx = static_cast<int>(std::sqrt(static_cast<double>(r * r - dy * dy)));
            Span(cy + dy, cx - dx, cx + dx + 1, c);
        }
    }
    // A triangle pointing right, its left edge from (x, y0) to (x, y1).
    void Play(int x, int y0, int y1, Rgb c) {
        const int half = (y1 - y0) / 2;
        for (int y = y0; y < y1; ++y) {
            // The reach grows to half at the middle row and shrinks again. For y0 = 9 and y1 = 23,
            // half is 7: the first row is 1 pixel wide, the eighth 8 and the last 2.
            const int reach = half - std::abs(y - y0 - half);
            Span(y, x, x + reach + 1, c);
        }
    }

  private:
    uint8_t* p_;
    int w_, h_;
};

// A character without a glyph, or any character when there is no font, counts as 8 columns, the
// same step DrawGlyphs takes over a missing glyph.
int TextWidth(const BitmapFont* font, const std::string& text, int scale) {
    int w = 0;
    for (unsigned char ch : text) {
        const Glyph* g = font ? font->Find(ch) : nullptr;
        w += (g ? g->width : 8) * scale;
    }
    return w;
}

void DrawGlyphs(Canvas& c, const BitmapFont* font, int x, int y, const std::string& text, int scale,
                Rgb colour) {
    if (!font) {
        return;
    }
    // Text is looked up byte by byte. The unsigned type keeps bytes from 0x80 up from turning into
    // negative codes.
    for (unsigned char ch : text) {
        const Glyph* g = font->Find(ch);
        if (!g) {
            x += 8 * scale;
            continue;
        }
        for (int row = 0; row < BitmapFont::kHeight; ++row) {
            const uint16_t bits = g->rows[row];
            if (!bits) {
                continue;
            }
            for (int col = 0; col < g->width; ++col) {
                // The leftmost column is the top bit of the 16-bit row, so a row can hold glyphs
                // up to 16 columns wide.
                if (bits & (0x8000 >> col)) {
                    c.Rect(x + col * scale, y + row * scale, x + (col + 1) * scale,
                           y + (row + 1) * scale, colour);
                }
            }
        }
        x += g->width * scale;
    }
}

// White text with a one-pixel black shadow, readable on sky and road alike.
void DrawText(Canvas& c, const BitmapFont* font, int x, int y, const std::string& text, int scale,
              Rgb colour = kText) {
    // The shadow goes first so that the text covers it. Its offset is one font pixel, which is
    // scale pixels of the frame.
    DrawGlyphs(c, font, x + scale, y + scale, text, scale, kShadow);
    DrawGlyphs(c, font, x, y, text, scale, colour);
}

// Part seconds are cut off, and the minutes start again at 00 after 99: 65000 ms gives "01:05" and
// 6000000 ms gives "00:00".
std::string Minutes(uint64_t ms) {
    char buf[32];
    const uint64_t s = ms / 1000;
    std::snprintf(buf, sizeof buf, "%02llu:%02llu", static_cast<unsigned long long>(s / 60 % 100),
                  static_cast<unsigned long long>(s % 60));
    return buf;
}

// A distance offset per recording, so that two recordings do not look alike.
double NameOffset(const std::string& name) {
    // A 32-bit FNV-1a hash. The multiplication is meant to wrap, which unsigned arithmetic
    // defines, and the result is cut to 0 to 99999 metres.
    uint32_t h = 2166136261u;
    for (unsigned char ch : name) {
        h = (h ^ ch) * 16777619u;
    }
    return static_cast<double>(h % 100000);
}

void DrawRoad(Canvas& c, double travelled) {
    const int w = c.w();
    const int h = c.h();
    // 42 percent down from the top, row 201 of 480. At least 1, because the sky gradient divides
    // by it.
    const int horizon = std::max(1, h * 42 / 100);

    // Sky: a vertical gradient.
    for (int y = 0; y < horizon && y < h; ++y) {
        const double f = static_cast<double>(y) / horizon;
        const Rgb col{static_cast<uint8_t>(kSkyTop.r + (kSkyHorizon.r - kSkyTop.r) * f),
                      static_cast<uint8_t>(kSkyTop.g + (kSkyHorizon.g - kSkyTop.g) * f),
                      static_cast<uint8_t>(kSkyTop.b + (kSkyHorizon.b - kSkyTop.b) * f)};
        c.Span(y, 0, w, col);
    }
    // Far hills on the horizon.
    const double hillMax = h * 0.06;
    for (int x = 0; x < w; ++x) {
        // The two sines keep v between 0.1 and 1, so the hills stay within 6 percent of the
        // height. They do not depend on the distance travelled and stand still while the road
        // moves.
        const double v = 0.55 + 0.3 * std::sin(x * 0.011 + 1.3) + 0.15 * std::sin(x * 0.037);
        const int top = horizon - static_cast<int>(hillMax * v);
        for (int y = std::max(top, 0); y < horizon && y < h; ++y) {
            c.Span(y, x, x + 1, kHills);
        }
    }

    // The ground, row by row: each row lies at one distance ahead.
    const double curve = 0.2 * w * std::sin(travelled / 400.0);
    const int ground = h - horizon;
    for (int y = horizon; y < h; ++y) {
        // The half row keeps p above zero, which the next division needs. With 480 rows the ground
        // has 279: its first row lies 1674 m ahead and its last about 3 m.
        const double p = (y - horizon + 0.5) / ground;  // 0 far .. 1 near
        const double z = kNearMetres / p;
        // Weights the bend by distance: nearly 1 at the horizon and nearly 0 at the bottom, so the
        // road curves away but stays centred under the camera.
        const double far = (1 - p) * (1 - p);
        const double cx = w * 0.5 + curve * far;
        const double hw = w * 0.48 * p;
        // A fixed place on the ground. Stripes and dashes are chosen from it, so they come nearer
        // as travelled grows.
        const double ahead = z + travelled;

        // Grass changes shade every 8 m and road every 4 m. At 20 m the grass band is number 2,
        // even, so kGrassB is used.
        const Rgb grass = static_cast<int64_t>(std::floor(ahead / 8.0)) & 1 ? kGrassA : kGrassB;
        const Rgb road = static_cast<int64_t>(std::floor(ahead / 4.0)) & 1 ? kRoadA : kRoadB;
        const int left = static_cast<int>(cx - hw);
        const int right = static_cast<int>(cx + hw);
        c.Span(y, 0, left, grass);
        c.Span(y, right, w, grass);
        c.Span(y, left, right, road);
        // Solid edge lines.
        const int edge = std::max(1, static_cast<int>(hw * 0.04));
        const int inset = static_cast<int>(hw * 0.06);
        c.Span(y, left + inset, left + inset + edge, kPaint);
        c.Span(y, right - inset - edge, right - inset, kPaint);
        // The dashed centre line.
        if (Wrap(ahead, kDashPeriod) < kDashLength) {
            const int half = std::max(1, static_cast<int>(hw * 0.018));
            c.Span(y, static_cast<int>(cx) - half, static_cast<int>(cx) + half, kPaint);
        }
    }

    // Roadside posts, far ones first.
    const double first = kPostSpacing - Wrap(travelled, kPostSpacing);
    int count = 0;
    for (double z = first + kPostSpacing * std::floor((kPostFar - first) / kPostSpacing);
         z >= kNearMetres && count < 64; z -= kPostSpacing, ++count) {
        // The same projection as the ground rows, so that the posts follow the bend and the width
        // of the road. It must change together with that one.
        const double p = kNearMetres / z;
        const double far = (1 - p) * (1 - p);
        const double cx = w * 0.5 + curve * far;
        const double hw = w * 0.48 * p;
        const int base = horizon + static_cast<int>(p * ground);
        // The foot lies p * ground rows below the horizon, which stands for the camera height, so
        // dividing by it gives pixels per metre. Posts are thus 1 m tall and 0.12 m thick: at 15 m
        // with 279 ground rows, 46 by 5 pixels.
        const int tall = std::max(2, static_cast<int>(p * ground / kCameraHeight));
        const int thick = std::max(1, static_cast<int>(p * ground * 0.12 / kCameraHeight));
        for (int side = -1; side <= 1; side += 2) {
            const int x = static_cast<int>(cx + side * hw * 1.18);
            c.Rect(x - thick / 2, base - tall, x - thick / 2 + thick, base, kPost);
            // The top fifth plus one row, drawn over the post; the extra row keeps a reflector on
            // posts under 5 pixels.
            c.Rect(x - thick / 2, base - tall, x - thick / 2 + thick, base - tall + tall / 5 + 1,
                   kReflector);
        }
    }
}

}  // namespace

// Gives two lines in each case, the second being either the position or exactly "NO GPS". Render
// compares against that text to choose the colour.
std::vector<std::string> SceneRenderer::StampLines(const Stamp& s) {
    std::vector<std::string> lines;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", s.year, s.month, s.day, s.hour,
                  s.minute, s.second);
    lines.push_back(buf);
    if (s.hasPosition && !s.noFix) {
        // Rounded to the nearest whole number: 60 knots are 111.12 km/h and show as 111.
        const int kmh = static_cast<int>(std::lround(s.speedKnots * 1.852));
        // The letter carries the sign, so the number is printed without it: -33.5 becomes "S
        // 33.500000".
        std::snprintf(buf, sizeof buf, "%c %.6f %c %.6f  %d km/h", s.latitude < 0 ? 'S' : 'N',
                      std::fabs(s.latitude), s.longitude < 0 ? 'W' : 'E', std::fabs(s.longitude),
                      kmh);
        lines.push_back(buf);
    } else {
        lines.push_back("NO GPS");
    }
    return lines;
}

// Playback takes precedence over recording. An empty result tells Render to draw no status box at
// all.
std::string SceneRenderer::StatusText(const Stamp& s) {
    if (s.inPlayback) {
        std::string t = s.playing ? "PLAY" : "PAUSE";
        if (s.playName.empty()) {
            return t + "  NO FILE";
        }
        return t + "  " + s.playName + "  " + Minutes(s.playPositionMs);
    }
    return s.recording ? "REC" : "";
}

void SceneRenderer::Render(const SceneInput& in, uint8_t* rgb, int width, int height) const {
    // The buffer is left as it was when there is nothing valid to draw into.
    if (!rgb || width <= 0 || height <= 0) {
        return;
    }
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    if (!in.pictureOn) {
        std::memset(rgb, 0, bytes);
        return;
    }
    Canvas c(rgb, width, height);
    const Stamp& s = in.stamp;
    // In playback the distance follows the position alone, so a paused picture stands still. Live,
    // 1500 ms of unitMs gives 15 m; the remainder keeps the number small and makes the road start
    // again after a billion ms.
    const double travelled =
        s.inPlayback
            ? NameOffset(s.playName) + s.playPositionMs / 1000.0 * kLiveSpeed
            : static_cast<double>(in.unitMs % (1000ull * 1000 * 1000)) / 1000.0 * kLiveSpeed;
    DrawRoad(c, travelled);
    if (!in.stampOn) {
        return;
    }

    // The max serves small frames: 200 rows would give 440 / 480 = 0.
    const int scale = std::max(1, (height + 240) / 480);  // 1 up to 719 rows, then 2, ...
    const int margin = 8 * scale;
    const int lineHeight = 18 * scale;

    // The status at the top left: a blinking red dot with REC, or the
    // playback state with a play or pause sign.
    const std::string status = StatusText(s);
    // Stays 0 when there is no status, which the placing of the stamp below tests.
    int statusRight = 0;
    if (!status.empty()) {
        const int icon = 16 * scale;
        const int textX = margin + icon + 6 * scale;
        statusRight = textX + TextWidth(font_, status, scale) + 5 * scale;
        c.Darken(margin - 4 * scale, margin - 3 * scale, statusRight, margin + 18 * scale);
        if (s.inPlayback) {
            if (s.playing) {
                c.Play(margin + 2 * scale, margin + 1 * scale, margin + 15 * scale, kText);
            } else {
                c.Rect(margin + 3 * scale, margin + 2 * scale, margin + 7 * scale,
                       margin + 14 * scale, kText);
                c.Rect(margin + 10 * scale, margin + 2 * scale, margin + 14 * scale,
                       margin + 14 * scale, kText);
            }
        } else if (in.unitMs % 1000 < 500) {
            c.Disc(margin + icon / 2, margin + 8 * scale, 6 * scale, kRecDot);
        }
        DrawText(c, font_, textX, margin, status, scale);
    }

    // The date, time and position lines at the top right, on a dark
    // backing: the front end's menu bars take the bottom of the screen and
    // its settings panel the middle, so the stamp stays clear of both. On a
    // screen too narrow for both it goes below the status.
    const std::vector<std::string> lines = StampLines(s);
    int boxWidth = 0;
    for (const std::string& l : lines) {
        boxWidth = std::max(boxWidth, TextWidth(font_, l, scale));
    }
    // Aligned to the right margin, but never left of the left one; a line wider than the frame is
    // cut at its right end instead.
    const int boxLeft = std::max(margin, width - margin - boxWidth);
    const int boxTop =
        statusRight > 0 && boxLeft < statusRight + margin ? margin + 24 * scale : margin;
    // The backing must come before the text, or it would dim the letters too.
    c.Darken(boxLeft - 4 * scale, boxTop - 3 * scale, boxLeft + boxWidth + 5 * scale,
             boxTop + static_cast<int>(lines.size()) * lineHeight + 2 * scale);
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool warn = i == 1 && lines[i] == "NO GPS";
        DrawText(c, font_, boxLeft, boxTop + static_cast<int>(i) * lineHeight, lines[i], scale,
                 warn ? kNoGps : kText);
    }
}

// A size that is not positive gives an empty vector, and the call below then returns at once.
std::vector<uint8_t> SceneRenderer::Render(const SceneInput& in, int width, int height) const {
    std::vector<uint8_t> out(
        width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) * 3 : 0);
    Render(in, out.data(), width, height);
    return out;
}

}  // namespace scenesim
