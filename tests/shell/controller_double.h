// A recording double of the controller's entry points for the shell tests:
// every call goes to the journal ("controller TouchPress main 0x00070005"),
// and the one-second tick runs the test's steps, one a tick. When the steps
// are used up the next tick posts WM_DESTROY to the main window, as the
// monitor's exit sequence does.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "controller/recorder_controller.h"

namespace shelltest {

struct ControllerScript {
    int32_t bringUpResult = BRINGUP_OK;
    std::vector<std::function<void()>> tickSteps;
    // Also write the teardown to standard error (for runs that exit).
    bool teardownToStderr = false;
};

// A fresh controller and script.
ControllerScript& ResetController();

}  // namespace shelltest
