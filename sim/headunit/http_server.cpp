/*
 * Serves HTTP on the loopback address with few threads, however many connections sit idle. The
 * listening thread hands each socket to a gate thread, which waits with epoll until a full request
 * head has arrived. A worker then runs that one request and gives a kept connection back to the
 * gate. The lists incoming_, ready_ and busy_ are shared under mutex_, while waiting_ belongs to
 * the gate alone. Shutdown sets stopping_ and wakes every thread; the destructor joins them before
 * it closes the descriptors.
 */
#include "sim/headunit/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace headunit {

namespace {

using Clock = std::chrono::steady_clock;

// Set by Connection::read when a request has used up its byte budget and cleared by the worker
// before each request. It is kept per thread, so RequestTooLarge answers only for the request
// running on the calling thread.
thread_local bool tooLarge = false;

// Runs each accepted connection's hand-over at once, on the accepting
// thread: it only passes the socket to the gate.
class InlineQueue : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// Milliseconds left until t, kept within 0 and 60000. A time already past gives 0, since poll and
// epoll_wait take a negative timeout as no limit; two hours ahead gives 60000, which fits an int.
int MsUntil(Clock::time_point t) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now());
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 60000)));
}

void IpAndPort(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
    }
    ip = text;
}

}  // namespace

// One request's view of its connection: reads end at the request's deadline
// or byte budget, reads and writes end at once at shutdown.
class HttpServer::Connection : public httplib::Stream {
  public:
    // The deadline is fixed once for the whole request, so a client that sends slowly does not
    // gain time with each byte. The budget covers head, body and chunk framing together.
    Connection(int fd, int stop, const Limits& limits)
        : fd_(fd),
          stop_(stop),
          deadline_(Clock::now() + limits.headers + limits.body),
          writeWait_(limits.write),
          budget_(limits.maxHeaderBytes + limits.maxBodyBytes + kChunkFraming) {}

    // Peeked bytes not yet handed out count as readable without asking the socket.
    bool is_readable() const override { return pos_ < have_ || Wait(POLLIN, MsUntil(deadline_)); }
    bool is_writable() const override {
        return Wait(POLLOUT, static_cast<int>(writeWait_.count()));
    }

    // The library reads a request's lines a byte at a time: those reads
    // are served from a look at what the socket holds (MSG_PEEK), and only
    // what was handed out is taken off the socket, so the bytes of a next
    // request on the connection stay there for the gate.
    ssize_t read(char* ptr, size_t size) override {
        if (budget_ == 0) {
            tooLarge = true;
            return -1;
        }
        // Everything peeked has been handed out. Those bytes are still on the socket and must be
        // taken off first, or the next peek would return them a second time.
        if (pos_ == have_) {
            if (!Consume() || !Wait(POLLIN, MsUntil(deadline_))) {
                return -1;
            }
            if (size >= sizeof peeked_) {
                // A large read (a body): straight into the caller's buffer.
                const ssize_t n = ::recv(fd_, ptr, std::min(size, budget_), 0);
                if (n > 0) {
                    budget_ -= static_cast<size_t>(n);
                }
                return n;
            }
            const ssize_t n = ::recv(fd_, peeked_, std::min(sizeof peeked_, budget_), MSG_PEEK);
            if (n <= 0) {
                return n;
            }
            have_ = static_cast<size_t>(n);
            pos_ = 0;
        }
        // With 300 bytes peeked and one asked for, one is copied, pos_ becomes 1 and the budget
        // falls by 1; the next call needs no system call.
        const size_t n = std::min({size, have_ - pos_, budget_});
        std::memcpy(ptr, peeked_ + pos_, n);
        pos_ += n;
        budget_ -= n;
        return static_cast<ssize_t>(n);
    }

    // Takes the bytes handed out so far off the socket (they are there:
    // they were seen). False when the socket fails.
    bool Consume() {
        // The bytes are read into peeked_ only to drop them, which spoils the buffer, so have_ is
        // cleared and the next read peeks afresh. With 500 peeked and 300 handed out, 300 leave
        // the socket and 200 stay for the gate.
        while (pos_ > 0) {
            const ssize_t n = ::recv(fd_, peeked_, pos_, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                pos_ = have_ = 0;
                return false;
            }
            pos_ -= static_cast<size_t>(n);
        }
        have_ = 0;
        return true;
    }

    // Returns the full size or -1, never a part. The wait starts anew for each piece, so the limit
    // is on a client that takes nothing, not on the length of the answer. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a signal that would end the process.
    ssize_t write(const char* ptr, size_t size) override {
        size_t done = 0;
        while (done < size) {
            if (!Wait(POLLOUT, static_cast<int>(writeWait_.count()))) {
                return -1;
            }
            const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return -1;
            }
            done += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            IpAndPort(addr, ip, port);
        }
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            IpAndPort(addr, ip, port);
        }
    }
    socket_t socket() const override { return fd_; }

  private:
    // The framing of a chunked body of the largest size, in small chunks.
    static constexpr size_t kChunkFraming = 16 * 1024;

    // Waits for the socket, also ending when the server shuts down.
    bool Wait(short events, int timeoutMs) const {
        // Nothing reads stop_, so once Shutdown has written to it, it stays readable and ends the
        // waits of all connections, including those that begin later.
        pollfd fds[2] = {{fd_, events, 0}, {stop_, POLLIN, 0}};
        for (;;) {
            const int n = ::poll(fds, 2, timeoutMs);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n > 0 && fds[1].revents == 0 && (fds[0].revents & events) != 0;
        }
    }

    int fd_;
    int stop_;
    Clock::time_point deadline_;
    std::chrono::milliseconds writeWait_;
    size_t budget_;
    char peeked_[4096];
    size_t have_ = 0;  // bytes in peeked_
    size_t pos_ = 0;   // of them handed out, still on the socket
};

HttpServer::HttpServer(const Limits& limits) : limits_(limits) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    new_task_queue = [] { return new InlineQueue(); };
    set_payload_max_length(limits.maxBodyBytes);
    // The port is this server's alone: no second server shares it.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    // The threads start last, when the descriptors they use exist and wake_ is registered.
    gate_ = std::thread([this] { GateLoop(); });
    for (size_t i = 0; i < limits.workers; ++i) {
        workers_.emplace_back([this] { WorkerLoop(); });
    }
}

// The threads are joined before the descriptors are closed, as the gate and the workers use them
// to their end.
HttpServer::~HttpServer() {
    Shutdown();
    if (gate_.joinable()) {
        gate_.join();
    }
    for (std::thread& t : workers_) {
        if (t.joinable()) {
            t.join();
        }
    }
    ::close(epoll_);
    ::close(wake_);
    ::close(stop_);
}

// Tries the port without listening on it. Only an address in use counts as taken; another failure
// is left to show up in Bind.
bool HttpServer::PortFree(int port) {
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        return true;
    }
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free =
        ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno != EADDRINUSE;
    ::close(sock);
    return free;
}

// Port 0 lets the system choose. The result is the port bound, or -1 on failure.
int HttpServer::Bind(int port) {
    if (port == 0) {
        return bind_to_any_port("127.0.0.1");
    }
    return bind_to_port("127.0.0.1", port) ? port : -1;
}

void HttpServer::Serve() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked under the lock that also guards serving_. Either Shutdown came first and is seen
        // here, or it finds serving_ set and waits for the listening to begin.
        if (stopping_) {
            return;
        }
        serving_ = true;
    }
    listen_after_bind();
    // Also reached when listening fails at once, which releases a Shutdown that waits for the
    // server to run.
    served_ = true;
}

bool HttpServer::RequestTooLarge() {
    return tooLarge;
}

size_t HttpServer::OpenConnections() const {
    return open_.load();
}

void HttpServer::Wake() {
    const uint64_t one = 1;
    ssize_t ignored = ::write(wake_, &one, sizeof one);
    (void)ignored;
}

void HttpServer::Shutdown() {
    // Only the first call does the work. A later or concurrent one returns at once, without
    // waiting for the first to finish.
    if (stopping_.exchange(true)) {
        return;
    }
    bool serving = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        serving = serving_;
    }
    // A stop before the server listens is lost on it (a signal during the
    // start): a Serve that has begun is let come to its listening first.
    while (serving && !served_ && !is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Workers in a blocking call on their socket return at once.
        for (int fd : busy_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // Ends the waits inside Connection; Wake ends the gate's wait, and the condition variable
    // frees idle workers.
    const uint64_t one = 1;
    ssize_t ignored = ::write(stop_, &one, sizeof one);
    (void)ignored;
    Wake();
    // The lock was taken above after stopping_ was set, so a worker has either seen the flag or is
    // already waiting and gets this call.
    readyCv_.notify_all();
}

// Called by the library on the accepting thread. It neither processes nor closes the socket unless
// the server is stopping, but queues it for the gate, so accepting is not held up by a slow
// client.
bool HttpServer::process_and_close_socket(socket_t sock) {
    if (stopping_.load()) {
        ::close(sock);
        return false;
    }
    ++open_;
    // Answers and events go out at once, not held back for an earlier
    // segment's acknowledgement.
    int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        incoming_.push_back(sock);
    }
    Wake();
    return true;
}

// Ends a connection on the gate's side. The entry in waiting_ is left to the caller, which must
// erase it.
void HttpServer::Close(int fd) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    --open_;
}

// Takes a new or kept connection into the gate. The caller holds mutex_, since the count includes
// ready_ and busy_. With a limit of 4, two idle and two busy connections, the one idle longer is
// closed for the new one; connections whose head has begun to arrive are spared.
void HttpServer::Admit(int fd) {
    const Clock::time_point now = Clock::now();
    if (waiting_.size() + ready_.size() + busy_.size() >= limits_.maxConnections) {
        // Full: the connection idle longest makes room, else the new one goes.
        auto oldest = waiting_.end();
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            if (!it->second.started &&
                (oldest == waiting_.end() || it->second.since < oldest->second.since)) {
                oldest = it;
            }
        }
        if (oldest == waiting_.end()) {
            Close(fd);
            return;
        }
        Close(oldest->first);
        waiting_.erase(oldest);
    }
    Waiting w;
    w.since = now;
    w.deadline = now + limits_.idle;
    waiting_[fd] = w;
    epoll_event ev{};
    // Edge triggering matters because Examine leaves the bytes on the socket: level triggering
    // would report the same part of a head over and over. Adding a socket reports data already
    // there, so a next request that came early is noticed.
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
        waiting_.erase(fd);
        Close(fd);
    }
}

// Looks at the head without taking it off the socket, so the worker reads it from its first byte.
// Returns 1 when the head is complete, 0 to go on waiting and -1 when the caller must close the
// connection.
int HttpServer::Examine(int fd, Waiting* w) {
    std::vector<char>& head = peek_;
    // One byte more than allowed tells a head that is too long from one that just fills the limit.
    // With a limit of 8192, a peek of 8193 bytes without the blank line is refused, while 8192 may
    // still go on.
    head.resize(limits_.maxHeaderBytes + 1);
    const ssize_t n = ::recv(fd, head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return 0;
    }
    if (n <= 0) {
        return -1;
    }
    static const char kEnd[] = "\r\n\r\n";
    const auto end = std::search(head.begin(), head.begin() + n, kEnd, kEnd + 4);
    if (end != head.begin() + n) {
        return 1;
    }
    if (static_cast<size_t>(n) > limits_.maxHeaderBytes) {
        static const char kTooLarge[] =
            "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
            "Content-Length: 0\r\n\r\n";
        ssize_t ignored = ::send(fd, kTooLarge, sizeof kTooLarge - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)ignored;
        return -1;
    }
    // The first bytes replace the idle deadline by the one for the head. It is set once, so
    // further pieces do not extend it.
    if (!w->started) {
        w->started = true;
        w->deadline = Clock::now() + limits_.headers;
    }
    return 0;
}

void HttpServer::GateLoop() {
    std::vector<epoll_event> events(64);
    while (!stopping_.load()) {
        // Sleeps until the earliest deadline among the waiting connections, but for no more than a
        // second.
        Clock::time_point next = Clock::now() + std::chrono::seconds(1);
        for (const auto& entry : waiting_) {
            next = std::min(next, entry.second.deadline);
        }
        const int n =
            ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), MsUntil(next));
        if (stopping_.load()) {
            break;
        }
        std::vector<int> incoming;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            incoming.swap(incoming_);
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[static_cast<size_t>(i)].data.fd;
            if (fd == wake_) {
                uint64_t count;
                ssize_t ignored = ::read(wake_, &count, sizeof count);
                (void)ignored;
                continue;
            }
            auto it = waiting_.find(fd);
            if (it == waiting_.end()) {
                continue;
            }
            const int verdict = Examine(fd, &it->second);
            if (verdict < 0) {
                waiting_.erase(it);
                Close(fd);
            } else if (verdict > 0) {
                // The socket leaves both waiting_ and epoll before a worker can see it, so from
                // here on the gate does not touch it while the worker reads.
                waiting_.erase(it);
                ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    ready_.push_back(fd);
                }
                readyCv_.notify_one();
            }
        }
        // Admitted after the events are handled, so an event of this round is not matched to a new
        // socket that got the number of one just closed.
        for (int fd : incoming) {
            std::lock_guard<std::mutex> lock(mutex_);
            Admit(fd);
        }
        const Clock::time_point now = Clock::now();
        for (auto it = waiting_.begin(); it != waiting_.end();) {
            // One test serves both limits, as the deadline is the idle one or, once bytes have
            // come, that of the head.
            if (it->second.deadline <= now) {
                Close(it->first);
                it = waiting_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& entry : waiting_) {
        Close(entry.first);
    }
    waiting_.clear();
    std::vector<int> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Sockets that no worker has taken yet are closed by the gate; those in busy_ are left to
        // their workers.
        left.swap(incoming_);
        left.insert(left.end(), ready_.begin(), ready_.end());
        ready_.clear();
    }
    for (int fd : left) {
        Close(fd);
    }
}

void HttpServer::WorkerLoop() {
    for (;;) {
        int fd = -1;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            readyCv_.wait(lock, [this] { return stopping_.load() || !ready_.empty(); });
            // Stopping goes before work that is ready, so no new request is begun; the gate closes
            // what is left in ready_.
            if (stopping_.load()) {
                return;
            }
            fd = ready_.front();
            ready_.pop_front();
            // Moved from ready_ to busy_ under one lock, so Admit does not miscount it and
            // Shutdown can find it.
            busy_.insert(fd);
        }
        tooLarge = false;
        Connection connection(fd, stop_, limits_);
        bool closed = false;
        const bool ok = process_request(connection, stopping_.load(), closed, nullptr);
        // Consume comes last and only for a connection that is kept: it takes the finished request
        // off the socket, so the gate's next peek begins at the following one.
        bool keep = ok && !closed && !stopping_.load() && connection.Consume();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Taken out of busy_ before the close below, so Shutdown cannot act on a descriptor
            // number that is already closed and perhaps in use again.
            busy_.erase(fd);
            if (keep) {
                incoming_.push_back(fd);
            }
        }
        if (keep) {
            Wake();
        } else {
            ::close(fd);
            --open_;
        }
    }
}

}  // namespace headunit
