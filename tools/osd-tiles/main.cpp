// osd-tiles: shows what the OSD bitmap loader makes of a picture.
//
//   osd-tiles FILE.bmp [--png OUT.png]
//
// Prints the picture's tiles, one a line as 64 lowercase hex digits (tile 0
// first, in the order the pages upload them), and on standard error the
// tile grid's columns and rows. A picture the loader refuses gives the
// reason and the loader's trace on standard error, and exit code 1. With
// --png it also writes the picture as the engine draws it: white ink on
// black at the pages' cell scale (every pixel 2 x 2, so a tile is 24 x 32).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/hex_digits.h"
#include "osd/osd_bitmap.h"
#include "platform/portable/control.h"
#include "sim/osd/osd_engine.h"
#include "sim/osd/png_io.h"
#include "tools/cli/exit_codes.h"

namespace {

constexpr uint32_t kTileWidth = 12;
constexpr uint32_t kTileHeight = 16;
constexpr size_t kHeaders = 54;  // file header and information header

int Refuse(const std::string& file, const std::string& why) {
    std::cerr << "osd-tiles: " << file << ": " << why << "\n";
    const std::string traces = plat::host::TakeTraces();
    if (!traces.empty()) {
        std::cerr << "the loader traced: " << traces;
    }
    return qzcli::kExitFailed;
}

// Why the loader would refuse a picture of this size, or "".
std::string SizeProblem(uint32_t width, uint32_t height) {
    const int32_t signedHeight = static_cast<int32_t>(height);
    if (signedHeight < 0) {
        return "its rows are stored top row first (a negative height); only bottom-up pictures "
               "are taken";
    }
    if (width == 0 || height == 0) {
        return "it has no pixels";
    }
    if (width % kTileWidth != 0) {
        return "its width " + std::to_string(width) + " is not whole tiles (a multiple of 12)";
    }
    if (height % kTileHeight != 0) {
        return "its height " + std::to_string(height) + " is not whole tiles (a multiple of 16)";
    }
    if (width > kOsdBmpMaxWidth || height > kOsdBmpMaxHeight ||
        (width / kTileWidth) * (height / kTileHeight) > kOsdBmpMaxTiles) {
        return "it is larger than the loader takes (" + std::to_string(kOsdBmpMaxWidth) + " x " +
               std::to_string(kOsdBmpMaxHeight) + " pixels, " + std::to_string(kOsdBmpMaxTiles) +
               " tiles)";
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Shows the tiles the OSD bitmap loader makes of a BMP picture: one 12 x 16 tile a line\n"
        "as 64 lowercase hex digits (32 bytes: two 6-bit groups per pixel row, top row first),\n"
        "and the tile grid (columns x rows) on standard error; or why the picture is refused.",
        "osd-tiles"};
    app.footer(qzcli::ExitFooter());
    std::string file;
    std::string png;
    app.add_option("FILE", file, "the picture (a host path)")->required();
    app.add_option("--png", png,
                   "also write the picture as the engine shows it, white on black at the pages'\n"
                   "2 x 2 cell scale (24 x 32 pixels a tile)");
    const int parsed = qzcli::Parse(app, argc, argv);
    if (parsed >= 0) {
        return parsed;
    }

    // The loader reads target paths: the picture's folder becomes the disk.
    std::error_code error;
    const std::filesystem::path host = std::filesystem::absolute(file, error);
    if (error || !std::filesystem::exists(host, error)) {
        return Refuse(file, "no such file");
    }
    if (std::filesystem::is_directory(host, error)) {
        return Refuse(file, "a directory, not a picture");
    }
    {
        std::ifstream in(host, std::ios::binary);
        char head[kHeaders] = {};
        in.read(head, sizeof head);
        if (!in) {
            return Refuse(file, "not a BMP picture (shorter than its 54 bytes of headers)");
        }
        if (head[0] != 'B' || head[1] != 'M') {
            return Refuse(file, "not a BMP picture (it does not start with \"BM\")");
        }
    }
    plat::host::SetDiskRoot(host.parent_path().string());
    const std::string target = "\\" + host.filename().string();

    plat::host::CaptureTraces(true);
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bits = 0;
    if (!ReadOSDBmpHeader(target, &width, &height, &bits)) {
        return Refuse(file, "its headers cannot be read");
    }
    const std::string problem = SizeProblem(width, height);
    if (!problem.empty()) {
        return Refuse(file, problem);
    }
    if (bits != 1 && bits != 24) {
        return Refuse(file,
                      std::to_string(bits) + " bits a pixel: only 1 and 24 bits a pixel are taken");
    }
    uint32_t bytes = 0;
    OSDBmpTileBytes(width, height, &bytes);
    std::vector<uint8_t> tiles(bytes == 0 ? 1 : bytes);
    if (!GetOSDBmp(target, tiles.data(), bytes)) {
        return Refuse(file, "the loader refused it (its rows are not all in the file)");
    }
    plat::host::CaptureTraces(false);
    std::cerr << "osd-tiles: " << width / kTileWidth << " columns x " << height / kTileHeight
              << " rows of tiles (" << bytes / 32 << " tiles, " << width << " x " << height
              << " pixels)\n";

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
            return qzcli::kExitFailed;
        }
    }
    return qzcli::kExitOk;
}
