// Point-to-point message queues and power notifications.
#pragma once

#include <cstdint>

#include "platform/handle.h"

namespace plat {

struct MsgQueueOptions {
    uint32_t size;  // of this record: 20
    uint32_t flags;
    uint32_t maxMessages;  // 0: no limit
    uint32_t maxMessageSize;
    bool readAccess;
};

// A queue handle is signalled while a message waits in it.
Handle CreateMsgQueue(const char* name, const MsgQueueOptions* options);
// Takes one message. False when none arrives within the time-out or the
// buffer is null.
bool ReadMsgQueue(Handle queue, void* buffer, uint32_t bufferSize, uint32_t* bytesRead,
                  uint32_t timeoutMs, uint32_t* flags);

constexpr uint32_t PBT_TRANSITION = 0x00000001;

// The power broadcast record, little-endian: Message (4 bytes), Flags (4),
// Length (4, bytes of the state name), then SystemPowerState, a
// zero-terminated UTF-16 name. Queues of this system read 44 bytes.
constexpr uint32_t kPowerBroadcastHeader = 12;
constexpr uint32_t kPowerBroadcastRecordSize = 44;

// Asks for notifications of the kinds in flags on the queue. Returns null on
// failure.
Handle RequestPowerNotifications(Handle queue, uint32_t flags);
bool StopPowerNotifications(Handle notifications);

}  // namespace plat
