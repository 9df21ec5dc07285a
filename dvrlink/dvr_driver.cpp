/*
 * Passes power, display and LED requests to the driver through one process-wide handle. Open
 * stores the handle, the switches send a control code with it, and Close sets it back to null. The
 * switches don't test the handle, so Open has to succeed before they can take effect.
 */
#include "dvrlink/dvr_driver.h"

#include "base/byte_order.h"
#include "platform/driver.h"
#include "platform/trace.h"
#include "settings/settings_store.h"

plat::Handle dvrDriverHandle = plat::kNullHandle;

namespace DvrDriver {

bool Open() {
    SettingsStore::ComputePaths();
    dvrDriverHandle = plat::OpenStreamDriver("DVR1:", plat::GENERIC_EXECUTE);
    return dvrDriverHandle != plat::kInvalidHandle && dvrDriverHandle != plat::kNullHandle;
}

bool Close() {
    SettingsStore::ComputePaths();
    if (dvrDriverHandle == plat::kNullHandle) {
        return false;
    }
    // The invalid value of a failed open is "closed" too; the call fails
    // and changes nothing.
    plat::CloseHandle(dvrDriverHandle);
    // Back to null, so that a second Close returns false instead of closing the handle twice.
    dvrDriverHandle = plat::kNullHandle;
    return true;
}

uint8_t SetPower(uint8_t value) {
    uint8_t out = 0;
    uint32_t returned = 0;
    plat::DeviceIoControl(dvrDriverHandle, IOCTL_DVR_SET_POWER, &value, 1, &out, 1, &returned);
    return out;
}

bool SetDisplay(uint8_t value) {
    uint32_t returned = 0;
    return plat::DeviceIoControl(dvrDriverHandle, IOCTL_DVR_SET_DISPLAY, &value, 1, nullptr, 0,
                                 &returned);
}

bool SetLed(uint32_t value) {
    plat::Trace("Set led%d\n", static_cast<int>(value));
    uint8_t in[4];
    // Fixes the byte order whatever the processor: DVR_LED_ON goes out as 02 00 00 00.
    base::PutLe32(in, value);
    uint32_t returned = 0;
    return plat::DeviceIoControl(dvrDriverHandle, IOCTL_DVR_SET_LED, in, sizeof in, nullptr, 0,
                                 &returned);
}

bool SetLedFromSetting(int32_t setting) {
    return SetLed(setting != 0 ? DVR_LED_ON : DVR_LED_OFF);
}

}  // namespace DvrDriver
