/*
 * Builds a shader program that samples an image and can map its RGB through a 3D look-up texture,
 * and renders the result into a texture the caller supplies. fill_lut_texture samples a function
 * on an n-by-n-by-n lattice and uploads the results. make_lut_texture builds that function from an
 * ICC transform, converting through 8-bit pixels for 8-bit formats. apply_lut loads shaders on
 * first use and keeps a framebuffer sized to the last call. It attaches the destination in place
 * of the framebuffer's colour texture, draws one textured quad from the source, then restores the
 * colour texture and the caller's binding.
 */
#include "gl/icc_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/log.h"

namespace fenk::gl {

namespace {

// Vertex inputs at fixed locations 0 to 2, appended to the template's vertex attributes.
constexpr const char* k_vertex_attributes =
    "layout(location = 0) in vec3 vertexPosition_modelspace;\n"
    "layout(location = 1) in vec2 texcoord;\n"
    "layout(location = 2) in vec4 rgb;\n\n";

// Texel i of n sits at (i + 0.5) / n, so colour c in [0, 1] reads lattice point c * (n - 1)
// exactly and interpolates between points elsewhere. lut_size is the texture's edge.
constexpr const char* k_fragment_main =
    "vec4 c = texture2D(image, v_texcoord);"
    "if (use_lut == 1) c.rgb = texture3D(lut, clamp(c.rgb, 0.0, 1.0) * ((lut_size - 1.0) / lut_size)"
    " + 0.5 / lut_size).rgb;"
    "frag_color = c;";

} // namespace

icc_utils::~icc_utils() { release(); }

const char* icc_utils::fragment_main() { return k_fragment_main; }

bool icc_utils::init() {
    core::utils::get_logger()->debug("icc_utils::init");
    return load_shaders();
}

bool icc_utils::load_shaders() {
    m_program = std::make_shared<shader>();
    int variant = shader_variant_none;
    {
        shader_source_builder builder;
        builder.fragment_current = true;
        builder.vertex.attributes += k_vertex_attributes;
        // image reads texture unit 0 and lut reads unit 1; apply_lut binds the lut to GL_TEXTURE1
        // and sets the sampler to 1 to match.
        builder.add_sampler(SAMPLER_2D, "image", 0, 3);
        builder.add_sampler(SAMPLER_3D, "lut", 1, 3);
        builder.add_uniform(UNIFORM_INT, "use_lut", 3);
        builder.add_uniform(UNIFORM_FLOAT, "lut_size", 3);
        builder.add_fragment_main(k_fragment_main);
        variant = m_program->load_from_template(builder, "icc_utils");
    }
    // Any other variant counts as failure. m_program then stays set while m_quad and m_target stay
    // null.
    if (variant != shader_variant_120 && variant != shader_variant_330) {
        core::utils::get_logger()->error("icc_utils: Cannot init shaders!");
        return false;
    }
    core::utils::get_logger()->debug("icc_utils: Shaders loaded in version {}",
                                     variant == shader_variant_120 ? "120" : "330");
    // The quad drawer shares m_program. The framebuffer gets no storage here; apply_lut creates it
    // at the requested size.
    m_quad = std::make_unique<primitive_renderer_pipeline>(m_program, "icc_utils", false);
    m_target = std::make_unique<framebuffer>("icc_utils");
    return true;
}

bool icc_utils::fill_lut_texture(texture_3d& texture, const lut_function& function, int n) {
    // n must be at least 2, because the lattice step divides by n - 1.
    if (n < 2) {
        core::utils::get_logger()->error("icc_utils::fill_lut_texture: {} points per edge are too few", n);
        return false;
    }
    const std::size_t edge = static_cast<std::size_t>(n);
    // One spare float: a function writing four values at the last texel stays inside.
    std::vector<float> values(3 * edge * edge * edge + 1, 0.0f);
    // For example, with n = 17 the step is 1/16, so lattice index 8 reads 0.5.
    const float scale = 1.0f / static_cast<float>(n - 1);
    std::size_t t = 0;
    // Red is the innermost loop, so t = i + n*j + n*n*k. With n = 2, t = 5 is i=1, j=0, k=1, which
    // gives input (1, 0, 1).
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i, ++t) {
                // The fourth input is an opaque alpha of 1 for transforms that read four channels.
                const float input[4] = {static_cast<float>(i) * scale, static_cast<float>(j) * scale,
                                        static_cast<float>(k) * scale, 1.0f};
                function(input, values.data() + 3 * t);
            }
    // Dropping the spare float leaves exactly 3*n*n*n values, three floats per texel, for the
    // upload.
    values.pop_back();
    texture.upload(n, values, GL_RGB);
    return true;
}

bool icc_utils::make_lut_texture(texture_3d& texture, const color::icc_transform& transform, int n) {
    // Returns false without touching the texture.
    if (transform.empty()) {
        core::utils::get_logger()->error("icc_utils::make_lut_texture: no colour transform; the look-up texture "
                                         "is left as it was");
        return false;
    }
    switch (transform.data()->format()) {
    case color::icc_format::rgb_8:
    case color::icc_format::rgba_8:
        // An 8-bit transform gets 8-bit pixels; its results come back as floats.
        return fill_lut_texture(
            texture,
            [&transform](const float* input, float* output) {
                std::uint8_t in[4], out[4] = {0, 0, 0, 0};
                for (int c = 0; c < 4; ++c)
                    in[c] = static_cast<std::uint8_t>(std::lround(std::clamp(input[c], 0.0f, 1.0f) * 255.0f));
                transform.apply(in, out, 1);
                for (int c = 0; c < 3; ++c)
                    output[c] = static_cast<float>(out[c]) / 255.0f;
            },
            n);
    default:
        // For any other format the float lattice goes straight to the transform, which writes into
        // the value array.
        return fill_lut_texture(
            texture, [&transform](const float* input, float* output) { transform.apply(input, output, 1); }, n);
    }
}

bool icc_utils::apply_lut(int width, int height, GLuint source, GLuint destination, GLuint lut) {
    if (!m_program)
        load_shaders();
    // A program that failed to build was reported once by load_shaders.
    if (!m_quad || !m_target)
        return false;

    // The framebuffer is rebuilt only when the size changes. On the first call its 0x0 size forces
    // a create, with an RGB unsigned-byte colour texture and no depth attachment.
    if (m_target->width() != width || m_target->height() != height) {
        m_target->release(false);
        m_target->create(width, height, GL_UNSIGNED_BYTE, GL_RGB, -1, framebuffer::flag_default, false);
    }
    // bind must come first, because attach_texture acts on the bound framebuffer. bind also sets
    // the viewport to width by height.
    m_target->bind();
    m_target->attach_texture(destination);
    {
        // The drawer's program: after a failed reload it is still the one that built.
        shader& program = *m_quad->program();
        scoped_program scope(program);
        program.set_uniform(program.uniform_location("use_lut"), 1);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_3D, lut);
        GLint edge = 0;
        // The edge is the width of the lut at level 0. Clamping it to at least 1 keeps the
        // shader's division by lut_size defined. With an edge of 1, every colour reads the single
        // texel centre.
        glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_WIDTH, &edge);
        program.set_uniform(program.uniform_location("lut"), 1);
        program.set_uniform(program.uniform_location("lut_size"), static_cast<float>(std::max(edge, 1)));

        // The drawer is emptied on each call, so only this quad is drawn, and a full upload is
        // requested.
        m_quad->batches().clear();
        m_quad->vertices().clear();
        m_quad->set_pending_upload(primitive_renderer::upload_full);
        // The quad covers the whole width by height and samples source over texture coordinates 0
        // to 1.
        m_quad->add_quad({0.0f, 0.0f}, {static_cast<float>(width), static_cast<float>(height)}, {0.0f, 0.0f},
                         {1.0f, 1.0f}, source, GL_TEXTURE_2D);
        m_quad->render_ortho(width, height);
        // The framebuffer's own colour texture is attached again while it is still bound. This
        // leaves destination unattached and takes the framebuffer's size back from its colour
        // texture.
        m_target->attach_color_texture();
    }
    m_target->unbind();
    return true;
}

void icc_utils::release() {
    // The framebuffer is freed first, then the quad drawer, then the shared program.
    if (m_target) {
        m_target->release(false);
        m_target.reset();
    }
    if (m_quad) {
        m_quad->release();
        m_quad.reset();
    }
    if (m_program) {
        m_program->release();
        m_program.reset();
    }
}

} // namespace fenk::gl
