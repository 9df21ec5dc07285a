#include "tools/osd-artgen/wav.h"

#include "base/byte_order.h"

namespace artgen {
namespace {

// Division by 2^shift rounding towards minus infinity, spelt out so that the
// result does not hang on how the compiler shifts negative numbers.
int64_t FloorShift(int64_t v, int shift) {
    int64_t d = int64_t{1} << shift;
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// Integer sine oscillator ("magic circle"): x and y stay on a fixed ellipse,
// the frequency is f where eps = 2 sin(pi f / rate) in Q15.
struct Oscillator {
    int64_t x;
    int64_t y;
    int64_t eps_q15;

    int64_t Step() {
        x -= FloorShift(eps_q15 * y, 15);
        y += FloorShift(eps_q15 * x, 15);
        return x;
    }
};

}  // namespace

std::vector<uint8_t> MakeClickWav() {
    constexpr uint32_t kDataBytes = kClickSamples * 2;
    std::vector<uint8_t> out(44 + kDataBytes, 0);
    uint8_t* p = out.data();
    p[0] = 'R';
    p[1] = 'I';
    p[2] = 'F';
    p[3] = 'F';
    base::PutLe32(p + 4, 36 + kDataBytes);
    p[8] = 'W';
    p[9] = 'A';
    p[10] = 'V';
    p[11] = 'E';
    p[12] = 'f';
    p[13] = 'm';
    p[14] = 't';
    p[15] = ' ';
    base::PutLe32(p + 16, 16);  // format chunk size
    base::PutLe16(p + 20, 1);   // PCM
    base::PutLe16(p + 22, 1);   // mono
    base::PutLe32(p + 24, kClickSampleRate);
    base::PutLe32(p + 28, kClickSampleRate * 2);  // bytes per second
    base::PutLe16(p + 32, 2);                     // bytes per frame
    base::PutLe16(p + 34, 16);                    // bits per sample
    p[36] = 'd';
    p[37] = 'a';
    p[38] = 't';
    p[39] = 'a';
    base::PutLe32(p + 40, kDataBytes);

    // Two tones, about 2 kHz and 900 Hz at 22050 Hz (eps precomputed), with
    // a 16-sample attack, an exponential decay of about 5 ms and a linear
    // fade over the last 2 ms so the click ends on silence.
    constexpr int kFrac = 8;
    constexpr int64_t kAmplitude = 20000;
    Oscillator high{kAmplitude << kFrac, 0, 18423};
    Oscillator low{kAmplitude << kFrac, 0, 8381};
    constexpr int64_t kAttack = 16;
    constexpr int64_t kFade = 44;
    constexpr int64_t kDecayQ15 = 32471;  // exp(-1 / 110)
    int64_t env = 32768;                  // Q15
    for (uint32_t n = 0; n < kClickSamples; ++n) {
        int64_t tone = (3 * high.Step() + 2 * low.Step()) / 5;
        int64_t gain = env;
        if (n < kAttack) {
            gain = gain * static_cast<int64_t>(n + 1) / kAttack;
        }
        int64_t left = static_cast<int64_t>(kClickSamples) - 1 - static_cast<int64_t>(n);
        if (left < kFade) {
            gain = gain * left / kFade;
        }
        int64_t s = FloorShift(tone * gain, 15 + kFrac);
        if (s > 32767) {
            s = 32767;
        } else if (s < -32768) {
            s = -32768;
        }
        base::PutLe16(p + 44 + 2 * n, static_cast<uint16_t>(static_cast<int16_t>(s)));
        if (n >= kAttack) {
            env = FloorShift(env * kDecayQ15, 15);
        }
    }
    return out;
}

}  // namespace artgen
