/*
 * Gives the colour-model tests one way to build a transform per model, the nine models to loop
 * over, tolerances, an RGB grid of inputs and near-equality checks for glm vectors. Tests build
 * transforms with make, walk all_spaces, compare results within round_trip_tolerance and pass the
 * fn_remapper objects wherever a point_remapper is needed, so a lambda decides each remap and
 * whether it succeeds.
 */
#pragma once
// Shared helpers of the colour-model tests.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "color/color_transform.h"

namespace model_test {

using fenk::color::color_space;

inline constexpr std::array<color_space, 9> all_spaces = {
    color_space::hsv, color_space::hsv_log, color_space::hsv_log2, color_space::hsp, color_space::hsp_log,
    color_space::hsp_log2, color_space::hsl, color_space::hsl_log, color_space::hsl_log2};

// Passes every argument through in the same order; the defaults give slice and plane hue 0, band
// half-width 0.25, no smoothing and no angle shift. The caller owns the result.
inline std::unique_ptr<fenk::color::color_transform> make(color_space cs, float cl_hue = 0.0f, float hl_hue = 0.0f,
                                                          float range = 0.25f, bool smooth = false,
                                                          float shift = 0.0f) {
    return fenk::color::create_color_transform(cs, cl_hue, hl_hue, range, smooth, shift);
}

inline std::string name(color_space cs) {
    // Failure messages show the enum's integer value, not a spelled-out model name.
    return std::to_string(static_cast<int>(cs));
}

inline bool is_log2(color_space cs) {
    return cs == color_space::hsv_log2 || cs == color_space::hsp_log2 || cs == color_space::hsl_log2;
}

// The LOG2 curve clamps: saturations below about 0.0000869 and the last 0.0001 below 1 do
// not survive a round trip, so colours come back within 1e-4 instead of float rounding.
inline float round_trip_tolerance(color_space cs) {
    return is_log2(cs) ? 2e-4f : 2e-5f;
}

// A lattice of RGB colours in [0, 1], steps of 1 / (n - 1).
inline std::vector<glm::vec3> lattice(int n) {
    std::vector<glm::vec3> out;
    // Red varies fastest, then green, then blue, giving n * n * n colours; n = 5 gives 125 colours
    // in steps of 0.25.
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                out.emplace_back(r / float(n - 1), g / float(n - 1), b / float(n - 1));
            }
        }
    }
    return out;
}

// Each operand is evaluated once into a local, and each component is checked on its own so a
// failure names the component; the do-while lets the macro take a trailing semicolon.
#define EXPECT_VEC3_NEAR(a, b, tol)                                                                  \
    do {                                                                                             \
        const glm::vec3 va_ = (a);                                                                   \
        const glm::vec3 vb_ = (b);                                                                   \
        EXPECT_NEAR(va_.x, vb_.x, tol);                                                              \
        EXPECT_NEAR(va_.y, vb_.y, tol);                                                              \
        EXPECT_NEAR(va_.z, vb_.z, tol);                                                              \
    } while (0)

#define EXPECT_VEC2_NEAR(a, b, tol)                                                                  \
    do {                                                                                             \
        const glm::vec2 va_ = (a);                                                                   \
        const glm::vec2 vb_ = (b);                                                                   \
        EXPECT_NEAR(va_.x, vb_.x, tol);                                                              \
        EXPECT_NEAR(va_.y, vb_.y, tol);                                                              \
    } while (0)

// Remappers standing in for warp grids.
class fn_remapper : public fenk::color::point_remapper {
public:
    explicit fn_remapper(std::function<bool(const glm::vec2&, glm::vec2&)> f) : m_f(std::move(f)) {}
    // The result and the written point both come from the stored function.
    bool remap(const glm::vec2& in, glm::vec2& out) const override { return m_f(in, out); }

private:
    std::function<bool(const glm::vec2&, glm::vec2&)> m_f;
};

// Accepts every point unchanged.
inline const fn_remapper identity_remapper{[](const glm::vec2& in, glm::vec2& out) {
    out = in;
    return true;
}};
// Writes a distinct point yet reports failure, so any use of out after a rejected remap would show
// in a result.
inline const fn_remapper rejecting_remapper{[](const glm::vec2&, glm::vec2& out) {
    out = {0.123f, 0.456f};
    return false;
}};

} // namespace model_test
