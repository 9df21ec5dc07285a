// Sound of the head unit.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

constexpr uint32_t SND_SYNC = 0x0000;
constexpr uint32_t SND_ASYNC = 0x0001;
constexpr uint32_t SND_NOWAIT = 0x2000;
constexpr uint32_t SND_FILENAME = 0x00020000;

// Plays a sound file at a target path.
bool PlaySound(const std::string& targetPath, uint32_t flags);
// A message to the wave driver (device null for the default one).
uint32_t WaveOutMessage(std::uintptr_t device, uint32_t message, std::uintptr_t param1,
                        std::uintptr_t param2);

}  // namespace plat
