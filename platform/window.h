// Windows, the message loop and the modal dialog of the application.
//
// The front end has one window of its own, a modal dialog run on the
// user-interface thread. Its messages arrive through a window procedure. The
// window's placement, visibility, focus and the taps on it belong to the head
// unit's window manager; other top-level windows (the shell's task bar and
// input panel) can be found by class and shown or hidden.
#pragma once

#include <cstdint>

namespace plat {

using Hwnd = std::uintptr_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

constexpr Hwnd kNullWindow = 0;
constexpr Hwnd HWND_TOP = 0;
constexpr Hwnd HWND_BOTTOM = 1;
constexpr Hwnd HWND_TOPMOST = static_cast<Hwnd>(-1);
constexpr Hwnd HWND_NOTOPMOST = static_cast<Hwnd>(-2);

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_SETICON = 0x0080;
constexpr uint32_t WM_INITDIALOG = 0x0110;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_MOUSEFIRST = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_MOUSELAST = 0x0209;
constexpr uint32_t WM_USER = 0x0400;

constexpr WParam ICON_SMALL = 0;
constexpr WParam ICON_BIG = 1;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOZORDER = 0x0004;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
constexpr uint32_t SWP_HIDEWINDOW = 0x0080;

constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

constexpr uint32_t MB_OK = 0x0000;
constexpr int IDOK = 1;

constexpr uint32_t PM_NOREMOVE = 0x0000;
constexpr uint32_t PM_REMOVE = 0x0001;

struct Point {
    int32_t x;
    int32_t y;
};

struct Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct Msg {
    Hwnd hwnd;
    uint32_t message;
    WParam wParam;
    LParam lParam;
    uint32_t time;
    Point pt;
};

// A window procedure: self is the object given at creation.
using WndProc = LResult (*)(void* self, Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);

// The framework's modal dialog. Creates the window (hidden, at the origin),
// sends WM_INITDIALOG; when that returns non-zero, shows the window
// (SW_SHOWNORMAL, at its current size) once the queue is first idle and gives
// it the focus (WM_SETFOCUS), then runs the message loop until WM_QUIT (after
// EndDialog or the destroy of the application's main window). The window is
// then destroyed for real, which sends WM_DESTROY once more. Returns the
// dialog's result.
LResult RunModalDialog(WndProc proc, void* self);
// Ends the modal loop of the dialog with a result.
void EndDialog(Hwnd dialog, LResult result);

// The framework's default handling of a message. For WM_DESTROY of the
// application's main window it ends the modal loop and forgets the main
// window.
LResult DefWindowProc(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);

// The application's main window: what CloseDevice reaches; null when none.
void SetMainWindow(Hwnd hwnd);
Hwnd GetMainWindow();

// Queues a message for the window's thread.
bool PostMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);
void PostQuitMessage(int exitCode);
// Runs the window procedure and returns its result. From the window's own
// thread the procedure runs inside the call; from another thread the call
// waits until the window's thread has run it (while it waits in its message
// loop, in PeekMessage or in a send of its own).
LResult SendMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);
// Looks at (and with PM_REMOVE takes) the next queued message of this
// thread; hwnd 0 and a range of 0, 0 accept any. Messages sent from other
// threads are run first. Returns false when none is waiting.
bool PeekMessage(Msg* msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax, uint32_t remove);

// Timers deliver WM_TIMER (wParam = id) to the window. As on the target they
// coalesce: at most one WM_TIMER of a timer is pending at a time, so a
// blocked thread gets no burst of ticks. Returns the timer id, 0 on failure.
uint32_t SetTimer(Hwnd hwnd, uint32_t id, uint32_t periodMs);
bool KillTimer(Hwnd hwnd, uint32_t id);

bool ShowWindow(Hwnd hwnd, int command);
bool SetWindowPos(Hwnd hwnd, Hwnd insertAfter, int x, int y, int cx, int cy, uint32_t flags);
bool SetForegroundWindow(Hwnd hwnd);
Hwnd SetActiveWindow(Hwnd hwnd);
Hwnd GetActiveWindow();
// Paints the window now if it needs painting (sends WM_PAINT).
bool UpdateWindow(Hwnd hwnd);
bool GetWindowRect(Hwnd hwnd, Rect* rect);
bool GetClientRect(Hwnd hwnd, Rect* rect);
bool IsWindowVisible(Hwnd hwnd);

int GetSystemMetrics(int index);

// Finds a top-level window of the head unit by class (and title, when not
// null). Returns null when there is none.
Hwnd FindWindow(const char* className, const char* title);

// Painting inside WM_PAINT.
struct PaintContext {
    Hwnd hwnd;
    Rect paint;
};
bool BeginPaint(Hwnd hwnd, PaintContext* context);
void FillSolidRect(PaintContext* context, const Rect& rect, uint32_t colour);
void EndPaint(Hwnd hwnd, PaintContext* context);

// The application icon from the program's resources.
std::uintptr_t LoadAppIcon(int resourceId);

// A message box owned by the window; returns the button chosen (IDOK).
int MessageBox(Hwnd owner, const char* text, const char* caption, uint32_t type);

}  // namespace plat
