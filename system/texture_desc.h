#pragma once
// Texture descriptions of the render system and their OpenGL meaning.
#include <cstdint>

namespace fenk::system {

enum texture_type : std::int32_t {
    texture_type_2d = 0,
    texture_type_3d = 1,
    texture_type_rectangle = 2,  // names only: no storage is made for it
};

enum filter : std::int32_t {
    filter_nearest = 0,
    filter_linear = 1,
    filter_nearest_mipmap_nearest = 2,
    filter_nearest_mipmap_linear = 3,
    filter_linear_mipmap_nearest = 4,
    filter_linear_mipmap_linear = 5,
};

enum wrap : std::int32_t {
    wrap_repeat = 0,
    wrap_clamp_to_edge = 1,
    wrap_clamp_to_border = 2,
    wrap_mirrored_repeat = 3,
};

enum class pixel_format : std::int32_t {
    invalid = 0,
    R8 = 1, R8SN, R8UI, R8SI,
    R16, R16SN, R16UI, R16SI, R16F,
    RG8, RG8SN, RG8UI, RG8SI,
    R32UI, R32SI, R32F,
    RG16, RG16SN, RG16UI, RG16SI, RG16F,
    RGBA8, RGBA8SN, RGBA8UI, RGBA8SI, BGRA8,
    RGB10A2, RG11B10F,
    RG32UI, RG32SI, RG32F,
    RGBA16, RGBA16SN, RGBA16UI, RGBA16SI, RGBA16F,
    RGBA32UI, RGBA32SI, RGBA32F,
    DEPTH, DEPTH_STENCIL,  // 40, 41
};

inline constexpr std::uint64_t texture_flag_shared = 1;  // last release files it in the texture cache

// The caller's description of a texture; the resource system keeps a copy (without the
// data pointer, and with its own copy of the label).
struct texture_desc {
    std::int32_t type = texture_type_2d;
    bool render_target = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t depth = 1;
    std::int32_t level_count = 1;
    fenk::system::pixel_format pixel_format = fenk::system::pixel_format::RGBA8;
    std::int32_t min_filter = filter_linear;
    std::int32_t mag_filter = filter_linear;
    std::int32_t wrap_s = wrap_clamp_to_edge;
    std::int32_t wrap_t = wrap_clamp_to_edge;
    std::int32_t wrap_r = wrap_clamp_to_edge;
    bool depth_stencil = false;
    const void* data = nullptr;
    std::uint64_t data_size = 0;  // 0: nothing is uploaded
    bool swap_on_update = false;
    const char* label = nullptr;
    std::uint64_t flags = 0;
};

// GL internal format, pixel format and component type of a pixel format; all 0 for a
// value outside 1..41.
struct gl_pixel_format {
    std::uint32_t internal_format = 0;
    std::uint32_t format = 0;
    std::uint32_t type = 0;
};
gl_pixel_format gl_format_of(pixel_format f);
gl_pixel_format gl_format_of(std::int32_t value);

// GL token of a filter, wrap or texture type; out-of-range values fall back to
// GL_NEAREST, GL_REPEAT and GL_TEXTURE_2D.
std::uint32_t gl_filter(std::int32_t f);
std::uint32_t gl_wrap(std::int32_t w);
std::uint32_t gl_texture_target(std::int32_t type);

// Rough byte size used by the texture cache's budget.
std::uint64_t texture_byte_estimate(const texture_desc& d);

} // namespace fenk::system
