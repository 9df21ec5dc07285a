// Windows, message queues and the modal dialog of the host backend.
//
// Every thread that touches messages gets a queue of its own: posted
// messages in order, messages sent from other threads, the quit request.
// Paint requests and timer messages are not stored; they are made when the
// queue is read and nothing else waits, which gives the order of the target
// (sent, posted, quit, paint, timer), coalesces timer messages (at most one
// per timer at a time) and lets a PeekMessage drain end: taking a WM_PAINT
// with PM_REMOVE clears the window's paint request.
//
// The front end's own window keeps its placement, visibility and focus here
// and forwards every change to the head unit's window manager. Other
// top-level windows of the head unit are found by class and shown or hidden
// through it.
//
// One lock guards all of this; window procedures and calls into the head
// unit always run outside it.
#include "platform/window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/host/control.h"
#include "platform/host/head_unit.h"

namespace plat::host {
namespace {

// Keeps one shared table of windows and gives each thread that asks for one a message queue, then
// runs modal dialogs over both. RunModalDialog registers a window and pulls messages with
// GetMessageLocked, which repeats PeekLocked until there is one to return, and Dispatch hands it
// to the window's procedure. Posting, sending, setting a timer and moving a window change that
// shared state and notify the owning queue. Functions named Locked expect the caller to hold the
// table's mutex; those that take the lock by reference may release it while a procedure runs, so
// state read before such a call can be stale after it.
struct ThreadQueue;

// Lives on the sender's stack in SendMessage, and the receiving queue holds only a pointer to it.
// It must leave that queue before done is set, because the sender may return as soon as it sees
// done.
struct SentMessage {
    Hwnd hwnd;
    uint32_t message;
    WParam wParam;
    LParam lParam;
    LResult result = 0;
    bool done = false;
    std::shared_ptr<ThreadQueue> sender;
};

// Has no mutex of its own: the window system's mutex guards every member. The single condition
// variable serves posts, sends, replies, timers and paint requests, so a woken thread must check
// again what it was waiting for.
struct ThreadQueue {
    std::condition_variable cv;
    std::deque<Msg> posted;
    std::deque<SentMessage*> sent;
    // A flag and not a stored message: two quit requests before the next read give one WM_QUIT,
    // with the later code.
    bool quit = false;
    int quitCode = 0;
};

// due is an absolute time in milliseconds on the GetTickCount clock, period the distance to the
// next one. SetTimer keeps id unique within a window.
struct Timer {
    uint32_t id;
    uint32_t period;
    uint64_t due;
};

// Belongs to the thread whose queue it holds; messages for it are handled there. The default
// result of -1 is what RunModalDialog returns when a quit ends the loop and EndDialog was not
// called.
struct Window {
    Hwnd hwnd = 0;
    WndProc proc = nullptr;
    void* self = nullptr;
    std::shared_ptr<ThreadQueue> queue;
    Rect rect{};
    bool visible = false;
    bool needsPaint = false;
    std::vector<Timer> timers;
    bool endRequested = false;
    LResult result = -1;
    std::uintptr_t icons[2] = {0, 0};
};

// foreign and foreignByClass are two directions of one mapping and must be filled together.
// Handles are handed out in steps of 0x10 and not reused, so a stale handle of a closed dialog
// finds nothing.
struct WindowSystem {
    std::mutex m;
    std::map<Hwnd, std::shared_ptr<Window>> windows;
    std::map<Hwnd, std::string> foreign;
    std::map<std::string, Hwnd> foreignByClass;
    Hwnd nextWindow = 0x10010;
    Hwnd nextForeign = 0x20010;
    // Atomic because SetMainWindow and GetMainWindow use it without the mutex.
    std::atomic<Hwnd> mainWindow{0};
    Hwnd active = 0;
};

WindowSystem& Sys() {
    // Never destroyed: static objects may still send messages at exit.
    static WindowSystem* system = new WindowSystem;
    return *system;
}

// The timers of the target never run faster than this.
constexpr uint32_t kMinimumTimerPeriod = 10;

// The thread's own reference ends with the thread, but windows and pending sends hold references
// too, so a reply can still notify the queue.
thread_local std::shared_ptr<ThreadQueue> tQueue;

std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!tQueue) {
        tQueue = std::make_shared<ThreadQueue>();
    }
    return tQueue;
}

// Null for 0, for a head unit window and for a dialog already unregistered. The returned pointer
// keeps the object alive, not its place in the table.
std::shared_ptr<Window> FindLocked(Hwnd hwnd) {
    auto& windows = Sys().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second;
}

// An hwnd of 0 accepts every window, and two zero filters accept every message. Otherwise the
// range includes both ends: WM_TIMER to WM_TIMER takes timer messages alone. A message without a
// window fails when a specific window is asked for.
bool Accepts(const Msg& msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax) {
    if (hwnd != 0 && msg.hwnd != hwnd) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0) {
        return true;
    }
    return msg.message >= filterMin && msg.message <= filterMax;
}

// The time stamp keeps the low 32 bits of the tick count, so it wraps after about 49.7 days.
Msg MakeMsg(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    Msg msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = static_cast<uint32_t>(GetTickCount());
    return msg;
}

// Runs the messages other threads sent to this thread's windows.
void RunSentLocked(std::unique_lock<std::mutex>& lock, ThreadQueue& q) {
    // The entry is popped before its procedure runs, since the lock is released meanwhile and a
    // nested call would otherwise run the same message again. The queue is read afresh on each
    // round because it may have grown.
    while (!q.sent.empty()) {
        SentMessage* s = q.sent.front();
        q.sent.pop_front();
        auto w = FindLocked(s->hwnd);
        LResult result = 0;
        if (w) {
            WndProc proc = w->proc;
            void* self = w->self;
            lock.unlock();
            result = proc(self, s->hwnd, s->message, s->wParam, s->lParam);
            lock.lock();
        }
        s->result = result;
        s->done = true;
        // The mutex is still held here, so the sender cannot yet see done, return and take the
        // SentMessage off its stack while it is being read.
        s->sender->cv.notify_all();
    }
}

// Messages sent by other threads run first, whatever the filters say and even if the result is
// false. Without remove nothing is consumed, and the next call can return the same message.
bool PeekLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ThreadQueue>& q, Msg* msg,
                Hwnd hwnd, uint32_t filterMin, uint32_t filterMax, bool remove) {
    RunSentLocked(lock, *q);
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if (Accepts(*it, hwnd, filterMin, filterMax)) {
            *msg = *it;
            if (remove) {
                q->posted.erase(it);
            }
            return true;
        }
    }
    // The quit is tested with window 0, so a caller that filters by window still gets it; the
    // message range does apply.
    if (q->quit) {
        const Msg quit = MakeMsg(0, WM_QUIT, static_cast<WParam>(q->quitCode), 0);
        if (Accepts(quit, 0, filterMin, filterMax)) {
            *msg = quit;
            if (remove) {
                q->quit = false;
            }
            return true;
        }
    }
    for (auto& entry : Sys().windows) {
        Window& w = *entry.second;
        if (w.queue != q || !w.visible || !w.needsPaint) {
            continue;
        }
        const Msg paint = MakeMsg(w.hwnd, WM_PAINT, 0, 0);
        if (Accepts(paint, hwnd, filterMin, filterMax)) {
            *msg = paint;
            if (remove) {
                w.needsPaint = false;
            }
            return true;
        }
    }
    // One clock reading serves all timers. The first due timer in handle order, then in order of
    // creation, is taken, which need not be the one that has been due longest.
    const uint64_t now = GetTickCount();
    for (auto& entry : Sys().windows) {
        Window& w = *entry.second;
        if (w.queue != q) {
            continue;
        }
        for (Timer& t : w.timers) {
            if (t.due > now) {
                continue;
            }
            const Msg timer = MakeMsg(w.hwnd, WM_TIMER, t.id, 0);
            if (Accepts(timer, hwnd, filterMin, filterMax)) {
                *msg = timer;
                // With a period of 100 and a due time of 1000, a read at 1350 moves the due time
                // to 1450, not to 1100.
                if (remove) {
                    // Whatever time was missed, one message stands for it.
                    t.due = now + t.period;
                }
                return true;
            }
        }
    }
    return false;
}

// The earliest due time of this thread's timers; false when there is none.
bool NextTimerLocked(const std::shared_ptr<ThreadQueue>& q, uint64_t* due) {
    // Counts timers of hidden windows too, as PeekLocked does; if the two disagreed, the message
    // loop could sleep past a timer or spin on one.
    bool any = false;
    for (auto& entry : Sys().windows) {
        const Window& w = *entry.second;
        if (w.queue != q) {
            continue;
        }
        for (const Timer& t : w.timers) {
            if (!any || t.due < *due) {
                *due = t.due;
                any = true;
            }
        }
    }
    return any;
}

// Waits for the next message and takes it. False for WM_QUIT.
bool GetMessageLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ThreadQueue>& q,
                      Msg* msg) {
    // The lock is held from PeekLocked's last check until the wait releases it, so a message
    // posted in between cannot be missed. Each wake-up, even a spurious one, only leads to another
    // peek.
    for (;;) {
        if (PeekLocked(lock, q, msg, 0, 0, 0, true)) {
            return msg->message != WM_QUIT;
        }
        uint64_t due = 0;
        if (!NextTimerLocked(q, &due)) {
            q->cv.wait(lock);
            continue;
        }
        const uint64_t now = GetTickCount();
        // The timer may have come due since PeekLocked read the clock. Peeking again delivers it
        // and also keeps the unsigned difference below from wrapping.
        if (due <= now) {
            continue;
        }
        if (ClockIsVirtual()) {
            // Idle with only a timer to wait for: virtual time jumps to it.
            AdvanceVirtualClock(static_cast<uint32_t>(due - now));
            continue;
        }
        q->cv.wait_for(lock,
                       std::chrono::milliseconds(HostTimeoutMs(static_cast<uint32_t>(due - now))));
    }
}

// Ends the sends still waiting for a window that goes away.
void FailSendsLocked(ThreadQueue& q, Hwnd hwnd) {
    // Each sender wakes with done set and gets 0 from SendMessage instead of waiting for a window
    // that is gone. Sends to the thread's other windows stay queued.
    for (auto it = q.sent.begin(); it != q.sent.end();) {
        if ((*it)->hwnd == hwnd) {
            (*it)->result = 0;
            (*it)->done = true;
            (*it)->sender->cv.notify_all();
            it = q.sent.erase(it);
        } else {
            ++it;
        }
    }
}

bool PostLocked(Window& w, const Msg& msg) {
    w.queue->posted.push_back(msg);
    w.queue->cv.notify_all();
    return true;
}

// Copies the procedure and its object under the lock and calls them without it, since procedures
// call back into functions that take the same mutex. A message for window 0 or for a closed window
// is dropped.
void Dispatch(const Msg& msg) {
    WndProc proc = nullptr;
    void* self = nullptr;
    {
        std::lock_guard<std::mutex> lock(Sys().m);
        auto w = FindLocked(msg.hwnd);
        if (!w) {
            return;
        }
        proc = w->proc;
        self = w->self;
    }
    proc(self, msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

// Takes the mutex itself, which is not recursive, so callers must not hold it. The empty string
// means the handle did not come from FindWindow.
std::string ForeignClass(Hwnd hwnd) {
    std::lock_guard<std::mutex> lock(Sys().m);
    auto it = Sys().foreign.find(hwnd);
    return it == Sys().foreign.end() ? std::string() : it->second;
}

bool IsOwn(Hwnd hwnd) {
    std::lock_guard<std::mutex> lock(Sys().m);
    return FindLocked(hwnd) != nullptr;
}

// Both sides must be positive: {0, 0, 800, 0} has no area, and neither has a window that was never
// given a size.
bool HasArea(const Rect& r) {
    return r.right > r.left && r.bottom > r.top;
}

}  // namespace
}  // namespace plat::host

namespace plat {

using host::Sys;

// Blocks until EndDialog or a quit request ends the loop, then sends WM_DESTROY and unregisters
// the window. A null procedure gives -1 at once.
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
        // Registration comes before WM_INITDIALOG so that the procedure can already set timers,
        // place the window or make it the main one by its handle.
        std::lock_guard<std::mutex> lock(Sys().m);
        w->hwnd = Sys().nextWindow;
        Sys().nextWindow += 0x10;
        Sys().windows.emplace(w->hwnd, w);
    }
    const Hwnd hwnd = w->hwnd;
    // A nonzero answer asks for the window to be shown and focused once the queue is idle. With
    // zero the loop does neither.
    bool showPending = proc(self, hwnd, WM_INITDIALOG, 0, 0) != 0;

    std::unique_lock<std::mutex> lock(Sys().m);
    for (;;) {
        // Tested before each read, so an EndDialog called inside WM_INITDIALOG or a dispatched
        // message ends the dialog before another message is taken.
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
                // ShowWindow takes the mutex itself, and the procedure may too. The loop then
                // starts over because the procedure may have called EndDialog.
                lock.unlock();
                if (!visible) {
                    ShowWindow(hwnd, SW_SHOWNORMAL);
                }
                proc(self, hwnd, WM_SETFOCUS, 0, 0);
                lock.lock();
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
    // Read before WM_DESTROY, so an EndDialog made while the window is being destroyed no longer
    // changes what is returned.
    const LResult result = w->result;
    // The window stays registered while it handles WM_DESTROY, so DefWindowProc still finds it and
    // can raise the quit request if it is the main window.
    lock.unlock();
    // The real destroy.
    proc(self, hwnd, WM_DESTROY, 0, 0);
    lock.lock();
    // Unregistering and both clean-ups happen under one hold of the lock: once the handle is gone
    // from the table no new send or post can reach it, and the old ones are then removed.
    Sys().windows.erase(hwnd);
    host::FailSendsLocked(*q, hwnd);
    for (auto it = q->posted.begin(); it != q->posted.end();) {
        it = it->hwnd == hwnd ? q->posted.erase(it) : it + 1;
    }
    // Cleared only if it still names this dialog; another window may have become the main one
    // meanwhile.
    Hwnd expected = hwnd;
    Sys().mainWindow.compare_exchange_strong(expected, 0);
    if (Sys().active == hwnd) {
        Sys().active = 0;
    }
    return result;
}

// Only marks the window; the thread in RunModalDialog does the actual teardown. If called twice
// before the loop notices, the later result counts.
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
            // Only the main window's end asks the thread to quit. Clearing the handle first keeps
            // a second WM_DESTROY from raising another request.
            if (Sys().mainWindow.load() == hwnd) {
                Sys().mainWindow = 0;
                w->queue->quit = true;
                w->queue->quitCode = 0;
                w->queue->cv.notify_all();
            }
            return 0;
        case WM_PAINT:
            // For a WM_PAINT peeked without PM_REMOVE the request is still set; a procedure that
            // passes it on here would otherwise be asked to paint again without end.
            w->needsPaint = false;
            return 0;
        case WM_SETICON: {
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

// Returns without waiting for the message to be handled. With window 0 it goes to the calling
// thread's queue, where PeekMessage can fetch it; the dialog loop takes and drops it.
bool PostMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    std::lock_guard<std::mutex> lock(Sys().m);
    if (hwnd == 0) {
        // A message for the calling thread itself.
        auto q = host::CurrentQueue();
        q->posted.push_back(host::MakeMsg(0, message, wParam, lParam));
        q->cv.notify_all();
        return true;
    }
    auto w = host::FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return host::PostLocked(*w, host::MakeMsg(hwnd, message, wParam, lParam));
}

// Acts on the calling thread's queue, so call it from the thread whose loop should end. Messages
// already posted there are still delivered first.
void PostQuitMessage(int exitCode) {
    auto q = host::CurrentQueue();
    std::lock_guard<std::mutex> lock(Sys().m);
    q->quit = true;
    q->quitCode = exitCode;
    q->cv.notify_all();
}

LResult SendMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    auto me = host::CurrentQueue();
    std::unique_lock<std::mutex> lock(Sys().m);
    auto w = host::FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Only this thread could serve its own queue, so queuing the message and waiting would hang.
    // The procedure is called directly, ahead of anything posted.
    if (w->queue == me) {
        WndProc proc = w->proc;
        void* self = w->self;
        lock.unlock();
        return proc(self, hwnd, message, wParam, lParam);
    }
    host::SentMessage s;
    s.hwnd = hwnd;
    s.message = message;
    s.wParam = wParam;
    s.lParam = lParam;
    s.sender = me;
    w->queue->sent.push_back(&s);
    w->queue->cv.notify_all();
    w.reset();
    while (!s.done) {
        // Sends to this thread's own windows still run meanwhile, so two
        // threads that send to each other never block for good.
        host::RunSentLocked(lock, *me);
        // The reply may have arrived while RunSentLocked had released the lock, and its
        // notification is then already spent. Waiting without this test could sleep forever.
        if (s.done) {
            break;
        }
        me->cv.wait(lock);
    }
    return s.result;
}

bool PeekMessage(Msg* msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax, uint32_t remove) {
    if (msg == nullptr) {
        return false;
    }
    auto q = host::CurrentQueue();
    std::unique_lock<std::mutex> lock(Sys().m);
    return host::PeekLocked(lock, q, msg, hwnd, filterMin, filterMax, (remove & PM_REMOVE) != 0);
}

// Setting an existing id restarts that timer with the new period instead of adding one. Periods
// below the minimum are raised, so 3 becomes 10, and the first message is due a full period from
// now. Window 0 or id 0 fails.
uint32_t SetTimer(Hwnd hwnd, uint32_t id, uint32_t periodMs) {
    std::lock_guard<std::mutex> lock(Sys().m);
    auto w = host::FindLocked(hwnd);
    if (!w || id == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const uint32_t period =
        periodMs < host::kMinimumTimerPeriod ? host::kMinimumTimerPeriod : periodMs;
    const uint64_t due = GetTickCount() + period;
    for (host::Timer& t : w->timers) {
        if (t.id == id) {
            t.period = period;
            t.due = due;
            // The owner may be asleep until a later deadline, or with none; the wake-up makes it
            // work out the earliest one again.
            w->queue->cv.notify_all();
            return id;
        }
    }
    w->timers.push_back(host::Timer{id, period, due});
    w->queue->cv.notify_all();
    return id;
}

// Needs no wake-up: a thread waiting for the removed timer wakes at the old time, finds nothing
// due and waits again. No stored WM_TIMER has to be purged either.
bool KillTimer(Hwnd hwnd, uint32_t id) {
    std::lock_guard<std::mutex> lock(Sys().m);
    auto w = host::FindLocked(hwnd);
    if (!w) {
        return false;
    }
    for (auto it = w->timers.begin(); it != w->timers.end(); ++it) {
        if (it->id == id) {
            w->timers.erase(it);
            return true;
        }
    }
    return false;
}

// Returns the earlier visibility for an own window, so false can mean hidden as well as unknown.
// For a head unit window it is true whatever the command.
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
        if (w->visible && !wasVisible && host::HasArea(w->rect)) {
            w->needsPaint = true;
            w->queue->cv.notify_all();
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
        // A move keeps the size: {10, 10, 110, 60} moved to 20, 30 becomes {20, 30, 120, 80}. It
        // must precede the resize, which measures from the new corner.
        if ((flags & SWP_NOMOVE) == 0) {
            const int32_t width = r.right - r.left;
            const int32_t height = r.bottom - r.top;
            r.left = x;
            r.top = y;
            r.right = x + width;
            r.bottom = y + height;
        }
        if ((flags & SWP_NOSIZE) == 0) {
            r.right = r.left + (cx > 0 ? cx : 0);
            r.bottom = r.top + (cy > 0 ? cy : 0);
        }
        if ((flags & SWP_SHOWWINDOW) != 0) {
            w->visible = true;
        }
        // Tested after the show flag, so hiding wins when both are given.
        if ((flags & SWP_HIDEWINDOW) != 0) {
            w->visible = false;
        }
        const bool changed = before.left != r.left || before.top != r.top ||
                             before.right != r.right || before.bottom != r.bottom;
        if (w->visible && host::HasArea(r) && (changed || !wasVisible)) {
            w->needsPaint = true;
            w->queue->cv.notify_all();
        }
    }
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

// Clears the request before sending WM_PAINT, so the queue does not deliver the same paint again.
// From another thread this blocks until the owner has painted.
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
            w->needsPaint = false;
        }
    }
    host::CurrentHeadUnit().WindowUpdate();
    if (paint) {
        SendMessage(hwnd, WM_PAINT, 0, 0);
    }
    return true;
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
        // There is no frame: the client area is the whole window moved to the origin, so {20, 30,
        // 120, 80} gives {0, 0, 100, 50}.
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

// The head unit finds its windows by class; the title is not looked at.
Hwnd FindWindow(const char* className, const char* title) {
    (void)title;
    // Asked on every call and before the lock is taken, so a class that has a handle already still
    // gives null while the head unit does not find it.
    if (className == nullptr || !host::CurrentHeadUnit().FindTopLevel(className)) {
        return kNullWindow;
    }
    std::lock_guard<std::mutex> lock(Sys().m);
    auto it = Sys().foreignByClass.find(className);
    if (it != Sys().foreignByClass.end()) {
        return it->second;
    }
    // The first class gets 0x20010, the next 0x20020, and each keeps its handle for later calls.
    const Hwnd h = Sys().nextForeign;
    Sys().nextForeign += 0x10;
    Sys().foreign.emplace(h, className);
    Sys().foreignByClass.emplace(className, h);
    return h;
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
    // The paint area is the full client area, since no smaller dirty region is tracked.
    w->needsPaint = false;
    context->hwnd = hwnd;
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
