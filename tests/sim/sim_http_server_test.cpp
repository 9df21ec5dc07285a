// The simulator's HTTP server ends when it is shut down at any point of its
// start: before Serve, or while Serve is on its way to listening (a signal
// that comes while the unit starts).
#include "sim/headunit/http_server.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using headunit::HttpServer;

TEST(SimHttpServer, AShutdownBeforeOrDuringTheStartEndsServe) {
    {
        HttpServer server(HttpServer::Limits{});
        ASSERT_GT(server.Bind(0), 0);
        server.Shutdown();
        server.Serve();  // returns at once
    }
    // Serve and Shutdown race: every round must end.
    for (int round = 0; round < 50; ++round) {
        HttpServer server(HttpServer::Limits{});
        ASSERT_GT(server.Bind(0), 0);
        std::thread serving([&] { server.Serve(); });
        if (round % 2 == 1) {
            std::this_thread::yield();
        }
        server.Shutdown();
        serving.join();
    }
}

}  // namespace
