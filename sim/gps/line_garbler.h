// Damage on the receiver's line, as a loose connector or a noisy cable
// gives it: each byte is hit with probability rate, and a hit byte has one
// bit flipped, is dropped or goes out twice (one third each). The choices
// come from a seeded generator, so the same seed and bytes give the same
// damage.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace gpssim {

class LineGarbler {
  public:
    static constexpr uint64_t kDefaultSeed = 4800;

    // rate 0 passes every byte as it is; it is clamped to 0..1.
    void Set(double rate, uint64_t seed = kDefaultSeed);
    double Rate() const { return rate_; }
    std::string Apply(const std::string& bytes);
    // Bytes hit so far.
    uint64_t Damaged() const { return damaged_; }

  private:
    double rate_ = 0;
    std::mt19937_64 random_{kDefaultSeed};
    uint64_t damaged_ = 0;
};

}  // namespace gpssim
