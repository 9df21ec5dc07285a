// A contact sheet of the artwork for checking it by eye: every bitmap as the
// OSD engine shows it (twice its size), once as its bare mask (black pixels
// white) and once in its usual colours, and the three menus put together.
#pragma once

#include <string>
#include <vector>

#include "tools/osd-artgen/artwork.h"
#include "tools/osd-artgen/fonts.h"

namespace artgen {

// Decodes every bitmap from its file bytes (as the loader reads them) and
// writes the sheet as a PNG. Throws std::runtime_error on failure.
void WritePreview(const std::vector<Asset>& assets, const BitmapFont& caption_font,
                  const std::string& png_path);

}  // namespace artgen
