/*
 * Assembles the GPU remap program's GLSL texts and describes the preview pass to the render
 * system. Each fragment text is built by joining a version head (which defines the texel-fetch
 * macros), optional host-sample macros, the model and grid defines, the shared constants, the
 * embedded core and a main. The colour model is either fixed when the text is built or read at run
 * time from params.color_space. The file also fills the parameter block and lays out the circular
 * grid's ring texture. Render-system descriptions hold pointers into their texts, so both are kept
 * for the life of the process.
 */
#include "src/eval/remap_program.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "core/utils.h"
#include "gl/shader.h"
#include "src/point_warp.h"
#include "src/remap_data.h"

namespace zem {

namespace {

// Model ids by the names that replace COLORSPACE.
constexpr const char* model_defines =
    "#define HV_MODEL_hsv 0\n"
    "#define HV_MODEL_hsvlog 1\n"
    "#define HV_MODEL_hsvlog2 2\n"
    "#define HV_MODEL_hsp 3\n"
    "#define HV_MODEL_hsplog 4\n"
    "#define HV_MODEL_hsplog2 5\n"
    "#define HV_MODEL_hsl 6\n"
    "#define HV_MODEL_hsllog 7\n"
    "#define HV_MODEL_hsllog2 8\n"
    "#define HV_FIXED_MODEL HV_MODEL_COLORSPACE\n";

// Same vertex stage as the 1.20 one, in 3.30's in/out syntax; these attribute and uniform names
// are the ones the evaluator's callers bind.
constexpr const char* vertex_330 =
    "#version 330\n"
    "in vec2 vertexPosition_modelspace;\n"
    "in vec2 texcoord;\n"
    "uniform mat4 projection;\n"
    "out vec2 v_texcoord;\n"
    "void main() {\n"
    "    gl_Position = projection * vec4(vertexPosition_modelspace, 0.0, 1.0);\n"
    "    v_texcoord = texcoord;\n"
    "}\n";

constexpr const char* vertex_120 =
    "#version 120\n"
    "attribute vec2 vertexPosition_modelspace;\n"
    "attribute vec2 texcoord;\n"
    "uniform mat4 projection;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "    gl_Position = projection * vec4(vertexPosition_modelspace, 0.0, 1.0);\n"
    "    v_texcoord = texcoord;\n"
    "}\n";

// texelFetch takes integer texel coordinates, so n, w and h go unused here; the core passes them
// anyway so that one call form works with both heads.
constexpr const char* fragment_head_330 =
    "#version 330\n"
    "#define HV_TEXEL(s, i, n) texelFetch(s, ivec2(i, 0), 0)\n"
    "#define HV_TEXEL2(s, x, y, w, h) texelFetch(s, ivec2(x, y), 0)\n";

// GLSL 1.20 has no texelFetch: the centre of texel i of a one-row texture (or x, y of one of
// w x h texels), sampled with nearest filtering, reads the same value.
constexpr const char* fragment_head_120 =
    "#version 120\n"
    "#define HV_TEXEL(s, i, n) texture2D(s, vec2((float(i) + 0.5) / float(n), 0.5))\n"
    "#define HV_TEXEL2(s, x, y, w, h) texture2D(s, vec2((float(x) + 0.5) / float(w), (float(y) + 0.5) / float(h)))\n";

// Float path: the source is sampled at the interpolated coordinate and alpha is always written as
// 1.
constexpr const char* fragment_main_330 =
    "in vec2 v_texcoord;\n"
    "out vec4 frag_color;\n"
    "void main() {\n"
    "    frag_color = vec4(HV_GRADE(texture(image_tex_smp, v_texcoord).rgb), 1.0);\n"
    "}\n";

// Host samples in and out, converted exactly as the plug-in converts them on the CPU: 16-bit
// ones (32768 is 1.0) above 32768 read as 1, 8-bit ones are divided by 255 (multiplying by
// its reciprocal would round 126 of the 256 values differently); a result below 0 or not a
// number is written as 0, one above 1 as full scale, the rest truncated. The conversions are
// kept apart from the remap by min and select, so the compiler cannot fold them into its
// arithmetic.
constexpr const char* host16_defines =
    "#define HV_HOST_READ(v) min((v) * (1.0 / 32768.0), vec3(1.0))\n"
    "#define HV_HOST_FULL 32768.0\n";
constexpr const char* host8_defines =
    "#define HV_HOST_READ(v) ((v) / 255.0)\n"
    "#define HV_HOST_FULL 255.0\n";
// Reads the integer texel under the fragment (gl_FragCoord), so no filtering or texcoord is
// involved. In IEEE bits, +0 up to +infinity are at most 0x7f800000, so a negative result (sign
// bit set) or NaN fails `keep` and becomes 0, and +inf is clamped by min to 1. Example, 8-bit: r =
// 0.999 gives 254.745, truncated to 254. Alpha is always full scale.
constexpr const char* fragment_main_330_host =
    "out uvec4 frag_color;\n"
    "void main() {\n"
    "    uvec3 s = texelFetch(image_tex_smp, ivec2(gl_FragCoord.xy), 0).rgb;\n"
    "    vec3 r = HV_GRADE(HV_HOST_READ(vec3(s)));\n"
    "    bvec3 keep = lessThanEqual(floatBitsToUint(r), uvec3(0x7f800000u));\n"
    "    r = mix(vec3(0.0), min(r, vec3(1.0)), keep);\n"
    "    frag_color = uvec4(uvec3(r * HV_HOST_FULL), uint(HV_HOST_FULL));\n"
    "}\n";

// The 1.20 main has no host-sample form: it always reads and writes floats.
constexpr const char* fragment_main_120 =
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "    gl_FragColor = vec4(HV_GRADE(texture2D(image_tex_smp, v_texcoord).rgb), 1.0);\n"
    "}\n";

// Takes positions as clip-space coordinates with no projection; the fixed locations 0 and 1 match
// the description's attributes "position" and "uv".
constexpr const char* vertex_410 =
    "#version 410\n"
    "layout(location = 0) in vec2 position;\n"
    "layout(location = 1) in vec2 uv;\n"
    "layout(location = 0) out vec2 tex_coords;\n"
    "void main() {\n"
    "    gl_Position = vec4(position, 0.0, 1.0);\n"
    "    tex_coords = uv;\n"
    "}\n";

constexpr const char* fragment_head_410 =
    "#version 410\n"
    "#define HV_TEXEL(s, i, n) texelFetch(s, ivec2(i, 0), 0)\n"
    "#define HV_TEXEL2(s, x, y, w, h) texelFetch(s, ivec2(x, y), 0)\n";

// Input location 0 pairs with the vertex stage's output tex_coords.
constexpr const char* fragment_main_410 =
    "layout(location = 0) in vec2 tex_coords;\n"
    "layout(location = 0) out vec4 frag_color;\n"
    "void main() {\n"
    "    frag_color = vec4(HV_GRADE(texture(image_tex_smp, tex_coords).rgb), 1.0);\n"
    "}\n";

// Only modes 2 and 3 reach the program; 1, and any other value, becomes 0. For example, 1 gives
// "#define HV_ACES_MODE 0".
std::string aces_define(int aces_mode) {
    const int mode = aces_mode == 2 || aces_mode == 3 ? aces_mode : 0;
    return "#define HV_ACES_MODE " + std::to_string(mode) + "\n";
}

// A negative value (grids_from_block) adds nothing, so the core chooses by the block's flags.
// Otherwise the value is masked to program_grid_bits: 200 & 127 = 72, which is the circular main
// shape plus hl1.
std::string grids_define(int grids) {
    return grids < 0 ? std::string() : "#define HV_FIXED_GRIDS " + std::to_string(grids & static_cast<int>(program_grid_bits)) + "\n";
}

} // namespace

// Writes the CPU colour models' depth scale into the text, so GPU and CPU compute with the same
// value.
std::string remap_core_constants() {
    return "#define HV_HL_DEPTH " + fenk::gl::float_text(fenk::color::hl_depth_scale) + "\n";
}

// The index is the member's block order: it must follow RemapPassParams field by field, because
// make_pass_desc types and places the members by this index.
const char* const remap_param_names[remap_param_count] = {
    "params.warp_type",      "params.wres",           "params.hres",           "params.cl_hue",
    "params.hl_hue",         "params.cl_hue_range",   "params.cl_wres",        "params.cl_hres",
    "params.hl_wres",        "params.hl_hres",        "params.hue_enabled",    "params.cl1_enabled",
    "params.cl2_enabled",    "params.hl1_enabled",    "params.hl2_enabled",    "params.rcount",
    "params.fcount",         "params.warp_point_num", "params.cl_warp_point_num", "params.hl_warp_point_num",
    "params.smooth_saturation", "params.angle_shift", "params.color_space",
};

// Index i is image slot i: slot 0 is the source image, and slots 1 to 5 are the point textures.
const char* const remap_sampler_names[remap_sampler_count] = {
    "image_tex_smp",           "warp_data_tex_smp_nf",    "cl1_warp_data_tex_smp_nf",
    "cl2_warp_data_tex_smp_nf", "hl1_warp_data_tex_smp_nf", "hl2_warp_data_tex_smp_nf",
};

// The name replaces COLORSPACE, and model_defines turns HV_MODEL_<name> back into the id: 7 gives
// "hsllog", which gives 7. Id 3 and every unknown id (for example 12) fall to "hsp", which is 3.
const char* get_color_space_name(int id) {
    switch (id) {
    case 0: return "hsv";
    case 1: return "hsvlog";
    case 2: return "hsvlog2";
    case 4: return "hsplog";
    case 5: return "hsplog2";
    case 6: return "hsl";
    case 7: return "hsllog";
    case 8: return "hsllog2";
    default: return "hsp";
    }
}

// Only 8 and 16 select host samples; any other host_bits, such as 12, builds the float program.
// glsl_410 is given the 3.30 texts, and the 1.20 branch never adds the host macros.
RemapProgramText evaluator_program_text(RemapProgramVariant variant, int model, int aces_mode, int host_bits,
                                        int grids) {
    const bool host = host_bits == 8 || host_bits == 16;
    RemapProgramText text;
    std::string fragment;
    switch (variant) {
    case RemapProgramVariant::glsl_120:
        text.vertex = vertex_120;
        fragment = std::string(fragment_head_120) + model_defines + aces_define(aces_mode) + grids_define(grids) +
                   remap_core_constants() + remap_core_glsl() + fragment_main_120;
        break;
    case RemapProgramVariant::glsl_330:
    case RemapProgramVariant::glsl_410:
        text.vertex = vertex_330;
        // Host macros come before the core so that HV_GRADE and the host main can see them; any
        // host value other than 8 takes the 16-bit conversions.
        fragment = std::string(fragment_head_330) +
                   (!host ? "" : host_bits == 8 ? host8_defines : host16_defines) +
                   (host ? "#define HV_HOST_SAMPLES 1\n" : "") + model_defines + aces_define(aces_mode) +
                   grids_define(grids) + remap_core_constants() + remap_core_glsl() +
                   (host ? fragment_main_330_host : fragment_main_330);
        break;
    }
    // The replacement runs on the whole assembled fragment, so model_defines' HV_MODEL_COLORSPACE
    // becomes HV_MODEL_<name>; the vertex text is not touched.
    text.fragment = fenk::core::utils::replace_all_copy(fragment, "COLORSPACE", get_color_space_name(model));
    return text;
}

// Leaves out model_defines and writes the numeric id directly. A model outside 0..8 fixes nothing
// and ignores `grids`. With a model but negative grids, 31 is used: all five grids and no shape
// bit.
RemapProgramText preview_program_text(int model, int grids) {
    RemapProgramText text;
    text.vertex = vertex_410;
    std::string fixed;
    if (model >= 0 && model <= 8) {
        fixed = "#define HV_FIXED_MODEL " + std::to_string(model) + "\n" + grids_define(grids < 0 ? 31 : grids);
    }
    text.fragment =
        std::string(fragment_head_410) + fixed + remap_core_constants() + remap_core_glsl() + fragment_main_410;
    return text;
}

// Example: rcount 3 and fcount 4 give 3 rows of 8 texels, or 96 floats. Point 0 is the centre, and
// ring r (1 and up) on spoke s is point 1 + s + (r - 1) * spokes.
RingRows circular_ring_rows(const WarpDataRaw& info, const PointWarpRaw* points, std::size_t count) {
    RingRows rows;
    const int rings = info.rcount;
    const int spokes = info.fcount;
    if (rings < 2 || spokes < 1) {
        return rows;  // the lookup reads nothing
    }
    rows.width = 2 * spokes;
    rows.height = rings;
    rows.texels.assign(std::size_t(rows.width) * std::size_t(rings) * 4, 0.0f);
    // A point past the record's count or the buffer reads as all zeros: missing, as in the
    // one-row layout.
    const std::size_t usable = points == nullptr ? 0 : std::min(count, std::size_t(std::max(0, info.warp_point_num)));
    auto point = [&](int i) { return std::size_t(i) < usable ? points[i] : PointWarpRaw{}; };
    auto put = [&](int ring, int spoke, const PointWarpRaw& a, const PointWarpRaw& b, bool marked) {
        // Spoke s owns texels 2s and 2s + 1 of its ring's row. The moved positions are written
        // even when the rest positions are replaced by the marker.
        float* t = &rows.texels[(std::size_t(ring) * std::size_t(rows.width) + std::size_t(2 * spoke)) * 4];
        const float rest[4] = {a.src_x, a.src_y, b.src_x, b.src_y};
        const float moved[4] = {a.dst_x, a.dst_y, b.dst_x, b.dst_y};
        for (int c = 0; c < 4; ++c) {
            t[c] = marked ? ring_missing_marker : rest[c];
            t[4 + c] = moved[c];
        }
    };
    // A point whose rest and moved coordinates are all zero counts as missing, including every
    // point that point() returns past `usable`.
    auto missing = [](const PointWarpRaw& p) {
        return p.src_x == 0.0f && p.src_y == 0.0f && p.dst_x == 0.0f && p.dst_y == 0.0f;
    };
    const PointWarpRaw centre = point(0);
    for (int s = 0; s < spokes; ++s) {
        // Ring 0 holds the centre in both halves and is never marked.
        put(0, s, centre, centre, false);
        // The last spoke pairs with spoke 0: with 4 spokes, spoke 3 on ring 1 uses points 4 and 1.
        const int s1 = s >= spokes - 1 ? 0 : s + 1;
        // The search walks inward: a missing point stops it on its ring and on every ring inside.
        bool marked = false;
        // Rings run outer to inner, and `marked` never clears. If ring 2 of spoke s is missing,
        // rings 2 and 1 are marked and ring 3 is not.
        for (int r = rings - 1; r >= 1; --r) {
            const PointWarpRaw a = point(1 + s + (r - 1) * spokes);
            const PointWarpRaw b = point(1 + s1 + (r - 1) * spokes);
            marked = marked || missing(a) || missing(b);
            put(r, s, a, b, marked);
        }
    }
    return rows;
}

// Bits above the five grids are dropped, and a shape bit is added only when the main grid runs.
// Enable mask 17 gives 49 for type 0 and 81 for any other type; 6 stays 6.
unsigned program_grids(unsigned enable_mask, const WarpDataRaw& info) {
    unsigned grids = enable_mask & 31u;
    if ((grids & 1u) != 0) {
        grids |= info.type == 0 ? main_grid_rectangular : main_grid_circular;
    }
    return grids;
}

// A field-for-field copy. Each flag is one enable bit (mask 5 enables hue and cl2), and
// color_space comes from the caller, not from the record.
RemapPassParams make_remap_pass_params(const WarpDataRaw& info, unsigned enable_mask, int color_space) {
    RemapPassParams p;
    p.warp_type = info.type;
    p.wres = info.wres;
    p.hres = info.hres;
    p.cl_hue = info.cl_hue;
    p.hl_hue = info.hl_hue;
    p.cl_hue_range = info.cl_hue_range;
    p.cl_wres = info.cl_wres;
    p.cl_hres = info.cl_hres;
    p.hl_wres = info.hl_wres;
    p.hl_hres = info.hl_hres;
    p.hue_enabled = (enable_mask & 1u) != 0 ? 1 : 0;
    p.cl1_enabled = (enable_mask & 2u) != 0 ? 1 : 0;
    p.cl2_enabled = (enable_mask & 4u) != 0 ? 1 : 0;
    p.hl1_enabled = (enable_mask & 8u) != 0 ? 1 : 0;
    p.hl2_enabled = (enable_mask & 16u) != 0 ? 1 : 0;
    p.rcount = info.rcount;
    p.fcount = info.fcount;
    p.warp_point_num = info.warp_point_num;
    p.cl_warp_point_num = info.cl_warp_point_num;
    p.hl_warp_point_num = info.hl_warp_point_num;
    p.smooth_saturation = info.smooth_saturation;
    p.angle_shift = info.angle_shift;
    p.color_space = color_space;
    return p;
}

namespace {

// The description keeps the texts' c_str pointers, so `text` must outlive the returned value; both
// callers keep it for the process.
fenk::system::shader_desc make_pass_desc(const RemapProgramText& text) {
    using namespace fenk::system;
    shader_desc d;
    d.vertex.source = text.vertex.c_str();
    d.fragment.source = text.fragment.c_str();
    d.attrs[0].name = "position";
    d.attrs[1].name = "uv";
    d.label = "remap_pass_program_shader";
    auto& block = d.uniform_blocks[0];
    block.stage = shader_stage_fragment;
    block.size = sizeof(RemapPassParams);
    block.layout = uniform_layout_std140;
    // The four members typed float here must be the float fields of RemapPassParams; all others
    // are int.
    for (int i = 0; i < remap_param_count; ++i) {
        const std::string name = remap_param_names[i];
        const bool is_float = name == "params.cl_hue" || name == "params.hl_hue" || name == "params.cl_hue_range" ||
                              name == "params.angle_shift";
        block.uniforms[static_cast<std::size_t>(i)] = {is_float ? uniform_type_float : uniform_type_int, 1,
                                                       remap_param_names[i]};
    }
    // Sampler 0 (filtering) serves image 0, the source. Images 1 to 5 are unfilterable and paired
    // with sampler 1, which does not filter.
    d.samplers[0] = {shader_stage_fragment, sampler_type_filtering};
    d.samplers[1] = {shader_stage_fragment, sampler_type_nonfiltering};
    for (int i = 0; i < remap_sampler_count; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        d.images[slot] = {shader_stage_fragment, image_type_2d,
                          i == 0 ? sample_type_float : sample_type_unfilterable_float, false};
        d.image_sampler_pairs[slot] = {shader_stage_fragment, static_cast<std::uint8_t>(i),
                                       static_cast<std::uint8_t>(i == 0 ? 0 : 1), remap_sampler_names[i]};
    }
    return d;
}

} // namespace

// Function-local statics are initialised once, even with concurrent first calls. This variant
// reads the model and grids from the block.
const fenk::system::shader_desc& remap_pass_shader_desc() {
    static const RemapProgramText text = preview_program_text();
    static const fenk::system::shader_desc desc = make_pass_desc(text);
    return desc;
}

// A model outside 0..8 returns the generic description.
const fenk::system::shader_desc& remap_pass_shader_desc(int model, unsigned grids) {
    if (model < 0 || model > 8) {
        return remap_pass_shader_desc();
    }
    struct variant {
        RemapProgramText text;
        fenk::system::shader_desc desc;
    };
    // Texts and descriptions live as long as the process, as the render system expects.
    static std::mutex mutex;
    static std::array<std::unique_ptr<variant>, 9 * (program_grid_bits + 1)> variants;
    // There are 9 * 128 slots. For example, model 4 with grids 81 is key 4 * 128 + 81 = 593; bits
    // of `grids` above 127 do not change the key.
    const std::size_t key = static_cast<std::size_t>(model) * (program_grid_bits + 1) + (grids & program_grid_bits);
    // The lock covers the lazy build. Filled slots are never replaced, so a returned reference
    // stays valid after the lock is released.
    std::lock_guard lock(mutex);
    if (!variants[key]) {
        auto v = std::make_unique<variant>();
        v->text = preview_program_text(model, static_cast<int>(grids & program_grid_bits));
        v->desc = make_pass_desc(v->text);
        variants[key] = std::move(v);
    }
    return variants[key]->desc;
}

} // namespace zem
