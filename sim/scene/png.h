// PNG files of RGB frames (8 bits a channel, rows top to bottom).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scenesim {

// False (and *error) when libpng refuses the picture. The zlib level goes
// from 1 (fastest, the default: the page asks for frames often) to 9.
bool EncodePng(const uint8_t* rgb, int width, int height, std::vector<uint8_t>* out,
               std::string* error = nullptr, int level = 1);
bool WritePngFile(const std::string& path, const uint8_t* rgb, int width, int height,
                  std::string* error = nullptr);

}  // namespace scenesim
