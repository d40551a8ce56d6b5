#pragma once
// The render system object: the frame counter for deferred work, the built-in programs
// and two small textures.
#include <atomic>
#include <cstdint>

#include "system/handle.h"
#include "system/shader_desc.h"

namespace fenk::system {

class resource_system;

class render_system {
public:
    explicit render_system(resource_system& res) : resources(&res) {}
    render_system(const render_system&) = delete;
    render_system& operator=(const render_system&) = delete;

    // Starts the pass back end on the current context and registers the built-in programs
    // and textures (a failed one stays 0; start-up goes on).
    void init();

    resource_system* resources;
    std::atomic<std::uint64_t> frame{0};  // deferred releases are due by this count

    resource_handle empty_lut = 0;    // "empty 3D Lut": 1x1x1 RGBA8
    resource_handle white_frame = 0;  // "white frame": 1x1 opaque white

    resource_handle lut_shader = 0;
    resource_handle lut_1d_shader = 0;
    resource_handle lut_tetra_shader = 0;
    resource_handle convert_shader = 0;
    resource_handle downsample_shader = 0;
    resource_handle lanczos_horiz_shader = 0;
    resource_handle lanczos_vert_shader = 0;
    resource_handle gaussian_horiz_shader = 0;
    resource_handle gaussian_vert_shader = 0;
    resource_handle geometry_shader = 0;
};

// Descriptions of the built-in programs (GLSL 4.10), built once per process.
const shader_desc& lut_pass_program_shader_desc();
const shader_desc& lut_1d_pass_program_shader_desc();
const shader_desc& lut_pass_tetra_program_shader_desc();
const shader_desc& convert_pass_program_shader_desc();
const shader_desc& downsample_pass_program_shader_desc();
const shader_desc& lanczos_vert_program_shader_desc();
const shader_desc& lanczos_horiz_program_shader_desc();
const shader_desc& gaussian_blur_vert_program_shader_desc();
const shader_desc& gaussian_blur_horiz_program_shader_desc();
const shader_desc& geometry_pass_program_shader_desc();

// Uniform data of the built-in programs, laid out as their blocks (std140).
struct lut_params {  // 3D LUT, 1D LUT: x = 0 applies the table; tetrahedral: x = size, y = bypass
    std::int32_t x = 0, y = 0, z = 0, w = 0;
};
struct convert_params {
    std::int32_t flip_y = 0, flip_x = 0, flip_rgb = 0, clamp_rgb = 0, scale_to_range = 0;
    std::int32_t pad0 = 0;
    float clamp_range[2] = {0.0f, 1.0f};
    float image_aspect_ratio[2] = {1.0f, 1.0f};
    float render_aspect_ratio[2] = {1.0f, 1.0f};
    std::int32_t rotate_cw = 0, rotate_ccw = 0;
    std::int32_t pad1[2] = {};
};
static_assert(sizeof(convert_params) == 64);
struct downsample_params {
    float inv_resolution[2] = {1.0f, 1.0f};
    std::int32_t filter_type = 1;
    std::int32_t pad = 0;
};
struct lanczos_params {  // source width, source height, scale x, scale y
    float source_width = 1.0f, source_height = 1.0f, scale_x = 1.0f, scale_y = 1.0f;
};
struct gaussian_params {
    float u_size[2] = {1.0f, 1.0f};
    std::int32_t u_radius = 0;
    float u_sigma = 1.0f;
};
struct geometry_params {  // column-major 4x4 matrix
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

} // namespace fenk::system
