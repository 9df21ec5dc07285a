// The process-wide objects, in one translation unit so that they are built
// in this order and destroyed in the reverse order at exit: the application
// object, the language table, the controller.
#include "controller/recorder_controller.h"
#include "settings/language_table.h"
#include "shell/recorder_app.h"

namespace {

RecorderApp theApp;
LanguageTable theLanguageTable;
RecorderController theController;

}  // namespace

RecorderApp& TheApp() {
    return theApp;
}

RecorderController& TheController() {
    return theController;
}
