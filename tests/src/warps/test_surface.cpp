// Rectangular grids: construction, the bilinear lookup, the in-place re-interpolation, pins of
// the luminosity grids' neutral column, reset, resize, clone and snapshots.
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "color/color_transform.h"
#include "src/surface_warp.h"
#include "src/warp_snapshot.h"
#include "warp_test_util.h"

using namespace warps_test;

namespace {

// Collects the flat index, through idx, of every point in grid column x from row 0 to row h
// inclusive, so an 8 x 8 grid gives nine indices per column.
std::set<int> column(int x, int w = 8, int h = 8) {
    std::set<int> out;
    for (int y = 0; y <= h; ++y)
        out.insert(idx(x, y, w));
    return out;
}

// Takes the first set by value, so the caller's set is left unchanged, and returns the union of
// both.
std::set<int> with(std::set<int> a, const std::set<int>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// Flat indices of the four corners of the default grid of 9 x 9 points. The test below treats 80
// as corner (8, 8).
const std::set<int> k_corners{0, 8, 72, 80};

// One row of the construction table. pinned is the exact set of pinned indices expected after
// create(). immovable lists the indices whose movable_x and movable_y must both be zero; every
// other point must be movable on both axes.
struct KindCase {
    const char* name;
    std::shared_ptr<zem::SurfaceWarpBase> warp;
    zem::WarpType type;
    std::set<int> pinned;
    std::set<int> immovable;
};

// For every kind the test expects no points before create() and 81 at rest after the default
// create(). The two cl kinds also pin and freeze middle column 4 on top of the corners, while the
// hl kinds pin only the corners.
TEST(SurfaceConstruction, DefaultGridsAndPinPatterns) {
    const KindCase cases[] = {
        {"surface", std::make_shared<zem::SurfaceWarp>(), zem::WarpType::Surface, k_corners, {}},
        {"cl1", std::make_shared<zem::ClSurfaceWarp>(0), zem::WarpType::Cl1Surface, with(k_corners, column(4)),
         column(4)},
        {"cl2", std::make_shared<zem::ClSurfaceWarp>(1), zem::WarpType::Cl2Surface, with(k_corners, column(4)),
         column(4)},
        {"hl1", std::make_shared<zem::HlSurfaceWarp>(0), zem::WarpType::Hl1Surface, k_corners, {}},
        {"hl2", std::make_shared<zem::HlSurfaceWarp>(1), zem::WarpType::Hl2Surface, k_corners, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.warp->get_point_num(), 0u);
        c.warp->create();
        EXPECT_EQ(c.warp->get_type(), c.type);
        // ASSERT rather than EXPECT, because the loop below indexes pts up to 80 and would read
        // past the end of a shorter grid.
        ASSERT_EQ(c.warp->get_point_num(), 81u);
        int w = 0, h = 0;
        c.warp->get_size(w, h);
        EXPECT_EQ(w, 8);
        EXPECT_EQ(h, 8);
        EXPECT_EQ(pinned_set(*c.warp), c.pinned);
        EXPECT_EQ(c.warp->get_pinned_point_num(), c.pinned.size());
        EXPECT_TRUE(c.warp->is_identity());
        const auto& pts = c.warp->get_points();
        for (int y = 0; y <= 8; ++y) {
            for (int x = 0; x <= 8; ++x) {
                const auto& p = pts[idx(x, y)];
                // Exact float equality is sound here: x * 0.125 for x in 0..8 is exactly
                // representable.
                EXPECT_EQ(p.src_x, x * 0.125f);
                EXPECT_EQ(p.src_y, y * 0.125f);
                EXPECT_TRUE(p.at_rest());
                EXPECT_EQ(p.center, 0);
                // std::set::contains needs C++20.
                const bool movable = !c.immovable.contains(idx(x, y));
                EXPECT_EQ(p.movable_x != 0, movable);
                EXPECT_EQ(p.movable_y != 0, movable);
            }
        }
    }
}

// A width of 7 gives eight columns and so no middle column. neutral_column() still reports 3, and
// that column is pinned and frozen in x, yet no point counts as neutral.
TEST(SurfaceConstruction, OddWidthHasNoNeutralPoint) {
    zem::ClSurfaceWarp warp(0);
    warp.create(7, 4);
    // (7 + 1) * (4 + 1) = 40 points; the corners are then 0, 7, 32 and 39.
    ASSERT_EQ(warp.get_point_num(), 40u);
    EXPECT_EQ(warp.neutral_column(), 3);
    EXPECT_EQ(pinned_set(warp), with({0, 7, 32, 39}, column(3, 7, 4)));
    for (const auto& p : warp.get_points())
        EXPECT_FALSE(warp.is_neutral_point(p));
    EXPECT_EQ(warp.get_points()[idx(3, 2, 7)].movable_x, 0);
}

TEST(SurfaceConstruction, SizesOutsideTheByteRangeAreRefused) {
    zem::SurfaceWarp warp;
    // On a warp that has no grid yet, a refused size leaves it with zero points rather than
    // falling back to a default grid.
    warp.create(0, 8); // no grid yet: stays empty
    EXPECT_EQ(warp.get_point_num(), 0u);
    warp.create();
    // The moved point lets the loop detect whether a refused call rebuilt or reset the grid, not
    // only whether it changed the size.
    move_point(warp, 10, glm::vec2(0.2f, 0.2f));
    const auto before = warp.get_points();
    // Each pair is refused by both create and resize: zero, negative, 256 and above, and a pair
    // whose point count (2^30 + 1)^2 is far beyond the int range.
    for (auto [w, h] : {std::pair{0, 8}, {8, 0}, {-1, 5}, {256, 8}, {8, 256}, {1 << 30, 1 << 30}}) {
        warp.create(w, h);
        warp.resize(w, h, true);
        int gw = 0, gh = 0;
        warp.get_size(gw, gh);
        EXPECT_EQ(gw, 8);
        EXPECT_EQ(gh, 8);
        ASSERT_EQ(warp.get_point_num(), 81u);
        EXPECT_VEC2_NEAR(dst(warp, 10), glm::vec2(0.2f), 0.0f);
    }
    // A snapshot with a zero width is refused by load_snapshot, and the current 81 points are
    // kept.
    zem::WarpSnapshot bad;
    bad.type = zem::WarpType::Surface;
    bad.w = 0;
    bad.h = 3;
    EXPECT_FALSE(warp.load_snapshot(bad));
    EXPECT_EQ(warp.get_point_num(), 81u);

    // Width 255 is accepted: (255 + 1) * (1 + 1) = 512 points, and the far corner of that grid
    // maps to itself.
    zem::ClSurfaceWarp largest(1);
    largest.create(255, 1);
    EXPECT_EQ(largest.get_point_num(), 512u);
    glm::vec2 out;
    ASSERT_TRUE(largest.remap(glm::vec2(1.0f, 1.0f), out));
    EXPECT_VEC2_NEAR(out, glm::vec2(1.0f, 1.0f), 1e-6f);
}

// --- remap --------------------------------------------------------------------------------

TEST(SurfaceRemap, EdgesAndOutside) {
    // Moves the bottom-right corner and the midpoints of the right and bottom borders, then checks
    // that border inputs hit those points exactly and that inputs off the unit plane come back
    // unchanged with remap still returning true.
    zem::SurfaceWarp warp;
    warp.create();
    auto pts = warp.get_points();
    // The corner is pinned by default, so unlike the two border points below it needs no explicit
    // pin to keep its new destination.
    pts[80].dst_x = 0.9f; // corner (8, 8)
    pts[80].dst_y = 0.95f;
    pts[idx(8, 4)].dst_x = 0.8f;
    // Pinned so that the update run by set_points keeps this destination instead of
    // re-interpolating it.
    pts[idx(8, 4)].pinned = 1;
    pts[idx(4, 8)].dst_y = 0.85f;
    pts[idx(4, 8)].pinned = 1;
    warp.set_points(pts);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        glm::vec2 in;
        glm::vec2 expected;
    };
    // An input of exactly 1.0 must land in the last cell, not past the grid. For example (1.0,
    // 0.5) lies on point (8, 4) and yields its destination (0.8, 0.5).
    const Case cases[] = {
        {"bottom-right corner uses the last cell", {1.0f, 1.0f}, {0.9f, 0.95f}},
        {"right border", {1.0f, 0.5f}, {0.8f, 0.5f}},
        {"bottom border", {0.5f, 1.0f}, {0.5f, 0.85f}},
        {"origin", {0.0f, 0.0f}, {0.0f, 0.0f}},
        {"left of the plane", {-0.01f, 0.5f}, {-0.01f, 0.5f}},
        {"right of the plane", {1.01f, 0.5f}, {1.01f, 0.5f}},
        {"below the plane", {0.5f, 1.0001f}, {0.5f, 1.0001f}},
        {"above the plane", {0.3f, -2.0f}, {0.3f, -2.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // out is preset to -7 so that a case in which remap leaves out unwritten fails.
        glm::vec2 out(-7.0f);
        EXPECT_TRUE(warp.remap(c.in, out));
        EXPECT_VEC2_NEAR(out, c.expected, 1e-6f);
    }
    glm::vec2 out;
    // A NaN coordinate is not rejected: remap reports success, x stays NaN and y passes through
    // unchanged.
    EXPECT_TRUE(warp.remap(glm::vec2(nan, 0.5f), out));
    EXPECT_TRUE(std::isnan(out.x));
    EXPECT_EQ(out.y, 0.5f);
}

// Moves only point (3, 3) and derives the expected result by hand: first interpolate along x at
// fraction 0.25 on the top and bottom edges of the cell, then along y at 0.5 between those two
// results.
TEST(SurfaceRemap, BilinearInsideACell) {
    zem::SurfaceWarp warp;
    warp.create();
    move_point(warp, idx(3, 3), glm::vec2(0.4f, 0.45f));
    // A quarter of the way across and half-way down cell (2, 2)-(3, 3).
    const glm::vec2 p(0.25f + 0.125f * 0.25f, 0.25f + 0.125f * 0.5f);
    const glm::vec2 a = dst(warp, idx(2, 2)), b = dst(warp, idx(3, 2)), c = dst(warp, idx(2, 3)),
                    d = dst(warp, idx(3, 3));
    const glm::vec2 e = a + 0.25f * (b - a), f = c + 0.25f * (d - c);
    glm::vec2 out;
    ASSERT_TRUE(warp.remap(p, out));
    EXPECT_VEC2_NEAR(out, e + 0.5f * (f - e), 1e-6f);
    // The lookup may be given the same storage for input and output.
    glm::vec2 same = p;
    // Passing the same vector as input and output must give the same answer as separate storage;
    // the zero tolerance checks that it is bit-for-bit equal.
    ASSERT_TRUE(warp.remap(same, same));
    EXPECT_VEC2_NEAR(same, out, 0.0f);
}

// A 12 x 5 hl grid with nothing moved. Forty-one samples spread by fmod in x, with y running from
// 0 to 1 inclusive, must all map back to themselves.
TEST(SurfaceRemap, RestGridIsIdentity) {
    zem::HlSurfaceWarp warp(0);
    warp.create(12, 5);
    for (int i = 0; i <= 40; ++i) {
        const glm::vec2 p(std::fmod(i * 0.1234f, 1.0f), i / 40.0f);
        glm::vec2 out;
        ASSERT_TRUE(warp.remap(p, out));
        EXPECT_VEC2_NEAR(out, p, 1e-6f);
    }
}

// Gives cell (2, 2) zero rest width and height by copying the rest coordinates of its corner.
// remap must then fall back to a weight of 0 instead of dividing by the zero extent.
TEST(SurfaceRemap, CollapsedCellGivesWeightZeroNotNaN) {
    zem::SurfaceWarp warp;
    warp.create();
    // Rest positions that followed the moved ones can close a cell in x and in y.
    auto pts = warp.get_points();
    pts[idx(3, 2)].src_x = pts[idx(2, 2)].src_x;
    pts[idx(2, 3)].src_y = pts[idx(2, 2)].src_y;
    // The destination is moved away from the rest value 0.25 and pinned, so the result shows which
    // corner was used.
    pts[idx(2, 2)].dst_x = 0.3f;
    pts[idx(2, 2)].pinned = 1;
    warp.set_points(pts);
    // By the rest spacing, 0.3 lies between 0.25 and 0.375, which is inside collapsed cell (2, 2).
    const glm::vec2 p(0.3f, 0.3f);
    glm::vec2 out;
    ASSERT_TRUE(warp.remap(p, out));
    EXPECT_FALSE(std::isnan(out.x));
    EXPECT_FALSE(std::isnan(out.y));
    EXPECT_VEC2_NEAR(out, dst(warp, idx(2, 2)), 0.0f); // fx = fy = 0: corner A
}

// --- update -------------------------------------------------------------------------------

TEST(SurfaceUpdate, CornersAtRestLeaveEverythingAtRest) {
    // A 5 x 3 grid with nothing moved: two updates in a row keep every destination on its rest
    // position within 1e-7, so repeated updates do not drift.
    zem::SurfaceWarp warp;
    warp.create(5, 3);
    warp.update();
    warp.update();
    for (const auto& p : warp.get_points())
        EXPECT_VEC2_NEAR(glm::vec2(p.dst_x, p.dst_y), glm::vec2(p.src_x, p.src_y), 1e-7f);
}

// One update of the 8 x 8 grid with its corners at rest and point (5, 3) pinned and moved by
// (+0.1, -0.05). The tables hold dst - src per point, row by row, worked out from the
// algorithm independently of this code. A few entries by hand:
//  - (5, 1): weight 2; the searches stop at (8, 1) and (0, 1) (weight 4, score 1 each), at
//    (5, 0) (score 1) and at the pinned (5, 3) (score 2) two rows down: vertical wins,
//    0.1 * 1/3 = 0.0333333.
//  - (6, 1): left stops at the already updated (5, 1) one step away, right at (8, 1) two steps
//    away: Eh = 0.0333333 * 2/3; the vertical search stops at (6, 3), not yet updated (0):
//    equal scores average to 0.0111111.
//  - (1, 1): the search to the right stops at (5, 1), which this pass has not reached yet, so
//    the left part of rows 1 and 2 stays at rest while the right part moves.
//  - (1, 3): row 3 holds the pinned point (score 2 at 4 steps) and (0, 3) (score 1 at 1 step);
//    horizontal wins: 0.1 * 1/5 = 0.02.
//  - (1, 4): vertical from the updated (1, 3) one step up to (1, 8) four down gives
//    0.02 * 4/5 = 0.016; horizontal gives 0 (row 4 not yet updated); average 0.008.
TEST(SurfaceUpdate, GoldenTableForOnePinnedPoint) {
    // clang-format off
    const float golden_dx[9][9] = {
        {0, 0,     0,     0,     0,     0,         0,         0,         0},
        {0, 0,     0,     0,     0,     0.0333333, 0.0111111, 0.0055556, 0},
        {0, 0,     0,     0,     0,     0.0666667, 0.0222222, 0.0111111, 0},
        {0, 0.02,  0.04,  0.06,  0.08,  0.1,       0.0666667, 0.0333333, 0},
        {0, 0.008, 0.016, 0.024, 0.032, 0.08,      0.0533333, 0.0266667, 0},
        {0, 0.006, 0.012, 0.018, 0.024, 0.06,      0.04,      0.02,      0},
        {0, 0.004, 0.008, 0.012, 0.016, 0.04,      0.0266667, 0.0133333, 0},
        {0, 0.002, 0.004, 0.006, 0.008, 0.02,      0.0133333, 0.0066667, 0},
        {0, 0,     0,     0,     0,     0,         0,         0,         0},
    };
    // Expected neighbours value for each point: 4 on the border apart from the corners, 2 in the
    // pinned point's row and column, and 0 everywhere else, including the corners and the pinned
    // point itself.
    const int golden_neighbours[9][9] = {
        {0, 4, 4, 4, 4, 4, 4, 4, 0},
        {4, 0, 0, 0, 0, 2, 0, 0, 4},
        {4, 0, 0, 0, 0, 2, 0, 0, 4},
        {4, 2, 2, 2, 2, 0, 2, 2, 4},
        {4, 0, 0, 0, 0, 2, 0, 0, 4},
        {4, 0, 0, 0, 0, 2, 0, 0, 4},
        {4, 0, 0, 0, 0, 2, 0, 0, 4},
        {4, 0, 0, 0, 0, 2, 0, 0, 4},
        {0, 4, 4, 4, 4, 4, 4, 4, 0},
    };
    // clang-format on
    zem::SurfaceWarp warp;
    warp.create();
    auto pts = warp.get_points();
    pts[idx(5, 3)].dst_x += 0.1f;
    pts[idx(5, 3)].dst_y -= 0.05f;
    // Pinned so that the update keeps this point where it was put and spreads its shift to the
    // unpinned points.
    pts[idx(5, 3)].pinned = 1;
    // The update runs with the new points in place, so the golden tables describe exactly one
    // pass.
    warp.set_points(pts); // one update
    for (int y = 0; y <= 8; ++y) {
        for (int x = 0; x <= 8; ++x) {
            const auto& p = warp.get_points()[idx(x, y)];
            // The whole field moves along (2, -1): dy is always -dx / 2.
            EXPECT_NEAR(p.dst_x - p.src_x, golden_dx[y][x], 2e-6f) << "(" << x << ", " << y << ")";
            EXPECT_NEAR(p.dst_y - p.src_y, -0.5f * golden_dx[y][x], 2e-6f) << "(" << x << ", " << y << ")";
            EXPECT_EQ(p.neighbours, golden_neighbours[y][x]) << "(" << x << ", " << y << ")";
        }
    }
}

// With keep_source on, a move carries the rest position along as well: every point stays at rest,
// the moved point's src equals the requested place exactly, and the warp is still the identity.
TEST(SurfaceUpdate, KeepSourceMovesRestPositions) {
    zem::SurfaceWarp warp;
    warp.create();
    warp.set_keep_source(true);
    EXPECT_TRUE(warp.get_keep_source());
    move_point(warp, idx(5, 3), glm::vec2(0.725f, 0.325f));
    for (const auto& p : warp.get_points())
        EXPECT_TRUE(p.at_rest());
    EXPECT_VEC2_NEAR(src(warp, idx(5, 3)), glm::vec2(0.725f, 0.325f), 0.0f);
    EXPECT_TRUE(warp.is_identity());
}

// --- pins, reset --------------------------------------------------------------------------

TEST(SurfacePins, HueLuminosityResetKeepsUserPinsOfTheNeutralColumn) {
    // In the hl grid, point (4, 3) is a neutral point, as the SurfaceNeutral test confirms. Moving
    // a point pins it.
    zem::HlSurfaceWarp warp(0);
    warp.create();
    const int neutral = idx(4, 3);
    move_point(warp, neutral, glm::vec2(0.5f, 0.45f));
    move_point(warp, idx(2, 2), glm::vec2(0.2f, 0.3f));
    // reset(vec2) finds the point by its current destination. (0.2, 0.3) is where (2, 2) was just
    // moved, so only that point is released.
    ASSERT_TRUE(warp.reset(glm::vec2(0.2f, 0.3f))); // Alt-click reset of another point
    EXPECT_TRUE(warp.get_points()[neutral].pinned);
    EXPECT_VEC2_NEAR(dst(warp, neutral), glm::vec2(0.5f, 0.45f), 0.0f);
    EXPECT_FALSE(warp.get_points()[idx(2, 2)].pinned);
    // Turning the edge pins off and back on restores the corners and must not drop the user's pin
    // on the neutral point.
    warp.pin_edges(false);
    warp.pin_edges(true);
    EXPECT_TRUE(warp.get_points()[neutral].pinned);
    EXPECT_EQ(pinned_set(warp), with(k_corners, {neutral}));
}

// By default a cl grid pins its whole neutral column. A reset found by destination leaves a
// neutral point pinned, and set_pin_neutral removes and restores exactly the nine column pins.
TEST(SurfacePins, SliceNeutralColumnFollowsPinNeutral) {
    zem::ClSurfaceWarp warp(0);
    warp.create();
    EXPECT_TRUE(warp.get_pin_neutral());
    // A reset of a neutral point keeps it pinned.
    ASSERT_TRUE(warp.reset(dst(warp, idx(4, 5))));
    EXPECT_TRUE(warp.get_points()[idx(4, 5)].pinned);
    warp.set_pin_neutral(false);
    EXPECT_EQ(pinned_set(warp), k_corners);
    warp.set_pin_neutral(true);
    EXPECT_EQ(pinned_set(warp), with(k_corners, column(4)));
}

// pin_edges(false) unpins the corners and also holds for a grid built later: create(4, 4) comes
// out with no pins until pin_edges(true) pins corners 0, 4, 20 and 24 of its 5 x 5 points.
TEST(SurfacePins, PinEdgesFalseAppliesToLaterGrids) {
    zem::SurfaceWarp warp;
    warp.create();
    warp.pin_edges(false);
    EXPECT_FALSE(warp.get_edges_pinned());
    EXPECT_EQ(warp.get_pinned_point_num(), 0u);
    warp.create(4, 4);
    EXPECT_EQ(warp.get_pinned_point_num(), 0u);
    warp.pin_edges(true);
    EXPECT_EQ(pinned_set(warp), (std::set<int>{0, 4, 20, 24}));
}

// reset_selected_points releases only the selected point 30 and leaves point 10 pinned. A reset at
// (2, 2), off the plane, finds nothing and returns false.
TEST(SurfaceReset, WholeGridPointAndSelection) {
    zem::SurfaceWarp warp;
    warp.create();
    move_point(warp, 10, glm::vec2(0.2f, 0.2f));
    move_point(warp, 30, glm::vec2(0.4f, 0.3f));
    select_only(warp, {30});
    warp.reset_selected_points();
    EXPECT_FALSE(warp.get_points()[30].pinned);
    EXPECT_TRUE(warp.get_points()[10].pinned);
    EXPECT_FALSE(warp.reset(glm::vec2(2.0f, 2.0f)));
    // With always_reset set, the test expects the unmoved point 40 to come out of a selection
    // reset pinned.
    warp.set_always_reset(true);
    select_only(warp, {40});
    warp.reset_selected_points();
    EXPECT_TRUE(warp.get_points()[40].pinned);
    // The whole-grid reset also clears the selection and brings back only the corner pins.
    warp.reset();
    EXPECT_TRUE(warp.get_selection().empty());
    EXPECT_EQ(pinned_set(warp), k_corners);
    EXPECT_TRUE(warp.is_identity());
}

// --- resize, clone, snapshots ---------------------------------------------------------------

TEST(SurfaceResize, SameSizeRestGridAndCopiedMapping) {
    zem::SurfaceWarp warp;
    warp.create();
    move_point(warp, idx(2, 6), glm::vec2(0.3f, 0.7f));
    const auto before = warp.get_points();
    // Resizing to the same size with the mapping copied keeps the point count and the moved
    // destination exactly.
    warp.resize(8, 8, true);
    EXPECT_EQ(warp.get_points().size(), before.size());
    EXPECT_VEC2_NEAR(dst(warp, idx(2, 6)), glm::vec2(0.3f, 0.7f), 0.0f);

    // Copying the mapping of a grid at rest gives a fresh grid with the default pins only.
    zem::ClSurfaceWarp rest(1);
    rest.create();
    // Going from 8 to 16 gives 17 * 17 = 289 points. An unmoved cl grid then has the four corners
    // plus the 17 points of its neutral column pinned.
    rest.resize(16, 16, true);
    EXPECT_EQ(rest.get_point_num(), 289u);
    EXPECT_EQ(rest.get_pinned_point_num(), 4u + 17u);
    EXPECT_TRUE(rest.is_identity());

    // The old moved point lies on the finer grid too: it keeps its place and is pinned.
    warp.resize(16, 16, true);
    EXPECT_EQ(warp.get_point_num(), 289u);
    EXPECT_VEC2_NEAR(dst(warp, idx(4, 12, 16)), glm::vec2(0.3f, 0.7f), 1e-6f);
    EXPECT_TRUE(warp.get_points()[idx(4, 12, 16)].pinned);
    // The finer grid is compared with an 8 x 8 grid rebuilt from the old points at a spot that is
    // not on a shared grid point. The two interpolations may differ slightly, hence the 0.01
    // tolerance.
    glm::vec2 a, b;
    ASSERT_TRUE(warp.remap(glm::vec2(0.3f, 0.6f), a));
    zem::SurfaceWarp old;
    old.create();
    old.set_points(before);
    ASSERT_TRUE(old.remap(glm::vec2(0.3f, 0.6f), b));
    EXPECT_VEC2_NEAR(a, b, 0.01f);

    zem::SurfaceWarp plain;
    plain.create();
    move_point(plain, 10, glm::vec2(0.2f, 0.2f));
    // Resizing without the copy flag discards the mapping, leaving the identity with only the four
    // corner pins of the 5 x 5 grid.
    plain.resize(4, 4, false);
    EXPECT_TRUE(plain.is_identity());
    EXPECT_EQ(plain.get_pinned_point_num(), 4u);
}

// A clone keeps the kind (index 1 gives Cl2Surface), the size and every per-point field compared
// below.
TEST(SurfaceClone, SameKindIndexAndPoints) {
    zem::ClSurfaceWarp warp(1);
    warp.create(6, 4);
    move_point(warp, 8, glm::vec2(0.3f, 0.4f));
    warp.set_hue(0.3f);
    const auto copy = warp.clone();
    EXPECT_EQ(copy->get_type(), zem::WarpType::Cl2Surface);
    int w = 0, h = 0;
    copy->get_size(w, h);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 4);
    ASSERT_EQ(copy->get_point_num(), warp.get_point_num());
    for (unsigned i = 0; i < warp.get_point_num(); ++i) {
        const auto& a = warp.get_points()[i];
        const auto& b = copy->get_points()[i];
        // std::tie compares the fields as one tuple, so a mismatch prints all of them together.
        EXPECT_EQ(std::tie(a.src_x, a.src_y, a.dst_x, a.dst_y, a.pinned, a.movable_x, a.neighbours),
                  std::tie(b.src_x, b.src_y, b.dst_x, b.dst_y, b.pinned, b.movable_x, b.neighbours));
    }
    // Members other than the grid keep their construction defaults.
    EXPECT_EQ(dynamic_cast<const zem::ClSurfaceWarp&>(*copy).get_hue(), 0.0f);
    // An hl warp with index 1 clones as Hl2Surface. A warp without a grid clones with zero points.
    EXPECT_EQ(zem::HlSurfaceWarp(1).clone()->get_type(), zem::WarpType::Hl2Surface);
    EXPECT_EQ(zem::SurfaceWarp().clone()->get_point_num(), 0u);
}

// A snapshot records the type, size and hue settings. Loading is refused on a type mismatch and
// otherwise replaces the grid and the hue settings.
TEST(SurfaceSnapshot, RoundTripAndTypeCheck) {
    zem::ClSurfaceWarp warp(0);
    warp.create(4, 6);
    warp.set_hue(0.2f);
    warp.set_hue_range(0.1f);
    move_point(warp, 6, glm::vec2(0.1f, 0.3f));
    const auto snap = warp.get_snapshot();
    EXPECT_EQ(snap->type, zem::WarpType::Cl1Surface);
    EXPECT_EQ(snap->w, 4);
    EXPECT_EQ(snap->h, 6);
    EXPECT_EQ(snap->hue, 0.2f);
    EXPECT_EQ(snap->hue_range, 0.1f);

    zem::ClSurfaceWarp second(1);
    second.create();
    // index 1 makes second a Cl2Surface, while the snapshot is Cl1Surface. The refusal leaves the
    // 81 points of second untouched.
    EXPECT_FALSE(second.load_snapshot(*snap));
    EXPECT_EQ(second.get_point_num(), 81u);

    zem::ClSurfaceWarp target(0);
    target.create();
    // Mid-edit state with an unpinned point off its interpolated place: restored exactly.
    auto edited = *snap;
    ASSERT_FALSE(edited.m_points[8].pinned);
    edited.m_points[8].dst_x = 0.9f;
    ASSERT_TRUE(target.load_snapshot(edited));
    // (4 + 1) * (6 + 1) = 35 points replace the default 81.
    EXPECT_EQ(target.get_point_num(), 35u);
    EXPECT_EQ(target.get_hue(), 0.2f);
    EXPECT_EQ(target.get_hue_range(), 0.1f);
    // The exact 0.9 shows that loading runs no update that would re-interpolate the unpinned point
    // 8.
    EXPECT_EQ(dst(target, 8).x, 0.9f);
    EXPECT_VEC2_NEAR(dst(target, 6), glm::vec2(0.1f, 0.3f), 0.0f);

    zem::HlSurfaceWarp hl(1);
    hl.create();
    hl.set_hue(0.7f);
    const auto hs = hl.get_snapshot();
    // The hl kind stores its hue in hl_hue, not in the hue field that the cl snapshot used.
    EXPECT_EQ(hs->hl_hue, 0.7f);
    zem::HlSurfaceWarp hl2(1);
    // hl2 was never given a grid by create(); a successful load supplies one.
    ASSERT_TRUE(hl2.load_snapshot(*hs));
    EXPECT_EQ(hl2.get_hue(), 0.7f);
    zem::SurfaceWarp main;
    // A plain surface warp refuses a snapshot taken from an hl warp.
    EXPECT_FALSE(main.load_snapshot(*hs));
}

// --- neutral points, colour mapping -------------------------------------------------------

TEST(SurfaceNeutral, NeutralPointsAndSnapRange) {
    // The neutral point is index 40 in the main grid and (4, 3) in the hl grid. is_at_neutral
    // tests a point's destination against a snap range around its neutral place.
    zem::SurfaceWarp main;
    main.create();
    zem::HlSurfaceWarp hl(0);
    hl.create();
    auto p = main.get_points()[40];
    EXPECT_TRUE(main.is_neutral_point(p));
    EXPECT_TRUE(main.is_at_neutral(p));
    p.dst_x += 0.15f; // snap radius 0.16
    EXPECT_TRUE(main.is_at_neutral(p));
    // With the earlier 0.15 in x, this puts the point about 0.18 from its place in plane distance,
    // outside the 0.16 radius.
    p.dst_y += 0.1f;
    EXPECT_FALSE(main.is_at_neutral(p));
    EXPECT_FALSE(main.is_neutral_point(main.get_points()[idx(4, 3)]));

    auto q = hl.get_points()[idx(4, 3)];
    EXPECT_TRUE(hl.is_neutral_point(q));
    // For the hl grid an offset of (0.15, 0.15) is accepted, while raising y to 0.17 is refused.
    q.dst_x += 0.15f;
    q.dst_y += 0.15f;
    EXPECT_TRUE(hl.is_at_neutral(q));
    q.dst_y += 0.02f;
    EXPECT_FALSE(hl.is_at_neutral(q));
    EXPECT_FALSE(hl.is_neutral_point(hl.get_points()[idx(3, 3)]));
}

// Checks which colours each kind can affect and that a moved main grid changes the mapped colour.
TEST(SurfaceColour, PlaneModesAndAffectedColours) {
    // The argument values are taken as they stand; the HSV transform supplies the plane position
    // of a colour.
    const auto t = fenk::color::create_color_transform(fenk::color::color_space::hsv, 0.0f, 0.0f, 0.1f, false, 0.0f);
    zem::SurfaceWarp main;
    main.create();
    zem::ClSurfaceWarp cl(0);
    cl.create();
    zem::HlSurfaceWarp hl(1);
    hl.create();
    const glm::vec3 green(0.2f, 0.8f, 0.3f);
    // The main and hl grids report that they affect green; the cl grid with index 0 does not.
    EXPECT_TRUE(main.affects_color(green, *t));
    EXPECT_TRUE(hl.affects_color(green, *t));
    EXPECT_FALSE(cl.affects_color(green, *t)); // hue far outside the red/cyan band
    EXPECT_TRUE(cl.affects_color(glm::vec3(0.9f, 0.2f, 0.2f), *t));
    EXPECT_TRUE(cl.affects_color(glm::vec3(0.4f), *t)); // greys always

    // Moving the main grid's points near the green corner of the wheel changes green.
    const glm::vec2 pos = t->hsx2xy_h(t->rgb_to_hsx(green));
    glm::vec2 in_point(0.0f), out_point(0.0f);
    glm::vec3 out;
    // The optional pointers receive the colour's plane position before and after the warp. On a
    // grid at rest both equal pos, and the green channel is unchanged.
    main.map_color(out, green, *t, &in_point, &out_point);
    EXPECT_VEC2_NEAR(in_point, pos, 1e-6f);
    EXPECT_VEC2_NEAR(out_point, pos, 1e-5f);
    EXPECT_NEAR(out.g, green.g, 1e-5f);
    main.saturate(main.get_points(), -1.0f, false, false); // everything onto the centre
    // After the collapse, green must map to a grey, with all three channels equal within 1e-5.
    const glm::vec3 grey = main.map_color(green, *t);
    EXPECT_NEAR(grey.r, grey.g, 1e-5f);
    EXPECT_NEAR(grey.g, grey.b, 1e-5f);
}

} // namespace
