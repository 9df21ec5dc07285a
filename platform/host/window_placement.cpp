// Placement, visibility, focus and the head unit's other windows; every
// change is forwarded to the head unit's window manager.
#include "platform/host/window_system.h"
#include "platform/portable/head_unit.h"

namespace plat {
namespace {

// Changes a window's stored rectangle, visibility or active state under the shared lock, then
// tells the head unit once the lock is released. Handles that name a head unit window take a
// separate path in ShowWindow, which passes on the class and keeps no state for them. A window is
// asked to repaint only when it is visible with a positive width and height and was just shown or
// has changed its rectangle; Kick then wakes the thread that owns it.
bool HasArea(const Rect& r) {
    return r.right > r.left && r.bottom > r.top;
}

}  // namespace

using host::Sys;

bool ShowWindow(Hwnd hwnd, int command) {
    const std::string className = host::ForeignClass(hwnd);
    if (!className.empty()) {
        host::CurrentHeadUnit().ShowTopLevel(className, command);
        return true;
    }
    bool wasVisible = false;
    {
        std::lock_guard<std::mutex> lock(Sys().m);
        auto w = host::FindLocked(hwnd);
        if (!w) {
            return false;
        }
        wasVisible = w->visible;
        w->visible = command != SW_HIDE;
        // Showing a window that is already visible asks for no new paint. One without a size gets
        // its request from SetWindowPos later.
        if (w->visible && !wasVisible && HasArea(w->rect)) {
            w->needsPaint = true;
            Kick(*w->queue);
        }
    }
    host::CurrentHeadUnit().WindowShow(command);
    return wasVisible;
}

bool SetWindowPos(Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy, uint32_t flags) {
    {
        std::lock_guard<std::mutex> lock(Sys().m);
        auto w = host::FindLocked(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        const Rect before = w->rect;
        const bool wasVisible = w->visible;
        Rect& r = w->rect;
        if ((flags & SWP_NOMOVE) == 0) {
            const int32_t width = r.right - r.left;
            const int32_t height = r.bottom - r.top;
            r.left = x;
            r.top = y;
            r.right = x + width;
            r.bottom = y + height;
        }
        // Works from the corner the move has just set. From {0, 0, 100, 50}, a move to 5, 5 with
        // cx 40 and cy -1 gives {5, 5, 45, 5}: a negative size counts as 0, and the window has no
        // area to paint.
        if ((flags & SWP_NOSIZE) == 0) {
            r.right = r.left + (cx > 0 ? cx : 0);
            r.bottom = r.top + (cy > 0 ? cy : 0);
        }
        if ((flags & SWP_SHOWWINDOW) != 0) {
            w->visible = true;
        }
        if ((flags & SWP_HIDEWINDOW) != 0) {
            w->visible = false;
        }
        const bool changed = before.left != r.left || before.top != r.top ||
                             before.right != r.right || before.bottom != r.bottom;
        if (w->visible && HasArea(r) && (changed || !wasVisible)) {
            w->needsPaint = true;
            Kick(*w->queue);
        }
    }
    // Receives the caller's arguments and flags unchanged, not the rectangle worked out above.
    host::CurrentHeadUnit().WindowPos(insertAfter, x, y, cx, cy, flags);
    return true;
}

bool SetForegroundWindow(Hwnd hwnd) {
    if (!host::IsOwn(hwnd)) {
        return false;
    }
    host::CurrentHeadUnit().WindowForeground();
    return true;
}

// A result of 0 means either that no window was active or that the handle is unknown; in the
// second case nothing changes.
Hwnd SetActiveWindow(Hwnd hwnd) {
    Hwnd previous;
    {
        std::lock_guard<std::mutex> lock(Sys().m);
        if (!host::FindLocked(hwnd)) {
            return 0;
        }
        previous = Sys().active;
        Sys().active = hwnd;
    }
    host::CurrentHeadUnit().WindowActive();
    return previous;
}

Hwnd GetActiveWindow() {
    std::lock_guard<std::mutex> lock(Sys().m);
    return Sys().active;
}

bool GetWindowRect(Hwnd hwnd, Rect* rect) {
    std::lock_guard<std::mutex> lock(Sys().m);
    auto w = host::FindLocked(hwnd);
    if (!w || rect == nullptr) {
        return false;
    }
    *rect = w->rect;
    return true;
}

bool GetClientRect(Hwnd hwnd, Rect* rect) {
    std::lock_guard<std::mutex> lock(Sys().m);
    auto w = host::FindLocked(hwnd);
    if (!w || rect == nullptr) {
        return false;
    }
    *rect = Rect{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return true;
}

bool IsWindowVisible(Hwnd hwnd) {
    std::lock_guard<std::mutex> lock(Sys().m);
    auto w = host::FindLocked(hwnd);
    return w && w->visible;
}

// The head unit finds its windows by class; the title is not looked at.
Hwnd FindWindow(const char* className, const char* title) {
    (void)title;
    // The head unit is asked before the mutex is taken, and a class it does not find gets no
    // handle.
    if (className == nullptr || !host::CurrentHeadUnit().FindTopLevel(className)) {
        return kNullWindow;
    }
    std::lock_guard<std::mutex> lock(Sys().m);
    return Sys().foreign.HandleFor(className);
}

}  // namespace plat
