// PNG files of RGB frames (screens rendered by the engine model, golden
// pictures of the tests).
#pragma once

#include <string>

#include "sim/osd/frame.h"

namespace osdsim {

// Writes the frame as an 8-bit RGB PNG. False (and *error) on failure.
bool WritePng(const std::string& path, const Frame& frame, std::string* error = nullptr);
// Reads any PNG as 8-bit RGB (alpha dropped).
bool ReadPng(const std::string& path, Frame* frame, std::string* error = nullptr);

}  // namespace osdsim
