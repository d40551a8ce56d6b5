/*
 * Evaluates a grade on the GPU. OpenGLBridge forwards texture calls to an OpenGLProcessor and
 * turns the processor's C-string error buffer into the last error. OpenGLProcessor builds a
 * fragment program for the colour model, host sample bits and enabled grids, uploads the five
 * point arrays as float textures, and draws one quad that samples the source texture. The
 * processor initialises on its first process call and rebuilds its program only when the model,
 * host bits or grid set change. saved_gl_state puts back the bindings that an upload and draw
 * touch.
 */
#include "src/eval/opengl_bridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/file_read.h"
#include "core/log.h"
#include "core/utils.h"
#include "gl/opengl_context.h"
#include "src/eval/remap_program.h"
#include "src/remap_data.h"

namespace zem {

using fenk::core::utils::get_logger;

namespace {

// Copies at most size - 1 characters and always terminates the text. A null or zero-sized buffer
// simply drops the message.
void write_error(char* error, std::size_t size, const char* text) {
    if (error == nullptr || size == 0) {
        return;
    }
    std::snprintf(error, size, "%s", text);
}

// Debug copy of the fragment text of the last build, beside the logs. A symbolic link at
// that name is not followed, and what is there and is no regular file (a FIFO would hold the
// remap until someone reads it) is left alone: said once in the log, and the remap goes on.
// A copy for debugging is nothing the person asked for, so the terminal hears nothing of it.
void dump_fragment_text(const std::string& text) {
    const std::string folder = fenk::core::utils::product_dir();
    fenk::core::utils::create_directories(folder);
    const std::string path = fenk::core::utils::join_path(folder, "shader.glsl");
    std::string why;
    const fenk::core::utils::unique_fd fd(
        fenk::core::utils::open_regular_file_for_writing(path, O_TRUNC | O_NOFOLLOW, 0600, &why));
    if (!fd) {
        // The flag is static and set with exchange, so the warning is logged at most once per
        // process, even when several threads fail at the same moment.
        static std::atomic<bool> told{false};
        if (!told.exchange(true)) {
            fenk::core::utils::log_to_file(spdlog::level::warn, "the shader copy {} is not written: {}; it is left as it is",
                                           path, why);
        }
        return;
    }
    std::size_t written = 0;
    // A write may store fewer bytes than asked, so the loop carries on from where it stopped. An
    // error or a zero-byte write ends the copy quietly and leaves a partial file.
    while (written < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<std::size_t>(n);
    }
}

// Texture bindings of the units the draw uses, the active unit, the vertex array and the
// array buffer, saved for the length of a draw.
class saved_gl_state {
public:
    // Reading the bindings unit by unit leaves the last unit active; the destructor sets the saved
    // active unit back.
    saved_gl_state() {
        glGetIntegerv(GL_ACTIVE_TEXTURE, &m_active);
        for (std::size_t u = 0; u < m_textures.size(); ++u) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u));
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_textures[u]);
        }
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_vertex_array);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &m_array_buffer);
    }
    ~saved_gl_state() {
        glBindVertexArray(static_cast<GLuint>(m_vertex_array));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(m_array_buffer));
        // Each glBindTexture acts on whichever unit is active, so every unit is selected before
        // its binding is restored, and the original active unit comes back last.
        for (std::size_t u = m_textures.size(); u-- > 0;) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(u));
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_textures[u]));
        }
        glActiveTexture(static_cast<GLenum>(m_active));
    }
    saved_gl_state(const saved_gl_state&) = delete;
    saved_gl_state& operator=(const saved_gl_state&) = delete;

private:
    GLint m_active = GL_TEXTURE0;
    std::array<GLint, 6> m_textures{};
    GLint m_vertex_array = 0;
    GLint m_array_buffer = 0;
};

} // namespace

// --- ProcessorBase -----------------------------------------------------------------------

ProcessorBase::~ProcessorBase() = default;

void ProcessorBase::reserved_operation() {}

// --- OpenGLProcessor ---------------------------------------------------------------------

namespace {

// The bits of the host samples a 2D texture holds as unsigned integers (16 or 8), 0 for any
// other texture. The binding of the active unit comes back as it was.
int host_sample_bits(unsigned texture) {
    // Texture 0 is the default binding and holds no host samples, so it is not queried.
    if (texture == 0) {
        return 0;
    }
    GLint previous = 0;
    GLint format = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    // As examples, GL_RGBA16UI gives 16, GL_RGB8UI gives 8, and a float or normalised format gives
    // 0. A result of 0 is also what lets load_shaders build the GLSL 1.20 program.
    return format == GL_RGB16UI || format == GL_RGBA16UI ? 16 : format == GL_RGB8UI || format == GL_RGBA8UI ? 8 : 0;
}

} // namespace

OpenGLProcessor::OpenGLProcessor() {
    // -1 is the location GL reports for a name the program lacks. The entries stay at -1 until
    // lookup_uniforms fills them after a build.
    m_param_locations.fill(-1);
    m_sampler_locations.fill(-1);
}

OpenGLProcessor::~OpenGLProcessor() {
    release();
}

bool OpenGLProcessor::init(int width, int height, int model, int host_bits, unsigned grids) {
    // The framebuffer only ever draws into the caller's textures, so its own colour texture
    // stays minimal; its recorded size is the draw size.
    m_framebuffer = std::make_unique<fenk::gl::framebuffer>("OpenGLProcessor");
    m_framebuffer->create(1, 1, GL_UNSIGNED_BYTE, GL_RGB, -1, fenk::gl::framebuffer::flag_default, false);
    // The draw size is recorded here; process resizes again when a later call with a destination
    // texture comes in another size.
    m_framebuffer->resize(width, height, true);

    // The names follow the texture order used throughout: index 0 is main, then cl1, cl2, hl1 and
    // hl2. The upload list in process and the sampler slots in draw use the same order.
    static const char* const names[5] = {"main_points", "cl1_points", "cl2_points", "hl1_points", "hl2_points"};
    for (std::size_t i = 0; i < m_point_textures.size(); ++i) {
        m_point_textures[i] = std::make_unique<fenk::gl::texture_2d_gl>(names[i], GL_NEAREST, GL_NEAREST);
    }
    m_vertex_array = std::make_unique<fenk::gl::vertex_array>();
    m_quad_buffer = std::make_unique<fenk::gl::vertex_buffer>();

    // On failure the framebuffer and textures already exist, but m_initialised stays false. The
    // next process call then runs init again, and the make_unique calls replace them.
    if (!load_shaders(model, host_bits, grids)) {
        return false;
    }
    m_position_location = m_program.attribute_location("vertexPosition_modelspace");
    m_texcoord_location = m_program.attribute_location("texcoord");
    // The quad buffer exists by this point, so update_projection also uploads the vertices.
    update_projection(width, height);
    return true;
}

void OpenGLProcessor::update_projection(int width, int height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // An orthographic matrix in column order. It maps pixel x in [0, w] to clip x = 2x/w - 1, and
    // y the same way with h. For w = 800, x = 800 gives 1 and x = 0 gives -1.
    m_projection = {2.0f / w, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f / h, 0.0f, 0.0f,
                    0.0f,     0.0f, -1.0f, 0.0f, -1.0f, -1.0f,  0.0f, 1.0f};
    // Each vertex is four floats: position at floats 0 and 1, texcoord at 2 and 3. Only the
    // positions are written here, in strip order (w,h), (0,h), (w,0), (0,0); the texcoord entries
    // are left as they are.
    m_quad[0] = w;
    m_quad[1] = h;
    m_quad[4] = 0.0f;
    m_quad[5] = h;
    m_quad[8] = w;
    m_quad[9] = 0.0f;
    m_quad[12] = 0.0f;
    m_quad[13] = 0.0f;
    // Before init has created the buffer, only the array is updated; the upload happens on the
    // later call from init.
    if (m_quad_buffer) {
        m_quad_buffer->upload(m_quad.data(), static_cast<std::uint32_t>(sizeof(float) * m_quad.size()),
                              GL_STATIC_DRAW);
    }
}

bool OpenGLProcessor::load_shaders(int model, int host_bits, unsigned grids) {
    // Only the grid bits the program handles take part, so masks that differ only in other bits
    // share one build.
    grids &= program_grid_bits;
    if (model == m_current_color_space && host_bits == m_current_host_bits && grids == m_current_grids) {
        return true;
    }
    const int fixed = static_cast<int>(grids);
    const RemapProgramText t330 =
        evaluator_program_text(RemapProgramVariant::glsl_330, model, m_aces_mode, host_bits, fixed);
    // GLSL 1.20 has no integer textures: host samples need the 3.30 program.
    const RemapProgramText t120 =
        host_bits != 0 ? RemapProgramText{}
                       : evaluator_program_text(RemapProgramVariant::glsl_120, model, m_aces_mode, 0, fixed);

    m_program.release();
    const fenk::gl::glsl_version level = fenk::gl::detect_glsl_version();
    // The text written out is the one that the detected GLSL level selects. It is dumped before
    // the build and whether or not the build succeeds.
    dump_fragment_text(level >= fenk::gl::GLSL_3_30 ? t330.fragment : t120.fragment);

    // The count goes up for every build attempt, failed builds included.
    ++m_build_count;
    // Both the 3.30 and the 1.20 sources are offered, and the result reports which one was built.
    // With host samples the 1.20 pair is empty text, so only 3.30 can build.
    const int variant = m_program.load_shader_versions(t330.vertex, t330.fragment, "opengl_processor.330",
                                                       t120.vertex, t120.fragment, "opengl_processor.120");
    if (variant == fenk::gl::shader_variant_none) {
        get_logger()->debug("OpenGLProcessor: Cannot init shaders, supported GLSL: {}",
                            fenk::gl::glsl_version_name(level));
        // The previous program is gone: no model counts as loaded, so a later call builds again.
        m_current_color_space = no_color_space;
        return false;
    }
    get_logger()->debug("OpenGLProcessor: Shaders loaded in version {}, supported GLSL: {}",
                        fenk::gl::shader_version_name(variant), fenk::gl::glsl_version_name(level));
    // The cache key is stored only after a successful build, so a failed build is tried again on
    // the next call.
    m_current_color_space = model;
    m_current_host_bits = host_bits;
    m_current_grids = grids;
    // Locations can change with every build, so every one is looked up again.
    lookup_uniforms();
    return true;
}

void OpenGLProcessor::lookup_uniforms() {
    for (std::size_t i = 0; i < m_param_locations.size(); ++i) {
        m_param_locations[i] = m_program.uniform_location(remap_param_names[i]);
    }
    for (std::size_t i = 0; i < m_sampler_locations.size(); ++i) {
        m_sampler_locations[i] = m_program.uniform_location(remap_sampler_names[i]);
    }
    m_projection_location = m_program.uniform_location("projection");
    m_position_location = m_program.attribute_location("vertexPosition_modelspace");
    m_texcoord_location = m_program.attribute_location("texcoord");
}

void OpenGLProcessor::set_aces_mode(int mode) {
    const int model = m_current_color_space;
    m_aces_mode = mode;
    if (model == no_color_space) {
        return;  // nothing built yet: the next process builds with the new mode
    }
    // Clearing the model defeats the cache test in load_shaders. The program is then rebuilt with
    // the new mode and the stored host bits and grids.
    m_current_color_space = no_color_space;
    load_shaders(model, m_current_host_bits, m_current_grids);
}

void OpenGLProcessor::set_shader_flag(bool flag) {
    m_shader_flag = flag;
}

void OpenGLProcessor::release() {
    // The point textures are released but kept as objects, while the other GL objects are
    // destroyed. Clearing m_initialised makes the next process call run init again; the destructor
    // goes through here too.
    m_program.release();
    m_framebuffer.reset();
    m_quad_buffer.reset();
    m_vertex_array.reset();
    for (auto& t : m_point_textures) {
        if (t) {
            t->release();
        }
    }
    m_current_color_space = no_color_space;
    m_initialised = false;
}

void OpenGLProcessor::process(unsigned src_texture, unsigned dst_texture, int width, int height,
                              const WarpDataRaw& info, const PointWarpRaw* main, const PointWarpRaw* cl1,
                              const PointWarpRaw* cl2, const PointWarpRaw* hl1, const PointWarpRaw* hl2,
                              fenk::color::color_space model, unsigned enable_mask, char* error,
                              std::size_t error_size) {
    if (width < 1 || height < 1) {
        return;  // nothing to draw
    }
    // Both keys are worked out before init, so the first build already matches this call.
    const int host_bits = host_sample_bits(src_texture);
    const unsigned grids = program_grids(enable_mask, info);
    if (!m_initialised) {
        if (!init(width, height, static_cast<int>(model), host_bits, grids)) {
            write_error(error, error_size, "OpenGLProcessor ERROR: init failed!");
            return;
        }
        m_initialised = true;
    }
    // With dst_texture 0 the size and projection stay those of the previous draw.
    if (dst_texture != 0 && (m_framebuffer->width() != width || m_framebuffer->height() != height)) {
        m_framebuffer->resize(width, height, true);
        update_projection(width, height);
    }
    // A program that cannot be built must not hand back the source as if it were remapped.
    // Only the grids that apply, and the main grid's one lookup, are in the program: llvmpipe
    // would run the others' code too.
    if (!load_shaders(static_cast<int>(model), host_bits, grids)) {
        write_error(error, error_size, "OpenGLProcessor ERROR: Shader failed to load!");
        return;
    }

    struct upload {
        const float* texels;
        int width;
        int height;
        bool needed;
    };
    // A linear grid goes up as a single-row texture of count texels, with the points read as RGBA
    // float texels.
    auto row = [](const PointWarpRaw* points, int count, bool needed) {
        return upload{reinterpret_cast<const float*>(points), count, 1, needed};
    };
    // A circular main grid goes to its lookup as rows of rings.
    const bool main_needed = (enable_mask & 1u) != 0;
    RingRows rings;
    if (main_needed && info.type != 0 && main != nullptr) {
        // A negative point count is taken as 0.
        rings = circular_ring_rows(info, main, static_cast<std::size_t>(std::max(0, info.warp_point_num)));
    }
    // The cl textures are needed when either cl bit (2 or 4) is set, and the hl textures when bit
    // 8 or 16 is. For example, mask 5 needs main, cl1 and cl2, but neither hl texture.
    const upload uploads[5] = {
        info.type != 0 ? upload{main != nullptr ? rings.texels.data() : nullptr, rings.width, rings.height, main_needed}
                       : row(main, info.warp_point_num, main_needed),
        row(cl1, info.cl_warp_point_num, (enable_mask & 6u) != 0),
        row(cl2, info.cl_warp_point_num, (enable_mask & 6u) != 0),
        row(hl1, info.hl_warp_point_num, (enable_mask & 24u) != 0),
        row(hl2, info.hl_warp_point_num, (enable_mask & 24u) != 0),
    };
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // Every needed texture is checked before anything is uploaded, so an oversize grid leaves both
    // the textures and the destination untouched. With a limit of 16384, a main row of 20000
    // points fails.
    for (const auto& u : uploads) {
        if (u.needed && (u.width > max_size || u.height > max_size)) {
            write_error(error, error_size, "OpenGLProcessor ERROR: Point count exceeds the texture size limit!");
            return;
        }
    }

    // This lives to the end of process, so the bindings come back after the draw and after the
    // framebuffer has been unbound.
    const saved_gl_state saved;
    for (std::size_t i = 0; i < m_point_textures.size(); ++i) {
        const upload& u = uploads[i];
        // A grid that is not needed, or has no array or no points, keeps whatever its texture held
        // before.
        if (!u.needed || u.texels == nullptr || u.width < 1) {
            continue;
        }
        glActiveTexture(GL_TEXTURE0 + first_point_unit + static_cast<GLenum>(i));
        m_point_textures[i]->upload_float(u.width, u.height, u.texels, GL_RGBA, GL_RGBA32F);
    }

    if (dst_texture != 0) {
        m_framebuffer->bind();
        m_framebuffer->attach_texture(dst_texture);
    }
    draw(src_texture, info, model, enable_mask);
    if (dst_texture != 0) {
        // Not keeping the caller's texture attached lets it be deleted freely.
        m_framebuffer->attach_texture(0);
        m_framebuffer->unbind();
    }
}

bool OpenGLProcessor::draw(unsigned src_texture, const WarpDataRaw& info, fenk::color::color_space model,
                           unsigned enable_mask) {
    const fenk::gl::scoped_program use(m_program);
    if (m_position_location >= 0) {
        // Each vertex takes 16 bytes, with the position at byte 0 and the texcoord at byte 8. An
        // attribute the program lacks has location -1 and is skipped.
        m_vertex_array->add_attribute(m_position_location, *m_quad_buffer, GL_FLOAT, 2, 16, 0);
    }
    if (m_texcoord_location >= 0) {
        m_vertex_array->add_attribute(m_texcoord_location, *m_quad_buffer, GL_FLOAT, 2, 16, 8);
    }

    // The indices follow remap_param_names. Only the index each value goes to matters, not the
    // order of the calls below.
    const auto loc = [this](std::size_t i) { return m_param_locations[i]; };
    m_program.set_uniform(loc(22), static_cast<int>(model));
    // The point samplers take sampler slots 1 to 5; slot 0 is the source image, set further down.
    for (std::size_t i = 0; i < m_point_textures.size(); ++i) {
        const int unit = first_point_unit + static_cast<int>(i);
        m_point_textures[i]->bind_unit(unit);
        m_program.set_uniform(m_sampler_locations[i + 1], unit);
    }
    m_program.set_uniform(loc(0), info.type);
    m_program.set_uniform(loc(1), info.wres);
    m_program.set_uniform(loc(2), info.hres);
    m_program.set_uniform(loc(3), info.cl_hue);
    m_program.set_uniform(loc(5), info.cl_hue_range);
    m_program.set_uniform(loc(6), info.cl_wres);
    m_program.set_uniform(loc(7), info.cl_hres);
    m_program.set_uniform(loc(4), info.hl_hue);
    m_program.set_uniform(loc(8), info.hl_wres);
    m_program.set_uniform(loc(9), info.hl_hres);
    m_program.set_uniform(loc(15), info.rcount);
    m_program.set_uniform(loc(16), info.fcount);
    m_program.set_uniform(loc(17), info.warp_point_num);
    m_program.set_uniform(loc(18), info.cl_warp_point_num);
    m_program.set_uniform(loc(19), info.hl_warp_point_num);
    // Enable bits 0 to 4 become five int uniforms at indices 10 to 14. For example, mask 9 sets
    // main and hl1 to 1 and the rest to 0.
    for (std::size_t bit = 0; bit < 5; ++bit) {
        m_program.set_uniform(loc(10 + bit), (enable_mask & (1u << bit)) != 0 ? 1 : 0);
    }
    m_program.set_uniform(loc(20), info.smooth_saturation);
    m_program.set_uniform(loc(21), info.angle_shift);
    m_program.set_uniform(m_sampler_locations[0], 0);
    // The source is bound on unit 0 last; saved_gl_state in process later puts back the binding it
    // replaced.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src_texture);
    m_program.set_uniform(m_projection_location, m_projection.data());

    // Four vertices in a strip make two triangles that cover the whole target.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    m_vertex_array->disable_attributes();
    glActiveTexture(GL_TEXTURE0);
    return true;
}

// --- OpenGLBridge ------------------------------------------------------------------------

OpenGLBridge::OpenGLBridge() = default;

OpenGLBridge::~OpenGLBridge() {
    m_processor.release();
}

// The sizes are ignored; init succeeds when the resource and render systems exist.
bool OpenGLBridge::init(std::int64_t, std::int64_t) {
    return ensure_fenk_system_initialized();
}

void OpenGLBridge::prepare(int, int) {}

// Buffer input is not handled by the GPU evaluator, so this always returns false, without setting
// a last error.
bool OpenGLBridge::process(int, int, const float*, float*, const WarpDataRaw&, const PointWarpRaw*,
                           const PointWarpRaw*, const PointWarpRaw*, const PointWarpRaw*, const PointWarpRaw*,
                           fenk::color::color_space, bool, int, unsigned) {
    return false;
}

bool OpenGLBridge::process_tex_raw(unsigned width, unsigned height, unsigned src_texture, unsigned dst_texture, int,
                                   const WarpDataRaw* info, const PointWarpRaw* main, const PointWarpRaw* cl1,
                                   const PointWarpRaw* cl2, const PointWarpRaw* hl1, const PointWarpRaw* hl2,
                                   fenk::color::color_space model, bool, int, unsigned enable_mask) {
    // An error from an earlier call stays: nothing is drawn until reset clears m_error, and each
    // call returns false and logs the same message again.
    if (m_error[0] == '\0') {
        if (info == nullptr) {
            write_error(m_error.data(), m_error.size(), "OpenGLProcessor ERROR: missing warp data record!");
        } else {
            // Sizes above INT_MAX are clamped to it before the conversion to int.
            m_processor.process(src_texture, dst_texture, static_cast<int>(std::min(width, 0x7fffffffu)),
                                static_cast<int>(std::min(height, 0x7fffffffu)), *info, main, cl1, cl2, hl1, hl2,
                                model, enable_mask, m_error.data(), m_error.size());
        }
    }
    // The processor reports only through m_error, so an empty buffer after the call means success.
    if (m_error[0] != '\0') {
        get_logger()->error("{}", m_error.data());
        m_last_error = m_error.data();
        return false;
    }
    return true;
}

bool OpenGLBridge::is_gpu() const {
    return true;
}

void OpenGLBridge::release() {
    m_processor.release();
}

std::string OpenGLBridge::get_last_error() const {
    return m_last_error;
}

WindowGpuMode OpenGLBridge::get_gpu_mode() const {
    return WindowGpuMode::OpenGL;
}

// Clearing the buffer ends the lasting failure, and releasing the processor makes the next call
// initialise and build again.
void OpenGLBridge::reset() {
    m_last_error.clear();
    m_error.fill('\0');
    m_processor.release();
}

} // namespace zem
