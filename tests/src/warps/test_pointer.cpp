// Pointer operations of a warp: press, drag and release with the modifier keys, the rubber
// band, axis locks and the white-point snap, on the default 8 x 8 rectangular grid.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/circular_warp.h"
#include "src/surface_warp.h"
#include "warp_test_util.h"

using namespace warps_test;
using zem::pointer_alt;
using zem::pointer_control;
using zem::pointer_shift;

namespace {

// On the 8 x 8 grid points are 0.125 apart. Point 10 = (1, 1) at (0.125, 0.125), 11 = (2, 1),
// 20 = (2, 2), 21 = (3, 2), 22 = (4, 2).
constexpr float step = 0.125f;
// A point scale of 0.004 gives a pick radius of 0.048: cell centres then hit no point.
constexpr float small_scale = 0.004f;

// One pointer move: `speed` scales how far the drag carries the points, `axis_lock` 1 keeps only
// the x change and 2 only the y change, and `modifiers` go to `mouse_move` as they are. The
// defaults give a plain, full-speed, unlocked move.
struct Move {
    glm::vec2 pos;
    float speed = 1.0f;
    int axis_lock = 0;
    int modifiers = 0;
};

// One row of the pointer table: the starting selection and pick scale, the press, what must hold
// right after it, an optional move, then the release and what must hold after it. The rows below
// fill these fields by position, so reordering or inserting a field shifts every row.
struct PointerCase {
    std::string name;
    float point_scale;
    std::set<int> initial_selection;
    glm::vec2 press;
    int press_flags;
    int press_button;
    bool expect_down;
    std::set<int> selection_after_down;
    bool dragging_after_down;
    bool band_after_down;
    std::optional<Move> move;
    int release_flags;
    int release_button;
    bool expect_up;
    std::set<int> final_selection;
    // Moved positions expected after the release.
    std::vector<std::pair<int, glm::vec2>> expected_dst;
};

// Grid coordinates to plane position: `at(1, 1)` is (0.125, 0.125), point 10, and `at(4, 4)` is
// the centre point 40.
glm::vec2 at(int x, int y) {
    return {x * step, y * step};
}

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.name; }

// Parameterised fixture with no state of its own; every case builds its own grid.
class PointerTable : public ::testing::TestWithParam<PointerCase> {};

// A fresh default grid per case, so no selection, pin or moved point carries over between rows.
// The selection and pick scale are set before the press because the press reads both.
TEST_P(PointerTable, PressMoveRelease) {
    const PointerCase& c = GetParam();
    zem::SurfaceWarp warp;
    warp.create();
    select_only(warp, c.initial_selection);
    warp.set_point_scale(c.point_scale);

    // Whatever the press does, the band's start is the press position and its offset is zero;
    // `active` alone says whether a band opened.
    EXPECT_EQ(warp.mouse_down(c.press, c.press_button, c.press_flags), c.expect_down);
    EXPECT_EQ(warp.get_selection(), c.selection_after_down);
    EXPECT_EQ(warp.is_dragging(), c.dragging_after_down);
    EXPECT_EQ(warp.get_selection_rect().active, c.band_after_down);
    EXPECT_EQ(warp.get_selection_rect().start, c.press);
    EXPECT_EQ(warp.get_selection_rect().offset, glm::vec2(0.0f));

    // Without a move the release lands where the press did; with one it lands on the move's
    // position, so a band spans press to move.
    glm::vec2 release = c.press;
    if (c.move) {
        warp.mouse_move(c.move->pos, c.move->modifiers, c.move->speed, c.move->axis_lock);
        release = c.move->pos;
    }
    // The band is always closed after the release. Only the points listed in `expected_dst` are
    // checked; all others go unchecked.
    EXPECT_EQ(warp.mouse_up(release, c.release_button, c.release_flags), c.expect_up);
    EXPECT_EQ(warp.get_selection(), c.final_selection);
    EXPECT_FALSE(warp.get_selection_rect().active);
    for (const auto& [i, expected] : c.expected_dst)
        EXPECT_VEC2_NEAR(dst(warp, i), expected, 1e-6f) << "point " << i;
}

// (0.1875, 0.1875), half a step right and down of point 10. Its nearest points lie 0.0625 × √2 ≈
// 0.088 away, beyond the 0.048 pick radius of `small_scale`, so a press here opens a band.
const glm::vec2 cell_22 = at(1, 1) + glm::vec2(step / 2); // centre of the cell right/down of point 10

INSTANTIATE_TEST_SUITE_P(
    Grid8, PointerTable,
    ::testing::Values(
        PointerCase{"plain_press_selects_and_drags", 0.01f, {}, at(1, 1), 0, 0, true, {10}, true, false,
                    Move{at(1, 1) + glm::vec2(0.05f, 0.02f)}, 0, 0, true, {10},
                    {{10, at(1, 1) + glm::vec2(0.05f, 0.02f)}}},
        PointerCase{"press_on_unselected_point_replaces_selection", 0.01f, {20}, at(1, 1), 0, 0, true, {10}, true,
                    false, Move{at(1, 1) + glm::vec2(0.05f, 0.0f)}, 0, 0, true, {10},
                    {{10, at(1, 1) + glm::vec2(0.05f, 0.0f)}}},
        PointerCase{"press_on_selected_point_drags_whole_selection", 0.01f, {10, 20}, at(1, 1), 0, 0, true,
                    {10, 20}, true, false, Move{at(1, 1) + glm::vec2(0.03f, 0.04f)}, 0, 0, true, {10, 20},
                    {{10, at(1, 1) + glm::vec2(0.03f, 0.04f)}, {20, at(2, 2) + glm::vec2(0.03f, 0.04f)}}},
        PointerCase{"shift_press_adds_without_drag", 0.01f, {20}, at(1, 1), pointer_shift, 0, false, {10, 20},
                    false, false, Move{at(1, 1) + glm::vec2(0.05f, 0.05f)}, 0, 0, true, {10, 20},
                    {{10, at(1, 1)}, {20, at(2, 2)}}},
        PointerCase{"shift_press_on_selected_point_keeps_it", 0.01f, {10}, at(1, 1), pointer_shift, 0, false,
                    {10}, false, false, std::nullopt, 0, 0, true, {10}, {}},
        PointerCase{"alt_shift_press_deselects", 0.01f, {10, 20}, at(1, 1), pointer_alt | pointer_shift, 0, false,
                    {20}, false, false, std::nullopt, 0, 0, true, {20}, {}},
        PointerCase{"alt_shift_press_on_last_selected_point", 0.01f, {10}, at(1, 1), pointer_alt | pointer_shift,
                    0, false, {}, false, false, std::nullopt, 0, 0, false, {}, {}},
        PointerCase{"control_is_a_plain_press", 0.01f, {}, at(2, 2), pointer_control, 0, true, {20}, true, false,
                    Move{at(2, 2) + glm::vec2(-0.02f, 0.0f)}, 0, 0, true, {20},
                    {{20, at(2, 2) + glm::vec2(-0.02f, 0.0f)}}},
        PointerCase{"press_in_empty_space_opens_band", small_scale, {20}, cell_22, 0, 0, false, {}, false, true,
                    Move{at(3, 2) + glm::vec2(step / 2, step / 2)}, 0, 0, true, {20, 21}, {{20, at(2, 2)}}},
        PointerCase{"band_includes_its_bounds", small_scale, {}, cell_22, 0, 0, false, {}, false, true,
                    Move{at(2, 2)}, 0, 0, true, {20}, {}},
        PointerCase{"shift_band_adds_to_selection", small_scale, {0}, cell_22, pointer_shift, 0, false, {0}, false,
                    true, Move{at(3, 2) + glm::vec2(step / 2, step / 2)}, 0, 0, true, {0, 20, 21}, {}},
        PointerCase{"alt_band_removes_from_selection", small_scale, {20, 21, 22}, cell_22,
                    pointer_alt | pointer_shift, 0, false, {20, 21, 22}, false, true,
                    Move{at(3, 2) + glm::vec2(step / 2, step / 2)}, pointer_alt, 0, true, {22}, {}},
        PointerCase{"band_over_nothing_ends_empty", small_scale, {}, cell_22, 0, 0, false, {}, false, true,
                    Move{cell_22 + glm::vec2(0.01f, 0.01f)}, 0, 0, false, {}, {}},
        PointerCase{"press_beyond_the_plane_changes_nothing", small_scale, {20}, glm::vec2(1.2f, 0.5f), 0, 0,
                    false, {20}, false, false, std::nullopt, 0, 0, true, {20}, {}},
        PointerCase{"right_button_press_and_release", 0.01f, {20}, at(1, 1), 0, 1, false, {20}, false, false,
                    std::nullopt, 0, 1, false, {20}, {}},
        PointerCase{"middle_button_release_reports_true", 0.01f, {}, at(1, 1), 0, 2, false, {}, false, false,
                    std::nullopt, 0, 2, true, {}, {}},
        PointerCase{"axis_lock_2_changes_only_y", 0.01f, {}, at(1, 1), 0, 0, true, {10}, true, false,
                    Move{at(1, 1) + glm::vec2(0.05f, 0.03f), 1.0f, 2}, 0, 0, true, {10},
                    {{10, at(1, 1) + glm::vec2(0.0f, 0.03f)}}},
        PointerCase{"axis_lock_1_changes_only_x", 0.01f, {}, at(1, 1), 0, 0, true, {10}, true, false,
                    Move{at(1, 1) + glm::vec2(0.05f, 0.03f), 1.0f, 1}, 0, 0, true, {10},
                    {{10, at(1, 1) + glm::vec2(0.05f, 0.0f)}}},
        PointerCase{"modifier_keys_do_not_lock_an_axis", 0.01f, {}, at(1, 1), 0, 0, true, {10}, true, false,
                    Move{at(1, 1) + glm::vec2(0.05f, 0.03f), 1.0f, 0, pointer_shift | pointer_alt}, 0, 0, true,
                    {10}, {{10, at(1, 1) + glm::vec2(0.05f, 0.03f)}}},
        PointerCase{"speed_scales_the_drag", 0.01f, {}, at(1, 1), 0, 0, true, {10}, true, false,
                    Move{at(1, 1) + glm::vec2(0.08f, -0.04f), 0.25f}, 0, 0, true, {10},
                    {{10, at(1, 1) + glm::vec2(0.02f, -0.01f)}}},
        PointerCase{"drag_is_clamped_to_the_plane", 0.01f, {}, at(1, 1), 0, 0, true, {10}, true, false,
                    Move{glm::vec2(-0.5f, 1.5f)}, 0, 0, true, {10}, {{10, glm::vec2(0.0f, 1.0f)}}},
        // Points 10 and 11 lie 0.0625 either side of the press: the higher index wins.
        PointerCase{"pick_tie_goes_to_higher_index", 0.01f, {}, at(1, 1) + glm::vec2(step / 2, 0.0f), 0, 0, true,
                    {11}, true, false, std::nullopt, 0, 0, true, {11}, {}},
        // 0.05 from point 10 is outside the 0.048 pick radius.
        PointerCase{"press_just_outside_pick_radius", small_scale, {}, at(1, 1) + glm::vec2(0.05f, 0.0f), 0, 0,
                    false, {}, false, true, std::nullopt, 0, 0, false, {}, {}},
        PointerCase{"press_just_inside_pick_radius", small_scale, {}, at(1, 1) + glm::vec2(0.047f, 0.0f), 0, 0,
                    true, {10}, true, false, std::nullopt, 0, 0, true, {10}, {}}),
    [](const ::testing::TestParamInfo<PointerCase>& info) { return info.param.name; });

// Besides the dragged selection, the expected pins are the four corners 0, 8, 72 and 80 of the 9 ×
// 9 points.
TEST(Pointer, PressPinsTheWholeSelection) {
    zem::SurfaceWarp warp;
    warp.create();
    select_only(warp, {10, 20});
    // Point 20 is already selected, so the press keeps both points and pins both.
    ASSERT_TRUE(warp.mouse_down(at(2, 2), 0, 0));
    EXPECT_EQ(pinned_set(warp), (std::set<int>{0, 8, 10, 20, 72, 80}));
}

// The offset holds how much of the drag is already applied: after 0.05 the second move adds only
// (0.03, 0.01). Point 40 ends at its total of (0.08, 0.01), not 0.05 + 0.08.
TEST(Pointer, SuccessiveMovesApplyOnlyTheNewPartOfTheDrag) {
    zem::SurfaceWarp warp;
    warp.create();
    ASSERT_TRUE(warp.mouse_down(at(4, 4), 0, 0));
    warp.mouse_move(at(4, 4) + glm::vec2(0.05f, 0.0f), 0, 1.0f, 0);
    EXPECT_VEC2_NEAR(warp.get_selection_rect().offset, glm::vec2(0.05f, 0.0f), 1e-7f);
    warp.mouse_move(at(4, 4) + glm::vec2(0.08f, 0.01f), 0, 1.0f, 0);
    EXPECT_VEC2_NEAR(dst(warp, 40), at(4, 4) + glm::vec2(0.08f, 0.01f), 1e-6f);
    // The unpinned neighbours follow the dragged point.
    EXPECT_GT(dst(warp, 41).x, at(5, 4).x);
    EXPECT_TRUE(warp.mouse_up(at(4, 4), 0, 0));
    EXPECT_FALSE(warp.is_dragging());
}

// However far drags carry a point, it stays within the bound the warp-string readers accept,
// so an edited grid always saves to a text that loads again.
TEST(Pointer, DragsStayWithinTheStoredBound) {
    zem::SurfaceWarp warp;
    warp.create();
    ASSERT_TRUE(warp.mouse_down(at(4, 4), 0, 0));
    // The pointer stays on the plane's corner, but the offset (0.5, −0.5) times speed 1000
    // overshoots. Both coordinates stop exactly at the stored bound.
    warp.mouse_move(glm::vec2(1.0f, 0.0f), 0, 1000.0f, 0);
    EXPECT_EQ(dst(warp, 40), glm::vec2(zem::max_warp_coordinate, -zem::max_warp_coordinate));
    EXPECT_TRUE(warp.mouse_up(glm::vec2(1.0f, 0.0f), 0, 0));
    zem::SurfaceWarp loaded;
    // Exact equality: the saved text must carry the bound value back unchanged.
    ASSERT_TRUE(loaded.load_from_string(warp.save_to_string()));
    EXPECT_EQ(dst(loaded, 40), dst(warp, 40));
}

// The shift press in empty space opens a band and keeps {10}. The move records the offset but
// moves nothing, because no drag is active.
TEST(Pointer, MoveWithoutDragOnlyRecordsTheOffset) {
    zem::SurfaceWarp warp;
    warp.create();
    select_only(warp, {10});
    warp.set_point_scale(small_scale);
    EXPECT_FALSE(warp.mouse_down(cell_22, 0, pointer_shift)); // band, selection kept
    warp.mouse_move(cell_22 + glm::vec2(0.1f, 0.0f), 0, 1.0f, 0);
    EXPECT_VEC2_NEAR(warp.get_selection_rect().offset, glm::vec2(0.1f, 0.0f), 1e-7f);
    EXPECT_VEC2_NEAR(dst(warp, 10), at(1, 1), 0.0f);
}

// With nothing selected and no point hit, the move records no offset, unlike the band with a
// selection above.
TEST(Pointer, MoveWithEmptySelectionDoesNothing) {
    zem::SurfaceWarp warp;
    warp.create();
    warp.set_point_scale(small_scale);
    warp.mouse_down(cell_22, 0, 0);
    warp.mouse_move(cell_22 + glm::vec2(0.1f, 0.0f), 0, 1.0f, 0);
    EXPECT_EQ(warp.get_selection_rect().offset, glm::vec2(0.0f));
}

// The alt press lands on point 10's moved position, not its rest. It resets and unpins that point,
// clears the other selection {20} and starts no drag, so the grid is back at rest.
TEST(Pointer, AltPressResetsAMovedPoint) {
    zem::SurfaceWarp warp;
    warp.create();
    move_point(warp, 10, glm::vec2(0.15f, 0.14f));
    select_only(warp, {20});
    EXPECT_TRUE(warp.mouse_down(glm::vec2(0.15f, 0.14f), 0, pointer_alt));
    EXPECT_FALSE(warp.is_dragging());
    EXPECT_TRUE(warp.get_selection().empty()); // the press on another point cleared it
    EXPECT_VEC2_NEAR(dst(warp, 10), at(1, 1), 1e-7f);
    EXPECT_FALSE(warp.get_points()[10].pinned);
    EXPECT_TRUE(warp.is_identity());
}

// The same alt reset as above, but with `always_reset` the point ends pinned instead of unpinned.
TEST(Pointer, AltPressWithAlwaysResetPinsTheResetPoint) {
    zem::SurfaceWarp warp;
    warp.create();
    warp.set_always_reset(true);
    move_point(warp, 10, glm::vec2(0.15f, 0.14f));
    EXPECT_TRUE(warp.mouse_down(glm::vec2(0.15f, 0.14f), 0, pointer_alt));
    EXPECT_TRUE(warp.get_points()[10].pinned);
}

TEST(Pointer, WhitePointSnapPullsTheNeutralPointBackToRest) {
    struct SnapCase {
        const char* name;
        bool snap;
        std::set<int> selection;
        glm::vec2 move_to;
        glm::vec2 expected_centre;
    };
    // Point 40 rests here, so every case presses on it and drags it.
    const glm::vec2 c(0.5f, 0.5f);
    // The snap radius is 16 x 0.01 = 0.16.
    const SnapCase cases[] = {
        {"snap within radius", true, {40}, c + glm::vec2(0.1f, 0.05f), c},
        {"snap off", false, {40}, c + glm::vec2(0.1f, 0.05f), c + glm::vec2(0.1f, 0.05f)},
        {"beyond radius", true, {40}, c + glm::vec2(0.2f, 0.0f), c + glm::vec2(0.2f, 0.0f)},
        {"selection not all neutral", true, {10, 40}, c + glm::vec2(0.1f, 0.05f), c + glm::vec2(0.1f, 0.05f)},
    };
    // Within radius: the centre is 0.112 away from rest, under 0.16, and snaps back. Beyond
    // radius: 0.2 away, so it stays. With {10, 40} the snap needs every selected point to be
    // neutral, so nothing snaps.
    for (const auto& sc : cases) {
        SCOPED_TRACE(sc.name);
        zem::SurfaceWarp warp;
        warp.create();
        warp.set_white_point_snap(sc.snap);
        select_only(warp, sc.selection);
        ASSERT_TRUE(warp.mouse_down(c, 0, 0));
        warp.mouse_move(sc.move_to, 0, 1.0f, 0);
        EXPECT_VEC2_NEAR(dst(warp, 40), sc.expected_centre, 1e-6f);
    }
}

// The press is 0.02 right of point 40 and still picks it. The move aims it 0.07 from rest, within
// the snap radius, so it snaps back.
TEST(Pointer, SnappedDragRestartsFromTheRestPosition) {
    zem::SurfaceWarp warp;
    warp.create();
    warp.set_white_point_snap(true);
    const glm::vec2 press(0.52f, 0.5f); // picks the centre point 40
    ASSERT_TRUE(warp.mouse_down(press, 0, 0));
    warp.mouse_move(press + glm::vec2(0.05f, 0.0f), 0, 1.0f, 0);
    EXPECT_VEC2_NEAR(dst(warp, 40), glm::vec2(0.5f), 0.0f);
    // The offset became rest - start, unscaled: the next move continues from there.
    EXPECT_VEC2_NEAR(warp.get_selection_rect().offset, glm::vec2(-0.02f, 0.0f), 1e-7f);
    // The new part of the drag is 0.3 − (−0.02) = 0.32, so point 40 goes to 0.82, now 0.32 from
    // rest and beyond the snap radius.
    warp.mouse_move(press + glm::vec2(0.3f, 0.0f), 0, 1.0f, 0);
    EXPECT_VEC2_NEAR(dst(warp, 40), glm::vec2(0.5f + 0.32f, 0.5f), 1e-6f);
}

// In slice 0 the column x = 4 is the neutral column. The press selects its point, yet the drag
// leaves it at rest.
TEST(Pointer, ImmovablePointsDoNotMove) {
    zem::ClSurfaceWarp warp(0);
    warp.create();
    const int neutral = idx(4, 3);
    ASSERT_TRUE(warp.mouse_down(dst(warp, neutral), 0, 0));
    warp.mouse_move(dst(warp, neutral) + glm::vec2(0.05f, 0.05f), 0, 1.0f, 0);
    EXPECT_VEC2_NEAR(dst(warp, neutral), src(warp, neutral), 0.0f);
}

// With `keep_source` the rest position travels with the drag, so the point never differs from its
// own rest.
TEST(Pointer, KeepSourceMovesRestPositionsWithTheDrag) {
    zem::SurfaceWarp warp;
    warp.create();
    warp.set_keep_source(true);
    ASSERT_TRUE(warp.mouse_down(at(2, 2), 0, 0));
    warp.mouse_move(at(2, 2) + glm::vec2(0.03f, 0.0f), 0, 1.0f, 0);
    EXPECT_VEC2_NEAR(src(warp, 20), at(2, 2) + glm::vec2(0.03f, 0.0f), 1e-6f);
    EXPECT_VEC2_NEAR(dst(warp, 20), src(warp, 20), 0.0f);
}

// The circular centre is point 0. A 0.05 pull snaps back to rest, while 0.2 escapes the snap and
// leaves the grid moved.
TEST(Pointer, CircularCentreSnaps) {
    zem::CircularWarp warp;
    warp.create();
    warp.set_white_point_snap(true);
    ASSERT_TRUE(warp.mouse_down(glm::vec2(0.5f), 0, 0));
    EXPECT_EQ(warp.get_selection(), std::set<int>{0});
    warp.mouse_move(glm::vec2(0.55f, 0.5f), 0, 1.0f, 0);
    EXPECT_VEC2_NEAR(dst(warp, 0), glm::vec2(0.5f), 0.0f);
    warp.mouse_move(glm::vec2(0.7f, 0.5f), 0, 1.0f, 0);
    EXPECT_VEC2_NEAR(dst(warp, 0), glm::vec2(0.7f, 0.5f), 1e-6f);
    EXPECT_FALSE(warp.is_identity());
}

} // namespace
