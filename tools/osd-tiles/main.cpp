// osd-tiles: shows what the OSD bitmap loader makes of a picture.
//
//   osd-tiles FILE.bmp [--png OUT.png]
//
// Prints the picture's tiles, one a line as 64 lowercase hex digits (tile 0
// first, in the order the pages upload them), or the loader's refusal (its
// trace) with exit code 1. With --png it also writes the picture as the
// engine draws it: white ink on black at the pages' cell scale (every
// pixel 2 x 2, so a tile is 24 x 32).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "base/hex_digits.h"
#include "osd/osd_bitmap.h"
#include "platform/portable/control.h"
#include "sim/osd/osd_engine.h"
#include "sim/osd/png_io.h"

namespace {

int Refuse(const std::string& why) {
    const std::string traces = plat::host::TakeTraces();
    if (!traces.empty()) {
        std::cout << traces;
    } else {
        std::cerr << "osd-tiles: " << why << "\n";
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Shows the tiles the OSD bitmap loader makes of a BMP picture: one 12 x 16 tile a line\n"
        "as 64 lowercase hex digits (32 bytes: two 6-bit groups per pixel row, top row first),\n"
        "or the loader's refusal with exit code 1.",
        "osd-tiles"};
    std::string file;
    std::string png;
    app.add_option("FILE", file, "the picture (a host path)")->required();
    app.add_option("--png", png,
                   "also write the picture as the engine shows it, white on black at the pages'\n"
                   "2 x 2 cell scale (24 x 32 pixels a tile)");
    CLI11_PARSE(app, argc, argv);

    // The loader reads target paths: the picture's folder becomes the disk.
    std::error_code error;
    const std::filesystem::path host = std::filesystem::absolute(file, error);
    if (error || !std::filesystem::is_regular_file(host)) {
        std::cerr << "osd-tiles: " << file << ": no such file\n";
        return 1;
    }
    plat::host::SetDiskRoot(host.parent_path().string());
    const std::string target = "\\" + host.filename().string();

    plat::host::CaptureTraces(true);
    uint32_t width = 0;
    uint32_t height = 0;
    if (!ReadOSDBmpHeader(target, &width, &height)) {
        return Refuse("cannot read the picture's headers");
    }
    uint32_t bytes = 0;
    OSDBmpTileBytes(width, height, &bytes);
    std::vector<uint8_t> tiles(bytes == 0 ? 1 : bytes);
    if (!GetOSDBmp(target, tiles.data(), bytes)) {
        return Refuse("the picture was refused");
    }
    plat::host::CaptureTraces(false);

    std::string out;
    for (uint32_t t = 0; t < bytes / 32; ++t) {
        for (uint32_t i = 0; i < 32; ++i) {
            const uint8_t b = tiles[t * 32 + i];
            out += base::kHexDigitsLower[b >> 4];
            out += base::kHexDigitsLower[b & 15];
        }
        out += '\n';
    }
    std::cout << out;

    if (!png.empty()) {
        const uint32_t across = width / 12;
        osdsim::Frame frame(static_cast<int>(width * 2), static_cast<int>(height * 2), 0);
        for (uint32_t t = 0; t < bytes / 32; ++t) {
            osdsim::OsdEngine::DrawTile(&frame, static_cast<int>((t % across) * 24),
                                        static_cast<int>((t / across) * 32), &tiles[t * 32], 2, 2,
                                        0xFFFFFF, 0x000000, false);
        }
        std::string why;
        if (!osdsim::WritePng(png, frame, &why)) {
            std::cerr << "osd-tiles: " << png << ": " << why << "\n";
            return 1;
        }
    }
    return 0;
}
