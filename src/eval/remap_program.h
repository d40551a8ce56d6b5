#pragma once
// The GPU remap program: one GLSL core (resources/shaders/remap_core.glsl, embedded at build
// time) wrapped for the three ways it runs, so that every GPU path computes the same remap:
//   GLSL 3.30 and 1.20 - the OpenGL evaluator's program (quad through a projection, the
//                        colour model fixed when the program is built);
//   GLSL 4.10          - the render-system pass of the editor's preview (the colour model
//                        read from the parameter block).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "color/color_transform.h"
#include "system/shader_desc.h"

namespace zem {

struct WarpDataRaw;
struct PointWarpRaw;

// Text of the remap core.
const char* remap_core_glsl();
// Definitions every program puts before the core: the constants it shares with the CPU
// colour models (the hue/luminosity depth scale).
std::string remap_core_constants();

enum class RemapProgramVariant {
    glsl_120,
    glsl_330,
    glsl_410,
};

struct RemapProgramText {
    std::string vertex;
    std::string fragment;
};

// Name of the program variant that `get_color_space_name` gives each model: "hsv" (0),
// "hsvlog" (1), "hsvlog2" (2), "hsplog" (4), "hsplog2" (5), "hsl" (6), "hsllog" (7),
// "hsllog2" (8), and "hsp" for 3 and every other id.
const char* get_color_space_name(int id);

// The grids a program runs when they are fixed as it is built: the filtered enable mask (bit
// 0 main .. bit 4 hl2). `grids_from_block` leaves the choice to the block's enable flags at
// run time, which llvmpipe pays for in full: it runs a grid's code whatever its flag says.
inline constexpr int grids_from_block = -1;
// Bits of a fixed set of grids beyond the five: the main grid's shape, so the program holds
// only the lookup it uses. With neither, the block's warp type chooses and both are paid for.
inline constexpr unsigned main_grid_rectangular = 32u;
inline constexpr unsigned main_grid_circular = 64u;
inline constexpr unsigned program_grid_bits = 127u;

// The circular main grid as its lookup reads it, in one RGBA32F texture of `height` rows (one
// a ring, ring 0 the centre) of `width` texels (two a spoke s): the rest positions of the
// ring's points on spokes s and s + 1, then their moved positions. The lookup walks the rings
// inward and fetches one texel per ring; a texel with a missing point, and every texel of the
// same spoke on the rings inside it, holds ring_missing_marker in place of its rest positions,
// which the lookup reads as "no cell". Without rings or spokes the texture is one texel of
// zeros.
inline constexpr float ring_missing_marker = 1e30f;
struct RingRows {
    int width = 1;
    int height = 1;
    std::vector<float> texels = std::vector<float>(4, 0.0f);
};
RingRows circular_ring_rows(const WarpDataRaw& info, const PointWarpRaw* points, std::size_t count);

// The set of grids a program is built with for a grade: its filtered enable mask and, when
// the main grid runs, that grid's shape from the record.
unsigned program_grids(unsigned enable_mask, const WarpDataRaw& info);

// The evaluator's texts. The placeholder COLORSPACE of the templates is replaced by
// get_color_space_name(model); aces_mode 2 and 3 grade ACEScc- and ACEScct-encoded values
// of a linear image (0 and 1 add nothing); `grids` fixes the grids that run. Vertex inputs "vertexPosition_modelspace" and
// "texcoord", uniform mat4 "projection". With host_bits 16 or 8 (GLSL 3.30 and 4.10 only; 1.20
// ignores it) the program reads an unsigned-integer texture of 16-bit (32768 is 1.0) or 8-bit
// (255 is 1.0) host samples and writes its result in the same form to an unsigned-integer
// target, each conversion the same as the plug-in's on the CPU; 0 reads and writes floats.
RemapProgramText evaluator_program_text(RemapProgramVariant variant, int model, int aces_mode, int host_bits = 0,
                                        int grids = grids_from_block);

// The preview pass's texts (GLSL 4.10): vertex inputs "position" (location 0) and "uv"
// (location 1). Without a model (or with one outside 0..8) the colour model comes from
// params.color_space and the grids from the block's flags; with one, both are fixed.
RemapProgramText preview_program_text(int model = -1, int grids = grids_from_block);

// Full GLSL names of the parameter block's members ("params.warp_type", ...), in block
// order, and the sampler uniforms in image-slot order.
inline constexpr int remap_param_count = 23;
extern const char* const remap_param_names[remap_param_count];
inline constexpr int remap_sampler_count = 6;
extern const char* const remap_sampler_names[remap_sampler_count];

// The parameter block as render passes upload it (std140: every member 4 bytes).
struct RemapPassParams {
    std::int32_t warp_type = 0;
    std::int32_t wres = 0;
    std::int32_t hres = 0;
    float cl_hue = 0.0f;
    float hl_hue = 0.0f;
    float cl_hue_range = 0.0f;
    std::int32_t cl_wres = 0;
    std::int32_t cl_hres = 0;
    std::int32_t hl_wres = 0;
    std::int32_t hl_hres = 0;
    std::int32_t hue_enabled = 0;
    std::int32_t cl1_enabled = 0;
    std::int32_t cl2_enabled = 0;
    std::int32_t hl1_enabled = 0;
    std::int32_t hl2_enabled = 0;
    std::int32_t rcount = 0;
    std::int32_t fcount = 0;
    std::int32_t warp_point_num = 0;
    std::int32_t cl_warp_point_num = 0;
    std::int32_t hl_warp_point_num = 0;
    std::int32_t smooth_saturation = 0;
    float angle_shift = 0.0f;
    std::int32_t color_space = 0;
};
static_assert(sizeof(RemapPassParams) == 92, "the block is 92 bytes");

// The block filled from a grade's flat record, its (filtered) enable mask and colour model.
RemapPassParams make_remap_pass_params(const WarpDataRaw& info, unsigned enable_mask, int color_space);

// Description of the preview pass's program for the render system (built once per process;
// label "remap_pass_program_shader"): attributes "position" and "uv", one fragment block of
// 92 bytes (std140) listing the members above, image 0 the source (filtering), images 1 to 5
// the point textures of main, cl1, cl2, hl1, hl2 (non-filtering).
const fenk::system::shader_desc& remap_pass_shader_desc();
// The same program built for one colour model (0..8) and set of grids (program_grids: the
// filtered enable mask and the main grid's shape), which is all that runs of it: made once per variant, kept for the process.
const fenk::system::shader_desc& remap_pass_shader_desc(int model, unsigned grids);

} // namespace zem
