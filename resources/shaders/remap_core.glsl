// Remap core: moves one colour through the five warp grids of a grade in one colour model.
//
// Every program that remaps pixels on the GPU includes this one text, so the filter, the
// texture remaps and the editor's preview compute the same thing. It is written in the
// common subset of GLSL 1.20, 3.30 and 4.10. The including text defines, before it:
//   HV_TEXEL(s, i, n)  texel i of the one-row point texture s that holds n texels
//   HV_TEXEL2(s, x, y, w, h)  texel x of row y of the texture s of w x h texels
//   HV_FIXED_MODEL     optional: the colour model id, fixed when the program is built;
//                      without it the model comes from params.color_space at run time
//   HV_FIXED_GRIDS     optional: the grids that run (bit 0 main, 1 cl1, 2 cl2, 3 hl1,
//                      4 hl2), fixed when the program is built; without it the block's
//                      enable flags choose. llvmpipe runs both sides of a branch even when
//                      the condition is a uniform, so only a grid left out of the program
//                      costs nothing. Bit 5 fixes the main grid as rectangular, bit 6 as
//                      circular; with neither, params.warp_type chooses, and both lookups
//                      are paid for
//   HV_ACES_MODE       optional: 2 grades ACEScc-encoded values of a linear image,
//                      3 ACEScct-encoded ones; 0 and 1 grade the values as they are
//   HV_HL_DEPTH        the depth of a colour across a hue/luminosity plane per unit of
//                      saturation, written from the constant the CPU models use
//   HV_GRADE           optional: the function the program's main applies to a colour,
//                      hv_remap unless a benchmark times one part of it (declared before
//                      the core, defined after it)
//
// Single precision throughout. The numbered comments name the deliberate differences from
// the CPU evaluator's forms; everything else follows them step by step.

// The parameter block. Member order and types match the std140 block that render passes
// upload (92 bytes, four bytes a member); members are set by name ("params.wres").
struct fs_params {
    int warp_type;          // 0 rectangular main grid, otherwise circular
    int wres;
    int hres;
    float cl_hue;
    float hl_hue;
    float cl_hue_range;
    int cl_wres;
    int cl_hres;
    int hl_wres;
    int hl_hres;
    int hue_enabled;
    int cl1_enabled;
    int cl2_enabled;
    int hl1_enabled;
    int hl2_enabled;
    int rcount;
    int fcount;
    int warp_point_num;
    int cl_warp_point_num;
    int hl_warp_point_num;
    int smooth_saturation;
    float angle_shift;
    int color_space;
};
uniform fs_params params;

#ifdef HV_HOST_SAMPLES
uniform usampler2D image_tex_smp;
#else
uniform sampler2D image_tex_smp;
#endif
// One RGBA32F texel per grid point: rest x, rest y, moved x, moved y. A circular main grid
// comes as the host lays out its rings for the lookup: a row per ring, and for each spoke one
// texel of the rest positions of the ring's points on it and the next spoke, one of their
// moved positions.
uniform sampler2D warp_data_tex_smp_nf;
uniform sampler2D cl1_warp_data_tex_smp_nf;
uniform sampler2D cl2_warp_data_tex_smp_nf;
uniform sampler2D hl1_warp_data_tex_smp_nf;
uniform sampler2D hl2_warp_data_tex_smp_nf;

#ifndef HV_ACES_MODE
#define HV_ACES_MODE 0
#endif
#ifndef HV_GRADE
#define HV_GRADE hv_remap
#endif

#ifdef HV_FIXED_GRIDS
#if (HV_FIXED_GRIDS & 1) != 0
#define HV_RUN_MAIN true
#else
#define HV_RUN_MAIN false
#endif
#if (HV_FIXED_GRIDS & 2) != 0
#define HV_RUN_CL1 true
#else
#define HV_RUN_CL1 false
#endif
#if (HV_FIXED_GRIDS & 4) != 0
#define HV_RUN_CL2 true
#else
#define HV_RUN_CL2 false
#endif
#if (HV_FIXED_GRIDS & 8) != 0
#define HV_RUN_HL1 true
#else
#define HV_RUN_HL1 false
#endif
#if (HV_FIXED_GRIDS & 16) != 0
#define HV_RUN_HL2 true
#else
#define HV_RUN_HL2 false
#endif
#if (HV_FIXED_GRIDS & 32) != 0
#define HV_MAIN_RECTANGULAR true
#elif (HV_FIXED_GRIDS & 64) != 0
#define HV_MAIN_RECTANGULAR false
#endif
#else
#define HV_RUN_MAIN (params.hue_enabled != 0)
#define HV_RUN_CL1 (params.cl1_enabled != 0)
#define HV_RUN_CL2 (params.cl2_enabled != 0)
#define HV_RUN_HL1 (params.hl1_enabled != 0)
#define HV_RUN_HL2 (params.hl2_enabled != 0)
#endif
#ifndef HV_MAIN_RECTANGULAR
#define HV_MAIN_RECTANGULAR (params.warp_type == 0)
#endif

const float HV_PI = 3.1415927;
const float HV_TWO_PI = 6.2831855;
const float HV_HALF_PI = 1.5707964;
const float HV_INV_TWO_PI = 0.15915494;
// A colour's depth across a hue/luminosity plane per unit of saturation: the radius that
// placed it on the plane (half the wheel scale), so an untouched plane keeps every hue.
const float HV_HL_DEPTH_SCALE = HV_HL_DEPTH;

// --- helpers ---------------------------------------------------------------------------

// (1) Floored remainder: never negative, where the CPU's C remainder keeps the sign.
float hv_fmod1(float x) {
    return x - floor(x);
}

float hv_atan0(float y, float x) {
    if (x == 0.0) {
        return sign(y) * HV_HALF_PI;
    }
    return atan(y, x);
}

float hv_hue_distance(float a, float b) {
    float d = abs(b - a);
    return d >= 0.5 ? 1.0 - d : d;
}

float hv_opposite(float h) {
    float o = clamp(h, 0.0, 1.0) + 0.5;
    return o >= 1.0 ? o - 1.0 : o;
}

// --- colour models ---------------------------------------------------------------------

vec3 hv_rgb_to_hsv(vec3 c) {
    float r = c.r;
    float g = c.g;
    float b = c.b;
    float k = 0.0;
    float t;
    if (b > g) {
        t = g;
        g = b;
        b = t;
        k = -1.0;
    }
    if (r < g) {
        t = r;
        r = g;
        g = t;
        k = -1.0 / 3.0 - k;
    }
    float chroma = r - min(g, b);
    float h = abs(k + (g - b) / (6.0 * chroma + 1e-20));
    return vec3(h, chroma / (r + 1e-20), r);
}

// (2) The HSV inverse clamps its triple first. The sector picks its channels by selects.
vec3 hv_hsv_to_rgb(vec3 c) {
    float h = clamp(c.x, 0.0, 1.0);
    float s = clamp(c.y, 0.0, 1.0);
    float t = clamp(c.z, 0.0, 1.0);
    float hh = hv_fmod1(h) / (1.0 / 6.0);
    int i = int(hh);
    float f = hh - float(i);
    float p = (1.0 - s) * t;
    float q = (1.0 - f * s) * t;
    float u = (1.0 - (1.0 - f) * s) * t;
    vec3 rgb = i == 0 ? vec3(t, u, p)
             : i == 1 ? vec3(q, t, p)
             : i == 2 ? vec3(p, t, u)
             : i == 3 ? vec3(p, q, t)
             : i == 4 ? vec3(u, p, t)
             : vec3(t, p, q);
    return s == 0.0 ? vec3(t) : rgb;
}

vec3 hv_rgb_to_hsl(vec3 c) {
    float mx = max(c.r, max(c.g, c.b));
    float mn = min(c.r, min(c.g, c.b));
    float l = (mx + mn) * 0.5;
    float d = mx - mn;
    if (d == 0.0) {
        return vec3(0.0, 0.0, l);
    }
    float s = l <= 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
    float h;
    if (c.r == mx) {
        h = (c.g - c.b) / 6.0 / d;
    } else if (c.g == mx) {
        h = (c.b - c.r) / 6.0 / d + 1.0 / 3.0;
    } else {
        h = (c.r - c.g) / 6.0 / d + 2.0 / 3.0;
    }
    if (h < 0.0) {
        h += 1.0;
    }
    if (h > 1.0) {
        h -= 1.0;
    }
    return vec3(h, s, l);
}

float hv_hue_to_rgb(float p, float q, float x) {
    if (x < 0.0) {
        x += 1.0;
    }
    if (x > 1.0) {
        x -= 1.0;
    }
    if (6.0 * x < 1.0) {
        return p + (q - p) * 6.0 * x;
    }
    if (2.0 * x < 1.0) {
        return q;
    }
    if (3.0 * x < 2.0) {
        return p + (q - p) * (2.0 / 3.0 - x) * 6.0;
    }
    return p;
}

vec3 hv_hsl_to_rgb(vec3 c) {
    float h = c.x;
    float s = c.y;
    float t = c.z;
    if (s == 0.0) {
        return vec3(t);
    }
    float q = t < 0.5 ? (1.0 + s) * t : t + s - t * s;
    float p = 2.0 * t - q;
    return vec3(hv_hue_to_rgb(p, q, h + 1.0 / 3.0), hv_hue_to_rgb(p, q, h), hv_hue_to_rgb(p, q, h - 1.0 / 3.0));
}

const float HV_PR = 0.299;
const float HV_PG = 0.587;
const float HV_PB = 0.114;

// Branch-free: llvmpipe runs every arm of a branch that its lanes disagree on, so the six
// hue sectors are one formula, h = base + sign x (mid - min) / (6 (max - min)), with the
// sector chosen by the same comparisons (ties go where they always went) and the same
// operations in the same order.
vec3 hv_rgb_to_hsp(vec3 c) {
    float r = c.r;
    float g = c.g;
    float b = c.b;
    float p = sqrt(HV_PR * (r * r) + HV_PG * (g * g) + HV_PB * (b * b));
    bool red_max = r >= g && r >= b;
    bool green_max = !red_max && g >= r;
    // max, min, mid, base; then the sign of the mid term.
    vec4 k = red_max ? (b >= g ? vec4(r, g, b, 1.0) : vec4(r, b, g, 0.0))
           : green_max ? (g >= b ? (r >= b ? vec4(g, b, r, 1.0 / 3.0) : vec4(g, r, b, 1.0 / 3.0)) : vec4(b, r, g, 2.0 / 3.0))
           : vec4(b, g, r, 2.0 / 3.0);
    bool falling = red_max ? b >= g : green_max ? (g >= b ? r >= b : true) : false;
    float term = (k.z - k.y) * (1.0 / 6.0) / (k.x - k.y);
    float h = falling ? k.w - term : k.w + term;
    float s = 1.0 - k.y / k.x;
    return r == g && r == b ? vec3(0.0, 0.0, p) : clamp(vec3(h, s, p), 0.0, 1.0);
}

// (3) The HSP inverse does not clamp its result. Branch-free, as the forward form: in each
// of the six hue sectors the largest, middle and smallest channel follow one formula with the
// sector's weights, hh = 6 x |h - the sector's base|.
vec3 hv_hsp_to_rgb(vec3 c) {
    float h = c.x;
    float s = c.y;
    float t = c.z;
    float m = 1.0 - s;
    // Sector 0..5 by the same comparisons as ever (NaN lands in 5).
    int sector = h < 1.0 / 6.0 ? 0 : h < 1.0 / 3.0 ? 1 : h < 0.5 ? 2 : h < 2.0 / 3.0 ? 3 : h < 5.0 / 6.0 ? 4 : 5;
    float base = sector == 0 ? 0.0 : sector <= 2 ? 1.0 / 3.0 : sector <= 4 ? 2.0 / 3.0 : 1.0;
    bool rising = sector == 0 || sector == 2 || sector == 4;
    float hh = 6.0 * (rising ? h - base : base - h);
    // Weights of the largest, middle and smallest channel.
    vec3 w = sector == 0 ? vec3(HV_PR, HV_PG, HV_PB)
           : sector == 1 ? vec3(HV_PG, HV_PR, HV_PB)
           : sector == 2 ? vec3(HV_PG, HV_PB, HV_PR)
           : sector == 3 ? vec3(HV_PB, HV_PG, HV_PR)
           : sector == 4 ? vec3(HV_PB, HV_PR, HV_PG)
           : vec3(HV_PR, HV_PB, HV_PG);
    float hi;
    float mid;
    float lo;
    if (m > 0.0) {
        float m2 = m * m;
        float pt = 1.0 + hh * (1.0 / m - 1.0);
        lo = t / sqrt(w.x / m2 + w.y * (pt * pt) + w.z);
        hi = lo / m;
        mid = lo + hh * (hi - lo);
    } else {
        hi = sqrt(t * t / (w.x + w.y * (hh * hh)));
        mid = hi * hh;
        lo = 0.0;
    }
    return sector == 0 ? vec3(hi, mid, lo)
         : sector == 1 ? vec3(mid, hi, lo)
         : sector == 2 ? vec3(lo, hi, mid)
         : sector == 3 ? vec3(lo, mid, hi)
         : sector == 4 ? vec3(mid, lo, hi)
         : vec3(hi, lo, mid);
}

// Saturation curves of the LOG and LOG2 models.
float hv_log_sat(float s) {
    return 1.5 * (1.0 - 1.0 / (2.0 * (s + 0.5)));
}
float hv_log_sat_inverse(float s) {
    return -1.0 / (2.0 * (s / 1.5 - 1.0)) - 0.5;
}
float hv_log2_sat(float s) {
    return clamp(1.5 * (0.7134 - 0.5 / ((s + 0.07) * 10.0)), 0.0, 1.0);
}
float hv_log2_sat_inverse(float s) {
    return clamp(-0.5 / ((s / 1.5 - 0.7134) * 10.0) - 0.07, 0.0, 1.0);
}

// Model ids: 0 HSV, 1 HSV LOG, 2 HSV LOG2, 3 HSP, 4 HSP LOG, 5 HSP LOG2, 6 HSL, 7 HSL LOG,
// 8 HSL LOG2.
vec3 hv_family_forward(int family, vec3 c) {
    if (family == 0) {
        return hv_rgb_to_hsv(c);
    }
    if (family == 6) {
        return hv_rgb_to_hsl(c);
    }
    return hv_rgb_to_hsp(c);
}

vec3 hv_family_inverse(int family, vec3 c) {
    if (family == 0) {
        return hv_hsv_to_rgb(c);
    }
    if (family == 6) {
        return hv_hsl_to_rgb(c);
    }
    return hv_hsp_to_rgb(c);
}

int hv_family(int model) {
    if (model <= 2) {
        return 0;
    }
    if (model <= 5) {
        return 3;
    }
    return 6;
}

// 0 plain, 1 LOG, 2 LOG2.
int hv_curve(int model) {
    return model - hv_family(model);
}

// (4) The LOG and LOG2 forward transforms clamp the whole triple.
vec3 hv_forward(int model, vec3 c) {
    vec3 v = hv_family_forward(hv_family(model), c);
    int curve = hv_curve(model);
    if (curve == 1) {
        v.y = hv_log_sat(v.y);
        v = clamp(v, 0.0, 1.0);
    } else if (curve == 2) {
        v.y = hv_log2_sat(v.y);
        v = clamp(v, 0.0, 1.0);
    }
    return v;
}

vec3 hv_inverse(int model, vec3 v) {
    int curve = hv_curve(model);
    if (curve == 1) {
        v.y = hv_log_sat_inverse(v.y);
    } else if (curve == 2) {
        v.y = hv_log2_sat_inverse(v.y);
    }
    return hv_family_inverse(hv_family(model), v);
}

// --- grid lookups ----------------------------------------------------------------------

// (5) A point whose four values are all 0 (rest and moved at the origin) counts as missing.
vec4 hv_point(sampler2D s, int i, int n) {
    // Always one fetch, of an index inside the texture, and a select: no branch per lane.
    int j = i >= n ? n - 1 : i;
    vec4 v = HV_TEXEL(s, j < 0 ? 0 : j, n);
    return i >= n || i < 0 ? vec4(0.0) : v;
}

bool hv_missing(vec4 p) {
    return p.x == 0.0 && p.y == 0.0 && p.z == 0.0 && p.w == 0.0;
}

// Bilinear lookup in a grid of w x h cells. Positions outside the unit square, and cells
// with a missing corner, come back unchanged. (6) The main grid does not lower the cell
// index at the far edge; the luminosity grids do.
vec2 hv_surface(sampler2D s, vec2 p, int w, int h, int n, bool lower_edge) {
    if (!(p.x >= 0.0 && p.x <= 1.0 && p.y >= 0.0 && p.y <= 1.0) || w < 1 || h < 1) {
        return p;
    }
    int ix = int(p.x / (1.0 / float(w)));
    int iy = int(p.y / (1.0 / float(h)));
    if (lower_edge) {
        if (ix == w) {
            ix = w - 1;
        }
        if (iy == h) {
            iy = h - 1;
        }
    }
    int row = w + 1;
    vec4 a = hv_point(s, ix + iy * row, n);
    vec4 c = hv_point(s, ix + (iy + 1) * row, n);
    vec4 b = hv_point(s, ix + 1 + iy * row, n);
    vec4 d = hv_point(s, ix + 1 + (iy + 1) * row, n);
    if (hv_missing(a) || hv_missing(b) || hv_missing(c) || hv_missing(d)) {
        return p;
    }
    // Rest positions that follow the moved ones can close a cell: that axis gets weight 0.
    float wx = b.x - a.x;
    float wy = c.y - a.y;
    float fx = wx != 0.0 ? (p.x - a.x) / wx : 0.0;
    float fy = wy != 0.0 ? (p.y - a.y) / wy : 0.0;
    vec2 e = a.zw + fx * (b.zw - a.zw);
    vec2 f = c.zw + fx * (d.zw - c.zw);
    return e + fy * (f - e);
}

float hv_line_distance(vec2 x, vec2 u, vec2 v) {
    float a = u.y - v.y;
    float b = v.x - u.x;
    float k = u.x * v.y - v.x * u.y;
    return abs(a * x.x + b * x.y + k) / (1e-7 + sqrt(a * a + b * b));
}

float hv_side(vec4 p11, vec4 p12, vec4 x) {
    vec2 e = p12.xy - p11.xy;
    vec2 f = x.xy - p11.xy;
    return sign(e.x * f.y - e.y * f.x);
}

// Polar lookup in the circular main grid. Beyond the outer ring, or with a missing point,
// the position comes back unchanged. (7) Corner ordering treats a zero cross product as a
// side of its own. The weights are linear.
vec2 hv_circular(vec2 p) {
    int rc = params.rcount;
    int fc = params.fcount;
    if (fc < 1) {
        return p;
    }
    vec2 c = vec2(0.5, 0.5);
    vec2 g = p - c;
    float theta = hv_atan0(g.y, g.x);
    if (theta < 0.0) {
        theta += HV_TWO_PI;
    }
    int s0 = int(theta * float(fc) * HV_INV_TWO_PI);
    if (s0 >= fc) {
        s0 = 0;
    }

    // The ring search walks inward, one texel a ring: the rest positions of the ring's points
    // on the pixel's two spokes. The cell's outer corners are those of the ring passed before
    // the one that stops it, its inner corners those of that ring (the centre, row 0, for ring
    // 1). Without a ring beyond the centre no cell exists.
    if (rc < 2) {
        return p;
    }
    int w = 2 * fc;
    int ring = 1;
    float p_dist2 = g.x * g.x + g.y * g.y;
    vec4 outer = vec4(0.0);
    vec4 inner = HV_TEXEL2(warp_data_tex_smp_nf, 2 * s0, 0, w, rc);
    for (int k = rc - 1; k >= 1; --k) {
        vec4 r = HV_TEXEL2(warp_data_tex_smp_nf, 2 * s0, k, w, rc);
        vec2 e = r.zw - r.xy;
        float t = (g.x * (r.y - c.y) - g.y * (r.x - c.x)) / (-g.x * e.y + e.x * g.y);
        vec2 ic = r.xy + t * e - c;
        if (p_dist2 > ic.x * ic.x + ic.y * ic.y) {
            if (k == rc - 1) {
                return p;
            }
            ring = k + 1;
            inner = r;
            break;
        }
        outer = r;
    }
    // A ring with a missing point, and every ring inside it, is marked: whatever the search
    // made of it, it ends on a marked ring.
    if (outer.x > 1e29 || inner.x > 1e29) {
        return p;
    }
    vec4 outer_moved = HV_TEXEL2(warp_data_tex_smp_nf, 2 * s0 + 1, ring, w, rc);
    vec4 inner_moved = HV_TEXEL2(warp_data_tex_smp_nf, 2 * s0 + 1, ring - 1, w, rc);
    vec4 p22 = vec4(outer.xy, outer_moved.xy);
    vec4 p12 = vec4(outer.zw, outer_moved.zw);
    vec4 p21 = vec4(inner.xy, inner_moved.xy);
    vec4 p11 = vec4(inner.zw, inner_moved.zw);

    float d_out = hv_line_distance(p, p22.xy, p12.xy);
    float d_in = ring == 1 ? sqrt(p_dist2) : hv_line_distance(p, p21.xy, p11.xy);

    vec4 swap;
    if (hv_side(p11, p12, p21) == hv_side(p11, p12, p22)) {
        swap = p12;
        p12 = p21;
        p21 = swap;
    }
    if (hv_side(p11, p12, p21) == hv_side(p11, p12, p22)) {
        swap = p12;
        p12 = p22;
        p22 = swap;
    }

    float fs = theta * float(fc) * HV_INV_TWO_PI;
    if (fs >= float(fc)) {
        fs = 0.0;
    }
    float a = 1.0 - d_out / (d_out + d_in);
    float e = 1.0 - (fs - float(s0));
    if (ring == 1) {
        float radial = a;
        a = 1.0 - e;
        e = radial;
    }
    vec2 ee = p11.zw + a * (p21.zw - p11.zw);
    vec2 gg = p12.zw + (1.0 - a) * (p22.zw - p12.zw);
    return ee + e * (gg - ee);
}

// --- planes ----------------------------------------------------------------------------

vec2 hv_wheel_position(float h, float s) {
    float a = hv_fmod1(1.0 - h + params.angle_shift);
    float theta = (2.0 * a - 1.0) * HV_PI;
    float r = 0.85 * s;
    return vec2(0.5 * r * cos(theta) + 0.5, 0.5 * r * sin(theta) + 0.5);
}

// Hue/saturation wheel through the main grid. (8) The wheel inverse is one form for every
// model: it never clamps the moved position and reads the hue with atan0.
vec3 hv_main_warp(int model, vec3 col) {
    vec3 src = hv_forward(model, col);
    vec2 p = hv_wheel_position(src.x, src.y);
    vec2 q;
    if (HV_MAIN_RECTANGULAR) {
        q = hv_surface(warp_data_tex_smp_nf, p, params.wres, params.hres, params.warp_point_num, false);
    } else {
        q = hv_circular(p);
    }
    vec2 d = q - vec2(0.5, 0.5);
    float dist = sqrt(d.x * d.x + d.y * d.y);
    float hue = hv_fmod1(1.0 - (hv_atan0(d.y, d.x) + HV_PI) * HV_INV_TWO_PI + params.angle_shift);
    float sat = clamp(dist * 2.352941, 0.0, 1.0);
    float f = params.smooth_saturation != 0 ? 0.70710677 - dist : 1.0;
    return hv_inverse(model, vec3(hue, f * sat + (1.0 - f) * src.y, src.z));
}

// Luminosity/saturation slice through hue c and its opposite. (9) One placement rule for
// both slices: a colour in both bands goes to the opposite side; the triple is clamped first.
vec3 hv_slice(int model, vec3 col, sampler2D s, float c) {
    float range = params.cl_hue_range;
    if (!(range > 0.0)) {
        return col;
    }
    vec3 src = hv_forward(model, col);
    float d1 = hv_hue_distance(src.x, c);
    float d2 = hv_hue_distance(src.x, hv_opposite(c));
    if (!(src.y == 0.0 || d1 < range || d2 < range)) {
        return col;
    }
    vec3 t = clamp(src, 0.0, 1.0);
    vec2 p;
    if (t.y == 0.0) {
        p = vec2(0.5, 1.0 - t.z);
    } else {
        float c2 = c + 0.5;
        if (c2 >= 1.0) {
            c2 -= 1.0;
        }
        bool in1 = hv_hue_distance(t.x, c) < range;
        bool in2 = hv_hue_distance(t.x, c2) < range;
        if (!in1 && !in2) {
            p = vec2(0.5, 1.0);
        } else {
            p = vec2(in2 ? 0.5 + 0.5 * t.y : 0.5 - 0.5 * t.y, 1.0 - t.z);
        }
    }
    vec2 q = hv_surface(s, p, params.cl_wres, params.cl_hres, params.cl_warp_point_num, true);
    float x = clamp(q.x, 0.0, 1.0);
    float new_sat = clamp(abs(1.0 - 2.0 * x), 0.0, 1.0);
    float new_third = clamp(1.0 - clamp(q.y, 0.0, 1.0), 0.0, 1.0);
    // The edit fades out toward the edge of the band; greys may lie beyond it.
    float k = clamp(min(d1, d2) / range, 0.0, 1.0);
    return hv_inverse(model, vec3(src.x, new_sat * (1.0 - k) + src.y * k, new_third * (1.0 - k) + src.z * k));
}

// Hue/luminosity plane along hue ref. (10) No model clamps the plane's triple before the
// inverse.
vec3 hv_plane(int model, vec3 col, sampler2D s, float ref) {
    vec3 src = hv_forward(model, col);
    float shift = params.angle_shift;
    vec2 p = vec2(hv_wheel_position(src.x - (ref - shift), src.y).x, 1.0 - clamp(src.z, 0.0, 1.0));
    vec2 q = hv_surface(s, p, params.hl_wres, params.hl_hres, params.hl_warp_point_num, true);
    float x1 = clamp(p.x, 0.0, 1.0);
    float x2 = clamp(q.x, 0.0, 1.0);
    float y2 = clamp(q.y, 0.0, 1.0);
    float w = min(1.0, 6.0 * abs(x1 - x2));
    if (p.x != q.x && q.x == 0.5) {
        w = 1.0;
    }
    float a = hv_fmod1(1.0 - src.x + shift + (ref - shift));
    float depth = HV_HL_DEPTH_SCALE * src.y * cos(HV_HALF_PI - (2.0 * a - 1.0) * HV_PI);
    float hue = hv_fmod1(1.0 - (hv_atan0(depth, x2 - 0.5) + HV_PI) * HV_INV_TWO_PI + shift + (ref - shift));
    float sat = src.y * (1.0 - w) + w * abs(1.0 - 2.0 * x2);
    return hv_inverse(model, vec3(hue, sat, 1.0 - y2));
}

// --- ACES encodings --------------------------------------------------------------------

float hv_acescc_encode(float x) {
    if (x <= 0.0) {
        return (-16.0 + 9.72) / 17.52;
    }
    if (x < 0.000030517578) {
        return (log2(0.0000152587890625 + x * 0.5) + 9.72) / 17.52;
    }
    return (log2(x) + 9.72) / 17.52;
}

float hv_acescc_decode(float y) {
    if (y < (9.72 - 15.0) / 17.52) {
        return (exp2(y * 17.52 - 9.72) - 0.0000152587890625) * 2.0;
    }
    if (y < (log2(65504.0) + 9.72) / 17.52) {
        return exp2(y * 17.52 - 9.72);
    }
    return 65504.0;
}

float hv_acescct_encode(float x) {
    if (x <= 0.0078125) {
        return 10.5402377416545 * x + 0.0729055341958355;
    }
    return (log2(x) + 9.72) / 17.52;
}

float hv_acescct_decode(float y) {
    if (y <= 0.155251141552511) {
        return (y - 0.0729055341958355) / 10.5402377416545;
    }
    if (y < (log2(65504.0) + 9.72) / 17.52) {
        return exp2(y * 17.52 - 9.72);
    }
    return 65504.0;
}

vec3 hv_aces_in(vec3 c) {
#if HV_ACES_MODE == 2
    return vec3(hv_acescc_encode(c.r), hv_acescc_encode(c.g), hv_acescc_encode(c.b));
#elif HV_ACES_MODE == 3
    return vec3(hv_acescct_encode(c.r), hv_acescct_encode(c.g), hv_acescct_encode(c.b));
#else
    return c;
#endif
}

vec3 hv_aces_out(vec3 c) {
#if HV_ACES_MODE == 2
    return vec3(hv_acescc_decode(c.r), hv_acescc_decode(c.g), hv_acescc_decode(c.b));
#elif HV_ACES_MODE == 3
    return vec3(hv_acescct_decode(c.r), hv_acescct_decode(c.g), hv_acescct_decode(c.b));
#else
    return c;
#endif
}

// --- the grade -------------------------------------------------------------------------

// Applies the enabled grids in the order main, cl1, cl2, hl1, hl2, each to the result of
// the one before. A model id outside 0..8 leaves the colour unchanged.
vec3 hv_remap(vec3 col) {
#ifdef HV_FIXED_MODEL
    const int model = HV_FIXED_MODEL;
#else
    int model = params.color_space;
#endif
    if (model < 0 || model > 8) {
        return col;
    }
    col = hv_aces_in(col);
    if (HV_RUN_MAIN) {
        col = hv_main_warp(model, col);
    }
    if (HV_RUN_CL1) {
        col = hv_slice(model, col, cl1_warp_data_tex_smp_nf, params.cl_hue);
    }
    if (HV_RUN_CL2) {
        col = hv_slice(model, col, cl2_warp_data_tex_smp_nf, hv_fmod1(params.cl_hue + 0.25));
    }
    if (HV_RUN_HL1) {
        col = hv_plane(model, col, hl1_warp_data_tex_smp_nf, params.hl_hue);
    }
    if (HV_RUN_HL2) {
        col = hv_plane(model, col, hl2_warp_data_tex_smp_nf, hv_fmod1(params.hl_hue + 0.25));
    }
    return hv_aces_out(col);
}
