// dvr-capture-decode: the bursts on a camera module's serial line, from a
// capture file or live from a serial adapter, judged as the simulator
// judges them.
//
//   dvr-capture-decode FILE|TTY
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/cli/exit_codes.h"
#include "tools/dvr-capture-decode/capture_decode.h"

namespace {

// A capture file is read whole up to this size.
constexpr size_t kMaxFile = 64 * 1024 * 1024;

// Written by the signal handler and polled by the loop in DecodeLine; volatile sig_atomic_t is a
// type that a handler may store to portably.
volatile std::sig_atomic_t g_stop = 0;

// Sets the flag and nothing else, because printing and terminal calls for the shutdown belong in
// normal code, after the loop has ended.
void OnSignal(int) {
    g_stop = 1;
}

// Flushes after each batch, so live rows appear at once even when standard output is a pipe; an
// empty batch prints no rows.
void Print(const std::vector<camsim::Burst>& bursts) {
    for (const camsim::Burst& b : bursts) {
        std::printf("%s\n", capture::TableRow(b).c_str());
    }
    std::fflush(stdout);
}

// Goes to standard error so that standard output holds the table alone. The casts make the
// arguments match %llu whatever integer width the counters have.
void Summary(const camsim::Counters& c) {
    std::fprintf(stderr,
                 "dvr-capture-decode: %llu entries, %llu bursts, %llu ok, %llu bad (%llu garbage "
                 "bytes)\n",
                 static_cast<unsigned long long>(c.entries),
                 static_cast<unsigned long long>(c.bursts), static_cast<unsigned long long>(c.ok),
                 static_cast<unsigned long long>(c.bad),
                 static_cast<unsigned long long>(c.garbageBytes));
}

// 9600 baud, 8 data bits, no parity, one stop bit, raw; a read returns
// what is there.
bool MakeRaw(int fd, termios* saved, std::string* error) {
    // The old settings are taken before anything changes, since DecodeLine puts them back from
    // this copy when it ends.
    if (tcgetattr(fd, saved) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    termios raw = *saved;
    cfmakeraw(&raw);
    // CSIZE is a mask over the character size bits, so it has to be cleared before CS8 is set.
    // CLOCAL ignores the modem control lines and CREAD turns the receiver on.
    raw.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
    raw.c_cflag |= CS8 | CLOCAL | CREAD;
    // With both values zero a read returns at once, possibly with no bytes. The waiting is
    // therefore done by poll in DecodeLine, which leaves the loop free to advance the decoder's
    // clock.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (cfsetispeed(&raw, B9600) != 0 || cfsetospeed(&raw, B9600) != 0 ||
        tcsetattr(fd, TCSANOW, &raw) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

// Collects the whole file first, because DecodeBytes works on a complete capture. The table head
// is printed after that, so a read error or an oversized file leaves standard output empty.
int DecodeFile(int fd, const std::string& name) {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            std::fprintf(stderr, "dvr-capture-decode: cannot read %s: %s\n", name.c_str(),
                         std::strerror(errno));
            return qzcli::kExitFailed;
        }
        if (n == 0) {
            break;
        }
        // Checked before the append, so the string cannot grow past the limit: a file of exactly
        // 67108864 bytes is accepted, one byte more is refused.
        if (bytes.size() + static_cast<size_t>(n) > kMaxFile) {
            std::fprintf(stderr, "dvr-capture-decode: %s is larger than %zu bytes\n", name.c_str(),
                         kMaxFile);
            return qzcli::kExitFailed;
        }
        bytes.append(chunk, static_cast<size_t>(n));
    }
    camsim::Counters counts;
    const std::vector<camsim::Burst> bursts = capture::DecodeBytes(bytes, &counts);
    std::printf("%s\n", capture::TableHead().c_str());
    Print(bursts);
    Summary(counts);
    return qzcli::kExitOk;
}

// Runs the live decode: set up the line, install the handlers, loop until a signal or an error,
// then close what is open, print the counts and restore the line.
int DecodeLine(int fd, const std::string& name) {
    termios saved{};
    std::string error;
    if (!MakeRaw(fd, &saved, &error)) {
        std::fprintf(stderr, "dvr-capture-decode: cannot set up %s: %s\n", name.c_str(),
                     error.c_str());
        return qzcli::kExitFailed;
    }
    // The handlers turn Ctrl-C and SIGTERM into a normal end of the loop, so the final rows, the
    // counts and the restore below are still reached.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // A steady clock does not jump when the system time is set, so the quiet gaps between bytes
    // are measured correctly.
    const auto start = std::chrono::steady_clock::now();
    auto now = [&] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
    };
    capture::Decoder decoder;
    std::printf("%s\n", capture::TableHead().c_str());
    std::fflush(stdout);
    int status = qzcli::kExitOk;
    uint8_t chunk[4096];
    while (!g_stop) {
        pollfd p{fd, POLLIN, 0};
        // Wake often enough to close a burst soon after its quiet gap.
        const int ready = poll(&p, 1, 10);
        // An interrupted poll is no failure: ready stays negative, the read is skipped, and the
        // loop condition then sees g_stop.
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "dvr-capture-decode: cannot wait on %s: %s\n", name.c_str(),
                         std::strerror(errno));
            status = qzcli::kExitFailed;
            break;
        }
        if (ready > 0) {
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                std::fprintf(stderr, "dvr-capture-decode: cannot read %s: %s\n", name.c_str(),
                             std::strerror(errno));
                status = qzcli::kExitFailed;
                break;
            }
            // All bytes of one read share a single arrival time, taken just after the read.
            if (n > 0) {
                decoder.Feed(chunk, static_cast<size_t>(n), now());
            }
        }
        // Runs on every pass, with or without new bytes, because quiet can end a burst only if the
        // decoder is told that time has passed. With the 40 ms gap and a last byte at 1000 ms, the
        // row comes at about 1040 to 1050 ms.
        decoder.Advance(now());
        Print(decoder.Take());
    }
    // Errors leave the loop by break and also come through here, so bursts decoded before the
    // failure are still printed. Finish comes before Count, so that the last burst is in the
    // totals.
    decoder.Finish(now());
    Print(decoder.Take());
    Summary(decoder.Count());
    tcsetattr(fd, TCSANOW, &saved);
    return status;
}

const char* kFooter = R"(Input:
  A file is a capture of the bytes a front end wrote to the module (from a
  logic analyser or a serial adapter). It carries no timing: the bytes are
  taken as sent back to back at 9600 baud, so a burst ends where a different
  packet begins or when its copies are all there, never by quiet. A serial
  device (a tty) is opened at 9600 baud, 8 data bits, no parity, one stop
  bit, raw, and read until interrupted (Ctrl-C), with the arrival times of
  its bytes: a burst also ends after 40 ms of quiet, as on the module.

Output: one line per burst or run of garbage, as the simulator's serial log
  has them: entry number, seconds from the first byte, command code and name,
  identical copies, sequence value, the bytes of one copy, and the verdict
  (the module's note when the burst is whole, else its problems). The counts
  go to standard error at the end.

)";

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Decodes the bytes on a dash camera module's serial line (9600 baud 8N1) into bursts "
        "with the same rule, checks and verdicts as the simulated head unit's serial log.",
        "dvr-capture-decode"};
    std::string input;
    app.add_option("input", input, "a capture file, or a serial device (tty)")->required();
    app.footer(std::string(kFooter) + qzcli::ExitFooter() +
               "\nBad bursts are findings, not failures: they do not change the exit status.");
    const int parsed = qzcli::Parse(app, argc, argv);
    // A negative result means carry on; zero or more is the exit status to return at once.
    if (parsed >= 0) {
        return parsed;
    }
    // O_NOCTTY keeps a serial device from becoming the controlling terminal of this process.
    const int fd = open(input.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "dvr-capture-decode: cannot open %s: %s\n", input.c_str(),
                     std::strerror(errno));
        return qzcli::kExitFailed;
    }
    // The kind of descriptor, not its name, picks the path: a terminal device is decoded with
    // arrival times, anything else is read to its end as a capture.
    const int status = isatty(fd) ? DecodeLine(fd, input) : DecodeFile(fd, input);
    close(fd);
    return status;
}
