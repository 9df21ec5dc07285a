/*
 * Puts together a simulated car head unit and serves it over HTTP on 127.0.0.1. Command-line
 * parsing fills an Options value; Start then builds the disk, run folder, clock, unit, serial
 * lines, servers and process table in the order they need one another, joins them with callbacks
 * and boots the start list. The HTTP handlers dereference members that Start creates, so Serve may
 * run only after Start has succeeded. The unit, the process table and the screen share one change
 * counter, changes_, on which the event streams wait. Stop ends that counter first, then takes the
 * parts down, and also cleans up after a start that failed half-way.
 */
#include "sim/headunit/simulator.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "platform/handle.h"
#include "platform/host/env.h"
#include "platform/portable/control.h"
#include "platform/sync.h"
#include "sim/headunit/api_requests.h"
#include "sim/headunit/files.h"
#include "sim/headunit/gps_api.h"
#include "sim/headunit/http_server.h"
#include "sim/headunit/launch_secret.h"
#include "sim/headunit/lockstep.h"
#include "sim/headunit/log.h"
#include "sim/headunit/processes.h"
#include "sim/headunit/replies.h"
#include "sim/headunit/request_origin.h"
#include "sim/headunit/screen.h"
#include "sim/headunit/serial_lines.h"
#include "sim/headunit/ui_mode.h"
#include "sim/headunit/unit.h"
#include "sim/headunit/unit_clock.h"
#include "sim/headunit/unit_server.h"
#include "tools/cli/exit_codes.h"

#ifndef QZ_SOURCE_DIR
// Used when the build does not define the source folder: the default asset, web and GPS log paths
// are then relative to the working directory.
#define QZ_SOURCE_DIR "."
#endif

namespace headunit {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Listen sizes the worker pool from this number as well: 16 streams plus 8 gives 24 workers, so
// raising the limit raises the thread count too.
constexpr int kMaxSseClients = 16;
// The longest an event stream stays silent; after this a comment line is written, which also lets
// a closed connection show up as a failed write.
constexpr auto kKeepAlive = std::chrono::seconds(15);

// The OSD windows a summary shows enabled, as their id bits.
uint32_t OsdBits(const json& summary) {
    // The ids are ORed in as they stand, not used as shift counts: ids 1 and 4 give 5.
    uint32_t bits = 0;
    for (const json& id : summary["osd"]) {
        bits |= id.get<uint32_t>();
    }
    return bits;
}

// Follows the link to the running executable, so the result does not depend on the working
// directory; "." is the answer when the link cannot be read.
std::string OwnFolder() {
    char buffer[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return ".";
    }
    return fs::path(std::string(buffer, static_cast<size_t>(n))).parent_path().string();
}

// Reads YYYY-MM-DDTHH:MM:SS and writes *t only on success; a caller's value survives a refusal.
bool ParseTime(const std::string& text, plat::SystemTime* t) {
    int y, mo, d, h, mi, s;
    char tail;
    // The extra %c matches only if something follows the seconds, so exactly 6 means the text
    // ended there: "2024-05-01T10:20:30" gives 6 and "2024-05-01T10:20:30Z" gives 7 and is
    // refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) !=
        6) {
        return false;
    }
    // This has to come before the casts to uint16_t below: %2d also accepts a sign, and a negative
    // number would wrap to a large one.
    if (y < 1980 || y > 2100 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
        s > 59 || h < 0 || mi < 0 || s < 0) {
        return false;
    }
    // Round trip through the calendar to refuse days the month does not have.
    plat::SystemTime in{};
    in.year = static_cast<uint16_t>(y);
    in.month = static_cast<uint16_t>(mo);
    in.day = static_cast<uint16_t>(d);
    in.hour = static_cast<uint16_t>(h);
    in.minute = static_cast<uint16_t>(mi);
    in.second = static_cast<uint16_t>(s);
    // Relies on the conversion carrying surplus days into the next month: 2023-02-30 comes back as
    // 2 March, so it no longer matches what was typed.
    const plat::SystemTime back = plat::host::MsToCivil(plat::host::CivilToMs(in));
    if (back.day != in.day || back.month != in.month) {
        return false;
    }
    *t = back;
    return true;
}

// Writes the same layout ParseTime reads, padded with zeros, so the text of a time in that range
// can be given back to --time.
std::string FormatTime(const plat::SystemTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

// Self-contained page for "/" when the web folder supplies none. A click posts its offset inside
// the image as the tap position, which holds as long as the picture is shown at its natural size.
const char* kFallbackPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>headunit-sim</title></head>
<body style="background:#222;color:#ddd;font-family:sans-serif">
<p>headunit-sim: the web page is not installed (sim/web/index.html); the API is at
<a style="color:#9cf" href="/api/state">/api/state</a>.</p>
<img id="screen" src="/api/screen.png" style="cursor:pointer">
<script>
const img = document.getElementById('screen');
img.onclick = e => fetch('/api/tap', {method: 'POST',
  body: JSON.stringify({x: e.offsetX, y: e.offsetY})});
new EventSource('/api/events').onmessage = () => { img.src = '/api/screen.png?' + Date.now(); };
</script></body></html>
)";

}  // namespace

// Returns -1 when the program should go on, otherwise the exit code to leave with. On a refusal *o
// may already be partly filled, so it must not be used then. Options that need further checks or
// combine into one setting go to locals first and are copied over after parsing.
int ParseOptions(int argc, char** argv, Options* o) {
    CLI::App app{
        "headunit-sim: a simulated car head unit for the dash camera front end.\n"
        "It lays out the device's disk, starts what the start list names, plays the\n"
        "\"DVR1:\" and \"OSD1:\" drivers, the camera module on COM4, the GPS receiver on\n"
        "Com1, the window manager, the touch screen and the power manager, and serves\n"
        "the screen and a JSON API on 127.0.0.1 (see README-sim.md).",
        "headunit-sim"};
    std::string gpsLog;
    bool gpsDrive = false;
    bool noGps = false;
    std::string screen = "800x480";
    std::string time;
    // Defaults are assigned before the options are declared, because capture_default_str copies
    // the value held at that moment into the help text.
    o->assets = std::string(QZ_SOURCE_DIR) + "/assets";
    o->web = std::string(QZ_SOURCE_DIR) + "/sim/web";
    o->programs = OwnFolder();
    app.add_option("--root", o->root,
                   "the device's disk: a host folder, laid out from the assets when empty")
        ->required();
    app.add_option("--port", o->port, "HTTP port on 127.0.0.1 (0 picks a free one)")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--speed", o->speed,
                   "the unit's clock runs this many times faster for everything on the unit")
        ->check(CLI::Range(0.01, 1000.0))
        ->capture_default_str();
    auto* gpsOpt = app.add_option("--gps", gpsLog, "play this NMEA log on Com1");
    auto* driveOpt =
        app.add_flag("--gps-drive", gpsDrive, "a synthetic drive on Com1 (the default)");
    auto* noGpsOpt = app.add_flag("--no-gps", noGps, "no GPS receiver: Com1 stays silent");
    bool noGpsPort = false;
    auto* noGpsPortOpt =
        app.add_flag("--no-gps-port", noGpsPort, "no Com1 at all: opening the GPS port fails");
    // --no-gps and --no-gps-port are not set against each other: given together they are accepted,
    // and the missing port wins below.
    gpsOpt->excludes(driveOpt)->excludes(noGpsOpt)->excludes(noGpsPortOpt);
    driveOpt->excludes(noGpsOpt)->excludes(noGpsPortOpt);
    o->gpsLogs = std::string(QZ_SOURCE_DIR) + "/../shared/data/nmea";
    app.add_option("--gps-logs", o->gpsLogs,
                   "the folder of the logs POST /api/gps {\"source\": \"log:NAME\"} names")
        ->capture_default_str();
    app.add_option("--screen", screen, "screen size WxH")->capture_default_str();
    app.add_option("--time", time,
                   "the unit's local time at start, YYYY-MM-DDTHH:MM:SS (default: the host's)");
    app.add_flag("--headless", o->headless, "serve the API only, no web page");
    app.add_flag("--lockstep", o->lockstep,
                 "start with the unit's clock stopped: it moves on only in steps "
                 "(POST /api/clock {\"advance_ms\": N})");
    app.add_option("--assets", o->assets, "the assets folder the disk is laid out from")
        ->capture_default_str();
    app.add_option("--web", o->web, "the web page's folder")->capture_default_str();
    // One or more files may follow the option; the -1 leaves the upper count open.
    app.add_option("--scenario", o->scenarios,
                   "run these scenario files headless, one after the other, and exit")
        ->expected(1, -1);
    app.add_option("--junit", o->junit,
                   "with --scenario: write a JUnit XML report here (failed screen checks write "
                   "their actual and difference PNGs beside it)");
    app.add_option("--shard", o->shard,
                   "with --scenario: run share I of N of the files (every N-th from the I-th)");
    app.add_flag("--update-baselines", o->updateBaselines,
                 "with --scenario: screen checks rewrite their PNGs from the screen");
    app.add_option("--record", o->record,
                   "with --scenario: each expect step writes the packets since the last one and "
                   "the OSD's windows and cells to FILE-LINE.json in this folder");
    app.add_option("--programs", o->programs,
                   "where QZOrvetta and Kickstand are built (copied onto the disk)")
        ->capture_default_str();
    app.add_option("--wine-prefixes", o->winePrefixes,
                   "folder of the Wine prefixes the Windows programs run in (default: "
                   "headunit-sim/wine in the user's data folder)");
    app.footer(qzcli::ExitFooter("3 a scenario's wait timed out") +
               "\nA unit that cannot start (a disk, a port, a pseudo-terminal) exits 1; a signal "
               "(SIGINT, SIGTERM, SIGHUP) ends it with 0.\n"
               "With --scenario: 0 every expectation held; 1 one failed, a file cannot be read "
               "or the unit cannot start; 2 a file was refused (an unknown step, a bad value); "
               "3 a wait timed out (3 wins over 1).");
    // A negative result means the arguments were read and the start goes on; zero or more is an
    // exit code to hand straight back.
    const int parsed = qzcli::Parse(app, argc, argv);
    if (parsed >= 0) {
        return parsed;
    }
    int w = 0;
    int h = 0;
    char tail;
    // The same trailing-character test as in ParseTime: "800x480" converts 2 items, "800x480px"
    // converts 3 and is refused. The limits also catch zero and negative sizes.
    if (std::sscanf(screen.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 64 || h < 64 ||
        w > 4096 || h > 4096) {
        std::cerr << "headunit-sim: --screen must be WxH, 64-4096 each\n";
        return qzcli::kExitUsage;
    }
    o->width = w;
    o->height = h;
    if (!time.empty()) {
        plat::SystemTime t{};
        if (!ParseTime(time, &t)) {
            std::cerr << "headunit-sim: --time must be YYYY-MM-DDTHH:MM:SS\n";
            return qzcli::kExitUsage;
        }
        o->time = t;
    }
    // A log comes first, then the silent cases, and the synthetic drive is what remains. gpsDrive
    // itself is not read here: the flag names the default and matters only for the exclusions
    // above. --no-gps keeps Com1 present but silent, while --no-gps-port also clears gpsPort.
    if (!gpsLog.empty()) {
        o->gps = gpssim::FeedSource::kLog;
        o->gpsLog = gpsLog;
    } else if (noGps || noGpsPort) {
        o->gps = gpssim::FeedSource::kNone;
        o->gpsPort = !noGpsPort;
    } else {
        o->gps = gpssim::FeedSource::kDrive;
    }
    return -1;
}

Simulator::Simulator(Options options) : options_(std::move(options)) {}

// Stop does its work once, so an explicit Stop before destruction does no harm.
Simulator::~Simulator() {
    Stop();
}

// Uses the port that was really bound, not the requested one, so with --port 0 it is right only
// after Listen has succeeded.
std::string Simulator::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

// Without XDG_RUNTIME_DIR the base carries the user id, so that users sharing /tmp get separate
// folders: user 1000 gets /tmp/headunit-sim-1000. The process id is handed over along with the
// base.
bool Simulator::MakeRunDir(std::string* error) {
    const std::string runtime = plat::host::EnvValue("XDG_RUNTIME_DIR");
    const std::string base = runtime.empty() ? "/tmp/headunit-sim-" + std::to_string(getuid())
                                             : runtime + "/headunit-sim";
    return runDir_.Take(base, getpid(), error);
}

// Only binds the port; requests are answered once Serve runs. This lets Start claim the port long
// before the handlers and the parts they use exist.
bool Simulator::Listen(std::string* error) {
    HttpServer::Limits limits;
    limits.maxBodyBytes = api::kMaxBody;
    // Every event stream holds a worker: room for them all and the requests.
    limits.workers = kMaxSseClients + 8;
    http_ = std::make_unique<HttpServer>(limits);
    // Bind returns the actual port, which differs from the option when that is 0; a value that is
    // not positive means failure.
    port_ = http_->Bind(options_.port);
    if (port_ > 0) {
        return true;
    }
    // Asked only after a failed bind, to choose the message. The suggested port is the next one
    // up, or the one below at the top of the range: 8080 suggests 8081, 65535 suggests 65534.
    if (options_.port != 0 && !HttpServer::PortFree(options_.port)) {
        const int other = options_.port < 65535 ? options_.port + 1 : options_.port - 1;
        *error = "port " + std::to_string(options_.port) +
                 " is in use (another headunit-sim?); try make run PORT=" + std::to_string(other);
    } else {
        *error = options_.port == 0 ? "cannot listen on 127.0.0.1"
                                    : "cannot listen on 127.0.0.1:" + std::to_string(options_.port);
    }
    return false;
}

// The Windows programs on the disk get a Wine prefix of this simulator's
// own; a disk with Linux programs needs none.
bool Simulator::PrepareWine(const std::string& root, std::string* error) {
    // One Windows program among the two is enough to need Wine. The check reads the programs on
    // the prepared disk, so it has to follow PrepareDisk.
    if (!IsWindowsProgram(HostPath(kFrontEnd)) && !IsWindowsProgram(HostPath(kLauncher))) {
        return true;
    }
    std::string base = options_.winePrefixes;
    // The folder comes from the option, else from a non-empty XDG_DATA_HOME, else from HOME, else
    // from /tmp.
    if (base.empty()) {
        const char* data = std::getenv("XDG_DATA_HOME");
        const char* home = std::getenv("HOME");
        base = data != nullptr && *data != '\0' ? std::string(data) + "/headunit-sim/wine"
                                                : std::string(home != nullptr ? home : "/tmp") +
                                                      "/.local/share/headunit-sim/wine";
    }
    WineSetup setup;
    // The slot is held from here until Stop releases it; an empty path means none could be taken.
    setup.prefix = wine_.TakeSlot(base);
    if (setup.prefix.empty()) {
        *error = "no free Wine prefix below " + base;
        return false;
    }
    // Every slot is a copy of one model prefix: Wine's libraries are linked,
    // not copied, so a slot costs a few MB and no wineboot.
    setup.model = base + "/model";
    setup.disk = root;
    // The serial paths exist only after lines_ has been opened, which is why Start opens the lines
    // before it calls this. An empty com1 stands for a unit without the port.
    setup.com4 = lines_->Com4Path();
    setup.com1 = options_.gpsPort ? lines_->Com1Path() : std::string();
    // $LIB is meant to reach the dynamic linker literally: it expands it to the library folder of
    // the loading process's architecture, so one setting fits 32-bit and 64-bit processes.
    setup.preload = std::string(QZ_PTY_MODEM_DIR) + "/$LIB/libqzptymodem.so";
    if (!wine_.Prepare(setup, error)) {
        return false;
    }
    Log("wine: prefix %s", setup.prefix.c_str());
    return true;
}

// Returns false with *error set at the first step that fails. What was built by then stays in
// place; Stop tests the pointers it uses, so it can clean up after a start that ended early.
bool Simulator::Start(std::string* error) {
    // The port first: a busy one ends the start before the disk is touched.
    if (!Listen(error)) {
        return false;
    }
    std::error_code ec;
    // Made absolute because the path is also handed to other processes through the environment,
    // and it should not depend on a working directory.
    const std::string root = fs::absolute(options_.root, ec).lexically_normal().string();
    plat::host::SetDiskRoot(root);
    std::vector<std::string> log;
    if (!PrepareDisk(root, options_.assets, options_.programs, &log, error)) {
        return false;
    }
    for (const std::string& line : log) {
        Log("disk: %s", line.c_str());
    }
    if (!MakeRunDir(error)) {
        return false;
    }
    plat::host::SetRunDir(runDir_.Path());
    // A null time means no --time was given, and the clock starts from the host's time.
    clock_ = std::make_unique<UnitClock>(options_.speed, options_.time ? &*options_.time : nullptr,
                                         options_.lockstep);

    Unit::Options unitOptions;
    unitOptions.width = options_.width;
    unitOptions.height = options_.height;
    // The unit, the processes and the screen all get the same counter, so a change in one of them
    // can wake the event streams.
    unit_ = std::make_unique<Unit>(unitOptions, &changes_);
    lines_ = std::make_unique<SerialLines>(unit_.get());
    if (!lines_->Open(runDir_.Path() + "/com1", error)) {
        return false;
    }
    server_ = std::make_unique<UnitServer>(unit_.get());
    const std::string socket = runDir_.Path() + "/unit.sock";
    if (!server_->Listen(socket, error)) {
        return false;
    }
    // The programs under Wine reach the unit over TCP.
    uint16_t unitPort = 0;
    const std::string secret = MakeLaunchSecret();
    if (!server_->ListenTcp(&unitPort, error)) {
        return false;
    }
    // The unit and the programs' environment below must hold the same secret. It is set before
    // server_->Start(), so that it is in place when connections are handled.
    unit_->SetSecret(secret);
    unit_->SetSender(server_.get());
    if (!unit_->StartGps(options_.gps, options_.gpsLog, error)) {
        return false;
    }

    // What launched programs find in their environment to reach this unit. The clock entry is a
    // snapshot: the clock listener below replaces it at each change, so a program launched later
    // starts from the current state.
    std::map<std::string, std::string> env = {
        {"HEADUNIT_DISK", root},
        {"HEADUNIT_RUN", runDir_.Path()},
        {"HEADUNIT_SOCKET", socket},
        {"HEADUNIT_CLOCK", plat::host::ClockStateText(clock_->Current())},
        {"HEADUNIT_UNIT", std::to_string(unitPort)},
        {"HEADUNIT_SECRET", secret},
        {"HEADUNIT_COM4", lines_->Com4Path()},
        // Empty without the port: the programs find no mapping for Com1
        // (and none inherited from the simulator's own environment).
        {"HEADUNIT_COM1", options_.gpsPort ? lines_->Com1Path() : std::string()},
    };
    processes_ = std::make_unique<Processes>(env, &changes_);
    if (!PrepareWine(root, error)) {
        return false;
    }
    processes_->SetWine(&wine_);
    // Looks up the exit code of a child that was already reaped. It stays -1 for a pid that is
    // unknown, still running or ended by a signal; if several records match, the last one wins.
    wine_.SetReaped([this](int32_t pid) {
        // Reaped and recorded under the reaper's lock: once waitpid says
        // the child is gone, its record is there.
        int code = -1;
        for (const ProcessInfo& p : processes_->Snapshot()) {
            if (p.pid == pid && !p.running && p.signal == 0) {
                code = p.exitCode;
            }
        }
        return code;
    });
    lockstep_ = std::make_unique<Lockstep>(clock_.get(), unit_.get(), lines_.get());
    // Sent by hand once because the listener is set only afterwards and hears later changes.
    unit_->BroadcastClock(clock_->Current());
    // A clock change has to go two ways: to the programs already connected by broadcast, and to
    // those launched later through their environment.
    clock_->SetListener([this](const UnitClock::State& state) {
        unit_->BroadcastClock(state);
        processes_->SetEnv("HEADUNIT_CLOCK", plat::host::ClockStateText(state));
    });
    // The unit is told a pid as the process starts; the name travels the other way through the
    // hello callback below, which notes the program under its pid.
    processes_->SetOnStart([this](int32_t pid) { unit_->ExpectProgram(pid); });
    // A program's connection ends with its process, even when another
    // process still holds the socket (under Wine the server or a process it
    // started may): a program that is gone neither shows a window nor holds
    // up the clock.
    processes_->SetOnEnd([this](int32_t pid) {
        for (ConnId conn : unit_->ConnectionsOf(pid)) {
            Log("program %d ended: its connection is closed", pid);
            server_->End(conn);
        }
    });
    unit_->SetBeforeRequest([this] { lines_->DrainCamera(); });
    unit_->SetOnHello(
        [this](int32_t pid, const std::string& program) { processes_->Note(pid, program); });
    // The callback has nobody to report to, so a failed launch of the home screen is logged and
    // the simulator goes on without it.
    unit_->SetLauncher([this] {
        std::string why;
        if (!processes_->Launch(kLauncher, "", "home", nullptr, &why)) {
            Log("home screen: %s", why.c_str());
        }
    });
    screen_ = std::make_unique<Screen>(unit_.get(), &changes_);

    // Registered once every part the handlers use exists; the port is bound already, but no
    // handler runs before Serve.
    Routes();

    Log("unit: screen %dx%d, speed %g, private folder %s", options_.width, options_.height,
        options_.speed, runDir_.Path().c_str());
    Log("unit: COM4 %s, Com1 %s", lines_->Com4Path().c_str(),
        options_.gpsPort ? lines_->Com1Path().c_str() : "none (no GPS port)");
    // The servers and lines start only now that all callbacks are set, and Boot comes last: the
    // first program may connect at once and must find the socket, the lines and the process table
    // working.
    server_->Start();
    lines_->Start();
    processes_->Start();
    Log("boot: local time %s", FormatTime(plat::GetLocalTime()).c_str());
    processes_->Boot(HostPath(kStartList));
    return true;
}

// stdout is flushed because it is fully buffered when it goes to a pipe, and a script waiting for
// the address would otherwise not see it while the server runs.
void Simulator::Serve() {
    std::printf("headunit-sim: %s\n", Url().c_str());
    std::fflush(stdout);
    http_->Serve();
}

void Simulator::Stop() {
    // The atomic exchange lets exactly one caller through, whichever thread it is on. A second
    // caller returns at once, without waiting for the first to finish.
    if (stopped_.exchange(true)) {
        return;
    }
    Log("stopping");
    // Comes before the HTTP shutdown: event streams sleep on this counter inside HTTP workers, and
    // stopping it wakes them so that they end and free those workers.
    changes_.Stop();
    if (http_) {
        http_->Shutdown();
    }
    if (processes_) {
        // The programs end before the Wine slot, the serial lines and the unit server they use are
        // taken away.
        processes_->StopAll(2000);
    }
    wine_.ReleaseSlot();
    if (lines_) {
        lines_->Stop();
    }
    if (server_) {
        server_->Stop();
    }
    // Last, because the folder holds the unit's socket and the com1 entry used by the parts
    // stopped above.
    runDir_.Remove();
}

// Builds the full picture for /api/state by joining what the unit knows with the process table.
// The by_pid map serves only to find the front end's window and is copied out and removed before
// the reply. withFiles adds the settings and the registry, which are read anew on each such call.
json Simulator::State(bool withFiles) {
    json s = unit_->State();
    const json byPid = s["by_pid"];
    s.erase("by_pid");
    ProcessInfo fe;
    // The full shape is laid down first, so that clients find these keys even when no front end
    // was ever started; "program" is added only when there is one.
    json frontend = {
        {"running", false},
        {"pid", nullptr},
        {"exit_code", nullptr},
        {"signal", nullptr},
        {"connected", false},
        {"window",
         {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 0}, {"visible", false}, {"foreground", false}}},
        {"focus", false}};
    if (processes_->FrontEnd(unit_->ConnectedPids(), &fe)) {
        frontend["running"] = fe.running;
        frontend["pid"] = fe.pid;
        frontend["program"] = fe.program;
        if (!fe.running) {
            // The two exclude each other, signal 0 meaning a normal exit: exit code 3 gives
            // exit_code 3 and signal null, a kill by signal 9 gives exit_code null and signal 9.
            frontend["exit_code"] = fe.signal == 0 ? json(fe.exitCode) : json(nullptr);
            frontend["signal"] = fe.signal == 0 ? json(nullptr) : json(fe.signal);
        }
        auto it = byPid.find(std::to_string(fe.pid));
        // The process must still be running too, so a connection left over under its pid is not
        // shown as a connected front end.
        if (fe.running && it != byPid.end()) {
            frontend["connected"] = true;
            frontend["window"] = (*it)["window"];
            frontend["focus"] = (*it)["focus"];
        }
    }
    s["frontend"] = frontend;
    json processes = json::array();
    for (const ProcessInfo& p : processes_->Snapshot()) {
        processes.push_back(
            {{"pid", p.pid},
             {"program", p.program},
             {"args", p.args},
             {"origin", p.origin},
             {"running", p.running},
             {"exit_code", !p.running && p.signal == 0 ? json(p.exitCode) : json(nullptr)},
             {"signal", p.signal != 0 ? json(p.signal) : json(nullptr)}});
    }
    s["processes"] = processes;
    s["unit"]["time"] = FormatTime(plat::GetLocalTime());
    s["unit"]["speed"] = clock_->Speed();
    s["unit"]["clock"] = ClockJson();
    s["unit"]["disk"] = plat::host::DiskRoot();
    s["unit"]["private_folder"] = runDir_.Path();
    s["unit"]["changes"] = changes_.State();
    s["unit"]["renders"] = screen_->Renders();
    s["unit"]["sse_clients"] = sseClients_.load();
    // Works from the object built so far, so the front end and the unit's fields must be filled in
    // before this call.
    s["ui"] = UiMode(s);
    if (withFiles) {
        s["settings"] = ReadSettings();
        s["registry"] = ReadRegistry();
    }
    return s;
}

// Joins the clock's own state with the lockstep's step count and the unit's frozen programs; both
// State and the clock routes use it, so they report the same fields.
json Simulator::ClockJson() {
    json c = clock_->Json();
    c["steps"] = lockstep_->Steps();
    c["frozen_programs"] = unit_->FrozenPrograms();
    return c;
}

// The smaller picture the event streams send. They compare its text with the last one sent, so a
// field that moves by itself, such as the current time, would turn every wake-up into an event.
json Simulator::Summary() {
    json u = unit_->Summary();
    json frontend = {{"running", false}, {"pid", nullptr}, {"visible", false}, {"focus", false}};
    FrontEndView view;
    ProcessInfo fe;
    if (processes_->FrontEnd(unit_->ConnectedPids(), &fe)) {
        frontend["running"] = fe.running;
        frontend["pid"] = fe.pid;
        view.running = fe.running;
        // A reference into u, unlike the copy State makes, so "by_pid" may be erased only after
        // the last use of this iterator.
        const json& byPid = u["by_pid"];
        auto it = byPid.find(std::to_string(fe.pid));
        if (fe.running && it != byPid.end()) {
            const json& w = (*it)["window"];
            frontend["visible"] = w["visible"];
            frontend["focus"] = (*it)["focus"];
            // Being visible is not enough: a window with no area, such as 0x480, does not count as
            // foreground.
            view.foreground =
                w["visible"].get<bool>() && w["w"].get<int>() > 0 && w["h"].get<int>() > 0;
        }
    }
    view.suspended = u["power"] == "suspend";
    u.erase("by_pid");
    u["frontend"] = frontend;
    // Needs view complete, including the suspended flag set just above; of the inferred result
    // only the mode name is kept.
    u["mode"] = InferUiMode(unit_->Osd(), view)["mode"];
    u["console"] = processes_->ConsoleLines();
    // u["screen"] moves whenever the picture does: the page fetches a new
    // screen then.
    return u;
}

// Refusals follow one pattern: 400 for a body that cannot be accepted, 409 for a valid request
// that the unit or the processes turn down, and 500 when the host side fails.
void Simulator::Routes() {
    httplib::Server& svr = *http_;
    // Runs before routing, so the web page's files pass the same check as the API. Unhandled lets
    // the request go on to its route; Handled ends it with the refusal already written.
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        CallerHeaders caller;
        caller.method = req.method;
        // Presence is passed separately because get_header_value gives an empty string both for a
        // missing header and for an empty one.
        caller.hasHost = req.has_header("Host");
        caller.host = req.get_header_value("Host");
        caller.hasOrigin = req.has_header("Origin");
        caller.origin = req.get_header_value("Origin");
        caller.contentType = req.get_header_value("Content-Type");
        int status = 0;
        std::string why;
        if (AllowedCaller(caller, port_, &status, &why)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        Refuse(res, status, why);
        return httplib::Server::HandlerResponse::Handled;
    });
    // The library tries mounted folders before GET handlers, so the "/" handler below answers only
    // when no folder is mounted or it has no index page.
    if (!options_.headless && fs::is_directory(options_.web)) {
        svr.set_mount_point("/", options_.web);
    }
    svr.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        if (options_.headless) {
            Refuse(res, 404, "headless: no web page");
            return;
        }
        res.set_content(kFallbackPage, "text/html");
    });
    svr.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
        Reply(res, 200, State(true));
    });
    svr.Get("/api/serial", [this](const httplib::Request& req, httplib::Response& res) {
        uint64_t since = 0;
        // On false, SinceOf has already written the answer into res, so the handler just returns.
        if (!SinceOf(req, res, &since)) {
            return;
        }
        Reply(res, 200, unit_->Serial(since, 1000));
    });
    svr.Get("/api/console", [this](const httplib::Request& req, httplib::Response& res) {
        uint64_t since = 0;
        if (!SinceOf(req, res, &since)) {
            return;
        }
        Reply(res, 200, processes_->Console(since, 1000));
    });
    svr.Get("/api/osd", [this](const httplib::Request&, httplib::Response& res) {
        Reply(res, 200, unit_->OsdCells());
    });
    svr.Get("/api/screen.png", [this](const httplib::Request&, httplib::Response& res) {
        const std::string png = screen_->Png();
        if (png.empty()) {
            Refuse(res, 500, "the screen could not be encoded");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(png, "image/png");
    });
    // Shared by the tap and touch routes: it writes the answer itself and returns whether the
    // touch was accepted. A refusal is 409 while the unit is suspended, since the same touch may
    // work later, and 400 otherwise.
    auto touch = [this](httplib::Response& res, int32_t x, int32_t y, bool down) {
        std::string why;
        const Unit::TouchTarget t = unit_->Touch(x, y, down, &why);
        if (t == Unit::TouchTarget::kRefused) {
            Refuse(res, unit_->Suspended() ? 409 : 400, why);
            return false;
        }
        // Indexed by the enum's value, so the order must match Unit::TouchTarget. The last name
        // only keeps the table complete, as refusals return above.
        const char* names[] = {"frontend", "home", "launcher", "refused"};
        Reply(res, 200, {{"ok", true}, {"target", names[static_cast<int>(t)]}});
        return true;
    };
    svr.Post("/api/tap", [this, touch](const httplib::Request& req, httplib::Response& res) {
        // Noted before the body is parsed, so the mark stands for the arrival of the request, and
        // a tap that is refused leaves one too.
        unit_->Marks().Note(PathMarks::Kind::kTapIn);
        api::TouchRequest t;
        std::string why;
        if (!api::ParseTap(req.body, &t, &why)) {
            Refuse(res, 400, why);
            return;
        }
        // A tap is a press and a release; the release is sent only if the press was accepted. Its
        // answer is written after that of the press, so the client sees the target of the release.
        if (touch(res, t.x, t.y, true)) {
            touch(res, t.x, t.y, false);
        }
    });
    svr.Post("/api/touch", [touch](const httplib::Request& req, httplib::Response& res) {
        api::TouchRequest t;
        std::string why;
        if (!api::ParseTouch(req.body, &t, &why)) {
            Refuse(res, 400, why);
            return;
        }
        touch(res, t.x, t.y, t.down);
    });
    svr.Post("/api/gps", [this](const httplib::Request& req, httplib::Response& res) {
        GpsRequest gps;
        std::string why;
        if (!ParseGpsRequest(req.body, &gps, &why)) {
            Refuse(res, 400, why);
            return;
        }
        if (!ApplyGpsRequest(gps, options_.gpsPort, options_.gpsLogs, unit_.get(), lines_.get(),
                             &why)) {
            Refuse(res, 409, why);
            return;
        }
        Reply(res, 200, unit_->State()["gps"]);
    });
    svr.Get("/api/clock", [this](const httplib::Request&, httplib::Response& res) {
        Reply(res, 200, ClockJson());
    });
    svr.Post("/api/clock", [this](const httplib::Request& req, httplib::Response& res) {
        api::ClockRequest c;
        std::string why;
        if (!api::ParseClock(req.body, &c, &why)) {
            Refuse(res, 400, why);
            return;
        }
        // The parts apply in a fixed order: speed, run, advance. One request can therefore stop
        // the clock and then step it. A part that fails does not undo the ones before it.
        if (c.setSpeed && !clock_->SetSpeed(c.speed, &why)) {
            Refuse(res, 400, why);
            return;
        }
        if (c.setRun) {
            clock_->SetRunning(c.run);
            Log("clock: %s", c.run ? "runs" : "stopped");
        }
        if (c.advance && !lockstep_->Advance(c.advanceMs, &why)) {
            // With the clock stopped a failed advance means the step itself did not complete,
            // hence 504; with the clock running it is the state that is wrong for stepping, hence
            // 409.
            Refuse(res, clock_->Stopped() ? 504 : 409, why);
            return;
        }
        changes_.Bump();
        Reply(res, 200, ClockJson());
    });
    svr.Post("/api/power", [this](const httplib::Request& req, httplib::Response& res) {
        std::string state;
        std::string why;
        if (!api::ParsePower(req.body, &state, &why)) {
            Refuse(res, 400, why);
            return;
        }
        if (!unit_->Power(state, &why)) {
            Refuse(res, 409, why);
            return;
        }
        // An accepted state other than "suspend" is reported as "on".
        Reply(res, 200, {{"ok", true}, {"power", state == "suspend" ? "suspend" : "on"}});
    });
    svr.Post("/api/launch", [this](const httplib::Request& req, httplib::Response& res) {
        std::string target;
        std::string args;
        std::string why;
        if (!api::ParseLaunch(req.body, &target, &args, &why)) {
            Refuse(res, 400, why);
            return;
        }
        int32_t pid = 0;
        if (!processes_->Launch(target, args, "api", &pid, &why)) {
            Refuse(res, 409, why);
            return;
        }
        Reply(res, 200, {{"ok", true}, {"pid", pid}, {"program", target}});
    });
    svr.Post("/api/signal", [this](const httplib::Request& req, httplib::Response& res) {
        std::string event;
        std::string why;
        if (!api::ParseSignal(req.body, &event, &why)) {
            Refuse(res, 400, why);
            return;
        }
        // The Windows programs' named objects are Wine's: a helper program
        // in their prefix sets the event.
        if (wine_.Ready()) {
            std::error_code ec;
            const std::string helper =
                fs::absolute(options_.programs + "/unit-signal.exe", ec).string();
            const int code = wine_.SignalEvent(helper, event);
            // 0 means a program holds the event and 1 that nobody does; both count as success and
            // differ only in "existed". Other codes are failures.
            if (code != 0 && code != 1) {
                Refuse(res, 500, "cannot set the event " + event + " under Wine");
                return;
            }
            Log("signalled %s under Wine (%s)", event.c_str(),
                code == 0 ? "a program holds it" : "nobody holds it: no effect");
            Reply(res, 200, {{"ok", true}, {"event", event}, {"existed", code == 0}});
            return;
        }
        // Opens the named event if a program has created it and otherwise creates a new one,
        // auto-reset and unsignalled.
        const plat::Handle h = plat::CreateEvent(event.c_str(), false, false);
        if (h == plat::kNullHandle) {
            Refuse(res, 500, "cannot open the event " + event);
            return;
        }
        // Read right after CreateEvent, before SetEvent can change the last error. If the event
        // did not exist, closing the handle below drops it again, so the signal has no effect.
        const bool existed = plat::GetLastError() == plat::ERROR_ALREADY_EXISTS;
        plat::SetEvent(h);
        plat::CloseHandle(h);
        Log("signalled %s (%s)", event.c_str(),
            existed ? "a program holds it" : "nobody holds it: no effect");
        Reply(res, 200, {{"ok", true}, {"event", event}, {"existed", existed}});
    });
    svr.Post("/api/focus", [this](const httplib::Request& req, httplib::Response& res) {
        std::string to;
        std::string why;
        if (!api::ParseFocus(req.body, &to, &why)) {
            Refuse(res, 400, why);
            return;
        }
        if (!unit_->Focus(to, &why)) {
            Refuse(res, 409, why);
            return;
        }
        Reply(res, 200, {{"ok", true}, {"focus", to}});
    });
    svr.Post("/api/messagebox", [this](const httplib::Request& req, httplib::Response& res) {
        int button = 0;
        std::string why;
        if (!api::ParseAnswer(req.body, &button, &why)) {
            Refuse(res, 400, why);
            return;
        }
        if (!unit_->AnswerMessageBox(button, &why)) {
            Refuse(res, 409, why);
            return;
        }
        Reply(res, 200, {{"ok", true}, {"button", button}});
    });
    svr.Post("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
        std::vector<api::IniChange> changes;
        std::string why;
        if (!api::ParseSettings(req.body, &changes, &why)) {
            Refuse(res, 400, why);
            return;
        }
        if (!WriteSettings(changes, &why)) {
            Refuse(res, 500, api::TargetPathsIn(why, plat::host::DiskRoot()));
            return;
        }
        Log("settings: %zu value%s written", changes.size(), changes.size() == 1 ? "" : "s");
        // The files are written directly, not through the unit, so the counter is moved by hand.
        // The reply reads the settings back, so the client sees what is stored rather than what it
        // sent.
        changes_.Bump();
        Reply(res, 200, {{"ok", true}, {"settings", ReadSettings()}});
    });
    svr.Post("/api/registry", [this](const httplib::Request& req, httplib::Response& res) {
        std::vector<api::RegistryChange> changes;
        std::string why;
        if (!api::ParseRegistry(req.body, &changes, &why)) {
            Refuse(res, 400, why);
            return;
        }
        if (!WriteRegistry(changes, &why)) {
            Refuse(res, 500, api::TargetPathsIn(why, plat::host::DiskRoot()));
            return;
        }
        Log("registry: %zu value%s written", changes.size(), changes.size() == 1 ? "" : "s");
        // As for the settings: the write bypasses the unit, and the reply holds the values read
        // back.
        changes_.Bump();
        Reply(res, 200, {{"ok", true}, {"registry", ReadRegistry()}});
    });
    BenchRoutes();
    svr.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
        if (sseClients_.load() >= kMaxSseClients) {
            Refuse(res, 503, "too many event streams");
            return;
        }
        // Paired with the decrement in the release callback at the end of this route, which the
        // library calls when the response is done, whether it ended well or not.
        ++sseClients_;
        // What one stream remembers between calls: whether it has sent its first event, the change
        // count it has seen, and the last summary sent.
        struct Stream {
            bool first = true;
            uint64_t seen = 0;
            std::string last;
        };
        // Shared ownership, because the provider runs after this handler has returned and the
        // library may copy the callable that holds it.
        auto stream = std::make_shared<Stream>();
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Accel-Buffering", "no");
        // The library calls the provider again and again; one call sends either one event or one
        // keep-alive, and returning false ends the stream.
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, stream](size_t, httplib::DataSink& sink) {
                if (changes_.Stopped()) {
                    return false;
                }
                json now;
                std::string summary;
                if (stream->first) {
                    stream->first = false;
                    // The count is read before the summary is built. A change in between then
                    // makes the next wait return at once; the other way round it would be lost.
                    stream->seen = changes_.State();
                    now = Summary();
                    summary = now.dump();
                } else {
                    // Set once outside the loop, so wake-ups that leave the summary unchanged do
                    // not put off the keep-alive: after one at 5 seconds, 10 remain.
                    const auto deadline = std::chrono::steady_clock::now() + kKeepAlive;
                    bool changed = false;
                    while (!changed) {
                        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now());
                        if (left.count() <= 0 || changes_.Stopped()) {
                            break;
                        }
                        if (changes_.Wait(&stream->seen, left)) {
                            // Something moved: send only if the summary did.
                            now = Summary();
                            summary = now.dump();
                            changed = summary != stream->last;
                        }
                    }
                    // The loop ends alike for a change, a timeout and a stop; the stop is picked
                    // out here so that nothing more is written.
                    if (changes_.Stopped()) {
                        return false;
                    }
                    if (!changed) {
                        // A line starting with a colon is a comment in an event stream, which
                        // browsers ignore. The size leaves out the terminating zero.
                        static const char kComment[] = ": keep-alive\n\n";
                        return sink.write(kComment, sizeof kComment - 1);
                    }
                }
                stream->last = summary;
                // dump() without an indent gives a single line with line breaks in strings
                // escaped, as one data field requires; the blank line ends the event.
                const std::string event = "event: state\ndata: " + summary + "\n\n";
                ++sseSent_;
                const bool ok = sink.write(event.data(), event.size());
                // Noted after the write, with the OSD windows of the summary just sent, so the
                // mark can be matched to what the client was shown.
                unit_->Marks().Note(PathMarks::Kind::kEventOut, OsdBits(now));
                return ok;
            },
            [this](bool) { --sseClients_; });
    });
    // The library also calls this for refusals the routes wrote themselves, so the last branch
    // fills in a text only where the body is empty. The size flag is asked besides the status, so
    // an oversized body is answered with 413 even if another status was set.
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status == 413 || HttpServer::RequestTooLarge()) {
            Refuse(res, 413, "the body is over " + std::to_string(api::kMaxBody) + " bytes");
        } else if (res.status == 404) {
            Refuse(res, 404, "not found");
        } else if (res.body.empty()) {
            Refuse(res, res.status, "request refused");
        }
    });
    // An exception thrown in a handler, such as a JSON type error, becomes a plain 500; its text
    // does not reach the client.
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                 std::exception_ptr) { Refuse(res, 500, "internal error"); });
}

}  // namespace headunit
