// Paint requests and painting.
#include <cstdio>

#include "platform/host/window_system.h"
#include "platform/portable/control.h"
#include "platform/portable/head_unit.h"

namespace plat {

using host::Sys;

// Turns a window's paint flag into painting. UpdateWindow sends WM_PAINT at once instead of
// leaving it for the next peek, and BeginPaint hands the program the whole window as the area to
// paint. Both clear the flag under Sys().m, and UpdateWindow lets the lock go before SendMessage,
// which takes it itself.
bool UpdateWindow(Hwnd hwnd) {
    bool paint = false;
    {
        std::lock_guard<std::mutex> lock(Sys().m);
        auto w = host::FindLocked(hwnd);
        if (!w) {
            return false;
        }
        paint = w->visible && w->needsPaint;
        if (paint) {
            // Cleared before sending, so the message loop does not make a second WM_PAINT for the
            // same request.
            w->needsPaint = false;
        }
    }
    host::CurrentHeadUnit().WindowUpdate();
    if (paint) {
        SendMessage(hwnd, WM_PAINT, 0, 0);
    }
    return true;
}

bool BeginPaint(Hwnd hwnd, PaintContext* context) {
    if (context == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(Sys().m);
    auto w = host::FindLocked(hwnd);
    if (!w) {
        return false;
    }
    w->needsPaint = false;
    context->hwnd = hwnd;
    // Moved to the window's own origin: left 10 and right 110 give 0 to 100.
    context->paint = Rect{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return true;
}

// The window manager draws the window's surface itself; what the program
// paints is recorded for whoever follows the journal.
void FillSolidRect(PaintContext* context, const Rect& rect, uint32_t colour) {
    if (context == nullptr || !host::JournalIsOn()) {
        return;
    }
    char line[96];
    std::snprintf(line, sizeof line, "paint fill %d %d %d %d 0x%06x", rect.left, rect.top,
                  rect.right, rect.bottom, colour);
    host::JournalAppend(line);
}

void EndPaint(Hwnd hwnd, PaintContext* context) {
    (void)hwnd;
    (void)context;
}

}  // namespace plat
