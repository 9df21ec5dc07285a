// The modal dialog that the front end runs, the default window procedure
// and the head unit's message box.
#include "platform/host/window_system.h"
#include "platform/portable/head_unit.h"

namespace plat {

using host::Sys;

// Registers the window, sends WM_INITDIALOG and pumps the calling thread's queue until EndDialog
// marks the window or the message fetch reports the end. The procedure is called with the system
// lock released, because EndDialog and DefWindowProc take that same non-recursive mutex and would
// deadlock.
LResult RunModalDialog(WndProc proc, void* self) {
    if (proc == nullptr) {
        return -1;
    }
    auto q = host::CurrentQueue();
    auto w = std::make_shared<host::Window>();
    w->proc = proc;
    w->self = self;
    w->queue = q;
    {
        std::lock_guard<std::mutex> lock(Sys().m);
        w->hwnd = Sys().nextWindow;
        Sys().nextWindow += 0x10;
        Sys().windows.emplace(w->hwnd, w);
    }
    const Hwnd hwnd = w->hwnd;
    // A non-zero answer asks for the automatic show below; zero leaves showing and focus to the
    // procedure.
    bool showPending = proc(self, hwnd, WM_INITDIALOG, 0, 0) != 0;

    std::unique_lock<std::mutex> lock(Sys().m);
    for (;;) {
        if (w->endRequested) {
            break;
        }
        if (showPending) {
            host::RunSentLocked(lock, *q);
            if (q->posted.empty() && !q->quit) {
                // First idle: a window still hidden is shown as it is, and
                // the dialog takes the focus.
                showPending = false;
                const bool visible = w->visible;
                lock.unlock();
                if (!visible) {
                    ShowWindow(hwnd, SW_SHOWNORMAL);
                }
                proc(self, hwnd, WM_SETFOCUS, 0, 0);
                lock.lock();
                // The procedure ran unlocked and may have ended the dialog or posted messages, so
                // the loop tests everything again before it waits.
                continue;
            }
        }
        Msg msg{};
        if (!host::GetMessageLocked(lock, q, &msg)) {
            break;
        }
        lock.unlock();
        host::Dispatch(msg);
        lock.lock();
    }
    const LResult result = w->result;
    lock.unlock();
    // The real destroy.
    proc(self, hwnd, WM_DESTROY, 0, 0);
    lock.lock();
    // The entry goes only after WM_DESTROY has been handled, since DefWindowProc must still find
    // the window to end the queue of a main window.
    Sys().windows.erase(hwnd);
    host::FailSendsLocked(*q, hwnd);
    // Drops what is still posted for this window, such as the WM_NULL from EndDialog. Messages for
    // other windows keep their order.
    for (auto it = q->posted.begin(); it != q->posted.end();) {
        it = it->hwnd == hwnd ? q->posted.erase(it) : it + 1;
    }
    // Clears the main window only if it is still this one. A failed exchange overwrites its first
    // argument, hence the copy.
    Hwnd expected = hwnd;
    Sys().mainWindow.compare_exchange_strong(expected, 0);
    if (Sys().active == hwnd) {
        Sys().active = 0;
    }
    return result;
}

// Only marks the window; the loop in RunModalDialog does the destroying. If it is called again
// before the loop looks, the later result wins.
void EndDialog(Hwnd dialog, LResult result) {
    std::lock_guard<std::mutex> lock(Sys().m);
    auto w = host::FindLocked(dialog);
    if (!w) {
        return;
    }
    w->endRequested = true;
    w->result = result;
    // Wakes the loop if it waits.
    host::PostLocked(*w, host::MakeMsg(dialog, WM_NULL, 0, 0));
}

LResult DefWindowProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    (void)lParam;
    std::lock_guard<std::mutex> lock(Sys().m);
    auto w = host::FindLocked(hwnd);
    if (!w) {
        return 0;
    }
    switch (message) {
        case WM_DESTROY:
            // Only the main window's end makes its queue quit; destroying another window leaves
            // the queue running.
            if (Sys().mainWindow.load() == hwnd) {
                Sys().mainWindow = 0;
                w->queue->quit = true;
                w->queue->quitCode = 0;
                Kick(*w->queue);
            }
            return 0;
        case WM_PAINT:
            w->needsPaint = false;
            return 0;
        case WM_SETICON: {
            // ICON_BIG uses slot 1 and every other value slot 0. The icon replaced is returned to
            // the caller.
            const size_t which = wParam == ICON_BIG ? 1 : 0;
            const std::uintptr_t previous = w->icons[which];
            w->icons[which] = static_cast<std::uintptr_t>(lParam);
            return static_cast<LResult>(previous);
        }
        default:
            return 0;
    }
}

void SetMainWindow(Hwnd hwnd) {
    Sys().mainWindow = hwnd;
}

Hwnd GetMainWindow() {
    return Sys().mainWindow.load();
}

std::uintptr_t LoadAppIcon(int resourceId) {
    // A token that names the icon resource; the window manager draws none.
    return 0x1C000000u | (static_cast<std::uintptr_t>(resourceId) & 0xFFFFu);
}

int MessageBox(Hwnd owner, const char* text, const char* caption, uint32_t type) {
    (void)owner;
    return host::CurrentHeadUnit().MessageBox(text != nullptr ? text : "",
                                              caption != nullptr ? caption : "", type);
}

}  // namespace plat
