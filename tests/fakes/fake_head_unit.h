// A recording head unit for tests: drivers answer through handlers the test
// installs (or are missing), every request and window call is kept and
// written to the journal, and the test injects taps, focus changes and power
// notifications.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/portable/head_unit.h"

namespace fakes {

using plat::host::DriverReply;
using plat::host::DriverRequest;

class FakeHeadUnit final : public plat::host::HeadUnit {
  public:
    using DriverHandler = std::function<DriverReply(const DriverRequest&)>;

    struct Request {
        std::string driver;
        uint32_t code;
        std::vector<uint8_t> in;
        std::vector<plat::host::MemoryRegion> regions;
    };

    FakeHeadUnit();
    ~FakeHeadUnit() override;
    // Puts this unit in place of the backend's (and takes it out again in
    // the destructor).
    void Install();

    // A driver that opens. Without a handler every request succeeds and
    // returns zeroed output.
    void AddDriver(const std::string& name, DriverHandler handler = {});
    void RemoveDriver(const std::string& name);
    void SetScreen(int32_t width, int32_t height);
    void AddTopLevel(const std::string& className);
    void SetMessageBoxAnswer(int button);

    // What was asked of the unit.
    std::vector<Request> TakeRequests();
    std::vector<Request> RequestsTo(const std::string& driver);
    std::vector<std::string> TakeWindowCalls();
    std::vector<std::string> TakeBoxes();  // "caption|text"
    std::vector<std::string> TakeSounds();
    int OpenDrivers() const;

    // Events to the front end.
    void Touch(int32_t x, int32_t y, bool down);
    void Focus(bool gained);
    void Power(const std::vector<uint8_t>& record);

    // HeadUnit
    void SetEventSink(plat::host::HeadUnitEvents* sink) override;
    bool Present() const override { return true; }
    int32_t ScreenWidth() override;
    int32_t ScreenHeight() override;
    int32_t DriverOpen(const std::string& name, uint32_t access) override;
    DriverReply DriverIoControl(const DriverRequest& request) override;
    void DriverClose(int32_t device) override;
    void WindowShow(int command) override;
    void WindowPos(uintptr_t insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                   uint32_t flags) override;
    void WindowForeground() override;
    void WindowActive() override;
    void WindowUpdate() override;
    bool FindTopLevel(const std::string& className) override;
    void ShowTopLevel(const std::string& className, int command) override;
    int MessageBox(const std::string& text, const std::string& caption, uint32_t type) override;
    void PlaySound(const std::string& targetPath, uint32_t flags) override;
    uint32_t WaveOutMessage(uint32_t message, uintptr_t param1, uintptr_t param2) override;

  private:
    void Window(const std::string& call);

    mutable std::mutex mutex_;
    std::map<std::string, DriverHandler> drivers_;
    std::map<int32_t, std::string> open_;
    int32_t nextDevice_ = 1;
    int32_t width_ = 800;
    int32_t height_ = 480;
    std::set<std::string> topLevels_;
    int boxAnswer_ = 1;
    std::vector<Request> requests_;
    std::vector<std::string> windowCalls_;
    std::vector<std::string> boxes_;
    std::vector<std::string> sounds_;
    plat::host::HeadUnitEvents* sink_ = nullptr;
    bool installed_ = false;
};

// "01 02 0a": bytes as lowercase hex pairs, for readable assertions.
std::string Hex(const std::vector<uint8_t>& bytes);
// The bytes of whitespace-separated hex pairs, in either case.
std::vector<uint8_t> Unhex(const std::string& text);

}  // namespace fakes
