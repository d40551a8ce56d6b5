// Selection operations, nearest-point queries and the point tools (rotate, smooth, saturate,
// contrast, average, set points) with their working set.
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "src/circular_warp.h"
#include "src/surface_warp.h"
#include "warp_test_util.h"

using namespace warps_test;

namespace {

// The float nearest a quarter turn in radians, passed as the angle to rotate.
constexpr float k_half_pi = 1.5707964f;
// Centre of the unit square: the tests expect rotate and saturate to work about this point.
const glm::vec2 k_c(0.5f, 0.5f);

// Quarter turn counter-clockwise about (0.5, 0.5). For example, (0.125, 0.125) maps to (0.5 +
// 0.375, 0.5 - 0.375) = (0.875, 0.125).
glm::vec2 rotated_quarter(glm::vec2 p) {
    return {0.5f - (p.y - 0.5f), 0.5f + (p.x - 0.5f)};
}

// A created grid has 9 by 9 = 81 points, so inverting a selection of two points leaves 79.
TEST(Selection, SelectAllInvertClear) {
    zem::SurfaceWarp warp;
    warp.create();
    warp.select_all();
    EXPECT_EQ(warp.get_selection().size(), 81u);
    select_only(warp, {0, 1});
    warp.invert_selection();
    const auto inv = warp.get_selection();
    EXPECT_EQ(inv.size(), 79u);
    EXPECT_FALSE(inv.contains(0));
    EXPECT_FALSE(inv.contains(1));
    EXPECT_TRUE(inv.contains(80));
    warp.clear_selection();
    EXPECT_TRUE(warp.get_selection().empty());
}

TEST(Selection, SelectAndDeselectByPosition) {
    zem::SurfaceWarp warp;
    warp.create();
    warp.set_point_scale(0.004f); // pick radius 0.048
    // This position lies about 0.007 from point 10 at (0.125, 0.125), well inside the radius.
    warp.select_point(glm::vec2(0.13f, 0.12f));
    EXPECT_EQ(warp.get_selection(), std::set<int>{10});
    // The cell centre is about 0.088 from its four corners, outside the radius. The earlier pick
    // stays, so selecting adds to the selection rather than replacing it.
    warp.select_point(glm::vec2(0.1875f, 0.1875f)); // a cell centre: nothing picked
    EXPECT_EQ(warp.get_selection(), std::set<int>{10});
    // The nearest point, (0.25, 0.25), is about 0.071 away, beyond 0.048.
    warp.deselect_point(glm::vec2(0.3f, 0.3f)); // nothing picked
    EXPECT_EQ(warp.get_selection(), std::set<int>{10});
    warp.deselect_point(glm::vec2(0.125f, 0.125f));
    EXPECT_TRUE(warp.get_selection().empty());
}

// A warp that was never created has no points, so select_all selects nothing and a press picks
// nothing.
TEST(Selection, EmptyWarpHasNoPoints) {
    zem::SurfaceWarp warp;
    EXPECT_EQ(warp.get_point_num(), 0u);
    EXPECT_EQ(warp.get_pinned_point_num(), 0u);
    EXPECT_TRUE(warp.get_points().empty());
    EXPECT_TRUE(warp.is_identity());
    warp.select_all();
    EXPECT_TRUE(warp.get_selection().empty());
    EXPECT_FALSE(warp.mouse_down(glm::vec2(0.5f), 0, 0));
}

TEST(NearestPoint, LowestIndexWinsATieAndFarPositionsGiveZero) {
    zem::SurfaceWarp warp;
    warp.create();
    // Midway between points 10 and 11: the pick radius prefers 11, this query 10.
    EXPECT_EQ(warp.get_nearest_point_index(glm::vec2(0.1875f, 0.125f)), 10u);
    EXPECT_EQ(warp.get_nearest_point_position(glm::vec2(0.1875f, 0.125f)), glm::vec2(0.125f, 0.125f));
    // The nearest grid point to (0.74, 0.9) is (0.75, 0.875), which is column 6, row 7.
    EXPECT_EQ(warp.get_nearest_point_index(glm::vec2(0.74f, 0.9f)), static_cast<unsigned>(idx(6, 7)));
    // Every point lies 1.0 or more away.
    EXPECT_EQ(warp.get_nearest_point_index(glm::vec2(3.0f, 3.0f)), 0u);
    EXPECT_EQ(warp.get_nearest_point_position(glm::vec2(3.0f, 3.0f)), glm::vec2(0.0f, 0.0f));
}

// move_point pins point 10 and moves it through set_points, and the nearest-point queries follow
// its moved position.
TEST(NearestPoint, UsesMovedPositions) {
    zem::SurfaceWarp warp;
    warp.create();
    move_point(warp, 10, glm::vec2(0.61f, 0.62f));
    EXPECT_EQ(warp.get_nearest_point_index(glm::vec2(0.61f, 0.62f)), 10u);
    EXPECT_EQ(warp.get_nearest_point_position(glm::vec2(0.61f, 0.62f)), glm::vec2(0.61f, 0.62f));
    // The old rest spot of point 10 now answers with another point.
    EXPECT_NE(warp.get_nearest_point_index(glm::vec2(0.125f, 0.125f)), 10u);
}

// Working set of the point tools, shown with a quarter-turn rotation: which points turn, and
// the selection is the same afterwards.
struct WorkingSetCase {
    const char* name;
    // Passed to the tool as its selected-only flag.
    bool selected_only;
    // Passed to the tool as its pinned-only flag.
    bool pinned_only;
    std::set<int> selection;
    std::set<int> expected_turned; // empty set with `all` = every point
    bool all;
};

TEST(PointTools, WorkingSet) {
    const std::set<int> corners{0, 8, 72, 80};
    // The last case shows that a fresh grid pins exactly its four corners. Pinned-only therefore
    // widens the working set by the corners and never by unpinned points.
    const WorkingSetCase cases[] = {
        {"every point", false, false, {}, {}, true},
        {"every point despite a selection", false, false, {10}, {}, true},
        {"selected only", true, false, {10, 11}, {10, 11}, false},
        {"selected only, empty selection", true, false, {}, {}, false},
        {"selected and pinned", true, true, {10}, {0, 8, 10, 72, 80}, false},
        {"selected only and pinned, empty selection", true, true, {}, {}, false},
        {"pinned only adds the pinned points to the selection", false, true, {10}, {0, 8, 10, 72, 80}, false},
        {"pinned only without selection", false, true, {}, corners, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zem::SurfaceWarp warp;
        warp.create();
        select_only(warp, c.selection);
        const auto before = warp.get_points();
        warp.rotate(k_half_pi, c.selected_only, c.pinned_only);
        // The tools work on a copy of the working set: the selection the user made is unchanged.
        EXPECT_EQ(warp.get_selection(), c.selection);
        for (int i = 0; i < 81; ++i) {
            const glm::vec2 rest(before[i].src_x, before[i].src_y);
            if (c.all || c.expected_turned.contains(i)) {
                EXPECT_VEC2_NEAR(dst(warp, i), rotated_quarter(rest), 1e-6f) << "point " << i;
                // Every point a tool moves comes out pinned.
                EXPECT_TRUE(warp.get_points()[i].pinned) << "point " << i;
            } else if (!warp.get_points()[i].pinned) {
                // Unpinned points follow the turned corners; the others stay where they were.
            } else {
                // Pinned points outside the working set must stay exactly at rest (zero
                // tolerance).
                EXPECT_VEC2_NEAR(dst(warp, i), rest, 0.0f) << "point " << i;
            }
        }
        // An empty working set must leave the whole warp untouched, so it is still the identity.
        if (!c.all && c.expected_turned.empty()) {
            EXPECT_TRUE(warp.is_identity());
        }
    }
}

TEST(PointTools, EmptySelectedOnlyRunDoesNotUpdate) {
    zem::SurfaceWarp warp;
    warp.create();
    move_point(warp, 10, glm::vec2(0.2f, 0.2f));
    // From now on an update would copy moved positions into rest positions.
    warp.set_keep_source(true);
    const auto base = warp.get_points();
    warp.smooth(base, 0.5f, true, false);
    // The pinned-only flag set together with selected-only does not widen an empty selection here
    // either.
    warp.saturate(base, 0.5f, true, true);
    warp.rotate(0.3f, true, false);
    // The rest position still holds the original 0.125. None of the three tools ran an update,
    // since with keep_source an update would have copied 0.2 into it.
    EXPECT_VEC2_NEAR(src(warp, 10), glm::vec2(0.125f), 0.0f);
    warp.average_selected_points(); // updates even with an empty selection
    EXPECT_VEC2_NEAR(src(warp, 10), glm::vec2(0.2f), 0.0f);
}

TEST(PointTools, RotateSelectionForwardAndBack) {
    zem::SurfaceWarp warp;
    warp.create();
    select_only(warp, {10});
    warp.rotate_selection_forward();
    const glm::vec2 d = glm::vec2(0.125f) - k_c;
    // r = 0.375 * sqrt(2), about 0.530, is the distance of point 10 from the centre.
    const float r = std::sqrt(d.x * d.x + d.y * d.y);
    const float a = std::atan2(d.y, d.x) + 0.39f;
    EXPECT_VEC2_NEAR(dst(warp, 10), k_c + r * glm::vec2(std::cos(a), std::sin(a)), 1e-6f);
    EXPECT_TRUE(warp.get_points()[10].pinned);
    EXPECT_EQ(warp.get_selection(), std::set<int>{10});
    warp.rotate_selection_back();
    EXPECT_VEC2_NEAR(dst(warp, 10), glm::vec2(0.125f), 1e-6f);
}

TEST(PointTools, SmoothBlendsBaseTowardsRest) {
    zem::SurfaceWarp warp;
    warp.create();
    move_point(warp, 10, glm::vec2(0.3f, 0.2f));
    // The base is the snapshot the tool recomputes from, so repeated calls with a slider's
    // strength replace one another.
    auto base = warp.get_points();
    select_only(warp, {10, 40});
    warp.smooth(base, 0.25f, true, false);
    // 0.75 * base + 0.25 * rest
    EXPECT_VEC2_NEAR(dst(warp, 10), glm::vec2(0.75f * 0.3f + 0.25f * 0.125f, 0.75f * 0.2f + 0.25f * 0.125f), 1e-6f);
    EXPECT_TRUE(warp.get_points()[10].pinned);
    EXPECT_FALSE(warp.get_points()[40].pinned); // pins unchanged
    // Recomputing from the same base with another strength does not accumulate.
    warp.smooth(base, 1.0f, true, false);
    // At strength 1 the blend is all rest, so point 10 returns to (0.125, 0.125).
    EXPECT_VEC2_NEAR(dst(warp, 10), glm::vec2(0.125f), 1e-6f);
}

// The base has 81 entries only when it matches the grid. A base of 20 or 200 entries must leave
// every tool a no-op.
TEST(PointTools, BaseOfAnotherLengthIsRefused) {
    zem::SurfaceWarp warp;
    warp.create();
    move_point(warp, 10, glm::vec2(0.3f, 0.2f));
    const auto before = warp.get_points();
    std::vector<zem::PointWarp> short_base(before.begin(), before.begin() + 20);
    std::vector<zem::PointWarp> long_base = before;
    long_base.resize(200);
    for (const auto* base : {&short_base, &long_base}) {
        warp.smooth(*base, 0.5f, false, false);
        warp.saturate(*base, 0.5f, false, false);
        // A fresh ClSurfaceWarp(0) also ignores a base of the wrong length for saturate and
        // contrast, so it stays the identity.
        zem::ClSurfaceWarp cl(0);
        cl.create();
        cl.saturate(*base, 0.5f, false, false);
        cl.contrast(*base, 0.5f, false, false);
        EXPECT_TRUE(cl.is_identity());
    }
    // Point 10 keeps its moved (0.3, 0.2) as well, with zero tolerance.
    for (int i = 0; i < 81; ++i)
        EXPECT_VEC2_NEAR(dst(warp, i), glm::vec2(before[i].dst_x, before[i].dst_y), 0.0f);
}

TEST(PointTools, SaturateMainWarp) {
    zem::SurfaceWarp warp;
    warp.create();
    auto base = warp.get_points();
    // Full strength: every point but the centre goes onto the circle of radius 0.5.
    warp.saturate(base, 1.0f, false, false);
    const glm::vec2 d = glm::vec2(0.125f) - k_c;
    const glm::vec2 dir = d / std::sqrt(d.x * d.x + d.y * d.y);
    // Point 10 starts about 0.530 from the centre and is pulled in along its own direction to
    // exactly 0.5.
    EXPECT_VEC2_NEAR(dst(warp, 10), k_c + 0.5f * dir, 1e-6f);
    // Column 8, row 4 rests at (1.0, 0.5), already on the circle, so it does not move.
    EXPECT_VEC2_NEAR(dst(warp, idx(8, 4)), glm::vec2(1.0f, 0.5f), 1e-6f);
    EXPECT_VEC2_NEAR(dst(warp, 40), k_c, 0.0f);
    // The centre has no direction to push along at positive strength, so it is neither moved nor
    // pinned.
    EXPECT_FALSE(warp.get_points()[40].pinned); // left alone
    EXPECT_TRUE(warp.get_points()[10].pinned);

    // Negative strength pulls every point towards the centre, the centre included.
    zem::SurfaceWarp neg;
    neg.create();
    neg.saturate(base, -0.5f, false, false);
    // -0.5 moves each point halfway to the centre: 0.5 + 0.5 * (0.125 - 0.5) = 0.3125.
    EXPECT_VEC2_NEAR(dst(neg, 10), glm::vec2(0.3125f), 1e-6f);
    EXPECT_TRUE(neg.get_points()[40].pinned);
    EXPECT_EQ(neg.get_pinned_point_num(), 81u);
}

TEST(PointTools, SaturateFromACentredBasePointGivesNoNaN) {
    zem::SurfaceWarp warp;
    warp.create();
    const auto base = warp.get_points(); // point 40 rests on the centre
    move_point(warp, 40, glm::vec2(0.6f, 0.5f));
    select_only(warp, {40});
    // Point 40's base lies on the centre, so a positive push has no direction even though its
    // current spot is off-centre.
    warp.saturate(base, 0.5f, true, false);
    // No direction to push along: the point is pulled to the centre.
    EXPECT_VEC2_NEAR(dst(warp, 40), k_c, 0.0f);
    for (const auto& p : warp.get_points()) {
        EXPECT_FALSE(std::isnan(p.dst_x));
        EXPECT_FALSE(std::isnan(p.dst_y));
    }
}

// HlSurfaceWarp(0) saturates along x only: each coordinate blends towards its own edge by the
// strength.
TEST(PointTools, SaturateLuminosityGrid) {
    zem::HlSurfaceWarp warp(0);
    warp.create();
    const auto base = warp.get_points();
    warp.saturate(base, 0.5f, false, false);
    // Left half towards x = 0, right half towards x = 1, neutral column (dst_x 0.5) untouched.
    EXPECT_VEC2_NEAR(dst(warp, idx(1, 3)), glm::vec2(0.0625f, 0.375f), 1e-6f);
    // Base x 0.75 blends halfway to 1, giving 0.875.
    EXPECT_VEC2_NEAR(dst(warp, idx(6, 3)), glm::vec2(0.875f, 0.375f), 1e-6f);
    EXPECT_FALSE(warp.get_points()[idx(4, 3)].pinned);
    EXPECT_TRUE(warp.get_points()[idx(6, 3)].pinned);

    zem::HlSurfaceWarp neg(0);
    neg.create();
    neg.saturate(base, -1.0f, false, false);
    // Strength -1 pulls x all the way to the neutral 0.5.
    EXPECT_VEC2_NEAR(dst(neg, idx(1, 3)), glm::vec2(0.5f, 0.375f), 1e-6f);
    EXPECT_EQ(neg.get_pinned_point_num(), 81u);
}

// HlSurfaceWarp(1) applies contrast along y. Row 1 (y 0.125) moves halfway to 0, giving 0.0625,
// and row 6 (y 0.75) moves halfway to 1, giving 0.875.
TEST(PointTools, ContrastHueLuminosityGrid) {
    zem::HlSurfaceWarp warp(1);
    warp.create();
    const auto base = warp.get_points();
    warp.contrast(base, 0.5f, false, false);
    EXPECT_VEC2_NEAR(dst(warp, idx(2, 1)), glm::vec2(0.25f, 0.0625f), 1e-6f);
    EXPECT_VEC2_NEAR(dst(warp, idx(2, 6)), glm::vec2(0.25f, 0.875f), 1e-6f);
    EXPECT_FALSE(warp.get_points()[idx(2, 4)].pinned); // mid row left alone
    EXPECT_VEC2_NEAR(dst(warp, idx(2, 4)), glm::vec2(0.25f, 0.5f), 1e-6f);

    zem::HlSurfaceWarp neg(1);
    neg.create();
    neg.contrast(base, -0.5f, false, false);
    // At -0.5, row 0 (y 0) moves halfway to 0.5, giving 0.25.
    EXPECT_VEC2_NEAR(dst(neg, idx(2, 0)), glm::vec2(0.25f, 0.25f), 1e-6f);
    EXPECT_EQ(neg.get_pinned_point_num(), 81u);
}

TEST(PointTools, AverageSelectedPoints) {
    zem::SurfaceWarp warp;
    warp.create();
    select_only(warp, {10, 12});
    warp.average_selected_points();
    // The mean of (0.125, 0.125) and (0.375, 0.125) is (0.25, 0.125), and both selected points are
    // moved onto it.
    EXPECT_VEC2_NEAR(dst(warp, 10), glm::vec2(0.25f, 0.125f), 1e-7f);
    EXPECT_VEC2_NEAR(dst(warp, 12), glm::vec2(0.25f, 0.125f), 1e-7f);
    EXPECT_TRUE(warp.get_points()[12].pinned);

    // A single selected point averages to its own rest position, yet it is still pinned.
    zem::SurfaceWarp one;
    one.create();
    select_only(one, {30});
    one.average_selected_points();
    EXPECT_VEC2_NEAR(dst(one, 30), src(one, 30), 0.0f);
    EXPECT_TRUE(one.get_points()[30].pinned);
}

TEST(PointTools, PinAllPoints) {
    zem::CircularWarp warp;
    warp.create();
    warp.pin_all_points();
    // A created CircularWarp has 41 points, and pin_all_points pins each of them.
    EXPECT_EQ(warp.get_pinned_point_num(), 41u);
}

// set_points takes each point's source and destination positions and its pin. Other flags come
// from the warp itself.
TEST(PointTools, SetPointsCopiesPositionsAndPinsOnly) {
    zem::ClSurfaceWarp warp(0);
    warp.create();
    auto pts = warp.get_points();
    pts[10].dst_x = 0.3f;
    pts[10].src_y = 0.2f;
    pts[10].pinned = 1;
    pts[idx(4, 2)].movable_x = 1; // neutral column: flags other than the pin stay
    pts[idx(4, 2)].center = 1;
    warp.set_points(pts);
    EXPECT_FLOAT_EQ(warp.get_points()[10].dst_x, 0.3f);
    EXPECT_FLOAT_EQ(warp.get_points()[10].src_y, 0.2f);
    // The neutral column's flags are the warp's own, so the copied 1 is dropped and 0 remains.
    EXPECT_EQ(warp.get_points()[idx(4, 2)].movable_x, 0);
    EXPECT_EQ(warp.get_points()[idx(4, 2)].center, 0);

    // A list one point short is refused as a whole: the change to point 11 is not applied.
    pts.pop_back();
    const auto before = warp.get_points();
    pts[11].dst_x = 0.9f;
    warp.set_points(pts);
    EXPECT_FLOAT_EQ(warp.get_points()[11].dst_x, before[11].dst_x);
}

// The identity check has a tolerance that lies between 5e-5 and 2e-4 of offset.
TEST(PointTools, IdentityTolerance) {
    zem::SurfaceWarp warp;
    warp.create();
    move_point(warp, 40, glm::vec2(0.5f + 5e-5f, 0.5f));
    EXPECT_TRUE(warp.is_identity());
    move_point(warp, 40, glm::vec2(0.5f + 2e-4f, 0.5f));
    EXPECT_FALSE(warp.is_identity());
}

} // namespace
