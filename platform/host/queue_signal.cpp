/*
 * Keeps an eventfd readable from the first Raise until a Lower; the descriptor is non-blocking, so
 * neither call waits, and one read clears however many raises came before.
 */
#include "platform/host/queue_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace plat::host {

QueueSignal::QueueSignal() : waitable_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

QueueSignal::~QueueSignal() {
    if (waitable_ >= 0) {
        close(waitable_);
    }
}

void QueueSignal::Raise() {
    const uint64_t one = 1;
    ssize_t ignored = write(waitable_, &one, sizeof one);
    (void)ignored;
}

void QueueSignal::Lower() {
    uint64_t value;
    ssize_t ignored = read(waitable_, &value, sizeof value);
    (void)ignored;
}

}  // namespace plat::host
