/*
 * Turns stored fields and settings into framed packets and writes them to the UART. RefreshStamp
 * fills the time and position fields, and SendCommand picks a layout, builds the packet in a local
 * buffer and writes it while holding the link mutex. A time or position command sends the fields
 * as they stand, so RefreshStamp has to run first; until then they are zero. The sequence byte and
 * the stamp record are static, shared by all links of the process.
 */
#include "dvrlink/dvr_link.h"

#include "base/byte_order.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/trace.h"
#include "settings/settings_store.h"

namespace {

constexpr uint8_t kStart = 0x24;  // "$"
constexpr uint8_t kEnd = 0x0A;    // line feed

// XOR of the bytes from the command up to the last payload byte, then the
// checksum and the line feed after them; returns the packet's length.
uint32_t Finish(uint8_t* out, uint32_t payloadEnd) {
    uint8_t sum = 0;
    // Starts at 1 to leave the "$" out of the sum. For DVR_CMD_PLAY with sequence 1 the bytes are
    // 24 1B 01, the sum is 1B ^ 01 = 1A, and the packet ends 1A 0A, five bytes long.
    for (uint32_t i = 1; i < payloadEnd; ++i) {
        sum ^= out[i];
    }
    out[payloadEnd] = sum;
    out[payloadEnd + 1] = kEnd;
    return payloadEnd + 2;
}

uint8_t Low(int32_t v) {
    // Keeps the low eight bits; going through unsigned gives negative values a defined result, so
    // -1 becomes 0xFF.
    return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu);
}

}  // namespace

uint32_t BuildDvrPositionPacket(uint32_t gpsWord2, uint32_t gpsWord1, uint8_t gpsByte,
                                uint8_t* out) {
    out[0] = kStart;
    out[1] = DVR_CMD_POSITION;
    // The second word goes out before the first.
    base::PutBe32(out + 2, gpsWord2);
    base::PutBe32(out + 6, gpsWord1);
    out[10] = gpsByte;
    // Two leading bytes, two words and one byte make 11; with checksum and line feed that is 13,
    // exactly kDvrPacketMax.
    return Finish(out, 11);
}

uint32_t BuildDvrTimePacket(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                            int32_t second, uint8_t* out) {
    out[0] = kStart;
    out[1] = DVR_CMD_TIME;
    out[2] = Low(year);
    out[3] = Low(month);
    out[4] = Low(day);
    out[5] = Low(hour);
    out[6] = Low(minute);
    out[7] = Low(second);
    return Finish(out, 8);
}

uint32_t BuildDvrLanguagePacket(int32_t language, uint8_t* out) {
    out[0] = kStart;
    out[1] = DVR_CMD_LANGUAGE;
    out[2] = Low(language);
    return Finish(out, 3);
}

uint32_t BuildDvrShortPacket(uint8_t command, uint8_t sequence, uint8_t* out) {
    out[0] = kStart;
    out[1] = command;
    out[2] = sequence;
    return Finish(out, 3);
}

std::atomic<uint8_t> DvrLink::sequence{0};
StampRecord DvrLink::stampRecord{};

DvrLink::DvrLink()
    : year(0),
      month(0),
      day(0),
      hour(0),
      minute(0),
      second(0),
      gpsByte(0),
      gpsWord1(0),
      gpsWord2(0),
      linkMutex_(plat::CreateMutex("__UART_DVR_MUTEX__", false)) {}

DvrLink::~DvrLink() {
    if (linkMutex_ != plat::kNullHandle) {
        plat::CloseHandle(linkMutex_);
    }
}

bool DvrLink::Open(int portNumber, uint32_t baudRate, uint8_t parity, uint8_t byteSize,
                   uint8_t stopBits) {
    if (!port.Open(this, nullptr, portNumber, baudRate, parity, byteSize, stopBits)) {
        return false;
    }
    return gps.Start();
}

bool DvrLink::Close() {
    port.Close();
    gps.Stop();
    return true;
}

bool DvrLink::SendCommand(DvrCommand command) {
    // Without the mutex (its creation failed) the packets still go out, only
    // without the lock shared with other processes.
    if (linkMutex_ != plat::kNullHandle) {
        (void)plat::WaitForSingleObject(linkMutex_, plat::INFINITE);
    }
    uint8_t packet[kDvrPacketMax];
    uint32_t length;
    switch (command) {
        case DVR_CMD_POSITION:
            length = BuildDvrPositionPacket(gpsWord2, gpsWord1, gpsByte, packet);
            break;
        case DVR_CMD_TIME:
            length = BuildDvrTimePacket(year, month, day, hour, minute, second, packet);
            plat::Trace("time: 0x%x", static_cast<unsigned>(year));
            break;
        case DVR_CMD_LANGUAGE:
            // Read from the settings at each send, so the link keeps no copy of the language.
            length = BuildDvrLanguagePacket(SettingsStore::GetLanguageFolder(), packet);
            break;
        default:
            // Incremented first: the first short packet carries 1; 255 wraps
            // to 0.
            length = BuildDvrShortPacket(command, ++sequence, packet);
            break;
    }
    (void)port.Write(packet, length, kWriteRetries);
    if (command != DVR_CMD_POSITION) {
        // Counts from 1 because one copy is already out. The five others repeat the same buffer,
        // so all six carry one sequence number. Each is followed by a pause, which keeps the mutex
        // held for at least about 50 ms.
        for (int i = 1; i < kCopies; ++i) {
            (void)port.Write(packet, length, kWriteRetries);
            plat::Sleep(kCopyPauseMs);
        }
    }
    if (linkMutex_ != plat::kNullHandle) {
        (void)plat::ReleaseMutex(linkMutex_);
    }
    return true;
}

int32_t DvrLink::RefreshStamp() {
    // The fields below are overwritten whatever this result is, so only the return value tells
    // whether the fix was valid.
    const int32_t valid = gps.BuildStamp(&stampRecord);
    const StampFields f = UnpackStampRecord(stampRecord);
    year = f.year;
    month = f.month;
    day = f.day;
    hour = f.hour;
    minute = f.minute;
    second = f.second;
    gpsByte = f.gpsByte;
    gpsWord1 = f.gpsWord1;
    gpsWord2 = f.gpsWord2;
    return valid;
}
