// nmea-probe: feeds NMEA from a file, a serial device or standard input to
// the front end's parser, byte by byte, and prints every accepted RMC with
// the stamp record the front end would send for it.
#include <fcntl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include <CLI/CLI.hpp>

#include "base/civil_date.h"
#include "base/hex_digits.h"
#include "gps/nmea_parser.h"
#include "gps/stamp.h"
#include "platform/portable/control.h"
#include "tools/cli/exit_codes.h"

namespace {

using qzcli::kExitFailed;
using qzcli::kExitOk;
using qzcli::kExitUsage;

// Shared between the signal handler and the read loop in main, which tests it before each read.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

// Maps the number given by the user to the termios constant. It holds the same nine speeds as the
// --baud check in main, so the lookup with at() there cannot throw; change both lists together.
const std::map<unsigned, speed_t> kBaudRates = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// YYYY-MM-DDTHH:MM:SS, a real date and time of the years 1900-9999.
bool ParseAt(const std::string& text, plat::SystemTime* out) {
    int y, mo, d, h, mi, s;
    int used = 0;
    // The %n is not counted in the result of sscanf, hence 6 for six numbers. It stores how many
    // characters were used, and 19 shows that the whole text matched with nothing left over.
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) !=
            6 ||
        used != 19) {
        return false;
    }
    // Needed because %2d also takes a sign or leading blanks: "2024-01-02T03:04:+5" has 19
    // characters and scans fully, but the plus sign at index 17 is refused here.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    // The digit check has already ruled out negative numbers, so hour, minute and second need
    // upper limits alone. A leap second written as 60 is refused.
    if (y < 1900 || d < 1 || d > base::DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) {
        return false;
    }
    *out = plat::SystemTime{};
    out->year = static_cast<uint16_t>(y);
    out->month = static_cast<uint16_t>(mo);
    // The weekday is not part of the input text; it is worked out from the date by way of its day
    // number.
    out->dayOfWeek = static_cast<uint16_t>(base::DayOfWeek(base::DaysFromCivil(y, mo, d)));
    out->day = static_cast<uint16_t>(d);
    out->hour = static_cast<uint16_t>(h);
    out->minute = static_cast<uint16_t>(mi);
    out->second = static_cast<uint16_t>(s);
    return true;
}

// The state behind the parser's hook. main sets the time and flush options before the first byte
// is parsed, and reads the RMC count for the summary at the end.
struct Printer {
    bool fixedTime = false;
    plat::SystemTime at{};
    bool flushEachLine = false;
    StampKeptValues kept;  // carried from sentence to sentence
    unsigned long rmc = 0;

    // Static, because the parser takes a plain function and a context pointer, which is the
    // Printer that main registered. Kinds other than RMC print nothing here; they show up just in
    // the accepted total.
    static void Hook(void* context, NmeaSentence kind, const NmeaFix& fix) {
        if (kind == NmeaSentence::Rmc) {
            ++static_cast<Printer*>(context)->rmc;
            static_cast<Printer*>(context)->Print(fix);
        }
    }

    // Builds the stamp and writes one row. The kept values go in by pointer and last between
    // calls, so a row can depend on the sentences before it and the order of calls matters.
    void Print(const NmeaFix& fix) {
        StampRecord record{};
        BuildStampRecord(fix, fixedTime ? at : plat::host::HostLocalTime(), &kept, &record);
        // One line built in place: the numbers as printf's %.7f and %.2f
        // would give them, the stamp from a table of hex digits.
        char line[160];
        // The pointer p moves along as fields are added and no terminator is written, so the
        // length of the row is p - line.
        char* p = line;
        char* const end = line + sizeof line;
        *p++ = fix.status;
        *p++ = '\t';
        p = PutFixed(p, end, fix.latitude, 7);
        *p++ = '\t';
        p = PutFixed(p, end, fix.longitude, 7);
        *p++ = '\t';
        p = PutFixed(p, end, fix.speedKnots, 2);
        *p++ = '\t';
        // The high half of each byte goes first: 0x3A is written as "3a". The 13 bytes give 26
        // digits, which with the tab before them and the line end take 28 of the 48 bytes that
        // PutFixed keeps free.
        for (size_t i = 0; i < STAMP_RECORD_SIZE; ++i) {
            *p++ = base::kHexDigitsLower[record.bytes[i] >> 4];
            *p++ = base::kHexDigitsLower[record.bytes[i] & 0x0F];
        }
        *p++ = '\n';
        std::fwrite(line, 1, static_cast<size_t>(p - line), stdout);
        if (flushEachLine) {
            std::fflush(stdout);
        }
    }

    // A value the parser gave is finite and small; anything else is written
    // as printf would write it.
    static char* PutFixed(char* p, char* end, double value, int decimals) {
        // Room for the tab, the other fields and the line end behind it.
        const auto result = std::to_chars(p, end - 48, value, std::chars_format::fixed, decimals);
        // On success ptr is one past the last character written, which is where the next field
        // starts.
        if (result.ec == std::errc()) {
            return result.ptr;
        }
        // snprintf returns the length it wanted, even when that did not fit. In that case p is
        // returned unchanged and the field stays empty instead of being cut short.
        const int n = std::snprintf(p, static_cast<size_t>(end - 48 - p), "%.*f", decimals, value);
        return n > 0 && n < end - 48 - p ? p + n : p;
    }
};

// Raw mode at the given speed: 8 data bits, no parity, no echo, no line
// editing, no signals from the line; a read returns once a byte is there.
bool MakeRaw(int fd, speed_t speed, termios* saved, std::string* error) {
    // Saved before any change, so that main can restore the device at the end.
    if (tcgetattr(fd, saved) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    termios raw = *saved;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    // A read blocks until at least one byte has come, so quiet on the line does not look like the
    // end of input to the loop in main.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (cfsetispeed(&raw, speed) != 0 || cfsetospeed(&raw, speed) != 0 ||
        tcsetattr(fd, TCSANOW, &raw) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

// An example of the word layout for a valid fix: latitude 51.5 gives 51500000, which is 0311d3e0
// in hex; the same latitude south has bit 28 added and reads 1311d3e0. Even 180 degrees,
// 180000000, stays below bit 28.
const char* kFooter = R"(Input:
  A file is read to its end. A serial device (a tty) is put in raw mode,
  8 data bits, no parity, at --baud, and read until interrupted (Ctrl-C);
  its previous settings are restored on the way out. "-" or no argument reads
  standard input as it is. Every byte goes to the parser on its own, as the
  front end's reader thread does; nothing is skipped, so comment lines in a
  log are simply not NMEA to the parser.

Output, one line per accepted RMC sentence, tab-separated:
  status     the RMC status letter as the parser keeps it (A = valid fix;
             V also for an empty status and for A without a whole position)
  latitude   signed degrees, 7 decimals (south negative)
  longitude  signed degrees, 7 decimals (west negative)
  speed      knots over ground, 2 decimals
  stamp      the 13-byte stamp record as 26 lowercase hex digits:
             bytes 0-3 latitude word, 4-7 longitude word, 8-11 date-time word
             (most significant byte first), 12 speed byte.
             A word holds |degrees| x 1000000 in bits 0-27; bit 28 (0x10000000)
             is set for the negative side: south latitude, west longitude (zero
             is unflagged); bit 29 (0x20000000) in the longitude word means no
             valid fix. While the fix is invalid the words keep the last valid
             position and the flags accumulate; the next valid fix starts them
             afresh. The kept values are carried from line to line.
             The date-time word packs year % 100 (6 bits), month, day, hour,
             minute and second of the local time (--at, or now).

At the end, standard error gets the counts: the sentences read (each "$"
begins one), those the parser accepted (RMC and GGA) and those it rejected
(a bad checksum, a sentence it does not take, a malformed field).

Exit status: 0 when the input was read to its end (or the program was
interrupted), 1 for an input that cannot be opened, configured or read,
2 for bad usage (an unknown option, a bad --baud or --at).)";

}  // namespace

int main(int argc, char** argv) {
    std::string input = "-";
    unsigned baud = 4800;
    std::string at;

    CLI::App app{
        "Feeds NMEA 0183 sentences to the dash camera's GPS parser byte by byte and prints each "
        "accepted RMC fix with the 13-byte stamp record built from it.",
        "nmea-probe"};
    app.add_option("input", input, "file, serial device, or - for standard input (default)");
    // The check limits the value to the speeds in kBaudRates, so a bad speed ends in a usage error
    // while parsing the options.
    app.add_option("--baud", baud, "speed of a serial device (default 4800)")
        ->check(CLI::IsMember({1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400}));
    app.add_option("--at", at,
                   "local time YYYY-MM-DDTHH:MM:SS used for every stamp (default: the "
                   "machine's local time when the sentence is read)");
    app.footer(kFooter);
    const int parsed = qzcli::Parse(app, argc, argv);
    if (parsed >= 0) {
        return parsed;
    }

    Printer printer;
    // Done before the input is opened, so a bad time returns the usage status without touching a
    // device.
    if (!at.empty()) {
        if (!ParseAt(at, &printer.at)) {
            std::fprintf(stderr, "nmea-probe: --at wants a time as YYYY-MM-DDTHH:MM:SS, not %s\n",
                         at.c_str());
            return kExitUsage;
        }
        printer.fixedTime = true;
    }

    int fd = STDIN_FILENO;
    if (input != "-") {
        fd = open(input.c_str(), O_RDONLY | O_NOCTTY);
        if (fd < 0) {
            std::fprintf(stderr, "nmea-probe: cannot open %s: %s\n", input.c_str(),
                         std::strerror(errno));
            return kExitFailed;
        }
    }
    termios saved{};
    // A terminal on standard input is left out on purpose: it is read as it is and its settings
    // are not changed, so there is nothing to restore for it.
    const bool serial = input != "-" && isatty(fd);
    if (serial) {
        std::string error;
        if (!MakeRaw(fd, kBaudRates.at(baud), &saved, &error)) {
            std::fprintf(stderr, "nmea-probe: cannot configure %s: %s\n", input.c_str(),
                         error.c_str());
            close(fd);
            return kExitFailed;
        }
        // Rows from a live device would otherwise sit in the large output buffer until it fills;
        // files and standard input keep the block writes.
        printer.flushEachLine = true;
    }
    // No SA_RESTART: an interrupt ends a blocking read, so the device's
    // settings can be put back.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Lines go out in large blocks; a serial device flushes each line.
    static char outBuffer[1 << 16];
    // Has to come before the first output to stdout. The buffer is static because stdio goes on
    // using it until the flush at exit, after main has returned.
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    CNMEAParser parser;
    parser.Reset();
    // The parser calls the hook with this Printer's address, so the printer has to stay alive and
    // in place for as long as bytes are parsed.
    parser.SetSentenceHook(&Printer::Hook, &printer);
    int status = kExitOk;
    unsigned long begun = 0;
    unsigned long accepted = 0;
    uint8_t buffer[4096];
    while (!g_stop) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        // An interrupted read goes back to the loop condition: after SIGINT or SIGTERM the flag is
        // set and the loop ends, after other signals reading goes on.
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::fprintf(stderr, "nmea-probe: cannot read %s: %s\n",
                         input == "-" ? "standard input" : input.c_str(), std::strerror(errno));
            status = kExitFailed;
            break;
        }
        // Each dollar sign counts as a sentence begun, even inside a comment line. Rows are
        // printed from within ParseBuffer through the hook, while its result adds to the accepted
        // total.
        for (ssize_t i = 0; i < n; ++i) {
            begun += buffer[i] == '$' ? 1 : 0;
            accepted += static_cast<unsigned long>(parser.ParseBuffer(buffer + i, 1));
        }
    }
    // Flushed ahead of the summary, so the rows come before the counts when both streams go to the
    // same place. The GGA count is the accepted total less the RMC count: 10 begun, 7 accepted and
    // 4 RMC give 3 GGA and 3 rejected. The comparison keeps the unsigned subtraction from
    // wrapping.
    std::fflush(stdout);
    // A sentence still open at the end counts as read and rejected.
    std::fprintf(stderr,
                 "nmea-probe: %lu sentences read, %lu accepted (%lu RMC, %lu GGA), %lu rejected\n",
                 begun, accepted, printer.rmc, accepted - printer.rmc,
                 begun > accepted ? begun - accepted : 0);
    // Runs after a read error as well as after an interrupt, and before the close, since it needs
    // the open descriptor.
    if (serial) {
        tcsetattr(fd, TCSANOW, &saved);
    }
    if (fd != STDIN_FILENO) {
        close(fd);
    }
    return status;
}
