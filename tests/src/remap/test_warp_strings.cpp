// Warp strings: record layout and text lengths, exact round trips, the reader's rejections
// and fall-backs, and the kind peek.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "remap_test_util.h"
#include "src/circular_warp.h"
#include "src/surface_warp.h"
#include "src/warp_strings.h"

using namespace remap_test;
using zem::WarpType;

namespace {

// Builds a fresh warp with no grid for each kind; the argument 0 or 1 picks the first or second
// grid of the Cl and Hl kinds. Undefined returns null, so callers pass only the kinds in k_kinds
// or in the case tables.
std::unique_ptr<zem::WarpBase> make_warp(WarpType type) {
    switch (type) {
    case WarpType::Surface: return std::make_unique<zem::SurfaceWarp>();
    case WarpType::Circular: return std::make_unique<zem::CircularWarp>();
    case WarpType::Cl1Surface: return std::make_unique<zem::ClSurfaceWarp>(0);
    case WarpType::Cl2Surface: return std::make_unique<zem::ClSurfaceWarp>(1);
    case WarpType::Hl1Surface: return std::make_unique<zem::HlSurfaceWarp>(0);
    case WarpType::Hl2Surface: return std::make_unique<zem::HlSurfaceWarp>(1);
    case WarpType::Undefined: break;
    }
    return nullptr;
}

// Holds the six kinds that can be built, without Undefined, for which make_warp returns null.
const WarpType k_kinds[] = {WarpType::Surface,    WarpType::Circular,   WarpType::Cl1Surface,
                            WarpType::Cl2Surface, WarpType::Hl1Surface, WarpType::Hl2Surface};

// A record of `type` with the given size bytes, header floats and `entries` point entries.
std::vector<std::uint8_t> make_record(WarpType type, int b2, int b3, std::vector<float> header, std::size_t entries) {
    // Size is a 4-byte prefix, 4 bytes per header float and 12 per entry (x, y, pin flag); e.g.
    // Surface 8x8 with no header and 81 entries gives 4 + 972 = 976, the byte count in the layout
    // table. Entries stay zeroed: position (0, 0), unpinned.
    std::vector<std::uint8_t> rec(4 + 4 * header.size() + 12 * entries, 0);
    // The reader checks this tag byte; the "wrong tag" case swaps it for 0xFB to get a rejection.
    rec[0] = 0xFC;
    rec[1] = static_cast<std::uint8_t>(type);
    // The counts are cut to one byte by the cast, which is why tests that need counts above 255 go
    // through create instead.
    rec[2] = static_cast<std::uint8_t>(b2);
    rec[3] = static_cast<std::uint8_t>(b3);
    for (std::size_t i = 0; i < header.size(); ++i)
        put_float(rec, 4 + 4 * i, header[i]);
    return rec;
}

// Drags a few points, pins others and runs tools, so that moved and unpinned points differ
// from anything that a fresh interpolation would give.
void edit(zem::WarpBase& warp) {
    const auto n = static_cast<int>(warp.get_point_num());
    // A failing ASSERT here returns only from edit, not from the calling test. With more than 20
    // points the three indices are valid; on a 5x5 surface (36 points) they are 12, 19 and 24.
    ASSERT_GT(n, 20);
    move_point(warp, n / 3, {0.31f, 0.62f});
    move_point(warp, n / 2 + 1, {0.58f, 0.41f});
    move_point(warp, n - 12, {0.77f, 0.83f});
    warp.rotate(0.05f, false, true);
    warp.pin_edges(false); // unpins corners / outer ring: the text keeps the pins as they are
}

} // namespace

// Each character count is the byte count in base64 with padding, 4 characters per 3 bytes rounded
// up: 976 bytes make 326 groups, or 1304 characters.
TEST(WarpStringLayout, TextLengthsOfTheGridsTheSystemMakes) {
    struct Case {
        WarpType type;
        int w, h; // cells, or rings and spokes
        std::size_t points, bytes, chars;
    };
    // A surface of w x h cells has (w + 1)(h + 1) points. A circular grid of r rings and s spokes
    // has 1 + (r - 1)s, e.g. 18 rings and 32 spokes give 1 + 17 * 32 = 545. Header sizes are 4
    // bytes for surface, 8 for circular and 12 for the luminosity kinds, so 8x8 takes 976, 984 or,
    // for circular 6x8, 4 + 4 + 41 * 12 = 500 bytes.
    const Case cases[] = {
        {WarpType::Surface, 8, 8, 81, 976, 1304},
        {WarpType::Surface, 12, 12, 169, 2032, 2712},
        {WarpType::Surface, 16, 16, 289, 3472, 4632},
        {WarpType::Surface, 32, 32, 1089, 13072, 17432},
        {WarpType::Cl1Surface, 8, 8, 81, 984, 1312},
        {WarpType::Cl2Surface, 16, 16, 289, 3480, 4640},
        {WarpType::Hl1Surface, 32, 32, 1089, 13080, 17440},
        {WarpType::Hl2Surface, 8, 8, 81, 984, 1312},
        {WarpType::Circular, 6, 8, 41, 500, 668},
        {WarpType::Circular, 18, 32, 545, 6548, 8732},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.type) << " " << c.w << "x" << c.h);
        auto warp = make_warp(c.type);
        warp->create(c.w, c.h);
        ASSERT_EQ(warp->get_point_num(), c.points);
        const std::string text = warp->save_to_string();
        EXPECT_EQ(text.size(), c.chars);
        const auto rec = decode(text);
        ASSERT_EQ(rec.size(), c.bytes);
        EXPECT_EQ(rec[0], 0xFC);
        EXPECT_EQ(rec[1], static_cast<int>(c.type));
        if (c.type == WarpType::Circular) {
            // The circular record stores spokes in byte 2 and rings in byte 3, the reverse of
            // create's argument order, so create(6, 8) writes 8 then 6.
            EXPECT_EQ(rec[2], c.h) << "spokes first";
            EXPECT_EQ(rec[3], c.w);
            EXPECT_EQ(get_float(rec, 4), 0.0f);
        } else {
            EXPECT_EQ(rec[2], c.w);
            EXPECT_EQ(rec[3], c.h);
        }
        // Entries: moved position and the pinned flag as 1.0 / 0.0, in index order.
        const std::size_t first = zem::warp_string_header_size(c.type);
        const auto& pts = warp->get_points();
        for (std::size_t i = 0; i < pts.size(); ++i) {
            // The float comparisons are exact, so the writer must store each point's value
            // unrounded.
            ASSERT_EQ(get_float(rec, first + 12 * i), pts[i].dst_x);
            ASSERT_EQ(get_float(rec, first + 12 * i + 4), pts[i].dst_y);
            ASSERT_EQ(get_float(rec, first + 12 * i + 8), pts[i].pinned ? 1.0f : 0.0f);
        }
    }
}

TEST(WarpStringLayout, DefaultGridsAndKindHeaders) {
    zem::SurfaceWarp surface;
    surface.create();
    EXPECT_EQ(surface.save_to_string().size(), 1304u);
    zem::CircularWarp circular;
    circular.create();
    EXPECT_EQ(circular.save_to_string().size(), 668u);

    zem::ClSurfaceWarp cl(1);
    cl.create();
    cl.set_hue(0.3f);
    cl.set_hue_range(0.125f);
    auto rec = decode(cl.save_to_string());
    // A luminosity record keeps the hue at offset 4 and the hue range at offset 8.
    EXPECT_EQ(get_float(rec, 4), 0.3f);
    EXPECT_EQ(get_float(rec, 8), 0.125f);

    zem::HlSurfaceWarp hl(0);
    hl.create();
    hl.set_hue(0.7f);
    hl.set_hue_range(0.4f); // not part of a hue/luminosity record
    rec = decode(hl.save_to_string());
    EXPECT_EQ(get_float(rec, 4), 0.7f);
    // The hue/luminosity writer puts 0 in the second float whatever range was set.
    EXPECT_EQ(get_float(rec, 8), 0.0f);
}

TEST(WarpStringRoundTrip, EditedGridsOfEveryKindComeBackExactly) {
    for (WarpType type : k_kinds) {
        SCOPED_TRACE(static_cast<int>(type));
        auto source = make_warp(type);
        if (type == WarpType::Circular)
            source->create(7, 12);
        else
            source->create(10, 6);
        edit(*source);
        // Without real edits the round trip could pass by giving back a rest grid.
        ASSERT_FALSE(source->is_identity());
        const std::string text = source->save_to_string();
        ASSERT_FALSE(text.empty());

        // The target held another grid before: the record's size wins.
        auto target = make_warp(type);
        // The target is created at the default size and then loaded with a 10x6 or 7x12 record, so
        // equal points and sizes show that the load rebuilt the grid from the record's counts.
        target->create();
        ASSERT_TRUE(target->load_from_string(text));
        EXPECT_TRUE(same_points(*source, *target));
        EXPECT_EQ(target->is_identity(), source->is_identity());
        // Saving again must give the same text, byte for byte, not only the same points.
        EXPECT_EQ(target->save_to_string(), text);
        int w = 0, h = 0, sw = 0, sh = 0;
        target->get_size(w, h);
        source->get_size(sw, sh);
        EXPECT_EQ(w, sw);
        EXPECT_EQ(h, sh);
    }
}

TEST(WarpStringRoundTrip, RectangularLoadDoesNotInterpolateAgain) {
    zem::SurfaceWarp source;
    source.create();
    move_point(source, 20, {0.2f, 0.35f});
    move_point(source, 50, {0.71f, 0.52f});
    // The rectangular update is not idempotent: running it again would move unpinned points.
    zem::SurfaceWarp again;
    ASSERT_TRUE(again.load_from_string(source.save_to_string()));
    // The copy named again shows that an update after loading would move points; loaded below then
    // proves that load_from_string itself runs none.
    again.update();
    ASSERT_FALSE(same_points(source, again)) << "the edit must be sensitive to a second update";

    zem::SurfaceWarp loaded;
    ASSERT_TRUE(loaded.load_from_string(source.save_to_string()));
    EXPECT_TRUE(same_points(source, loaded));
}

TEST(WarpStringRoundTrip, LuminosityHeadersAndCircularFloatSurvive) {
    zem::ClSurfaceWarp cl(0);
    cl.create();
    cl.set_hue(0.61f);
    cl.set_hue_range(0.2f);
    zem::ClSurfaceWarp cl_back(0);
    ASSERT_TRUE(cl_back.load_from_string(cl.save_to_string()));
    EXPECT_EQ(cl_back.get_hue(), 0.61f);
    EXPECT_EQ(cl_back.get_hue_range(), 0.2f);

    // The circular header float is kept as read and written back.
    auto rec = make_record(WarpType::Circular, 8, 6, {0.375f}, 41);
    for (std::size_t i = 0; i < 41; ++i) {
        put_float(rec, 8 + 12 * i, 0.5f);
        put_float(rec, 8 + 12 * i + 4, 0.5f);
    }
    zem::CircularWarp circular;
    ASSERT_TRUE(circular.load_from_string(encode(rec)));
    EXPECT_EQ(get_float(decode(circular.save_to_string()), 4), 0.375f);
}

TEST(WarpStringRoundTrip, LargestCountsThatFitAByte) {
    zem::SurfaceWarp wide;
    // 255 cells across and 1 down give 256 * 2 = 512 points, so index 300 lies in the second row;
    // the circular grid below has 1 + 2 * 255 = 511.
    wide.create(255, 1);
    move_point(wide, 300, {0.4f, 0.6f});
    zem::SurfaceWarp back;
    ASSERT_TRUE(back.load_from_string(wide.save_to_string()));
    EXPECT_TRUE(same_points(wide, back));

    zem::CircularWarp many;
    many.create(3, 255);
    zem::CircularWarp many_back;
    ASSERT_TRUE(many_back.load_from_string(many.save_to_string()));
    EXPECT_TRUE(same_points(many, many_back));
}

TEST(WarpStringReader, RejectedRecordsLeaveTheWarpUnchanged) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        WarpType kind; // the warp that reads
        std::string text;
        bool error_logged;
    };
    auto bad_tag = make_record(WarpType::Surface, 8, 8, {}, 81);
    bad_tag[0] = 0xFB;
    auto nan_entry = make_record(WarpType::Surface, 8, 8, {}, 81);
    // Puts NaN in the x of entry 40; on a surface the entries start at 4.
    put_float(nan_entry, 4 + 12 * 40, nan);
    auto inf_entry = make_record(WarpType::Cl1Surface, 8, 8, {0.0f, 0.25f}, 81);
    // The Cl header is 12 bytes, so 12 + 12 * 7 + 4 is the y of entry 7.
    put_float(inf_entry, 12 + 12 * 7 + 4, inf);
    // Records of another kind, or of the other index of the same kind, are refused without the
    // "serialized data is incorrect" message; every other rejection logs it. The zero-count cases
    // carry a matching entry count, e.g. 0 x 8 cells with 9 entries, so the zero alone triggers
    // the refusal.
    const Case cases[] = {
        {"empty record", WarpType::Surface, "", true},
        {"not base64", WarpType::Circular, "%%%%", true},
        {"shorter than the header", WarpType::Cl1Surface, encode(make_record(WarpType::Cl1Surface, 8, 8, {0.0f}, 0)),
         true},
        {"circular header cut", WarpType::Circular, encode({0xFC, 1, 8, 6, 0, 0}), true},
        {"wrong tag", WarpType::Surface, encode(bad_tag), true},
        {"other kind", WarpType::Surface, encode(make_record(WarpType::Circular, 8, 6, {0.0f}, 41)), false},
        {"other index", WarpType::Cl1Surface, encode(make_record(WarpType::Cl2Surface, 8, 8, {0.0f, 0.25f}, 81)),
         false},
        {"hl other index", WarpType::Hl2Surface, encode(make_record(WarpType::Hl1Surface, 8, 8, {0.0f, 0.0f}, 81)),
         false},
        {"no cells across", WarpType::Surface, encode(make_record(WarpType::Surface, 0, 8, {}, 9)), true},
        {"no cells down", WarpType::Hl1Surface, encode(make_record(WarpType::Hl1Surface, 4, 0, {0.0f, 0.0f}, 5)),
         true},
        {"one ring", WarpType::Circular, encode(make_record(WarpType::Circular, 8, 1, {0.0f}, 1)), true},
        {"no spokes", WarpType::Circular, encode(make_record(WarpType::Circular, 0, 6, {0.0f}, 1)), true},
        {"NaN position", WarpType::Surface, encode(nan_entry), true},
        {"infinite position", WarpType::Cl1Surface, encode(inf_entry), true},
        {"NaN hue", WarpType::Cl1Surface, encode(make_record(WarpType::Cl1Surface, 8, 8, {nan, 0.25f}, 81)), true},
        {"infinite hue range", WarpType::Cl1Surface,
         encode(make_record(WarpType::Cl1Surface, 8, 8, {0.0f, inf}, 81)), true},
        {"NaN plane hue", WarpType::Hl1Surface, encode(make_record(WarpType::Hl1Surface, 8, 8, {nan, 0.0f}, 81)),
         true},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto warp = make_warp(c.kind);
        // Grids smaller than the default are used, so a rejected load that fell back to a default
        // grid would not match before.
        if (c.kind == WarpType::Circular)
            warp->create(5, 6);
        else
            warp->create(5, 5);
        edit(*warp);
        auto before = make_warp(c.kind);
        // before is a copy made through the text, so same_points compares against the state from
        // before the failed load.
        ASSERT_TRUE(before->load_from_string(warp->save_to_string()));
        // Only the log text added by this one load is checked, so messages from earlier cases
        // cannot satisfy it.
        const std::size_t log_size = log.text().size();
        EXPECT_FALSE(warp->load_from_string(c.text));
        EXPECT_TRUE(same_points(*warp, *before));
        const std::string added = log.text().substr(log_size);
        EXPECT_EQ(added.find("serialized data is incorrect") != std::string::npos, c.error_logged) << added;
    }
}

TEST(WarpStringReader, RejectionMessagesNameTheReader) {
    LogCapture log;
    // A first byte of 0x00 fails the tag check for every reader, so each class logs its rejection
    // under its own name.
    const std::string junk = encode({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B});
    zem::CircularWarp().load_from_string(junk);
    zem::ClSurfaceWarp(0).load_from_string(junk);
    zem::HlSurfaceWarp(1).load_from_string(junk);
    EXPECT_TRUE(log.contains("CircularWarp::load_from_string() - serialized data is incorrect"));
    EXPECT_TRUE(log.contains("ClSurfaceWarp::load_from_string() - serialized data is incorrect"));
    EXPECT_TRUE(log.contains("HlSurfaceWarp::load_from_string() - serialized data is incorrect"));
}

// Only an exact 1.0 in the flag pins: 0.99 and 2.0 do not, so of the three flags set only entry 4
// ends up pinned.
TEST(WarpStringReader, OnlyExactlyOnePins) {
    auto rec = make_record(WarpType::Surface, 2, 2, {}, 9);
    for (std::size_t i = 0; i < 9; ++i) {
        // With x from i % 3 and y from i / 3, the nine entries lie on a 3x3 lattice of step 0.5,
        // so entry 4 is at (0.5, 0.5).
        put_float(rec, 4 + 12 * i, 0.5f * static_cast<float>(i % 3));
        put_float(rec, 4 + 12 * i + 4, 0.5f * static_cast<float>(i / 3));
    }
    put_float(rec, 4 + 12 * 1 + 8, 0.99f);
    put_float(rec, 4 + 12 * 4 + 8, 1.0f);
    put_float(rec, 4 + 12 * 5 + 8, 2.0f);
    zem::SurfaceWarp warp;
    ASSERT_TRUE(warp.load_from_string(encode(rec)));
    std::vector<int> pinned;
    for (int i = 0; i < 9; ++i)
        if (warp.get_points()[i].pinned)
            pinned.push_back(i);
    EXPECT_EQ(pinned, std::vector<int>{4});
}

TEST(WarpStringReader, SecondLuminosityGridTakesItsOwnType) {
    zem::ClSurfaceWarp second(1);
    second.create();
    move_point(second, 20, {0.2f, 0.3f});
    const std::string text = second.save_to_string();
    // A warp with index 1 writes Cl2Surface, which the index-0 reader refuses, while a
    // second-index warp with no grid of its own reads it.
    EXPECT_EQ(zem::get_serialized_warp_type(text), WarpType::Cl2Surface);
    zem::ClSurfaceWarp first(0);
    first.create();
    EXPECT_FALSE(first.load_from_string(text));
    zem::ClSurfaceWarp other_second(1);
    EXPECT_TRUE(other_second.load_from_string(text));
    EXPECT_TRUE(same_points(second, other_second));
}

TEST(WarpStringReader, HueLuminosityIgnoresTheSecondFloat) {
    zem::HlSurfaceWarp source(0);
    source.create();
    move_point(source, 30, {0.4f, 0.2f});
    auto rec = decode(source.save_to_string());
    // Offset 8 is the second header float; the hue/luminosity reader ignores it, and the writer
    // puts 0 back, so the saved text matches the source's again.
    put_float(rec, 8, 0.9f);
    zem::HlSurfaceWarp warp(0);
    ASSERT_TRUE(warp.load_from_string(encode(rec)));
    EXPECT_TRUE(same_points(source, warp));
    EXPECT_EQ(warp.save_to_string(), source.save_to_string());
}

// A hue is in turns: every way of writing one reads as the same hue in [0, 1), the range in
// which the CPU and GPU forms of the planes agree; the points come along unchanged.
TEST(WarpStringReader, HuesAreReadWithinOneTurn) {
    struct hue_case {
        float written, read;
    };
    // Each hue reads back as its fraction of a turn: -0.3 reads as 0.7, 3.25 and -7.75 as 0.25,
    // and 1.0 and -1.0 as 0. A value of -1e-9 must read as 0, not as 1.0, which the half-open
    // range excludes. 1.7f - 1.0f is worked out in float because the fraction of 1.7f is not
    // exactly 0.7f.
    const hue_case cases[] = {{0.7f, 0.7f},     {-0.3f, 0.7f},       {1.7f, 1.7f - 1.0f}, {0.0f, 0.0f},
                              {1.0f, 0.0f},     {-1.0f, 0.0f},       {3.25f, 0.25f},      {-1e-9f, 0.0f},
                              {0.999f, 0.999f}, {-7.75f, 0.25f}};
    zem::ClSurfaceWarp cl(0);
    cl.create();
    move_point(cl, 30, {0.3f, 0.4f});
    zem::HlSurfaceWarp hl(1);
    hl.create();
    move_point(hl, 50, {0.6f, 0.2f});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        for (zem::LSurfaceWarp* source : {static_cast<zem::LSurfaceWarp*>(&cl), static_cast<zem::LSurfaceWarp*>(&hl)}) {
            auto rec = decode(source->save_to_string());
            // Offset 4 holds the hue in both luminosity kinds, so one overwrite serves both
            // sources.
            put_float(rec, 4, c.written);
            std::unique_ptr<zem::LSurfaceWarp> warp;
            if (source == &cl)
                warp = std::make_unique<zem::ClSurfaceWarp>(0);
            else
                warp = std::make_unique<zem::HlSurfaceWarp>(1);
            ASSERT_TRUE(warp->load_from_string(encode(rec)));
            EXPECT_EQ(warp->get_hue(), c.read);
            EXPECT_TRUE(same_points(*warp, *source));
        }
    }
}

TEST(WarpStringReader, EntryCountMismatchLeavesTheNamedSizeAtRest) {
    LogCapture log;
    // The record names 8x8 cells (81 points) but holds only 50 entries. The load still returns
    // true and logs the mismatch, but it leaves an 8x8 grid at rest, dropping both the entries and
    // the earlier 4x4 edit.
    auto rec = make_record(WarpType::Surface, 8, 8, {}, 50);
    for (std::size_t i = 0; i < 50; ++i) {
        put_float(rec, 4 + 12 * i, 0.3f);
        put_float(rec, 4 + 12 * i + 4, 0.3f);
        put_float(rec, 4 + 12 * i + 8, 1.0f);
    }
    zem::SurfaceWarp warp;
    warp.create(4, 4);
    move_point(warp, 7, {0.1f, 0.9f});
    EXPECT_TRUE(warp.load_from_string(encode(rec)));
    EXPECT_TRUE(log.contains("Warp size mismatch!"));
    zem::SurfaceWarp rest;
    rest.create();
    EXPECT_TRUE(same_points(warp, rest));
    EXPECT_TRUE(warp.is_identity());

    // The same for the circular grid, whose identity cache is refreshed.
    auto crec = make_record(WarpType::Circular, 8, 6, {0.0f}, 40);
    zem::CircularWarp circular;
    circular.create();
    move_point(circular, 10, {0.2f, 0.2f});
    ASSERT_FALSE(circular.is_identity());
    EXPECT_TRUE(circular.load_from_string(encode(crec)));
    EXPECT_TRUE(circular.is_identity());
    EXPECT_EQ(circular.get_point_num(), 41u);
}

TEST(WarpStringReader, RestPositionsComeFromCreate) {
    zem::SurfaceWarp source;
    source.create();
    source.set_keep_source(true);
    // With keep_source on, moving a point also moves its rest position, so the src of point 40
    // moves off the lattice.
    move_point(source, 40, {0.6f, 0.55f}); // the rest positions follow the moved ones
    ASSERT_NE(source.get_points()[40].src_x, 0.5f);
    zem::SurfaceWarp loaded;
    loaded.set_keep_source(true); // not applied by a load: no update runs
    ASSERT_TRUE(loaded.load_from_string(source.save_to_string()));
    zem::SurfaceWarp rest;
    rest.create();
    // The rest positions match a fresh create, not the source, while each moved x comes from the
    // record.
    for (std::size_t i = 0; i < 81; ++i) {
        EXPECT_EQ(loaded.get_points()[i].src_x, rest.get_points()[i].src_x);
        EXPECT_EQ(loaded.get_points()[i].src_y, rest.get_points()[i].src_y);
        EXPECT_EQ(loaded.get_points()[i].dst_x, source.get_points()[i].dst_x);
    }
}

TEST(WarpStringWriter, RefusesAGridItCannotDescribe) {
    LogCapture log;
    // A warp that was never created has a 0x0 grid, so each save returns an empty string and logs
    // the refusal.
    EXPECT_EQ(zem::SurfaceWarp().save_to_string(), "");
    EXPECT_EQ(zem::CircularWarp().save_to_string(), "");
    EXPECT_EQ(zem::ClSurfaceWarp(0).save_to_string(), "");
    EXPECT_EQ(zem::HlSurfaceWarp(1).save_to_string(), "");
    EXPECT_TRUE(log.contains("SurfaceWarp::save_to_string() - grid 0x0 cannot be written"));
    // Counts above a byte never reach a grid: create refuses them, so nothing can be cut short.
    zem::SurfaceWarp warp;
    // 256 does not fit the count byte, and create leaves the warp with no points instead of a
    // cut-down grid.
    warp.create(256, 2);
    EXPECT_EQ(warp.get_point_num(), 0u);
    EXPECT_EQ(warp.save_to_string(), "");
}

TEST(WarpStringPeek, KindOfAText) {
    struct Case {
        const char* name;
        std::string text;
        WarpType expected;
    };
    zem::HlSurfaceWarp hl2(1);
    hl2.create();
    zem::CircularWarp circular;
    circular.create();
    // The peek needs the tag and a known kind byte. Two bytes are enough, since "two bytes" reads
    // as Cl2Surface without any counts, while one byte, another tag, or kind 9 or 255 give
    // Undefined.
    const Case cases[] = {
        {"empty", "", WarpType::Undefined},
        {"other first byte", encode({0xFD, 0x01, 8, 8}), WarpType::Undefined},
        {"one byte", encode({0xFC}), WarpType::Undefined},
        {"garbage text", "not a warp", WarpType::Undefined},
        {"type 9", encode({0xFC, 9}), WarpType::Undefined},
        {"type 255", encode({0xFC, 255, 1, 1}), WarpType::Undefined},
        {"two bytes", encode({0xFC, 3}), WarpType::Cl2Surface},
        {"hl2 grid", hl2.save_to_string(), WarpType::Hl2Surface},
        {"circular grid", circular.save_to_string(), WarpType::Circular},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zem::get_serialized_warp_type(c.text), c.expected) << c.name;
}
