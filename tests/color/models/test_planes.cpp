// Mappings between colours and plane positions: the hue wheels, the luminosity/saturation
// slices and the hue/luminosity planes.
#include <cmath>

#include "tests/color/models/model_test_util.h"

using namespace fenk::color;
using namespace model_test;

TEST(HueWheel, PositionsWithAngleShift) {
    for (const color_space cs : all_spaces) {
        const auto t = make(cs, 0.0f, 0.0f, 0.25f, false, 0.125f);
        SCOPED_TRACE(name(cs));
        EXPECT_VEC2_NEAR(t->hsx2xy_h({0.0f, 1.0f, 0.3f}), glm::vec2(0.199479618f, 0.199479618f), 1e-6f);
        EXPECT_VEC2_NEAR(t->hsx2xy_h({1.0f, 1.0f, 0.3f}), glm::vec2(0.199479618f, 0.199479618f), 1e-6f);
        EXPECT_VEC2_NEAR(t->hsx2xy_h({0.125f, 1.0f, 0.3f}), glm::vec2(0.075f, 0.5f), 1e-6f);
        // Saturation 0 is the centre; the third coordinate plays no part.
        EXPECT_VEC2_NEAR(t->hsx2xy_h({0.4f, 0.0f, 0.9f}), glm::vec2(0.5f, 0.5f), 1e-7f);
        // Full saturation lies on the circle of radius 0.425.
        for (float h = 0.0f; h < 1.0f; h += 0.0625f) {
            const glm::vec2 p = t->hsx2xy_h({h, 1.0f, 0.5f});
            EXPECT_NEAR(std::hypot(p.x - 0.5f, p.y - 0.5f), 0.425f, 1e-6f) << h;
        }
    }
}

TEST(HueWheel, InverseRoundTripsForEveryModel) {
    for (const color_space cs : all_spaces) {
        for (const float shift : {0.0f, 0.125f, 0.7f}) {
            const auto t = make(cs, 0.0f, 0.0f, 0.25f, false, shift);
            for (float h = 0.03125f; h < 1.0f; h += 0.0625f) {
                for (float s = 0.125f; s <= 1.0f; s += 0.125f) {
                    const hsx back = t->xy2hsx_h(t->hsx2xy_h({h, s, 0.3f}));
                    EXPECT_NEAR(back.x, h, 2e-6f) << name(cs) << " shift " << shift;
                    EXPECT_NEAR(back.y, s, 2e-6f) << name(cs) << " shift " << shift;
                }
            }
        }
    }
}

TEST(HueWheel, CentreAndThirdCoordinate) {
    const float shift = 0.125f;
    for (const color_space cs : all_spaces) {
        const auto t = make(cs, 0.0f, 0.0f, 0.25f, false, shift);
        const hsx c = t->xy2hsx_h({0.5f, 0.5f});
        SCOPED_TRACE(name(cs));
        EXPECT_EQ(c.y, 0.0f);
        const auto family = t->get_color_space();
        const bool hsp = family == color_space::hsp || family == color_space::hsp_log || family == color_space::hsp_log2;
        const bool hsl = family == color_space::hsl || family == color_space::hsl_log || family == color_space::hsl_log2;
        // HSV and HSL take hue 0 at the centre, which the shift rotates; HSP takes atan2(0, 0).
        EXPECT_NEAR(c.x, hsp ? 0.625f : shift, 1e-7f);
        EXPECT_EQ(c.z, hsl ? 0.5f : 0.85f);
    }
}

TEST(HueWheel, PointsOutsideTheSquare) {
    // HSV and HSL clamp the point into the square first: (2, 0.5) is read as (1, 0.5).
    for (const color_space cs : {color_space::hsv, color_space::hsl}) {
        const auto t = make(cs);
        const hsx far = t->xy2hsx_h({2.0f, 0.5f});
        const hsx edge = t->xy2hsx_h({1.0f, 0.5f});
        EXPECT_EQ(far.x, edge.x);
        EXPECT_EQ(far.y, 1.0f);
        // (-1, -1) is read as the corner (0, 0).
        EXPECT_VEC3_NEAR(t->xy2hsx_h({-1.0f, -1.0f}), t->xy2hsx_h({0.0f, 0.0f}), 0.0f);
    }
    // HSP does not clamp the point but saturates at 1, keeping the true direction.
    const auto t = make(color_space::hsp);
    const hsx far = t->xy2hsx_h({-1.0f, 0.5f});
    EXPECT_EQ(far.y, 1.0f);
    EXPECT_NEAR(far.x, 0.0f, 1e-6f);
    const hsx diag = t->xy2hsx_h({3.5f, -3.5f});
    EXPECT_EQ(diag.y, 1.0f);
    const hsx inside = t->xy2hsx_h({0.5f + 0.3f, 0.5f - 0.4f});
    EXPECT_NEAR(diag.x, inside.x, 1e-6f);
}

TEST(BrightnessWheel, HspOnlyAndItsInverse) {
    for (const color_space cs : {color_space::hsv, color_space::hsl_log}) {
        const auto t = make(cs);
        EXPECT_VEC2_NEAR(t->hsx2xy_p({0.3f, 0.5f, 0.5f}), glm::vec2(0.0f), 0.0f);
        EXPECT_VEC3_NEAR(t->xy2hsx_p({0.3f, 0.5f}), glm::vec3(0.0f), 0.0f);
    }
    const auto t = make(color_space::hsp, 0.0f, 0.0f, 0.25f, false, 0.125f);
    // The radius follows the brightness, not the saturation.
    EXPECT_VEC2_NEAR(t->hsx2xy_p({0.125f, 0.2f, 1.0f}), glm::vec2(0.075f, 0.5f), 1e-6f);
    const hsx back = t->xy2hsx_p(t->hsx2xy_p({0.3f, 0.2f, 0.5f}));
    EXPECT_NEAR(back.x, 0.3f, 1e-6f);
    EXPECT_NEAR(back.z, 0.5f, 1e-6f);
    EXPECT_NEAR(back.y, std::sin(0.5f * pi), 1e-6f);
    EXPECT_VEC3_NEAR(t->xy2hsx_p({0.5f, 0.5f}), glm::vec3(0.125f, 0.0f, 0.0f), 1e-7f);
}

TEST(LumSatSlices, Placement) {
    // Slice hue 0.1 (opposite 0.6), band half-width 0.1; the second slice is at 0.35 / 0.85.
    const auto t = make(color_space::hsv, 0.1f, 0.0f, 0.1f);
    const struct {
        hsx c;
        glm::vec2 l1, l2;
    } rows[] = {
        // Greys sit on the centre column.
        {{0.7f, 0.0f, 0.3f}, {0.5f, 0.7f}, {0.5f, 0.7f}},
        // On the slice hue: left side; on the opposite hue: right side.
        {{0.1f, 0.6f, 0.8f}, {0.2f, 0.2f}, {0.5f, 1.0f}},
        {{0.6f, 0.6f, 0.8f}, {0.8f, 0.2f}, {0.5f, 1.0f}},
        {{0.15f, 0.4f, 0.5f}, {0.3f, 0.5f}, {0.5f, 1.0f}},
        // Second slice band.
        {{0.35f, 0.4f, 0.5f}, {0.5f, 1.0f}, {0.3f, 0.5f}},
        {{0.9f, 0.4f, 0.5f}, {0.5f, 1.0f}, {0.7f, 0.5f}},
        // Outside every band.
        {{0.22f, 0.4f, 0.5f}, {0.5f, 1.0f}, {0.5f, 1.0f}},
        // Exactly the band width away is outside (strict comparison).
        {{0.2f, 0.4f, 0.5f}, {0.5f, 1.0f}, {0.5f, 1.0f}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "hue " << r.c.x << " sat " << r.c.y);
        EXPECT_VEC2_NEAR(t->hsx2xy_l1(r.c), r.l1, 1e-6f);
        EXPECT_VEC2_NEAR(t->hsx2xy_l2(r.c), r.l2, 1e-6f);
    }
}

TEST(LumSatSlices, BothBandsWhenTheRangeExceedsAQuarter) {
    // Range 0.3 around 0 and 0.5: hue 0.2 is nearer the slice hue; hue 0.28 is in both
    // bands (0.28 and 0.22 away), nearer the opposite hue.
    const auto t = make(color_space::hsl, 0.0f, 0.0f, 0.3f);
    EXPECT_VEC2_NEAR(t->hsx2xy_l1({0.2f, 0.5f, 0.5f}), glm::vec2(0.25f, 0.5f), 1e-6f);
    EXPECT_VEC2_NEAR(t->hsx2xy_l1({0.28f, 0.5f, 0.5f}), glm::vec2(0.75f, 0.5f), 1e-6f);
    // Nearer the slice hue: the first slice keeps the slice side.
    EXPECT_VEC2_NEAR(t->hsx2xy_l1({0.22f, 0.5f, 0.5f}), glm::vec2(0.25f, 0.5f), 1e-6f);
    // The second slice (0.25 / 0.75) always takes the opposite side when both bands hold.
    EXPECT_VEC2_NEAR(t->hsx2xy_l2({0.48f, 0.5f, 0.5f}), glm::vec2(0.75f, 0.5f), 1e-6f);
    EXPECT_VEC2_NEAR(t->hsx2xy_l2({0.5f, 0.5f, 0.5f}), glm::vec2(0.75f, 0.5f), 1e-6f);
}

TEST(LumSatSlices, Inverse) {
    const auto t = make(color_space::hsp, 0.9f, 0.0f, 0.1f);
    // First slice hue 0.9 (opposite 0.4); second slice 0.15 (opposite 0.65).
    EXPECT_VEC3_NEAR(t->xy2hsx_l1({0.2f, 0.3f}), glm::vec3(0.9f, 0.6f, 0.7f), 1e-6f);
    EXPECT_VEC3_NEAR(t->xy2hsx_l1({0.5f, 0.3f}), glm::vec3(0.9f, 0.0f, 0.7f), 1e-6f);
    EXPECT_VEC3_NEAR(t->xy2hsx_l1({0.8f, 0.3f}), glm::vec3(0.4f, 0.6f, 0.7f), 1e-6f);
    EXPECT_VEC3_NEAR(t->xy2hsx_l2({0.2f, 0.3f}), glm::vec3(0.15f, 0.6f, 0.7f), 1e-6f);
    EXPECT_VEC3_NEAR(t->xy2hsx_l2({0.8f, 0.3f}), glm::vec3(0.65f, 0.6f, 0.7f), 1e-6f);
    // Positions are clamped to the square.
    EXPECT_VEC3_NEAR(t->xy2hsx_l1({-0.5f, 1.5f}), glm::vec3(0.9f, 1.0f, 0.0f), 1e-6f);
}

TEST(HueLumPlanes, PlacementAndQuarterTurn) {
    for (const color_space cs : all_spaces) {
        const auto t = make(cs, 0.0f, 0.2f, 0.25f, false, 0.125f);
        SCOPED_TRACE(name(cs));
        // The plane hue at full saturation is at x = 0.075, its opposite at 0.925, the
        // perpendicular hues at 0.5; y = 1 - third.
        EXPECT_VEC2_NEAR(t->hsx2xy_hl1({0.2f, 1.0f, 0.3f}), glm::vec2(0.075f, 0.7f), 1e-6f);
        EXPECT_VEC2_NEAR(t->hsx2xy_hl1({0.7f, 1.0f, 0.3f}), glm::vec2(0.925f, 0.7f), 1e-6f);
        EXPECT_VEC2_NEAR(t->hsx2xy_hl1({0.45f, 1.0f, 0.3f}), glm::vec2(0.5f, 0.7f), 1e-6f);
        // The second plane lies a quarter turn on.
        EXPECT_VEC2_NEAR(t->hsx2xy_hl2({0.45f, 1.0f, 0.3f}), glm::vec2(0.075f, 0.7f), 1e-6f);
        EXPECT_VEC2_NEAR(t->hsx2xy_hl2({0.95f, 0.5f, 0.3f}), glm::vec2(0.7125f, 0.7f), 1e-6f);
        // The third coordinate is clamped.
        EXPECT_NEAR(t->hsx2xy_hl1({0.2f, 1.0f, 1.5f}).y, 0.0f, 1e-7f);
    }
}

TEST(HueLumPlanes, InverseAtRestGivesTheColourBack) {
    for (const color_space cs : all_spaces) {
        for (const float shift : {0.0f, 0.125f}) {
            const auto t = make(cs, 0.0f, 0.9f, 0.25f, false, shift);
            for (float h = 0.0f; h < 1.0f; h += 1.0f / 24.0f) {
                for (const float s : {0.1f, 0.5f, 1.0f}) {
                    const hsx src{h, s, 0.4f};
                    for (const bool second : {false, true}) {
                        const glm::vec2 p = second ? t->hsx2xy_hl2(src) : t->hsx2xy_hl1(src);
                        const hsx back = second ? t->xy2hsx_hl2(p, p, s, h) : t->xy2hsx_hl1(p, p, s, h);
                        SCOPED_TRACE(testing::Message() << name(cs) << " h " << h << " s " << s << " second "
                                                        << second);
                        EXPECT_NEAR(hue_distance(back.x, h), 0.0f, 2e-6f);
                        EXPECT_NEAR(back.y, s, 1e-6f);
                        EXPECT_NEAR(back.z, 0.4f, 1e-6f);
                    }
                }
            }
        }
    }
}

TEST(HueLumPlanes, InverseOfMovedPoints) {
    const auto hsv = make(color_space::hsv, 0.0f, 0.0f);
    const glm::vec2 p = hsv->hsx2xy_hl1({0.1f, 0.5f, 0.5f});
    // Moving to x = 0.5 exactly gives full weight: saturation |1 - 2 * 0.5| = 0.
    EXPECT_NEAR(hsv->xy2hsx_hl1(p, {0.5f, p.y}, 0.5f, 0.1f).y, 0.0f, 1e-7f);
    // A small move weighs the new saturation by 6 * |dx|.
    const glm::vec2 q{p.x + 0.05f, 0.2f};
    const hsx moved = hsv->xy2hsx_hl1(p, q, 0.5f, 0.1f);
    EXPECT_NEAR(moved.y, std::fabs(1.0f - 2.0f * q.x) * 0.3f + 0.7f * 0.5f, 1e-6f);
    EXPECT_NEAR(moved.z, 0.8f, 1e-6f);
    // Moving up only changes the third coordinate.
    const hsx up = hsv->xy2hsx_hl1(p, {p.x, 0.1f}, 0.5f, 0.1f);
    EXPECT_NEAR(up.x, 0.1f, 2e-6f);
    EXPECT_NEAR(up.y, 0.5f, 1e-6f);
    EXPECT_NEAR(up.z, 0.9f, 1e-6f);
    // HSV and HSL leave out-of-range results alone; HSP clamps them.
    const hsx far_hsv = hsv->xy2hsx_hl1({0.2f, 0.5f}, {0.21f, 0.5f}, 1.5f, 0.0f);
    EXPECT_GT(far_hsv.y, 1.0f);
    const hsx far_hsp = make(color_space::hsp)->xy2hsx_hl1({0.2f, 0.5f}, {0.21f, 0.5f}, 1.5f, 0.0f);
    EXPECT_EQ(far_hsp.y, 1.0f);
}
