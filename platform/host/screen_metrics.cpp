// The screen's size is the head unit's, not the desktop's: both backends
// answer it from the unit in use.
#include "platform/portable/head_unit.h"
#include "platform/window.h"

namespace plat {

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return host::CurrentHeadUnit().ScreenWidth();
        case SM_CYSCREEN:
            return host::CurrentHeadUnit().ScreenHeight();
        default:
            return 0;
    }
}

}  // namespace plat
