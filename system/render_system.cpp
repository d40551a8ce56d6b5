/*
 * Supplies the built-in GLSL 410 programs for full-target passes (LUT lookup, conversion,
 * downsampling, separable Lanczos and Gaussian filtering, and textured coloured geometry) and
 * creates them as shader resources at start-up. Each source is wrapped in a shader_desc by a small
 * builder chain: base_desc names the position/uv attributes and pairs image 0 with sampler 0 as
 * "image_smp", then one_block, lut_desc, lanczos_desc or gaussian_desc add a uniform block and,
 * for LUTs, a second image. The public *_desc getters build each description once in a
 * function-local static, so the references they return stay valid for the whole run.
 * render_system::init must run with the target context current: it calls init_backend, registers
 * every program with the resource system, then makes a 1x1x1 3D LUT and a 1x1 white texture.
 */
#include "system/render_system.h"

#include <cstdint>

#include "system/render_pass.h"
#include "system/resource_system.h"

namespace fenk::system {

namespace {

// --- GLSL ------------------------------------------------------------------------------------

constexpr const char* quad_vs = R"(#version 410
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
out vec2 tex_coords;
void main() {
    gl_Position = vec4(position, 0.0, 1.0);
    tex_coords = uv;
}
)";

// Uses the source colour's rgb directly as a 3D texture coordinate, so red indexes the table's x
// axis and blue its z, with hardware trilinear filtering between entries. fs_params[0].x equal to
// 0 enables the lookup; any other value passes the image through. Alpha is always written as 1.
constexpr const char* lut_fs = R"(#version 410
uniform ivec4 fs_params[1];
uniform sampler2D image_smp;
uniform sampler3D lut_smp;
in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;
void main() {
    vec3 c = texture(image_smp, tex_coords).rgb;
    if (fs_params[0].x == 0) {
        c = texture(lut_smp, c).rgb;
    }
    frag_color = vec4(c, 1.0);
}
)";

// Reduces the colour to a luma value with the Rec. 601 weights, then reads row v = 0 of a 2D table
// at u = luma. For pure red, l = 0.299, so the output is the table entry about 30% of the way
// along. A non-zero fs_params[0].x outputs that luma as grey instead.
constexpr const char* lut_1d_fs = R"(#version 410
uniform ivec4 fs_params[1];
uniform sampler2D image_smp;
uniform sampler2D lut_smp;
in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;
void main() {
    vec3 c = texture(image_smp, tex_coords).rgb;
    float l = dot(c, vec3(0.299, 0.587, 0.114));
    if (fs_params[0].x == 0) {
        frag_color = vec4(texture(lut_smp, vec2(l, 0.0)).rgb, 1.0);
    } else {
        frag_color = vec4(l, l, l, 1.0);
    }
}
)";

// Tetrahedral interpolation of a 3D table whose edge count is fs_params[0].x; fs_params[0].y equal
// to 0 enables it. The colour is passed as bgr, so fx, fy, fz are the blue, green and red
// fractions, while t0 reorders base back to r,g,b and adds 0.5 to land on texel centres. Corner
// offsets d are in texture axes, so vec3(0,0,1) steps in blue. Each of the six branches picks one
// tetrahedron by the order of the fractions, and its four weights always sum to 1. Example: n =
// 33, rgb (0.5, 0.25, 0.75) gives s = (24, 8, 16), all fractions 0, so the first branch returns
// c000 at (16.5, 8.5, 24.5) / 33.
constexpr const char* lut_tetra_fs = R"(#version 410
uniform ivec4 fs_params[1];
uniform sampler2D image_smp;
uniform sampler3D lut_smp;
in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;

vec3 corner(vec3 t0, float n, vec3 d) {
    return texture(lut_smp, t0 + d / n).rgb;
}

// p is the colour with its channels reversed (b, g, r); the table's x axis is red.
vec3 tetrahedral(vec3 p, float n) {
    vec3 s = p * (n - 1.0);
    vec3 base = floor(s);
    vec3 f = s - base;
    vec3 t0 = (base.zyx + 0.5) / n;
    float fx = f.x;
    float fy = f.y;
    float fz = f.z;
    vec3 c000 = corner(t0, n, vec3(0.0));
    vec3 c111 = corner(t0, n, vec3(1.0));
    if (fx >= fy && fy >= fz) {
        return (1.0 - fx) * c000 + (fx - fy) * corner(t0, n, vec3(0, 0, 1)) +
               (fy - fz) * corner(t0, n, vec3(0, 1, 1)) + fz * c111;
    }
    if (fx >= fz && fz > fy) {
        return (1.0 - fx) * c000 + (fx - fz) * corner(t0, n, vec3(0, 0, 1)) +
               (fz - fy) * corner(t0, n, vec3(1, 0, 1)) + fy * c111;
    }
    if (fz > fx && fx >= fy) {
        return (1.0 - fz) * c000 + (fz - fx) * corner(t0, n, vec3(1, 0, 0)) +
               (fx - fy) * corner(t0, n, vec3(1, 0, 1)) + fy * c111;
    }
    if (fy > fx && fy <= fz) {
        return (1.0 - fz) * c000 + (fz - fy) * corner(t0, n, vec3(1, 0, 0)) +
               (fy - fx) * corner(t0, n, vec3(1, 1, 0)) + fx * c111;
    }
    if (fy > fz && fx >= fz) {
        return (1.0 - fy) * c000 + (fy - fx) * corner(t0, n, vec3(0, 1, 0)) +
               (fx - fz) * corner(t0, n, vec3(0, 1, 1)) + fz * c111;
    }
    return (1.0 - fy) * c000 + (fy - fz) * corner(t0, n, vec3(0, 1, 0)) +
           (fz - fx) * corner(t0, n, vec3(1, 1, 0)) + fx * c111;
}

void main() {
    vec3 c = texture(image_smp, tex_coords).rgb;
    if (fs_params[0].y == 0) {
        c = tetrahedral(c.bgr, float(fs_params[0].x));
    }
    frag_color = vec4(c, 1.0);
}
)";

// Transforms the coordinate in a fixed order: flips, then rotation (if both rotate flags are set,
// both apply in turn), then aspect fitting. Fitting compares the aspect ratios; areas outside the
// fitted image are black. Example: image ratio a = 2 and render ratio r = 1 give r < a, so t.y =
// (t.y - 0.5) / 0.5 + 0.5, and only the middle half of the height shows the image. After sampling,
// the colour is channel-swapped, clamped to 0..1, and mapped linearly onto clamp_range, in that
// order.
constexpr const char* convert_fs = R"(#version 410
uniform int flip_y;
uniform int flip_x;
uniform int flip_rgb;
uniform int clamp_rgb;
uniform int scale_to_range;
uniform vec2 clamp_range;
uniform vec2 image_aspect_ratio;
uniform vec2 render_aspect_ratio;
uniform int rotate_cw;
uniform int rotate_ccw;
uniform sampler2D image_smp;
in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;
void main() {
    vec2 t = tex_coords;
    if (flip_y != 0) t.y = 1.0 - t.y;
    if (flip_x != 0) t.x = 1.0 - t.x;
    if (rotate_cw != 0) t = vec2(t.y, 1.0 - t.x);
    if (rotate_ccw != 0) t = vec2(1.0 - t.y, t.x);
    float a = image_aspect_ratio.x / image_aspect_ratio.y;
    float r = render_aspect_ratio.x / render_aspect_ratio.y;
    if (r < a) {
        t.y = (t.y - 0.5) / (r / a) + 0.5;
        if (t.y < 0.0 || t.y > 1.0) {
            frag_color = vec4(0.0, 0.0, 0.0, 1.0);
            return;
        }
    } else if (r > a) {
        t.x = (t.x - 0.5) / (a / r) + 0.5;
        if (t.x < 0.0 || t.x > 1.0) {
            frag_color = vec4(0.0, 0.0, 0.0, 1.0);
            return;
        }
    }
    vec4 c = texture(image_smp, t);
    if (flip_rgb != 0) c.rgb = c.bgr;
    if (clamp_rgb != 0) c.rgb = clamp(c.rgb, 0.0, 1.0);
    if (scale_to_range != 0) c.rgb = c.rgb * (clamp_range.y - clamp_range.x) + clamp_range.x;
    frag_color = c;
}
)";

constexpr const char* downsample_fs = R"(#version 410
uniform vec2 inv_resolution;
uniform int filter_type;
uniform sampler2D image_smp;
in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;

const float PI = 3.14159265358979;

float sinc(float x) {
    if (abs(x) < 1e-5) return 1.0;
    float px = PI * x;
    return sin(px) / px;
}

float kernel_weight(int kind, float d) {
    float a = abs(d);
    if (kind == 2) {
        if (a <= 1.0) return a * a * a - 2.0 * a * a + 1.0;
        if (a <= 2.0) return -a * a * a + 5.0 * a * a - 8.0 * a + 4.0;
        return 0.0;
    }
    if (kind == 3) {
        if (a >= 3.0) return 0.0;
        return sinc(d) * sinc(d / 3.0);
    }
    if (a >= 4.0) return 0.0;
    return sinc(d) * (0.42 + 0.5 * cos(2.0 * PI * d / 4.0) + 0.08 * cos(4.0 * PI * d / 4.0));
}

vec4 kernel_filter(vec2 uv, int kind, int lo, int hi) {
    vec2 base = uv - (fract(uv / inv_resolution) - 0.5) * inv_resolution;
    vec2 offset = (uv - base) / inv_resolution;
    vec4 sum = vec4(0.0);
    float weight_sum = 0.0;
    for (int j = lo; j <= hi; ++j) {
        for (int i = lo; i <= hi; ++i) {
            vec2 d = vec2(float(i), float(j)) - offset;
            float w = kernel_weight(kind, d.x) * kernel_weight(kind, d.y);
            sum += w * texture(image_smp, base + vec2(float(i), float(j)) * inv_resolution);
            weight_sum += w;
        }
    }
    return abs(weight_sum) > 1e-6 ? sum / weight_sum : texture(image_smp, uv);
}

vec3 sample_at(vec2 uv, vec2 texels) {
    return texture(image_smp, uv + texels * inv_resolution).rgb;
}

vec3 nonlinear(vec2 uv) {
    vec3 o = pow(texture(image_smp, uv).rgb, vec3(2.2));
    vec3 blur = (4.0 * o +
                 2.0 * (sample_at(uv, vec2(1.5, 0.0)) + sample_at(uv, vec2(-1.5, 0.0)) +
                        sample_at(uv, vec2(0.0, 1.5)) + sample_at(uv, vec2(0.0, -1.5))) +
                 (sample_at(uv, vec2(-1.5, -1.5)) + sample_at(uv, vec2(-1.5, 1.5)) +
                  sample_at(uv, vec2(1.5, -1.5)) + sample_at(uv, vec2(1.5, 1.5)))) / 16.0;
    vec3 diff = o - pow(max(blur, vec3(0.0)), vec3(2.2));
    vec3 high = diff * diff * diff * 20.0;
    float l = abs(dot(high, vec3(0.2126, 0.7152, 0.0722)));
    if (l > 0.0) high *= (1.0 - exp(-0.5 * l)) / l;
    return pow(max(o + high, vec3(0.0)), vec3(0.45454547));
}

void main() {
    vec2 uv = tex_coords;
    vec3 c;
    if (filter_type == 0) {
        ivec2 size = textureSize(image_smp, 0);
        ivec2 p = clamp(ivec2(uv * vec2(size)), ivec2(0), size - 1);
        c = texelFetch(image_smp, p, 0).rgb;
    } else if (filter_type == 2) {
        c = kernel_filter(uv, 2, -2, 2).rgb;
    } else if (filter_type == 3) {
        c = kernel_filter(uv, 3, -3, 2).rgb;
    } else if (filter_type == 4) {
        c = kernel_filter(uv, 4, -4, 4).rgb;
    } else if (filter_type == 5) {
        c = nonlinear(uv);
    } else {
        c = texture(image_smp, uv).rgb;
    }
    frag_color = vec4(c, 1.0);
}
)";

// Windowed sinc along one axis; AXIS is 0 (horizontal) or 1 (vertical).
#define HUEVANE_LANCZOS_FS(AXIS)                                                          \
    "#version 410\n"                                                                      \
    "uniform vec4 fs_params[1];\n"                                                        \
    "uniform sampler2D image_smp;\n"                                                      \
    "in vec2 tex_coords;\n"                                                               \
    "layout(location = 0) out vec4 frag_color;\n"                                         \
    "const int AXIS = " #AXIS ";\n"                                                       \
    "float window(float x, float a) {\n"                                                  \
    "    if (x == 0.0) return 1.0;\n"                                                     \
    "    if (abs(x) >= a) return 0.0;\n"                                                  \
    "    float px = 3.14159 * x;\n"                                                       \
    "    return a * sin(px) * sin(px / a) / (px * px);\n"                                 \
    "}\n"                                                                                 \
    "void main() {\n"                                                                     \
    "    float size = AXIS == 0 ? fs_params[0].x : fs_params[0].y;\n"                     \
    "    float scale = AXIS == 0 ? fs_params[0].z : fs_params[0].w;\n"                    \
    "    float pos = (AXIS == 0 ? tex_coords.x : tex_coords.y) * size;\n"                 \
    "    int r = min(int(ceil(3.0 * scale)), 64);\n"                                      \
    "    vec4 sum = vec4(0.0);\n"                                                         \
    "    float weight_sum = 0.0;\n"                                                       \
    "    for (int k = -r; k <= r; ++k) {\n"                                               \
    "        float p = pos + float(k);\n"                                                 \
    "        if (p < 0.0 || p >= size) continue;\n"                                       \
    "        float w = window(float(k) / scale, float(r));\n"                             \
    "        vec2 t = AXIS == 0 ? vec2(p / size, tex_coords.y) : vec2(tex_coords.x, p / size);\n" \
    "        sum += w * texture(image_smp, t);\n"                                         \
    "        weight_sum += w;\n"                                                          \
    "    }\n"                                                                             \
    "    vec3 c = abs(weight_sum) > 1e-6 ? sum.rgb / weight_sum : texture(image_smp, tex_coords).rgb;\n" \
    "    frag_color = vec4(c, 1.0);\n"                                                    \
    "}\n"

// One-axis windowed sinc over texel positions: fs_params .x/.y are the source size in texels and
// .z/.w the scale for the horizontal and vertical axis. The tap radius is r = ceil(3 · scale),
// capped at 64, and each tap k is weighted by sinc(k/scale)·sinc(k/(scale·r)). Example: scale 2
// gives r = 6 and taps -6..6. Taps falling outside 0..size are skipped rather than clamped, and
// the result is renormalised by the remaining weights.
constexpr const char* lanczos_horiz_fs = HUEVANE_LANCZOS_FS(0);
constexpr const char* lanczos_vert_fs = HUEVANE_LANCZOS_FS(1);

// STEP is pasted verbatim into the GLSL as the vec2 offset of one tap. Weights are exp(-i² / 2σ²),
// taken in mirrored pairs and normalised by their sum. Example: u_sigma 1 and u_radius 2 give
// weights 1, 0.607 and 0.135, a sum of 2.484. u_radius 0 leaves only the centre sample.
#define HUEVANE_GAUSSIAN_FS(STEP)                                                         \
    "#version 410\n"                                                                      \
    "uniform vec2 u_size;\n"                                                              \
    "uniform int u_radius;\n"                                                             \
    "uniform float u_sigma;\n"                                                            \
    "uniform sampler2D image_smp;\n"                                                      \
    "in vec2 tex_coords;\n"                                                               \
    "layout(location = 0) out vec4 frag_color;\n"                                         \
    "float g(float x) { return exp(-x * x / (2.0 * u_sigma * u_sigma)); }\n"              \
    "void main() {\n"                                                                     \
    "    vec2 step = " STEP ";\n"                                                         \
    "    float w0 = g(0.0);\n"                                                            \
    "    vec4 sum = w0 * texture(image_smp, tex_coords);\n"                               \
    "    float weight_sum = w0;\n"                                                        \
    "    for (int i = 1; i <= u_radius; ++i) {\n"                                         \
    "        float w = g(float(i));\n"                                                    \
    "        sum += w * (texture(image_smp, tex_coords + float(i) * step) +\n"            \
    "                    texture(image_smp, tex_coords - float(i) * step));\n"            \
    "        weight_sum += 2.0 * w;\n"                                                    \
    "    }\n"                                                                             \
    "    frag_color = vec4(sum.rgb / max(weight_sum, 1e-6), 1.0);\n"                      \
    "}\n"

// One texel along x, from u_size; the vertical variant below steps one texel along y.
constexpr const char* gaussian_horiz_fs = HUEVANE_GAUSSIAN_FS("vec2(1.0 / u_size.x, 0.0)");
constexpr const char* gaussian_vert_fs = HUEVANE_GAUSSIAN_FS("vec2(0.0, 1.0 / u_size.y)");

// The four vec4 uniforms become the columns of a 4x4 matrix, which transforms the 2D position. The
// per-vertex colour at location 2 is forwarded to the fragment stage.
constexpr const char* geometry_vs = R"(#version 410
uniform vec4 vs_params[4];
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 2) in vec4 color;
out vec2 tex_coords;
out vec4 vertex_color;
void main() {
    mat4 m = mat4(vs_params[0], vs_params[1], vs_params[2], vs_params[3]);
    gl_Position = m * vec4(position, 0.0, 1.0);
    tex_coords = uv;
    vertex_color = color;
}
)";

// Tints the texture by the vertex colour. With a 1x1 white texture bound, the output equals the
// vertex colour.
constexpr const char* geometry_fs = R"(#version 410
uniform sampler2D image_smp;
in vec2 tex_coords;
in vec4 vertex_color;
layout(location = 0) out vec4 frag_color;
void main() {
    frag_color = vertex_color * texture(image_smp, tex_coords);
}
)";

// --- descriptions ------------------------------------------------------------------------------

shader_desc base_desc(const char* vs, const char* fs, const char* label) {
    // Attribute slots 0 and 1 are named after the inputs at locations 0 and 1 of quad_vs and
    // geometry_vs. Image 0 is paired with sampler 0 under the GLSL name image_smp, which every
    // fragment source here declares. Uniform blocks are left for the callers to add.
    shader_desc d;
    d.vertex.source = vs;
    d.fragment.source = fs;
    d.attrs[0].name = "position";
    d.attrs[1].name = "uv";
    d.label = label;
    d.images[0] = {shader_stage_fragment, image_type_2d, sample_type_float, false};
    d.samplers[0] = {shader_stage_fragment, sampler_type_filtering};
    d.image_sampler_pairs[0] = {shader_stage_fragment, 0, 0, "image_smp"};
    return d;
}

void one_block(shader_desc& d, std::int32_t stage, std::uint32_t size, std::int32_t type, std::uint16_t count,
               const char* name) {
    // Fills only block 0, with a single std140 uniform. size must cover it: 16 bytes for one
    // ivec4, or 64 for four vec4.
    auto& b = d.uniform_blocks[0];
    b.stage = stage;
    b.size = size;
    b.layout = uniform_layout_std140;
    b.uniforms[0] = {type, count, name};
}

// Adds image and sampler slot 1 as "lut_smp". lut_image_type is 3D for the trilinear and
// tetrahedral tables and 2D for the 1D table. The 16-byte ivec4 fs_params holds the enable flag,
// and for the tetrahedral shader also the edge count.
shader_desc lut_desc(const char* fs, const char* label, std::int32_t lut_image_type) {
    shader_desc d = base_desc(quad_vs, fs, label);
    one_block(d, shader_stage_fragment, 16, uniform_type_int4, 1, "fs_params");
    d.images[1] = {shader_stage_fragment, lut_image_type, sample_type_float, false};
    d.samplers[1] = {shader_stage_fragment, sampler_type_filtering};
    d.image_sampler_pairs[1] = {shader_stage_fragment, 1, 1, "lut_smp"};
    return d;
}

// fs_params is one vec4: source size in x and y, and scale in z and w.
shader_desc lanczos_desc(const char* fs, const char* label) {
    shader_desc d = base_desc(quad_vs, fs, label);
    one_block(d, shader_stage_fragment, 16, uniform_type_float4, 1, "fs_params");
    return d;
}

// Under std140 the vec2 sits at offset 0, the int at 8 and the float at 12, so the block is
// exactly 16 bytes.
shader_desc gaussian_desc(const char* fs, const char* label) {
    shader_desc d = base_desc(quad_vs, fs, label);
    auto& b = d.uniform_blocks[0];
    b.stage = shader_stage_fragment;
    b.size = 16;
    b.layout = uniform_layout_std140;
    b.uniforms[0] = {uniform_type_float2, 1, "u_size"};
    b.uniforms[1] = {uniform_type_int, 1, "u_radius"};
    b.uniforms[2] = {uniform_type_float, 1, "u_sigma"};
    return d;
}

} // namespace

// Function-local statics are built once, on the first call, with initialisation safe across
// threads. The returned reference outlives every caller, which is what lets init store its address
// in a request.
const shader_desc& lut_pass_program_shader_desc() {
    static const shader_desc d = lut_desc(lut_fs, "lut_pass_program_shader", image_type_3d);
    return d;
}

const shader_desc& lut_1d_pass_program_shader_desc() {
    static const shader_desc d = lut_desc(lut_1d_fs, "lut_1d_pass_program_shader", image_type_2d);
    return d;
}

const shader_desc& lut_pass_tetra_program_shader_desc() {
    static const shader_desc d = lut_desc(lut_tetra_fs, "lut_pass_tetra_program_shader", image_type_3d);
    return d;
}

// The block size follows sizeof(convert_params), and its ten entries are listed in the order of
// the uniforms declared in convert_fs, named identically.
const shader_desc& convert_pass_program_shader_desc() {
    static const shader_desc d = [] {
        shader_desc s = base_desc(quad_vs, convert_fs, "convert_pass_program_shader");
        auto& b = s.uniform_blocks[0];
        b.stage = shader_stage_fragment;
        b.size = sizeof(convert_params);
        b.layout = uniform_layout_std140;
        b.uniforms[0] = {uniform_type_int, 1, "flip_y"};
        b.uniforms[1] = {uniform_type_int, 1, "flip_x"};
        b.uniforms[2] = {uniform_type_int, 1, "flip_rgb"};
        b.uniforms[3] = {uniform_type_int, 1, "clamp_rgb"};
        b.uniforms[4] = {uniform_type_int, 1, "scale_to_range"};
        b.uniforms[5] = {uniform_type_float2, 1, "clamp_range"};
        b.uniforms[6] = {uniform_type_float2, 1, "image_aspect_ratio"};
        b.uniforms[7] = {uniform_type_float2, 1, "render_aspect_ratio"};
        b.uniforms[8] = {uniform_type_int, 1, "rotate_cw"};
        b.uniforms[9] = {uniform_type_int, 1, "rotate_ccw"};
        return s;
    }();
    return d;
}

// inv_resolution and filter_type are the two uniforms the downsample fragment source reads; the
// block size comes from downsample_params.
const shader_desc& downsample_pass_program_shader_desc() {
    static const shader_desc d = [] {
        shader_desc s = base_desc(quad_vs, downsample_fs, "downsample_pass_program_shader");
        auto& b = s.uniform_blocks[0];
        b.stage = shader_stage_fragment;
        b.size = sizeof(downsample_params);
        b.layout = uniform_layout_std140;
        b.uniforms[0] = {uniform_type_float2, 1, "inv_resolution"};
        b.uniforms[1] = {uniform_type_int, 1, "filter_type"};
        return s;
    }();
    return d;
}

// Built from AXIS 1, so it filters along y using fs_params .y and .w.
const shader_desc& lanczos_vert_program_shader_desc() {
    static const shader_desc d = lanczos_desc(lanczos_vert_fs, "lanczos_vert_program_shader");
    return d;
}

const shader_desc& lanczos_horiz_program_shader_desc() {
    static const shader_desc d = lanczos_desc(lanczos_horiz_fs, "lanczos_horiz_program_shader");
    return d;
}

const shader_desc& gaussian_blur_vert_program_shader_desc() {
    static const shader_desc d = gaussian_desc(gaussian_vert_fs, "gaussian_blur_vert_program_shader");
    return d;
}

const shader_desc& gaussian_blur_horiz_program_shader_desc() {
    static const shader_desc d = gaussian_desc(gaussian_horiz_fs, "gaussian_blur_horiz_program_shader");
    return d;
}

// Adds the "color" attribute for location 2. Unlike the others, its uniform block belongs to the
// vertex stage: 64 bytes, holding one 4x4 matrix as four vec4.
const shader_desc& geometry_pass_program_shader_desc() {
    static const shader_desc d = [] {
        shader_desc s = base_desc(geometry_vs, geometry_fs, "geometry_pass_program_shader");
        s.attrs[2].name = "color";
        one_block(s, shader_stage_vertex, 64, uniform_type_float4, 4, "vs_params");
        return s;
    }();
    return d;
}

void render_system::init() {
    // Runs first so the current context has direct-state-access detection and its pools before any
    // resource is made.
    init_backend();
    struct builtin {
        resource_handle* handle;
        const char* label;
        const shader_desc& (*desc)();
    };
    // Ties each member handle to the label given to the resource system and to the getter for its
    // description.
    const builtin programs[] = {
        {&lut_shader, "3D LUT shader", &lut_pass_program_shader_desc},
        {&lut_1d_shader, "1D LUT shader", &lut_1d_pass_program_shader_desc},
        {&lut_tetra_shader, "3D LUT shader (tetrahedral)", &lut_pass_tetra_program_shader_desc},
        {&convert_shader, "Convert pass shader", &convert_pass_program_shader_desc},
        {&downsample_shader, "Downsample pass shader", &downsample_pass_program_shader_desc},
        {&lanczos_vert_shader, "Lanczos pass vert shader", &lanczos_vert_program_shader_desc},
        {&lanczos_horiz_shader, "Lanczos pass shader", &lanczos_horiz_program_shader_desc},
        {&gaussian_vert_shader, "Gaussian pass vert shader", &gaussian_blur_vert_program_shader_desc},
        {&gaussian_horiz_shader, "Gaussian pass shader", &gaussian_blur_horiz_program_shader_desc},
        {&geometry_shader, "Geometry pass shader", &geometry_pass_program_shader_desc},
    };
    for (const auto& p : programs) {
        shader_request request;
        request.label = p.label;
        // Points at the static description, so the pointer stays valid after this request goes out
        // of scope.
        request.desc = &p.desc();
        *p.handle = resources->new_shader(request);
    }

    // A 1x1x1 RGBA8 3D texture with linear filtering and edge clamping. No pixel data is set here.
    texture_desc lut;
    lut.type = texture_type_3d;
    lut.width = lut.height = lut.depth = 1;
    lut.pixel_format = pixel_format::RGBA8;
    lut.min_filter = lut.mag_filter = filter_linear;
    lut.wrap_s = lut.wrap_t = lut.wrap_r = wrap_clamp_to_edge;
    lut.swap_on_update = true;
    lut.label = "empty 3D Lut";
    empty_lut = resources->new_texture(lut);

    // All bits set gives one RGBA8 texel of (255, 255, 255, 255). Declaring it static keeps its
    // storage alive after init returns.
    static const std::uint32_t white = 0xFFFF'FFFFu;
    texture_desc frame_desc;
    frame_desc.type = texture_type_2d;
    frame_desc.width = frame_desc.height = 1;
    frame_desc.pixel_format = pixel_format::RGBA8;
    frame_desc.min_filter = frame_desc.mag_filter = filter_linear;
    frame_desc.wrap_s = frame_desc.wrap_t = frame_desc.wrap_r = wrap_clamp_to_edge;
    frame_desc.data = &white;
    frame_desc.data_size = sizeof white;
    frame_desc.swap_on_update = true;
    frame_desc.label = "white frame";
    white_frame = resources->new_texture(frame_desc);
}

} // namespace fenk::system
