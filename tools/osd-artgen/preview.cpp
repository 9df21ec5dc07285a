/*
 * Draws one PNG with every bitmap on a contact sheet and, below it, sample menus put together from
 * the same bitmaps. The pictures are decoded from the encoded file bytes, not taken from the
 * canvas kept in the asset, so the sheet shows what the files really contain. All positions are
 * worked out first to size a single Image, the drawing helpers then paint into it, and the PNG is
 * written last. The menus look bitmaps up by path, so renaming one in the artwork means changing
 * it here too.
 */
#include "tools/osd-artgen/preview.h"

#include <png.h>

#include <cstdio>
#include <map>
#include <stdexcept>

#include "tools/osd-artgen/bmp.h"

namespace artgen {
namespace {

constexpr int kScale = 2;  // the engine doubles every tile pixel
// Lighter than the black behind icons and windows, so that their edges can be seen on the sheet.
constexpr uint32_t kSheet = 0x303030;
constexpr uint32_t kCaption = 0xE0E0E0;

// Pixels are stored row by row, three bytes each in the order red, green, blue and without
// padding. WritePng hands these rows to libpng as they are.
class Image {
  public:
    Image(int w, int h, uint32_t fill) : w_(w), h_(h), rgb_(static_cast<size_t>(w * h) * 3, 0) {
        FillRect(0, 0, w, h, fill);
    }
    int width() const { return w_; }
    int height() const { return h_; }
    void Put(int x, int y, uint32_t c) {
        // Drawing outside the image is dropped silently, so a long caption near the right edge is
        // cut rather than writing past the buffer.
        if (x < 0 || y < 0 || x >= w_ || y >= h_) {
            return;
        }
        uint8_t* p = &rgb_[static_cast<size_t>(y * w_ + x) * 3];
        // The casts keep the low byte of each shift: 0xC58415 is stored as C5, 84, 15.
        p[0] = static_cast<uint8_t>(c >> 16);
        p[1] = static_cast<uint8_t>(c >> 8);
        p[2] = static_cast<uint8_t>(c);
    }
    void FillRect(int x, int y, int w, int h, uint32_t c) {
        for (int j = y; j < y + h; ++j) {
            for (int i = x; i < x + w; ++i) {
                Put(i, j, c);
            }
        }
    }
    const uint8_t* Row(int y) const { return &rgb_[static_cast<size_t>(y * w_) * 3]; }

  private:
    int w_;
    int h_;
    std::vector<uint8_t> rgb_;
};

// Paints the background as well as the ink, so a picture fully covers what was under it. Mask
// pixel (3, 2) with its origin at 8, 24 fills the 2 x 2 square at 14, 28.
void Blit(Image& img, const Canvas& mask, int x0, int y0, Colours colours) {
    for (int y = 0; y < mask.height(); ++y) {
        for (int x = 0; x < mask.width(); ++x) {
            uint32_t c = mask.at(x, y) ? colours.foreground : colours.background;
            img.FillRect(x0 + x * kScale, y0 + y * kScale, kScale, kScale, c);
        }
    }
}

// Advances by the full glyph width instead of trimming as LayOut does, and draws at single size. A
// character that the font lacks becomes a question mark, or an 8-pixel blank if that is missing
// too, so it does not stop the preview. Malformed UTF-8 still throws.
void Caption(Image& img, const BitmapFont& font, int x, int y, const std::string& text) {
    for (char32_t cp : DecodeUtf8(text)) {
        const Glyph* g = font.Find(cp);
        if (g == nullptr) {
            g = font.Find(U'?');
        }
        if (g == nullptr) {
            x += 8;
            continue;
        }
        for (int gy = 0; gy < g->height; ++gy) {
            for (int gx = 0; gx < g->width; ++gx) {
                if (g->at(gx, gy)) {
                    img.Put(x + gx, y + gy, kCaption);
                }
            }
        }
        x += g->width;
    }
}

void WritePng(const Image& img, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        // Also right when only one of the two structures was created, since libpng accepts the
        // null one.
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw std::runtime_error("libpng could not start");
    }
    // libpng reports errors through longjmp; keep no C++ objects alive across it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        throw std::runtime_error("libpng failed writing " + path);
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(img.width()),
                 static_cast<png_uint_32>(img.height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height(); ++y) {
        png_write_row(png, const_cast<png_bytep>(img.Row(y)));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // The last buffered bytes may be written only now, so a full disk can first show in this
    // result.
    if (std::fclose(f) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

struct Decoded {
    Canvas mask;
    Colours colours;
};

// Cell placement of a window: 24 x 32 pixels a cell, the given margins.
struct Window {
    int x;
    int y;
    int columns;
    int rows;
    int margin_x;
    int margin_y;
};

// Margins are added on both sides: 33 x 2 cells with margins 4 and 8 give 33 * 24 + 8 = 800 by 2 *
// 32 + 16 = 80 pixels.
void DrawWindow(Image& img, const Window& w) {
    img.FillRect(w.x, w.y, w.columns * 24 + 2 * w.margin_x, w.rows * 32 + 2 * w.margin_y, 0x000000);
}

// A cell is one 12 x 16 tile at double size. Column 3 of a window at x = 8 with margin 4 starts at
// 8 + 4 + 72 = 84. The colours come from the caller, not from the asset, so one bitmap can be
// shown in another state.
void PlaceItem(Image& img, const Window& w, const std::map<std::string, Decoded>& bitmaps,
               const std::string& path, int row, int column, Colours colours) {
    auto it = bitmaps.find(path);
    if (it == bitmaps.end()) {
        throw std::runtime_error("preview: no bitmap " + path);
    }
    Blit(img, it->second.mask, w.x + w.margin_x + column * 24, w.y + w.margin_y + row * 32,
         colours);
}

}  // namespace

void WritePreview(const std::vector<Asset>& assets, const BitmapFont& caption_font,
                  const std::string& png_path) {
    std::map<std::string, Decoded> bitmaps;
    std::vector<const Asset*> order;
    for (const Asset& a : assets) {
        if (!a.is_bitmap) {
            continue;
        }
        // Decoding throws for a file with an unsupported depth or size, so the preview also tests
        // the encoded bitmaps.
        bitmaps.emplace(a.path, Decoded{DecodeBmpMask(a.bytes), a.colours});
        // These pointers refer to elements of the caller's vector, which stays unchanged during
        // the call.
        order.push_back(&a);
    }

    // Contact sheet: four columns of cells.
    constexpr int kColumns = 4;
    constexpr int kCellW = 368;
    // Caption line, 64 rows for a picture of up to two doubled tiles, and the space below it.
    constexpr int kCellH = 16 + 64 + 14;
    // Rounds up so that a partly filled last row gets its space: 9 bitmaps give (9 + 3) / 4 = 3
    // rows.
    const int sheet_rows = (static_cast<int>(order.size()) + kColumns - 1) / kColumns;
    const int sheet_h = 8 + sheet_rows * kCellH;

    // Menus put together below the sheet.
    const int bars_y = sheet_h + 8;
    // The 80 rows are the height of a two-row window with margins of 8; the other 24 hold its
    // caption and the space below.
    const int bar_h = 80 + 24;
    const int pages_y = bars_y + 2 * bar_h;
    // 304 is the height of the taller settings page: 9 rows of 32 plus two margins of 8.
    const int page_h = 304 + 24;
    const std::vector<LanguageInfo>& langs = Languages();
    const int total_h = pages_y + page_h + 8;
    // Takes the wider of the sheet and the row of settings pages, two per language. Three
    // languages need 8 + 6 * 368 = 2216 pixels, more than the 1480 of the sheet.
    const int total_w =
        std::max(kColumns * kCellW + 8, 8 + static_cast<int>(langs.size()) * 2 * 368);

    Image img(total_w, total_h, kSheet);
    for (size_t i = 0; i < order.size(); ++i) {
        const Asset& a = *order[i];
        const Decoded& d = bitmaps.at(a.path);
        int x = 8 + static_cast<int>(i % kColumns) * kCellW;
        int y = 8 + static_cast<int>(i / kColumns) * kCellH;
        Caption(img, caption_font, x, y, a.path);
        // Every picture appears twice, first in white on black and then in its own colours. At 84
        // pixels wide the pair takes 168 + 8 + 168 = 344 of the 368 pixels in a cell.
        Blit(img, d.mask, x, y + 16, kIconNormal);
        Blit(img, d.mask, x + d.mask.width() * kScale + 8, y + 16, d.colours);
    }

    // The main menu and the playback bar as they sit at the bottom of the screen.
    Window menu{8, bars_y + 16, 33, 2, 4, 8};
    Caption(img, caption_font, 8, bars_y, "main menu, Setting pressed");
    DrawWindow(img, menu);
    const char* menu_items[] = {"Recorder", "RePlay", "PreviewLock", "Setting", "Return"};
    const int menu_columns[] = {3, 9, 15, 21, 27};
    // The count has to match both arrays above, which are read with the same index.
    for (int i = 0; i < 5; ++i) {
        bool pressed = i == 3;
        // A pressed item uses the bitmap with a 2 at the end of its name, here
        // OSDBMP/Setting2.bmp, and the pressed colours as well.
        PlaceItem(img, menu, bitmaps,
                  std::string("OSDBMP/") + menu_items[i] + (pressed ? "2" : "") + ".bmp", 0,
                  menu_columns[i], pressed ? kIconPressed : kIconNormal);
    }
    Window bar{8, bars_y + bar_h + 16, 33, 2, 4, 8};
    Caption(img, caption_font, 8, bars_y + bar_h, "playback bar, Play pressed");
    DrawWindow(img, bar);
    const char* bar_items[] = {"NextUp",   "Play",        "PreviewStop",
                               "NextDown", "PreviewLock", "Return"};
    const int bar_columns[] = {2, 7, 12, 17, 22, 28};
    for (int i = 0; i < 6; ++i) {
        bool pressed = i == 1;
        PlaceItem(img, bar, bitmaps,
                  std::string("OSDBMP/") + bar_items[i] + (pressed ? "2" : "") + ".bmp", 0,
                  bar_columns[i], pressed ? kIconPressed : kIconNormal);
    }

    // The settings page of every language: with Save and the sound row, and
    // with the 50/60 Hz button and Quit pressed.
    for (size_t li = 0; li < langs.size(); ++li) {
        std::string folder = "OSDBMP/Language_" + std::to_string(langs[li].number) + "/";
        for (int variant = 0; variant < 2; ++variant) {
            bool sound = variant == 0;
            // Items stand on even rows with an empty row between them: 0 to 8 with the sound row,
            // 0 to 6 without. The buttons take the last row in both cases.
            int rows = sound ? 9 : 7;
            int last = rows - 1;
            // The pages of a language stand side by side: the first page of the second language
            // starts at 8 + 2 * 368 = 744. A page is 14 * 24 + 16 = 352 wide, which leaves 16
            // pixels to the next.
            int x = 8 + static_cast<int>(li * 2 + static_cast<size_t>(variant)) * 368;
            Window page{x, pages_y + 16, 14, rows, 8, 8};
            Caption(img, caption_font, x, pages_y,
                    std::string(langs[li].name) + (sound ? ", save mode" : ", 50/60 Hz mode"));
            DrawWindow(img, page);
            PlaceItem(img, page, bitmaps, folder + "FormatSdStatic.bmp", 0, 0, kLabel);
            PlaceItem(img, page, bitmaps, folder + "Format.bmp", 0, 8, kPushButton);
            PlaceItem(img, page, bitmaps, folder + "RunDvrStatic.bmp", 2, 0, kLabel);
            PlaceItem(img, page, bitmaps, "OSDBMP/RadioYes.bmp", 2, 7, kRadio);
            PlaceItem(img, page, bitmaps, folder + "AutoStatic.bmp", 2, 8, kLabel);
            PlaceItem(img, page, bitmaps, "OSDBMP/RadioNo.bmp", 2, 11, kRadio);
            PlaceItem(img, page, bitmaps, folder + "ManualStatic.bmp", 2, 12, kLabel);
            PlaceItem(img, page, bitmaps, folder + "LedStatic.bmp", 4, 0, kLabel);
            PlaceItem(img, page, bitmaps, "OSDBMP/RadioNo.bmp", 4, 7, kRadio);
            PlaceItem(img, page, bitmaps, folder + "LedOn.bmp", 4, 8, kLabel);
            PlaceItem(img, page, bitmaps, "OSDBMP/RadioYes.bmp", 4, 11, kRadio);
            PlaceItem(img, page, bitmaps, folder + "LedOff.bmp", 4, 12, kLabel);
            if (sound) {
                PlaceItem(img, page, bitmaps, folder + "VolumeStatic.bmp", 6, 0, kLabel);
                PlaceItem(img, page, bitmaps, "OSDBMP/RadioYes.bmp", 6, 7, kRadio);
                // The sound row has no on and off labels of its own and shows those of the LED row
                // again.
                PlaceItem(img, page, bitmaps, folder + "LedOn.bmp", 6, 8, kLabel);
                PlaceItem(img, page, bitmaps, "OSDBMP/RadioNo.bmp", 6, 11, kRadio);
                PlaceItem(img, page, bitmaps, folder + "LedOff.bmp", 6, 12, kLabel);
                PlaceItem(img, page, bitmaps, folder + "Save.bmp", last, 2, kPushButton);
                PlaceItem(img, page, bitmaps, folder + "Quit.bmp", last, 9, kPushButton);
            } else {
                // This button holds no translated text and lies directly in OSDBMP, not in the
                // language folder.
                PlaceItem(img, page, bitmaps, "OSDBMP/50HZ.bmp", last, 2, kPushButton);
                PlaceItem(img, page, bitmaps, folder + "Quit.bmp", last, 9, kPushButtonPressed);
            }
        }
    }
    // The file is opened only after everything has been placed, so a missing bitmap throws before
    // an older preview is overwritten.
    WritePng(img, png_path);
}

}  // namespace artgen
