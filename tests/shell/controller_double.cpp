/*
 * Answers the controller's calls by writing a journal entry for each and doing little else.
 * ResetController replaces the controller, the script and the step position together, and
 * TheController does the same on first use, so a test fills the script after the reset and before
 * the window ticks. BringUp opens the driver and CloseDevice closes it.
 */
#include "tests/shell/controller_double.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "dvrlink/dvr_driver.h"
#include "platform/portable/control.h"
#include "platform/window.h"

namespace {

std::unique_ptr<RecorderController> gController;
shelltest::ControllerScript gScript;
size_t gNextStep = 0;

void Note(const std::string& entry) {
    plat::host::JournalAppend("controller " + entry);
}

std::string Touch(const char* what, plat::Hwnd hwnd, plat::WParam w, plat::WParam l,
                  uint32_t point) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %s %lu %lu 0x%08x", what,
                  hwnd == plat::GetMainWindow() ? "main" : "other", static_cast<unsigned long>(w),
                  static_cast<unsigned long>(l), point);
    return text;
}

}  // namespace

namespace shelltest {

ControllerScript& ResetController() {
    gController = std::make_unique<RecorderController>();
    // The script is assigned in place, so a reference from an earlier reset stays valid, while one
    // from TheController dangles once the old controller is gone.
    gScript = ControllerScript();
    gNextStep = 0;
    return gScript;
}

}  // namespace shelltest

RecorderController& TheController() {
    if (!gController) {
        shelltest::ResetController();
    }
    return *gController;
}

int32_t RecorderController::BringUp() {
    Note("BringUp");
    DvrDriver::Open();
    return gScript.bringUpResult;
}

int32_t RecorderController::StartUp(int32_t background) {
    Note("StartUp " + std::to_string(background));
    return 1;
}

void RecorderController::Tick() {
    Note("Tick");
    if (gNextStep < gScript.tickSteps.size()) {
        // The index moves on before the step runs, so a tick that arrives inside the step cannot
        // run it again. With one step, the second tick posts WM_DESTROY.
        gScript.tickSteps[gNextStep++]();
    } else {
        plat::PostMessage(plat::GetMainWindow(), plat::WM_DESTROY, 0, 0);
    }
}

void RecorderController::HideActivePage() {
    Note("HideActivePage");
}

void RecorderController::ShowActivePage() {
    Note("ShowActivePage");
}

void RecorderController::TouchPress(plat::Hwnd hwnd, plat::WParam w, plat::WParam l,
                                    uint32_t point) {
    Note(Touch("TouchPress", hwnd, w, l, point));
}

void RecorderController::TouchRelease(plat::Hwnd hwnd, plat::WParam w, plat::WParam l,
                                      uint32_t point) {
    Note(Touch("TouchRelease", hwnd, w, l, point));
}

void RecorderController::CloseDevice() {
    Note("CloseDevice");
    if (gScript.teardownToStderr) {
        static const char kLine[] = "controller CloseDevice\n";
        ssize_t ignored = write(STDERR_FILENO, kLine, sizeof kLine - 1);
        (void)ignored;
    }
    // Closing follows the entry, so the journal shows the controller's CloseDevice before the
    // driver's own close.
    DvrDriver::Close();
}

void RecorderController::EnableDvrSpk(int32_t on) {
    Note("EnableDvrSpk " + std::to_string(on));
}

void RecorderController::PlayClick() {
    Note("PlayClick");
}
