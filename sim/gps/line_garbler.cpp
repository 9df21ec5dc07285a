/*
 * Passes bytes through one at a time and damages some of them by draws from random_. The generator
 * and the damage count carry on from call to call, so the outcome also depends on what went
 * through before.
 */
#include "sim/gps/line_garbler.h"

namespace gpssim {

void LineGarbler::Set(double rate, uint64_t seed) {
    // A rate that is not a number fails the first comparison and becomes 0.
    rate_ = rate > 0 ? (rate < 1 ? rate : 1.0) : 0.0;
    random_.seed(seed);
}

std::string LineGarbler::Apply(const std::string& bytes) {
    if (rate_ <= 0) {
        return bytes;
    }
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::uniform_int_distribution<int> kind(0, 2);
    std::uniform_int_distribution<int> bit(0, 7);
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) {
        if (chance(random_) >= rate_) {
            out.push_back(c);
            continue;
        }
        ++damaged_;
        switch (kind(random_)) {
            case 0:
                out.push_back(static_cast<char>(static_cast<uint8_t>(c) ^ (1u << bit(random_))));
                break;
            case 1:
                break;  // dropped
            default:
                out.push_back(c);
                out.push_back(c);
                break;
        }
    }
    return out;
}

}  // namespace gpssim
