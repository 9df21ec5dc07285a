// The one table of OSD items (buttons and labels) of the process: item id
// to window and cell rectangle. The pages register their items once at
// start-up; drawing, recolouring and hit-testing look them up by id.
// Entries are never removed or changed, and the first registration of an
// id wins. Written only during start-up, read afterwards: no lock.
#pragma once

#include <cstdint>

struct OsdItem {
    uint8_t window;  // 1, 2 or 4
    uint8_t row;     // top-left cell
    uint8_t column;
    uint8_t height;  // in rows
    uint8_t width;   // in columns
    int32_t id;
};

class OsdItemTable {
  public:
    static constexpr uint32_t kCapacity = 100;

    // Appends the item unless the table is full or holds the id already;
    // returns the count after the call.
    static uint32_t Add(uint8_t window, uint8_t row, uint8_t column, uint8_t height, uint8_t width,
                        int32_t id);
    // The first entry with the id, copied into *item.
    static bool Find(int32_t id, OsdItem* item);
    static uint32_t Count();
    // Empties the table (tests, and a fresh start of the pages).
    static void Clear();
};
