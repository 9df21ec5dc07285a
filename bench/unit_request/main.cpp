// unit-request-bench: the cost of one request to the simulated unit and
// its reply, from a program on the unit (the native build over the Unix
// socket, the Win32 build under Wine over TCP). bench/unit_request.sh
// installs it as the unit's front end and reads its one line of result.
#include <chrono>
#include <cstdio>

#include "platform/app.h"
#include "platform/window.h"

namespace plat {

int ApplicationMain() {
    constexpr int kWarmUp = 100;
    constexpr int kRequests = 3000;
    for (int i = 0; i < kWarmUp; ++i) {
        (void)FindWindow("HHTaskBar", nullptr);
    }
    const auto start = std::chrono::steady_clock::now();
    int found = 0;
    for (int i = 0; i < kRequests; ++i) {
        found += FindWindow("HHTaskBar", nullptr) != kNullWindow ? 1 : 0;
    }
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    std::printf("unit request round trip: %.1f us (%d requests, %d answered)\n",
                spent.count() / kRequests, kRequests, found);
    std::fflush(stdout);
    return found == kRequests ? 0 : 1;
}

}  // namespace plat
