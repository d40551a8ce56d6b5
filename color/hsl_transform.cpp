/*
 * Converts between RGB and HSL, with hue, saturation and lightness each in 0..1, and gives the
 * colour wheel a lightness of 0.5. The log and log2 variants reuse the base conversions and change
 * only saturation. They apply the forward curve after rgb_to_hsx and the inverse curve before
 * hsx_to_rgb, so hue and lightness pass through unchanged.
 */
#include <algorithm>
#include <cmath>

#include "color/color_transform.h"

namespace fenk::color {

namespace {

// Returns one channel for hue position x, given the low bound p and high bound q. The channel
// rises from p over the first sixth, holds q up to one half, falls back by two thirds, then stays
// at p. A single wrap is enough for the offsets of plus or minus one third that hsx_to_rgb adds to
// a hue in 0..1.
float hue_to_rgb(float p, float q, float x) {
    if (x < 0.0f) {
        x += 1.0f;
    }
    if (x > 1.0f) {
        x -= 1.0f;
    }
    if (6.0f * x < 1.0f) {
        return p + (q - p) * 6.0f * x;
    }
    if (2.0f * x < 1.0f) {
        return q;
    }
    if (3.0f * x < 2.0f) {
        return p + (q - p) * (2.0f / 3.0f - x) * 6.0f;
    }
    return p;
}

} // namespace

color_space hsl_transform::get_color_space() const {
    return color_space::hsl;
}

hsx hsl_transform::rgb_to_hsx(const rgb& c) const {
    const float r = c.r;
    const float g = c.g;
    const float b = c.b;
    const float mx = std::max({r, g, b});
    const float mn = std::min({r, g, b});
    const float l = (mx + mn) * 0.5f;
    const float d = mx - mn;
    // Greys get hue 0 and saturation 0, and hsx_to_rgb returns them unchanged through its s == 0
    // branch.
    if (d == 0.0f) {
        return {0.0f, 0.0f, l};
    }
    // For (1, 0, 0): l = 0.5, d = 1, s = 1 / (1 + 0) = 1, and the red branch gives h = 0.
    const float s = l <= 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn);
    float h;
    if (r == mx) {
        h = (g - b) / 6.0f / d;
    } else if (g == mx) {
        h = (b - r) / 6.0f / d + 1.0f / 3.0f;
    } else {
        h = (r - g) / 6.0f / d + 2.0f / 3.0f;
    }
    if (h < 0.0f) {
        h += 1.0f;
    }
    if (h > 1.0f) {
        h -= 1.0f;
    }
    return {h, s, l};
}

rgb hsl_transform::hsx_to_rgb(const hsx& c) const {
    const float h = c.x;
    const float s = c.y;
    const float t = c.z;
    if (s == 0.0f) {
        return {t, t, t};
    }
    // For h = 0, s = 1, lightness 0.5: q = 1 and p = 0. Red at 1/3 lands in the flat q part, while
    // green at 0 and blue at 2/3 give p, so the result is (1, 0, 0).
    const float q = t < 0.5f ? (1.0f + s) * t : t + s - t * s;
    const float p = 2.0f * t - q;
    return {hue_to_rgb(p, q, h + 1.0f / 3.0f), hue_to_rgb(p, q, h), hue_to_rgb(p, q, h - 1.0f / 3.0f)};
}

hsx hsl_transform::xy2hsx_h(const position& p) const {
    return wheel_inverse(p, 0.5f);
}

color_space hsl_log_transform::get_color_space() const {
    return color_space::hsl_log;
}

hsx hsl_log_transform::rgb_to_hsx(const rgb& c) const {
    hsx v = hsl_transform::rgb_to_hsx(c);
    v.y = log_saturation(v.y);
    return v;
}

rgb hsl_log_transform::hsx_to_rgb(const hsx& c) const {
    return hsl_transform::hsx_to_rgb({c.x, log_saturation_inverse(c.y), c.z});
}

color_space hsl_log2_transform::get_color_space() const {
    return color_space::hsl_log2;
}

hsx hsl_log2_transform::rgb_to_hsx(const rgb& c) const {
    hsx v = hsl_transform::rgb_to_hsx(c);
    v.y = log2_saturation(v.y);
    return v;
}

rgb hsl_log2_transform::hsx_to_rgb(const hsx& c) const {
    return hsl_transform::hsx_to_rgb({c.x, log2_saturation_inverse(c.y), c.z});
}

} // namespace fenk::color
