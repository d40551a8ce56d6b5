// The circular grid: layout, the polar lookup with its radial weighting, the per-spoke update,
// reset, resize and snapshots.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "src/circular_warp.h"
#include "src/surface_warp.h"
#include "src/warp_snapshot.h"
#include "warp_test_util.h"

using namespace warps_test;

namespace {

const glm::vec2 k_c(0.5f, 0.5f);
constexpr float k_pi = 3.1415927f;

// Default grid: rings 0.1 apart, spokes 45 degrees apart. Ring r, spoke s.
int ix(const zem::CircularWarp& w, int r, int s) {
    return w.get_point_index(r, s);
}

glm::vec2 polar(float radius, float degrees) {
    const float a = degrees * k_pi / 180.0f;
    return k_c + radius * glm::vec2(std::cos(a), std::sin(a));
}

float line_distance(glm::vec2 p, glm::vec2 a, glm::vec2 b) {
    const glm::vec2 ab = b - a, ap = p - a;
    return std::fabs(ab.x * ap.y - ab.y * ap.x) / std::sqrt(ab.x * ab.x + ab.y * ab.y);
}

glm::vec2 lookup(const zem::CircularWarp& warp, glm::vec2 p) {
    glm::vec2 out(-1.0f);
    EXPECT_TRUE(warp.remap(p, out)) << p.x << ", " << p.y;
    return out;
}

TEST(CircularConstruction, DefaultGrid) {
    zem::CircularWarp warp;
    EXPECT_EQ(warp.get_point_num(), 0u);
    warp.create();
    ASSERT_EQ(warp.get_point_num(), 41u);
    EXPECT_EQ(warp.get_type(), zem::WarpType::Circular);
    int w = 0, h = 0;
    warp.get_size(w, h);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 8);
    std::set<int> expected_pins{0};
    for (int s = 0; s < 8; ++s)
        expected_pins.insert(ix(warp, 5, s));
    EXPECT_EQ(pinned_set(warp), expected_pins);
    EXPECT_EQ(expected_pins, (std::set<int>{0, 33, 34, 35, 36, 37, 38, 39, 40}));
    EXPECT_TRUE(warp.is_identity());
    const auto& pts = warp.get_points();
    EXPECT_EQ(pts[0].center, 1);
    EXPECT_VEC2_NEAR(src(warp, 0), k_c, 0.0f);
    for (int r = 1; r < 6; ++r) {
        for (int s = 0; s < 8; ++s) {
            const auto& p = pts[ix(warp, r, s)];
            EXPECT_EQ(p.center, 0);
            // create() ends with an update, which re-interpolates the inner rings.
            EXPECT_VEC2_NEAR(dst(warp, ix(warp, r, s)), src(warp, ix(warp, r, s)), 1e-6f);
            EXPECT_TRUE(p.movable_x && p.movable_y);
            EXPECT_VEC2_NEAR(src(warp, ix(warp, r, s)), polar(0.1f * r, 45.0f * s), 1e-6f);
        }
    }
    // The outer ring touches the edges of the plane.
    EXPECT_VEC2_NEAR(src(warp, ix(warp, 5, 0)), glm::vec2(1.0f, 0.5f), 1e-7f);
    EXPECT_VEC2_NEAR(src(warp, ix(warp, 5, 2)), glm::vec2(0.5f, 1.0f), 1e-7f);
}

TEST(CircularConstruction, PointIndex) {
    zem::CircularWarp warp;
    warp.create(4, 5);
    for (int s = 0; s < 5; ++s)
        EXPECT_EQ(warp.get_point_index(0, s), 0);
    EXPECT_EQ(warp.get_point_index(1, 0), 1);
    EXPECT_EQ(warp.get_point_index(2, 0), 6);
    EXPECT_EQ(warp.get_point_index(3, 4), 15);
    EXPECT_EQ(warp.get_point_num(), 16u);
}

TEST(CircularConstruction, CountsOutsideTheAcceptedRangeAreRefused) {
    zem::CircularWarp warp;
    warp.create(1, 8);
    EXPECT_EQ(warp.get_point_num(), 0u);
    warp.create();
    for (auto [r, f] : {std::pair{1, 8}, {0, 8}, {6, 0}, {-3, 8}, {256, 8}, {6, 256}}) {
        warp.create(r, f);
        warp.resize(r, f, true);
        EXPECT_EQ(warp.get_point_num(), 41u) << r << "x" << f;
    }
    zem::WarpSnapshot bad;
    bad.type = zem::WarpType::Circular;
    bad.w = 1;
    bad.h = 8;
    EXPECT_FALSE(warp.load_snapshot(bad));

    warp.create(255, 255);
    EXPECT_EQ(warp.get_point_num(), 1u + 254u * 255u);
    EXPECT_VEC2_NEAR(lookup(warp, glm::vec2(0.6f, 0.7f)), glm::vec2(0.6f, 0.7f), 1e-3f);
}

TEST(CircularConstruction, DegenerateCountsGiveFiniteLookups) {
    // One or two spokes do not close a sector around the centre: such grids are refused and
    // map nothing.
    for (auto [r, f] : {std::pair{2, 1}, {2, 2}, {3, 1}}) {
        zem::CircularWarp warp;
        warp.create(r, f);
        EXPECT_EQ(warp.get_point_num(), 0u) << r << "x" << f;
        glm::vec2 out(0.25f);
        EXPECT_FALSE(warp.remap(glm::vec2(0.5f, 0.6f), out));
    }
    for (auto [r, f] : {std::pair{2, 3}, {3, 3}}) {
        zem::CircularWarp warp;
        warp.create(r, f);
        warp.update();
        move_point(warp, 0, glm::vec2(0.55f, 0.45f));
        for (int i = 0; i <= 20; ++i) {
            for (int j = 0; j <= 20; ++j) {
                const glm::vec2 p(i / 20.0f, j / 20.0f);
                glm::vec2 out(0.25f);
                if (warp.remap(p, out)) {
                    EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.y)) << r << "x" << f;
                }
            }
        }
    }
}

// --- lookup -------------------------------------------------------------------------------

TEST(CircularLookup, CentreMapsToTheCentresMovedPosition) {
    zem::CircularWarp warp;
    warp.create();
    EXPECT_VEC2_NEAR(lookup(warp, k_c), k_c, 0.0f);
    move_point(warp, 0, glm::vec2(0.56f, 0.47f));
    EXPECT_VEC2_NEAR(lookup(warp, k_c), glm::vec2(0.56f, 0.47f), 1e-7f);
}

TEST(CircularLookup, AlongASpoke) {
    zem::CircularWarp warp;
    warp.create();
    // Ring 3 of spoke 0 moved: rings 1, 2 follow from the centre, ring 4 towards ring 5.
    move_point(warp, ix(warp, 3, 0), glm::vec2(0.85f, 0.55f));
    const glm::vec2 r3(0.85f, 0.55f);
    EXPECT_VEC2_NEAR(dst(warp, ix(warp, 1, 0)), k_c + (r3 - k_c) / 3.0f, 1e-6f);
    EXPECT_VEC2_NEAR(dst(warp, ix(warp, 2, 0)), k_c + (r3 - k_c) * 2.0f / 3.0f, 1e-6f);
    EXPECT_VEC2_NEAR(dst(warp, ix(warp, 4, 0)), (r3 + glm::vec2(1.0f, 0.5f)) / 2.0f, 1e-6f);
    // Other spokes stay at rest.
    EXPECT_VEC2_NEAR(dst(warp, ix(warp, 3, 1)), src(warp, ix(warp, 3, 1)), 1e-6f);
    EXPECT_VEC2_NEAR(dst(warp, ix(warp, 2, 7)), src(warp, ix(warp, 2, 7)), 1e-6f);

    const glm::vec2 d2 = dst(warp, ix(warp, 2, 0));
    const glm::vec2 d4 = dst(warp, ix(warp, 4, 0));
    // On spoke 0 the chords of neighbouring rings are parallel, so the radial weight is the
    // fraction of the way between the rings.
    EXPECT_VEC2_NEAR(lookup(warp, polar(0.25f, 0.0f)), (d2 + r3) / 2.0f, 1e-5f);
    EXPECT_VEC2_NEAR(lookup(warp, polar(0.3f, 0.0f)), r3, 1e-5f);
    EXPECT_VEC2_NEAR(lookup(warp, polar(0.375f, 0.0f)), r3 + 0.75f * (d4 - r3), 1e-5f);
    // On the outer ring itself.
    EXPECT_VEC2_NEAR(lookup(warp, polar(0.5f, 0.0f)), glm::vec2(1.0f, 0.5f), 1e-5f);
    // Spoke 2 (90 degrees) is untouched.
    EXPECT_VEC2_NEAR(lookup(warp, polar(0.25f, 90.0f)), polar(0.25f, 90.0f), 1e-5f);
}

TEST(CircularLookup, InsideRingOneTheWeightsSwapRoles) {
    zem::CircularWarp warp;
    warp.create();
    move_point(warp, ix(warp, 1, 0), glm::vec2(0.62f, 0.52f));
    move_point(warp, ix(warp, 1, 1), glm::vec2(0.55f, 0.6f));
    const glm::vec2 s0 = dst(warp, ix(warp, 1, 0)), s1 = dst(warp, ix(warp, 1, 1));
    for (auto mix : {zem::WarpMixFunc::Linear, zem::WarpMixFunc::CubeRoot}) {
        warp.set_mix_func(mix);
        // A quarter of the way from spoke 0 to spoke 1, half-way out to ring 1.
        const glm::vec2 p = polar(0.05f, 11.25f);
        const float angular = 0.25f;
        const float d_in = 0.05f;
        const float d_out = line_distance(p, src(warp, ix(warp, 1, 0)), src(warp, ix(warp, 1, 1)));
        const float radial = 1.0f - d_out / (d_out + d_in);
        // The mixing function shapes the angular weight; the radial weight stays linear.
        const float w2 = zem::CircularWarp::mix(mix, 1.0f - angular);
        const glm::vec2 chord = s1 + w2 * (s0 - s1);
        EXPECT_VEC2_NEAR(lookup(warp, p), k_c + radial * (chord - k_c), 2e-6f);
    }
    EXPECT_NEAR(zem::CircularWarp::mix(zem::WarpMixFunc::CubeRoot, 0.75f), 0.8968503f, 1e-6f);
}

TEST(CircularLookup, BeyondTheOuterRingIsLeftUnchanged) {
    zem::CircularWarp warp;
    warp.create();
    // Half-way between two spokes the outer chord lies at 0.5 * cos(22.5 deg) = 0.4619.
    for (glm::vec2 p : {polar(0.48f, 22.5f), polar(0.47f, 202.5f), glm::vec2(0.0f, 0.0f), glm::vec2(1.0f, 1.0f),
                        glm::vec2(1.5f, 0.5f), glm::vec2(std::numeric_limits<float>::quiet_NaN(), 0.5f)}) {
        glm::vec2 out(-1.0f);
        EXPECT_FALSE(warp.remap(p, out));
        EXPECT_EQ(out, glm::vec2(-1.0f));
    }
    glm::vec2 inside;
    EXPECT_TRUE(warp.remap(polar(0.45f, 22.5f), inside));
    zem::CircularWarp empty;
    glm::vec2 out;
    EXPECT_FALSE(empty.remap(k_c, out));
}

TEST(CircularLookup, RestGridIsIdentity) {
    zem::CircularWarp warp;
    warp.create();
    for (int i = 0; i < 60; ++i) {
        for (int j = 0; j <= 9; ++j) {
            const glm::vec2 p = polar(0.045f * j, 6.0f * i + 0.5f);
            EXPECT_EQ(lookup(warp, p), p);
        }
    }
    // Coverage is unchanged: beyond the outer chord the grid still reports no cover.
    glm::vec2 out;
    EXPECT_FALSE(warp.remap(polar(0.48f, 22.5f), out));
}

TEST(CircularLookup, NearlyRestGridStaysCloseToIdentity) {
    // Between spokes the lookup interpolates by angle along straight chords, and inside ring 1
    // it weighs the distance to the centre against the distance to the chord: a grid whose
    // points are (almost) at rest moves positions by well under 1% of the plane.
    zem::CircularWarp warp;
    warp.create();
    move_point(warp, warp.get_point_index(2, 0), polar(0.2f, 0.0f) + glm::vec2(2e-4f, 0.0f));
    ASSERT_FALSE(warp.is_identity());
    float worst = 0.0f;
    for (int i = 0; i < 60; ++i) {
        for (int j = 1; j <= 9; ++j) {
            const glm::vec2 p = polar(0.045f * j, 6.0f * i + 0.5f);
            const glm::vec2 q = lookup(warp, p);
            worst = std::max(worst, std::hypot(q.x - p.x, q.y - p.y));
        }
    }
    EXPECT_GT(worst, 1e-3f);
    EXPECT_LT(worst, 0.005f);
}

TEST(CircularMix, CubeRootValues) {
    using zem::WarpMixFunc;
    struct Case {
        float t;
        float linear;
        float cube_root;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f},   {0.25f, 0.25f, 0.1031497f}, {0.5f, 0.5f, 0.5f}, {0.51f, 0.51f, 0.6357209f},
        {0.75f, 0.75f, 0.8968503f}, {1.0f, 1.0f, 1.0f},   {-1.0f, -1.0f, 0.0f}, {2.0f, 2.0f, 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(zem::CircularWarp::mix(WarpMixFunc::Linear, c.t), c.linear, 1e-6f) << c.t;
        EXPECT_NEAR(zem::CircularWarp::mix(WarpMixFunc::CubeRoot, c.t), c.cube_root, 1e-6f) << c.t;
        // Any value other than Linear acts as CubeRoot.
        EXPECT_NEAR(zem::CircularWarp::mix(static_cast<WarpMixFunc>(7), c.t), c.cube_root, 1e-6f) << c.t;
    }
}

TEST(CircularMix, CubeRootShapesTheRadialWeight) {
    zem::CircularWarp warp;
    warp.create();
    // A point on the far side keeps the grid from being at rest; spoke 0 stays at rest.
    move_point(warp, warp.get_point_index(3, 4), polar(0.32f, 180.0f));
    warp.set_mix_func(zem::WarpMixFunc::CubeRoot);
    EXPECT_EQ(warp.get_mix_func(), zem::WarpMixFunc::CubeRoot);
    // On spoke 0 a quarter of the way from ring 2 to ring 3.
    EXPECT_VEC2_NEAR(lookup(warp, polar(0.225f, 0.0f)), glm::vec2(0.7f + 0.1f * 0.1031497f, 0.5f), 1e-5f);
    // Half-way the two weightings agree.
    EXPECT_VEC2_NEAR(lookup(warp, polar(0.25f, 0.0f)), polar(0.25f, 0.0f), 1e-5f);
    warp.set_mix_func(zem::WarpMixFunc::Linear);
    EXPECT_VEC2_NEAR(lookup(warp, polar(0.225f, 0.0f)), polar(0.225f, 0.0f), 1e-5f);
}

// --- update, reset --------------------------------------------------------------------------

TEST(CircularUpdate, SpokesWithoutTwoPinsKeepTheirPositions) {
    zem::CircularWarp warp;
    warp.create();
    warp.pin_edges(false);
    EXPECT_EQ(warp.get_pinned_point_num(), 1u); // the centre
    move_point(warp, ix(warp, 2, 3), polar(0.25f, 140.0f));
    // Ring 1 lies between the pinned centre and ring 2; rings 3 and 4 beyond the last pin.
    EXPECT_VEC2_NEAR(dst(warp, ix(warp, 1, 3)), (k_c + polar(0.25f, 140.0f)) / 2.0f, 1e-6f);
    EXPECT_VEC2_NEAR(dst(warp, ix(warp, 3, 3)), polar(0.3f, 135.0f), 1e-6f);
    EXPECT_VEC2_NEAR(dst(warp, ix(warp, 4, 3)), polar(0.4f, 135.0f), 1e-6f);
    EXPECT_FALSE(warp.is_identity());
    warp.pin_edges(true);
    EXPECT_EQ(warp.get_pinned_point_num(), 10u);
}

TEST(CircularUpdate, KeepSourceAndIdentityCache) {
    zem::CircularWarp warp;
    warp.create();
    warp.set_keep_source(true);
    move_point(warp, ix(warp, 3, 2), polar(0.35f, 95.0f));
    for (const auto& p : warp.get_points())
        EXPECT_TRUE(p.at_rest());
    EXPECT_TRUE(warp.is_identity());
}

TEST(CircularReset, CentreOuterRingAndAlwaysReset) {
    zem::CircularWarp warp;
    warp.create();
    move_point(warp, 0, glm::vec2(0.53f, 0.5f));
    move_point(warp, ix(warp, 2, 1), polar(0.22f, 50.0f));
    EXPECT_FALSE(warp.is_identity());
    ASSERT_TRUE(warp.reset(glm::vec2(0.53f, 0.5f)));
    EXPECT_TRUE(warp.get_points()[0].pinned); // the centre is re-pinned
    EXPECT_VEC2_NEAR(dst(warp, 0), k_c, 0.0f);
    ASSERT_TRUE(warp.reset(polar(0.22f, 50.0f)));
    EXPECT_FALSE(warp.get_points()[ix(warp, 2, 1)].pinned);
    EXPECT_TRUE(warp.is_identity());
    EXPECT_FALSE(warp.reset(glm::vec2(3.0f, 3.0f)));

    select_only(warp, {0, ix(warp, 5, 2), ix(warp, 3, 3)});
    warp.reset_selected_points();
    EXPECT_FALSE(warp.get_points()[0].pinned); // the centre is not special here
    EXPECT_TRUE(warp.get_points()[ix(warp, 5, 2)].pinned);
    EXPECT_FALSE(warp.get_points()[ix(warp, 3, 3)].pinned);
    warp.set_always_reset(true);
    warp.reset_selected_points();
    EXPECT_TRUE(warp.get_points()[0].pinned);
    EXPECT_TRUE(warp.get_points()[ix(warp, 3, 3)].pinned);

    warp.reset();
    EXPECT_TRUE(warp.get_selection().empty());
    EXPECT_EQ(warp.get_pinned_point_num(), 9u);
    EXPECT_TRUE(warp.is_identity());
}

TEST(CircularNeutral, CentreIsTheNeutralPoint) {
    zem::CircularWarp warp;
    warp.create();
    auto p = warp.get_points()[0];
    EXPECT_TRUE(warp.is_neutral_point(p));
    p.dst_x += 0.15f;
    EXPECT_TRUE(warp.is_at_neutral(p));
    p.dst_x += 0.02f;
    EXPECT_FALSE(warp.is_at_neutral(p));
    EXPECT_FALSE(warp.is_neutral_point(warp.get_points()[1]));
}

// --- resize, clone, snapshots ---------------------------------------------------------------

TEST(CircularResize, CopiesTheMapping) {
    zem::CircularWarp warp;
    warp.create();
    const auto before_same = warp.get_points();
    warp.resize(6, 8, true);
    EXPECT_EQ(warp.get_point_num(), 41u);

    warp.resize(7, 8, true); // at rest: a fresh grid
    EXPECT_EQ(warp.get_point_num(), 49u);
    EXPECT_EQ(warp.get_pinned_point_num(), 9u);
    EXPECT_TRUE(warp.is_identity());

    zem::CircularWarp moved;
    moved.create();
    move_point(moved, 0, glm::vec2(0.54f, 0.52f));
    move_point(moved, ix(moved, 3, 2), polar(0.33f, 100.0f));
    moved.resize(6, 16, true);
    EXPECT_EQ(moved.get_point_num(), 81u);
    EXPECT_VEC2_NEAR(dst(moved, 0), glm::vec2(0.54f, 0.52f), 1e-6f);
    // Spoke 4 of the new grid lies on spoke 2 of the old one.
    EXPECT_VEC2_NEAR(dst(moved, moved.get_point_index(3, 4)), polar(0.33f, 100.0f), 1e-5f);
    EXPECT_TRUE(moved.get_points()[moved.get_point_index(3, 4)].pinned);
    EXPECT_FALSE(moved.is_identity());
}

TEST(CircularClone, CopiesPointsNotSettings) {
    zem::CircularWarp warp;
    warp.create(4, 6);
    warp.set_mix_func(zem::WarpMixFunc::CubeRoot);
    move_point(warp, 3, polar(0.1f, 80.0f));
    const auto copy = warp.clone();
    ASSERT_EQ(copy->get_point_num(), 19u);
    EXPECT_FALSE(copy->is_identity());
    EXPECT_VEC2_NEAR(dst(*copy, 3), polar(0.1f, 80.0f), 0.0f);
    EXPECT_EQ(dynamic_cast<const zem::CircularWarp&>(*copy).get_mix_func(), zem::WarpMixFunc::Linear);
}

TEST(CircularSnapshot, RoundTripWithoutUpdate) {
    zem::CircularWarp warp;
    warp.create(5, 6);
    move_point(warp, 4, polar(0.1f, 110.0f));
    auto snap = warp.get_snapshot();
    EXPECT_EQ(snap->type, zem::WarpType::Circular);
    EXPECT_EQ(snap->w, 5);
    EXPECT_EQ(snap->h, 6);
    snap->m_points[9].dst_x = 0.9f; // unpinned, off its interpolated place
    zem::CircularWarp target;
    ASSERT_TRUE(target.load_snapshot(*snap));
    EXPECT_EQ(target.get_point_num(), 25u);
    EXPECT_EQ(dst(target, 9).x, 0.9f);
    EXPECT_FALSE(target.is_identity());
    zem::SurfaceWarp rect;
    rect.create();
    EXPECT_FALSE(target.load_snapshot(*rect.get_snapshot()));
    EXPECT_FALSE(rect.load_snapshot(*snap));
}

} // namespace
