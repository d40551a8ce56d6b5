/*
 * Two shader descriptions shared by the render-pass tests, each built once on first call and
 * returned by reference. One is a fill that writes one colour uniform; the other is a copy that
 * samples one 2D image across a quad. The descriptions declare what their GLSL uses, so the
 * resource system can bind it.
 */
#pragma once
// Small programs the render-pass tests draw with (GLSL 4.10, like the built-in ones).
#include "system/shader_desc.h"

namespace huevane::test {

inline constexpr const char* quad_vs = R"(#version 410
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
out vec2 tex_coords;
void main() { gl_Position = vec4(position, 0.0, 1.0); tex_coords = uv; }
)";

// Fills with the colour of its one uniform.
inline const fenk::system::shader_desc& fill_desc() {
    static const fenk::system::shader_desc d = [] {
        fenk::system::shader_desc s;
        s.vertex.source = quad_vs;
        s.fragment.source = R"(#version 410
uniform vec4 color;
layout(location = 0) out vec4 frag_color;
void main() { frag_color = color; }
)";
        // 16 bytes in std140 hold the one vec4 colour, which fill passes hand over as four floats.
        s.uniform_blocks[0].stage = fenk::system::shader_stage_fragment;
        s.uniform_blocks[0].size = 16;
        s.uniform_blocks[0].layout = fenk::system::uniform_layout_std140;
        s.uniform_blocks[0].uniforms[0] = {fenk::system::uniform_type_float4, 1, "color"};
        s.label = "fill_program_shader";
        return s;
    }();
    return d;
}

// Copies image slot 0.
inline const fenk::system::shader_desc& copy_desc() {
    static const fenk::system::shader_desc d = [] {
        fenk::system::shader_desc s;
        s.vertex.source = quad_vs;
        s.fragment.source = R"(#version 410
uniform sampler2D image_smp;
in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;
void main() { frag_color = texture(image_smp, tex_coords); }
)";
        s.images[0] = {fenk::system::shader_stage_fragment, fenk::system::image_type_2d,
                       fenk::system::sample_type_float, false};
        s.samplers[0] = {fenk::system::shader_stage_fragment, fenk::system::sampler_type_filtering};
        // Pairs image slot 0 with sampler slot 0 under the GLSL name image_smp, which must match
        // the uniform declared in the source above.
        s.image_sampler_pairs[0] = {fenk::system::shader_stage_fragment, 0, 0, "image_smp"};
        s.label = "copy_program_shader";
        return s;
    }();
    return d;
}

} // namespace huevane::test
