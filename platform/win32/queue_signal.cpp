#include "platform/host/queue_signal.h"

#include "platform/win32/win_api.h"

namespace plat::host {

// Handles of Win32 are small multiples of four: they fit the int.
QueueSignal::QueueSignal() {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    waitable_ = event != nullptr ? static_cast<int>(reinterpret_cast<std::intptr_t>(event)) : -1;
}

QueueSignal::~QueueSignal() {
    if (waitable_ >= 0) {
        ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(waitable_)));
    }
}

void QueueSignal::Raise() {
    ::SetEvent(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(waitable_)));
}

void QueueSignal::Lower() {
    ::ResetEvent(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(waitable_)));
}

}  // namespace plat::host
