/*
 * Keeps a store of tile patterns and a set of character-cell windows, changes them by decoded
 * driver requests and paints them into an RGB frame. A request enters through Execute, which
 * locks, counts and passes it to Handle; Handle finishes its checks before it changes a window or
 * tile, so a refused request leaves the picture as it was. Cells hold tile numbers, not pixels,
 * and RenderOnto looks the patterns up, so loading a tile changes each cell that shows it at the
 * next rendering. One non-recursive mutex guards all state: private helpers expect it held, and
 * public methods that call another public method must not hold it then.
 */
#include "sim/osd/osd_engine.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "base/byte_order.h"

namespace osdsim {
namespace {

using plat::host::DriverReply;
using plat::host::DriverRequest;
using plat::host::MemoryRegion;

// Reads four bytes from at without a bounds check, so the caller must have checked the input's
// size first.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return base::GetLe32(&b[at]);
}

// The end is exclusive: from 1, to 4 tests bytes 1, 2 and 3.
bool Zero(const std::vector<uint8_t>& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

// Turns an address field into the memory that came with the request. Zero is the null address and
// never matches, even if a region carried ref 0. The result points into the request, so it must
// not outlive it.
const MemoryRegion* FindRegion(const DriverRequest& r, uint32_t ref) {
    if (ref == 0) {
        return nullptr;
    }
    for (const MemoryRegion& m : r.regions) {
        if (m.ref == ref) {
            return &m;
        }
    }
    return nullptr;
}

// Masks the word to its low 24 bits, so a fourth byte in a record's colour word does not show:
// 0x80FF0000 prints as 0xFF0000.
std::string Hex6(uint32_t colour) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%06X", colour & 0xFFFFFF);
    return b;
}

}  // namespace

uint32_t RecordForeground(const Record& r) {
    return base::GetLe32(&r[4]);
}

uint32_t RecordBackground(const Record& r) {
    return base::GetLe32(&r[8]);
}

OsdEngine::OsdEngine() {
    Reset();
}

// Runs from the constructor too, as this is where the windows get their ids. No request changes an
// id afterwards, which the drawing code relies on when it looks windows up by kWindowOrder.
void OsdEngine::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TilePattern& t : tiles_) {
        t.fill(0);
    }
    for (size_t i = 0; i < windows_.size(); ++i) {
        windows_[i] = Window{};
        windows_[i].id = kWindowOrder[i];
    }
    requests_ = 0;
    refused_ = 0;
    shows_ = 0;
    refusals_.clear();
}

OsdEngine::Window* OsdEngine::FindWindow(uint8_t id) {
    for (Window& w : windows_) {
        if (w.id == id) {
            return &w;
        }
    }
    return nullptr;
}

const OsdEngine::Window* OsdEngine::FindWindow(uint8_t id) const {
    for (const Window& w : windows_) {
        if (w.id == id) {
            return &w;
        }
    }
    return nullptr;
}

// Holds the lock over the whole request, so a rendering in another thread sees it either fully
// done or not begun.
DriverReply OsdEngine::Execute(const DriverRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_;
    DriverReply reply;
    std::string why;
    reply.ok = Handle(request, &reply, &why);
    if (!reply.ok) {
        // A failed reply carries no memory back to the caller.
        reply.regions.clear();
        ++refused_;
        char code[16];
        std::snprintf(code, sizeof code, "0x%x: ", request.code);
        // Keep the recent reasons only; the count keeps the rest.
        if (refusals_.size() < 256) {
            refusals_.push_back(code + why);
        }
    }
    return reply;
}

bool OsdEngine::Handle(const DriverRequest& request, DriverReply* reply, std::string* why) {
    const std::vector<uint8_t>& in = request.in;
    // Must be the first check in every case: the other checks and the cases index the input
    // without testing its length. The && and || chains below keep that order by stopping at the
    // first failure.
    auto size = [&](size_t expected) {
        if (in.size() != expected) {
            *why =
                "input of " + std::to_string(in.size()) + " bytes, not " + std::to_string(expected);
            return false;
        }
        return true;
    };
    // Byte 0 names the window in the requests that have one; an id outside kWindowOrder finds
    // none.
    auto window = [&](Window** w) {
        *w = FindWindow(in[0]);
        if (*w == nullptr) {
            *why = "no window " + std::to_string(in[0]);
            return false;
        }
        return true;
    };
    auto reserved = [&](size_t from, size_t to) {
        if (!Zero(in, from, to)) {
            *why = "reserved bytes " + std::to_string(from) + "-" + std::to_string(to - 1) +
                   " not zero";
            return false;
        }
        return true;
    };
    // Cells lie in reading order: in a grid of 10 columns, row 1, column 3 is cell 1 * 10 + 3 =
    // 13. A window of 0 x 0 has no valid cell, so any position in it is refused.
    auto cellAt = [&](Window* w, uint32_t row, uint32_t column) -> Cell* {
        if (row >= w->rows || column >= w->columns) {
            *why = "cell (" + std::to_string(row) + ", " + std::to_string(column) + ") outside " +
                   std::to_string(w->rows) + " x " + std::to_string(w->columns);
            return nullptr;
        }
        return &w->cells[static_cast<size_t>(row) * w->columns + column];
    };
    // A record named by an address field; null when the field is 0 and a
    // null record is allowed.
    auto record = [&](size_t at, bool nullAllowed, bool* present, Record* out) {
        // Tells three outcomes apart: a record was copied (true, present set), the field was null
        // and that is allowed (true, present clear, out untouched), or the request is refused
        // (false). Cases that allow null must test present before they use the record.
        const uint32_t ref = Le32(in, at);
        *present = false;
        if (ref == 0) {
            if (!nullAllowed) {
                *why = "null record";
            }
            return nullAllowed;
        }
        const MemoryRegion* m = FindRegion(request, ref);
        if (m == nullptr || m->bytes.size() < out->size()) {
            *why = "address names no record";
            return false;
        }
        // A region may be longer than a record; only its first 20 bytes count.
        std::copy(m->bytes.begin(), m->bytes.begin() + out->size(), out->begin());
        *present = true;
        return true;
    };

    Window* w = nullptr;
    bool present = false;
    Record rec{};
    switch (request.code) {
        case kSetWindowEnable: {
            if (!size(8) || !window(&w) || !reserved(1, 4)) {
                return false;
            }
            // Any nonzero word enables the window, not just 1.
            w->enabled = Le32(in, 4) != 0;
            if (w->enabled) {
                // Counts from 1, so that 0 keeps meaning never shown. Enabling a window that is
                // already on gives it a new number as well; disabling leaves the last one. The
                // number does not affect the draw order.
                w->shownAt = ++shows_;
            }
            return true;
        }
        case kSetWindowSize: {
            if (!size(3) || !window(&w)) {
                return false;
            }
            // A new grid starts blank, without colours.
            w->rows = in[1];
            w->columns = in[2];
            // The cell vector must match rows * columns at all times, since every cell index is
            // checked against those two and not against the vector. The window's own record and
            // geometry survive a new size.
            w->cells.assign(static_cast<size_t>(w->rows) * w->columns, Cell{});
            return true;
        }
        case kSetWindowPosition: {
            if (!size(12) || !window(&w) || !reserved(1, 4)) {
                return false;
            }
            // The words are read as signed, so a window may start left of or above the screen:
            // 0xFFFFFFF6 is -10. Clipping is left to the rendering.
            w->x = static_cast<int32_t>(Le32(in, 4));
            w->y = static_cast<int32_t>(Le32(in, 8));
            return true;
        }
        case kSetWindowAttr: {
            if (!size(24) || !window(&w) || !reserved(1, 4)) {
                return false;
            }
            // Stores the 20 bytes as they come; cell size, scale and margins are worked out from
            // them at each use, so a change shows at the next rendering without touching the
            // cells.
            std::copy(in.begin() + 4, in.begin() + 24, w->geometry.begin());
            return true;
        }
        case kFillWindow: {
            if (!size(8) || !window(&w) || !record(4, false, &present, &rec)) {
                return false;
            }
            // The fill starts at the top left cell and may be smaller than the grid; cells beyond
            // it keep their tile and colours. Filling 2 x 5 in a grid of 3 x 10 changes 10 cells
            // of 30.
            if (in[1] > w->rows || in[2] > w->columns) {
                *why = "fill of " + std::to_string(in[1]) + " x " + std::to_string(in[2]) +
                       " beyond the grid";
                return false;
            }
            if (in[3] != kFillSpace) {
                *why = "unknown fill code " + std::to_string(in[3]);
                return false;
            }
            // The window's record decides how the margins are painted, while each cell is drawn
            // from its own copy. It is replaced even by a fill of 0 x 0 cells.
            w->record = rec;
            for (uint32_t r = 0; r < in[1]; ++r) {
                for (uint32_t c = 0; c < in[2]; ++c) {
                    Cell& cell = w->cells[static_cast<size_t>(r) * w->columns + c];
                    cell.tile = kBlankTile;
                    cell.attr = rec;
                }
            }
            return true;
        }
        case kPutTile: {
            if (!size(8) || !window(&w) || !record(4, true, &present, &rec)) {
                return false;
            }
            Cell* cell = cellAt(w, in[1], in[2]);
            if (cell == nullptr) {
                return false;
            }
            cell->tile = in[3];
            // With a null record the tile changes and the cell keeps its colours.
            if (present) {
                cell->attr = rec;
            }
            return true;
        }
        case kGetCellAttr: {
            if (!size(8) || !window(&w) || !reserved(3, 4)) {
                return false;
            }
            const MemoryRegion* m = FindRegion(request, Le32(in, 4));
            if (m == nullptr || m->bytes.size() < rec.size()) {
                *why = "address names no record";
                return false;
            }
            Cell* cell = cellAt(w, in[1], in[2]);
            if (cell == nullptr) {
                return false;
            }
            // The reply carries the caller's whole region under the same ref, with only the first
            // 20 bytes replaced, so whatever follows the record comes back unchanged.
            MemoryRegion out{m->ref, m->bytes};
            std::copy(cell->attr.begin(), cell->attr.end(), out.bytes.begin());
            reply->regions.push_back(std::move(out));
            return true;
        }
        case kClearRun: {
            if (!size(12) || !window(&w) || !record(8, true, &present, &rec)) {
                return false;
            }
            if (Le32(in, 4) != 0) {
                *why = "clear code not zero";
                return false;
            }
            const uint32_t row = in[1];
            const uint32_t first = in[2];
            const uint32_t count = in[3];
            // An empty run is accepted wherever it lies. The sum is taken in 32 bits, so first 250
            // and count 10 give 260 and do not wrap round as they would in a byte.
            if (count > 0 && (row >= w->rows || first + count > w->columns)) {
                *why = "run outside the grid";
                return false;
            }
            for (uint32_t c = first; c < first + count; ++c) {
                Cell& cell = w->cells[static_cast<size_t>(row) * w->columns + c];
                cell.tile = kBlankTile;
                // Without a record the run is blanked in the colours it already has.
                if (present) {
                    cell.attr = rec;
                }
            }
            return true;
        }
        case kSetBlockAttr: {
            if (!size(28) || !window(&w) || !reserved(1, 4) || !reserved(23, 24) ||
                !record(24, false, &present, &rec)) {
                return false;
            }
            // These fields are full 32-bit words, so the sums below need 64 bits: column
            // 0xFFFFFFFF plus width 2 would wrap to 1 and pass the range check.
            const uint64_t column = Le32(in, 4);
            const uint64_t row = Le32(in, 8);
            const uint64_t width = Le32(in, 12);
            const uint64_t height = Le32(in, 16);
            // The caller states the grid it believes in, columns before rows; a mismatch is
            // refused even when the block itself would fit.
            if (in[20] != w->columns || in[21] != w->rows) {
                *why = "caller's grid " + std::to_string(in[21]) + " x " + std::to_string(in[20]) +
                       " is not the window's";
                return false;
            }
            if (in[22] != kKeepTiles) {
                *why = "tile byte " + std::to_string(in[22]) + " not 255";
                return false;
            }
            if (width > 0 && height > 0 &&
                (column + width > w->columns || row + height > w->rows)) {
                *why = "block outside the grid";
                return false;
            }
            // A block of no width or no height skips the range check above, so its other numbers
            // can be huge. Testing the width here keeps a zero-width block from counting through
            // up to four billion empty rows.
            for (uint64_t r = row; r < row + height && width > 0; ++r) {
                for (uint64_t c = column; c < column + width; ++c) {
                    w->cells[static_cast<size_t>(r * w->columns + c)].attr = rec;
                }
            }
            return true;
        }
        case kLoadTiles: {
            if (!size(8) || !reserved(6, 8)) {
                return false;
            }
            const uint32_t first = in[4];
            const uint32_t count = in[5];
            // Loading nothing succeeds before the range and the address are looked at, so both may
            // hold anything.
            if (count == 0) {
                return true;
            }
            // First 250 with count 5 ends at tile 254 and is accepted; count 6 would reach 255,
            // which has no pattern in the store.
            if (first + count > static_cast<uint32_t>(kLoadableTiles)) {
                *why = "tiles " + std::to_string(first) + "-" + std::to_string(first + count - 1) +
                       " beyond tile 254";
                return false;
            }
            const MemoryRegion* m = FindRegion(request, Le32(in, 0));
            if (m == nullptr || m->bytes.size() < static_cast<size_t>(count) * 32) {
                *why = "address names less than " + std::to_string(count) + " tiles";
                return false;
            }
            for (uint32_t t = 0; t < count; ++t) {
                // Patterns lie back to back from the start of the region, 32 bytes each: tile
                // first + 2 comes from bytes 64 to 95.
                for (size_t b = 0; b < 32; ++b) {
                    // Only the six low bits of a byte carry pixels.
                    tiles_[first + t][b] = m->bytes[t * 32 + b] & 0x3F;
                }
            }
            return true;
        }
        default:
            *why = "unknown request";
            return false;
    }
}

// Hands out a copy with all its cells, so the caller can read it after the lock is released while
// requests go on.
bool OsdEngine::GetWindow(uint8_t window, Window* out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Window* w = FindWindow(window);
    if (w == nullptr) {
        return false;
    }
    *out = *w;
    return true;
}

bool OsdEngine::GetCell(uint8_t window, int row, int column, Cell* out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Window* w = FindWindow(window);
    if (w == nullptr || row < 0 || column < 0 || row >= w->rows || column >= w->columns) {
        return false;
    }
    *out = w->cells[static_cast<size_t>(row) * w->columns + column];
    return true;
}

std::string OsdEngine::DescribeCell(uint8_t window, int row, int column) const {
    // Takes no lock itself: GetCell does, and locking the same mutex twice in one thread is not
    // allowed. The text is then built from the copy.
    Cell cell;
    if (!GetCell(window, row, column, &cell)) {
        return "no cell";
    }
    std::string text =
        cell.tile == kBlankTile ? std::string("blank") : "tile " + std::to_string(cell.tile);
    return text + " in " + Hex6(RecordForeground(cell.attr)) + " on " +
           Hex6(RecordBackground(cell.attr));
}

TilePattern OsdEngine::GetTile(uint8_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The store has no entry for 255, the blank tile, so that index gives an empty pattern.
    return index < kLoadableTiles ? tiles_[index] : TilePattern{};
}

std::string OsdEngine::Dump() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::ostringstream out;
    for (const Window& w : windows_) {
        out << "window " << int(w.id) << ": " << (w.enabled ? "shown" : "hidden") << ", "
            << int(w.rows) << " x " << int(w.columns) << " cells at (" << w.x << ", " << w.y
            << "), cell " << w.CellWidth() << " x " << w.CellHeight() << ", margins " << w.MarginX()
            << " / " << w.MarginY() << ", record " << Hex6(RecordForeground(w.record)) << " on "
            << Hex6(RecordBackground(w.record))
            << (RecordTransparent(w.record) ? " see-through" : "")
            << (RecordBorder(w.record) ? " bordered" : "") << "\n";
        // Tiles, then the colour of each cell by letter.
        std::map<Record, char> letters;
        // The map sorts by record bytes, so this list keeps the order in which the records first
        // appear. Its pointers stay valid because a std::map does not move its keys when others
        // are added.
        std::vector<const Record*> legend;  // in letter order
        std::ostringstream colours;
        for (int r = 0; r < w.rows; ++r) {
            out << "  row " << r << ":";
            colours << "  row " << r << ":";
            for (int c = 0; c < w.columns; ++c) {
                const Cell& cell = w.cells[static_cast<size_t>(r) * w.columns + c];
                char t[8];
                if (cell.tile == kBlankTile) {
                    std::snprintf(t, sizeof t, "   .");
                } else {
                    std::snprintf(t, sizeof t, " %3d", cell.tile);
                }
                out << t;
                auto it = letters.find(cell.attr);
                if (it == letters.end()) {
                    // Letters start again at a after 26 different records; the legend below uses
                    // the same remainder, so entry 26 is listed as a too.
                    const char next = static_cast<char>('a' + letters.size() % 26);
                    it = letters.emplace(cell.attr, next).first;
                    legend.push_back(&it->first);
                }
                colours << ' ' << it->second;
            }
            out << "\n";
            colours << "\n";
        }
        if (w.rows > 0 && w.columns > 0) {
            out << colours.str();
            for (size_t i = 0; i < legend.size(); ++i) {
                const Record& attr = *legend[i];
                out << "  " << static_cast<char>('a' + i % 26) << " = index " << int(attr[0])
                    << ", " << Hex6(RecordForeground(attr)) << " on "
                    << Hex6(RecordBackground(attr))
                    << (RecordTransparent(attr) ? " see-through" : "") << "\n";
            }
        }
    }
    return out.str();
}

void OsdEngine::DrawTile(Frame* frame, int x, int y, const uint8_t* pattern, int sx, int sy,
                         uint32_t foreground, uint32_t background, bool transparent) {
    // Clips the columns once for all rows, which also keeps the row pointer below inside the
    // frame. At x = -5 and sx = 2 drawing starts at screen column 0, which is tile column 5 / 2 =
    // 2.
    const int x0 = std::max(x, 0);
    const int x1 = std::min(x + 12 * sx, frame->width);
    if (x0 >= x1 || sx <= 0 || sy <= 0) {
        return;
    }
    const uint8_t ink[3] = {static_cast<uint8_t>(foreground >> 16),
                            static_cast<uint8_t>(foreground >> 8),
                            static_cast<uint8_t>(foreground)};
    const uint8_t paper[3] = {static_cast<uint8_t>(background >> 16),
                              static_cast<uint8_t>(background >> 8),
                              static_cast<uint8_t>(background)};
    for (int py = 0; py < 16 * sy; ++py) {
        const int fy = y + py;
        if (fy < 0 || fy >= frame->height) {
            continue;
        }
        // Each tile row is repeated sy times: with sy = 2, screen rows 0 and 1 both show row 0.
        const int r = py / sy;
        // Twelve pixels of the tile's row, most significant first.
        const unsigned bits =
            (static_cast<unsigned>(pattern[2 * r] & 0x3F) << 6) | (pattern[2 * r + 1] & 0x3Fu);
        uint8_t* p = &frame->rgb[(static_cast<size_t>(fy) * frame->width + x0) * 3];
        for (int fx = x0; fx < x1; ++fx, p += 3) {
            const int c = (fx - x) / sx;
            // Bit 11 is the leftmost pixel. The row bytes 0x20 and 0x01 give 0x801, which inks the
            // first and the last of the twelve columns. A null colour leaves the picture below as
            // it is.
            const uint8_t* colour = ((bits >> (11 - c)) & 1) != 0 ? ink
                                    : transparent                 ? nullptr
                                                                  : paper;
            if (colour != nullptr) {
                p[0] = colour[0];
                p[1] = colour[1];
                p[2] = colour[2];
            }
        }
    }
}

namespace {

void FillRect(Frame* f, int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t colour) {
    const int64_t l = left < 0 ? 0 : left;
    const int64_t t = top < 0 ? 0 : top;
    const int64_t r = right > f->width ? f->width : right;
    const int64_t b = bottom > f->height ? f->height : bottom;
    // A span wholly off the frame ends up with left at or past right. It must stop here, because
    // FillRow turns the width into an unsigned size and a negative one would become huge. An
    // inverted height needs no test, as the loop then does not run.
    if (l >= r) {
        return;
    }
    for (int64_t y = t; y < b; ++y) {
        f->FillRow(static_cast<int>(y), static_cast<int>(l), static_cast<int>(r), colour);
    }
}

}  // namespace

Frame OsdEngine::Render(int width, int height, const Frame* underlay) const {
    Frame out(width, height, 0);
    // Only the overlapping part is copied, at the top left; an underlay smaller than the frame
    // leaves the rest black.
    if (underlay != nullptr) {
        out.CopyFrom(*underlay);
    }
    RenderOnto(&out);
    return out;
}

void OsdEngine::RenderOnto(Frame* frame) const {
    Frame& out = *frame;
    const int width = out.width;
    const int height = out.height;
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint8_t id : kWindowOrder) {
        // The lookup cannot give null: Reset assigned exactly these ids.
        const Window& w = *FindWindow(id);
        if (!w.enabled || w.rows == 0 || w.columns == 0) {
            continue;
        }
        const int cw = w.CellWidth();
        const int ch = w.CellHeight();
        // Positions can lie near the limits of 32 bits, so edges are added up in 64 bits and
        // clipped to the frame before they are narrowed.
        const int64_t left = w.x;
        const int64_t top = w.y;
        const int64_t right = left + static_cast<int64_t>(w.columns) * cw;
        const int64_t bottom = top + static_cast<int64_t>(w.rows) * ch;
        // The margins: the border colour, the window's background, or the
        // picture below.
        const int mx = w.MarginX();
        const int my = w.MarginY();
        if (mx > 0 || my > 0) {
            const bool border = RecordBorder(w.record);
            if (border || !RecordTransparent(w.record)) {
                // The border flag wins over the transparent flag: a bordered window paints its
                // margins in the foreground colour even when its background is see-through.
                const uint32_t c = border ? RecordForeground(w.record) : RecordBackground(w.record);
                // The top and bottom strips take in the corners; the side strips run only between
                // top and bottom, so no margin pixel is painted twice.
                FillRect(&out, left - mx, top - my, right + mx, top, c);
                FillRect(&out, left - mx, bottom, right + mx, bottom + my, c);
                FillRect(&out, left - mx, top, left, bottom, c);
                FillRect(&out, right, top, right + mx, bottom, c);
            }
        }
        for (int r = 0; r < w.rows; ++r) {
            for (int c = 0; c < w.columns; ++c) {
                const Cell& cell = w.cells[static_cast<size_t>(r) * w.columns + c];
                const int64_t x0 = left + static_cast<int64_t>(c) * cw;
                const int64_t y0 = top + static_cast<int64_t>(r) * ch;
                // Skips cells wholly outside the frame; for the rest x0 and y0 are small enough
                // for the int casts below.
                if (x0 >= width || y0 >= height || x0 + cw <= 0 || y0 + ch <= 0) {
                    continue;
                }
                const bool transparent = RecordTransparent(cell.attr);
                const uint32_t bg = RecordBackground(cell.attr);
                if (!transparent) {
                    // Blank cells and the extra line spacing below a tile.
                    FillRect(&out, x0, y0, x0 + cw, y0 + ch, bg);
                }
                // The test also guards the array: the blank tile's number, 255, is one past the
                // last pattern.
                if (cell.tile != kBlankTile) {
                    // Passes transparent as true for every cell, since an opaque background has
                    // just been filled. That fill covers the whole cell, which can be taller than
                    // the tile: with geometry[0] = 2 and geometry[2] = 0 the cell is 2 * (2 + 8) =
                    // 20 rows and the tile 16.
                    DrawTile(&out, static_cast<int>(x0), static_cast<int>(y0),
                             tiles_[cell.tile].data(), w.ScaleX(), w.ScaleY(),
                             RecordForeground(cell.attr), bg, true);
                }
            }
        }
    }
}

uint64_t OsdEngine::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

uint64_t OsdEngine::Refused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

std::vector<std::string> OsdEngine::TakeRefusals() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    // The swap empties the list in one step under the lock, so a reason is handed out once, and a
    // list that had reached its limit of 256 takes new ones again. The refused count is not
    // touched.
    out.swap(refusals_);
    return out;
}

}  // namespace osdsim
