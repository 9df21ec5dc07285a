// The program's entry: the application object's start, once.
#include "platform/app.h"
#include "shell/recorder_app.h"

int plat::ApplicationMain() {
    TheApp().InitInstance();
    return 0;
}
