// History items, the remap snapshot (export, import and its refusals) and clone.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "remap_test_util.h"
#include "src/circular_warp.h"
#include "src/color_mapper.h"
#include "src/history.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

using namespace remap_test;
using zem::RemapData;
using zem::WarpType;

namespace {

// Sizes the buffer from get_binary_size, because export_binary accepts only that exact length (see
// ExportRefusesAWrongSize); a failed export is reported, but the zero-filled buffer is still
// returned.
std::vector<char> export_all(const RemapData& data) {
    std::vector<char> bytes(data.get_binary_size());
    EXPECT_TRUE(data.export_binary(bytes.data(), bytes.size()));
    return bytes;
}

// Writes a 32-bit value in host byte order at a byte offset, the same way these tests read
// snapshot fields back with memcpy.
void put_i32(std::vector<char>& bytes, std::size_t at, std::int32_t v) {
    std::memcpy(bytes.data() + at, &v, 4);
}

// Offset of a record field inside the snapshot.
std::size_t field(std::size_t offset_in_record) {
    // The snapshot opens with an 8-byte header (a 4-byte tag, then a 4-byte version), so record
    // fields sit 8 bytes further on; with the 92-byte record the point buffers begin at byte 100.
    return 8 + offset_in_record;
}

// The grade's LUT through the CPU combiner: main, cl1, cl2, hl1, hl2.
std::vector<float> lattice(const RemapData& data, unsigned n = 17) {
    // The mappers go in the order the comment above lists; both sides of every lattice comparison
    // use this helper, so they are combined alike.
    zem::WarpCombiner combiner;
    combiner.add_mapper(data.m_warp.get());
    combiner.add_mapper(data.m_cl1_warp.get());
    combiner.add_mapper(data.m_cl2_warp.get());
    combiner.add_mapper(data.m_hl1_warp.get());
    combiner.add_mapper(data.m_hl2_warp.get());
    std::vector<float> out(zem::lut_data_size(n));
    const auto transform = data.create_color_transform();
    // Yields 17 samples per axis for the default n; the output is sized by lut_data_size so that
    // it holds what get_lut_data writes for that n.
    EXPECT_TRUE(combiner.get_lut_data(out.data(), n, *transform));
    return out;
}

bool same_floats(const std::vector<float>& a, const std::vector<float>& b) {
    // Compares bit patterns with memcmp, so the two lattices must agree to the last bit; 0.0 and
    // -0.0 would count as different.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// An edited grade: a 16 x 16 rectangular main warp with pins past index 255 (288 is the last
// corner, moved; 32 = 288 mod 256 stays unpinned), edited luminosity grids of other sizes,
// HSL LOG, non-default hues and settings.
std::shared_ptr<RemapData> edited_grade() {
    // 16 x 16 cells give 17 x 17 = 289 points, indices 0 to 288; 288 = 16 x 17 + 16 is the last
    // corner.
    zem::SurfaceWarp grid;
    grid.create(16, 16);
    auto data = RemapData::create(grid.save_to_string(), "", "", "", "");
    zem::WarpBase& main = *data->m_warp;
    move_point(main, 288, {0.93f, 0.96f});
    move_point(main, 270, {0.42f, 0.88f});
    move_point(main, 150, {0.55f, 0.47f});
    main.pin_edges(false); // unpins the corners 0, 16, 272 and 288
    auto pts = main.get_points();
    // Re-pins the moved corner after pin_edges cleared it, so the main pinned list holds an index
    // above 255 whose low byte, 32, names a point that is not pinned.
    pts[288].pinned = 1;
    main.set_points(pts);
    data->m_color_space = 7; // HSL LOG
    data->m_warp_data->smooth_saturation = 0;
    data->m_warp_data->angle_shift = 0.2f;
    data->m_warp_data->enable_mask = 0x1B;
    data->m_cl1_warp->set_hue(0.1f);
    data->m_cl1_warp->set_hue_range(0.2f);
    data->m_cl2_warp->set_hue(0.6f); // not what the record would give it (0.35)
    data->m_cl2_warp->set_hue_range(0.2f);
    data->m_hl1_warp->set_hue(0.3f);
    // The luminosity/saturation grids become 12 x 10 cells (13 x 11 = 143 points) and the
    // hue/luminosity grids 16 x 16 cells (289 points), so each pair's count differs from the main
    // grid's.
    data->m_cl1_warp->resize(12, 10, false);
    data->m_cl2_warp->resize(12, 10, false);
    data->m_cl2_warp->set_pin_neutral(false);
    move_point(*data->m_cl1_warp, 40, {0.2f, 0.35f});
    move_point(*data->m_cl2_warp, 70, {0.7f, 0.6f});
    data->m_hl1_warp->resize(16, 16, false);
    data->m_hl2_warp->resize(16, 16, false);
    move_point(*data->m_hl1_warp, 280, {0.6f, 0.5f});
    move_point(*data->m_hl2_warp, 100, {0.3f, 0.25f});
    data->m_hl2_warp->pin_edges(false);
    // Copies every warp into the record, the point buffers and the pinned lists, which the
    // snapshot and clone read.
    data->update_all_warp_points();
    return data;
}

void expect_same_grade(const RemapData& a, const RemapData& b) {
    EXPECT_TRUE(same_points(*a.m_warp, *b.m_warp));
    EXPECT_TRUE(same_points(*a.m_cl1_warp, *b.m_cl1_warp));
    EXPECT_TRUE(same_points(*a.m_cl2_warp, *b.m_cl2_warp));
    EXPECT_TRUE(same_points(*a.m_hl1_warp, *b.m_hl1_warp));
    EXPECT_TRUE(same_points(*a.m_hl2_warp, *b.m_hl2_warp));
    // Compares the whole record byte for byte, padding included.
    EXPECT_EQ(std::memcmp(a.m_warp_data.get(), b.m_warp_data.get(), sizeof(zem::WarpDataRaw)), 0);
    EXPECT_EQ(a.m_color_space, b.m_color_space);
}

} // namespace

TEST(HistoryItem, SnapshotsLabelAndTime) {
    auto data = RemapData::create_default();
    move_point(*data->m_hl1_warp, 30, {0.4f, 0.4f});
    const auto before = std::chrono::system_clock::now();
    // The item's time is in whole seconds since the epoch; each bracket is truncated to seconds
    // the same way, so a second boundary between the two clock reads still passes.
    const auto item = data->make_history_item("HUE/LUM1 Mouse Action");
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(item->label, "HUE/LUM1 Mouse Action");
    using std::chrono::seconds;
    EXPECT_GE(item->time, std::chrono::duration_cast<seconds>(before.time_since_epoch()).count());
    EXPECT_LE(item->time, std::chrono::duration_cast<seconds>(after.time_since_epoch()).count());
    ASSERT_TRUE(item->warp && item->cl1 && item->cl2 && item->hl1 && item->hl2);
    EXPECT_EQ(item->hl1->m_points[30].dst_x, 0.4f);
    // An item is a copy: later edits do not reach it, and it restores the grid exactly.
    move_point(*data->m_hl1_warp, 30, {0.6f, 0.6f});
    // The item keeps the 0.4 it was made with, although the live grid has just moved the same
    // point to 0.6.
    EXPECT_EQ(item->hl1->m_points[30].dst_x, 0.4f);
    ASSERT_TRUE(data->m_hl1_warp->load_snapshot(*item->hl1));
    EXPECT_EQ(data->m_hl1_warp->get_points()[30].dst_x, 0.4f);
}

TEST(RemapSnapshot, LengthOfTheDefaultGrade) {
    auto data = RemapData::create_default();
    // 365 points and 43 pinned points, the pinned lists at two bytes per entry.
    EXPECT_EQ(data->get_binary_size(), 100u + 16u * 365u + 2u * 43u);
    // 6026 = 100 + 16 x 365 + 2 x 43 = 100 + 5840 + 86, where 365 = 41 main points + 4 x 81 grid
    // points and 43 = 9 + 13 + 13 + 4 + 4 pins.
    EXPECT_EQ(data->get_binary_size(), 6026u);
    const auto bytes = export_all(*data);
    EXPECT_EQ(std::string(bytes.data(), 4), "KIRD");
    std::int32_t version = 0;
    std::memcpy(&version, bytes.data() + 4, 4);
    EXPECT_EQ(version, 1);
    // Bytes 8 to 99 are the record exactly as it is held in memory.
    EXPECT_EQ(std::memcmp(bytes.data() + 8, data->m_warp_data.get(), 92), 0);
    // The main point buffer follows the record; the lists close the snapshot.
    zem::PointWarpRaw first;
    // Each point takes 16 bytes, four floats; the first point of the default circular grid sits at
    // the centre, (0.5, 0.5).
    std::memcpy(&first, bytes.data() + 100, 16);
    EXPECT_EQ(first.src_x, 0.5f);
    EXPECT_EQ(first.dst_y, 0.5f);
    zem::PinnedIndex last_pin;
    // The final two bytes are the last entry of the second hue/luminosity grid's list; on its 9 x
    // 9 points the last corner is index 80.
    std::memcpy(&last_pin, bytes.data() + bytes.size() - 2, 2);
    EXPECT_EQ(last_pin, 80) << "last corner of the second hue/luminosity grid";
}

TEST(RemapSnapshot, ExportRefusesAWrongSize) {
    auto data = RemapData::create_default();
    // One byte longer than needed: export refuses both a larger and a smaller size, and accepts
    // only the exact one.
    std::vector<char> bytes(data->get_binary_size() + 1);
    EXPECT_FALSE(data->export_binary(bytes.data(), bytes.size()));
    EXPECT_FALSE(data->export_binary(bytes.data(), bytes.size() - 2));
    EXPECT_TRUE(data->export_binary(bytes.data(), bytes.size() - 1));
    // A default-constructed RemapData has no record or buffers, so its size is 0 and export
    // refuses any buffer.
    RemapData empty;
    EXPECT_EQ(empty.get_binary_size(), 0u);
    EXPECT_FALSE(empty.export_binary(bytes.data(), 100));
}

TEST(RemapSnapshot, ImportRoundTrip) {
    auto source = edited_grade();
    const auto bytes = export_all(*source);
    // Imports into a bare RemapData to show that import_binary makes the record, point buffers and
    // lists itself.
    RemapData target;
    ASSERT_TRUE(target.import_binary(bytes.data(), bytes.size()));
    EXPECT_EQ(std::memcmp(target.m_warp_data.get(), source->m_warp_data.get(), 92), 0);
    ASSERT_EQ(target.m_warp_points->size(), source->m_warp_points->size());
    EXPECT_EQ(std::memcmp(target.m_warp_points->data(), source->m_warp_points->data(),
                          source->m_warp_points->size() * 16),
              0);
    // Compared by value: pinned indices above 255 from edited_grade must survive the two-byte
    // entries.
    EXPECT_EQ(*target.m_pinned_idx, *source->m_pinned_idx);
    EXPECT_EQ(*target.m_hl2_pinned_idx, *source->m_hl2_pinned_idx);
    EXPECT_EQ(*target.m_cl2_pinned_idx, *source->m_cl2_pinned_idx);
    // Importing does not make warps.
    EXPECT_FALSE(target.m_warp);
}

TEST(RemapSnapshot, ImportRefusals) {
    auto data = RemapData::create_default();
    const auto good = export_all(*data);
    // The lists start after the 100 header and record bytes and 365 points of 16 bytes each, at
    // byte 5940; the main list comes first.
    const std::size_t pinned_start = 100 + 16 * 365;

    struct Case {
        const char* name;
        std::vector<char> bytes;
    };
    std::vector<Case> cases;
    // The truncations cover a header alone, a cut record, a record without buffers, and one byte
    // short; the cases after them add one byte over, another first tag byte and version 2.
    cases.push_back({"8 bytes", std::vector<char>(good.begin(), good.begin() + 8)});
    cases.push_back({"header and half a record", std::vector<char>(good.begin(), good.begin() + 50)});
    cases.push_back({"header and record only", std::vector<char>(good.begin(), good.begin() + 100)});
    cases.push_back({"one byte short", std::vector<char>(good.begin(), good.end() - 1)});
    auto longer = good;
    longer.push_back(0);
    cases.push_back({"one byte more", longer});
    auto tag = good;
    tag[0] = 'X';
    cases.push_back({"another tag", tag});
    auto v2 = good;
    put_i32(v2, 4, 2);
    cases.push_back({"version 2", v2});
    auto negative = good;
    // Overwrites the hue/luminosity point count inside the record with -81, found through offsetof
    // plus the 8 header bytes.
    put_i32(negative, field(offsetof(zem::WarpDataRaw, hl_warp_point_num)), -81);
    cases.push_back({"negative count", negative});
    auto out_of_range = good;
    const zem::PinnedIndex too_big = 41;
    // The main list has 9 entries, so entry 8, at byte offset 16, is its last; 41 is one past the
    // main grid's indices 0 to 40.
    std::memcpy(out_of_range.data() + pinned_start + 2 * 8, &too_big, 2); // last main pin
    cases.push_back({"pin past the grid", out_of_range});
    auto unordered = good;
    const zem::PinnedIndex zero = 0;
    // Entry 1 becomes 0, which cannot be greater than entry 0 as an ascending list needs.
    std::memcpy(unordered.data() + pinned_start + 2 * 1, &zero, 2);
    cases.push_back({"pins not ascending", unordered});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case imports into a default grade with one edited point, so a partial write to the
        // buffers would show against the export taken just before.
        auto target = RemapData::create_default();
        move_point(*target->m_warp, 10, {0.3f, 0.3f});
        target->update_all_warp_points();
        const auto before = export_all(*target);
        EXPECT_FALSE(target->import_binary(c.bytes.data(), c.bytes.size()));
        // Buffers and lists are untouched whatever the refusal.
        ASSERT_EQ(target->m_warp_points->size(), 41u);
        // From byte 100, that export holds the main point buffer, so this checks that all 41 main
        // points stayed as they were.
        EXPECT_EQ(std::memcmp(target->m_warp_points->data(), before.data() + 100, 41 * 16), 0);
        EXPECT_EQ(target->m_hl2_pinned_idx->size(), 4u);
    }
}

TEST(RemapSnapshot, CreateFromBinary) {
    auto source = edited_grade();
    const auto bytes = export_all(*source);
    auto copy = RemapData::create_from_binary(bytes.size(), bytes.data());
    EXPECT_FALSE(copy->m_warp) << "the warps are made by the raw loaders";
    // The colour space does not travel in the snapshot: the copy has 3 while the source used 7.
    EXPECT_EQ(copy->m_color_space, 3);
    EXPECT_TRUE(copy->m_history.empty());
    // 0x1B, set on the source, did travel, since it is a record field.
    EXPECT_EQ(copy->m_warp_data->enable_mask, 0x1B);

    // A refused snapshot gives the default grade.
    std::vector<char> junk(64, 'K');
    // 64 bytes of 'K' fail the import, and the factory falls back to the default grade with its
    // warps made.
    auto fallback = RemapData::create_from_binary(junk.size(), junk.data());
    ASSERT_TRUE(fallback->m_warp);
    EXPECT_EQ(fallback->m_warp->get_type(), WarpType::Circular);
    EXPECT_EQ(fallback->m_warp_data->type, zem::WT_CIRCLE);
    EXPECT_EQ(fallback->m_warp_data->enable_mask, 31);
    EXPECT_EQ(fallback->m_hl2_warp_points->size(), 81u);
    EXPECT_TRUE(fallback->m_history.empty());
    // A null pointer with a nonzero length is refused in the same way.
    auto null_bytes = RemapData::create_from_binary(200, nullptr);
    EXPECT_EQ(null_bytes->m_warp_points->size(), 41u);
}

TEST(RemapClone, EditedGradeMapsExactlyLikeItsSource) {
    auto source = edited_grade();
    // Checks the layout that edited_grade promises: 289 points, the far corner 288 pinned, and
    // neither 32 nor corner 0 pinned.
    ASSERT_EQ(source->m_warp->get_point_num(), 289u);
    ASSERT_TRUE(source->m_warp->get_points()[288].pinned);
    ASSERT_FALSE(source->m_warp->get_points()[32].pinned);
    ASSERT_FALSE(source->m_warp->get_points()[0].pinned);
    // Snapshot with the 16-bit lists: 100 + 16 x (289 + 2 x 143 + 2 x 289) + 2 x pins.
    const auto& info = *source->m_warp_data;
    const std::size_t pins = static_cast<std::size_t>(info.pinned_point_num + info.cl1_pinned_point_num +
                                                      info.cl2_pinned_point_num + info.hl1_pinned_point_num +
                                                      info.hl2_pinned_point_num);
    // 289 + 2 x 143 + 2 x 289 = 1153 points of 16 bytes each; the pinned counts are read from the
    // record, because the edits make them hard to count by hand.
    EXPECT_EQ(source->get_binary_size(), 100u + 16u * (289u + 2u * 143u + 2u * 289u) + 2u * pins);

    auto copy = source->clone();
    expect_same_grade(*source, *copy);
    EXPECT_EQ(copy->m_color_space, 7);
    EXPECT_TRUE(copy->m_history.empty());
    // The clone must map colours bit for bit like its source through the full five-grid combiner.
    EXPECT_TRUE(same_floats(lattice(*copy), lattice(*source)));
    EXPECT_EQ(copy->get_enable_mask(), source->get_enable_mask());
    // The grids' own settings came along.
    EXPECT_EQ(copy->m_cl2_warp->get_hue(), 0.6f);
    EXPECT_EQ(copy->m_cl1_warp->get_hue_range(), 0.2f);
    EXPECT_EQ(copy->m_hl1_warp->get_hue(), 0.3f);
    EXPECT_FALSE(copy->m_cl2_warp->get_pin_neutral());
    EXPECT_TRUE(copy->m_cl1_warp->get_pin_neutral());
    EXPECT_FALSE(copy->m_hl2_warp->get_edges_pinned());
    // The main warp is the rectangular kind here, so its edge setting is read through GenericWarp.
    EXPECT_FALSE(dynamic_cast<zem::GenericWarp&>(*copy->m_warp).get_edges_pinned());
    // ... so that a reset behaves on both sides alike.
    source->m_hl2_warp->reset();
    copy->m_hl2_warp->reset();
    // The reset compares behaviour that depends on settings the clone copied, such as the edge
    // pinning that edited_grade turned off on hl2.
    EXPECT_TRUE(same_points(*source->m_hl2_warp, *copy->m_hl2_warp));

    // Independent: edits of either side do not reach the other.
    const auto copy_lattice = lattice(*copy);
    move_point(*source->m_warp, 100, {0.1f, 0.9f});
    source->m_cl1_warp->reset();
    source->update_all_warp_points();
    EXPECT_TRUE(same_floats(lattice(*copy), copy_lattice));
    const auto source_lattice = lattice(*source);
    move_point(*copy->m_hl1_warp, 5, {0.2f, 0.2f});
    // Changes a record field only on the copy; the source keeps its 0.2 only if the two records
    // are separate objects.
    copy->m_warp_data->angle_shift = 0.0f;
    EXPECT_TRUE(same_floats(lattice(*source), source_lattice));
    EXPECT_EQ(source->m_warp_data->angle_shift, 0.2f);
}

TEST(RemapClone, CircularGradeKeepsItsMixFunction) {
    auto source = RemapData::create_default();
    source->m_color_space = 7;
    // The mix function belongs to the circular warp itself, so it has to come across in the clone.
    source->m_warp->set_mix_func(zem::WarpMixFunc::CubeRoot);
    move_point(*source->m_warp, 12, {0.62f, 0.3f});
    move_point(*source->m_warp, 28, {0.2f, 0.66f});
    source->m_warp->pin_edges(false);
    move_point(*source->m_cl2_warp, 30, {0.25f, 0.4f});
    source->update_all_warp_points();
    auto copy = source->clone();
    expect_same_grade(*source, *copy);
    EXPECT_EQ(dynamic_cast<zem::CircularWarp&>(*copy->m_warp).get_mix_func(), zem::WarpMixFunc::CubeRoot);
    EXPECT_TRUE(same_floats(lattice(*copy), lattice(*source)));
    EXPECT_EQ(copy->m_warp->is_identity(), source->m_warp->is_identity());
}

TEST(RemapClone, CloneOfACloneAndOfTheDefault) {
    auto source = RemapData::create_default();
    auto copy = source->clone();
    expect_same_grade(*source, *copy);
    // A grid without any pin has an empty list.
    source->m_hl1_warp->pin_edges(false);
    source->update_all_warp_points();
    ASSERT_TRUE(source->m_hl1_pinned_idx->empty());
    copy = source->clone();
    EXPECT_EQ(copy->m_hl1_warp->get_pinned_point_num(), 0u);
    expect_same_grade(*source, *copy);
    auto again = copy->clone();
    expect_same_grade(*source, *again);
    // Dropping hl1's four pins shortens the snapshot by 2 bytes each: 6026 - 8 = 6018.
    EXPECT_EQ(again->get_binary_size(), 6026u - 2u * 4u);
}

TEST(HistoryItem, SnapshotsRestoreOnlyTheirOwnKind) {
    auto data = RemapData::create_default();
    move_point(*data->m_cl2_warp, 20, {0.3f, 0.6f});
    const auto item = data->make_history_item("LUM/SAT2 Mouse Action");
    ASSERT_EQ(item->cl2->type, WarpType::Cl2Surface);
    const auto before = data->m_cl1_warp->get_points();
    // The first luminosity/saturation grid refuses a snapshot of type Cl2Surface and leaves its
    // points unchanged.
    EXPECT_FALSE(data->m_cl1_warp->load_snapshot(*item->cl2));
    EXPECT_EQ(data->m_cl1_warp->get_points()[20].dst_x, before[20].dst_x);
    auto other = RemapData::create_default();
    EXPECT_TRUE(other->m_cl2_warp->load_snapshot(*item->cl2));
    EXPECT_TRUE(same_points(*other->m_cl2_warp, *data->m_cl2_warp));
}
