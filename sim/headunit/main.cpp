// headunit-sim: the simulated head unit (README-sim.md).
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <thread>

#include "sim/headunit/log.h"
#include "sim/headunit/simulator.h"
#include "tools/cli/exit_codes.h"

int main(int argc, char** argv) {
    headunit::Options options;
    const int code = headunit::ParseOptions(argc, argv, &options);
    if (code >= 0) {
        return code;
    }
    // Every request builds and drops its JSON on a worker's own heap: the
    // heaps are kept once grown, not given back and grown again a page at a
    // time on the next request.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_TOP_PAD, 1 << 20);
    if (!options.scenarios.empty()) {
        return headunit::RunScenarios(options);
    }
    // Signals are taken by this thread alone; every thread started from
    // here on inherits the blocked set. Programs get the default set back.
    // A handler of its own makes each of them count also when the simulator
    // runs as the first process of a namespace, where signals left at their
    // default are dropped.
    struct sigaction take {};
    take.sa_handler = [](int) {};
    sigemptyset(&take.sa_mask);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(s, &take, nullptr);
    }
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    headunit::Simulator simulator(options);
    std::string error;
    if (!simulator.Start(&error)) {
        std::fprintf(stderr, "headunit-sim: %s\n", error.c_str());
        simulator.Stop();
        return qzcli::kExitFailed;
    }
    std::thread serving([&] { simulator.Serve(); });
    int signal = 0;
    sigwait(&stop, &signal);
    headunit::Log("signal %d", signal);
    simulator.Stop();
    serving.join();
    return qzcli::kExitOk;
}
