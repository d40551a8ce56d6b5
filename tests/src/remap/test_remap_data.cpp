// Remap data: factories, the loaders and their fall-backs, the point buffers and pinned lists,
// the raw transfer of each warp kind, the enable mask and the colour transform.
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "damaged_strings.h"
#include "remap_test_util.h"
#include "src/circular_warp.h"
#include "src/history.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

using namespace remap_test;
using zem::RemapData;
using zem::WarpType;

namespace {

// Keeps only the four coordinates per point, the form the point buffers hold, and drops pinned and
// the other flags.
std::vector<zem::PointWarpRaw> raw_of(const zem::WarpBase& warp) {
    std::vector<zem::PointWarpRaw> out;
    for (const auto& p : warp.get_points())
        out.push_back({p.src_x, p.src_y, p.dst_x, p.dst_y});
    return out;
}

// Lists pinned indices in ascending order, as the pinned lists must be, narrowed to the two-byte
// PinnedIndex.
std::vector<zem::PinnedIndex> pins_of(const zem::WarpBase& warp) {
    std::vector<zem::PinnedIndex> out;
    const auto& pts = warp.get_points();
    for (std::size_t i = 0; i < pts.size(); ++i)
        if (pts[i].pinned)
            out.push_back(static_cast<zem::PinnedIndex>(i));
    return out;
}

bool same_raw(const std::vector<zem::PointWarpRaw>& a, const std::vector<zem::PointWarpRaw>& b) {
    // Uses float ==, so unlike the memcmp in same_floats, 0.0 and -0.0 count as equal here.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& p, const auto& q) {
               return p.src_x == q.src_x && p.src_y == q.src_y && p.dst_x == q.dst_x && p.dst_y == q.dst_y;
           });
}

// Every buffer and list of `data` holds what its warp holds.
void expect_buffers_match_warps(const RemapData& data) {
    // The rows hold references to the shared pointers, so they see the data's current buffers; the
    // order is main, cl1, cl2, hl1, hl2.
    const struct {
        const char* name;
        const zem::WarpBase* warp;
        const std::shared_ptr<zem::PointBuffer>& buffer;
        const std::shared_ptr<zem::PinnedList>& list;
    } rows[] = {
        {"main", data.m_warp.get(), data.m_warp_points, data.m_pinned_idx},
        {"cl1", data.m_cl1_warp.get(), data.m_cl1_warp_points, data.m_cl1_pinned_idx},
        {"cl2", data.m_cl2_warp.get(), data.m_cl2_warp_points, data.m_cl2_pinned_idx},
        {"hl1", data.m_hl1_warp.get(), data.m_hl1_warp_points, data.m_hl1_pinned_idx},
        {"hl2", data.m_hl2_warp.get(), data.m_hl2_warp_points, data.m_hl2_pinned_idx},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // An ASSERT inside the loop leaves the whole helper at the first row that lacks a warp,
        // buffer or list.
        ASSERT_TRUE(r.warp && r.buffer && r.list);
        EXPECT_FALSE(r.buffer->empty());
        EXPECT_TRUE(same_raw(*r.buffer, raw_of(*r.warp)));
        EXPECT_EQ(*r.list, pins_of(*r.warp));
    }
}

// Text that no warp reader accepts, for the fall-back paths.
const std::string k_garbage = "this is not a warp string";

} // namespace

TEST(RemapDataCreate, DefaultGrade) {
    auto data = RemapData::create_default();
    ASSERT_TRUE(data->m_warp && data->m_cl1_warp && data->m_cl2_warp && data->m_hl1_warp && data->m_hl2_warp);
    EXPECT_EQ(data->m_warp->get_type(), WarpType::Circular);
    EXPECT_EQ(data->m_warp->get_point_num(), 41u);
    EXPECT_EQ(data->m_cl1_warp->get_type(), WarpType::Cl1Surface);
    EXPECT_EQ(data->m_cl2_warp->get_type(), WarpType::Cl2Surface);
    EXPECT_EQ(data->m_hl1_warp->get_type(), WarpType::Hl1Surface);
    EXPECT_EQ(data->m_hl2_warp->get_type(), WarpType::Hl2Surface);
    for (const zem::WarpBase* w : {static_cast<const zem::WarpBase*>(data->m_cl1_warp.get()),
                                   static_cast<const zem::WarpBase*>(data->m_cl2_warp.get()),
                                   static_cast<const zem::WarpBase*>(data->m_hl1_warp.get()),
                                   static_cast<const zem::WarpBase*>(data->m_hl2_warp.get())})
        EXPECT_EQ(w->get_point_num(), 81u);

    const zem::WarpDataRaw& info = *data->m_warp_data;
    EXPECT_EQ(info.type, zem::WT_CIRCLE);
    // The circular counts in this file fit 1 + (rcount - 1) x fcount: 1 + 5 x 8 = 41 here,
    // create(7, 9) gives 55 and create(4, 10) gives 31.
    EXPECT_EQ(info.rcount, 6);
    EXPECT_EQ(info.fcount, 8);
    EXPECT_EQ(info.warp_point_num, 41);
    EXPECT_EQ(info.cl_wres, 8);
    EXPECT_EQ(info.cl_hres, 8);
    // 8 x 8 cells give 9 x 9 = 81 points for each luminosity grid.
    EXPECT_EQ(info.cl_warp_point_num, 81);
    EXPECT_EQ(info.hl_warp_point_num, 81);
    EXPECT_EQ(info.wres, 0) << "written by a rectangular main warp only";
    EXPECT_EQ(info.enable_mask, 31);
    EXPECT_EQ(info.angle_shift, 0.125f);
    EXPECT_EQ(info.cl_hue_range, 0.25f);
    EXPECT_EQ(info.smooth_saturation, 1);
    EXPECT_EQ(data->m_color_space, 3);
    // 9 + 13 + 13 + 4 + 4 pinned points: centre and outer ring; corners and neutral column;
    // corners.
    EXPECT_EQ(info.pinned_point_num, 9);
    EXPECT_EQ(info.cl1_pinned_point_num, 13);
    EXPECT_EQ(info.cl2_pinned_point_num, 13);
    EXPECT_EQ(info.hl1_pinned_point_num, 4);
    EXPECT_EQ(info.hl2_pinned_point_num, 4);
    expect_buffers_match_warps(*data);

    // create_default leaves exactly one history item, the starting state, at index 0.
    ASSERT_EQ(data->m_history.size(), 1u);
    EXPECT_EQ(data->m_history_index, 0);
    const zem::HistoryItem& item = *data->m_history[0];
    EXPECT_EQ(item.label, "Empty state");
    EXPECT_EQ(item.warp->type, WarpType::Circular);
    EXPECT_EQ(item.warp->m_points.size(), 41u);
    EXPECT_EQ(item.cl2->type, WarpType::Cl2Surface);
    EXPECT_EQ(item.hl1->type, WarpType::Hl1Surface);
    EXPECT_EQ(item.hl2->m_points.size(), 81u);
}

TEST(RemapDataCreate, WarpStringsAreLoaded) {
    zem::SurfaceWarp main;
    // 12 x 12 cells give 169 points and 16 x 16 cells give 289, the counts the record must report.
    main.create(12, 12);
    move_point(main, 60, {0.3f, 0.7f});
    zem::ClSurfaceWarp cl1(0), cl2(1);
    cl1.create(16, 16);
    cl2.create(16, 16);
    move_point(cl2, 100, {0.2f, 0.4f});
    zem::HlSurfaceWarp hl1(0);
    hl1.create();
    move_point(hl1, 30, {0.45f, 0.1f});
    // The empty fifth string leaves the second hue/luminosity grid at its default.
    auto data = RemapData::create(main.save_to_string(), cl1.save_to_string(), cl2.save_to_string(),
                                  hl1.save_to_string(), "");
    EXPECT_EQ(data->m_warp->get_type(), WarpType::Surface);
    EXPECT_TRUE(same_points(*data->m_warp, main));
    EXPECT_TRUE(same_points(*data->m_cl1_warp, cl1));
    EXPECT_TRUE(same_points(*data->m_cl2_warp, cl2));
    EXPECT_TRUE(same_points(*data->m_hl1_warp, hl1));
    EXPECT_EQ(data->m_warp_data->type, zem::WT_SURFACE);
    EXPECT_EQ(data->m_warp_data->wres, 12);
    EXPECT_EQ(data->m_warp_data->warp_point_num, 169);
    EXPECT_EQ(data->m_warp_data->cl_wres, 16);
    EXPECT_EQ(data->m_warp_data->cl_warp_point_num, 289);
    expect_buffers_match_warps(*data);
}

TEST(RemapDataLoad, PairsShareOneSize) {
    // Strings that give the grids of a pair different sizes: the second grid takes the first
    // one's size (and keeps its mapping as well as it can), so the one count in the record
    // fits both point buffers.
    zem::ClSurfaceWarp cl2(1);
    cl2.create(16, 16);
    move_point(cl2, 82, {0.8f, 0.3f}); // point (14, 4), which the 8 x 8 grid samples
    zem::HlSurfaceWarp hl1(0);
    hl1.create(4, 4);
    // The first luminosity/saturation text is empty, so that grid is the default 8 x 8 and cl2's
    // 16 x 16 string is resampled down to 81 points; hl1 loads as 4 x 4 (25 points) and the empty
    // hl2 follows it.
    auto data = RemapData::create("", "", cl2.save_to_string(), hl1.save_to_string(), "");
    EXPECT_EQ(data->m_cl2_warp->get_point_num(), 81u);
    EXPECT_FALSE(data->m_cl2_warp->is_identity()) << "the mapping came along";
    EXPECT_EQ(data->m_hl2_warp->get_point_num(), 25u);
    EXPECT_EQ(data->m_warp_data->cl_warp_point_num, 81);
    EXPECT_EQ(data->m_warp_data->hl_warp_point_num, 25);
    expect_buffers_match_warps(*data);

    // Loading the first grid alone brings the second along.
    zem::ClSurfaceWarp cl1(0);
    cl1.create(12, 6);
    // 12 x 6 cells give 13 x 7 = 91 points; cl2 is resized to match, and the record count follows.
    data->load_cl_warp_from_str(cl1.save_to_string(), 0);
    EXPECT_EQ(data->m_cl2_warp->get_point_num(), 91u);
    EXPECT_EQ(data->m_warp_data->cl_warp_point_num, 91);
    expect_buffers_match_warps(*data);
    EXPECT_EQ(data->clone()->m_cl2_warp->get_point_num(), 91u);
}

TEST(RemapDataLoad, FreshDataGetsAZeroRecord) {
    // A default-constructed RemapData holds no record and no warps; load then makes a zeroed
    // record instead of the values create_default sets.
    RemapData data;
    EXPECT_FALSE(data.m_warp_data);
    EXPECT_FALSE(data.m_warp);
    EXPECT_EQ(data.m_color_space, 0);
    EXPECT_TRUE(data.m_history.empty());
    data.load("", "", "", "", "");
    ASSERT_TRUE(data.m_warp_data);
    EXPECT_EQ(data.m_warp_data->enable_mask, 0);
    EXPECT_EQ(data.m_warp_data->smooth_saturation, 0);
    EXPECT_EQ(data.m_warp_data->angle_shift, 0.0f);
    EXPECT_EQ(data.m_warp_data->cl_hue_range, 0.25f) << "written by the luminosity grids";
    EXPECT_EQ(data.m_warp->get_type(), WarpType::Circular);
    expect_buffers_match_warps(data);
    // load itself adds no history item; the one seen in DefaultGrade comes from create_default.
    EXPECT_TRUE(data.m_history.empty());
}

TEST(RemapDataLoad, SurfaceStringReplacesACircularMainWarp) {
    auto data = RemapData::create_default();
    zem::SurfaceWarp surface;
    surface.create(12, 8);
    // 12 x 8 cells give 13 x 9 = 117 points; the record type becomes 0 for the surface kind here
    // and 1 after the circular string below.
    data->load_warp_from_str(surface.save_to_string());
    EXPECT_EQ(data->m_warp->get_type(), WarpType::Surface);
    EXPECT_EQ(data->m_warp_data->type, 0);
    EXPECT_EQ(data->m_warp_points->size(), 13u * 9u);

    zem::CircularWarp circular;
    // create(4, 10) gives 1 + 3 x 10 = 31 points.
    circular.create(4, 10);
    data->load_warp_from_str(circular.save_to_string());
    EXPECT_EQ(data->m_warp->get_type(), WarpType::Circular);
    EXPECT_EQ(data->m_warp_data->type, 1);
    EXPECT_EQ(data->m_warp_points->size(), 31u);
}

TEST(RemapDataLoad, UnreadableMainStrings) {
    LogCapture log;
    // An undefined text keeps the main warp as it is.
    auto data = RemapData::create_default();
    move_point(*data->m_warp, 12, {0.3f, 0.3f});
    // Refreshes the main buffer so it holds the edited point before the failed load is tried.
    data->update_warp_points();
    const auto before = *data->m_warp_points;
    data->load_warp_from_str(k_garbage);
    EXPECT_TRUE(log.contains("load_lut_from_str: Undefined Warp type in the JSON string..."));
    EXPECT_TRUE(same_raw(*data->m_warp_points, before));

    // Without a main warp yet it becomes the default circular grid.
    RemapData fresh;
    fresh.load_warp_from_str(k_garbage);
    ASSERT_TRUE(fresh.m_warp);
    EXPECT_EQ(fresh.m_warp->get_type(), WarpType::Circular);
    EXPECT_EQ(fresh.m_warp_points->size(), 41u);

    // A rectangular text that its reader refuses (no cells) gives a new main warp its default
    // grid of that kind.
    std::vector<std::uint8_t> rec(4 + 12 * 9, 0);
    rec[0] = 0xFC;
    rec[1] = 0;
    rec[2] = 0;
    rec[3] = 8;
    RemapData other;
    other.load_warp_from_str(encode(rec));
    ASSERT_TRUE(other.m_warp);
    EXPECT_EQ(other.m_warp->get_type(), WarpType::Surface);
    EXPECT_EQ(other.m_warp_data->type, zem::WT_SURFACE);
    EXPECT_EQ(other.m_warp_points->size(), 81u);
}

TEST(RemapDataLoad, EmptyMainStringRebuildsTheDefaultOfTheCurrentKind) {
    zem::SurfaceWarp surface;
    surface.create(16, 16);
    move_point(surface, 100, {0.1f, 0.2f});
    auto data = RemapData::create(surface.save_to_string(), "", "", "", "");
    // An empty string rebuilds the default of the kind already loaded, the 8 x 8 surface here, not
    // the circular default, and drops the moved point.
    data->load_warp_from_str("");
    EXPECT_EQ(data->m_warp->get_type(), WarpType::Surface);
    EXPECT_EQ(data->m_warp->get_point_num(), 81u);
    EXPECT_TRUE(data->m_warp->is_identity());
}

TEST(RemapDataLoad, LuminosityStringOfTheOtherGridIsRejected) {
    LogCapture log;
    auto data = RemapData::create_default();
    move_point(*data->m_cl1_warp, 20, {0.3f, 0.2f});
    const auto kept = raw_of(*data->m_cl1_warp);
    zem::ClSurfaceWarp second(1);
    second.create(4, 4);
    // Slot 0 expects type 2, but the second grid's string has type 3; it is refused and logged,
    // and cl1 keeps both its points and its buffer.
    data->load_cl_warp_from_str(second.save_to_string(), 0);
    EXPECT_TRUE(same_raw(raw_of(*data->m_cl1_warp), kept));
    EXPECT_TRUE(same_raw(*data->m_cl1_warp_points, kept));
    EXPECT_TRUE(log.contains("load_cl_warp_from_str: warp type mismatch 3 != 2"));
    data->load_cl_warp_from_str(second.save_to_string(), 1);
    EXPECT_EQ(data->m_cl2_warp->get_type(), WarpType::Cl2Surface);
    // The pair takes its size from the grid whose string loaded, not from the one refused.
    EXPECT_EQ(data->m_cl2_warp->get_point_num(), 25u);
    EXPECT_EQ(data->m_cl1_warp->get_point_num(), 25u) << "takes the size of the intact grid";
    expect_buffers_match_warps(*data);
}

TEST(RemapDataLoad, EmptyHueLuminosityStringResetsTheGrid) {
    auto data = RemapData::create_default();
    data->m_hl2_warp->resize(12, 12, false);
    move_point(*data->m_hl2_warp, 40, {0.8f, 0.1f});
    // The empty text in slot 1 resets hl2 to the default 8 x 8 grid, with only its four corners 0,
    // 8, 72 and 80 pinned.
    data->load_hl_warp_from_str("", 1);
    EXPECT_EQ(data->m_hl2_warp->get_point_num(), 81u);
    EXPECT_TRUE(data->m_hl2_warp->is_identity());
    EXPECT_EQ(pins_of(*data->m_hl2_warp), (std::vector<zem::PinnedIndex>{0, 8, 72, 80}));
}

TEST(RemapDataLoad, UnreadableStringsNeverLeaveABufferEmpty) {
    LogCapture log;
    // Four bad texts: not a warp string, a two-byte header of type 4, a type-5 header naming a
    // zero size, and an undefined type 9; each goes into all five slots.
    const std::string texts[] = {k_garbage, encode({0xFC, 4}), encode({0xFC, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                                 encode({0xFC, 9, 8, 8})};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        RemapData data;
        data.load(text, text, text, text, text);
        expect_buffers_match_warps(data);
        for (int i = 0; i < 2; ++i) {
            // Every luminosity grid ends at the default 81 points, whichever text it was given.
            EXPECT_EQ(data.cl_warp_points(i)->size(), 81u);
            EXPECT_EQ(data.hl_warp_points(i)->size(), 81u);
        }
    }
    EXPECT_TRUE(log.contains("load_hl_warp_from_str: warp type undefined"));
    EXPECT_TRUE(log.contains("load_hl_warp_from_str: warp type mismatch 4 != 5"));
}

// A grid whose text is refused is named in one warning a person can read (the filter's host
// shows warnings on the terminal); a grid that loads says nothing.
TEST(RemapDataLoad, ADamagedGridIsNamedAsLeftOut) {
    LogCapture log;
    // The names follow load's argument order: main, cl1, cl2, hl1, hl2.
    const char* names[] = {"the main hue/saturation grid", "the luminosity/saturation grid 1",
                           "the luminosity/saturation grid 2", "the hue/luminosity grid 1",
                           "the hue/luminosity grid 2"};
    // Adds a text that is not valid base64 to each slot, next to the shared damaged cases.
    auto cases = damaged_test::damaged_strings();
    for (int slot = 0; slot < 5; ++slot)
        cases.push_back({"broken base64", slot, "@@@@not base64@@@@", ""});
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in slot " + std::to_string(c.slot));
        // The other four texts stay empty, which gives default grids that raise no warning.
        std::string texts[5];
        texts[c.slot] = c.text;
        // Only the log written by this one load is searched, starting from the log's length before
        // it.
        const std::size_t before = log.text().size();
        RemapData data;
        data.load(texts[0], texts[1], texts[2], texts[3], texts[4]);
        const std::string added = log.text().substr(before);
        for (int slot = 0; slot < 5; ++slot)
            EXPECT_EQ(added.find(std::string(names[slot]) + " is damaged and was left out") != std::string::npos,
                      slot == c.slot)
                << added;
    }
}

// A string that names a grid size but holds another number of points is damaged: it is left
// out with its warning, and the pair takes its size from the grid that loaded intact, whose
// mapping stays exactly its own (a 255 x 255 size taken from the damaged grid would resample
// the other into a pair the evaluators refuse).
TEST(RemapDataLoad, ADamagedGridNeverGivesItsPairItsSize) {
    struct damage {
        const char* name;
        int w, h;           // the size the header names
        std::size_t points; // the entries it holds
    };
    // Two headers whose point data does not fit the size they name: 255 x 255 with no entries, and
    // 8 x 8 (81 points expected) with 50.
    const damage damages[] = {{"255 x 255 without points", 255, 255, 0}, {"8 x 8 with 50 points", 8, 8, 50}};
    struct slot_case {
        const char* name;
        int damaged;  // 1, 2: luminosity/saturation; 3, 4: hue/luminosity
        const char* warning;
    };
    const slot_case slots[] = {
        {"first luminosity/saturation grid", 1, "the luminosity/saturation grid 1 is damaged and was left out"},
        {"second luminosity/saturation grid", 2, "the luminosity/saturation grid 2 is damaged and was left out"},
        {"first hue/luminosity grid", 3, "the hue/luminosity grid 1 is damaged and was left out"},
        {"second hue/luminosity grid", 4, "the hue/luminosity grid 2 is damaged and was left out"},
    };
    LogCapture log;
    for (const auto& d : damages) {
        for (const auto& c : slots) {
            SCOPED_TRACE(std::string(c.name) + ", " + d.name);
            const bool cl = c.damaged <= 2;
            // Slots 1 and 3 give index 0 and slots 2 and 4 give index 1; the type byte is 2 +
            // index for luminosity/saturation and 4 + index for hue/luminosity, the types the
            // loaders check.
            const int index = (c.damaged - 1) % 2;
            const auto type = static_cast<std::uint8_t>((cl ? 2 : 4) + index);
            // A 12-byte header (tag, type, width, height and eight more bytes) is followed by 12
            // bytes for each point entry.
            std::vector<std::uint8_t> rec = {zem::warp_string_tag, type, static_cast<std::uint8_t>(d.w),
                                             static_cast<std::uint8_t>(d.h), 0, 0, 0, 0, 0, 0, 0x80, 0x3E};
            rec.resize(rec.size() + 12 * d.points, 0);
            // The other grid of the pair: edited, in a size of its own.
            std::unique_ptr<zem::WarpBase> intact;
            if (cl)
                intact = std::make_unique<zem::ClSurfaceWarp>(static_cast<std::uint8_t>(1 - index));
            else
                intact = std::make_unique<zem::HlSurfaceWarp>(static_cast<std::uint8_t>(1 - index));
            // 12 x 10 cells give 143 points, the count expected for the whole pair below.
            intact->create(12, 10);
            move_point(*intact, 40, {0.42f, 0.61f});
            std::string texts[5];
            texts[c.damaged] = encode(rec);
            // The intact text goes into the pair's other slot: the next one for a first grid, the
            // previous one for a second.
            texts[index == 0 ? c.damaged + 1 : c.damaged - 1] = intact->save_to_string();

            const std::size_t before = log.text().size();
            const auto data = RemapData::create(texts[0], texts[1], texts[2], texts[3], texts[4]);
            EXPECT_NE(log.text().find(c.warning, before), std::string::npos);
            const zem::WarpBase* pair[2] = {cl ? static_cast<const zem::WarpBase*>(data->m_cl1_warp.get())
                                               : data->m_hl1_warp.get(),
                                            cl ? static_cast<const zem::WarpBase*>(data->m_cl2_warp.get())
                                               : data->m_hl2_warp.get()};
            EXPECT_TRUE(same_points(*pair[1 - index], *intact)) << "the intact grid keeps its own mapping";
            // The damaged slot's grid takes the intact grid's 143 points and stays identity.
            EXPECT_EQ(pair[index]->get_point_num(), intact->get_point_num());
            EXPECT_TRUE(pair[index]->is_identity());
            EXPECT_EQ(cl ? data->m_warp_data->cl_warp_point_num : data->m_warp_data->hl_warp_point_num, 143);
            expect_buffers_match_warps(*data);
            // Only the intact grid acts.
            EXPECT_EQ(data->get_enable_mask(), 1u << (index == 0 ? c.damaged + 1 : c.damaged - 1));
        }
    }
}

TEST(RemapDataBuffers, RecordHuesComeFromTheGrids) {
    auto data = RemapData::create_default();
    // These record values are overwritten when update_all_warp_points copies the grids into the
    // record.
    data->m_warp_data->cl_hue = 0.9f;
    data->m_warp_data->hl_hue = 0.8f;
    data->m_warp_data->cl_hue_range = 0.1f;
    data->m_cl1_warp->set_hue(0.3f);
    data->m_cl2_warp->set_hue(0.7f); // the second grid does not write the hue
    data->m_cl2_warp->set_hue_range(0.15f);
    data->m_hl1_warp->set_hue(0.4f);
    data->m_hl2_warp->set_hue(0.6f);
    data->update_all_warp_points();
    EXPECT_EQ(data->m_warp_data->cl_hue, 0.3f);
    EXPECT_EQ(data->m_warp_data->hl_hue, 0.4f);
    EXPECT_EQ(data->m_warp_data->cl_hue_range, 0.15f) << "both grids write the range; the second one last";
}

TEST(RemapDataBuffers, PinnedListsAreSixteenBitAndAscending) {
    zem::SurfaceWarp big;
    // 33 x 33 = 1089 points, so indices reach 1088, past what one byte holds.
    big.create(32, 32); // 1,089 points
    big.pin_edges(false);
    // After pin_edges(false) cleared the default pins, the points are pinned in scrambled order;
    // the list must come back ascending.
    for (int i : {300, 5, 1088, 700, 256})
        move_point(big, i, {0.5f, 0.5f});
    auto data = RemapData::create(big.save_to_string(), "", "", "", "");
    EXPECT_EQ(*data->m_pinned_idx, (std::vector<zem::PinnedIndex>{5, 256, 300, 700, 1088}));
    EXPECT_EQ(data->m_warp_data->pinned_point_num, 5);
}

TEST(RemapDataRaw, EveryKindRoundTripsThroughTheRecord) {
    // One record is shared by all four kinds, and each save_to_raw writes only its own fields: at
    // the end the type and main counts come from the circular grid and wres from the surface grid.
    zem::WarpDataRaw info = zem::WarpDataRaw::zeroed();
    std::vector<std::unique_ptr<zem::WarpBase>> sources;
    sources.push_back(std::make_unique<zem::SurfaceWarp>());
    sources.push_back(std::make_unique<zem::CircularWarp>());
    sources.push_back(std::make_unique<zem::ClSurfaceWarp>(0));
    sources.push_back(std::make_unique<zem::HlSurfaceWarp>(0));
    sources[0]->create(16, 16);
    sources[1]->create(7, 9);
    sources[2]->create(16, 16);
    sources[3]->create(16, 16);
    for (auto& s : sources) {
        SCOPED_TRACE(static_cast<int>(s->get_type()));
        const int n = static_cast<int>(s->get_point_num());
        // n - 1 is the last point and n / 2 a middle one: 288 and 144 on the 16 x 16 grids, 54 and
        // 27 on the 7 x 9 circular grid.
        move_point(*s, n - 1, {0.9f, 0.85f}); // index 288 on the 16 x 16 grids
        move_point(*s, n / 2, {0.35f, 0.6f});
        std::vector<zem::PointWarpRaw> buffer(s->get_point_num());
        std::vector<zem::PinnedIndex> list(s->get_pinned_point_num());
        s->save_to_raw(info, buffer.data(), list.data());
        EXPECT_EQ(list, pins_of(*s));

        std::unique_ptr<zem::WarpBase> target;
        if (s->get_type() == WarpType::Surface)
            target = std::make_unique<zem::SurfaceWarp>();
        else if (s->get_type() == WarpType::Circular)
            target = std::make_unique<zem::CircularWarp>();
        else if (s->get_type() == WarpType::Cl1Surface)
            target = std::make_unique<zem::ClSurfaceWarp>(0);
        else
            target = std::make_unique<zem::HlSurfaceWarp>(0);
        // Starts the target from a 3 x 3 grid so that the load must resize it from the record.
        target->create(3, 3);
        // With the list: exactly the listed pins, positions as they were, no interpolation.
        target->load_from_raw(info, buffer.data(), list.data());
        EXPECT_TRUE(same_points(*target, *s));
        EXPECT_EQ(target->is_identity(), s->is_identity());
        // Without a list: the pins of create stay.
        target->load_from_raw(info, buffer.data(), nullptr);
        EXPECT_TRUE(same_raw(raw_of(*target), buffer));
        auto fresh = target->clone();
        fresh->create(s->get_type() == WarpType::Circular ? 7 : 16, s->get_type() == WarpType::Circular ? 9 : 16);
        EXPECT_EQ(pins_of(*target), pins_of(*fresh));
    }
    EXPECT_EQ(info.type, zem::WT_CIRCLE);
    EXPECT_EQ(info.wres, 16);
    EXPECT_EQ(info.rcount, 7);
    EXPECT_EQ(info.fcount, 9);
    // 55 = 1 + 6 x 9 from create(7, 9); the luminosity grids saved after it did not overwrite
    // warp_point_num.
    EXPECT_EQ(info.warp_point_num, 55);
}

TEST(RemapDataRaw, SecondGridsTakeTheirHueAQuarterTurnOn) {
    zem::WarpDataRaw info;
    info.cl_hue = 0.9f;
    info.hl_hue = 0.5f;
    info.cl_hue_range = 0.2f;
    // 2 x 2 cells give 9 points; the zero-filled buffer is enough for the hue checks.
    info.cl_wres = info.cl_hres = info.hl_wres = info.hl_hres = 2;
    info.cl_warp_point_num = info.hl_warp_point_num = 9;
    std::vector<zem::PointWarpRaw> buffer(9);
    zem::ClSurfaceWarp cl1(0), cl2(1);
    zem::HlSurfaceWarp hl1(0), hl2(1);
    for (zem::WarpBase* w : std::initializer_list<zem::WarpBase*>{&cl1, &cl2, &hl1, &hl2})
        w->load_from_raw(info, buffer.data(), nullptr);
    EXPECT_EQ(cl1.get_hue(), 0.9f);
    // 0.9 + 0.25 = 1.15 wraps to 0.15, a rounded result, hence EXPECT_NEAR; for the second
    // hue/luminosity grid 0.5 + 0.25 = 0.75 is exact.
    EXPECT_NEAR(cl2.get_hue(), 0.15f, 1e-6f);
    EXPECT_EQ(cl2.get_hue_range(), 0.2f);
    EXPECT_EQ(hl1.get_hue(), 0.5f);
    EXPECT_EQ(hl2.get_hue(), 0.75f);
}

TEST(RemapDataRaw, LoadFromRawReplacesAMainWarpOfTheOtherKind) {
    auto data = RemapData::create_default();
    zem::SurfaceWarp surface;
    surface.create(4, 6);
    move_point(surface, 12, {0.2f, 0.3f});
    data->load_warp_from_str(surface.save_to_string());
    auto copy = RemapData::create_default();
    *copy->m_warp_data = *data->m_warp_data;
    *copy->m_warp_points = *data->m_warp_points;
    *copy->m_pinned_idx = *data->m_pinned_idx;
    // load_warp_from_raw has to build a surface warp from the record type instead of loading the
    // data into the circular one.
    copy->load_warp_from_raw();
    EXPECT_EQ(copy->m_warp->get_type(), WarpType::Surface);
    EXPECT_TRUE(same_points(*copy->m_warp, surface));
}

TEST(RemapDataMask, FilterKeepsOnlyWarpsThatMove) {
    auto data = RemapData::create_default();
    // All five default warps are identity, so nothing passes the filter, and get_enable_mask gives
    // 0 although the record mask is 31.
    EXPECT_EQ(data->filter_enable_mask(31), 0u);
    EXPECT_EQ(data->get_enable_mask(), 0u);
    move_point(*data->m_hl2_warp, 40, {0.5f, 0.3f});
    EXPECT_EQ(data->filter_enable_mask(31), 16u);
    // 15 leaves out bit 4, and hl2 (16) is the only warp that moved.
    EXPECT_EQ(data->filter_enable_mask(15), 0u);
    move_point(*data->m_warp, 3, {0.4f, 0.4f});
    move_point(*data->m_cl1_warp, 20, {0.3f, 0.3f});
    move_point(*data->m_cl2_warp, 20, {0.3f, 0.3f});
    move_point(*data->m_hl1_warp, 20, {0.3f, 0.3f});
    EXPECT_EQ(data->filter_enable_mask(0xFFFFFFFFu), 31u);
    // 0x2A has bits 1, 3 and 5; bit 5 belongs to no warp, so 0x0A remains (cl1 and hl1).
    EXPECT_EQ(data->filter_enable_mask(0x2Au), 0x0Au);
    data->m_warp_data->enable_mask = 0x13;
    // With all five warps moved, the record mask 0x13 passes unchanged.
    EXPECT_EQ(data->get_enable_mask(), 0x13u);
    RemapData empty;
    // A data without warps lets no bit through.
    EXPECT_EQ(empty.filter_enable_mask(31), 0u);
}

TEST(RemapDataTransform, BuiltFromTheRecordAndTheColourModel) {
    auto data = RemapData::create_default();
    data->m_color_space = 7; // HSL LOG
    data->m_warp_data->cl_hue = 0.2f;
    data->m_warp_data->hl_hue = 0.6f;
    data->m_warp_data->cl_hue_range = 0.1f;
    data->m_warp_data->smooth_saturation = 0;
    data->m_warp_data->angle_shift = 0.3f;
    const auto t = data->create_color_transform();
    // A colour space of 7 maps to hsl_log.
    EXPECT_EQ(t->get_color_space(), fenk::color::color_space::hsl_log);
    EXPECT_EQ(t->m_cl_hue, 0.2f);
    EXPECT_EQ(t->m_hl_hue, 0.6f);
    EXPECT_EQ(t->m_cl_hue_range, 0.1f);
    EXPECT_FALSE(t->m_smooth_saturation);
    EXPECT_EQ(t->m_angle_shift, 0.3f);
    // Any nonzero value turns smoothing on, not only 1.
    data->m_warp_data->smooth_saturation = 5;
    EXPECT_TRUE(data->create_color_transform()->m_smooth_saturation);
}
