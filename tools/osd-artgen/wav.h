// The key click that the front end plays on a button press.
#pragma once

#include <cstdint>
#include <vector>

namespace artgen {

constexpr uint32_t kClickSampleRate = 22050;
constexpr uint32_t kClickSamples = 662;  // 30 ms

// A complete RIFF/WAVE file: 16-bit mono PCM, computed with integer maths
// only, so it is the same byte for byte on every machine.
std::vector<uint8_t> MakeClickWav();

}  // namespace artgen
