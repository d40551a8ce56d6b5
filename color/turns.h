#pragma once
// Hues and hue shifts in turns. Header-only: the settings reader, which links no colour code,
// wraps its hue shift by the same rule as the grids and the filter's parameters.
#include <cmath>
#include <limits>

namespace fenk::color {

// A hue or hue shift in turns as the same angle in [0, 1): 5.125 and -0.875 are 0.125, and a
// value too large to hold a fraction (1e7) is a whole number of turns, 0. Taken in double so
// that a value read as a double keeps its fraction. Not a number when `turns` is not finite.
inline float wrap_turns(double turns) {
    if (!std::isfinite(turns)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // -1e-9 leaves 1 - 1e-9, which is 1 as a float.
    const float f = static_cast<float>(turns - std::floor(turns));
    return f < 1.0f ? f : 0.0f;
}

} // namespace fenk::color
