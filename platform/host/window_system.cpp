// The window system's state: the windows, the head unit windows found by
// class, the calling thread's queue.
#include "platform/host/window_system.h"

namespace plat::host {

WindowSystem& Sys() {
    // Never destroyed: static objects may still send messages at exit.
    static WindowSystem* system = new WindowSystem;
    return *system;
}

namespace {
thread_local std::shared_ptr<ThreadQueue> tQueue;
}  // namespace

std::shared_ptr<ThreadQueue> CurrentQueue() {
    if (!tQueue) {
        tQueue = std::make_shared<ThreadQueue>();
    }
    return tQueue;
}

std::shared_ptr<Window> FindLocked(Hwnd hwnd) {
    auto& windows = Sys().windows;
    auto it = windows.find(hwnd);
    return it == windows.end() ? nullptr : it->second;
}

std::string ForeignClass(Hwnd hwnd) {
    std::lock_guard<std::mutex> lock(Sys().m);
    return Sys().foreign.ClassOf(hwnd);
}

bool IsOwn(Hwnd hwnd) {
    std::lock_guard<std::mutex> lock(Sys().m);
    return FindLocked(hwnd) != nullptr;
}

}  // namespace plat::host
