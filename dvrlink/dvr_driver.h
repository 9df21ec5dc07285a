// The front end's client of the head unit's "DVR1:" stream driver: the
// camera module's power, its picture on the screen and its LED.
#pragma once

#include <cstdint>

#include "platform/handle.h"

// Control codes of "DVR1:".
constexpr uint32_t IOCTL_DVR_SET_POWER = 0x100001;    // in: 1 byte; out: 1 byte
constexpr uint32_t IOCTL_DVR_SET_DISPLAY = 0x100002;  // in: 1 byte
constexpr uint32_t IOCTL_DVR_SET_LED = 0x100003;      // in: 4 bytes, little-endian

// LED values.
constexpr uint32_t DVR_LED_ON = 2;
constexpr uint32_t DVR_LED_OFF = 0;

// The driver's handle: null while it is closed, the invalid value after a
// failed open (the switches then fail at the system, unnoticed).
extern plat::Handle dvrDriverHandle;

namespace DvrDriver {

using ::DVR_LED_OFF;
using ::DVR_LED_ON;
using ::dvrDriverHandle;
using ::IOCTL_DVR_SET_DISPLAY;
using ::IOCTL_DVR_SET_LED;
using ::IOCTL_DVR_SET_POWER;

// Computes the settings paths and opens "DVR1:"; true when it opened.
bool Open();
// Computes the settings paths and closes the handle: false when none was
// held, true otherwise (also when it holds the invalid value of a failed
// open).
bool Close();
// Module power, 1 on or 0 off; returns the driver's output byte (0 when it
// writes none).
uint8_t SetPower(uint8_t value);
// Camera picture, 1 on or 0 off; returns the call's result.
bool SetDisplay(uint8_t value);
// LED, DVR_LED_ON or DVR_LED_OFF; returns the call's result.
bool SetLed(uint32_t value);
// The LED as the LED setting has it: DVR_LED_ON for any non-zero setting,
// else DVR_LED_OFF; returns the call's result.
bool SetLedFromSetting(int32_t setting);

}  // namespace DvrDriver
