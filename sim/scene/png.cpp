/*
 * Encodes packed RGB rows as a PNG in memory and, if wanted, writes that to a file. WritePngFile
 * calls EncodePng, which owns the libpng structures and leaves the calls that may fail to
 * WriteRows; libpng hands the finished bytes to Append.
 */
#include "sim/scene/png.h"

#include <png.h>

#include <csetjmp>
#include <fstream>

namespace scenesim {

namespace {

// The io pointer is the vector that EncodePng gave to png_set_write_fn.
void Append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// A vector has nothing to flush, but passing null would make libpng fall back to its own flush,
// which expects a FILE.
void NoFlush(png_structp) {}

// Only trivial locals here: libpng reports failure by jumping back.
bool WriteRows(png_structp png, png_infop info, const uint8_t* rgb, int width, int height,
               int level) {
    // setjmp returns 0 at first; an error in a libpng call below comes back here with another
    // value. It must be set before those calls and in a function that is still running when they
    // fail.
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    // Levels are held to 1 to 9: 0 becomes 1 and 12 becomes 9.
    png_set_compression_level(png, level < 1 ? 1 : level > 9 ? 9 : level);
    if (level <= 1) {
        // One cheap filter instead of trying all five on every row.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3));
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

bool EncodePng(const uint8_t* rgb, int width, int height, std::vector<uint8_t>* out,
               std::string* error, int level) {
    // Emptied first, so old contents do not end up in front of the PNG. After a failure in the
    // middle it may hold part of one.
    out->clear();
    if (!rgb || width <= 0 || height <= 0) {
        if (error) {
            *error = "empty picture";
        }
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info) {
        // Must come before WriteRows, as libpng would otherwise write to a FILE.
        png_set_write_fn(png, out, Append, NoFlush);
        ok = WriteRows(png, info, rgb, width, height, level);
    }
    // Reached on success and failure alike, since WriteRows returns in both cases; the structures
    // are freed only here.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (!ok && error) {
        *error = "libpng could not encode the picture";
    }
    return ok;
}

bool WritePngFile(const std::string& path, const uint8_t* rgb, int width, int height,
                  std::string* error) {
    std::vector<uint8_t> bytes;
    // Encoded whole before the file is opened, so a picture that cannot be encoded does not
    // truncate an existing file.
    if (!EncodePng(rgb, width, height, &bytes, error, 6)) {
        return false;
    }
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    // Catches a failed open as well: the stream stays failed and the write does nothing.
    if (!f) {
        if (error) {
            *error = "cannot write " + path;
        }
        return false;
    }
    return true;
}

}  // namespace scenesim
