/*
 * Sets up GUI tests on a hidden GL context: a GUI context with the GL3 renderer and X11 platform
 * layer draws into an offscreen framebuffer of fixed size. frame() builds one GUI frame, then
 * binds and clears the framebuffer, renders, and reads the pixels back into a gui_image whose at()
 * flips rows so tests index them top-down. gl_state takes a snapshot of the GL bindings and
 * switches so a test can compare them before and after the renderer runs, and unusual_gl_state
 * sets those same switches to odd values. large_mesh_window, draw_data_uses_vertex_offset and
 * expect_large_mesh draw and check a mesh of more than 65,535 vertices.
 */
#pragma once
// Shared pieces of the GUI tests: a hidden GL context with a GUI context on it, and frames
// rendered into a framebuffer and read back (rows top-down, as the GUI lays them out).
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <imgui.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "gl/framebuffer.h"
#include "gl/imgui_context.h"
#include "tests/gl/common/gl_test.h"

namespace huevane::test {

// Defaulted == compares all four channels, alpha included, so EXPECT_EQ works on pixels directly.
struct rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const rgba&) const = default;
};

class gui_image {
public:
    // Takes the pixels by move; they must hold width * height * 4 bytes in GL order, bottom row
    // first, since at() does no bounds check.
    gui_image(int width, int height, std::vector<std::uint8_t> pixels)
        : m_width(width), m_height(height), m_pixels(std::move(pixels)) {}
    // x, y in GUI coordinates (y down).
    rgba at(int x, int y) const {
        // GL rows start at the bottom, so y is flipped: with a 320 x 240 image, (x, y) = (5, 0)
        // reads row 239 and starts at byte (239 * 320 + 5) * 4 = 305,940.
        const std::size_t i = (static_cast<std::size_t>(m_height - 1 - y) * m_width + x) * 4;
        return {m_pixels[i], m_pixels[i + 1], m_pixels[i + 2], m_pixels[i + 3]};
    }
    // Pixels of the rectangle [x0, x1) x [y0, y1) for which `pred` holds.
    int count(int x0, int y0, int x1, int y1, const std::function<bool(rgba)>& pred) const {
        // An empty rectangle (x1 <= x0 or y1 <= y0) counts 0; coordinates past the image are not
        // checked.
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                n += pred(at(x, y)) ? 1 : 0;
            }
        }
        return n;
    }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    int m_width;
    int m_height;
    // Four bytes per pixel, R, G, B, A, rows bottom-up as glReadPixels returns them.
    std::vector<std::uint8_t> m_pixels;
};

// A GUI context with the real renderer and platform layer over a hidden context.
class gui_gl_test : public gl_test {
protected:
    // The same size is used for the framebuffer, the platform layer's display and read_back, so
    // GUI coordinates map one to one onto pixels.
    static constexpr int width = 320;
    static constexpr int height = 240;

    // The variable is set before gl_test::SetUp runs, and the 0 overwrite flag keeps any value
    // already exported.
    void SetUp() override {
        // llvmpipe would take every core for each frame.
        ::setenv("LP_NUM_THREADS", "2", 0);
        gl_test::SetUp();
        // ASSERT_TRUE returns from SetUp on failure, so m_gui stays empty and the test body is
        // skipped.
        ASSERT_TRUE(m_fb.create(width, height, GL_UNSIGNED_BYTE, GL_RGBA, -1, fenk::gl::framebuffer::flag_default,
                                false));
        // The GUI context owns both back ends; the renderer takes the virtual
        // allow_legacy_pipeline() hook, and the platform layer gets the same width and height as
        // the framebuffer.
        m_gui = std::make_unique<fenk::gl::imgui_context>(std::make_unique<fenk::gl::imgui_renderer_gl3>(allow_legacy_pipeline()),
                                                          std::make_unique<fenk::gl::imgui_os_x11>(0, width, height));
        ASSERT_TRUE(m_gui->init(nullptr, "", "", false));
        // A fixed step of 1/60 second replaces the clock, so each frame advances time by the same
        // amount and results repeat.
        os().set_fixed_delta_time(1.0f / 60.0f);
    }
    // Teardown runs in reverse of SetUp: the GUI goes first while the GL context and framebuffer
    // still exist.
    void TearDown() override {
        m_gui.reset();
        m_fb.release();
        gl_test::TearDown();
    }

    // The static_casts hold only because SetUp built exactly these back-end types.
    fenk::gl::imgui_os_x11& os() { return static_cast<fenk::gl::imgui_os_x11&>(*m_gui->os()); }
    fenk::gl::imgui_renderer_gl3& renderer() { return static_cast<fenk::gl::imgui_renderer_gl3&>(*m_gui->renderer()); }

    // Runs one GUI frame: `build` adds the widgets between the library's NewFrame and Render.
    void build_frame(const std::function<void()>& build) {
        // EXPECT rather than ASSERT, so a failed new_frame is reported but the frame still runs.
        EXPECT_TRUE(m_gui->new_frame());
        ImGui::NewFrame();
        build();
        ImGui::Render();
    }
    // Reads the bound framebuffer.
    static gui_image read_back() {
        // Tightly packed RGBA: 320 * 240 * 4 = 307,200 bytes.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
        // Pack alignment 1 keeps rows unpadded for any width; the previous value is put back
        // afterwards so reading leaves pack state as found.
        const GLint last_alignment = get_int(GL_PACK_ALIGNMENT);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Reads whatever framebuffer is bound; frame() binds m_fb before calling this.
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_PACK_ALIGNMENT, last_alignment);
        return gui_image(width, height, std::move(pixels));
    }
    // One GUI frame rendered over a clear of `clear` into the framebuffer, then read back.
    gui_image frame(const std::function<void()>& build, rgba clear = {0, 0, 0, 255}) {
        // The GUI frame is built without touching GL; only render() below draws into the bound
        // framebuffer.
        build_frame(build);
        m_fb.bind();
        // Channels 0–255 scale to 0..1, so the default {0, 0, 0, 255} clears to opaque black.
        glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        m_gui->render();
        // Read before unbinding, since read_back reads from the bound framebuffer.
        gui_image image = read_back();
        m_fb.unbind();
        return image;
    }
    // Called from SetUp rather than a constructor, so an override in a derived fixture takes
    // effect.
    virtual bool allow_legacy_pipeline() const { return false; }

    fenk::gl::framebuffer m_fb{"gui_test"};
    std::unique_ptr<fenk::gl::imgui_context> m_gui;
};

// Every piece of GL state the renderer saves and restores, as the test reads it back.
struct gl_state {
    // GL names and indices as glGetIntegerv returns them; texture and sampler are those of unit 0.
    GLint active_texture = 0, program = 0, texture = 0, sampler = 0, array_buffer = 0, element_buffer = 0,
          vertex_array = 0, framebuffer = 0;
    std::array<GLint, 2> polygon_mode{};
    std::array<GLint, 4> viewport{}, scissor_box{};
    std::array<GLint, 6> blend{};  // src rgb, dst rgb, src alpha, dst alpha, equation rgb, equation alpha
    std::array<GLboolean, 6> enabled{};  // blend, cull, depth, stencil, scissor, primitive restart
    std::array<GLint, 4> attribute_enabled{};
    GLint unpack_row_length = 0, unpack_alignment = 0;

    // Reading switches to unit 0 for the texture and sampler, then restores the active unit, so
    // taking a snapshot leaves the state it reads unchanged.
    static gl_state read() {
        const auto get = [](GLenum what) {
            GLint v = 0;
            glGetIntegerv(what, &v);
            return v;
        };
        gl_state s;
        s.active_texture = get(GL_ACTIVE_TEXTURE);
        glActiveTexture(GL_TEXTURE0);
        s.texture = get(GL_TEXTURE_BINDING_2D);
        // GLEW leaves the function pointer null where samplers are unavailable; the field then
        // stays 0 in every snapshot, so comparisons still agree.
        if (glBindSampler != nullptr) {
            s.sampler = get(GL_SAMPLER_BINDING);
        }
        // Restores the unit read first, so a later snapshot does not see GL_TEXTURE0 left behind
        // by this one.
        glActiveTexture(static_cast<GLenum>(s.active_texture));
        s.program = get(GL_CURRENT_PROGRAM);
        s.array_buffer = get(GL_ARRAY_BUFFER_BINDING);
        s.element_buffer = get(GL_ELEMENT_ARRAY_BUFFER_BINDING);
        if (glBindVertexArray != nullptr) {
            s.vertex_array = get(GL_VERTEX_ARRAY_BINDING);
        }
        s.framebuffer = get(GL_DRAW_FRAMEBUFFER_BINDING);
        // GL_POLYGON_MODE returns two values, front then back, which is why the array holds two.
        glGetIntegerv(GL_POLYGON_MODE, s.polygon_mode.data());
        glGetIntegerv(GL_VIEWPORT, s.viewport.data());
        glGetIntegerv(GL_SCISSOR_BOX, s.scissor_box.data());
        s.blend = {get(GL_BLEND_SRC_RGB), get(GL_BLEND_DST_RGB), get(GL_BLEND_SRC_ALPHA), get(GL_BLEND_DST_ALPHA),
                   get(GL_BLEND_EQUATION_RGB), get(GL_BLEND_EQUATION_ALPHA)};
        // Primitive restart is queried only with GL 3.1; otherwise it reads as GL_FALSE in both
        // snapshots.
        s.enabled = {glIsEnabled(GL_BLEND), glIsEnabled(GL_CULL_FACE), glIsEnabled(GL_DEPTH_TEST),
                     glIsEnabled(GL_STENCIL_TEST), glIsEnabled(GL_SCISSOR_TEST),
                     GLEW_VERSION_3_1 ? glIsEnabled(GL_PRIMITIVE_RESTART) : GLboolean{GL_FALSE}};
        // Attributes 0 to 3 cover both indices that unusual_gl_state enables.
        for (GLuint i = 0; i < 4; ++i) {
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &s.attribute_enabled[i]);
        }
        s.unpack_row_length = get(GL_UNPACK_ROW_LENGTH);
        s.unpack_alignment = get(GL_UNPACK_ALIGNMENT);
        return s;
    }
    // One EXPECT_EQ checks every field; the operator<< below prints both sides on a mismatch.
    bool operator==(const gl_state&) const = default;
};

// GLboolean values are cast to int, since as unsigned char they would print as characters.
inline std::ostream& operator<<(std::ostream& out, const gl_state& s) {
    out << "active " << s.active_texture << " program " << s.program << " texture " << s.texture << " sampler "
        << s.sampler << " array " << s.array_buffer << " element " << s.element_buffer << " vao "
        << s.vertex_array << " fbo " << s.framebuffer << " polygon " << s.polygon_mode[0] << "/"
        << s.polygon_mode[1] << " viewport";
    for (GLint v : s.viewport) out << " " << v;
    out << " scissor";
    for (GLint v : s.scissor_box) out << " " << v;
    out << " blend";
    for (GLint v : s.blend) out << " " << v;
    out << " enabled";
    for (GLboolean v : s.enabled) out << " " << int(v);
    out << " attributes";
    for (GLint v : s.attribute_enabled) out << " " << v;
    return out << " unpack " << s.unpack_row_length << "/" << s.unpack_alignment;
}

// GL objects and settings a caller might have in place while the GUI draws; `variant`
// flips every switch between its two settings.
class unusual_gl_state {
public:
    // The variant flips each switch, so a renderer that restores a fixed value instead of the
    // saved one differs from the snapshot in at least one of the two variants.
    explicit unusual_gl_state(bool variant) {
        // The texture and sampler are bound while unit 0 is active, which is the unit
        // gl_state::read inspects; the active unit changes only afterwards.
        glGenTextures(1, &m_texture);
        glBindTexture(GL_TEXTURE_2D, m_texture);
        if (glGenSamplers != nullptr) {
            glGenSamplers(1, &m_sampler);
            glBindSampler(0, m_sampler);
        }
        glActiveTexture(variant ? GL_TEXTURE3 : GL_TEXTURE1);
        m_program = glCreateProgram();
        const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
        const char* text = "void main() { gl_Position = vec4(0.0); }";
        glShaderSource(vs, 1, &text, nullptr);
        glCompileShader(vs);
        glAttachShader(m_program, vs);
        glLinkProgram(m_program);
        // GL keeps an attached shader until the program is deleted, so deleting it here is
        // allowed.
        glDeleteShader(vs);
        glUseProgram(m_program);
        // The VAO is bound before the element buffer and the attribute enable, because both are
        // VAO state and must land on this VAO.
        if (glGenVertexArrays != nullptr) {
            glGenVertexArrays(1, &m_vertex_array);
            glBindVertexArray(m_vertex_array);
        }
        glGenBuffers(2, m_buffers);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[0]);
        glBindBuffer(GL_ARRAY_BUFFER, m_buffers[1]);
        // Attribute 0 or 3; gl_state reads attributes 0 to 3, so either one shows.
        glEnableVertexAttribArray(variant ? 0 : 3);
        if (variant) {
            glPolygonMode(GL_FRONT, GL_LINE);
            glPolygonMode(GL_BACK, GL_POINT);
        } else {
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        }
        // The viewport, scissor, blend factors and equations are the same in both variants and are
        // chosen to be easy to tell apart in a printed state.
        glViewport(1, 2, 30, 40);
        glScissor(3, 4, 50, 60);
        glBlendFuncSeparate(GL_ONE, GL_ZERO, GL_DST_COLOR, GL_SRC_ALPHA);
        glBlendEquationSeparate(GL_FUNC_SUBTRACT, GL_MAX);
        const auto set = [&](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
        set(GL_BLEND, !variant);
        set(GL_CULL_FACE, variant);
        set(GL_DEPTH_TEST, variant);
        set(GL_STENCIL_TEST, variant);
        set(GL_SCISSOR_TEST, !variant);
        if (GLEW_VERSION_3_1) {
            set(GL_PRIMITIVE_RESTART, variant);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, variant ? 7 : 0);
        // Both 1 and 8 differ from the GL default alignment of 4.
        glPixelStorei(GL_UNPACK_ALIGNMENT, variant ? 1 : 8);
    }
    // Puts the switches listed here back to GL defaults so the next test starts from them.
    ~unusual_gl_state() {
        // The program is unbound first, so deleting it frees it at once instead of deferring until
        // it stops being current.
        glUseProgram(0);
        glDeleteProgram(m_program);
        glActiveTexture(GL_TEXTURE0);
        glDeleteTextures(1, &m_texture);
        // A zero name means samplers were unavailable and none was made.
        if (m_sampler != 0) {
            glBindSampler(0, 0);
            glDeleteSamplers(1, &m_sampler);
        }
        // Both candidate attributes are disabled whichever variant ran, and while the VAO is still
        // bound, so the disables apply to it.
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(3);
        if (m_vertex_array != 0) {
            glBindVertexArray(0);
            glDeleteVertexArrays(1, &m_vertex_array);
        }
        glDeleteBuffers(2, m_buffers);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        if (GLEW_VERSION_3_1) {
            glDisable(GL_PRIMITIVE_RESTART);
        }
    }
    // Copying would delete the same GL names twice.
    unusual_gl_state(const unusual_gl_state&) = delete;
    unusual_gl_state& operator=(const unusual_gl_state&) = delete;

private:
    GLuint m_texture = 0;
    GLuint m_sampler = 0;
    GLuint m_program = 0;
    GLuint m_vertex_array = 0;
    GLuint m_buffers[2] = {};
};

// One window over the whole display filled with 2 x 2 rectangles (76,800 vertices): red
// while the window's vertex count is below 66,000, green after. Returns whether the draw
// data uses a vertex offset.
inline constexpr ImU32 mesh_red = IM_COL32(255, 0, 0, 255);
// The green used once the vertex limit is passed.
inline constexpr ImU32 mesh_green = IM_COL32(0, 255, 0, 255);

// At 320 x 240 this is 160 * 120 = 19,200 rectangles of 4 vertices each. Counting from an empty
// list, rectangle k is red while 4k < 66,000, so number 16,500 (row 103, column 20) is the first
// green one, at pixel (40, 206).
inline void large_mesh_window(int w, int h) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(w), static_cast<float>(h)));
    // Zero padding and zero border make the window's drawing area match the display exactly;
    // PopStyleVar(2) below undoes both pushes.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("mesh", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The clip rectangle covers the whole display; false means it is not intersected with the
    // window's own clip rectangle.
    dl->PushClipRect(ImVec2(0, 0), ImVec2(static_cast<float>(w), static_cast<float>(h)), false);
    for (int y = 0; y < h; y += 2) {
        for (int x = 0; x < w; x += 2) {
            // The colour is chosen from the vertex count before each rectangle is added, so the
            // switch happens partway through a row.
            const ImU32 colour = dl->VtxBuffer.Size < 66000 ? mesh_red : mesh_green;
            dl->AddRectFilled(ImVec2(static_cast<float>(x), static_cast<float>(y)),
                              ImVec2(static_cast<float>(x + 2), static_cast<float>(y + 2)), colour);
        }
    }
    dl->PopClipRect();
    ImGui::End();
    ImGui::PopStyleVar(2);
}

// Valid only after ImGui::Render, which fills the draw data. A positive VtxOffset on any command
// means the list was split so that the indices of each part restart from an offset.
inline bool draw_data_uses_vertex_offset() {
    const ImDrawData* dd = ImGui::GetDrawData();
    for (int n = 0; n < dd->CmdListsCount; ++n) {
        for (const ImDrawCmd& cmd : dd->CmdLists[n]->CmdBuffer) {
            if (cmd.VtxOffset > 0) {
                return true;
            }
        }
    }
    return false;
}

// Checks an image of large_mesh_window: every pixel red or green, the last rows green.
inline void expect_large_mesh(const gui_image& image) {
    const auto red = [](rgba p) { return p.r == 255 && p.g == 0 && p.b == 0; };
    const auto green = [](rgba p) { return p.r == 0 && p.g == 255 && p.b == 0; };
    const int w = image.width();
    const int h = image.height();
    // Every pixel must be red or green; any other colour, such as the black clear showing through
    // a gap, fails.
    EXPECT_EQ(image.count(0, 0, w, h, [&](rgba p) { return red(p) || green(p); }), w * h);
    // The top 100 rows lie well above row 206, where the colour switches.
    EXPECT_EQ(image.count(0, 0, w, 100, red), w * 100);
    // Rows 220–239 at height 240 lie past the switch, so they exist only if vertices beyond 65,535
    // were drawn.
    EXPECT_EQ(image.count(0, h - 20, w, h, green), w * 20) << "vertices past 65,535";
}

} // namespace huevane::test
