// Serial ports on Win32: "COM4:" opens \\.\COM4 for overlapped I/O (under
// Wine a port setting points it at the simulator's pty). The port keeps the
// event mask itself: WaitCommEvent fails at once while it is empty (Wine's
// would block for ever), and a new mask releases a waiting WaitCommEvent
// through the port's release event, with no events, as on the target.
#include "platform/serial.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "platform/host/handles.h"
#include "platform/win32/text.h"
#include "platform/win32/waits.h"
#include "platform/win32/win_api.h"

namespace plat::win32 {
namespace {

constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorAborted = 995;

class PortObject final : public host::HandleObject {
  public:
    PortObject(HANDLE file, HANDLE release)
        : HandleObject(host::HandleKind::kSerialPort), file_(file), release_(release) {}
    ~PortObject() override {
        ::CloseHandle(file_);
        ::CloseHandle(release_);
    }
    void OnClose() override {
        closed_ = true;
        ::SetEvent(release_);
        ::CancelIoEx(file_, nullptr);
    }

    HANDLE file() const { return file_; }
    bool closed() const { return closed_; }
    // Reads with these time-outs take what the line holds and return.
    // A purge empties the line: the next read looks again.
    void Purged() { known_ = 0; }
    void SetTimeouts(const SerialTimeouts& t) { readsReturnAtOnce_ = ReadsReturnAtOnce(t); }

    bool SetMask(uint32_t mask) {
        if (::SetCommMask(file_, mask) == FALSE) {
            return false;
        }
        mask_ = mask;
        ::SetEvent(release_);
        return true;
    }

    bool WaitEvent(uint32_t* events) {
        if (mask_.load() == 0 || closed_) {
            ::SetLastError(kErrorInvalidParameter);
            return false;
        }
        ::ResetEvent(release_);
        OVERLAPPED ov{};
        ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD got = 0;
        bool ok = ::WaitCommEvent(file_, &got, &ov) != FALSE;
        if (!ok && ::GetLastError() == ERROR_IO_PENDING) {
            HANDLE both[2] = {ov.hEvent, release_};
            // Both events reset by hand: a look leaves them as they are.
            host::WaitScope scope("WaitCommEvent", host::kNoDeadline, host::WaitScope::kRest,
                                  host::WaitOn{{ov.hEvent, release_}, {}, nullptr});
            const DWORD r = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
            scope.End(false);
            if (r != WAIT_OBJECT_0) {
                ::CancelIoEx(file_, &ov);
            }
            DWORD ignored = 0;
            ok = ::GetOverlappedResult(file_, &ov, &ignored, TRUE) != FALSE;
            if (r != WAIT_OBJECT_0) {
                // Released by a new mask: success with no events; by a
                // close: failure.
                got = 0;
                ok = !closed_;
                if (!ok) {
                    ::SetLastError(kErrorAborted);
                }
            }
        }
        ::CloseHandle(ov.hEvent);
        if (ok && events != nullptr) {
            *events = got & mask_.load();
        }
        return ok;
    }

    // The line's status, with the errors that a read's look at the line took
    // from Win32 before the program's own look.
    bool Status(DWORD* errors, COMSTAT* st) {
        DWORD e = 0;
        if (::ClearCommError(file_, &e, st) == FALSE) {
            return false;
        }
        *errors = e | keptErrors_.exchange(0);
        return true;
    }

    bool Transfer(bool write, void* buffer, uint32_t size, uint32_t* done) {
        if (!write && readsReturnAtOnce_.load()) {
            // A read that returns at once with what the line holds. Wine
            // queues such a read on an overlapped port until a byte comes,
            // so it is given only the bytes known to be there: none, and it
            // returns with none, as on the device.
            if (known_ == 0) {
                DWORD e = 0;
                COMSTAT st{};
                if (::ClearCommError(file_, &e, &st) == FALSE) {
                    return false;
                }
                keptErrors_ |= e;
                known_ = st.cbInQue;
            }
            if (known_ == 0) {
                if (done != nullptr) {
                    *done = 0;
                }
                return true;
            }
            const DWORD known = known_.load();
            size = size < known ? size : known;
        }
        OVERLAPPED ov{};
        ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD n = 0;
        BOOL ok = write ? ::WriteFile(file_, buffer, size, &n, &ov)
                        : ::ReadFile(file_, buffer, size, &n, &ov);
        if (ok == FALSE && ::GetLastError() == ERROR_IO_PENDING) {
            if (!write && readsReturnAtOnce_.load()) {
                // The bytes were on the line when the read began: it ends at
                // once with them.
                ok = ::GetOverlappedResult(file_, &ov, &n, TRUE);
            } else {
                // The line's own time-outs end it (host time), or the transfer.
                host::WaitScope scope(write ? "WriteFile" : "ReadFile", host::kNoDeadline,
                                      host::WaitScope::kRest,
                                      host::WaitOn{{ov.hEvent}, {}, nullptr});
                ok = ::GetOverlappedResult(file_, &ov, &n, TRUE);
                scope.End(false);
            }
        }
        ::CloseHandle(ov.hEvent);
        if (!write) {
            const DWORD known = known_.load();
            known_ = ok != FALSE && n < known ? known - n : 0;
        }
        if (done != nullptr) {
            *done = ok != FALSE ? n : 0;
        }
        return ok != FALSE;
    }

  private:
    HANDLE file_;
    HANDLE release_;
    std::atomic<uint32_t> mask_{0};
    std::atomic<bool> closed_{false};
    std::atomic<bool> readsReturnAtOnce_{false};
    std::atomic<DWORD> keptErrors_{0};
    // Bytes the line held at the last look that no read has taken yet.
    std::atomic<DWORD> known_{0};
};

std::shared_ptr<PortObject> Port(Handle h) {
    auto object = host::LookupHandle(h, host::HandleKind::kSerialPort);
    if (object == nullptr) {
        ::SetLastError(ERROR_INVALID_HANDLE);
    }
    return std::static_pointer_cast<PortObject>(object);
}

// "COM4:", "Com1:" or "COM4" give \\.\COM4; anything else nothing.
std::wstring DevicePath(const char* name) {
    if (name == nullptr) {
        return std::wstring();
    }
    std::string n = name;
    if (!n.empty() && n.back() == ':') {
        n.pop_back();
    }
    if (n.size() < 4 || n.size() > 6) {
        return std::wstring();
    }
    for (size_t i = 0; i < 3; ++i) {
        n[i] = static_cast<char>(n[i] >= 'a' && n[i] <= 'z' ? n[i] - 'a' + 'A' : n[i]);
    }
    if (n.compare(0, 3, "COM") != 0) {
        return std::wstring();
    }
    for (size_t i = 3; i < n.size(); ++i) {
        if (n[i] < '0' || n[i] > '9') {
            return std::wstring();
        }
    }
    return L"\\\\.\\" + Widen(n);
}

}  // namespace
}  // namespace plat::win32

namespace plat {

Handle OpenSerialPort(const char* name, uint32_t access) {
    const std::wstring path = win32::DevicePath(name);
    if (path.empty()) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return kInvalidHandle;
    }
    HANDLE file = ::CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return kInvalidHandle;
    }
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const Handle h = host::AddHandle(std::make_shared<win32::PortObject>(file, release));
    return h == kNullHandle ? kInvalidHandle : h;
}

bool GetCommState(Handle port, SerialControlBlock* dcb) {
    auto p = win32::Port(port);
    DCB native{};
    native.DCBlength = sizeof native;
    if (p == nullptr || dcb == nullptr || ::GetCommState(p->file(), &native) == FALSE) {
        return false;
    }
    static_assert(sizeof(DCB) == sizeof(SerialControlBlock), "the records are twins");
    std::memcpy(dcb, &native, sizeof native);
    return true;
}

bool SetCommState(Handle port, const SerialControlBlock& dcb) {
    auto p = win32::Port(port);
    DCB native{};
    std::memcpy(&native, &dcb, sizeof native);
    native.DCBlength = sizeof native;
    return p != nullptr && ::SetCommState(p->file(), &native) != FALSE;
}

bool SetupComm(Handle port, uint32_t inQueue, uint32_t outQueue) {
    auto p = win32::Port(port);
    return p != nullptr && ::SetupComm(p->file(), inQueue, outQueue) != FALSE;
}

bool GetCommTimeouts(Handle port, SerialTimeouts* timeouts) {
    auto p = win32::Port(port);
    COMMTIMEOUTS native{};
    if (p == nullptr || timeouts == nullptr || ::GetCommTimeouts(p->file(), &native) == FALSE) {
        return false;
    }
    static_assert(sizeof(COMMTIMEOUTS) == sizeof(SerialTimeouts), "the records are twins");
    std::memcpy(timeouts, &native, sizeof native);
    return true;
}

bool SetCommTimeouts(Handle port, const SerialTimeouts& timeouts) {
    auto p = win32::Port(port);
    COMMTIMEOUTS native{};
    std::memcpy(&native, &timeouts, sizeof native);
    if (p == nullptr || ::SetCommTimeouts(p->file(), &native) == FALSE) {
        return false;
    }
    p->SetTimeouts(timeouts);
    return true;
}

bool PurgeComm(Handle port, uint32_t flags) {
    auto p = win32::Port(port);
    if (p == nullptr || ::PurgeComm(p->file(), flags) == FALSE) {
        return false;
    }
    p->Purged();
    return true;
}

bool SetCommMask(Handle port, uint32_t mask) {
    auto p = win32::Port(port);
    return p != nullptr && p->SetMask(mask);
}

bool WaitCommEvent(Handle port, uint32_t* events) {
    auto p = win32::Port(port);
    return p != nullptr && p->WaitEvent(events);
}

bool ClearCommError(Handle port, uint32_t* errors, SerialStatus* status) {
    auto p = win32::Port(port);
    DWORD e = 0;
    COMSTAT st{};
    if (p == nullptr || !p->Status(&e, &st)) {
        return false;
    }
    if (errors != nullptr) {
        *errors = e;
    }
    if (status != nullptr) {
        status->flags = 0;
        status->inQueue = st.cbInQue;
        status->outQueue = st.cbOutQue;
    }
    return true;
}

bool ReadFile(Handle port, void* buffer, uint32_t size, uint32_t* bytesRead) {
    auto p = win32::Port(port);
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    return p != nullptr && buffer != nullptr && p->Transfer(false, buffer, size, bytesRead);
}

bool WriteFile(Handle port, const void* buffer, uint32_t size, uint32_t* bytesWritten) {
    auto p = win32::Port(port);
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    return p != nullptr && buffer != nullptr &&
           p->Transfer(true, const_cast<void*>(buffer), size, bytesWritten);
}

}  // namespace plat
