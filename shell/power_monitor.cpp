// STILL TO COME: the monitor proper (power notifications, second launch,
// exit request). Until then the thread only announces itself and ends.
#include "shell/power_monitor.h"

#include "platform/trace.h"

uint32_t DevicePowerMonitor(void* dialog) {
    (void)dialog;
    plat::Trace("create DevicePowerMonitor\n");
    return 0;
}
