// One-bit drawing surface and simple vector shapes for the OSD artwork.
//
// All geometry is integer: coordinates are in sixteenths of a pixel, pixel
// (x, y) covers [16x, 16x + 16) horizontally and likewise vertically. A
// pixel is inked when at least half of its 4 x 4 sample points lie inside
// the shape, so the result does not depend on the compiler, the libm or the
// locale.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace artgen {

// Sixteenths of a pixel.
using Fx = int64_t;
constexpr Fx kOne = 16;

// Pixel literals: 12_px, 12.5_px (rounded to the nearest sixteenth at
// compile time).
constexpr Fx operator""_px(unsigned long long v) {
    return static_cast<Fx>(v) * kOne;
}
constexpr Fx operator""_px(long double v) {
    return static_cast<Fx>(v * kOne + (v >= 0 ? 0.5L : -0.5L));
}

struct Pt {
    Fx x;
    Fx y;
};

// A shape is a point-in-shape test.
using Shape = std::function<bool(Pt)>;

Shape Disc(Pt c, Fx r);
Shape Ring(Pt c, Fx outer, Fx inner);
Shape Rect(Fx x0, Fx y0, Fx x1, Fx y1);
Shape RoundRect(Fx x0, Fx y0, Fx x1, Fx y1, Fx r);
// Segment with round caps, half_width from the centre line.
Shape Capsule(Pt a, Pt b, Fx half_width);
// Non-zero winding rule; any orientation.
Shape Polygon(std::vector<Pt> points);
// Angular sector around c, sweeping clockwise on the screen (y down) from
// direction a to direction b; the sweep must be less than half a turn.
Shape Wedge(Pt c, Pt a, Pt b);

Shape Union(std::vector<Shape> parts);
Shape Intersect(Shape a, Shape b);
Shape Minus(Shape a, Shape b);
// Mirror left-right inside a picture `width` pixels wide.
Shape MirrorX(Shape s, int width);
// Rotate about c by the angle whose cosine and sine are cos_q14 / 16384 and
// sin_q14 / 16384 (clockwise on the screen for a positive sine).
Shape Rotate(Shape s, Pt c, int32_t cos_q14, int32_t sin_q14);

// A picture: true = ink. Ink becomes a black pixel in the bitmap, which the
// OSD engine paints in the item's foreground colour.
class Canvas {
  public:
    Canvas(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    bool at(int x, int y) const { return ink_[static_cast<size_t>(y * width_ + x)] != 0; }
    void set(int x, int y, bool ink) { ink_[static_cast<size_t>(y * width_ + x)] = ink ? 1 : 0; }

    void Fill(const Shape& s);
    void Erase(const Shape& s);
    void Paint(const Shape& s, bool ink);
    void Invert();
    int InkCount() const;

  private:
    int width_;
    int height_;
    std::vector<uint8_t> ink_;
};

}  // namespace artgen
