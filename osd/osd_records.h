// The two 20-byte records the OSD engine takes: the attribute record of a
// cell or a window, and the geometry record of a window. Both are plain
// byte arrays with small accessors; multi-byte fields are little-endian and
// every byte not named here stays 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"

// Attribute record: colours and flags of a cell (or of a window's fill).
//
//   0      index (a small number the page gives each record)
//   4-7    foreground colour (0xRRGGBB)
//   8-11   background colour (0xRRGGBB)
//   13     engine flag A
//   14     engine flag B
//   15     engine flag C
//   19     block drawing: 1 = items drawn with it take consecutive tiles
struct OsdAttrRecord {
    static constexpr size_t kSize = 20;
    uint8_t bytes[kSize] = {};

    uint8_t GetIndex() const { return bytes[0]; }
    void SetIndex(uint8_t v) { bytes[0] = v; }
    uint32_t GetForeground() const { return base::GetLe32(bytes + 4); }
    void SetForeground(uint32_t colour) { base::PutLe32(bytes + 4, colour); }
    uint32_t GetBackground() const { return base::GetLe32(bytes + 8); }
    void SetBackground(uint32_t colour) { base::PutLe32(bytes + 8, colour); }
    uint8_t GetFlagA() const { return bytes[13]; }
    void SetFlagA(uint8_t v) { bytes[13] = v; }
    uint8_t GetFlagB() const { return bytes[14]; }
    void SetFlagB(uint8_t v) { bytes[14] = v; }
    uint8_t GetFlagC() const { return bytes[15]; }
    void SetFlagC(uint8_t v) { bytes[15] = v; }
    uint8_t GetBlockDrawing() const { return bytes[19]; }
    void SetBlockDrawing(uint8_t v) { bytes[19] = v; }
};

// Geometry record of a window: cell scale and border.
//
//   0      line spacing: extra cell height in units of 2 pixel lines
//   2      vertical scale: cell height factor minus 1
//   3      horizontal scale: cell width factor minus 1
//   7      engine flag
//   8      border on: exactly 1 gives the window margins
//   12-15  engine word
//   16     border height: vertical margin = (value + 1) / 2
//   17     border width: horizontal margin = value + 1
//   18     engine value
struct OsdGeometryRecord {
    static constexpr size_t kSize = 20;
    uint8_t bytes[kSize] = {};

    uint8_t operator[](size_t i) const { return bytes[i]; }

    uint8_t GetLineSpacing() const { return bytes[0]; }
    void SetLineSpacing(uint8_t v) { bytes[0] = v; }
    uint8_t GetVerticalScale() const { return bytes[2]; }
    void SetVerticalScale(uint8_t v) { bytes[2] = v; }
    uint8_t GetHorizontalScale() const { return bytes[3]; }
    void SetHorizontalScale(uint8_t v) { bytes[3] = v; }
    uint8_t GetEngineFlag() const { return bytes[7]; }
    void SetEngineFlag(uint8_t v) { bytes[7] = v; }
    uint8_t GetBorderOn() const { return bytes[8]; }
    void SetBorderOn(uint8_t v) { bytes[8] = v; }
    uint32_t GetEngineWord() const { return base::GetLe32(bytes + 12); }
    void SetEngineWord(uint32_t v) { base::PutLe32(bytes + 12, v); }
    uint8_t GetBorderHeight() const { return bytes[16]; }
    void SetBorderHeight(uint8_t v) { bytes[16] = v; }
    uint8_t GetBorderWidth() const { return bytes[17]; }
    void SetBorderWidth(uint8_t v) { bytes[17] = v; }
    uint8_t GetEngineValue() const { return bytes[18]; }
    void SetEngineValue(uint8_t v) { bytes[18] = v; }
};
