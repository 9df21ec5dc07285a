// The power and instance monitor thread of the application shell.
#pragma once

#include <cstdint>

// Thread routine; dialog is the RecorderDialog. Always returns 0.
uint32_t DevicePowerMonitor(void* dialog);
