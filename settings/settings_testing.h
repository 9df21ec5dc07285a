// For tests only: brings the settings store's process-wide state back to
// how a new process starts (speaker mode not read yet, no paths).
#pragma once

namespace SettingsStore {

void ResetForTests();

}  // namespace SettingsStore
