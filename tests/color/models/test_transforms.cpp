// Forward and inverse transforms of the nine colour models, the factory and the helpers.
#include <cmath>
#include <typeinfo>

#include "tests/color/models/model_test_util.h"

using namespace fenk::color;
using namespace model_test;

// Asks the factory for every known model with one set of settings and checks that it returns the
// exact class, the matching id and every setting as given.
TEST(ColorTransformFactory, EachIdGivesItsClassAndMembers) {
    struct row {
        color_space id;
        const std::type_info& type;
    };
    const row rows[] = {
        {color_space::hsv, typeid(hsv_transform)},           {color_space::hsv_log, typeid(hsv_log_transform)},
        {color_space::hsv_log2, typeid(hsv_log2_transform)}, {color_space::hsp, typeid(hsp_transform)},
        {color_space::hsp_log, typeid(hsp_log_transform)},   {color_space::hsp_log2, typeid(hsp_log2_transform)},
        {color_space::hsl, typeid(hsl_transform)},           {color_space::hsl_log, typeid(hsl_log_transform)},
        {color_space::hsl_log2, typeid(hsl_log2_transform)},
    };
    for (const row& r : rows) {
        // The five settings differ from one another (0.1, 0.2, 0.3, true, 0.4), so a factory that
        // passes any two of them in the wrong order fails one of the checks below.
        const auto t = create_color_transform(r.id, 0.1f, 0.2f, 0.3f, true, 0.4f);
        ASSERT_TRUE(t);
        // typeid of the dereferenced pointer gives the dynamic type, so the check fails if a LOG
        // id returns its family's plain class; the id's name labels the row that failed.
        EXPECT_EQ(typeid(*t), r.type) << name(r.id);
        EXPECT_EQ(t->get_color_space(), r.id);
        EXPECT_EQ(t->m_cl_hue, 0.1f);
        EXPECT_EQ(t->m_hl_hue, 0.2f);
        EXPECT_EQ(t->m_cl_hue_range, 0.3f);
        EXPECT_TRUE(t->m_smooth_saturation);
        EXPECT_EQ(t->m_angle_shift, 0.4f);
    }
    // The LOG classes belong to their family.
    EXPECT_NE(dynamic_cast<const hsv_transform*>(make(color_space::hsv_log2).get()), nullptr);
    // The LOG and LOG2 classes derive from their family's class, so code that casts to the family
    // type also accepts them.
    EXPECT_NE(dynamic_cast<const hsl_transform*>(make(color_space::hsl_log).get()), nullptr);
    EXPECT_NE(dynamic_cast<const hsp_transform*>(make(color_space::hsp_log2).get()), nullptr);
}

// Every id from 9 to 255 lies past the nine listed ids, and for each one the factory falls back to
// plain HSP instead of returning null.
TEST(ColorTransformFactory, UnknownIdsGiveHsp) {
    for (int id = 9; id <= 255; ++id) {
        const auto t = make(static_cast<color_space>(id));
        EXPECT_EQ(typeid(*t), typeid(hsp_transform)) << id;
        EXPECT_EQ(t->get_color_space(), color_space::hsp) << id;
    }
}

namespace {

// One model, an RGB input and the expected triple of hue, saturation and the family's third
// channel; the forward and inverse tests share the table, so each row is checked in both
// directions.
struct forward_row {
    color_space cs;
    glm::vec3 rgb;
    glm::vec3 hsx;
};

// Hand-computed triples (rounded to 9 digits).
const forward_row forward_rows[] = {
    {color_space::hsv, {1.0f, 0.5f, 0.0f}, {0.083333333f, 1.0f, 1.0f}},
    {color_space::hsv, {0.2f, 0.4f, 0.6f}, {0.583333333f, 0.666666667f, 0.6f}},
    {color_space::hsv, {0.9f, 0.1f, 0.5f}, {0.916666667f, 0.888888889f, 0.9f}},
    {color_space::hsv, {0.3f, 0.8f, 0.2f}, {0.305555556f, 0.75f, 0.8f}},
    {color_space::hsv, {0.6f, 0.6f, 0.2f}, {0.166666667f, 0.666666667f, 0.6f}},
    {color_space::hsv, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
    {color_space::hsv, {0.4f, 0.4f, 0.4f}, {0.0f, 0.0f, 0.4f}},
    {color_space::hsv_log, {0.2f, 0.4f, 0.6f}, {0.583333333f, 0.857142857f, 0.6f}},
    {color_space::hsv_log2, {0.2f, 0.4f, 0.6f}, {0.583333333f, 0.968290045f, 0.6f}},
    {color_space::hsl, {1.0f, 0.5f, 0.0f}, {0.083333333f, 1.0f, 0.5f}},
    {color_space::hsl, {0.2f, 0.4f, 0.6f}, {0.583333333f, 0.5f, 0.4f}},
    {color_space::hsl, {0.9f, 0.1f, 0.5f}, {0.916666667f, 0.8f, 0.5f}},
    {color_space::hsl, {0.3f, 0.8f, 0.2f}, {0.305555556f, 0.6f, 0.5f}},
    {color_space::hsl, {0.6f, 0.6f, 0.2f}, {0.166666667f, 0.5f, 0.4f}},
    {color_space::hsl, {0.4f, 0.4f, 0.4f}, {0.0f, 0.0f, 0.4f}},
    {color_space::hsl_log, {0.2f, 0.4f, 0.6f}, {0.583333333f, 0.75f, 0.4f}},
    {color_space::hsl_log2, {0.2f, 0.4f, 0.6f}, {0.583333333f, 0.938521053f, 0.4f}},
    {color_space::hsp, {1.0f, 0.5f, 0.0f}, {0.083333333f, 1.0f, 0.667645115f}},
    {color_space::hsp, {0.2f, 0.4f, 0.6f}, {0.583333333f, 0.666666667f, 0.383301448f}},
    {color_space::hsp, {0.9f, 0.1f, 0.5f}, {0.916666667f, 0.888888889f, 0.525889722f}},
    {color_space::hsp, {0.3f, 0.8f, 0.2f}, {0.305555556f, 0.75f, 0.638083067f}},
    {color_space::hsp, {0.6f, 0.6f, 0.2f}, {0.166666667f, 0.666666667f, 0.568788186f}},
    {color_space::hsp, {0.25f, 0.5f, 0.75f}, {0.583333333f, 0.666666667f, 0.479126810f}},
    {color_space::hsp, {0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 0.5f}},
    // Pure red takes the red-largest branch with b >= g: hue 1, not 0.
    {color_space::hsp, {1.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 0.546808925f}},
    {color_space::hsp_log, {0.2f, 0.4f, 0.6f}, {0.583333333f, 0.857142857f, 0.383301448f}},
    {color_space::hsp_log2, {0.2f, 0.4f, 0.6f}, {0.583333333f, 0.968290045f, 0.383301448f}},
};

} // namespace

TEST(ColorTransform, ForwardTable) {
    for (const forward_row& r : forward_rows) {
        SCOPED_TRACE(name(r.cs));
        // Example for HSV (0.2, 0.4, 0.6): blue is largest, so the hue is (4 + (0.2 - 0.4) / 0.4)
        // / 6 = 0.583333; the saturation is (0.6 - 0.2) / 0.6 = 0.666667 and the value is 0.6.
        EXPECT_VEC3_NEAR(make(r.cs)->rgb_to_hsx(r.rgb), r.hsx, 1e-6f);
    }
}

TEST(ColorTransform, InverseTable) {
    for (const forward_row& r : forward_rows) {
        // log2_saturation_inverse(0) is not 0 (see SaturationCurves), so a grey row in a LOG2
        // model would not come back exactly grey; those rows are left out here.
        if (r.hsx.y == 0.0f && is_log2(r.cs)) {
            continue;
        }
        SCOPED_TRACE(name(r.cs));
        // The steep end of the LOG2 curve magnifies the rounding of its input.
        const float tol = is_log2(r.cs) ? 1e-5f : 1e-6f;
        // Example for HSL (0.583333, 0.5, 0.4): the chroma is 0.5 * (1 - |2 * 0.4 - 1|) = 0.4,
        // which spreads around lightness 0.4 to give (0.2, 0.4, 0.6).
        EXPECT_VEC3_NEAR(make(r.cs)->hsx_to_rgb(r.hsx), r.rgb, tol);
    }
}

// The HSP forward clamps its brightness only when the colour has hue, while the inverse clamps
// every channel it returns.
TEST(ColorTransform, HspGreyKeepsBrightnessUnclamped) {
    const auto t = make(color_space::hsp);
    EXPECT_VEC3_NEAR(t->rgb_to_hsx({2.0f, 2.0f, 2.0f}), glm::vec3(0.0f, 0.0f, 2.0f), 1e-6f);
    // Non-grey results are clamped to [0, 1].
    const glm::vec3 v = t->rgb_to_hsx({2.0f, 1.0f, 0.0f});
    EXPECT_EQ(v.z, 1.0f);
    // The inverse clamps every channel.
    EXPECT_VEC3_NEAR(t->hsx_to_rgb({0.0f, 0.5f, 3.0f}), glm::vec3(1.0f, 1.0f, 1.0f), 0.0f);
}

TEST(ColorTransform, HsvInverseSextantsAndHueWrap) {
    const auto t = make(color_space::hsv);
    // Hue 1.0 is sextant 0: rem(1) = 0.
    EXPECT_VEC3_NEAR(t->hsx_to_rgb({1.0f, 1.0f, 1.0f}), glm::vec3(1.0f, 0.0f, 0.0f), 0.0f);
    // With zero saturation the hue has no effect, and the value comes back exactly on all three
    // channels.
    EXPECT_VEC3_NEAR(t->hsx_to_rgb({0.0f, 0.0f, 0.3f}), glm::vec3(0.3f), 0.0f);
    // One colour per sextant (h, 0.5, 1).
    const struct {
        float h;
        glm::vec3 rgb;
    } rows[] = {
        {1.0f / 12, {1.0f, 0.75f, 0.5f}}, {3.0f / 12, {0.75f, 1.0f, 0.5f}}, {5.0f / 12, {0.5f, 1.0f, 0.75f}},
        {7.0f / 12, {0.5f, 0.75f, 1.0f}}, {9.0f / 12, {0.75f, 0.5f, 1.0f}}, {11.0f / 12, {1.0f, 0.5f, 0.75f}},
    };
    for (const auto& r : rows) {
        // Each hue lies in the middle of its sextant, so f = 0.5. For example, h = 1/12 gives hh =
        // 0.5, i = 0 and the row (1, 0.75, 0.5). The rows span from p = 0.5 to the value 1.
        EXPECT_VEC3_NEAR(t->hsx_to_rgb({r.h, 0.5f, 1.0f}), r.rgb, 1e-6f);
    }
    // Negative hues follow the formula: the remainder keeps the sign and the sextant index
    // truncates toward zero, so -1/6 < h < 0 lands in row 0 (t, u, p) with a negative f,
    // and only h <= -1/6 reaches the last row (t, p, q).
    // h = -0.1: hh = -0.6, i = 0, f = -0.6, p = 0.5, u = (1 - 1.6 * 0.5) = 0.2.
    EXPECT_VEC3_NEAR(t->hsx_to_rgb({-0.1f, 0.5f, 1.0f}), glm::vec3(1.0f, 0.2f, 0.5f), 1e-6f);
    // h = -0.5: hh = -3, i = -3, f = 0: (t, p, q) = (1, 0.5, 1).
    EXPECT_VEC3_NEAR(t->hsx_to_rgb({-0.5f, 0.5f, 1.0f}), glm::vec3(1.0f, 0.5f, 1.0f), 1e-6f);
}

TEST(ColorTransform, SaturationCurves) {
    const struct {
        float s, log, log2;
    } rows[] = {
        {0.0f, 0.0f, 0.0f},
        {0.25f, 0.5f, 0.835725f},
        {0.5f, 0.75f, 0.938521053f},
        {1.0f, 1.0f, 1.0f},
    };
    for (const auto& r : rows) {
        EXPECT_NEAR(log_saturation(r.s), r.log, 1e-6f) << r.s;
        EXPECT_NEAR(log2_saturation(r.s), r.log2, 1e-6f) << r.s;
        // Only the LOG curve's inverse is checked on this table; the LOG2 inverse is checked
        // separately below because it does not map 0 back to 0.
        EXPECT_NEAR(log_saturation_inverse(r.log), r.s, 1e-6f) << r.s;
    }
    // The LOG2 inverse of 0 is not 0.
    EXPECT_NEAR(log2_saturation_inverse(0.0f), 0.0000869078f, 1e-8f);
    // The wider tolerance allows for the steepness of the LOG2 curve, which magnifies rounding in
    // its input.
    EXPECT_NEAR(log2_saturation_inverse(0.938521053f), 0.5f, 1e-5f);
    // LOG does not clamp; LOG2 does.
    EXPECT_GT(log_saturation(2.0f), 1.0f);
    EXPECT_EQ(log2_saturation(2.0f), 1.0f);
    EXPECT_EQ(log2_saturation(-0.05f), 0.0f);

    // The classes apply the curve to their family's saturation.
    for (const auto cs : {color_space::hsv_log, color_space::hsl_log, color_space::hsp_log}) {
        // Pure red has saturation 1 in every family, and the LOG curve keeps 1 at 1.
        EXPECT_NEAR(make(cs)->rgb_to_hsx({1.0f, 0.0f, 0.0f}).y, 1.0f, 1e-6f);
    }
    // The HSV saturation of (1, 0.5, 0.5) is (1 - 0.5) / 1 = 0.5, and LOG2 maps 0.5 to 0.938521,
    // the value from the curve table.
    EXPECT_NEAR(make(color_space::hsv_log2)->rgb_to_hsx({1.0f, 0.5f, 0.5f}).y, 0.938521053f, 1e-6f);
    // The HSP saturation here is also 0.5, the same as HSV in the forward table, and LOG maps it
    // to 0.75.
    EXPECT_NEAR(make(color_space::hsp_log)->rgb_to_hsx({1.0f, 0.5f, 0.5f}).y, 0.75f, 1e-6f);
}

TEST(ColorTransform, RoundTripOverLatticeForEveryModel) {
    const auto colours = lattice(9);
    for (const color_space cs : all_spaces) {
        const auto t = make(cs);
        // Each model has its own tolerance because the LOG2 models magnify rounding.
        const float tol = round_trip_tolerance(cs);
        int failures = 0;
        for (const glm::vec3& c : colours) {
            const glm::vec3 back = t->hsx_to_rgb(t->rgb_to_hsx(c));
            const bool ok = std::fabs(back.r - c.r) <= tol && std::fabs(back.g - c.g) <= tol &&
                            std::fabs(back.b - c.b) <= tol;
            // Every miss is counted, but only the first five per model are printed, so one broken
            // model does not flood the output; the count itself is checked below.
            if (!ok && ++failures <= 5) {
                ADD_FAILURE() << "model " << name(cs) << ": (" << c.r << ", " << c.g << ", " << c.b << ") -> ("
                              << back.r << ", " << back.g << ", " << back.b << ")";
            }
        }
        EXPECT_EQ(failures, 0) << name(cs);
    }
}

TEST(ColorHelpers, OppositeHueDistanceAndClamp) {
    const struct {
        float h, opposite;
    } rows[] = {{0.0f, 0.5f}, {0.25f, 0.75f}, {0.5f, 0.0f}, {0.75f, 0.25f}, {1.0f, 0.5f}, {-0.3f, 0.5f}, {1.7f, 0.5f}};
    for (const auto& r : rows) {
        EXPECT_NEAR(opposite_hue(r.h), r.opposite, 1e-7f) << r.h;
        EXPECT_LT(opposite_hue(r.h), 1.0f);
    }
    EXPECT_NEAR(hue_distance(0.1f, 0.3f), 0.2f, 1e-7f);
    // The distance runs the short way around the hue circle, so 0.9 to 0.1 gives 0.2, not 0.8, and
    // no distance exceeds 0.5.
    EXPECT_NEAR(hue_distance(0.9f, 0.1f), 0.2f, 1e-7f);
    EXPECT_NEAR(hue_distance(0.0f, 0.5f), 0.5f, 1e-7f);
    EXPECT_VEC3_NEAR(clamp_hsx({-1.0f, 0.5f, 2.0f}), glm::vec3(0.0f, 0.5f, 1.0f), 0.0f);
    // Among modes 0 to 5, only 0, 3 and 5 count as the second plane.
    for (int mode = 0; mode <= 5; ++mode) {
        EXPECT_EQ(is_second_plane(mode), mode == 0 || mode == 3 || mode == 5) << mode;
    }
}
