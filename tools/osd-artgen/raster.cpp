/*
 * Builds each shape as a closure that answers whether one point lies inside, so combined and
 * transformed shapes simply call the closures they hold. Nothing is drawn until Canvas::Paint
 * probes the finished shape at 16 points per pixel. Edge tests compare squared distances or cross
 * product signs, which keeps everything in integers without square roots. Each paint changes only
 * the pixels it covers, so later fills and erases win over earlier ones.
 */
#include "tools/osd-artgen/raster.h"

#include <utility>

namespace artgen {
namespace {

Fx Sq(Fx v) {
    return v * v;
}

// Cross product of (b - a) and (p - a).
Fx Cross(Pt a, Pt b, Pt p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// Division rounding half away from zero, for the rotation.
Fx DivRound(Fx num, Fx den) {
    // Needs a positive den. Halves move away from zero on both sides: 8 / 16 gives 1 and -8 / 16
    // gives -1.
    return num >= 0 ? (num + den / 2) / den : -((-num + den / 2) / den);
}

}  // namespace

Shape Disc(Pt c, Fx r) {
    return [c, r](Pt p) { return Sq(p.x - c.x) + Sq(p.y - c.y) <= Sq(r); };
}

Shape Ring(Pt c, Fx outer, Fx inner) {
    return [c, outer, inner](Pt p) {
        Fx d = Sq(p.x - c.x) + Sq(p.y - c.y);
        // The inner edge is excluded, so a Disc of the inner radius fits the hole without sharing
        // a point.
        return d <= Sq(outer) && d > Sq(inner);
    };
}

Shape Rect(Fx x0, Fx y0, Fx x1, Fx y1) {
    return [=](Pt p) { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; };
}

Shape RoundRect(Fx x0, Fx y0, Fx x1, Fx y1, Fx r) {
    return [=](Pt p) {
        if (p.x < x0 || p.x >= x1 || p.y < y0 || p.y >= y1) {
            return false;
        }
        // Distance to the inner rectangle whose corners are the arc centres.
        Fx dx = p.x < x0 + r ? x0 + r - p.x : (p.x > x1 - r ? p.x - (x1 - r) : 0);
        // Beside a straight side dx or dy is 0 and the point passes; only in a corner are both
        // non-zero, which cuts the arc.
        Fx dy = p.y < y0 + r ? y0 + r - p.y : (p.y > y1 - r ? p.y - (y1 - r) : 0);
        return Sq(dx) + Sq(dy) <= Sq(r);
    };
}

Shape Capsule(Pt a, Pt b, Fx half_width) {
    return [a, b, half_width](Pt p) {
        Fx vx = b.x - a.x;
        Fx vy = b.y - a.y;
        Fx len2 = vx * vx + vy * vy;
        Fx t = (p.x - a.x) * vx + (p.y - a.y) * vy;
        if (len2 == 0 || t <= 0) {
            return Sq(p.x - a.x) + Sq(p.y - a.y) <= Sq(half_width);
        }
        if (t >= len2) {
            return Sq(p.x - b.x) + Sq(p.y - b.y) <= Sq(half_width);
        }
        // The cross product is the distance from the line times the segment length, so both sides
        // are compared squared.
        Fx cr = Cross(a, b, p);
        // Magnitudes stay far below 2^63 for pictures of a few hundred pixels.
        return cr * cr <= Sq(half_width) * len2;
    };
}

Shape Polygon(std::vector<Pt> points) {
    return [pts = std::move(points)](Pt p) {
        int winding = 0;
        size_t n = pts.size();
        for (size_t i = 0; i < n; ++i) {
            Pt a = pts[i];
            Pt b = pts[(i + 1) % n];
            // Each edge takes its lower y and leaves out its upper one, so a vertex level with p
            // is not counted twice and horizontal edges never count.
            if (a.y <= p.y) {
                if (b.y > p.y && Cross(a, b, p) > 0) {
                    ++winding;
                }
            } else if (b.y <= p.y && Cross(a, b, p) < 0) {
                --winding;
            }
        }
        return winding != 0;
    };
}

Shape Wedge(Pt c, Pt a, Pt b) {
    return [c, a, b](Pt p) {
        Pt o{0, 0};
        Pt d{p.x - c.x, p.y - c.y};
        // a and b are directions, not points. With a = (1, 0) and b = (0, 1), d = (1, 1) gives 1
        // and 1, inside; d = (-1, 1) gives 1 and -1, outside.
        return Cross(o, a, d) >= 0 && Cross(o, d, b) >= 0;
    };
}

Shape Union(std::vector<Shape> parts) {
    return [ps = std::move(parts)](Pt p) {
        for (const Shape& s : ps) {
            if (s(p)) {
                return true;
            }
        }
        return false;
    };
}

Shape Intersect(Shape a, Shape b) {
    return [a = std::move(a), b = std::move(b)](Pt p) { return a(p) && b(p); };
}

Shape Minus(Shape a, Shape b) {
    return [a = std::move(a), b = std::move(b)](Pt p) { return a(p) && !b(p); };
}

Shape MirrorX(Shape s, int width) {
    Fx w = static_cast<Fx>(width) * kOne;
    return [s = std::move(s), w](Pt p) { return s(Pt{w - p.x, p.y}); };
}

Shape Rotate(Shape s, Pt c, int32_t cos_q14, int32_t sin_q14) {
    return [s = std::move(s), c, cos_q14, sin_q14](Pt p) {
        // Turn the sample point back by the angle and test the original shape.
        Fx dx = p.x - c.x;
        Fx dy = p.y - c.y;
        // 16384 stands for 1. For a quarter turn (cosine 0, sine 16384), dx = 16, dy = 0 becomes
        // (0, -16): the point right of c shows what was above it.
        Fx rx = DivRound(dx * cos_q14 + dy * sin_q14, 16384);
        Fx ry = DivRound(-dx * sin_q14 + dy * cos_q14, 16384);
        return s(Pt{c.x + rx, c.y + ry});
    };
}

Canvas::Canvas(int width, int height)
    : width_(width), height_(height), ink_(static_cast<size_t>(width * height), 0) {}

void Canvas::Paint(const Shape& s, bool ink) {
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    // Samples sit at offsets 2, 6, 10 and 14, symmetric within the pixel, so
                    // MirrorX maps them onto each other.
                    Pt p{static_cast<Fx>(x) * kOne + 2 + 4 * sx,
                         static_cast<Fx>(y) * kOne + 2 + 4 * sy};
                    if (s(p)) {
                        ++inside;
                    }
                }
            }
            // Pixels with fewer than 8 hits keep their old value.
            if (inside >= 8) {
                set(x, y, ink);
            }
        }
    }
}

void Canvas::Fill(const Shape& s) {
    Paint(s, true);
}

void Canvas::Erase(const Shape& s) {
    Paint(s, false);
}

void Canvas::Invert() {
    for (uint8_t& v : ink_) {
        v = v ? 0 : 1;
    }
}

int Canvas::InkCount() const {
    int n = 0;
    for (uint8_t v : ink_) {
        // Cells hold only 0 or 1, so the sum is the count.
        n += v;
    }
    return n;
}

}  // namespace artgen
