/*
 * Moves 8-bit RGB frames to and from PNG files through libpng's simplified API. Both directions
 * start from a zeroed png_image with its version set, and report failure by returning false and
 * copying libpng's message into the optional error string.
 */
#include "sim/osd/png_io.h"

#include <png.h>

#include <cstring>

namespace osdsim {

bool WritePng(const std::string& path, const Frame& frame, std::string* error) {
    // The pixel buffer must match the size, because libpng is handed only a pointer and reads as
    // many bytes as width and height call for.
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.rgb.size() != Frame::Bytes(frame.width, frame.height)) {
        if (error != nullptr) {
            *error = "empty or inconsistent frame";
        }
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(frame.width);
    image.height = static_cast<png_uint_32>(frame.height);
    image.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file(&image, path.c_str(), 0, frame.rgb.data(), 0, nullptr) == 0) {
        if (error != nullptr) {
            *error = image.message;
        }
        png_image_free(&image);
        return false;
    }
    return true;
}

bool ReadPng(const std::string& path, Frame* frame, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        if (error != nullptr) {
            *error = image.message;
        }
        return false;
    }
    // The format has to be set before PNG_IMAGE_SIZE, which derives the byte count from it: 4x2
    // pixels at three bytes each need 24.
    image.format = PNG_FORMAT_RGB;
    // Decoding into a local leaves *frame untouched when the read fails.
    Frame out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) {
        if (error != nullptr) {
            *error = image.message;
        }
        png_image_free(&image);
        return false;
    }
    *frame = std::move(out);
    return true;
}

}  // namespace osdsim
