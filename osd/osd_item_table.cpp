/*
 * Keeps a process-wide, fixed-size list of screen items looked up by id; only the first gCount
 * entries are live.
 */
#include "osd/osd_item_table.h"

namespace {

uint32_t gCount = 0;
OsdItem gItems[OsdItemTable::kCapacity];

}  // namespace

uint32_t OsdItemTable::Add(uint8_t window, uint8_t row, uint8_t column, uint8_t height,
                           uint8_t width, int32_t id) {
    if (gCount >= kCapacity) {
        return gCount;
    }
    // The first entry for an id wins; a duplicate, like a full table, leaves the count unchanged.
    for (uint32_t i = 0; i < gCount; ++i) {
        if (gItems[i].id == id) {
            return gCount;
        }
    }
    gItems[gCount] = OsdItem{window, row, column, height, width, id};
    return ++gCount;
}

bool OsdItemTable::Find(int32_t id, OsdItem* item) {
    for (uint32_t i = 0; i < gCount; ++i) {
        if (gItems[i].id == id) {
            if (item != nullptr) {
                *item = gItems[i];
            }
            return true;
        }
    }
    return false;
}

uint32_t OsdItemTable::Count() {
    return gCount;
}

void OsdItemTable::Clear() {
    // Old entries stay in gItems but are out of reach.
    gCount = 0;
}
