/*
 * Carries frames between the programs' sockets and the Unit, over a Unix socket and, if asked for,
 * TCP on the loopback address. One thread accepts, and each connection has a detached reader that
 * cuts the bytes into frames, has the unit handle them and writes the replies. Send and End reach
 * a connection by its id. mutex_ guards the table and the count of readers, and each connection's
 * write lock guards its descriptor. The listening calls belong before Start, since the accept loop
 * reads their descriptors without a lock.
 */
#include "sim/headunit/unit_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sim/headunit/log.h"
#include "sim/headunit/tcp_peer.h"

namespace headunit {

namespace proto = plat::host::proto;

UnitServer::UnitServer(Unit* unit) : unit_(unit) {}

UnitServer::~UnitServer() {
    Stop();
}

bool UnitServer::Listen(const std::string& path, std::string* error) {
    sockaddr_un address{};
    // The path needs room for its terminating zero, which the copy below includes, so a path that
    // just fills the array is refused.
    if (path.size() >= sizeof address.sun_path) {
        *error = "socket path too long: " + path;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ::unlink(path.c_str());
    // bind fails if a file already exists at the path, even one left by a process that has ended,
    // which is why it is unlinked first.
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        *error = "cannot listen at " + path + ": " + std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    path_ = path;
    // The accept loop polls without a timeout; a write to this descriptor is how Stop wakes it.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wakeFd_ >= 0;
}

bool UnitServer::ListenTcp(uint16_t* port, std::string* error) {
    tcpFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (tcpFd_ < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname then reads back which one it was, for
    // *port.
    address.sin_port = 0;
    socklen_t len = sizeof address;
    if (::bind(tcpFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(tcpFd_, 16) != 0 ||
        ::getsockname(tcpFd_, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
        *error = std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno);
        ::close(tcpFd_);
        tcpFd_ = -1;
        return false;
    }
    *port = ntohs(address.sin_port);
    return true;
}

void UnitServer::Start() {
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

void UnitServer::Stop() {
    // Only the first call does the work, so the destructor may follow an explicit Stop.
    if (stopping_.exchange(true)) {
        return;
    }
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
        (void)ignored;
    }
    // The acceptor ends first. Otherwise it could add a connection after the loop below has shut
    // down the ones it found.
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (auto& entry : connections_) {
            // Shut down, not closed: this ends the reader's recv, and the reader then closes its
            // own descriptor.
            ShutDown(*entry.second);
        }
        // Detached readers cannot be joined, so the count stands in for that. The wait releases
        // mutex_, which each reader needs to take itself off the table.
        readersDone_.wait(lock, [this] { return readers_ == 0; });
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(path_.c_str());
    }
    if (tcpFd_ >= 0) {
        ::close(tcpFd_);
        tcpFd_ = -1;
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

size_t UnitServer::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

void UnitServer::AcceptLoop() {
    for (;;) {
        pollfd fds[3] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {tcpFd_, POLLIN, 0}};
        // The TCP entry is last so that a count of 2 simply leaves it out.
        if (::poll(fds, tcpFd_ >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            Log("unit socket: poll failed: %s", std::strerror(errno));
            return;
        }
        if (stopping_ || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        // If both sockets are ready, TCP goes first. The other stays readable, so the next poll
        // returns at once for it.
        const bool overTcp = tcpFd_ >= 0 && (fds[2].revents & POLLIN) != 0;
        if ((fds[0].revents & POLLIN) == 0 && !overTcp) {
            continue;
        }
        const int fd = ::accept4(overTcp ? tcpFd_ : listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (overTcp) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        // A program that stops reading must not stall the unit for ever.
        timeval timeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        ucred cred{};
        socklen_t len = sizeof cred;
        int32_t pid = 0;
        if (overTcp) {
            // Found when it first speaks (ReadLoop).
        } else if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
            // The kernel supplies this pid, not the program. If the call fails, pid stays 0 and
            // OnHello settles it.
            pid = cred.pid;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            c->id = nextId_++;
            connections_[c->id] = c;
            // Counted before the thread exists; counted inside it, Stop could see 0 while a reader
            // was about to start.
            ++readers_;
        }
        c->tcp = overTcp;
        // The unit must know the connection before its reader can hand over a first request.
        unit_->Connected(c->id, pid, overTcp);
        std::thread([this, c] { ReadLoop(c); }).detach();
    }
}

bool UnitServer::Write(Connection& c, const proto::Frame& frame) {
    const std::vector<uint8_t> bytes = proto::EncodeFrame(frame);
    if (bytes.empty()) {
        return false;
    }
    // Held for the whole frame, because replies and events come from different threads and their
    // bytes must not mix.
    std::lock_guard<std::mutex> lock(c.write);
    if (c.fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL turns
        // a closed peer into an error instead of a SIGPIPE that would end the simulator. When the
        // two-second send timeout runs out with nothing sent, the result is -1 and the program is
        // dropped.
        const ssize_t n = ::send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Unreachable program: drop it; its reader sees the end.
            ::shutdown(c.fd, SHUT_RDWR);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The shared pointer keeps the Connection alive for the caller even if its reader removes it from
// the table meanwhile.
std::shared_ptr<UnitServer::Connection> UnitServer::Find(ConnId conn) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = connections_.find(conn);
    return it != connections_.end() ? it->second : nullptr;
}

void UnitServer::ShutDown(Connection& c) {
    std::lock_guard<std::mutex> writing(c.write);
    if (c.fd >= 0) {
        ::shutdown(c.fd, SHUT_RDWR);
    }
}

void UnitServer::Send(ConnId conn, const proto::Frame& frame) {
    if (const std::shared_ptr<Connection> c = Find(conn)) {
        Write(*c, frame);
    }
}

void UnitServer::End(ConnId conn) {
    if (const std::shared_ptr<Connection> c = Find(conn)) {
        ShutDown(*c);
    }
}

// The buffer carries an incomplete frame from one recv to the next, since a stream socket keeps no
// frame boundaries.
void UnitServer::ReadLoop(std::shared_ptr<Connection> c) {
    std::vector<uint8_t> buffer;
    bool open = true;
    while (open) {
        uint8_t chunk[65536];
        ssize_t n;
        do {
            n = ::recv(c->fd, chunk, sizeof chunk, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            break;
        }
        buffer.insert(buffer.end(), chunk, chunk + n);
        // A program under Wine holds its socket's descriptor only once it
        // has used it: now its process can be found.
        if (c->tcp && !c->peersKnown) {
            c->peersKnown = true;
            unit_->SetPeers(c->id, TcpPeerPids(c->fd));
        }
        // Counts the bytes of complete frames. With 100 bytes holding two frames of 40 and the
        // start of a third, used ends at 80 and the last 20 stay for the next round.
        size_t used = 0;
        for (;;) {
            proto::Frame frame;
            size_t consumed = 0;
            const proto::DecodeStatus status =
                proto::DecodeFrame(buffer.data() + used, buffer.size() - used, &frame, &consumed);
            if (status == proto::DecodeStatus::kNeedMore) {
                break;
            }
            if (status == proto::DecodeStatus::kBad) {
                Log("unit socket: connection %llu sent a frame of impossible length; closed",
                    static_cast<unsigned long long>(c->id));
                // With an impossible length there is no telling where the next frame starts, so
                // the connection cannot go on.
                open = false;
                break;
            }
            used += consumed;
            unit_->Marks().Note(PathMarks::Kind::kRequestIn, frame.op);
            std::optional<proto::Frame> reply = unit_->Handle(c->id, frame);
            // An empty optional means there is nothing to write now, and the connection stays
            // open.
            if (reply && !Write(*c, *reply)) {
                open = false;
                break;
            }
            unit_->Marks().Note(PathMarks::Kind::kReplyOut, frame.op);
            // Has to follow the write: after a hello this sends the clock and any open query,
            // which the program may get only after its reply.
            unit_->AfterReply(c->id);
            // A refused hello ends the connection.
            uint32_t replyStatus = 0;
            if (reply && reply->op == proto::ReplyOp(proto::Op::kHello) &&
                proto::ReplyStatus(reply->body, &replyStatus) &&
                replyStatus == static_cast<uint32_t>(proto::Status::kRefused)) {
                open = false;
                break;
            }
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(used));
    }
    unit_->Disconnected(c->id);
    {
        // Closing and setting -1 under the write lock keeps Write and ShutDown from using a number
        // the system may already have given to another file.
        std::lock_guard<std::mutex> writing(c->write);
        ::close(c->fd);
        c->fd = -1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(c->id);
    --readers_;
    // Notified with mutex_ still held, so Stop cannot return and let the server be destroyed in
    // the middle of this call.
    readersDone_.notify_all();
}

}  // namespace headunit
