// The engine model: requests refused and counted, what each request does
// to the cells, and how the screen is rendered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_order.h"
#include "sim/osd/osd_engine.h"

namespace {

using osdsim::Frame;
using osdsim::OsdEngine;
using plat::host::DriverRequest;
using plat::host::MemoryRegion;

// Feeds hand-built driver requests straight into the OSD engine model and checks its replies, cell
// contents and rendered pixels, without going through the client. Small helpers assemble the input
// bytes and records, and the fixture wraps them into window setup, tile placement and tile upload.
// A request points at memory through a reference: the same number stands in the input bytes and on
// a region lent beside them, and the engine matches the two. Each test has its own engine, so
// cells, tiles and refusal counts start fresh.
constexpr uint32_t kRecordRef = 0x51000001;
// Differs from the record's reference so that the two kinds of region cannot be mistaken for each
// other. The tests need only equal numbers in the field and the region.
constexpr uint32_t kTilesRef = 0x51000002;

std::vector<uint8_t> Le(uint32_t v) {
    std::vector<uint8_t> b(4);
    base::PutLe32(b.data(), v);
    return b;
}

// Joins the parts in order without padding, so a caller must spell out reserved bytes itself, as
// in {w, 0, 0, 0} for a window number sent as a 32-bit word.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Builds the 20-byte attribute record: foreground at offset 4 and background at 8, both
// little-endian, then the two flags. In the render tests, a = 1 leaves the background unpainted so
// the picture shows through, and b = 1 in the fill record gives the window its border colour.
std::vector<uint8_t> Record(uint32_t fg, uint32_t bg, uint8_t a, uint8_t b) {
    std::vector<uint8_t> r(20, 0);
    const auto f = Le(fg);
    const auto g = Le(bg);
    std::copy(f.begin(), f.end(), r.begin() + 4);
    std::copy(g.begin(), g.end(), r.begin() + 8);
    r[13] = a;
    r[14] = b;
    r[19] = 1;
    return r;
}

DriverRequest Req(uint32_t code, std::vector<uint8_t> in, std::vector<MemoryRegion> regions = {}) {
    DriverRequest r;
    r.device = 1;
    r.code = code;
    r.in = std::move(in);
    r.regions = std::move(regions);
    return r;
}

// Geometry with the given scales and border bytes.
std::vector<uint8_t> Geometry(uint8_t v, uint8_t h, uint8_t border, uint8_t bh, uint8_t bw) {
    // Bytes not set here stay zero. A scale byte of 0 draws tiles at 12 x 16 pixels and 1 doubles
    // that to 24 x 32, as the render tests show.
    std::vector<uint8_t> g(20, 0);
    g[2] = v;
    g[3] = h;
    g[7] = 1;
    g[8] = border;
    g[16] = bh;
    g[17] = bw;
    return g;
}

class OsdEngineTest : public ::testing::Test {
  protected:
    bool Run(const DriverRequest& r) { return engine_.Execute(r).ok; }

    // Window w: rows x columns at (x, y), geometry g, filled with record.
    void MakeWindow(uint8_t w, uint8_t rows, uint8_t columns, int32_t x, int32_t y,
                    const std::vector<uint8_t>& g, const std::vector<uint8_t>& record) {
        // The size has to be set before the fill, which is refused when it goes beyond the grid.
        // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not
        // the calling test.
        ASSERT_TRUE(Run(Req(0x1004, Cat({{w, 0, 0, 0}, g}))));
        ASSERT_TRUE(Run(Req(0x1002, {w, rows, columns})));
        ASSERT_TRUE(Run(Req(0x1003, Cat({{w, 0, 0, 0}, Le(x), Le(y)}))));
        // Code 32 over the full grid gives blank cells that carry the record's colours, not copies
        // of tile 32.
        ASSERT_TRUE(Run(
            Req(0x1007, Cat({{w, rows, columns, 32}, Le(kRecordRef)}), {{kRecordRef, record}})));
        ASSERT_TRUE(Run(Req(0x1001, Cat({{w, 0, 0, 0}, Le(1)}))));
    }
    // Lends a record with every call. Tests that want the null record, which keeps the cell's
    // colours, build the request themselves.
    bool Put(uint8_t w, uint8_t row, uint8_t col, uint8_t tile,
             const std::vector<uint8_t>& record) {
        return Run(Req(0x1008, Cat({{w, row, col, tile}, Le(kRecordRef)}), {{kRecordRef, record}}));
    }
    bool Load(uint8_t first, const std::vector<uint8_t>& tiles) {
        // The count comes from the data, at 32 bytes a tile: 64 bytes give a count of 2. It must
        // fit in one byte.
        return Run(Req(0x1012,
                       Cat({Le(kTilesRef), {first, static_cast<uint8_t>(tiles.size() / 32), 0, 0}}),
                       {{kTilesRef, tiles}}));
    }

    OsdEngine engine_;
};

TEST_F(OsdEngineTest, BadRequestsAreRefusedCountedAndChangeNothing) {
    const auto white = Record(0xFFFFFF, 0, 1, 0);
    MakeWindow(1, 2, 4, 0, 0, Geometry(0, 0, 0, 0, 0), white);
    // Text snapshot of the engine, compared after all the refusals to show that none of them left
    // a trace.
    const std::string before = engine_.Dump();
    const uint64_t refusedBefore = engine_.Refused();
    struct Case {
        const char* name;
        DriverRequest request;
    };
    const std::vector<uint8_t> tile(32, 0x3F);
    // The window has 2 rows and 4 columns, so the bounds cases just miss: a run of 3 from column 2
    // would end at 5, and a block 2 wide from column 3 likewise. The huge width is chosen because
    // 1 + 0xFFFFFFFF wraps to 0 in 32 bits, and a plain sum would then pass the column check.
    // Loading 2 tiles from 254 would reach 255, the blank tile.
    const Case cases[] = {
        {"unknown code", Req(0x1005, {1, 0, 0, 0})},
        {"enable: short", Req(0x1001, {1, 0, 0, 0})},
        {"enable: window 3", Req(0x1001, Cat({{3, 0, 0, 0}, Le(1)}))},
        {"enable: reserved byte", Req(0x1001, Cat({{1, 0, 7, 0}, Le(0)}))},
        {"size: long", Req(0x1002, {1, 2, 4, 0})},
        {"size: window 0", Req(0x1002, {0, 2, 4})},
        {"position: short", Req(0x1003, Cat({{1, 0, 0, 0}, Le(5)}))},
        {"geometry: short", Req(0x1004, Cat({{1, 0, 0, 0}, std::vector<uint8_t>(19, 0)}))},
        {"fill: null record", Req(0x1007, Cat({{1, 2, 4, 32}, Le(0)}))},
        {"fill: record not lent", Req(0x1007, Cat({{1, 2, 4, 32}, Le(kRecordRef)}))},
        {"fill: record too short", Req(0x1007, Cat({{1, 2, 4, 32}, Le(kRecordRef)}),
                                       {{kRecordRef, std::vector<uint8_t>(19)}})},
        {"fill: other code",
         Req(0x1007, Cat({{1, 2, 4, 65}, Le(kRecordRef)}), {{kRecordRef, white}})},
        {"fill: beyond the grid",
         Req(0x1007, Cat({{1, 3, 4, 32}, Le(kRecordRef)}), {{kRecordRef, white}})},
        {"put: row outside", Req(0x1008, Cat({{1, 2, 0, 6}, Le(0)}))},
        {"put: column outside", Req(0x1008, Cat({{1, 0, 4, 6}, Le(0)}))},
        {"put: wrong reference",
         Req(0x1008, Cat({{1, 0, 0, 6}, Le(kRecordRef + 1)}), {{kRecordRef, white}})},
        {"get: null", Req(0x100A, Cat({{1, 0, 0, 0}, Le(0)}))},
        {"get: reserved byte",
         Req(0x100A, Cat({{1, 0, 0, 1}, Le(kRecordRef)}), {{kRecordRef, white}})},
        {"get: outside", Req(0x100A, Cat({{1, 5, 0, 0}, Le(kRecordRef)}), {{kRecordRef, white}})},
        {"clear: word not zero", Req(0x100C, Cat({{1, 0, 0, 2}, Le(1), Le(0)}))},
        {"clear: run past the row end", Req(0x100C, Cat({{1, 0, 2, 3}, Le(0), Le(0)}))},
        {"block: grid of the caller differs",
         Req(0x100E,
             Cat({{1, 0, 0, 0}, Le(0), Le(0), Le(1), Le(1), {33, 2, 255, 0}, Le(kRecordRef)}),
             {{kRecordRef, white}})},
        {"block: tile byte not 255",
         Req(0x100E, Cat({{1, 0, 0, 0}, Le(0), Le(0), Le(1), Le(1), {4, 2, 7, 0}, Le(kRecordRef)}),
             {{kRecordRef, white}})},
        {"block: outside",
         Req(0x100E,
             Cat({{1, 0, 0, 0}, Le(3), Le(0), Le(2), Le(1), {4, 2, 255, 0}, Le(kRecordRef)}),
             {{kRecordRef, white}})},
        {"block: huge width wraps nothing", Req(0x100E,
                                                Cat({{1, 0, 0, 0},
                                                     Le(1),
                                                     Le(0),
                                                     Le(0xFFFFFFFF),
                                                     Le(1),
                                                     {4, 2, 255, 0},
                                                     Le(kRecordRef)}),
                                                {{kRecordRef, white}})},
        {"load: into the blank tile",
         Req(0x1012, Cat({Le(kTilesRef), {254, 2, 0, 0}}), {{kTilesRef, Cat({tile, tile})}})},
        {"load: region shorter than the count",
         Req(0x1012, Cat({Le(kTilesRef), {0, 2, 0, 0}}), {{kTilesRef, tile}})},
        {"load: null", Req(0x1012, Cat({Le(0), {0, 1, 0, 0}}))},
        {"load: reserved", Req(0x1012, Cat({Le(kTilesRef), {0, 1, 0, 1}}), {{kTilesRef, tile}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = engine_.Execute(c.request);
        EXPECT_FALSE(reply.ok);
        // A refused request must not hand back regions, or the caller's memory would be written
        // despite the failure.
        EXPECT_TRUE(reply.regions.empty());
    }
    EXPECT_EQ(engine_.Refused() - refusedBefore, std::size(cases));
    // Unlike the counter above, this list is not measured from a starting point, so the window
    // setup must not cause a refusal either.
    EXPECT_EQ(engine_.TakeRefusals().size(), std::size(cases));
    EXPECT_EQ(engine_.Dump(), before);
    // Several refused loads aim at tile 0 with data of 0x3F, so a partial upload before the
    // refusal would show here as a pattern that is not zero.
    EXPECT_EQ(engine_.GetTile(0), osdsim::TilePattern{});
}

TEST_F(OsdEngineTest, RequestsChangeTheCellsAsDocumented) {
    const auto frame = Record(0xC58415, 0, 1, 1);
    const auto white = Record(0xFFFFFF, 0, 1, 0);
    MakeWindow(1, 2, 6, 4, 408, Geometry(1, 1, 1, 0x0F, 0x03), frame);
    // The fill is blank, with the window's record: never tile 32.
    EXPECT_EQ(engine_.DescribeCell(1, 1, 5), "blank in 0xC58415 on 0x000000");
    // Puts white on a cell filled with the frame colours. The next request leaves out the record,
    // so the two cells show the difference: the first changes tile and colours, the second only
    // its tile.
    ASSERT_TRUE(Put(1, 0, 3, 6, white));
    ASSERT_TRUE(Run(Req(0x1008, Cat({{1, 1, 3, 9}, Le(0)}))));  // null record: colours kept
    EXPECT_EQ(engine_.DescribeCell(1, 0, 3), "tile 6 in 0xFFFFFF on 0x000000");
    EXPECT_EQ(engine_.DescribeCell(1, 1, 3), "tile 9 in 0xC58415 on 0x000000");
    // A blank run with the zero word.
    ASSERT_TRUE(
        Run(Req(0x100C, Cat({{1, 0, 2, 3}, Le(0), Le(kRecordRef)}), {{kRecordRef, white}})));
    // The run starts at column 2 and is 3 long, so it covers columns 2 to 4 of row 0. Column 3
    // loses its tile 6, while column 5 lies just outside and keeps the fill's colours.
    EXPECT_EQ(engine_.DescribeCell(1, 0, 3), "blank in 0xFFFFFF on 0x000000");
    EXPECT_EQ(engine_.DescribeCell(1, 0, 5), "blank in 0xC58415 on 0x000000");
    // SetBlockAttr with 255 keeps the tiles.
    ASSERT_TRUE(Put(1, 1, 4, 10, white));
    // The block request gives column before row, the reverse of the put request: column 3, row 1,
    // 2 wide, 1 high. It recolours cells (1, 3) and (1, 4), and (1, 5) next to them must stay as
    // it was.
    ASSERT_TRUE(Run(
        Req(0x100E, Cat({{1, 0, 0, 0}, Le(3), Le(1), Le(2), Le(1), {6, 2, 255, 0}, Le(kRecordRef)}),
            {{kRecordRef, Record(0x123456, 0x654321, 0, 0)}})));
    EXPECT_EQ(engine_.DescribeCell(1, 1, 3), "tile 9 in 0x123456 on 0x654321");
    EXPECT_EQ(engine_.DescribeCell(1, 1, 4), "tile 10 in 0x123456 on 0x654321");
    EXPECT_EQ(engine_.DescribeCell(1, 1, 5), "blank in 0xC58415 on 0x000000");
    // GetCellAttr writes the cell's record into the region lent.
    const auto reply = engine_.Execute(Req(0x100A, Cat({{1, 1, 4, 0}, Le(kRecordRef)}),
                                           {{kRecordRef, std::vector<uint8_t>(20, 0xEE)}}));
    ASSERT_TRUE(reply.ok);
    ASSERT_EQ(reply.regions.size(), 1u);
    EXPECT_EQ(reply.regions[0].ref, kRecordRef);
    // The region was lent full of 0xEE, so equality shows that the engine wrote all 20 bytes,
    // including the zero ones.
    EXPECT_EQ(reply.regions[0].bytes, Record(0x123456, 0x654321, 0, 0));
    // A new size starts blank; 0 x 0 collapses the window.
    ASSERT_TRUE(Run(Req(0x1002, {1, 0, 0})));
    EXPECT_EQ(engine_.DescribeCell(1, 0, 0), "no cell");
    // Counts over the whole test, so the resize to 0 x 0 must also have been accepted and not
    // refused.
    EXPECT_EQ(engine_.Refused(), 0u);
}

TEST_F(OsdEngineTest, RenderScalesTilesAndAppliesTheColourRules) {
    // Tile 0: only the top-left pixel; tile 1: everything; tile 32 too, so
    // a fill drawn as tile 32 would show.
    std::vector<uint8_t> tiles(64, 0);
    // A tile row is two bytes with six pixels each, the leftmost in bit 5. So 0x20 in the first
    // byte sets only the top-left pixel, and 0x3F sets all six.
    tiles[0] = 0x20;
    std::fill(tiles.begin() + 32, tiles.end(), 0x3F);
    ASSERT_TRUE(Load(0, tiles));
    ASSERT_TRUE(Load(32, std::vector<uint8_t>(32, 0x3F)));

    // Window 1: 2x scale, border on, see-through frame with a border
    // colour. Cells: (0,0) tile 0 white on see-through; (0,1) tile 0 white
    // on painted blue; (0,2) blank painted; (0,3) blank see-through.
    MakeWindow(1, 1, 4, 10, 20, Geometry(1, 1, 1, 0x0F, 0x03), Record(0xC58415, 0, 1, 1));
    // The blue background is given on purpose although the see-through flag is set: pixel (12, 20)
    // must show the picture, not blue. The next cell has the same colours with the flag off, and
    // there blue must appear.
    ASSERT_TRUE(Put(1, 0, 0, 0, Record(0xFFFFFF, 0x0000FF, 1, 0)));
    ASSERT_TRUE(Put(1, 0, 1, 0, Record(0xFFFFFF, 0x0000FF, 0, 0)));
    ASSERT_TRUE(Put(1, 0, 2, 255, Record(0xFFFFFF, 0x00FF00, 0, 0)));
    // Window 4 overlaps window 1's last cell and is drawn on top.
    MakeWindow(4, 1, 1, 10 + 72, 20, Geometry(0, 0, 0, 0, 0), Record(0, 0, 1, 0));
    // Window 4 is unscaled, so its single cell covers x 82 to 93 and y 20 to 35. Window 1's last
    // cell runs on to x 105, which is why (96, 30) can still show what lies beside window 4.
    ASSERT_TRUE(Put(4, 0, 0, 1, Record(0xFF0000, 0, 1, 0)));
    // Window 2 is hidden.
    MakeWindow(2, 1, 1, 0, 0, Geometry(0, 0, 0, 0, 0), Record(0, 0xFFFF00, 0, 0));
    // MakeWindow ends by enabling the window, so it has to be hidden afterwards. Its painted
    // yellow background would otherwise cover (0, 0).
    ASSERT_TRUE(Run(Req(0x1001, Cat({{2, 0, 0, 0}, Le(0)}))));

    // The underlay has one flat grey that no cell uses, so a pixel of this colour means that
    // nothing was drawn there.
    const Frame under(200, 100, 0x202020);
    const Frame f = engine_.Render(200, 100, &under);
    ASSERT_EQ(f.width, 200);
    ASSERT_EQ(f.height, 100);
    struct Px {
        int x, y;
        uint32_t colour;
        const char* what;
    };
    // Window 1 starts at (10, 20) with cells of 24 x 32, so its columns begin at x 10, 34, 58 and
    // 82, and its cells end before x 106 and y 52. The border samples lie just outside that area.
    // Tile 0's one pixel becomes a 2 x 2 square, which makes (11, 21) ink and (12, 20) background.
    const Px expect[] = {
        {0, 0, 0x202020, "hidden window 2"},
        {6, 12, 0xC58415, "border, top-left corner"},
        {9, 30, 0xC58415, "border, left side"},
        {10 + 96, 30, 0xC58415, "border, right side"},
        {50, 52, 0xC58415, "border, bottom"},
        {10, 20, 0xFFFFFF, "ink scaled 2 x 2"},
        {11, 21, 0xFFFFFF, "ink scaled 2 x 2"},
        {12, 20, 0x202020, "see-through background"},
        {10, 22, 0x202020, "see-through background"},
        {34, 20, 0xFFFFFF, "ink on painted cell"},
        {36, 20, 0x0000FF, "painted background"},
        {40, 50, 0x0000FF, "painted background, last line"},
        {60, 30, 0x00FF00, "blank tile, painted"},
        {84, 30, 0xFF0000, "window 4 over window 1"},
        {96, 30, 0x202020, "window 1's see-through blank beside window 4"},
        {150, 80, 0x202020, "camera picture"},
    };
    for (const Px& p : expect) {
        EXPECT_EQ(f.At(p.x, p.y), p.colour) << p.what << " at " << p.x << "," << p.y;
    }
    // Without the border flag the see-through frame's margins show the
    // picture.
    MakeWindow(1, 1, 4, 10, 20, Geometry(1, 1, 1, 0x0F, 0x03), Record(0xC58415, 0, 1, 0));
    // The same corner showed the border colour before. Only the second flag of the fill record has
    // changed.
    EXPECT_EQ(engine_.Render(200, 100, &under).At(6, 12), 0x202020u);
    // Without an underlay the picture is black.
    EXPECT_EQ(engine_.Render(200, 100).At(150, 80), 0u);
}

TEST_F(OsdEngineTest, WindowsOffTheScreenAreClipped) {
    ASSERT_TRUE(Load(0, std::vector<uint8_t>(32, 0x3F)));
    // Cell (1, 1) covers x -6..18, y 72..104 of a 40 x 100 screen.
    MakeWindow(1, 2, 2, -30, 40, Geometry(1, 1, 1, 0x0F, 0x03), Record(0xC58415, 0, 0, 1));
    // The cell starts at x = -30 + 24 = -6, so the screen's left edge cuts through it, and its
    // lower edge at 104 lies beyond the 100 lines. A solid tile makes the part that remains easy
    // to sample.
    ASSERT_TRUE(Put(1, 1, 1, 0, Record(0xFFFFFF, 0, 0, 0)));
    const Frame f = engine_.Render(40, 100);
    EXPECT_EQ(f.At(0, 95), 0xFFFFFFu);
    EXPECT_EQ(f.At(20, 50), 0xC58415u);  // right border
    // Beyond the window and its border, and with no underlay given, the pixel is black.
    EXPECT_EQ(f.At(39, 99), 0u);
    // Both coordinates are close to the limits of a signed 32-bit number, and grid, scales and
    // border bytes are at their largest. The window lies far to the right of and above the screen,
    // so its white border must not turn up at (0, 0).
    MakeWindow(1, 255, 255, 2000000000, -2000000000, Geometry(255, 255, 1, 255, 255),
               Record(0xFFFFFF, 0, 0, 1));
    const Frame g = engine_.Render(40, 100);
    EXPECT_EQ(g.At(0, 0), 0u);
}

}  // namespace
