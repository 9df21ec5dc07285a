// Point-to-point message queues and the power notifications that fill them.
//
// A queue is a list of byte records in this process. Its handle is
// signalled (queue_signal.h) while a record waits, and a wait on it does not
// take the record: ReadMsgQueue does. Power records from the head
// unit are copied byte for byte into every queue registered for their kind;
// the reader checks them.
#include "platform/power.h"

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "platform/clock.h"
#include "platform/host/event_sink.h"
#include "platform/host/handles.h"
#include "platform/host/queue_signal.h"

namespace plat::host {
namespace {

// Carries power records from DeliverPowerRecord to a program that reads them through a handle.
// RequestPowerNotifications puts a queue and a flag mask in a process-wide registry; a delivery
// pushes the record to the queues whose mask matches, and ReadMsgQueue pops it or waits. The
// registry and each queue have their own mutex, and delivery lets go of the registry's before it
// takes a queue's. A registration has a handle of its own, separate from the queue's.
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidParameter = 87;

class QueueObject final : public HandleObject {
  public:
    QueueObject(const MsgQueueOptions& options, std::string name)
        : HandleObject(HandleKind::kMsgQueue), options_(options), name_(std::move(name)) {}

    bool Ok() const { return signal_.Ok(); }
    int WaitFd() override { return signal_.Waitable(); }
    bool TryAcquire() override {
        std::lock_guard<std::mutex> lock(m_);
        return !messages_.empty();
    }
    void OnClose() override {
        std::lock_guard<std::mutex> lock(m_);
        // The object can outlive its handle, for a delivery may already hold a reference; the flag
        // makes Push refuse records from then on.
        closed_ = true;
        messages_.clear();
        Drain();
    }

    // False when the record does not fit the queue's limits.
    bool Push(const std::vector<uint8_t>& record) {
        std::lock_guard<std::mutex> lock(m_);
        // A maxMessages of 0 means no limit on the count; with 2, a third record is refused until
        // one is read.
        if (closed_ || record.size() > options_.maxMessageSize ||
            (options_.maxMessages != 0 && messages_.size() >= options_.maxMessages)) {
            return false;
        }
        messages_.push_back(record);
        // Raised only when the queue stops being empty, and lowered when Pop takes the last
        // record, both under m_, so signal and list agree.
        if (messages_.size() == 1) {
            signal_.Raise();
        }
        return true;
    }

    // 1: taken; 0: none waiting; -1: too long for the buffer (dropped).
    int Pop(void* buffer, uint32_t size, uint32_t* bytesRead) {
        std::lock_guard<std::mutex> lock(m_);
        if (messages_.empty()) {
            return 0;
        }
        std::vector<uint8_t> record = std::move(messages_.front());
        messages_.pop_front();
        if (messages_.empty()) {
            Drain();
        }
        // The record is already off the list, so a 12-byte record read into 8 bytes is gone, and a
        // larger buffer on the next call gets the record after it.
        if (record.size() > size) {
            return -1;
        }
        // An empty vector may give a null data pointer, which memcpy must not get even for 0
        // bytes.
        if (!record.empty()) {
            std::memcpy(buffer, record.data(), record.size());
        }
        if (bytesRead != nullptr) {
            *bytesRead = static_cast<uint32_t>(record.size());
        }
        return 1;
    }

  private:
    void Drain() { signal_.Lower(); }

    std::mutex m_;
    MsgQueueOptions options_;
    QueueSignal signal_;
    std::string name_;
    std::deque<std::vector<uint8_t>> messages_;
    bool closed_ = false;
};

struct Registration {
    // Weak, so a registration does not keep a queue alive; delivery skips the entry once the queue
    // is freed.
    std::weak_ptr<QueueObject> queue;
    uint32_t flags;
};

class NotificationObject final : public HandleObject {
  public:
    NotificationObject() : HandleObject(HandleKind::kPowerNotifications) {}
    void OnClose() override;
};

struct PowerRegistry {
    std::mutex m;
    // The pointer serves only to find the entry again and is never followed; OnClose removes the
    // entry by comparing it with this.
    std::vector<std::pair<NotificationObject*, Registration>> entries;
};

PowerRegistry& ThePowerRegistry() {
    // Never freed, so it stays valid for closes and deliveries that run while the process exits.
    static PowerRegistry* registry = new PowerRegistry;
    return *registry;
}

void NotificationObject::OnClose() {
    PowerRegistry& r = ThePowerRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
        if (it->first == this) {
            r.entries.erase(it);
            return;
        }
    }
}

}  // namespace

void DeliverPowerRecord(const std::vector<uint8_t>& record) {
    if (record.size() < 4) {
        return;
    }
    // The first four bytes, low byte first, are the kind: 02 00 00 00 is 2, which a mask of 3
    // takes and a mask of 4 does not. Kind 0 matches no mask.
    const uint32_t kind = base::GetLe32(record.data());
    std::vector<std::shared_ptr<QueueObject>> targets;
    {
        PowerRegistry& r = ThePowerRegistry();
        std::lock_guard<std::mutex> lock(r.m);
        for (auto& entry : r.entries) {
            if ((entry.second.flags & kind) != 0) {
                if (auto q = entry.second.queue.lock()) {
                    targets.push_back(std::move(q));
                }
            }
        }
    }
    // A record that a queue cannot hold is lost for that queue only.
    for (auto& q : targets) {
        q->Push(record);
    }
}

}  // namespace plat::host

namespace plat {

Handle CreateMsgQueue(const char* name, const MsgQueueOptions* options) {
    if (options == nullptr || options->maxMessageSize == 0) {
        SetLastError(host::kErrorInvalidParameter);
        return kNullHandle;
    }
    auto queue = std::make_shared<host::QueueObject>(*options, name != nullptr ? name : "");
    if (!queue->Ok()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return kNullHandle;
    }
    SetLastError(ERROR_SUCCESS);
    return host::AddHandle(std::move(queue));
}

bool ReadMsgQueue(Handle queue, void* buffer, uint32_t bufferSize, uint32_t* bytesRead,
                  uint32_t timeoutMs, uint32_t* flags) {
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    if (flags != nullptr) {
        *flags = 0;
    }
    auto object = host::LookupHandle(queue, host::HandleKind::kMsgQueue);
    if (!object || buffer == nullptr) {
        SetLastError(object ? host::kErrorInvalidParameter : ERROR_INVALID_HANDLE);
        return false;
    }
    auto* q = static_cast<host::QueueObject*>(object.get());
    for (;;) {
        const int got = q->Pop(buffer, bufferSize, bytesRead);
        if (got > 0) {
            SetLastError(ERROR_SUCCESS);
            return true;
        }
        if (got < 0) {
            SetLastError(host::kErrorInsufficientBuffer);
            return false;
        }
        // Waits on the unit's clock until a record arrives; another reader
        // may take it first, then this one waits on with what is left.
        const uint64_t start = GetTickCount();
        if (WaitForSingleObject(queue, timeoutMs) != WAIT_OBJECT_0) {
            SetLastError(WAIT_TIMEOUT);
            return false;
        }
        if (timeoutMs != INFINITE) {
            const uint64_t spent = GetTickCount() - start;
            // With 500 allowed and 120 spent, 380 are left; at 600 spent the result is 0, as the
            // subtraction would wrap. INFINITE is left out, or it would turn into a finite wait.
            timeoutMs = spent >= timeoutMs ? 0 : timeoutMs - static_cast<uint32_t>(spent);
        }
    }
}

Handle RequestPowerNotifications(Handle queue, uint32_t flags) {
    auto object = host::LookupHandle(queue, host::HandleKind::kMsgQueue);
    if (!object || flags == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return kNullHandle;
    }
    auto notifications = std::make_shared<host::NotificationObject>();
    {
        host::PowerRegistry& r = host::ThePowerRegistry();
        std::lock_guard<std::mutex> lock(r.m);
        // One entry for each call: a queue registered twice with masks that both match gets the
        // record twice.
        r.entries.push_back(
            {notifications.get(),
             host::Registration{std::static_pointer_cast<host::QueueObject>(object), flags}});
    }
    SetLastError(ERROR_SUCCESS);
    return host::AddHandle(notifications);
}

bool StopPowerNotifications(Handle notifications) {
    // The kind is checked first, so a handle of another kind passed here is refused rather than
    // closed.
    if (!host::LookupHandle(notifications, host::HandleKind::kPowerNotifications)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return CloseHandle(notifications);
}

}  // namespace plat
