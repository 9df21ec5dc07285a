// Scenario files of random text: every one is read or refused with a
// file:line reason, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/scenario/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    scenario::Scenario s;
    std::string error;
    if (scenario::LoadText("f.yaml", text, &s, &error)) {
        if (s.steps.empty()) {
            std::abort();
        }
        for (const scenario::Step& step : s.steps) {
            if (step.line < 1 || scenario::Describe(step).empty()) {
                std::abort();
            }
        }
    } else if (error.rfind("f.yaml:", 0) != 0) {
        std::abort();
    }
    return 0;
}
