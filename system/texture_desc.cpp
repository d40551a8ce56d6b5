/*
 * Translates the engine's texture enums into OpenGL tokens through tables indexed by the enum
 * value. Each lookup checks its range and falls back to a fixed token, or to an all-zero format. A
 * rough byte size is also computed for the texture cache's budget.
 */
#include "system/texture_desc.h"

#include <GL/glew.h>

#include <array>

namespace fenk::system {

namespace {

// Row i belongs to pixel_format value i, from 0 to 41. Row 0 is all zeros for invalid. The BGRA8
// row keeps GL_RGBA8 storage and reads its data as GL_BGRA.
constexpr std::array<gl_pixel_format, 42> pixel_formats = {{
    {0, 0, 0},
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
    {GL_R8_SNORM, GL_RED, GL_BYTE},
    {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE},
    {GL_R8I, GL_RED_INTEGER, GL_BYTE},
    {GL_R16, GL_RED, GL_UNSIGNED_SHORT},
    {GL_R16_SNORM, GL_RED, GL_SHORT},
    {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},
    {GL_R16I, GL_RED_INTEGER, GL_SHORT},
    {GL_R16F, GL_RED, GL_HALF_FLOAT},
    {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
    {GL_RG8_SNORM, GL_RG, GL_BYTE},
    {GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RG8I, GL_RG_INTEGER, GL_BYTE},
    {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
    {GL_R32I, GL_RED_INTEGER, GL_INT},
    {GL_R32F, GL_RED, GL_FLOAT},
    {GL_RG16, GL_RG, GL_UNSIGNED_SHORT},
    {GL_RG16_SNORM, GL_RG, GL_SHORT},
    {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RG16I, GL_RG_INTEGER, GL_SHORT},
    {GL_RG16F, GL_RG, GL_HALF_FLOAT},
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE},
    {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE},
    {GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE},
    {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE},
    {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV},
    {GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV},
    {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT},
    {GL_RG32I, GL_RG_INTEGER, GL_INT},
    {GL_RG32F, GL_RG, GL_FLOAT},
    {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
    {GL_RGBA16_SNORM, GL_RGBA, GL_SHORT},
    {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT},
    {GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT},
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
    {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT},
    {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT},
    {GL_RGBA32F, GL_RGBA, GL_FLOAT},
    {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
}};

// Indexed by the filter enum, so the order must match it.
constexpr std::array<std::uint32_t, 6> filters = {
    GL_NEAREST, GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR,
    GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR,
};
// The order follows the wrap enum; `targets` follows texture_type.
constexpr std::array<std::uint32_t, 4> wraps = {GL_REPEAT, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_BORDER, GL_MIRRORED_REPEAT};
constexpr std::array<std::uint32_t, 3> targets = {GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_RECTANGLE};

} // namespace

gl_pixel_format gl_format_of(std::int32_t value) {
    // Rejects 0 as well as values outside the table, so invalid gives the zeroed default.
    if (value < 1 || value > 41) {
        return {};
    }
    return pixel_formats[static_cast<std::size_t>(value)];
}

gl_pixel_format gl_format_of(pixel_format f) { return gl_format_of(static_cast<std::int32_t>(f)); }

std::uint32_t gl_filter(std::int32_t f) {
    return f >= 0 && f < static_cast<std::int32_t>(filters.size()) ? filters[static_cast<std::size_t>(f)] : GL_NEAREST;
}

std::uint32_t gl_wrap(std::int32_t w) {
    return w >= 0 && w < static_cast<std::int32_t>(wraps.size()) ? wraps[static_cast<std::size_t>(w)] : GL_REPEAT;
}

std::uint32_t gl_texture_target(std::int32_t type) {
    return type >= 0 && type < static_cast<std::int32_t>(targets.size()) ? targets[static_cast<std::size_t>(type)]
                                                                          : GL_TEXTURE_2D;
}

std::uint64_t texture_byte_estimate(const texture_desc& d) {
    // Any format not listed counts as 4 bytes per pixel.
    std::uint64_t b = 4;
    switch (d.pixel_format) {
    case pixel_format::R8: b = 1; break;
    case pixel_format::R16F: b = 2; break;
    case pixel_format::RGBA16F: b = 8; break;
    case pixel_format::RGBA32F: b = 16; break;
    default: break;
    }
    // Only width and height count; depth and level count are left out. Negative sizes become 0,
    // which gives 0 bytes. For example, 256 by 128 RGBA16F gives 256 * 128 * 8 = 262144.
    const auto w = static_cast<std::uint64_t>(d.width > 0 ? d.width : 0);
    const auto h = static_cast<std::uint64_t>(d.height > 0 ? d.height : 0);
    return w * h * b;
}

} // namespace fenk::system
