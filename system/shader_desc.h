#pragma once
// Static description of one render-system program. Its owner builds it once and keeps it
// alive for the process: the render system keeps the pointer (and its address is part of
// the program's cache key).
#include <array>
#include <cstdint>

namespace fenk::system {

enum shader_stage : std::int32_t {
    shader_stage_none = 0,
    shader_stage_vertex = 1,
    shader_stage_fragment = 2,
};

enum uniform_type : std::int32_t {
    uniform_type_invalid = 0,  // ends a block's uniform list
    uniform_type_float = 1,
    uniform_type_float2 = 2,
    uniform_type_float3 = 3,
    uniform_type_float4 = 4,
    uniform_type_int = 5,
    uniform_type_int2 = 6,
    uniform_type_int3 = 7,
    uniform_type_int4 = 8,
    uniform_type_mat4 = 9,
};

enum uniform_layout : std::int32_t {
    uniform_layout_default = 0,
    uniform_layout_native = 1,
    uniform_layout_std140 = 2,
};

inline constexpr int max_uniform_blocks = 8;
inline constexpr int max_block_uniforms = 32;
inline constexpr int max_shader_images = 32;
inline constexpr int max_shader_samplers = 16;
inline constexpr int max_image_sampler_pairs = 32;
inline constexpr int max_vertex_attrs = 16;

struct shader_stage_desc {
    const char* source = nullptr;
    const void* bytecode = nullptr;  // not used by the OpenGL back end; part of the cache key
    std::uint64_t bytecode_size = 0;
    const char* entry = "main";
};

struct shader_attr_desc {
    const char* name = nullptr;  // GLSL name at this location (descriptive only)
};

struct shader_uniform_desc {
    std::int32_t type = uniform_type_invalid;
    std::uint16_t array_count = 0;  // 0 counts as 1
    const char* name = nullptr;     // null: the uniform's index in its block is its location
};

struct shader_uniform_block_desc {
    std::int32_t stage = shader_stage_none;
    std::uint32_t size = 0;  // 0 marks a free slot and ends the list
    std::int32_t layout = uniform_layout_std140;
    std::array<shader_uniform_desc, max_block_uniforms> uniforms{};
};

enum image_type : std::int32_t { image_type_none = 0, image_type_2d = 1, image_type_3d = 3 };
enum image_sample_type : std::int32_t { sample_type_float = 1, sample_type_unfilterable_float = 5 };
enum sampler_type : std::int32_t { sampler_type_none = 0, sampler_type_filtering = 1, sampler_type_nonfiltering = 2 };

struct shader_image_desc {
    std::int32_t stage = shader_stage_none;
    std::int32_t image_type = image_type_none;  // 0 marks a free slot
    std::int32_t sample_type = sample_type_float;
    bool multisampled = false;
};

struct shader_sampler_desc {
    std::int32_t stage = shader_stage_none;
    std::int32_t sampler_type = sampler_type_none;
};

struct shader_image_sampler_pair_desc {
    std::int32_t stage = shader_stage_none;
    std::uint8_t image_slot = 0;
    std::uint8_t sampler_slot = 0;
    const char* glsl_name = nullptr;  // the combined sampler uniform
};

struct shader_desc {
    shader_stage_desc vertex{};
    shader_stage_desc fragment{};
    std::array<shader_attr_desc, max_vertex_attrs> attrs{};
    std::array<shader_uniform_block_desc, max_uniform_blocks> uniform_blocks{};
    std::array<shader_image_desc, max_shader_images> images{};
    std::array<shader_sampler_desc, max_shader_samplers> samplers{};
    std::array<shader_image_sampler_pair_desc, max_image_sampler_pairs> image_sampler_pairs{};
    const char* label = nullptr;
};

// Alignment and size in bytes of one uniform (count elements) in a block layout, as the
// uniform upload walks the caller's data. Unknown types have size 0.
struct uniform_span {
    std::uint32_t align = 1;
    std::uint32_t size = 0;
};
uniform_span uniform_layout_span(std::int32_t layout, std::int32_t type, std::uint16_t array_count);

} // namespace fenk::system
