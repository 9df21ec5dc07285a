// osd-artgen: draws the front end's OSD bitmaps and key click.
//
//   osd-artgen --out DIR          writes DIR/OSDBMP/... and DIR/button.wav
//   osd-artgen --preview FILE.png a contact sheet for checking by eye
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>

#include "tools/cli/exit_codes.h"
#include "tools/osd-artgen/artwork.h"
#include "tools/osd-artgen/fonts.h"
#include "tools/osd-artgen/preview.h"

namespace fs = std::filesystem;

namespace {

// Creates missing folders on the way and replaces an existing file completely.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing before the test flushes the buffer, so a full disk is noticed as well. A failed open
    // or write also leaves the stream in a failed state and ends up in the same check.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// Removes files under DIR/OSDBMP that this run does not produce, so that a
// renamed or dropped bitmap does not linger.
void RemoveStale(const fs::path& out_dir, const std::vector<artgen::Asset>& assets) {
    fs::path root = out_dir / "OSDBMP";
    // On a first run the folder does not exist yet, and iterating over it would throw.
    if (!fs::exists(root)) {
        return;
    }
    std::set<fs::path> keep;
    for (const artgen::Asset& a : assets) {
        // Both sides of the comparison are normalised, because the same file can be spelled in two
        // ways: ./art/OSDBMP/Play.bmp and art/OSDBMP/Play.bmp must match, or a current bitmap
        // would be deleted.
        keep.insert((out_dir / a.path).lexically_normal());
    }
    // Paths are collected first and deleted afterwards, so that the folder does not change under
    // the running iterator.
    std::vector<fs::path> stale;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && keep.count(e.path().lexically_normal()) == 0) {
            stale.push_back(e.path());
        }
    }
    for (const fs::path& p : stale) {
        std::cout << "removing " << p.string() << "\n";
        fs::remove(p);
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Draws the OSD bitmaps and the key click of the dash-camera front end."};
    std::string out_dir;
    std::string preview;
    std::string unifont = "/usr/share/unifont/unifont.hex";
    std::string narrow = "/usr/share/consolefonts/Uni2-Terminus12x6.psf.gz";
    bool clean = false;
    app.add_option("--out", out_dir, "folder to write OSDBMP/ and button.wav into");
    app.add_option("--preview", preview, "write a PNG contact sheet of every bitmap");
    app.add_option("--font", unifont, "8 x 16 font in .hex format (GNU Unifont)")
        ->capture_default_str();
    app.add_option("--narrow-font", narrow, "narrow PSF2 console font for short fields")
        ->capture_default_str();
    app.add_flag("--clean", clean, "remove files under OUT/OSDBMP that are no longer generated");
    app.footer(qzcli::ExitFooter());
    // A result of zero or more ends the program with that exit code; a negative one means carry
    // on.
    const int parsed = qzcli::Parse(app, argc, argv);
    if (parsed >= 0) {
        return parsed;
    }
    // Each option may be left out on its own, so the parser cannot catch the case where both are
    // missing.
    if (out_dir.empty() && preview.empty()) {
        std::cerr << "osd-artgen: give --out DIR, --preview FILE.png or both\n";
        return qzcli::kExitUsage;
    }

    try {
        // Fonts and artwork are complete before a file is removed or written. A missing font or a
        // text that does not fit therefore leaves the output folder as it was.
        artgen::FontSet fonts{artgen::BitmapFont::LoadHex(unifont),
                              artgen::BitmapFont::LoadPsf(narrow)};
        std::vector<artgen::Asset> assets = artgen::BuildArtwork(fonts);
        if (!out_dir.empty()) {
            if (clean) {
                RemoveStale(out_dir, assets);
            }
            for (const artgen::Asset& a : assets) {
                WriteFile(fs::path(out_dir) / a.path, a.bytes);
            }
        }
        // The preview is drawn from the assets in memory, so it works without an output folder.
        if (!preview.empty()) {
            artgen::WritePreview(assets, fonts.regular, preview);
        }
    } catch (const std::exception& e) {
        std::cerr << "osd-artgen: " << e.what() << "\n";
        return qzcli::kExitFailed;
    }
    return qzcli::kExitOk;
}
