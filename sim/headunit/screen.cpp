/*
 * Composes the unit's picture as RGB pixels and encodes it as PNG. Current gathers the inputs from
 * the unit, ComposeScreen lays the OSD over what ComposeUnderlay painted, and Png encodes that
 * frame through libpng. Two caches save work: the painted home screen, shared by the whole
 * process, and the last frame with its PNG, kept by each Screen under its mutex. The home cache's
 * lock is taken while a Screen's lock is held, so that order must not be reversed.
 */
#include "sim/headunit/screen.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace headunit {
namespace {

constexpr uint32_t kHomeTop = 0x0E2A47;
constexpr uint32_t kHomeBottom = 0x061426;
constexpr uint32_t kIconFace = 0xD9822B;
constexpr uint32_t kIconInk = 0xFFFFFF;
constexpr uint32_t kTaskBar = 0x1C1C1C;
constexpr int kTaskBarHeight = 26;

// x1 and y1 are exclusive. Clipping to the frame lets callers pass rectangles partly or wholly
// outside it.
void FillRect(osdsim::Frame* f, int x0, int y0, int x1, int y1, uint32_t c) {
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    x1 = std::min(f->width, x1);
    y1 = std::min(f->height, y1);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    const uint8_t px[3] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                           static_cast<uint8_t>(c)};
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = &f->rgb[(static_cast<size_t>(y) * f->width + x0) * 3];
        for (int x = x0; x < x1; ++x, row += 3) {
            std::memcpy(row, px, 3);
        }
    }
}

void FillCircle(osdsim::Frame* f, int cx, int cy, int r, uint32_t c) {
    for (int y = -r; y <= r; ++y) {
        for (int x = -r; x <= r; ++x) {
            if (x * x + y * y <= r * r && f->Inside(cx + x, cy + y)) {
                f->Set(cx + x, cy + y, c);
            }
        }
    }
}

// Text in the unit's font, one pixel per font pixel.
void DrawText(osdsim::Frame* f, int x, int y, const std::string& text, uint32_t c) {
    const scenesim::BitmapFont* font = UnitFont();
    for (unsigned char ch : text) {
        const scenesim::Glyph* g = font->Find(ch);
        if (g == nullptr) {
            x += 8;
            continue;
        }
        for (int row = 0; row < scenesim::BitmapFont::kHeight; ++row) {
            for (int col = 0; col < g->width; ++col) {
                // Bit 15 of a row is its leftmost pixel, so column 3 tests 0x1000.
                if ((g->rows[row] & (0x8000 >> col)) != 0 && f->Inside(x + col, y + row)) {
                    f->Set(x + col, y + row, c);
                }
            }
        }
        x += g->width;
    }
}

// The home screen: a calm gradient and the launcher's icon, a camera.
void PaintHome(osdsim::Frame* f, const Rect& icon) {
    for (int y = 0; y < f->height; ++y) {
        // t runs from 0 in the top row to 255 in the bottom one; a frame one row high would
        // otherwise divide by zero. For height 480, row 240 gives 127, and red goes from 14
        // towards 6 as 14 - 8 * 127 / 255 = 11.
        const int t = f->height > 1 ? y * 255 / (f->height - 1) : 0;
        auto mix = [t](uint32_t a, uint32_t b, int shift) {
            const int ca = static_cast<int>((a >> shift) & 0xFF);
            const int cb = static_cast<int>((b >> shift) & 0xFF);
            return static_cast<uint32_t>(ca + (cb - ca) * t / 255) << shift;
        };
        FillRect(f, 0, y, f->width, y + 1,
                 mix(kHomeTop, kHomeBottom, 16) | mix(kHomeTop, kHomeBottom, 8) |
                     mix(kHomeTop, kHomeBottom, 0));
    }
    // Two crossed bars leave square notches of side r at the corners, which the circles round off.
    const int r = icon.w / 8;
    FillRect(f, icon.x + r, icon.y, icon.x + icon.w - r, icon.y + icon.h, kIconFace);
    FillRect(f, icon.x, icon.y + r, icon.x + icon.w, icon.y + icon.h - r, kIconFace);
    FillCircle(f, icon.x + r, icon.y + r, r, kIconFace);
    // The extra 1 keeps the circle within the icon: with w = 64, r is 8, the centre is at x + 55
    // and the last column is x + 63, where the bar ends too.
    FillCircle(f, icon.x + icon.w - r - 1, icon.y + r, r, kIconFace);
    FillCircle(f, icon.x + r, icon.y + icon.h - r - 1, r, kIconFace);
    FillCircle(f, icon.x + icon.w - r - 1, icon.y + icon.h - r - 1, r, kIconFace);
    // The camera: body, viewfinder bump, lens.
    const int bx0 = icon.x + icon.w / 6;
    const int bx1 = icon.x + icon.w * 5 / 6;
    const int by0 = icon.y + icon.h * 3 / 10;
    const int by1 = icon.y + icon.h * 3 / 4;
    FillRect(f, bx0, by0, bx1, by1, kIconInk);
    FillRect(f, icon.x + icon.w * 2 / 5, by0 - icon.h / 10, icon.x + icon.w * 3 / 5, by0, kIconInk);
    FillCircle(f, icon.x + icon.w / 2, (by0 + by1) / 2, icon.h / 7, kIconFace);
    FillCircle(f, icon.x + icon.w / 2, (by0 + by1) / 2, icon.h / 12, kIconInk);
    const std::string label = "Kickstand";
    // Half of 8 pixels per character centres the label if glyphs are 8 wide: nine characters start
    // 36 pixels left of the icon's middle.
    DrawText(f, icon.x + icon.w / 2 - static_cast<int>(label.size()) * 4, icon.y + icon.h + 6,
             label, 0xE8E8E8);
}

struct HomeCache {
    std::mutex mutex;
    int width = 0;
    int height = 0;
    osdsim::Frame frame;
};

// Never deleted, so the mutex and frame stay usable for threads that still draw while static
// objects are destroyed at exit.
HomeCache& TheHomeCache() {
    static HomeCache* cache = new HomeCache;
    return *cache;
}

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

// A null flush function would make libpng use its own, which treats the io pointer as a FILE; here
// it is a string.
void PngFlush(png_structp) {}

}  // namespace

void ComposeUnderlay(const ScreenInputs& in, CameraPicture* picture, osdsim::Frame* out) {
    if (out->width != in.width || out->height != in.height) {
        *out = osdsim::Frame(in.width, in.height);
    }
    if (in.suspended) {
        std::fill(out->rgb.begin(), out->rgb.end(), 0);
        return;
    }
    if (in.cameraPicture) {
        // The video layer covers everything below it.
        picture->Paint(out, in.scene);
        return;
    }
    {
        HomeCache& home = TheHomeCache();
        std::lock_guard<std::mutex> lock(home.mutex);
        // The size alone is the key, so homeIcon is taken to be fixed for a given size.
        if (home.width != in.width || home.height != in.height) {
            home.frame = osdsim::Frame(in.width, in.height);
            PaintHome(&home.frame, in.homeIcon);
            home.width = in.width;
            home.height = in.height;
        }
        // Copied under the lock, so windows are painted on the caller's copy and the cached home
        // screen stays bare.
        out->rgb = home.frame.rgb;
    }
    for (const Rect& r : in.windows) {
        FillRect(out, r.x, r.y, r.x + r.w, r.y + r.h, 0x000000);
    }
    if (in.taskbarVisible) {
        FillRect(out, 0, in.height - kTaskBarHeight, in.width, in.height, kTaskBar);
        FillRect(out, 0, in.height - kTaskBarHeight, in.width, in.height - kTaskBarHeight + 1,
                 0x5A5A5A);
    }
}

osdsim::Frame ComposeScreen(const ScreenInputs& in, const osdsim::OsdEngine& osd,
                            CameraPicture* picture) {
    // The picture below is composed in place and the windows painted over
    // it: no second frame, no copy.
    osdsim::Frame frame;
    ComposeUnderlay(in, picture, &frame);
    if (!in.suspended) {
        osd.RenderOnto(&frame);
    }
    return frame;
}

std::string EncodePng(const osdsim::Frame& frame, int compression) {
    std::string out;
    // The size check keeps the row pointers below inside rgb.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.rgb.size() != osdsim::Frame::Bytes(frame.width, frame.height)) {
        return out;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        return out;
    }
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back to this point, where setjmp then returns nonzero. The
    // partial bytes in out are dropped and an empty string is returned.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return std::string();
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_compression_level(png, compression);
    // Row filters cost more time than they save bytes on these pictures.
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(frame.width),
                 static_cast<png_uint_32>(frame.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < frame.height; ++y) {
        png_write_row(png,
                      const_cast<png_bytep>(&frame.rgb[static_cast<size_t>(y) * frame.width * 3]));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Screen::Screen(Unit* unit, Changes* changes) : unit_(unit), changes_(changes) {}

std::shared_ptr<const osdsim::Frame> Screen::Current() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read before the inputs: a change between the two leaves an older counter with the newer
    // picture, costing one extra render; the other way round a stale picture could be kept.
    const uint64_t counter = changes_->Screen();
    const ScreenInputs in = unit_->GetScreenInputs();
    // Zero stands for no camera picture, and the + 1 keeps the first camera frame apart from it.
    // If kFrameMs were 40, unitMs 0 to 39 would give 1 and 40 would give 2.
    const uint64_t frame =
        in.cameraPicture && !in.suspended ? in.unitMs / CameraPicture::kFrameMs + 1 : 0;
    if (have_ && counter == keyCounter_ && frame == keyFrame_) {
        return frame_;
    }
    frame_ = std::make_shared<const osdsim::Frame>(ComposeScreen(in, unit_->Osd(), &picture_));
    // Emptied with each new frame, since Png takes a non-empty png_ as the encoding of frame_.
    png_.clear();
    keyCounter_ = counter;
    keyFrame_ = frame;
    have_ = true;
    ++renders_;
    return frame_;
}

// Current must release mutex_ before it is locked again here, since it is not recursive. Another
// thread may render in that gap; then frame no longer equals frame_ and is encoded without
// touching png_, so the cache never mixes pictures. An encoding that fails stays empty and is
// tried again on the next call.
std::string Screen::Png() {
    std::shared_ptr<const osdsim::Frame> frame = Current();
    std::lock_guard<std::mutex> lock(mutex_);
    if (png_.empty() && frame == frame_) {
        png_ = EncodePng(*frame);
        return png_;
    }
    return frame == frame_ && !png_.empty() ? png_ : EncodePng(*frame);
}

uint64_t Screen::Renders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return renders_;
}

}  // namespace headunit
