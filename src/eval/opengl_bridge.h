#pragma once
// The OpenGL evaluator: remaps a 2D texture into another by drawing one quad through the
// GPU remap program (GLSL 3.30, or 1.20 where 3.30 is not offered), with the grade's point
// buffers uploaded as one-row float textures.
//
// A bridge is made, used and destroyed on the thread whose OpenGL context is current, and
// is not shared between threads or contexts.
#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "gl/framebuffer.h"
#include "gl/shader.h"
#include "gl/texture.h"
#include "gl/vertex.h"
#include "src/eval/gpu_bridge.h"

namespace zem {

class ProcessorBase {
public:
    virtual ~ProcessorBase();
    // Remaps src_texture into dst_texture (or the bound framebuffer when it is 0). A failure
    // writes its message into `error` (of `error_size` bytes, always terminated).
    virtual void process(unsigned src_texture, unsigned dst_texture, int width, int height, const WarpDataRaw& info,
                         const PointWarpRaw* main, const PointWarpRaw* cl1, const PointWarpRaw* cl2,
                         const PointWarpRaw* hl1, const PointWarpRaw* hl2, fenk::color::color_space model,
                         unsigned enable_mask, char* error, std::size_t error_size) = 0;
    virtual void reserved_operation();
};

class OpenGLProcessor final : public ProcessorBase {
public:
    // Current colour space when no program is loaded.
    static constexpr int no_color_space = 250;
    static constexpr int first_point_unit = 1;

    OpenGLProcessor();
    ~OpenGLProcessor() override;
    OpenGLProcessor(const OpenGLProcessor&) = delete;
    OpenGLProcessor& operator=(const OpenGLProcessor&) = delete;

    // Initialises itself on the first call (framebuffer, quad, point textures, the HSP
    // program). When the program cannot be built for `model`, nothing is drawn. A source
    // texture of unsigned 16-bit or 8-bit integers (GL_RGB16UI, GL_RGBA16UI, GL_RGB8UI,
    // GL_RGBA8UI) holds host samples: the program then reads them as such and writes its
    // result as host samples, into a GL_RGBA16UI or GL_RGBA8UI target (GLSL 3.30 or later).
    void process(unsigned src_texture, unsigned dst_texture, int width, int height, const WarpDataRaw& info,
                 const PointWarpRaw* main, const PointWarpRaw* cl1, const PointWarpRaw* cl2, const PointWarpRaw* hl1,
                 const PointWarpRaw* hl2, fenk::color::color_space model, unsigned enable_mask, char* error,
                 std::size_t error_size) override;

    // Makes the GL objects and the first program: the variant a first draw will want.
    bool init(int width, int height, int model = static_cast<int>(fenk::color::color_space::hsp), int host_bits = 0,
              unsigned grids = 31);
    // Orthographic projection over [0, w] x [0, h] and the quad covering it.
    void update_projection(int width, int height);
    // Builds the program variant of `model` (for host samples of host_bits 16 or 8) that runs the
    // grids of `grids` (program_grids: an enable mask, perhaps with the main grid's shape) unless it is the one loaded. On failure no program is
    // loaded (current colour space none).
    bool load_shaders(int model, int host_bits = 0, unsigned grids = 31);
    // 0 off, 1 ACES, 2 ACEScc, 3 ACEScct (2 and 3 grade the encoded values of a linear
    // image). Rebuilds the program at once.
    void set_aces_mode(int mode);
    // The filter's flag. It adds nothing to the program: the filter and the editor's
    // preview must compute the same remap, so it is only stored.
    void set_shader_flag(bool flag);
    // Frees the GL objects; the next process initialises again.
    void release();

    bool initialised() const { return m_initialised; }
    int current_color_space() const { return m_current_color_space; }
    int aces_mode() const { return m_aces_mode; }
    bool shader_flag() const { return m_shader_flag; }
    // Programs built so far (successful or not); for diagnostics.
    int build_count() const { return m_build_count; }
    const fenk::gl::shader& program() const { return m_program; }
    const std::array<float, 16>& projection() const { return m_projection; }
    const std::array<float, 16>& quad() const { return m_quad; }
    const fenk::gl::framebuffer* framebuffer() const { return m_framebuffer.get(); }
    const fenk::gl::texture_2d_gl* point_texture(int index) const {
        return m_point_textures[static_cast<std::size_t>(index)].get();
    }

private:
    void lookup_uniforms();
    bool draw(unsigned src_texture, const WarpDataRaw& info, fenk::color::color_space model, unsigned enable_mask);

    bool m_initialised = false;
    fenk::gl::shader m_program;
    std::unique_ptr<fenk::gl::framebuffer> m_framebuffer;
    std::unique_ptr<fenk::gl::vertex_buffer> m_quad_buffer;
    std::unique_ptr<fenk::gl::vertex_array> m_vertex_array;
    int m_position_location = -1;
    int m_texcoord_location = -1;
    std::array<float, 16> m_projection{};
    std::array<float, 16> m_quad{1920.0f, 1080.0f, 1.0f, 1.0f, 0.0f, 1080.0f, 0.0f, 1.0f,
                                 1920.0f, 0.0f,    1.0f, 0.0f, 0.0f, 0.0f,    0.0f, 0.0f};
    std::array<std::unique_ptr<fenk::gl::texture_2d_gl>, 5> m_point_textures;
    int m_current_color_space = no_color_space;
    int m_current_host_bits = 0;
    unsigned m_current_grids = 31;
    bool m_shader_flag = false;
    int m_aces_mode = 0;
    int m_build_count = 0;
    // Locations of the parameter block's members (block order), the six samplers and the
    // projection.
    std::array<int, 23> m_param_locations{};
    std::array<int, 6> m_sampler_locations{};
    int m_projection_location = -1;
};

class OpenGLBridge final : public GpuBridge {
public:
    static constexpr std::size_t error_buffer_size = 1024;

    OpenGLBridge();
    ~OpenGLBridge() override;

    // Sets up the render system (the sizes are not read).
    bool init(std::int64_t width, std::int64_t height) override;
    void prepare(int width, int height) override;
    // Buffers are not remapped here: false.
    bool process(int width, int height, const float* src, float* dst, const WarpDataRaw& info,
                 const PointWarpRaw* main, const PointWarpRaw* cl1, const PointWarpRaw* cl2, const PointWarpRaw* hl1,
                 const PointWarpRaw* hl2, fenk::color::color_space model, bool unused_flag, int unused_value,
                 unsigned enable_mask) override;
    // False with the processor's message (logged, kept as the last error) once the processor
    // has reported a failure; every later call fails the same way until reset.
    bool process_tex_raw(unsigned width, unsigned height, unsigned src_texture, unsigned dst_texture, int target,
                         const WarpDataRaw* info, const PointWarpRaw* main, const PointWarpRaw* cl1,
                         const PointWarpRaw* cl2, const PointWarpRaw* hl1, const PointWarpRaw* hl2,
                         fenk::color::color_space model, bool unused_flag, int unused_value,
                         unsigned enable_mask) override;
    bool is_gpu() const override;
    void release() override;
    std::string get_last_error() const override;
    WindowGpuMode get_gpu_mode() const override;
    // Clears both error texts and releases the processor's GL objects.
    void reset() override;

    OpenGLProcessor& processor() { return m_processor; }
    const char* error_buffer() const { return m_error.data(); }

private:
    OpenGLProcessor m_processor;
    std::array<char, error_buffer_size> m_error{};
};

} // namespace zem
