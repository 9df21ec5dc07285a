// The unit's end of the unit protocol: a Unix socket in the unit's private
// folder and, for the programs under Wine, TCP on 127.0.0.1 (a hello over
// TCP must carry the launch's secret); one reader thread per connected
// program. Requests go to the Unit;
// replies and events go back over the same connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/headunit/unit.h"

namespace headunit {

class UnitServer final : public EventSender {
  public:
    explicit UnitServer(Unit* unit);
    ~UnitServer() override;

    // Binds and listens at path (replacing a stale socket file).
    bool Listen(const std::string& path, std::string* error);
    // Listens on 127.0.0.1 at an ephemeral port as well (before Start).
    bool ListenTcp(uint16_t* port, std::string* error);
    void Start();
    // Closes the socket and every connection; waits for the readers.
    void Stop();

    void Send(ConnId conn, const plat::host::proto::Frame& frame) override;
    // Ends a connection as if its program had closed it: what it sent is
    // still read, then the unit sees it go.
    void End(ConnId conn);
    size_t Connections() const;

  private:
    struct Connection {
        ConnId id;
        int fd;
        bool tcp = false;
        bool peersKnown = false;
        std::mutex write;
    };
    void AcceptLoop();
    void ReadLoop(std::shared_ptr<Connection> c);
    // The connection, or null once it has ended.
    std::shared_ptr<Connection> Find(ConnId conn) const;
    // Both ways shut: its reader sees the end (a connection already closed
    // is left alone).
    static void ShutDown(Connection& c);
    bool Write(Connection& c, const plat::host::proto::Frame& frame);

    Unit* unit_;
    std::string path_;
    int listenFd_ = -1;
    int tcpFd_ = -1;
    int wakeFd_ = -1;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable readersDone_;
    std::map<ConnId, std::shared_ptr<Connection>> connections_;
    size_t readers_ = 0;
    ConnId nextId_ = 1;
    std::atomic<bool> stopping_{false};
};

}  // namespace headunit
