/*
 * Packs overlay commands into small byte buffers and sends them to the stream driver through one
 * process-wide handle. A command loads the handle once, gives up if it is null, fills its buffer
 * and ends in Send, so the test and the request use the same handle value. Open has to succeed
 * before anything is sent, and Close puts the class back into the state where commands return
 * false.
 */
#include "osd/osd_driver.h"

#include <atomic>

#include "base/byte_order.h"
#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/handle.h"

namespace {

// Null while the driver is closed. Opened and closed on the UI thread;
// read by the UI thread and, on resume, the power monitor.
std::atomic<plat::Handle> gHandle{plat::kNullHandle};

// The reference for an address field; must be taken right before the
// request that carries it (it is valid for the next request only).
uint32_t RecordRef(const OsdAttrRecord* record) {
    return record != nullptr ? plat::AddressRef(record->bytes, OsdAttrRecord::kSize) : 0;
}

// The returned byte count is discarded; withBytesReturned only decides whether the driver gets a
// pointer for it or null.
bool Send(plat::Handle handle, uint32_t code, const uint8_t* in, uint32_t size,
          bool withBytesReturned = true) {
    uint32_t returned = 0;
    return plat::DeviceIoControl(handle, code, in, size, nullptr, 0,
                                 withBytesReturned ? &returned : nullptr);
}

}  // namespace

bool OsdDriver::Open() {
    // A repeated call keeps the held handle. This test and the store below are separate steps,
    // which relies on opening and closing staying on one thread.
    if (gHandle.load() != plat::kNullHandle) {
        return true;
    }
    const plat::Handle h = plat::OpenStreamDriver("OSD1:", plat::GENERIC_EXECUTE);
    // Both failure values end here, so gHandle never holds kInvalidHandle and the other methods
    // need to test for null only.
    if (h == plat::kInvalidHandle || h == plat::kNullHandle) {
        return false;
    }
    gHandle = h;
    return true;
}

bool OsdDriver::Close() {
    // Takes the handle and clears it in one step, before closing, so later commands already see
    // null and a second Close finds nothing to close.
    const plat::Handle h = gHandle.exchange(plat::kNullHandle);
    if (h == plat::kNullHandle) {
        return false;
    }
    plat::CloseHandle(h);
    return true;
}

bool OsdDriver::IsOpen() {
    return gHandle.load() != plat::kNullHandle;
}

bool OsdDriver::SetWindowEnable(uint8_t window, uint32_t on) {
    const plat::Handle h = gHandle.load();
    if (h == plat::kNullHandle) {
        return false;
    }
    // Bytes 1-3 stay zero, which puts the 32-bit value at offset 4.
    uint8_t in[8] = {};
    in[0] = window;
    base::PutLe32(in + 4, on);
    return Send(h, IOCTL_OSD_SET_WINDOW_ENABLE, in, sizeof in);
}

bool OsdDriver::SetWindowSize(uint8_t window, uint8_t rows, uint8_t columns) {
    const plat::Handle h = gHandle.load();
    if (h == plat::kNullHandle) {
        return false;
    }
    uint8_t in[3] = {window, rows, columns};
    return Send(h, IOCTL_OSD_SET_WINDOW_SIZE, in, sizeof in);
}

bool OsdDriver::SetWindowPosition(uint8_t window, int32_t x, int32_t y) {
    const plat::Handle h = gHandle.load();
    if (h == plat::kNullHandle) {
        return false;
    }
    uint8_t in[12] = {};
    in[0] = window;
    // The cast keeps the two's complement bits, so x = -1 goes out as four 0xFF bytes.
    base::PutLe32(in + 4, static_cast<uint32_t>(x));
    base::PutLe32(in + 8, static_cast<uint32_t>(y));
    return Send(h, IOCTL_OSD_SET_WINDOW_POSITION, in, sizeof in);
}

bool OsdDriver::SetWindowAttr(uint8_t window, const OsdGeometryRecord& geometry) {
    const plat::Handle h = gHandle.load();
    if (h == plat::kNullHandle) {
        return false;
    }
    uint8_t in[24] = {};
    in[0] = window;
    // The record starts at byte 4 of 24, so kSize must not exceed 20.
    for (size_t i = 0; i < OsdGeometryRecord::kSize; ++i) {
        in[4 + i] = geometry.bytes[i];
    }
    return Send(h, IOCTL_OSD_SET_WINDOW_ATTR, in, sizeof in);
}

bool OsdDriver::FillWindow(uint8_t window, uint8_t rows, uint8_t columns, uint8_t code,
                           const OsdAttrRecord* record) {
    const plat::Handle h = gHandle.load();
    if (h == plat::kNullHandle) {
        return false;
    }
    uint8_t in[8] = {window, rows, columns, code};
    // The reference holds for the next request only, so no other request may come between this
    // line and Send.
    base::PutLe32(in + 4, RecordRef(record));
    return Send(h, IOCTL_OSD_FILL_WINDOW, in, sizeof in);
}

bool OsdDriver::PutTile(uint8_t window, uint8_t row, uint8_t column, uint8_t tile,
                        const OsdAttrRecord* record) {
    const plat::Handle h = gHandle.load();
    if (h == plat::kNullHandle) {
        return false;
    }
    uint8_t in[8] = {window, row, column, tile};
    base::PutLe32(in + 4, RecordRef(record));
    return Send(h, IOCTL_OSD_PUT_TILE, in, sizeof in);
}

bool OsdDriver::GetCellAttr(uint8_t window, uint8_t row, uint8_t column, OsdAttrRecord* record) {
    const plat::Handle h = gHandle.load();
    if (h == plat::kNullHandle) {
        return false;
    }
    uint8_t in[8] = {window, row, column, 0};
    // The cell's record comes back through this reference, not through an output buffer, so
    // *record must stay alive during the call.
    base::PutLe32(in + 4, RecordRef(record));
    return Send(h, IOCTL_OSD_GET_CELL_ATTR, in, sizeof in);
}

bool OsdDriver::ClearRun(uint8_t window, uint8_t row, uint8_t column, uint8_t count,
                         const OsdAttrRecord* record) {
    const plat::Handle h = gHandle.load();
    if (h == plat::kNullHandle) {
        return false;
    }
    uint8_t in[12] = {window, row, column, count};
    // Unlike in FillWindow and PutTile, bytes 4-7 are sent as 0 and the record reference sits at
    // offset 8.
    base::PutLe32(in + 4, 0);
    base::PutLe32(in + 8, RecordRef(record));
    return Send(h, IOCTL_OSD_CLEAR_RUN, in, sizeof in);
}

bool OsdDriver::SetBlockAttr(uint8_t window, uint32_t column, uint32_t row, uint32_t width,
                             uint32_t height, uint8_t windowColumns, uint8_t windowRows,
                             const OsdAttrRecord* record) {
    const plat::Handle h = gHandle.load();
    if (h == plat::kNullHandle) {
        return false;
    }
    uint8_t in[28] = {};
    in[0] = window;
    // Column goes before row here, the reverse of PutTile and ClearRun, and both are 32 bits wide.
    base::PutLe32(in + 4, column);
    base::PutLe32(in + 8, row);
    base::PutLe32(in + 12, width);
    base::PutLe32(in + 16, height);
    in[20] = windowColumns;
    in[21] = windowRows;
    in[22] = 255;
    base::PutLe32(in + 24, RecordRef(record));
    // This one command is sent without a bytes-returned pointer.
    return Send(h, IOCTL_OSD_SET_BLOCK_ATTR, in, sizeof in, false);
}

bool OsdDriver::LoadTiles(const uint8_t* tiles, uint32_t tileBytes, uint8_t first, uint8_t count) {
    // The engine needs a moment between uploads; the pause is taken even
    // when nothing can be sent.
    plat::Sleep(OSD_LOAD_TILES_PAUSE_MS);
    // Loaded after the pause, so a close made during the wait is noticed.
    const plat::Handle h = gHandle.load();
    if (h == plat::kNullHandle) {
        return false;
    }
    uint8_t in[8] = {};
    // The reference covers the whole buffer, so the caller must keep tileBytes in step with count.
    base::PutLe32(in, tiles != nullptr ? plat::AddressRef(tiles, tileBytes) : 0);
    in[4] = first;
    in[5] = count;
    return Send(h, IOCTL_OSD_LOAD_TILES, in, sizeof in);
}
