// Events and mutexes are Win32's own, named in Win32's namespace of the
// session, so they work across the unit's programs under the same Wine
// server (a second creator sees ERROR_ALREADY_EXISTS). Win32 mutexes are
// recursive, as the front end needs. Auto-reset events and mutexes keep
// their signal counts beside them (signal_counts.h).
#include "platform/sync.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/win32/signal_counts.h"
#include "platform/win32/text.h"
#include "platform/win32/win_api.h"

namespace plat::win32 {
namespace {

struct CountsTable {
    std::mutex mutex;
    std::map<HANDLE, std::shared_ptr<SignalCounts>> byHandle;
    // One set of counts per named object in this process, whatever handles
    // name it: a thread's hold on a mutex is counted per object.
    std::map<std::wstring, std::weak_ptr<SignalCounts>> byName;
};

CountsTable& TheCounts() {
    static CountsTable* t = new CountsTable;
    return *t;
}

// How deep the calling thread holds each mutex.
thread_local std::map<const SignalCounts*, int> tHeld;

std::shared_ptr<SignalCounts> MakeCounts(const wchar_t* name, bool mutex, bool created,
                                         bool signalled) {
    CountsTable& t = TheCounts();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (name != nullptr) {
        auto it = t.byName.find(name);
        if (it != t.byName.end()) {
            if (auto known = it->second.lock()) {
                return known;
            }
        }
    }
    std::shared_ptr<SignalCounts> counts;
    if (name == nullptr) {
        counts = std::make_shared<SignalCounts>(new SignalWords{}, nullptr, mutex);
    } else {
        const std::wstring mappingName = std::wstring(L"qz-signals-") + name;
        HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              sizeof(SignalWords), mappingName.c_str());
        void* view = mapping != nullptr
                         ? ::MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SignalWords))
                         : nullptr;
        if (view == nullptr) {
            if (mapping != nullptr) {
                ::CloseHandle(mapping);
            }
            counts = std::make_shared<SignalCounts>(new SignalWords{}, nullptr, mutex);
        } else {
            counts =
                std::make_shared<SignalCounts>(static_cast<SignalWords*>(view), mapping, mutex);
        }
        t.byName[name] = counts;
    }
    if (created) {
        counts->Reset(signalled);
    }
    return counts;
}

void Remember(HANDLE h, std::shared_ptr<SignalCounts> counts) {
    CountsTable& t = TheCounts();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.byHandle[h] = std::move(counts);
}

}  // namespace

SignalCounts::~SignalCounts() {
    if (mapping_ != nullptr) {
        ::UnmapViewOfFile(words_);
        ::CloseHandle(mapping_);
    } else {
        delete words_;
    }
}

void SignalCounts::Taken() {
    const uint32_t sets = words_->sets.load();
    uint32_t takes = words_->takes.load();
    while (static_cast<int32_t>(sets - takes) > 0 &&
           !words_->takes.compare_exchange_weak(takes, sets)) {
    }
}

std::shared_ptr<SignalCounts> CountsOf(HANDLE h) {
    CountsTable& t = TheCounts();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.byHandle.find(h);
    return it == t.byHandle.end() ? nullptr : it->second;
}

void ForgetCounts(HANDLE h) {
    CountsTable& t = TheCounts();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.byHandle.erase(h);
}

void CountTake(SignalCounts* counts) {
    counts->Taken();
    if (counts->IsMutex()) {
        ++tHeld[counts];
    }
}

}  // namespace plat::win32

namespace plat {

Handle CreateEvent(const char* name, bool manualReset, bool initialState) {
    const std::wstring wide = name != nullptr ? win32::Widen(name) : std::wstring();
    const wchar_t* wideName = name != nullptr ? wide.c_str() : nullptr;
    HANDLE h =
        ::CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, wideName);
    if (h == nullptr) {
        return kNullHandle;
    }
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    // A manual-reset event stays set until reset: a zero wait tells its
    // state as it is. The counts are for the events that reset themselves.
    if (!manualReset) {
        win32::Remember(h, win32::MakeCounts(wideName, false, !existed, initialState));
    }
    ::SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return reinterpret_cast<Handle>(h);
}

bool SetEvent(Handle event) {
    HANDLE h = reinterpret_cast<HANDLE>(event);
    const auto counts = win32::CountsOf(h);
    if (counts != nullptr) {
        counts->Signalled();
    }
    const bool ok = ::SetEvent(h) != FALSE;
    if (!ok && counts != nullptr) {
        counts->Taken();
    }
    return ok;
}

bool ResetEvent(Handle event) {
    HANDLE h = reinterpret_cast<HANDLE>(event);
    const bool ok = ::ResetEvent(h) != FALSE;
    const auto counts = win32::CountsOf(h);
    if (ok && counts != nullptr) {
        counts->Taken();
    }
    return ok;
}

Handle CreateMutex(const char* name, bool initialOwner) {
    const std::wstring wide = name != nullptr ? win32::Widen(name) : std::wstring();
    const wchar_t* wideName = name != nullptr ? wide.c_str() : nullptr;
    HANDLE h = ::CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, wideName);
    if (h == nullptr) {
        return kNullHandle;
    }
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    // A free mutex counts as one signal not taken.
    auto counts = win32::MakeCounts(wideName, true, !existed, !initialOwner);
    if (initialOwner && !existed) {
        ++win32::tHeld[counts.get()];
    }
    win32::Remember(h, std::move(counts));
    ::SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return reinterpret_cast<Handle>(h);
}

bool ReleaseMutex(Handle mutex) {
    HANDLE h = reinterpret_cast<HANDLE>(mutex);
    const auto counts = win32::CountsOf(h);
    // Only the last release of the holder frees the mutex for a waiter.
    bool frees = false;
    if (counts != nullptr) {
        auto it = win32::tHeld.find(counts.get());
        if (it != win32::tHeld.end() && --it->second <= 0) {
            win32::tHeld.erase(it);
            frees = true;
            counts->Signalled();
        }
    }
    const bool ok = ::ReleaseMutex(h) != FALSE;
    if (!ok && frees) {
        counts->Taken();
    }
    return ok;
}

}  // namespace plat
