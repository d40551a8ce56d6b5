#pragma once
// Shared pieces of the GUI tests: a hidden GL context with a GUI context on it, and frames
// rendered into a framebuffer and read back (rows top-down, as the GUI lays them out).
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <imgui.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "gl/framebuffer.h"
#include "gl/imgui_context.h"
#include "tests/gl/common/gl_test.h"

namespace huevane::test {

struct rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const rgba&) const = default;
};

class gui_image {
public:
    gui_image(int width, int height, std::vector<std::uint8_t> pixels)
        : m_width(width), m_height(height), m_pixels(std::move(pixels)) {}
    // x, y in GUI coordinates (y down).
    rgba at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(m_height - 1 - y) * m_width + x) * 4;
        return {m_pixels[i], m_pixels[i + 1], m_pixels[i + 2], m_pixels[i + 3]};
    }
    // Pixels of the rectangle [x0, x1) x [y0, y1) for which `pred` holds.
    int count(int x0, int y0, int x1, int y1, const std::function<bool(rgba)>& pred) const {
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
    std::vector<std::uint8_t> m_pixels;
};

// A GUI context with the real renderer and platform layer over a hidden context.
class gui_gl_test : public gl_test {
protected:
    static constexpr int width = 320;
    static constexpr int height = 240;

    void SetUp() override {
        // llvmpipe would take every core for each frame.
        ::setenv("LP_NUM_THREADS", "2", 0);
        gl_test::SetUp();
        ASSERT_TRUE(m_fb.create(width, height, GL_UNSIGNED_BYTE, GL_RGBA, -1, fenk::gl::framebuffer::flag_default,
                                false));
        m_gui = std::make_unique<fenk::gl::imgui_context>(std::make_unique<fenk::gl::imgui_renderer_gl3>(),
                                                          std::make_unique<fenk::gl::imgui_os_x11>(0, width, height));
        ASSERT_TRUE(m_gui->init(nullptr, "", "", false));
        os().set_fixed_delta_time(1.0f / 60.0f);
    }
    void TearDown() override {
        m_gui.reset();
        m_fb.release();
        gl_test::TearDown();
    }

    fenk::gl::imgui_os_x11& os() { return static_cast<fenk::gl::imgui_os_x11&>(*m_gui->os()); }
    fenk::gl::imgui_renderer_gl3& renderer() { return static_cast<fenk::gl::imgui_renderer_gl3&>(*m_gui->renderer()); }

    // One GUI frame: `build` adds the widgets; the draw data is rendered over a clear of
    // `clear` into the framebuffer, and the framebuffer read back.
    gui_image frame(const std::function<void()>& build, rgba clear = {0, 0, 0, 255}) {
        EXPECT_TRUE(m_gui->new_frame());
        ImGui::NewFrame();
        build();
        ImGui::Render();
        m_fb.bind();
        glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        m_gui->render();
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        m_fb.unbind();
        return gui_image(width, height, std::move(pixels));
    }

    fenk::gl::framebuffer m_fb{"gui_test"};
    std::unique_ptr<fenk::gl::imgui_context> m_gui;
};

} // namespace huevane::test
