/*
 * Converts between RGB and HSV, with hue, saturation and value each in 0..1, and gives the colour
 * wheel a value of 0.85. The log and log2 variants remap only saturation, after the forward
 * conversion and before the inverse.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "color/color_transform.h"

namespace fenk::color {

color_space hsv_transform::get_color_space() const {
    return color_space::hsv;
}

hsx hsv_transform::rgb_to_hsx(const rgb& c) const {
    float r = c.r;
    float g = c.g;
    float b = c.b;
    // The swaps sort the channels so r ends largest, while k collects the hue offset and sign of
    // the sector. For (1, 0, 0.5): b > g swaps to g = 0.5, b = 0 and k = -1. Then chroma = 1 and h
    // = |-1 + 0.5 / 6| ≈ 0.917, with s = 1 and v = 1.
    float k = 0.0f;
    if (b > g) {
        std::swap(g, b);
        k = -1.0f;
    }
    if (r < g) {
        std::swap(r, g);
        k = -1.0f / 3.0f - k;
    }
    const float chroma = r - std::min(g, b);
    // The tiny offsets keep black and greys finite without a branch.
    const float h = std::fabs(k + (g - b) / (6.0f * chroma + 1e-20f));
    return {h, chroma / (r + 1e-20f), r};
}

rgb hsv_transform::hsx_to_rgb(const hsx& c) const {
    const float h = c.x;
    const float s = c.y;
    const float t = c.z;
    if (s == 0.0f) {
        return {t, t, t};
    }
    // Each sixth of the hue circle is one sector: i picks it and f is the position inside it. For
    // h ≈ 0.917, s = 1, v = 1: hh = 5.5, i = 5, f = 0.5, so p = 0 and q = 0.5, and the default
    // case gives (1, 0, 0.5) back.
    const float hh = std::fmod(h, 1.0f) / (1.0f / 6.0f);
    // hh lies in (-6, 6) for every finite hue; a hue that is not finite gives NaN, whose
    // conversion to int is undefined: it takes sector 0 (and the colour stays NaN).
    const int i = std::isfinite(hh) ? static_cast<int>(hh) : 0;
    const float f = hh - static_cast<float>(i);
    const float p = (1.0f - s) * t;
    const float q = (1.0f - f * s) * t;
    const float u = (1.0f - (1.0f - f) * s) * t;
    switch (i) {
    case 0: return {t, u, p};
    case 1: return {q, t, p};
    case 2: return {p, t, u};
    case 3: return {p, q, t};
    case 4: return {u, p, t};
    default: return {t, p, q};
    }
}

hsx hsv_transform::xy2hsx_h(const position& p) const {
    return wheel_inverse(p, 0.85f);
}

color_space hsv_log_transform::get_color_space() const {
    return color_space::hsv_log;
}

hsx hsv_log_transform::rgb_to_hsx(const rgb& c) const {
    hsx v = hsv_transform::rgb_to_hsx(c);
    v.y = log_saturation(v.y);
    return v;
}

rgb hsv_log_transform::hsx_to_rgb(const hsx& c) const {
    return hsv_transform::hsx_to_rgb({c.x, log_saturation_inverse(c.y), c.z});
}

color_space hsv_log2_transform::get_color_space() const {
    return color_space::hsv_log2;
}

hsx hsv_log2_transform::rgb_to_hsx(const rgb& c) const {
    hsx v = hsv_transform::rgb_to_hsx(c);
    v.y = log2_saturation(v.y);
    return v;
}

rgb hsv_log2_transform::hsx_to_rgb(const hsx& c) const {
    return hsv_transform::hsx_to_rgb({c.x, log2_saturation_inverse(c.y), c.z});
}

} // namespace fenk::color
