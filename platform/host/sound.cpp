/*
 * Forwards sound calls to the current head unit, fetched anew on each call.
 */
#include "platform/sound.h"

#include "platform/portable/head_unit.h"

namespace plat {

// True means only that the request was handed over.
bool PlaySound(const std::string& targetPath, uint32_t flags) {
    host::CurrentHeadUnit().PlaySound(targetPath, flags);
    return true;
}

// Whatever the device value, the message goes to the current unit.
uint32_t WaveOutMessage(std::uintptr_t device, uint32_t message, std::uintptr_t param1,
                        std::uintptr_t param2) {
    (void)device;
    return host::CurrentHeadUnit().WaveOutMessage(message, param1, param2);
}

}  // namespace plat
