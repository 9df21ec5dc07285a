// Windows, messages, timers and painting on Win32. The dialog is a real
// top-level window of the Wine desktop, run by a real message loop; the
// head unit's window manager (the simulator) is told of every change of its
// placement, as on the Linux backend.
//
// Focus changes and taps belong to the head unit: those that Wine makes
// itself go to Win32's default handling, and the unit's (event_sink.cpp)
// travel as private carrier messages, turned back into WM_SETFOCUS,
// WM_KILLFOCUS, WM_LBUTTONDOWN and WM_LBUTTONUP before the front end sees
// them. Timers are Win32 timers whose period runs on the unit's clock.
#include "platform/window.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/host/idle.h"
#include "platform/portable/control.h"
#include "platform/portable/head_unit.h"
#include "platform/portable/shell_windows.h"
#include "platform/win32/queue_kick.h"
#include "platform/win32/timers.h"
#include "platform/win32/waits.h"
#include "platform/win32/win_api.h"

namespace plat::win32 {
namespace {

constexpr UINT kCarrierBase = 0x8000 + 0x0100;  // WM_APP + 0x100
constexpr uint32_t kCarried[] = {WM_SETFOCUS, WM_KILLFOCUS, WM_LBUTTONDOWN, WM_LBUTTONUP};
constexpr wchar_t kClassName[] = L"QZOrvettaDialog";
// A call that another thread makes on the dialog, run by the dialog's own
// thread (OnOwner below).
constexpr UINT kOwnerCall = 0x8000 + 0x0200;  // WM_APP + 0x200

UINT ToNative(uint32_t message) {
    for (UINT i = 0; i < 4; ++i) {
        if (kCarried[i] == message) {
            return kCarrierBase + i;
        }
    }
    return message;
}

uint32_t FromNative(UINT message) {
    return message >= kCarrierBase && message < kCarrierBase + 4 ? kCarried[message - kCarrierBase]
                                                                 : message;
}

// What reaches the front end's procedure: its own messages and the ones the
// platform lists; everything else of Win32 is Win32's.
bool ForFrontEnd(UINT message) {
    switch (message) {
        case WM_NULL:
        case WM_DESTROY:
        case WM_PAINT:
        case WM_SETICON:
        case WM_TIMER:
            return true;
        default:
            return (message >= WM_USER && message < 0x8000) ||
                   (message >= kCarrierBase && message < kCarrierBase + 4);
    }
}

struct Dialog {
    WndProc proc = nullptr;
    void* self = nullptr;
    bool endRequested = false;
    LResult result = 0;
};

struct Windows {
    std::mutex mutex;
    std::map<HWND, Dialog*> dialogs;
    // Top-level windows of the head unit found by class: tokens of ours.
    host::ShellWindows foreign{0x7F000010};
    std::atomic<Hwnd> mainWindow{0};
};

Windows& Sys() {
    static Windows* w = new Windows;
    return *w;
}

Dialog* DialogOf(HWND hwnd) {
    std::lock_guard<std::mutex> lock(Sys().mutex);
    auto it = Sys().dialogs.find(hwnd);
    return it == Sys().dialogs.end() ? nullptr : it->second;
}

std::string ForeignClass(Hwnd hwnd) {
    std::lock_guard<std::mutex> lock(Sys().mutex);
    return Sys().foreign.ClassOf(hwnd);
}

// A call on the dialog from another thread. Win32 runs what such a call
// sends (WM_WINDOWPOSCHANGING, WM_SHOWWINDOW, WM_PAINT ...) on the window's
// thread while the caller waits inside Win32, where the unit would see the
// caller as running: in lockstep the unit's clock then waits for the caller,
// the caller for the window's thread, and that thread, in a pause, for the
// clock. Posted to the window's thread instead, the call runs there as the
// sent messages would, and the caller waits on an event, a wait like any
// other: the unit's clock goes on while the window's thread pauses.
struct OwnerCall {
    std::function<void()> run;
    HANDLE done = nullptr;
};

void RunOwnerCall(LPARAM lParam) {
    OwnerCall* call = reinterpret_cast<OwnerCall*>(lParam);
    call->run();
    ::SetEvent(call->done);
}

// Runs call on the thread of hwnd, one of this program's dialogs, when that
// thread is another; false (call not run) otherwise.
bool RunOnOwner(HWND hwnd, const std::function<void()>& run) {
    if (::GetWindowThreadProcessId(hwnd, nullptr) == ::GetCurrentThreadId()) {
        return false;
    }
    OwnerCall call{run, ::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (call.done == nullptr) {
        return false;
    }
    bool posted = false;
    {
        // Under the lock that takes a dialog out of the list: a call posted
        // while its dialog is listed is run before the window goes
        // (RunModalDialog), never dropped with it.
        std::lock_guard<std::mutex> lock(Sys().mutex);
        posted = Sys().dialogs.count(hwnd) != 0 &&
                 ::PostMessageW(hwnd, kOwnerCall, 0, reinterpret_cast<LPARAM>(&call)) != FALSE;
    }
    if (posted) {
        KickQueueOf(hwnd);
        host::WaitOn on;
        on.states.push_back(call.done);
        host::WaitScope scope("SendMessage", host::kNoDeadline, host::WaitScope::kRest,
                              std::move(on));
        ::WaitForSingleObject(call.done, INFINITE);
        scope.End(false);
    }
    ::CloseHandle(call.done);
    return posted;
}

// f() on the thread of hwnd (see RunOnOwner), or here when that is this
// thread or hwnd is not one of this program's dialogs.
template <typename F>
auto OnOwner(HWND hwnd, F f) -> decltype(f()) {
    decltype(f()) result{};
    if (RunOnOwner(hwnd, [&] { result = f(); })) {
        return result;
    }
    return f();
}

LRESULT CALLBACK RealProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kOwnerCall) {
        RunOwnerCall(lParam);
        return 0;
    }
    Dialog* d = DialogOf(hwnd);
    if (d == nullptr || d->proc == nullptr || !ForFrontEnd(message)) {
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return d->proc(d->self, reinterpret_cast<Hwnd>(hwnd), FromNative(message), wParam, lParam);
}

bool RegisterOnce() {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = RealProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
        return ::RegisterClassW(&wc) != 0;
    }();
    return registered;
}

// The paint structures of the paints in progress, by window.
thread_local std::map<HWND, PAINTSTRUCT> tPaints;

}  // namespace
}  // namespace plat::win32

namespace plat {

using win32::Sys;

LResult RunModalDialog(WndProc proc, void* self) {
    if (proc == nullptr || !win32::RegisterOnce()) {
        return -1;
    }
    HWND hwnd = ::CreateWindowExW(0, win32::kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
    if (hwnd == nullptr) {
        return -1;
    }
    win32::Dialog dialog;
    dialog.proc = proc;
    dialog.self = self;
    {
        std::lock_guard<std::mutex> lock(Sys().mutex);
        Sys().dialogs[hwnd] = &dialog;
    }
    const Hwnd h = reinterpret_cast<Hwnd>(hwnd);
    bool showPending = proc(self, h, WM_INITDIALOG, 0, 0) != 0;
    for (;;) {
        if (dialog.endRequested) {
            break;
        }
        MSG msg{};
        if (showPending && ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) == FALSE) {
            // First idle: a window still hidden is shown as it is, and the
            // dialog takes the focus.
            showPending = false;
            if (::IsWindowVisible(hwnd) == FALSE) {
                ShowWindow(h, SW_SHOWNORMAL);
            }
            proc(self, h, WM_SETFOCUS, 0, 0);
            continue;
        }
        if (!win32::NextMessage(&msg)) {
            break;
        }
        ::DispatchMessageW(&msg);
    }
    // The real destroy: the procedure hears it once more, then Win32's
    // window goes without it.
    proc(self, h, WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> lock(Sys().mutex);
        Sys().dialogs.erase(hwnd);
    }
    // The calls of other threads still queued run before the window goes.
    for (MSG call{};
         ::PeekMessageW(&call, hwnd, win32::kOwnerCall, win32::kOwnerCall, PM_REMOVE);) {
        win32::RunOwnerCall(call.lParam);
    }
    win32::DropTimers(hwnd);
    ::DestroyWindow(hwnd);
    Hwnd expected = h;
    Sys().mainWindow.compare_exchange_strong(expected, 0);
    return dialog.result;
}

void EndDialog(Hwnd dialog, LResult result) {
    win32::Dialog* d = win32::DialogOf(reinterpret_cast<HWND>(dialog));
    if (d == nullptr) {
        return;
    }
    d->endRequested = true;
    d->result = result;
    ::PostMessageW(reinterpret_cast<HWND>(dialog), WM_NULL, 0, 0);
    win32::KickQueueOf(reinterpret_cast<HWND>(dialog));
}

LResult DefWindowProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    if (message == WM_DESTROY) {
        if (Sys().mainWindow.load() == hwnd) {
            Sys().mainWindow = 0;
            ::PostQuitMessage(0);
        }
        return 0;
    }
    if (message == WM_SETICON || message == WM_PAINT) {
        return ::DefWindowProcW(reinterpret_cast<HWND>(hwnd), message, wParam, lParam);
    }
    return 0;
}

void SetMainWindow(Hwnd hwnd) {
    Sys().mainWindow = hwnd;
}

Hwnd GetMainWindow() {
    return Sys().mainWindow;
}

bool PostMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    HWND native = reinterpret_cast<HWND>(hwnd);
    const bool ok = ::PostMessageW(native, win32::ToNative(message), wParam, lParam) != FALSE;
    win32::KickQueueOf(native);
    return ok;
}

void PostQuitMessage(int exitCode) {
    ::PostQuitMessage(exitCode);
}

LResult SendMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    HWND native = reinterpret_cast<HWND>(hwnd);
    return win32::OnOwner(
        native, [&] { return ::SendMessageW(native, win32::ToNative(message), wParam, lParam); });
}

bool PeekMessage(Msg* msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax, uint32_t remove) {
    // The platform's last mouse message is the target's; Win32 has more.
    const UINT last = filterMax == WM_MOUSELAST ? win32::native::kMouseLast : filterMax;
    MSG native{};
    if (::PeekMessageW(&native, reinterpret_cast<HWND>(hwnd), filterMin, last, remove) == FALSE) {
        return false;
    }
    if (msg != nullptr) {
        msg->hwnd = reinterpret_cast<Hwnd>(native.hwnd);
        msg->message = win32::FromNative(native.message);
        msg->wParam = native.wParam;
        msg->lParam = native.lParam;
        msg->time = native.time;
        msg->pt = Point{native.pt.x, native.pt.y};
    }
    return true;
}

bool ShowWindow(Hwnd hwnd, int command) {
    const std::string className = win32::ForeignClass(hwnd);
    if (!className.empty()) {
        host::CurrentHeadUnit().ShowTopLevel(className, command);
        return true;
    }
    HWND native = reinterpret_cast<HWND>(hwnd);
    const bool wasVisible =
        win32::OnOwner(native, [&] { return ::ShowWindow(native, command) != FALSE; });
    host::CurrentHeadUnit().WindowShow(command);
    return wasVisible;
}

bool SetWindowPos(Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy, uint32_t flags) {
    HWND native = reinterpret_cast<HWND>(hwnd);
    if (!win32::OnOwner(native, [&] {
            return ::SetWindowPos(native, reinterpret_cast<HWND>(insertAfter), x, y, cx, cy,
                                  flags) != FALSE;
        })) {
        return false;
    }
    host::CurrentHeadUnit().WindowPos(insertAfter, x, y, cx, cy, flags);
    return true;
}

bool SetForegroundWindow(Hwnd hwnd) {
    if (win32::DialogOf(reinterpret_cast<HWND>(hwnd)) == nullptr) {
        return false;
    }
    ::SetForegroundWindow(reinterpret_cast<HWND>(hwnd));
    host::CurrentHeadUnit().WindowForeground();
    return true;
}

Hwnd SetActiveWindow(Hwnd hwnd) {
    if (win32::DialogOf(reinterpret_cast<HWND>(hwnd)) == nullptr) {
        return 0;
    }
    const Hwnd previous = reinterpret_cast<Hwnd>(::SetActiveWindow(reinterpret_cast<HWND>(hwnd)));
    host::CurrentHeadUnit().WindowActive();
    return previous;
}

Hwnd GetActiveWindow() {
    return reinterpret_cast<Hwnd>(::GetActiveWindow());
}

bool UpdateWindow(Hwnd hwnd) {
    if (win32::DialogOf(reinterpret_cast<HWND>(hwnd)) == nullptr) {
        return false;
    }
    host::CurrentHeadUnit().WindowUpdate();
    HWND native = reinterpret_cast<HWND>(hwnd);
    return win32::OnOwner(native, [&] { return ::UpdateWindow(native) != FALSE; });
}

bool GetWindowRect(Hwnd hwnd, Rect* rect) {
    RECT r{};
    if (rect == nullptr || ::GetWindowRect(reinterpret_cast<HWND>(hwnd), &r) == FALSE) {
        return false;
    }
    *rect = Rect{r.left, r.top, r.right, r.bottom};
    return true;
}

bool GetClientRect(Hwnd hwnd, Rect* rect) {
    RECT r{};
    if (rect == nullptr || ::GetClientRect(reinterpret_cast<HWND>(hwnd), &r) == FALSE) {
        return false;
    }
    *rect = Rect{r.left, r.top, r.right, r.bottom};
    return true;
}

bool IsWindowVisible(Hwnd hwnd) {
    return ::IsWindowVisible(reinterpret_cast<HWND>(hwnd)) != FALSE;
}

// The head unit's shell windows are the simulator's: found by class.
Hwnd FindWindow(const char* className, const char* title) {
    (void)title;
    if (className == nullptr || !host::CurrentHeadUnit().FindTopLevel(className)) {
        return kNullWindow;
    }
    std::lock_guard<std::mutex> lock(Sys().mutex);
    return Sys().foreign.HandleFor(className);
}

bool BeginPaint(Hwnd hwnd, PaintContext* context) {
    if (context == nullptr) {
        return false;
    }
    PAINTSTRUCT ps{};
    HWND w = reinterpret_cast<HWND>(hwnd);
    if (::BeginPaint(w, &ps) == nullptr) {
        return false;
    }
    win32::tPaints[w] = ps;
    RECT client{};
    ::GetClientRect(w, &client);
    context->hwnd = hwnd;
    context->paint = Rect{client.left, client.top, client.right, client.bottom};
    return true;
}

// Colours are COLORREF values, as the framework's paint context takes them.
void FillSolidRect(PaintContext* context, const Rect& rect, uint32_t colour) {
    if (context == nullptr) {
        return;
    }
    auto it = win32::tPaints.find(reinterpret_cast<HWND>(context->hwnd));
    if (it != win32::tPaints.end()) {
        HBRUSH brush = ::CreateSolidBrush(colour);
        const RECT r{rect.left, rect.top, rect.right, rect.bottom};
        ::FillRect(it->second.hdc, &r, brush);
        ::DeleteObject(brush);
    }
    if (host::JournalIsOn()) {
        char line[96];
        std::snprintf(line, sizeof line, "paint fill %d %d %d %d 0x%06x", rect.left, rect.top,
                      rect.right, rect.bottom, colour);
        host::JournalAppend(line);
    }
}

void EndPaint(Hwnd hwnd, PaintContext* context) {
    (void)context;
    HWND w = reinterpret_cast<HWND>(hwnd);
    auto it = win32::tPaints.find(w);
    if (it != win32::tPaints.end()) {
        ::EndPaint(w, &it->second);
        win32::tPaints.erase(it);
    }
}

// The programs carry no icon resource: a token that names the resource, as
// on the Linux backend.
std::uintptr_t LoadAppIcon(int resourceId) {
    return 0x1C000000u | (static_cast<std::uintptr_t>(resourceId) & 0xFFFFu);
}

// Headless Wine's MessageBoxW would block: the unit's box answers.
int MessageBox(Hwnd owner, const char* text, const char* caption, uint32_t type) {
    (void)owner;
    return host::CurrentHeadUnit().MessageBox(text != nullptr ? text : "",
                                              caption != nullptr ? caption : "", type);
}

}  // namespace plat
