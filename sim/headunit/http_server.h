// The API's HTTP server: the HTTP library's request handling, with the
// connections kept by this server instead of the library's thread pool.
//
// One gate thread holds every open connection that waits for a request and
// hands a connection to a worker only once the request's headers are all
// there, so idle and slow clients hold no worker. The gate closes a
// connection that stays idle, or whose headers do not complete, within its
// time; at the connection limit it drops the longest idle one for a new one.
// A worker reads the rest of the request within a bounded time and a bounded
// number of bytes, whatever the body's encoding. Shutdown closes everything
// at once, also connections in the middle of a request or an event stream.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace headunit {

class HttpServer : public httplib::Server {
  public:
    struct Limits {
        size_t maxConnections = 256;
        size_t workers = 24;
        // No request begins on an open connection: it is closed.
        std::chrono::milliseconds idle{5000};
        // From a request's first byte to the end of its headers.
        std::chrono::milliseconds headers{5000};
        // The rest of the request, once its headers are in.
        std::chrono::milliseconds body{10000};
        // One write that makes no progress.
        std::chrono::milliseconds write{5000};
        size_t maxHeaderBytes = 16 * 1024;
        size_t maxBodyBytes = 64 * 1024;
    };

    explicit HttpServer(const Limits& limits);
    ~HttpServer() override;

    // True when nothing listens on 127.0.0.1:port (binding without sharing
    // the port, as this server binds it).
    static bool PortFree(int port);
    // Listens on 127.0.0.1 (port 0: any free one). The port, or -1.
    int Bind(int port);
    // Accepts until Shutdown.
    void Serve();
    // Stops accepting and closes every connection; workers return at once.
    void Shutdown();
    // The request the calling worker handles went over the byte limit (its
    // body was cut): for the error answer.
    static bool RequestTooLarge();

    size_t OpenConnections() const;

  private:
    struct Waiting {
        bool started = false;  // some bytes of a request arrived
        std::chrono::steady_clock::time_point deadline;
        std::chrono::steady_clock::time_point since;
    };
    class Connection;

    bool process_and_close_socket(socket_t sock) override;
    void GateLoop();
    void WorkerLoop();
    void Admit(int fd);
    void Close(int fd);
    void Wake();
    // Peeks at a waiting connection: -1 close it, 0 keep waiting, 1 its
    // headers are in.
    int Examine(int fd, Waiting* w);

    Limits limits_;
    int epoll_ = -1;
    int wake_ = -1;  // eventfd: the gate has new connections, or shutdown
    int stop_ = -1;  // eventfd: readable from shutdown on
    std::atomic<bool> stopping_{false};
    // Serve has begun (under mutex_), and has returned.
    bool serving_ = false;
    std::atomic<bool> served_{false};

    std::atomic<size_t> open_{0};

    mutable std::mutex mutex_;
    std::condition_variable readyCv_;
    std::vector<int> incoming_;       // accepted or back from a worker
    std::deque<int> ready_;           // headers in, for a worker
    std::set<int> busy_;              // connections a worker has
    std::map<int, Waiting> waiting_;  // the gate's own (gate thread only)
    std::vector<char> peek_;          // the gate's look at a request's headers
    std::thread gate_;
    std::vector<std::thread> workers_;
};

}  // namespace headunit
