/*
 * Builds the shader program the primitive renderer uses, from a template builder: three vertex
 * attributes, a 2D sampler with an integer switch, and optionally a rectangle sampler with its own
 * switch. The fragment colour starts from the vertex colour and is multiplied by each sample whose
 * switch equals 1. It returns null when the template yields no variant.
 */
#pragma once
#include <memory>
#include <string>

#include "gl/shader.h"

namespace huevane::test {

// The primitive renderer's program through the template builder: textured batches sample
// "image" (or "image_rect"), the rest draw their vertex colour.
inline std::shared_ptr<fenk::gl::shader> make_pipeline_program(bool with_rect) {
    using namespace fenk::gl;
    shader_source_builder b;
    b.vertex.attributes =
        "layout(location = 0) in vec3 vertexPosition_modelspace;\nlayout(location = 1) in vec2 texcoord;\n"
        "layout(location = 2) in vec4 rgb;\n\n";
    b.add_sampler(SAMPLER_2D, "image", 0, 3);
    b.add_uniform(UNIFORM_INT, "use_texture", 3);
    // The fragment body is built up as one string, so the rectangle step added below runs after
    // the 2D step and multiplies the same colour.
    std::string main = "vec4 c = v_rgb;if (use_texture == 1) c = c * texture2D(image, v_texcoord);";
    if (with_rect) {
        b.add_sampler(SAMPLER_2D_RECT, "image_rect", 1, 3);
        b.add_uniform(UNIFORM_INT, "use_texture_rect", 3);
        main += "if (use_texture_rect == 1) c = c * texture2DRect(image_rect, v_texcoord);";
    }
    b.add_fragment_main(main + "frag_color = c;");
    auto s = std::make_shared<shader>();
    // shader_variant_none means no variant could be loaded; callers treat null as failure with
    // ASSERT_TRUE.
    if (s->load_from_template(b, "pipeline") == shader_variant_none) {
        return nullptr;
    }
    return s;
}

} // namespace huevane::test
