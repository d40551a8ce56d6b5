/*
 * Implements the parts of the colour models that all families share: hue and saturation-curve
 * helpers, the placement of a colour on each editing plane and the reading back of a moved
 * position, and get_color_shift, which ties them together. A colour goes to hsx through the
 * subclass's rgb_to_hsx, is placed on the plane of the mode, is moved by the point_remapper, and
 * is turned back into rgb through hsx_to_rgb. In this base form, each remapping path returns the
 * input colour unchanged when the remapper declines or answers a non-finite point. The factory
 * picks the class first and then sets the hue, band and rotation fields.
 */
#include "color/color_transform.h"

#include <algorithm>
#include <cmath>

#include "core/debug_assert.h"

namespace fenk::color {

namespace {

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// The answer of a remap as the models use it: false when it is not finite, otherwise held
// within the plane bound.
bool usable_remap(position& q) {
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) {
        return false;
    }
    // A finite but far answer is held at ±64 on each axis; for example (1e9, -3) becomes (64, -3).
    q.x = std::clamp(q.x, -max_plane_coordinate, max_plane_coordinate);
    q.y = std::clamp(q.y, -max_plane_coordinate, max_plane_coordinate);
    return true;
}

// The C library's floating remainder of division by 1 (sign of x).
float rem1(float x) {
    return std::fmod(x, 1.0f);
}

} // namespace

// --- helpers ------------------------------------------------------------------------------

hsx clamp_hsx(const hsx& c) {
    return {clamp01(c.x), clamp01(c.y), clamp01(c.z)};
}

float opposite_hue(float h) {
    // Clamping first keeps the sum in [0.5, 1.5], so the remainder lies in [0, 1); for example 0.7
    // gives fmod(1.2, 1) = 0.2.
    float o = std::fmod(clamp01(h) + 0.5f, 1.0f);
    if (o >= 1.0f) {
        o -= 1.0f;
    }
    return o;
}

bool is_second_plane(int mode) {
    return mode == 0 || mode == 3 || mode == 5;
}

float hue_distance(float a, float b) {
    const float d = std::fabs(a - b);
    // Goes the short way round: 0.9 and 0.1 give d = 0.8, read as 0.2.
    return d <= 0.5f ? d : 1.0f - d;
}

float log_saturation(float s) {
    // Maps 0 to 0 and 1 to 1.5 * (1 - 1/3) = 1, bending the values in between upward.
    return 1.5f * (1.0f - 1.0f / (2.0f * (s + 0.5f)));
}

float log_saturation_inverse(float s) {
    // Undoes log_saturation: 1 gives -1 / (2 * (2/3 - 1)) - 0.5 = 1.5 - 0.5 = 1.
    return -1.0f / (2.0f * (s / 1.5f - 1.0f)) - 0.5f;
}

float log2_saturation(float s) {
    // At s = 1 this is 1.5 * (0.7134 - 0.5/10.7), about 1.0; at s = 0 it falls just below zero, so
    // the clamp holds both ends in [0, 1].
    return clamp01(1.5f * (0.7134f - 0.5f / ((s + 0.07f) * 10.0f)));
}

float log2_saturation_inverse(float s) {
    return clamp01(-0.5f / ((s / 1.5f - 0.7134f) * 10.0f) - 0.07f);
}

// --- color_transform ----------------------------------------------------------------------

color_transform::~color_transform() = default;

float color_transform::slice_hue(int mode) const {
    // The second slice sits a quarter turn after the first; m_cl_hue 0.9 gives rem1(1.15) = 0.15.
    return mode == plane_lum_sat2 ? rem1(m_cl_hue + 0.25f) : m_cl_hue;
}

float color_transform::plane_hue(bool second) const {
    return second ? rem1(m_hl_hue + 0.25f) : m_hl_hue;
}

// Any mode other than 0, 4, 5 and an empty slice band is tested here: a grey (saturation exactly
// 0) may change, and so may a hue strictly within m_cl_hue_range of the slice hue or its opposite.
// With slice hue 0.1 and range 0.25, hue 0.5 is 0.4 from 0.1 but 0.1 from 0.6, so it counts.
bool color_transform::has_color_shift(const rgb& c, int mode) const {
    if (mode == plane_hue_sat || mode == plane_hue_lum1 || mode == plane_hue_lum2) {
        return true;
    }
    // Without a band (zero or negative width) no slice changes any colour.
    if ((mode == plane_lum_sat1 || mode == plane_lum_sat2) && !(m_cl_hue_range > 0.0f)) {
        return false;
    }
    const hsx v = rgb_to_hsx(c);
    if (v.y == 0.0f) {
        return true;
    }
    const float h = slice_hue(mode);
    return m_cl_hue_range > hue_distance(h, v.x) || m_cl_hue_range > hue_distance(opposite_hue(h), v.x);
}

hsx color_transform::wheel_inverse(const position& p, float third) const {
    // A coordinate that is not a number (a NaN colour on its way through) reads as the
    // centre, so that hue and saturation below stay in range.
    const float x = std::isnan(p.x) ? 0.5f : std::clamp(p.x, 0.0f, 1.0f);
    const float y = std::isnan(p.y) ? 0.5f : std::clamp(p.y, 0.0f, 1.0f);
    const float dx = x - 0.5f;
    const float dy = y - 0.5f;
    // Saturation is the distance from the centre over the 0.425 radius, clamped, so the rim and
    // the corners read as 1; (0.925, 0.5) gives 0.425 / 0.425 = 1.
    const float sat = std::clamp(std::sqrt(dx * dx + dy * dy) / wheel_radius, 0.0f, 1.0f);
    // At the exact centre atan2 has no meaningful angle, so hue reads 0; otherwise atan2's [-pi,
    // pi] is mapped onto [0, 1].
    const float angle = sat == 0.0f ? 0.0f : std::clamp((std::atan2(dy, dx) + pi) / (2.0f * pi), 0.0f, 1.0f);
    FENK_ASSERT_MSG(angle >= 0.0f && angle <= 1.0f, "angle out of range");
    FENK_ASSERT_MSG(sat >= 0.0f && sat <= 1.0f, "sat out of range");
    // Hue runs the opposite way to the angle and is turned by m_angle_shift; angle 0.25 with shift
    // 0.125 gives 0.875.
    return {std::fmod(1.0f - angle + m_angle_shift, 1.0f), sat, third};
}

position color_transform::wheel_position(const hsx& c, float radius_source) const {
    // The inverse of wheel_inverse's hue rule. The radius is 0.85 * source, halved, so saturation
    // 1 lands 0.425 from the centre. Hue 0.5 with no shift gives a = 0.5, theta = 0 and (0.925,
    // 0.5), which wheel_inverse reads back as hue 0.5, saturation 1.
    const float a = rem1(1.0f - c.x + m_angle_shift);
    const float theta = (2.0f * a - 1.0f) * pi;
    const float r = wheel_scale * radius_source;
    return {0.5f + 0.5f * r * std::cos(theta), 0.5f + 0.5f * r * std::sin(theta)};
}

position color_transform::hsx2xy_h(const hsx& c) const {
    return wheel_position(c, c.y);
}

position color_transform::hsx2xy_p(const hsx&) const {
    return {0.0f, 0.0f};
}

hsx color_transform::xy2hsx_p(const position&) const {
    return {0.0f, 0.0f, 0.0f};
}

namespace {

// Placement of a colour on a luminosity/saturation slice of hue c.
position slice_position(const hsx& v, float c, float range, bool second) {
    // A grey has no hue to place, so it sits on the centre line at height 1 - third.
    if (v.y == 0.0f) {
        return {0.5f, 1.0f - v.z};
    }
    const float d1 = hue_distance(v.x, c);
    const float d2 = hue_distance(v.x, opposite_hue(c));
    const bool in1 = range > d1;
    const bool in2 = range > d2;
    // Colours outside both bands all go to the fixed point (0.5, 1).
    if (!in1 && !in2) {
        return {0.5f, 1.0f};
    }
    // The first slice keeps the slice side when it is at least as near; the second slice
    // always puts a colour in both bands on the opposite side.
    const bool slice_side = second ? !in2 : (in1 && !(in2 && d2 <= d1));
    // Saturation moves the point out from the centre line, leftward on the slice side and
    // rightward on the other; saturation 0.6 gives x = 0.2 or 0.8.
    const float x = slice_side ? 0.5f - 0.5f * v.y : 0.5f + 0.5f * v.y;
    return {x, 1.0f - v.z};
}

hsx slice_inverse(const position& p, float c) {
    const float x = clamp01(p.x);
    const float y = clamp01(p.y);
    // The left half reads as the slice hue and the right half as its opposite; x = 0.2 gives
    // saturation |1 - 0.4| = 0.6, the inverse of slice_position, and y = 0.3 gives third 0.7.
    const float h = x <= 0.5f ? c : opposite_hue(c);
    return {h, std::fabs(1.0f - 2.0f * x), 1.0f - y};
}

} // namespace

position color_transform::hsx2xy_l1(const hsx& c) const {
    return slice_position(c, slice_hue(plane_lum_sat1), m_cl_hue_range, false);
}

position color_transform::hsx2xy_l2(const hsx& c) const {
    return slice_position(c, slice_hue(plane_lum_sat2), m_cl_hue_range, true);
}

hsx color_transform::xy2hsx_l1(const position& p) const {
    return slice_inverse(p, slice_hue(plane_lum_sat1));
}

hsx color_transform::xy2hsx_l2(const position& p) const {
    return slice_inverse(p, slice_hue(plane_lum_sat2));
}

position color_transform::hsx2xy_hl1(const hsx& c) const {
    const float ref = plane_hue(false);
    // The shift subtracted here is added back inside wheel_position, so the angle is rem1(1 - hue
    // + ref) and m_angle_shift cancels. Only the wheel's x is kept: a colour of the plane hue at
    // saturation 1 lands at x = 0.075, and one half a turn away lands at x = 0.925.
    const position w = wheel_position({c.x - (ref - m_angle_shift), c.y, c.z}, c.y);
    return {w.x, 1.0f - clamp01(c.z)};
}

position color_transform::hsx2xy_hl2(const hsx& c) const {
    const float ref = plane_hue(true);
    const position w = wheel_position({c.x - (ref - m_angle_shift), c.y, c.z}, c.y);
    return {w.x, 1.0f - clamp01(c.z)};
}

hsx color_transform::plane_inverse(const position& start, const position& moved, float saturation, float hue,
                                   float ref, bool clamp_result) const {
    const float x1 = clamp01(start.x);
    const float x2 = clamp01(moved.x);
    const float y2 = clamp01(moved.y);
    // A horizontal move of 1/6 or more takes saturation wholly from the new position; a move of
    // 0.05 gives w = 0.3, so small drags mostly keep the colour's own saturation.
    float w = std::min(1.0f, 6.0f * std::fabs(x1 - x2));
    // Landing exactly on the centre line takes full weight, which sets saturation to |1 - 2 * 0.5|
    // = 0.
    if (start.x != moved.x && moved.x == 0.5f) {
        w = 1.0f;
    }
    const float a = rem1(1.0f - hue + m_angle_shift + (ref - m_angle_shift));
    // The colour's offset across the plane, on the same radius that placed it on the plane.
    const float depth = hl_depth_scale * saturation * std::cos(pi / 2.0f - (2.0f * a - 1.0f) * pi);
    const float h =
        rem1(1.0f - (std::atan2(depth, x2 - 0.5f) + pi) / (2.0f * pi) + m_angle_shift + (ref - m_angle_shift));
    // Saturation blends the position's reading with the colour's own by w, computed in double
    // before it is narrowed.
    const double s = std::fabs(1.0 - 2.0 * static_cast<double>(x2)) * static_cast<double>(w) +
                     (1.0 - static_cast<double>(w)) * static_cast<double>(saturation);
    const double t = 1.0 - static_cast<double>(y2);
    const hsx r{h, static_cast<float>(s), static_cast<float>(t)};
    return clamp_result ? clamp_hsx(r) : r;
}

hsx color_transform::xy2hsx_hl1(const position& start, const position& moved, float saturation, float hue) const {
    // Passes false, so the result is not clamped here.
    return plane_inverse(start, moved, saturation, hue, plane_hue(false), false);
}

hsx color_transform::xy2hsx_hl2(const position& start, const position& moved, float saturation, float hue) const {
    return plane_inverse(start, moved, saturation, hue, plane_hue(true), false);
}

void color_transform::shift_on_wheel(rgb& out, const rgb& in, const point_remapper& remapper, bool brightness_wheel,
                                     position* in_point, position* out_point) const {
    position local_in{0.0f, 0.0f};
    position local_out{0.0f, 0.0f};
    // Null pointers are sent to local storage, so the writes below always have a target.
    if (in_point == nullptr) {
        in_point = &local_in;
    }
    if (out_point == nullptr) {
        out_point = &local_out;
    }
    const hsx src = rgb_to_hsx(in);
    *in_point = brightness_wheel ? hsx2xy_p(src) : hsx2xy_h(src);
    // Copied before the remap, since the caller may pass one storage for both pointers.
    const position start = *in_point;
    position q{0.0f, 0.0f};
    if (!remapper.remap(start, q) || !usable_remap(q)) {
        out = in;
        return;
    }
    *out_point = q;
    // The clamped copy is only converted; the distance below uses the unclamped answer.
    const position qc{clamp01(q.x), clamp01(q.y)};
    const float dx = q.x - 0.5f;
    const float dy = q.y - 0.5f;
    const float dist = std::sqrt(dx * dx + dy * dy);
    if (!brightness_wheel) {
        const hsx moved = xy2hsx_h(qc);
        // With smoothing, the weight falls as the point leaves the centre: 0.707 at the centre, 0
        // at distance 0.7071, where the source saturation is kept entirely.
        const float f = m_smooth_saturation ? 0.70710677f - dist : 1.0f;
        out = hsx_to_rgb({moved.x, f * moved.y + (1.0f - f) * src.y, src.z});
        return;
    }
    const hsx moved = xy2hsx_p(qc);
    // Read after the remap: zero when both points name the same storage.
    const position before = *in_point;
    const float ex = q.x - before.x;
    const float ey = q.y - before.y;
    // The length of the move, over the square's diagonal and halved; a move of 0.2828 gives l =
    // 0.1.
    const float l = clamp01(std::sqrt(ex * ex + ey * ey) / 1.4142135f * 0.5f);
    // The third is blended by the source saturation: a grey keeps its own third, a fully saturated
    // colour takes the moved one.
    out = hsx_to_rgb({moved.x, (1.0f - l) * src.y + l * moved.y, (1.0f - src.y) * src.z + src.y * moved.z});
}

void color_transform::get_color_shift(rgb& out, const rgb& in, const point_remapper& remapper, int mode,
                                      position* in_point, position* out_point) const {
    switch (mode) {
    // Mode 1 is not handled in this base form; it falls to the default and returns the colour
    // unchanged.
    case plane_hue_sat:
        shift_on_wheel(out, in, remapper, false, in_point, out_point);
        return;
    case plane_lum_sat1:
    case plane_lum_sat2: {
        if (!has_color_shift(in, mode)) {
            out = in;
            return;
        }
        const hsx src = rgb_to_hsx(in);
        const position p = mode == plane_lum_sat1 ? hsx2xy_l1(src) : hsx2xy_l2(src);
        position q{0.0f, 0.0f};
        if (!remapper.remap(p, q) || !usable_remap(q)) {
            out = in;
            return;
        }
        const hsx moved = mode == plane_lum_sat1 ? xy2hsx_l1(q) : xy2hsx_l2(q);
        const float c = slice_hue(mode);
        // The edit fades out toward the edge of the band; greys may lie beyond it.
        const float k = clamp01(std::min(hue_distance(c, src.x), hue_distance(opposite_hue(c), src.x)) /
                                m_cl_hue_range);
        // The source hue is kept; only saturation and third follow the edit.
        out = hsx_to_rgb({src.x, (1.0f - k) * moved.y + k * src.y, (1.0f - k) * moved.z + k * src.z});
        return;
    }
    case plane_hue_lum1:
    case plane_hue_lum2: {
        const bool second = mode == plane_hue_lum2;
        const hsx src = rgb_to_hsx(in);
        const position p = second ? hsx2xy_hl2(src) : hsx2xy_hl1(src);
        position q{0.0f, 0.0f};
        if (!remapper.remap(p, q) || !usable_remap(q)) {
            out = in;
            return;
        }
        // Both positions and the source saturation and hue go to the inverse, so it can restore
        // the depth that the plane position lacks.
        out = hsx_to_rgb(second ? xy2hsx_hl2(p, q, src.y, src.x) : xy2hsx_hl1(p, q, src.y, src.x));
        return;
    }
    default:
        out = in;
        return;
    }
}

// --- factory ------------------------------------------------------------------------------

std::unique_ptr<color_transform> create_color_transform(color_space id, float cl_hue, float hl_hue,
                                                        float cl_hue_range, bool smooth_saturation,
                                                        float angle_shift) {
    std::unique_ptr<color_transform> t;
    switch (id) {
    case color_space::hsv: t = std::make_unique<hsv_transform>(); break;
    case color_space::hsv_log: t = std::make_unique<hsv_log_transform>(); break;
    case color_space::hsv_log2: t = std::make_unique<hsv_log2_transform>(); break;
    case color_space::hsp_log: t = std::make_unique<hsp_log_transform>(); break;
    case color_space::hsp_log2: t = std::make_unique<hsp_log2_transform>(); break;
    case color_space::hsl: t = std::make_unique<hsl_transform>(); break;
    case color_space::hsl_log: t = std::make_unique<hsl_log_transform>(); break;
    case color_space::hsl_log2: t = std::make_unique<hsl_log2_transform>(); break;
    case color_space::hsp:
    default: t = std::make_unique<hsp_transform>(); break;
    }
    // The same five fields are set for every class, after construction.
    t->m_cl_hue = cl_hue;
    t->m_hl_hue = hl_hue;
    t->m_cl_hue_range = cl_hue_range;
    t->m_smooth_saturation = smooth_saturation;
    t->m_angle_shift = angle_shift;
    return t;
}

} // namespace fenk::color
