#pragma once
// The editor on a hidden context for tests: a framebuffer the dialog renderer draws into,
// the headless GUI of the real platform layer, frames stepped by hand, pixels read back, and
// pointer events passed to the GUI and the renderer as the runner passes them on.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gl/framebuffer.h"
#include "gl/imgui_context.h"
#include "src/editor/dialog_renderer.h"
#include "src/eval/opengl_bridge.h"
#include "tests/gl/common/gl_test.h"

namespace huevane::test {

using rgb = std::array<int, 3>;

// The four-quadrant test image: top left, top right, bottom left, bottom right as a person
// sees it.
constexpr unsigned quadrant_width = 64;
constexpr unsigned quadrant_height = 48;
constexpr std::array<rgb, 4> quadrant_colours = {{{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {220, 220, 220}}};

// Rows from the top, as the host adapter hands them over (with flip_rows set).
inline std::vector<std::uint8_t> quadrant_image() {
    constexpr unsigned w = quadrant_width, h = quadrant_height;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            const rgb& c = quadrant_colours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
            for (int k = 0; k < 3; ++k) {
                px[(static_cast<std::size_t>(y) * w + x) * 3 + k] = static_cast<std::uint8_t>(c[k]);
            }
        }
    }
    return px;
}

// "R,G,B" as the renderer's queries print a colour.
inline rgb parse_rgb(const std::string& text) {
    rgb c{};
    EXPECT_EQ(std::sscanf(text.c_str(), "%d,%d,%d", &c[0], &c[1], &c[2]), 3) << text;
    return c;
}

// A W x H editor frame. The fixture owns the framebuffer, the GUI and the renderer; the
// renderer, when a test made one, is shut down before the context goes.
class editor_gl_fixture : public gl_test {
protected:
    editor_gl_fixture(int width, int height, const char* framebuffer_name)
        : m_width(width), m_height(height), m_fb(framebuffer_name) {}

    void SetUp() override {
        ::setenv("LP_NUM_THREADS", "2", 0);
        gl_test::SetUp();
        ASSERT_TRUE(m_fb.create(m_width, m_height, GL_UNSIGNED_BYTE, GL_RGBA, -1, fenk::gl::framebuffer::flag_default,
                                false));
        m_gui = std::make_shared<fenk::gl::imgui_context>(std::make_unique<fenk::gl::imgui_renderer_gl3>(),
                                                          std::make_unique<fenk::gl::imgui_os_x11>(0, m_width, m_height));
    }
    void TearDown() override {
        if (m_renderer) {
            m_renderer->shutdown(true);
            m_renderer.reset();
        }
        m_gui.reset();
        m_fb.release();
        gl_test::TearDown();
    }

    fenk::gl::imgui_os_x11& os() { return static_cast<fenk::gl::imgui_os_x11&>(*m_gui->os()); }

    // A renderer drawing into the fixture's framebuffer, not yet initialised.
    zem::DialogRenderer& make(std::shared_ptr<zem::GpuBridge> bridge = std::make_shared<zem::OpenGLBridge>()) {
        m_renderer = std::make_shared<zem::DialogRenderer>(zem::PluginPlatform::Photoshop, std::move(bridge));
        m_renderer->m_output_framebuffer = m_fb.id();
        return *m_renderer;
    }

    // The editor as the runner starts it: init, a fixed frame time, the source image (rows
    // from the top; none when empty), then `prepare` and three frames. Returns what init said.
    bool start_editor(const std::vector<std::uint8_t>& image, unsigned image_width, unsigned image_height,
                      const std::function<void(zem::DialogRenderer&)>& prepare = {}) {
        zem::DialogRenderer& r = make();
        const bool ok = r.init(m_gui, m_width, m_height, zem::DrawMode::Window, true);
        os().set_fixed_delta_time(1.0f / 60.0f);
        if (!image.empty()) {
            r.set_source_image(image_width, image_height, image.data(), 3, true, false);
        }
        if (prepare) {
            prepare(r);
        }
        frames(3);
        return ok;
    }

    void frames(int n) { frames(n, m_width, m_height); }
    void frames(int n, int w, int h) {
        for (int i = 0; i < n; ++i) {
            m_renderer->render(w, h, zem::DrawMode::Window, nullptr, true);
        }
    }

    // The framebuffer, at a GUI point (y down).
    rgb screen(glm::vec2 p) {
        m_fb.bind();
        std::array<std::uint8_t, 4> px{};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(static_cast<int>(p.x), m_height - 1 - static_cast<int>(p.y), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                     px.data());
        m_fb.unbind();
        return {px[0], px[1], px[2]};
    }
    // The displayed image at (u, v) from its top left corner.
    rgb shown(float u, float v) {
        const auto p = m_renderer->locate("image:" + std::to_string(u) + ":" + std::to_string(v));
        EXPECT_TRUE(p.has_value());
        return p ? screen({static_cast<float>(p->first), static_cast<float>(p->second)}) : rgb{};
    }

    // The GUI and the renderer get each event, one frame apart, as the runner passes them on.
    void move(glm::vec2 p) {
        const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
        m_gui->wnd_proc({.kind = fenk::gl::message_kind::mouse_move, .x = x, .y = y});
        m_renderer->mouse_move(x, y);
        frames(1);
    }
    void press(glm::vec2 p, int button = 0, bool double_click = false) {
        const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
        m_gui->wnd_proc({.kind = fenk::gl::message_kind::button_down, .x = x, .y = y, .button = button,
                         .double_click = double_click});
        m_renderer->mouse_down(x, y, button);
        frames(1);
    }
    void release(glm::vec2 p, int button = 0) {
        const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
        m_gui->wnd_proc({.kind = fenk::gl::message_kind::button_up, .x = x, .y = y, .button = button});
        m_renderer->mouse_up(x, y, button);
        frames(1);
    }
    void click(glm::vec2 p, int button = 0) {
        move(p);
        press(p, button);
        release(p, button);
    }

    // Where the GUI drew the item `label` (the probe anchor "@item:LABEL").
    std::optional<glm::vec2> item_at(const std::string& label) {
        const auto at = m_renderer->locate("item:" + label);
        return at ? std::optional<glm::vec2>(glm::vec2(static_cast<float>(at->first), static_cast<float>(at->second)))
                  : std::nullopt;
    }
    // Clicks the item `label` and lets `settle` more frames pass (a popup opened by the click
    // is sized and shown in the frames after). False, with a failure, when it is not drawn.
    bool click_item(const std::string& label, int settle = 0) {
        const auto p = item_at(label);
        EXPECT_TRUE(p.has_value()) << label;
        if (!p) {
            return false;
        }
        click(*p);
        frames(settle);
        return true;
    }

    int m_width;
    int m_height;
    fenk::gl::framebuffer m_fb;
    std::shared_ptr<fenk::gl::imgui_context> m_gui;
    std::shared_ptr<zem::DialogRenderer> m_renderer;
};

} // namespace huevane::test
