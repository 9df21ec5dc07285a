// The launcher's entry. Its own command line is never looked at.
#include "launcher/kickstand.h"
#include "platform/app.h"

int plat::ApplicationMain() {
    return kickstand::Run();
}
