// The unit in use, and the absent unit: what the front end meets on a
// machine with no head unit. Its drivers never open; its message box goes to
// standard error and is answered at once.
#include "platform/portable/head_unit.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/host/event_sink.h"
#include "platform/portable/control.h"

namespace plat::host {

// Made by the unit client when the simulated unit answers; null otherwise.
HeadUnit* ConnectSimulatedUnit();

namespace {

class AbsentUnit final : public HeadUnit {
  public:
    void SetEventSink(HeadUnitEvents*) override {}
    bool Present() const override { return false; }
    int32_t ScreenWidth() override { return 800; }
    int32_t ScreenHeight() override { return 480; }
    int32_t DriverOpen(const std::string&, uint32_t) override { return -1; }
    DriverReply DriverIoControl(const DriverRequest&) override { return DriverReply{}; }
    void DriverClose(int32_t) override {}
    void WindowShow(int) override {}
    void WindowPos(uintptr_t, int32_t, int32_t, int32_t, int32_t, uint32_t) override {}
    void WindowForeground() override {}
    void WindowActive() override {}
    void WindowUpdate() override {}
    bool FindTopLevel(const std::string&) override { return false; }
    void ShowTopLevel(const std::string&, int) override {}
    int MessageBox(const std::string& text, const std::string& caption, uint32_t) override {
        const std::string line = "[message box] " + caption + " | " + text + " | OK\n";
        ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
        return 1;
    }
    void PlaySound(const std::string&, uint32_t) override {}
    uint32_t WaveOutMessage(uint32_t, uintptr_t, uintptr_t) override { return 0; }
};

std::mutex gUnitMutex;
std::atomic<HeadUnit*> gOverride{nullptr};
HeadUnit* gDefault = nullptr;

}  // namespace

HeadUnit& CurrentHeadUnit() {
    if (HeadUnit* unit = gOverride.load()) {
        return *unit;
    }
    std::lock_guard<std::mutex> lock(gUnitMutex);
    if (gDefault == nullptr) {
        gDefault = ConnectSimulatedUnit();
        if (gDefault == nullptr) {
            gDefault = new AbsentUnit;
        }
        gDefault->SetEventSink(TheEventSink());
    }
    return *gDefault;
}

void JoinUnit() {
    CurrentHeadUnit();
}

void SetHeadUnit(HeadUnit* unit) {
    gOverride = unit;
    if (unit != nullptr) {
        unit->SetEventSink(TheEventSink());
    }
}

}  // namespace plat::host
