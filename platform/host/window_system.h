// The window system of the host backend: windows, message queues and timers
// of this process, shared by the files that implement the window calls.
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
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "platform/portable/shell_windows.h"
#include "platform/window.h"

namespace plat::host {

struct ThreadQueue;

struct SentMessage {
    Hwnd hwnd;
    uint32_t message;
    WParam wParam;
    LParam lParam;
    LResult result = 0;
    bool done = false;
    std::shared_ptr<ThreadQueue> sender;
};

struct ThreadQueue {
    std::condition_variable cv;
    // Counts the wake-ups of cv, for the idle detection of a waiting thread.
    std::atomic<uint64_t> kicks{0};
    std::deque<Msg> posted;
    std::deque<SentMessage*> sent;
    bool quit = false;
    int quitCode = 0;
};

// Wakes the queue's thread (and counts the wake-up).
inline void Kick(ThreadQueue& q) {
    q.kicks.fetch_add(1);
    q.cv.notify_all();
}

struct Timer {
    uint32_t id;
    uint32_t period;
    uint64_t due;
};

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

struct WindowSystem {
    std::mutex m;
    std::map<Hwnd, std::shared_ptr<Window>> windows;
    ShellWindows foreign{0x20010};
    Hwnd nextWindow = 0x10010;
    std::atomic<Hwnd> mainWindow{0};
    Hwnd active = 0;
};

WindowSystem& Sys();

// The timers of the target never run faster than this.
constexpr uint32_t kMinimumTimerPeriod = 10;

// The calling thread's queue, made on first use.
std::shared_ptr<ThreadQueue> CurrentQueue();
std::shared_ptr<Window> FindLocked(Hwnd hwnd);
Msg MakeMsg(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam);
// Runs the messages other threads sent to this thread's windows.
void RunSentLocked(std::unique_lock<std::mutex>& lock, ThreadQueue& q);
bool PeekLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ThreadQueue>& q, Msg* msg,
                Hwnd hwnd, uint32_t filterMin, uint32_t filterMax, bool remove);
// The earliest due time of this thread's timers; false when there is none.
bool NextTimerLocked(const std::shared_ptr<ThreadQueue>& q, uint64_t* due);
// Waits for the next message and takes it. False for WM_QUIT.
bool GetMessageLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ThreadQueue>& q,
                      Msg* msg);
// Ends the sends still waiting for a window that goes away.
void FailSendsLocked(ThreadQueue& q, Hwnd hwnd);
bool PostLocked(Window& w, const Msg& msg);
void Dispatch(const Msg& msg);
// The class of a head unit window found by FindWindow; empty for others.
std::string ForeignClass(Hwnd hwnd);
bool IsOwn(Hwnd hwnd);

}  // namespace plat::host
