// headunit-sim: the simulated head unit (README-sim.md).
#include <signal.h>

#include <cstdio>
#include <thread>

#include "sim/headunit/log.h"
#include "sim/headunit/simulator.h"

int main(int argc, char** argv) {
    headunit::Options options;
    const int code = headunit::ParseOptions(argc, argv, &options);
    if (code >= 0) {
        return code;
    }
    // Signals are taken by this thread alone; every thread started from
    // here on inherits the blocked set. Programs get the default set back.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    headunit::Simulator simulator(options);
    std::string error;
    if (!simulator.Start(&error)) {
        std::fprintf(stderr, "headunit-sim: %s\n", error.c_str());
        simulator.Stop();
        return 1;
    }
    std::thread serving([&] { simulator.Serve(); });
    int signal = 0;
    sigwait(&stop, &signal);
    headunit::Log("signal %d", signal);
    simulator.Stop();
    serving.join();
    return 0;
}
