/*
 * Keeps a process-wide list of text entries while switched on; switching it either way empties the
 * list, and taking the entries leaves it empty.
 */
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/portable/control.h"

namespace plat::host {
namespace {

struct Journal {
    std::atomic<bool> on{false};
    std::mutex mutex;
    std::vector<std::string> entries;
};

Journal& TheJournal() {
    // Never deleted, so calls made while static objects are destroyed at exit still find it.
    static Journal* journal = new Journal;
    return *journal;
}

}  // namespace

void JournalOn(bool on) {
    Journal& j = TheJournal();
    std::lock_guard<std::mutex> lock(j.mutex);
    j.entries.clear();
    j.on = on;
}

bool JournalIsOn() {
    return TheJournal().on.load();
}

void JournalAppend(const std::string& entry) {
    Journal& j = TheJournal();
    // Tested before locking, so an append with the journal off takes no mutex.
    if (!j.on) {
        return;
    }
    std::lock_guard<std::mutex> lock(j.mutex);
    j.entries.push_back(entry);
}

std::vector<std::string> TakeJournal() {
    Journal& j = TheJournal();
    std::lock_guard<std::mutex> lock(j.mutex);
    std::vector<std::string> out;
    out.swap(j.entries);
    return out;
}

}  // namespace plat::host
