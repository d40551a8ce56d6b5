// get_color_shift and has_color_shift with stub remappers standing in for the warp grids.
#include <cmath>

#include "tests/color/models/model_test_util.h"

using namespace fenk::color;
using namespace model_test;

namespace {

bool is_hsp_family(color_space cs) {
    return cs == color_space::hsp || cs == color_space::hsp_log || cs == color_space::hsp_log2;
}

glm::vec3 shift(const color_transform& t, const glm::vec3& in, const point_remapper& r, int mode) {
    glm::vec3 out{-1.0f};
    glm::vec2 a{0.0f};
    glm::vec2 b{0.0f};
    t.get_color_shift(out, in, r, mode, &a, &b);
    return out;
}

} // namespace

TEST(ColorShift, IdentityRemapperKeepsEveryColour) {
    const auto colours = lattice(7);
    for (const color_space cs : all_spaces) {
        for (const bool smooth : {false, true}) {
            for (const float angle : {0.0f, 0.125f}) {
                const auto t = make(cs, 0.1f, 0.3f, 0.25f, smooth, angle);
                const float tol = round_trip_tolerance(cs);
                for (const int mode : {0, 1, 2, 3, 4, 5}) {
                    if (mode == 1 && !is_hsp_family(cs)) {
                        continue;
                    }
                    int failures = 0;
                    for (const glm::vec3& c : colours) {
                        const glm::vec3 out = shift(*t, c, identity_remapper, mode);
                        const bool ok = std::fabs(out.r - c.r) <= tol && std::fabs(out.g - c.g) <= tol &&
                                        std::fabs(out.b - c.b) <= tol;
                        if (!ok && ++failures <= 3) {
                            ADD_FAILURE() << "model " << name(cs) << " mode " << mode << " smooth " << smooth
                                          << " shift " << angle << ": (" << c.r << ", " << c.g << ", " << c.b
                                          << ") -> (" << out.r << ", " << out.g << ", " << out.b << ")";
                        }
                    }
                    EXPECT_EQ(failures, 0) << name(cs) << " mode " << mode;
                }
            }
        }
    }
}

TEST(ColorShift, RejectingRemapperOrUnknownModeKeepsTheInput) {
    const auto colours = lattice(5);
    for (const color_space cs : all_spaces) {
        const auto t = make(cs, 0.1f, 0.3f, 0.5f, true, 0.125f);
        for (const int mode : {-1, 0, 1, 2, 3, 4, 5, 6, 100}) {
            for (const glm::vec3& c : colours) {
                // Exactly the input, not a round trip through the model.
                EXPECT_EQ(shift(*t, c, rejecting_remapper, mode), c) << name(cs) << " mode " << mode;
                if (mode < 0 || mode > 5) {
                    EXPECT_EQ(shift(*t, c, identity_remapper, mode), c) << name(cs) << " mode " << mode;
                }
            }
        }
    }
}

TEST(ColorShift, BrightnessWheelOnlyInHsp) {
    const fn_remapper corner{[](const glm::vec2&, glm::vec2& out) {
        out = {0.2f, 0.3f};
        return true;
    }};
    for (const color_space cs : {color_space::hsv, color_space::hsv_log, color_space::hsl, color_space::hsl_log2}) {
        const glm::vec3 c{0.7f, 0.2f, 0.4f};
        EXPECT_EQ(shift(*make(cs), c, corner, 1), c) << name(cs);
    }
    const auto hsp = make(color_space::hsp);
    const glm::vec3 c{0.7f, 0.2f, 0.4f};
    EXPECT_NE(shift(*hsp, c, corner, 1), c);

    // The weight of the move is read after the remap: with one storage for both points it
    // is 0, so the colour keeps its saturation. The target keeps the brightness radius, so
    // only the hue changes then.
    const hsx src = hsp->rgb_to_hsx(c);
    const glm::vec2 target = hsp->hsx2xy_p({0.6f, 0.0f, src.z});
    const fn_remapper rotate{[&](const glm::vec2&, glm::vec2& out) {
        out = target;
        return true;
    }};
    glm::vec3 same{0.0f};
    glm::vec2 scratch{0.0f};
    hsp->get_color_shift(same, c, rotate, 1, &scratch, &scratch);
    EXPECT_VEC3_NEAR(hsp->rgb_to_hsx(same), glm::vec3(0.6f, src.y, src.z), 1e-5f);
    EXPECT_NE(same, shift(*hsp, c, rotate, 1));
}

TEST(ColorShift, WheelReportsPointsBeforeAndAfter) {
    const glm::vec2 target{0.3f, 0.6f};
    const fn_remapper fixed{[&](const glm::vec2&, glm::vec2& out) {
        out = target;
        return true;
    }};
    const auto t = make(color_space::hsp, 0.0f, 0.0f, 0.25f, false, 0.125f);
    const glm::vec3 c{0.8f, 0.4f, 0.1f};
    glm::vec3 separate{0.0f};
    glm::vec2 in_point{0.0f};
    glm::vec2 out_point{0.0f};
    t->get_color_shift(separate, c, fixed, 0, &in_point, &out_point);
    EXPECT_VEC2_NEAR(in_point, t->hsx2xy_h(t->rgb_to_hsx(c)), 0.0f);
    EXPECT_EQ(out_point, target);

    // One storage for both, or none at all, gives the same colour in mode 0.
    glm::vec3 shared{0.0f};
    glm::vec2 scratch{0.0f};
    t->get_color_shift(shared, c, fixed, 0, &scratch, &scratch);
    EXPECT_EQ(shared, separate);
    EXPECT_EQ(scratch, target);
    glm::vec3 none{0.0f};
    t->get_color_shift(none, c, fixed, 0, nullptr, nullptr);
    EXPECT_EQ(none, separate);

    // The output may be the input object itself.
    glm::vec3 in_place = c;
    t->get_color_shift(in_place, in_place, fixed, 0, nullptr, nullptr);
    EXPECT_EQ(in_place, separate);

    // A rejected remap still reports the point before it.
    glm::vec2 rejected_in{0.0f};
    glm::vec2 rejected_out{0.0f};
    glm::vec3 out{0.0f};
    t->get_color_shift(out, c, rejecting_remapper, 0, &rejected_in, &rejected_out);
    EXPECT_EQ(rejected_in, in_point);
}

TEST(ColorShift, WheelMovesHueAndSaturation) {
    // Every colour moved onto the rim at hue 0.25: HSV hue 0.25, saturation 1, value kept.
    const auto t = make(color_space::hsv, 0.0f, 0.0f, 0.25f, false, 0.125f);
    const glm::vec2 rim = t->hsx2xy_h({0.25f, 1.0f, 0.0f});
    const fn_remapper to_rim{[&](const glm::vec2&, glm::vec2& out) {
        out = rim;
        return true;
    }};
    for (const glm::vec3& c : lattice(4)) {
        if (c == glm::vec3(0.0f)) {
            continue;  // black has no hue
        }
        const hsx out = t->rgb_to_hsx(shift(*t, c, to_rim, 0));
        EXPECT_NEAR(out.x, 0.25f, 1e-5f);
        EXPECT_NEAR(out.y, 1.0f, 1e-5f);
        EXPECT_NEAR(out.z, std::max({c.r, c.g, c.b}), 1e-6f);
    }
}

TEST(ColorShift, EverythingToTheCentreRemovesSaturation) {
    const fn_remapper centre{[](const glm::vec2&, glm::vec2& out) {
        out = {0.5f, 0.5f};
        return true;
    }};
    const auto colours = lattice(5);
    for (const color_space cs : all_spaces) {
        const auto t = make(cs, 0.0f, 0.0f, 0.25f, false, 0.125f);
        for (const glm::vec3& c : colours) {
            const glm::vec3 out = shift(*t, c, centre, 0);
            // A grey keeps the model's third coordinate; LOG2's inverse of 0 is 0.0000869.
            const float tol = is_log2(cs) ? 1e-4f : 1e-6f;
            EXPECT_NEAR(out.r, out.g, tol) << name(cs);
            EXPECT_NEAR(out.g, out.b, tol) << name(cs);
        }
    }
    // With smooth saturation, a colour moved exactly onto the centre keeps 0.29289323 of
    // its saturation, at the centre's hue.
    const auto t = make(color_space::hsv, 0.0f, 0.0f, 0.25f, true, 0.125f);
    const glm::vec3 c{0.9f, 0.3f, 0.45f};
    const hsx src = t->rgb_to_hsx(c);
    const hsx out = t->rgb_to_hsx(shift(*t, c, centre, 0));
    EXPECT_NEAR(out.x, 0.125f, 1e-5f);
    EXPECT_NEAR(out.y, 0.29289323f * src.y, 1e-6f);
    EXPECT_NEAR(out.z, src.z, 1e-6f);
}

TEST(ColorShift, SliceEditFadesTowardTheBandEdge) {
    // Slice hue 0 with band half-width 0.2; the remapper lifts every point to third 0.9.
    const fn_remapper lift{[](const glm::vec2& in, glm::vec2& out) {
        out = {in.x, 0.1f};
        return true;
    }};
    const auto t = make(color_space::hsv, 0.0f, 0.0f, 0.2f);
    struct row {
        float hue;
        float expected_value;
    };
    // k = distance to the nearer band hue / band width; value = (1 - k) * 0.9 + k * 0.5.
    const row rows[] = {{0.0f, 0.9f}, {0.05f, 0.8f}, {0.1f, 0.7f}, {0.55f, 0.8f}, {0.95f, 0.8f}, {0.25f, 0.5f}};
    for (const row& r : rows) {
        const glm::vec3 c = t->hsx_to_rgb({r.hue, 0.5f, 0.5f});
        const hsx out = t->rgb_to_hsx(shift(*t, c, lift, 2));
        EXPECT_NEAR(out.z, r.expected_value, 2e-6f) << r.hue;
        // The hue never changes in a slice.
        EXPECT_NEAR(hue_distance(out.x, r.hue), 0.0f, 2e-6f) << r.hue;
        EXPECT_NEAR(out.y, 0.5f, 2e-6f) << r.hue;
    }
    // The second slice is a quarter turn on: hue 0.25 is in its centre.
    const glm::vec3 c = t->hsx_to_rgb({0.25f, 0.5f, 0.5f});
    EXPECT_NEAR(t->rgb_to_hsx(shift(*t, c, lift, 3)).z, 0.9f, 2e-6f);
}

TEST(ColorShift, GreysBeyondTheBandAreNotOvershot) {
    // A grey has hue 0; with the slice at 0.3 and a band of 0.1 it lies two band widths away.
    // Its fade factor is held at 1, so the slice leaves it as it is.
    const fn_remapper lift{[](const glm::vec2& in, glm::vec2& out) {
        out = {in.x, 0.1f};
        return true;
    }};
    const glm::vec3 grey{0.5f, 0.5f, 0.5f};
    for (const color_space cs : all_spaces) {
        const auto far = make(cs, 0.3f, 0.0f, 0.1f);
        EXPECT_TRUE(far->has_color_shift(grey, 2));
        EXPECT_VEC3_NEAR(shift(*far, grey, lift, 2), grey, round_trip_tolerance(cs));
    }
    // With the slice at hue 0 the grey is at the band's centre and takes the full edit.
    const auto near = make(color_space::hsv, 0.0f, 0.0f, 0.1f);
    EXPECT_VEC3_NEAR(shift(*near, grey, lift, 2), glm::vec3(0.9f), 1e-6f);
}

TEST(ColorShift, NoBandLeavesSlicesAlone) {
    const fn_remapper lift{[](const glm::vec2& in, glm::vec2& out) {
        out = {in.x, 0.1f};
        return true;
    }};
    for (const float range : {0.0f, -0.2f}) {
        for (const color_space cs : all_spaces) {
            const auto t = make(cs, 0.0f, 0.0f, range);
            for (const glm::vec3& c : {glm::vec3(0.5f), glm::vec3(0.9f, 0.1f, 0.1f), glm::vec3(0.1f, 0.9f, 0.9f)}) {
                for (const int mode : {2, 3}) {
                    EXPECT_FALSE(t->has_color_shift(c, mode)) << name(cs) << " range " << range;
                    EXPECT_EQ(shift(*t, c, lift, mode), c) << name(cs) << " range " << range;
                }
            }
        }
    }
}

TEST(ColorShift, HasColorShift) {
    const auto t = make(color_space::hsv, 0.1f, 0.0f, 0.1f);
    const auto colours = lattice(4);
    for (const glm::vec3& c : colours) {
        for (const int mode : {0, 4, 5}) {
            EXPECT_TRUE(t->has_color_shift(c, mode));
        }
    }
    // Greys are in both slices.
    for (const float v : {0.0f, 0.3f, 1.0f}) {
        EXPECT_TRUE(t->has_color_shift(glm::vec3(v), 2));
        EXPECT_TRUE(t->has_color_shift(glm::vec3(v), 3));
    }
    const auto at = [&](float hue) { return t->hsx_to_rgb({hue, 0.6f, 0.8f}); };
    EXPECT_TRUE(t->has_color_shift(at(0.15f), 2));
    EXPECT_TRUE(t->has_color_shift(at(0.62f), 2));
    EXPECT_FALSE(t->has_color_shift(at(0.3f), 2));
    // The second slice's band is around 0.35 and 0.85.
    EXPECT_TRUE(t->has_color_shift(at(0.3f), 3));
    EXPECT_TRUE(t->has_color_shift(at(0.8f), 3));
    EXPECT_FALSE(t->has_color_shift(at(0.15f), 3));

    // A hue exactly one band width away is outside (the comparison is strict): with the
    // slice at 0 and the band width set to the colour's own hue the colour is outside, and
    // the next wider band takes it in.
    const glm::vec3 orange{1.0f, 0.5f, 0.0f};
    const float hue = make(color_space::hsv)->rgb_to_hsx(orange).x;
    EXPECT_FALSE(make(color_space::hsv, 0.0f, 0.0f, hue)->has_color_shift(orange, 2));
    EXPECT_TRUE(make(color_space::hsv, 0.0f, 0.0f, std::nextafter(hue, 1.0f))->has_color_shift(orange, 2));
}

TEST(ColorShift, HueLumPlaneEdits) {
    const auto t = make(color_space::hsv, 0.0f, 0.1f, 0.25f, false, 0.125f);
    const glm::vec3 c = t->hsx_to_rgb({0.3f, 0.6f, 0.5f});
    for (const int mode : {4, 5}) {
        // Onto the centre column: all saturation goes, the value stays.
        const fn_remapper to_axis{[](const glm::vec2& in, glm::vec2& out) {
            out = {0.5f, in.y};
            return true;
        }};
        const hsx grey = t->rgb_to_hsx(shift(*t, c, to_axis, mode));
        EXPECT_NEAR(grey.y, 0.0f, 1e-6f) << mode;
        EXPECT_NEAR(grey.z, 0.5f, 1e-6f) << mode;
        // Straight up: only the value changes.
        const fn_remapper up{[](const glm::vec2& in, glm::vec2& out) {
            out = {in.x, 0.2f};
            return true;
        }};
        const hsx lifted = t->rgb_to_hsx(shift(*t, c, up, mode));
        EXPECT_NEAR(lifted.x, 0.3f, 2e-6f) << mode;
        EXPECT_NEAR(lifted.y, 0.6f, 2e-6f) << mode;
        EXPECT_NEAR(lifted.z, 0.8f, 2e-6f) << mode;
    }
}
