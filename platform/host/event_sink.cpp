// Events of the head unit, called on the unit's own thread, turned into what
// the front end expects: posted window messages and power queue records.
#include "platform/host/event_sink.h"

#include "platform/window.h"

namespace plat::host {
namespace {

constexpr WParam kLeftButton = 0x0001;  // MK_LBUTTON

LParam PackPoint(int32_t x, int32_t y) {
    const uint32_t packed = (static_cast<uint32_t>(static_cast<uint16_t>(x))) |
                            (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
    return static_cast<LParam>(packed);
}

class EventSink final : public HeadUnitEvents {
  public:
    void OnTouch(int32_t x, int32_t y, bool down) override {
        const Hwnd main = GetMainWindow();
        if (main == kNullWindow) {
            return;
        }
        PostMessage(main, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, down ? kLeftButton : 0,
                    PackPoint(x, y));
    }
    void OnFocus(bool gained) override {
        const Hwnd main = GetMainWindow();
        if (main == kNullWindow) {
            return;
        }
        PostMessage(main, gained ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
    }
    void OnPower(const std::vector<uint8_t>& record) override { DeliverPowerRecord(record); }
    // The unit went away: nothing of the front end depends on it any more
    // than on a unit that never answered; the program runs on.
    void OnDisconnected() override {}
};

}  // namespace

HeadUnitEvents* TheEventSink() {
    static EventSink* sink = new EventSink;
    return sink;
}

}  // namespace plat::host
