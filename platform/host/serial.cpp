// The serial calls of the platform layer: port names onto devices, handles
// onto SerialDevice objects.
#include "platform/serial.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host/env.h"
#include "platform/host/handles.h"
#include "platform/host/serial_backend.h"
#include "platform/portable/control.h"

namespace plat::host {
namespace {

constexpr const char* kMapFile = "\\Windows\\SerialPorts.ini";
// Bounds the memory a huge map file can take; mappings beyond the first 65536 bytes are not seen.
constexpr size_t kMaxMapFileBytes = 64 * 1024;

class SerialPortObject final : public HandleObject {
  public:
    explicit SerialPortObject(std::shared_ptr<SerialDevice> device)
        : HandleObject(HandleKind::kSerialPort), device_(std::move(device)) {}
    SerialDevice& device() { return *device_; }
    // Dropping the shared pointer would not be enough: a thread waiting inside the device still
    // holds this object through its look-up, so the device must be told to close to let that
    // thread go.
    void OnClose() override { device_->Close(); }

  private:
    std::shared_ptr<SerialDevice> device_;
};

// Openers by canonical port name; the mutex must be held for any access to the map.
struct Registry {
    std::mutex mutex;
    std::map<std::string, SerialOpener> openers;
};

Registry& TheRegistry() {
    // Created on first use and deliberately not deleted, so calls made during static destruction
    // at exit still find a live map and mutex.
    static Registry* registry = new Registry;
    return *registry;
}

std::string Trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    // The cast is needed because isspace is undefined for negative values, which a plain char
    // holds for bytes above 127.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return s.substr(b, e - b);
}

std::string Upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

// The value of key in section [Ports] of the map file, or empty.
std::string MapFileLookup(const std::string& canonicalName) {
    // The file is read anew at each look-up, so an edited mapping counts from the next open
    // without a restart.
    std::string hostPath;
    if (!MapTargetPath(kMapFile, &hostPath)) {
        return std::string();
    }
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    std::string text;
    char chunk[4096];
    while (text.size() < kMaxMapFileBytes) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A read error ends the loop just as end of file does; the text read up to then is still
        // parsed.
        if (n <= 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    // Short reads can leave the size just under the limit before a last full chunk, so the text
    // may overshoot by up to 4095 bytes and is cut here.
    if (text.size() > kMaxMapFileBytes) {
        text.resize(kMaxMapFileBytes);
    }
    bool inPorts = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Trimming also removes the carriage return of a file with CRLF line ends.
        const std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // Any other header ends the section, and so does one without its closing bracket. "[
            // ports ]" matches: the name between the brackets is trimmed and upper-cased first.
            inPorts =
                close != std::string::npos && Upper(Trim(line.substr(1, close - 1))) == "PORTS";
            continue;
        }
        const size_t eq = line.find('=');
        if (!inPorts || eq == std::string::npos) {
            continue;
        }
        // The key is brought to canonical form too, so "com04: = /dev/ttyS0" answers for COM4.
        // canonicalName must not be empty, or a malformed key, which also canonicalises to an
        // empty string, would match. The first matching key wins, even when its value is empty.
        if (CanonicalPortName(Trim(line.substr(0, eq)).c_str()) == canonicalName) {
            return Trim(line.substr(eq + 1));
        }
    }
    return std::string();
}

// The device behind port, kept alive by the calling thread's look-up until
// it looks up another port (LookupSerialPort).
SerialDevice* Device(Handle port) {
    // The reference is to the thread's own kept entry, not a copy, which is why the raw pointer
    // returned below stays good only until this thread's next look-up of another port.
    const std::shared_ptr<HandleObject>& object = LookupSerialPort(port);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &static_cast<SerialPortObject*>(object.get())->device();
}

}  // namespace

std::string CanonicalPortName(const char* name) {
    if (name == nullptr) {
        return std::string();
    }
    std::string s = Upper(name);
    if (!s.empty() && s.back() == ':') {
        s.pop_back();
    }
    // With the colon gone, four to eight characters leave room for one to five digits. Leading
    // zeros count towards that length: "COM00004" passes, "COM000004" does not.
    if (s.size() < 4 || s.size() > 8 || s.compare(0, 3, "COM") != 0) {
        return std::string();
    }
    size_t i = 3;
    // Stops before the last character so that one digit always remains: "COM00" becomes "COM0",
    // not a bare "COM".
    while (i + 1 < s.size() && s[i] == '0') {
        ++i;  // COM04 is COM4
    }
    const std::string digits = s.substr(i);
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return std::string();
        }
    }
    return "COM" + digits;
}

void RegisterSerialPort(const std::string& portName, SerialOpener opener) {
    const std::string name = CanonicalPortName(portName.c_str());
    // A malformed name is dropped silently; the empty string never becomes a key of the map.
    if (name.empty()) {
        return;
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.openers[name] = std::move(opener);
}

void UnregisterSerialPort(const std::string& portName) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A malformed name gives the empty key, which is never stored, so nothing is erased.
    r.openers.erase(CanonicalPortName(portName.c_str()));
}

std::string SerialPortPath(const std::string& canonicalName) {
    if (canonicalName.empty()) {
        return std::string();
    }
    // A variable that is unset or only blanks falls through to the map file. One holding a
    // relative path does not: it hides the file's entry and the port ends up without a path.
    std::string path = Trim(EnvValue(("HEADUNIT_" + canonicalName).c_str()));
    if (path.empty()) {
        path = MapFileLookup(canonicalName);
    }
    // Only absolute host paths: a relative one would depend on the working
    // folder of whoever starts the program.
    return !path.empty() && path[0] == '/' ? path : std::string();
}

}  // namespace plat::host

namespace plat {

Handle OpenSerialPort(const char* name, uint32_t access) {
    // Every port is opened for reading and writing, as the front end always
    // asks; the access bits are not enforced.
    (void)access;
    const std::string canonical = host::CanonicalPortName(name);
    if (canonical.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return kInvalidHandle;
    }
    // The opener is copied under the lock and called after its release, so it may itself register
    // or unregister ports without deadlock, and a slow open holds up no other thread.
    host::SerialOpener opener;
    {
        host::Registry& r = host::TheRegistry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.openers.find(canonical);
        if (it != r.openers.end()) {
            opener = it->second;
        }
    }
    std::shared_ptr<host::SerialDevice> device;
    // An empty function registered for the port counts as no opener, and the normal mapping is
    // used.
    if (opener) {
        device = opener();
    } else {
        const std::string path = host::SerialPortPath(canonical);
        if (path.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return kInvalidHandle;
        }
        device = host::OpenTtyDevice(path);
    }
    if (!device) {
        // An error already set is kept as the more precise one; this only makes sure a failed open
        // does not report success.
        if (GetLastError() == ERROR_SUCCESS) {
            SetLastError(ERROR_FILE_NOT_FOUND);
        }
        return kInvalidHandle;
    }
    SetLastError(ERROR_SUCCESS);
    return host::AddHandle(std::make_shared<host::SerialPortObject>(std::move(device)));
}

namespace {

// Runs call on the serial device behind port, kept alive meanwhile; false
// when port is not an open serial port.
template <typename Call>
bool OnDevice(Handle port, Call call) {
    host::SerialDevice* d = host::Device(port);
    // For a bad handle the call is not run, and the error is the one Device has set.
    return d != nullptr && call(d);
}

// False, with the error, when a result's place or a buffer is missing.
bool Given(const void* p) {
    if (p == nullptr) {
        SetLastError(host::kSerialErrorInvalidParameter);
        return false;
    }
    return true;
}

}  // namespace

bool GetCommState(Handle port, SerialControlBlock* dcb) {
    // Given is checked inside the call, so a bad handle is reported ahead of a missing pointer.
    return OnDevice(port, [dcb](host::SerialDevice* d) { return Given(dcb) && d->GetState(dcb); });
}

bool SetCommState(Handle port, const SerialControlBlock& dcb) {
    return OnDevice(port, [&dcb](host::SerialDevice* d) { return d->SetState(dcb); });
}

bool SetupComm(Handle port, uint32_t inQueue, uint32_t outQueue) {
    return OnDevice(port, [=](host::SerialDevice* d) { return d->Setup(inQueue, outQueue); });
}

bool GetCommTimeouts(Handle port, SerialTimeouts* timeouts) {
    return OnDevice(port, [timeouts](host::SerialDevice* d) {
        return Given(timeouts) && d->GetTimeouts(timeouts);
    });
}

bool SetCommTimeouts(Handle port, const SerialTimeouts& timeouts) {
    return OnDevice(port, [&timeouts](host::SerialDevice* d) { return d->SetTimeouts(timeouts); });
}

bool PurgeComm(Handle port, uint32_t flags) {
    return OnDevice(port, [flags](host::SerialDevice* d) { return d->Purge(flags); });
}

bool SetCommMask(Handle port, uint32_t mask) {
    return OnDevice(port, [mask](host::SerialDevice* d) { return d->SetMask(mask); });
}

bool WaitCommEvent(Handle port, uint32_t* events) {
    // OnDevice is not used here because a bad handle must also zero the caller's events. The local
    // takes the result when the caller passes no place for it.
    uint32_t ignored = 0;
    host::SerialDevice* d = host::Device(port);
    if (d == nullptr) {
        if (events != nullptr) {
            *events = 0;
        }
        return false;
    }
    return d->WaitEvent(events != nullptr ? events : &ignored);
}

bool ClearCommError(Handle port, uint32_t* errors, SerialStatus* status) {
    uint32_t e = 0;
    SerialStatus s{};
    return OnDevice(port, [&](host::SerialDevice* d) {
        // Both results are optional for the caller, but the device is always given valid places to
        // write to.
        return d->ClearError(errors != nullptr ? errors : &e, status != nullptr ? status : &s);
    });
}

bool ReadFile(Handle port, void* buffer, uint32_t size, uint32_t* bytesRead) {
    uint32_t n = 0;
    // The count is zeroed before the handle is looked up, so a call that never reaches the device
    // reports 0 bytes.
    uint32_t* out = bytesRead != nullptr ? bytesRead : &n;
    *out = 0;
    return OnDevice(port, [=](host::SerialDevice* d) {
        // A null buffer is accepted for a size of 0, and the request still goes to the device,
        // which decides the outcome.
        return (size == 0 || Given(buffer)) && d->Read(buffer, size, out);
    });
}

bool WriteFile(Handle port, const void* buffer, uint32_t size, uint32_t* bytesWritten) {
    uint32_t n = 0;
    uint32_t* out = bytesWritten != nullptr ? bytesWritten : &n;
    *out = 0;
    // Capturing by value copies the pointer out, not the count; the device still writes to the
    // caller's variable, or to n, which outlives the call.
    return OnDevice(port, [=](host::SerialDevice* d) {
        return (size == 0 || Given(buffer)) && d->Write(buffer, size, out);
    });
}

}  // namespace plat
