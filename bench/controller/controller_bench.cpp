// What the controller costs beyond the pauses it must take, with "OSD1:"
// routed through the recording head unit to the engine model, the UART and
// the GPS port as fakes and the clock virtual (so the pauses take no time):
//
// - StartUp in a foreground start, from the first focus: 550 ms of mandated
//   pauses (100 ms after the power, five tile uploads of 20 ms, four
//   commands of six copies 10 ms apart, three 50 ms pauses between them);
//   the main menu is visible after the first 200 ms of them, and the
//   counter to_menu_visible_ms gives the cost up to that point;
// - a release on RePlay: 370 ms (80 ms before the release, the command's
//   50 ms, the playback bar's Redraw of 240 ms).
// - the main menu's Redraw (reloading its five pictures from the disk and
//   drawing the bar): 100 ms of pauses.
//
// Beside them, the floors: the system calls that the steps of the front end
// need, made alone in the same place:
// - the Redraw's ten picture opens (each of its five pictures is opened for
//   its header, then for its rows): open without links, fstat, one read of
//   the block, close;
// - StartUp's two settings write-backs: the lock file taken, a temporary
//   file created, written, flushed and renamed over DvrSet.ini, the folder
//   flushed (fsync_ms apart again: on a disk mounted with discard, replacing
//   a flushed file discards its blocks, so the flushes belong to the floor).
//
// Target: the cost is at most 1 % of the mandated pauses. The counters give
// the pauses taken and the cost as a share of them. The settings files are
// written back with fsync, whose time is the disk's and not the program's:
// fsync_ms gives it and work_pct_of_pauses the cost without it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "platform/portable/control.h"
#include "tests/controller/controller_rig.h"

namespace {

using controllertest::ControllerRig;
namespace at = controllertest::at;

using Clock = std::chrono::steady_clock;

// Time spent inside fsync since the last TakeFsyncNs.
double fsyncNs = 0;

double TakeFsyncNs() {
    const double ns = fsyncNs;
    fsyncNs = 0;
    return ns;
}

// One benchmark's controller and what its rounds add up: the time of the
// part measured, the pauses it took and the time inside fsync.
class ControllerBench : public benchmark::Fixture {
  public:
    void SetUp(benchmark::State&) override {
        costNs_ = 0;
        syncNs_ = 0;
        pausesMs_ = 0;
    }
    void TearDown(benchmark::State&) override {
        rig_.reset();
        plat::host::TakeTraces();
    }

  protected:
    // A new controller, brought up, its start-up's pauses not yet taken.
    bool BroughtUp(benchmark::State& state) {
        NewRig();
        if (rig_->c().BringUp() != BRINGUP_OK) {
            state.SkipWithError("bring-up failed");
            return false;
        }
        Drop();
        return true;
    }

    // A new controller, started, on its main menu.
    bool Started(benchmark::State& state) {
        NewRig();
        if (!rig_->Start()) {
            state.SkipWithError("start failed");
            return false;
        }
        Drop();
        return true;
    }

    // Runs what and counts its time as cost; returns when it began.
    template <typename What>
    Clock::time_point Measure(What&& what) {
        const auto start = Clock::now();
        what();
        costNs_ += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        return start;
    }

    // Adds up the pauses and the fsync time since the last call, and drops
    // the requests the fake head unit recorded (so that they do not pile up
    // over the rounds).
    void Collect() {
        const std::vector<uint32_t> pauses = plat::host::TakePauses();
        pausesMs_ = std::accumulate(pauses.begin(), pauses.end(), pausesMs_);
        syncNs_ += TakeFsyncNs();
        if (rig_) {
            rig_->unit().TakeRequests();
        }
    }

    // Drops the pauses, fsync time and traces since the last call.
    void Drop() {
        plat::host::TakePauses();
        plat::host::TakeTraces();
        TakeFsyncNs();
    }

    // Counts ms of pauses as taken: a floor is reported against the pauses
    // of the step it is the floor of.
    void CountPauses(uint64_t ms) { pausesMs_ += ms; }

    void Report(benchmark::State& state, bool withSync) const {
        const double iterations = static_cast<double>(state.iterations());
        const double pauses = static_cast<double>(pausesMs_) / iterations;
        state.counters["pauses_ms"] = pauses;
        state.counters["cost_ms"] = costNs_ / iterations / 1e6;
        state.counters["cost_pct_of_pauses"] = costNs_ / iterations / 1e6 / pauses * 100.0;
        if (withSync) {
            state.counters["fsync_ms"] = syncNs_ / iterations / 1e6;
            state.counters["work_pct_of_pauses"] =
                (costNs_ - syncNs_) / iterations / 1e6 / pauses * 100.0;
        }
    }

    ControllerRig& rig() { return *rig_; }

  private:
    // The last one goes first: two never share the disk.
    void NewRig() {
        rig_.reset();
        rig_ = std::make_unique<ControllerRig>();
        plat::host::JournalOn(false);
    }

    std::unique_ptr<ControllerRig> rig_;
    double costNs_ = 0;
    double syncNs_ = 0;
    uint64_t pausesMs_ = 0;
};

BENCHMARK_DEFINE_F(ControllerBench, StartUpForeground)(benchmark::State& state) {
    double toVisibleNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!BroughtUp(state)) {
            break;
        }
        Clock::time_point shown{};
        rig().OnNextOsdRequest([&shown] { shown = Clock::now(); },
                               osdsim::OsdEngine::kSetWindowEnable);
        state.ResumeTiming();

        const auto start = Measure([this] { rig().c().StartUp(0); });
        toVisibleNs += std::chrono::duration<double, std::nano>(shown - start).count();

        state.PauseTiming();
        Collect();
        if (rig().Visible() != "1") {
            state.SkipWithError("main menu not visible");
        }
        state.ResumeTiming();
    }
    Report(state, true);
    // Up to the main menu's window switched on (200 ms of the pauses).
    state.counters["to_menu_visible_ms"] =
        toVisibleNs / static_cast<double>(state.iterations()) / 1e6;
}
BENCHMARK_REGISTER_F(ControllerBench, StartUpForeground)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(ControllerBench, ReleaseOnRePlay)(benchmark::State& state) {
    if (!Started(state)) {
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        rig().Press(at::kRePlay);
        Drop();
        state.ResumeTiming();

        Measure([this] { rig().Release(at::kRePlay); });

        state.PauseTiming();
        Collect();
        if (rig().c().uiMode != MODE_PLAYBACK) {
            state.SkipWithError("not in playback");
        }
        // Back to the main menu for the next round.
        rig().Tap(at::kPbReturn);
        Drop();
        rig().com4().TakeSent();
        rig().com4().TakeWrites();
        state.ResumeTiming();
    }
    Report(state, false);
}
BENCHMARK_REGISTER_F(ControllerBench, ReleaseOnRePlay)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(ControllerBench, MainMenuRedraw)(benchmark::State& state) {
    if (!Started(state)) {
        return;
    }
    for (auto _ : state) {
        Measure([this] { rig().c().mainMenu.Redraw(); });

        state.PauseTiming();
        Collect();
        plat::host::TakeTraces();
        state.ResumeTiming();
    }
    Report(state, false);
}
BENCHMARK_REGISTER_F(ControllerBench, MainMenuRedraw)->Unit(benchmark::kMillisecond);

// The main menu's pictures, in the order its Redraw opens them.
const char* const kMainMenuPictures[] = {"Return.bmp", "RePlay.bmp", "Recorder.bmp",
                                         "PreviewLock.bmp", "Setting.bmp"};

BENCHMARK_DEFINE_F(ControllerBench, MainMenuRedrawReadsFloor)(benchmark::State& state) {
    if (!Started(state)) {
        return;
    }
    std::vector<std::string> paths;
    for (const char* picture : kMainMenuPictures) {
        paths.push_back(rig().root() + "/Apps/Orvetta/OSDBMP/" + picture);
    }
    char block[4096];
    for (auto _ : state) {
        bool ok = true;
        Measure([&] {
            for (const std::string& path : paths) {
                for (int open = 0; open < 2; ++open) {
                    open_how how{};
                    how.flags = O_RDONLY | O_CLOEXEC;
                    how.resolve = RESOLVE_NO_SYMLINKS;
                    const int fd = static_cast<int>(
                        syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
                    struct stat st {};
                    ok = ok && fd >= 0 && fstat(fd, &st) == 0 &&
                         pread(fd, block, sizeof block, 0) > 0;
                    close(fd);
                }
            }
        });
        CountPauses(100);
        if (!ok) {
            state.SkipWithError("picture not read");
        }
    }
    Report(state, false);
}
BENCHMARK_REGISTER_F(ControllerBench, MainMenuRedrawReadsFloor)->Unit(benchmark::kMillisecond);

// One write-back of "[DefaultSetting]" text over DvrSet.ini, with the calls
// the settings store makes for it.
bool WriteBack(const std::string& folder, const std::string& text, int round) {
    const int lock = open((folder + "/.dvrset.ini.lock").c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_len = 1;
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string temp = ".DvrSet.ini." + std::to_string(round) + ".tmp";
    const int fd = dir < 0 ? -1
                           : openat(dir, temp.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const bool ok = lock >= 0 && fcntl(lock, F_OFD_SETLKW, &range) == 0 && fd >= 0 &&
                    write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    fsync(fd) == 0 && close(fd) == 0 &&
                    renameat(dir, temp.c_str(), dir, "DvrSet.ini") == 0 && fsync(dir) == 0;
    close(dir);
    close(lock);
    return ok;
}

BENCHMARK_DEFINE_F(ControllerBench, StartUpWriteBacksFloor)(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        if (!BroughtUp(state)) {
            break;
        }
        const std::string folder = rig().root() + "/Apps/Orvetta";
        state.ResumeTiming();

        bool ok = false;
        Measure([&] {
            ok = WriteBack(folder, "[DefaultSetting]\nLedStatus=1\n", 1) &&
                 WriteBack(folder, "[DefaultSetting]\nLedStatus=1\nOrvettaRun=1\n", 2);
        });

        state.PauseTiming();
        Collect();
        CountPauses(550);
        if (!ok) {
            state.SkipWithError("write-back failed");
        }
        state.ResumeTiming();
    }
    Report(state, true);
}
BENCHMARK_REGISTER_F(ControllerBench, StartUpWriteBacksFloor)->Unit(benchmark::kMillisecond);

}  // namespace

// Counts the time of every fsync of the process (the settings write-backs).
extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
    const auto start = Clock::now();
    const int rc = real(fd);
    fsyncNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return rc;
}

BENCHMARK_MAIN();
