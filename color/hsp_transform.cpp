/*
 * Converts between RGB and HSP, whose third component is perceived brightness sqrt(0.299 r² +
 * 0.587 g² + 0.114 b²), and maps points of a centred wheel to HSP colours. rgb_to_hsx takes the
 * hue sector from the order of the channels and sets saturation to one minus min over max.
 * hsx_to_rgb reverses this by solving for the smallest channel, or the largest at full saturation,
 * that gives the requested brightness. The log and log2 variants remap only saturation, after the
 * forward conversion and before the inverse. Hue-and-brightness plane shifts go to shift_on_wheel;
 * other modes use the base class.
 */
#include <algorithm>
#include <cmath>

#include "color/color_transform.h"

namespace fenk::color {

namespace {

// Brightness weights; they sum to 1, so white (1, 1, 1) has brightness 1.
constexpr float pr = 0.299f;
constexpr float pg = 0.587f;
constexpr float pb = 0.114f;

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

} // namespace

color_space hsp_transform::get_color_space() const {
    return color_space::hsp;
}

hsx hsp_transform::rgb_to_hsx(const rgb& c) const {
    const float r = c.r;
    const float g = c.g;
    const float b = c.b;
    const float p = std::sqrt(pr * (r * r) + pg * (g * g) + pb * (b * b));
    // Greys leave before the sector branches, because those divide by channel differences that are
    // nonzero only once greys are out.
    if (r == g && r == b) {
        return {0.0f, 0.0f, p};
    }
    float h;
    float s;
    // Red is largest: hue lies in the last sixth (blue over green, counted back from 1) or the
    // first. Example (1, 0.5, 0): h = 0.5 / 6 / 1 = 1/12, s = 1, brightness = sqrt(0.299 + 0.587 ×
    // 0.25) ≈ 0.668.
    if (r >= g && r >= b) {
        if (b >= g) {
            h = 1.0f - (b - g) * (1.0f / 6.0f) / (r - g);
            s = 1.0f - g / r;
        } else {
            h = (g - b) * (1.0f / 6.0f) / (r - b);
            s = 1.0f - b / r;
        }
    } else if (g >= r) {
        if (g >= b) {
            if (r >= b) {
                h = 1.0f / 3.0f - (r - b) * (1.0f / 6.0f) / (g - b);
                s = 1.0f - b / g;
            } else {
                h = 1.0f / 3.0f + (b - r) * (1.0f / 6.0f) / (g - r);
                s = 1.0f - r / g;
            }
        } else {
            h = 2.0f / 3.0f - (g - r) * (1.0f / 6.0f) / (b - r);
            s = 1.0f - r / b;
        }
    } else {
        h = 2.0f / 3.0f + (r - g) * (1.0f / 6.0f) / (b - g);
        s = 1.0f - g / b;
    }
    return clamp_hsx({h, s, p});
}

rgb hsp_transform::hsx_to_rgb(const hsx& c) const {
    const float h = c.x;
    const float s = c.y;
    const float t = c.z;
    // m is min over max, since s = 1 - min/max.
    const float m = 1.0f - s;
    float r;
    float g;
    float b;
    if (m > 0.0f) {
        // part(hh) is the middle channel over the smallest: with max = min / m and mid = min + hh
        // (max - min), mid / min = 1 + hh (1/m - 1). Each sector puts these ratios into the
        // brightness formula and solves for the smallest channel.
        const auto part = [m](float hh) { return 1.0f + hh * (1.0f / m - 1.0f); };
        const float m2 = m * m;
        if (h < 1.0f / 6.0f) {
            const float hh = 6.0f * h;
            const float pt = part(hh);
            // For h = 0, s = 0.5 and brightness 0.5: m = 0.5 and part = 1, so b = 0.5 / sqrt(1.196
            // + 0.587 + 0.114) ≈ 0.363. Then r ≈ 0.726 and g ≈ 0.363, whose brightness is 0.5
            // again.
            b = t / std::sqrt(pr / m2 + pg * (pt * pt) + pb);
            r = b / m;
            g = b + hh * (r - b);
        } else if (h < 1.0f / 3.0f) {
            const float hh = 6.0f * (1.0f / 3.0f - h);
            const float pt = part(hh);
            b = t / std::sqrt(pg / m2 + pr * (pt * pt) + pb);
            g = b / m;
            r = b + hh * (g - b);
        } else if (h < 0.5f) {
            const float hh = 6.0f * (h - 1.0f / 3.0f);
            const float pt = part(hh);
            r = t / std::sqrt(pg / m2 + pb * (pt * pt) + pr);
            g = r / m;
            b = r + hh * (g - r);
        } else if (h < 2.0f / 3.0f) {
            const float hh = 6.0f * (2.0f / 3.0f - h);
            const float pt = part(hh);
            r = t / std::sqrt(pb / m2 + pg * (pt * pt) + pr);
            b = r / m;
            g = r + hh * (b - r);
        } else if (h < 5.0f / 6.0f) {
            const float hh = 6.0f * (h - 2.0f / 3.0f);
            const float pt = part(hh);
            g = t / std::sqrt(pb / m2 + pr * (pt * pt) + pg);
            b = g / m;
            r = g + hh * (b - g);
        } else {
            const float hh = 6.0f * (1.0f - h);
            const float pt = part(hh);
            g = t / std::sqrt(pr / m2 + pb * (pt * pt) + pg);
            r = g / m;
            b = g + hh * (r - g);
        }
    } else {
        // At s >= 1 the smallest channel is 0. The largest channel is solved directly, and the
        // middle one is hh times it.
        const float t2 = t * t;
        if (h < 1.0f / 6.0f) {
            const float hh = 6.0f * h;
            r = std::sqrt(t2 / (pr + pg * (hh * hh)));
            g = r * hh;
            b = 0.0f;
        } else if (h < 1.0f / 3.0f) {
            const float hh = 6.0f * (1.0f / 3.0f - h);
            g = std::sqrt(t2 / (pg + pr * (hh * hh)));
            r = g * hh;
            b = 0.0f;
        } else if (h < 0.5f) {
            const float hh = 6.0f * (h - 1.0f / 3.0f);
            g = std::sqrt(t2 / (pg + pb * (hh * hh)));
            b = g * hh;
            r = 0.0f;
        } else if (h < 2.0f / 3.0f) {
            const float hh = 6.0f * (2.0f / 3.0f - h);
            b = std::sqrt(t2 / (pb + pg * (hh * hh)));
            g = b * hh;
            r = 0.0f;
        } else if (h < 5.0f / 6.0f) {
            const float hh = 6.0f * (h - 2.0f / 3.0f);
            b = std::sqrt(t2 / (pb + pr * (hh * hh)));
            r = b * hh;
            g = 0.0f;
        } else {
            const float hh = 6.0f * (1.0f - h);
            r = std::sqrt(t2 / (pr + pb * (hh * hh)));
            b = r * hh;
            g = 0.0f;
        }
    }
    // The clamp keeps channels in 0..1. A brightness too high for the hue and saturation therefore
    // comes out clipped and below the requested value.
    return {clamp01(r), clamp01(g), clamp01(b)};
}

hsx hsp_transform::xy2hsx_h(const position& p) const {
    // Double precision here; the HSP wheel saturates at the rim without clamping the point.
    const double pid = static_cast<double>(pi);
    const double dx = static_cast<double>(p.x) - 0.5;
    const double dy = static_cast<double>(p.y) - 0.5;
    // Saturation is the distance from the centre over wheel_radius, capped at 1; brightness is
    // fixed at 0.85.
    const double s = std::max(0.0, std::min(std::sqrt(dx * dx + dy * dy) / static_cast<double>(wheel_radius), 1.0));
    // The angle maps to 0..1 reversed and turned by m_angle_shift. A rim point straight right of
    // the centre has atan2 = 0, giving hue 0.5 with no shift.
    const double h = std::fmod(1.0 - (std::atan2(dy, dx) + pid) / (2.0 * pid) + static_cast<double>(m_angle_shift), 1.0);
    return {static_cast<float>(h), static_cast<float>(s), 0.85f};
}

position hsp_transform::hsx2xy_p(const hsx& c) const {
    return wheel_position(c, c.z);
}

hsx hsp_transform::xy2hsx_p(const position& p) const {
    // Unlike xy2hsx_h, the point is clamped to the unit square first. The distance d becomes the
    // brightness and saturation is sin(d π), which is 0 at the centre and the rim and 1 at half
    // the radius: d = 0.5 gives (hue, 1, 0.5).
    const float x = clamp01(p.x);
    const float y = clamp01(p.y);
    const float dx = x - 0.5f;
    const float dy = y - 0.5f;
    const float d = clamp01(std::sqrt(dx * dx + dy * dy) / wheel_radius);
    const float angle = d == 0.0f ? 0.0f : clamp01((std::atan2(dy, dx) + pi) / (2.0f * pi));
    return {std::fmod(1.0f - angle + m_angle_shift, 1.0f), std::sin(d * pi), d};
}

// The two plane variants differ only in the flag passed to plane_hue.
hsx hsp_transform::xy2hsx_hl1(const position& start, const position& moved, float saturation, float hue) const {
    return plane_inverse(start, moved, saturation, hue, plane_hue(false), true);
}

hsx hsp_transform::xy2hsx_hl2(const position& start, const position& moved, float saturation, float hue) const {
    return plane_inverse(start, moved, saturation, hue, plane_hue(true), true);
}

void hsp_transform::get_color_shift(rgb& out, const rgb& in, const point_remapper& remapper, int mode,
                                    position* in_point, position* out_point) const {
    // Only the hue-and-brightness plane is handled on the wheel here; every other mode goes to
    // color_transform.
    if (mode == plane_hue_brightness) {
        shift_on_wheel(out, in, remapper, true, in_point, out_point);
        return;
    }
    color_transform::get_color_shift(out, in, remapper, mode, in_point, out_point);
}

color_space hsp_log_transform::get_color_space() const {
    return color_space::hsp_log;
}

hsx hsp_log_transform::rgb_to_hsx(const rgb& c) const {
    hsx v = hsp_transform::rgb_to_hsx(c);
    v.y = log_saturation(v.y);
    return v;
}

rgb hsp_log_transform::hsx_to_rgb(const hsx& c) const {
    return hsp_transform::hsx_to_rgb({c.x, log_saturation_inverse(c.y), c.z});
}

color_space hsp_log2_transform::get_color_space() const {
    return color_space::hsp_log2;
}

hsx hsp_log2_transform::rgb_to_hsx(const rgb& c) const {
    hsx v = hsp_transform::rgb_to_hsx(c);
    v.y = log2_saturation(v.y);
    return v;
}

rgb hsp_log2_transform::hsx_to_rgb(const hsx& c) const {
    return hsp_transform::hsx_to_rgb({c.x, log2_saturation_inverse(c.y), c.z});
}

} // namespace fenk::color
