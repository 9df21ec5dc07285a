/*
 * Turns one driver request into a change of the power, display or LED state and a reply. A request
 * that is carried out is put in the history by Record and reaches the shared end of Handle, which
 * counts it and marks the reply ok. One that is refused returns early, before any state is
 * touched.
 */
#include "sim/dvr/dvr_device.h"

#include "base/byte_order.h"

namespace sim {

plat::host::DriverReply DvrDevice::Handle(const plat::host::DriverRequest& request,
                                          int64_t unitMs) {
    plat::host::DriverReply reply;
    switch (request.code) {
        case kSetPower: {
            if (request.in.empty()) {
                return reply;
            }
            const bool on = request.in[0] != 0;
            power_ = on;
            Record(unitMs, "power", on ? 1 : 0);
            if (!on) {
                // A power cut takes the module's picture switch and its LED
                // with it: both are off until they are set again.
                display_ = false;
                led_ = 0;
            }
            // The driver answers 1: done.
            if (request.outSize >= 1) {
                // A caller with no room for the answer still gets the power changed and a
                // successful reply; only the answer byte is left out.
                reply.out.assign(1, 1);
                reply.bytesReturned = 1;
            }
            break;
        }
        case kSetDisplay: {
            if (request.in.empty()) {
                return reply;
            }
            const bool on = request.in[0] != 0;
            display_ = on;
            Record(unitMs, "display", on ? 1 : 0);
            break;
        }
        case kSetLed: {
            if (request.in.size() < 4) {
                return reply;
            }
            const uint32_t value = base::GetLe32(request.in.data());
            led_ = value;
            Record(unitMs, "led", value);
            break;
        }
        default:
            return reply;
    }
    ++requests_;
    reply.ok = true;
    return reply;
}

void DvrDevice::Record(int64_t unitMs, const char* what, uint32_t value) {
    history_.push_back(Change{unitMs, what, value});
    // The 513th change pushes out the oldest, which keeps 512.
    while (history_.size() > kHistoryLimit) {
        history_.pop_front();
    }
}

}  // namespace sim
