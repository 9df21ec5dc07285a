/*
 * Stands in for a head unit by answering from tables the test fills and by keeping a record of
 * what was asked. A driver is registered by name, opened to get a device number, and each request
 * on that number is recorded and then passed to the driver's handler. Window calls, message boxes
 * and sounds go into lists that the Take methods empty, and also into the shared journal. In the
 * other direction, the test injects touch, focus and power events, which reach the registered
 * sink. One mutex guards the state, and handlers and sinks are called without it.
 */
#include "tests/fakes/fake_head_unit.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/portable/control.h"

namespace fakes {

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Room for a space, two digits and the terminator, the longest piece a single byte can give.
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
        out += b;
    }
    return out;
}

std::vector<uint8_t> Unhex(const std::string& text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        // Text that is not hex becomes 0 and a larger number keeps its low byte, so "1ff" gives
        // 0xff; nothing is rejected.
        out.push_back(static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16)));
    }
    return out;
}

FakeHeadUnit::FakeHeadUnit() = default;

FakeHeadUnit::~FakeHeadUnit() {
    // A unit that was never installed must not take out another one that is in use.
    if (installed_) {
        plat::host::SetHeadUnit(nullptr);
    }
}

void FakeHeadUnit::Install() {
    plat::host::SetHeadUnit(this);
    installed_ = true;
}

void FakeHeadUnit::AddDriver(const std::string& name, DriverHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Adding a name again replaces its handler. The default one answers an outSize of 8 with eight
    // zero bytes and bytesReturned 8.
    drivers_[name] = handler ? handler : [](const DriverRequest& r) {
        DriverReply reply;
        reply.ok = true;
        reply.out.assign(r.outSize, 0);
        reply.bytesReturned = r.outSize;
        return reply;
    };
}

void FakeHeadUnit::RemoveDriver(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Devices already open on this driver stay open; their requests are still recorded but then
    // get the default reply, since no handler is found.
    drivers_.erase(name);
}

void FakeHeadUnit::SetScreen(int32_t width, int32_t height) {
    std::lock_guard<std::mutex> lock(mutex_);
    width_ = width;
    height_ = height;
}

void FakeHeadUnit::AddTopLevel(const std::string& className) {
    std::lock_guard<std::mutex> lock(mutex_);
    topLevels_.insert(className);
}

void FakeHeadUnit::SetMessageBoxAnswer(int button) {
    std::lock_guard<std::mutex> lock(mutex_);
    boxAnswer_ = button;
}

std::vector<FakeHeadUnit::Request> FakeHeadUnit::TakeRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Request> out;
    // Swapping with an empty list hands over the records and clears them in one step, so each
    // request is returned by one take only.
    out.swap(requests_);
    return out;
}

// Copies the matches and leaves the records in place, so it can be asked repeatedly and before
// TakeRequests.
std::vector<FakeHeadUnit::Request> FakeHeadUnit::RequestsTo(const std::string& driver) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Request> out;
    for (const Request& r : requests_) {
        if (r.driver == driver) {
            out.push_back(r);
        }
    }
    return out;
}

std::vector<std::string> FakeHeadUnit::TakeWindowCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(windowCalls_);
    return out;
}

std::vector<std::string> FakeHeadUnit::TakeBoxes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(boxes_);
    return out;
}

std::vector<std::string> FakeHeadUnit::TakeSounds() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(sounds_);
    return out;
}

int FakeHeadUnit::OpenDrivers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts opens not yet closed, so a test can detect a device that was left open.
    return static_cast<int>(open_.size());
}

void FakeHeadUnit::Touch(int32_t x, int32_t y, bool down) {
    plat::host::HeadUnitEvents* sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The pointer is copied under the lock and used after it is released: the mutex is not
        // recursive, so a sink that asked for the screen size from inside the event would
        // otherwise deadlock. Without a sink the event is dropped.
        sink = sink_;
    }
    if (sink) {
        sink->OnTouch(x, y, down);
    }
}

void FakeHeadUnit::Focus(bool gained) {
    plat::host::HeadUnitEvents* sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sink = sink_;
    }
    if (sink) {
        sink->OnFocus(gained);
    }
}

void FakeHeadUnit::Power(const std::vector<uint8_t>& record) {
    plat::host::HeadUnitEvents* sink;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sink = sink_;
    }
    if (sink) {
        sink->OnPower(record);
    }
}

void FakeHeadUnit::SetEventSink(plat::host::HeadUnitEvents* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
}

int32_t FakeHeadUnit::ScreenWidth() {
    std::lock_guard<std::mutex> lock(mutex_);
    return width_;
}

int32_t FakeHeadUnit::ScreenHeight() {
    std::lock_guard<std::mutex> lock(mutex_);
    return height_;
}

int32_t FakeHeadUnit::DriverOpen(const std::string& name, uint32_t access) {
    std::lock_guard<std::mutex> lock(mutex_);
    char line[96];
    // Only registered names open. A refused open is journalled as well, ending in "fail" instead
    // of "ok".
    const bool ok = drivers_.count(name) != 0;
    std::snprintf(line, sizeof line, "open %s 0x%x %s", name.c_str(), access, ok ? "ok" : "fail");
    plat::host::JournalAppend(line);
    if (!ok) {
        return -1;
    }
    // Numbers count up from 1 and are not reused, so a stale number cannot reach a later open.
    const int32_t device = nextDevice_++;
    open_[device] = name;
    return device;
}

DriverReply FakeHeadUnit::DriverIoControl(const DriverRequest& request) {
    DriverHandler handler;
    std::string name;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = open_.find(request.device);
        if (it == open_.end()) {
            // A number that is not open gets the default reply and leaves neither a record nor a
            // journal entry.
            return DriverReply{};
        }
        name = it->second;
        auto d = drivers_.find(name);
        if (d != drivers_.end()) {
            // The handler is copied so that it can run after the lock is released; it may then
            // call this unit itself, or even have its driver removed meanwhile.
            handler = d->second;
        }
        // Recorded before any answer is sought, so requests to a driver that has been removed are
        // kept too.
        requests_.push_back(Request{name, request.code, request.in, request.regions});
    }
    // Spares the hex formatting of the input when nobody would read it.
    if (plat::host::JournalIsOn()) {
        char head[64];
        std::snprintf(head, sizeof head, "ioctl %s 0x%x ", name.c_str(), request.code);
        plat::host::JournalAppend(head + Hex(request.in));
    }
    if (!handler) {
        return DriverReply{};
    }
    return handler(request);
}

void FakeHeadUnit::DriverClose(int32_t device) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = open_.find(device);
    // Closing an unknown or already closed number does nothing, so the journal shows one close for
    // each open.
    if (it != open_.end()) {
        plat::host::JournalAppend("close " + it->second);
        open_.erase(it);
    }
}

// The common path of the window calls: each one lands in the list for TakeWindowCalls and, with
// "window " in front, in the journal, where its order against other events can be checked.
void FakeHeadUnit::Window(const std::string& call) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        windowCalls_.push_back(call);
    }
    plat::host::JournalAppend("window " + call);
}

void FakeHeadUnit::WindowShow(int command) {
    Window("show " + std::to_string(command));
}

void FakeHeadUnit::WindowPos(uintptr_t insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                             uint32_t flags) {
    char line[96];
    // Going through the signed type prints special values readably: an insertAfter with all bits
    // set appears as -1.
    std::snprintf(line, sizeof line, "pos %ld %d %d %d %d 0x%x",
                  static_cast<long>(static_cast<intptr_t>(insertAfter)), x, y, cx, cy, flags);
    Window(line);
}

void FakeHeadUnit::WindowForeground() {
    Window("foreground");
}
void FakeHeadUnit::WindowActive() {
    Window("active");
}
void FakeHeadUnit::WindowUpdate() {
    Window("update");
}

bool FakeHeadUnit::FindTopLevel(const std::string& className) {
    std::lock_guard<std::mutex> lock(mutex_);
    return topLevels_.count(className) != 0;
}

void FakeHeadUnit::ShowTopLevel(const std::string& className, int command) {
    // Recorded whether or not the class was added with AddTopLevel.
    Window(className + " show " + std::to_string(command));
}

int FakeHeadUnit::MessageBox(const std::string& text, const std::string& caption, uint32_t type) {
    int answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The list holds caption and text only; the type goes just to the journal. The preset
        // answer is returned at once, with no waiting for a user.
        boxes_.push_back(caption + "|" + text);
        answer = boxAnswer_;
    }
    plat::host::JournalAppend("box " + caption + "|" + text + "|" + std::to_string(type));
    return answer;
}

void FakeHeadUnit::PlaySound(const std::string& targetPath, uint32_t flags) {
    char line[32];
    std::snprintf(line, sizeof line, " 0x%x", flags);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sounds_.push_back(targetPath + line);
    }
    plat::host::JournalAppend("sound " + targetPath + line);
}

uint32_t FakeHeadUnit::WaveOutMessage(uint32_t message, uintptr_t param1, uintptr_t param2) {
    plat::host::JournalAppend("wave " + std::to_string(message) + " " + std::to_string(param1) +
                              " " + std::to_string(param2));
    // Reports success for any message; the journal entry is the only trace it leaves.
    return 0;
}

}  // namespace fakes
