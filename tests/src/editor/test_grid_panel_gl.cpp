// The grid panel on a hidden context: its layout on the three pages, the hue sliders and
// their history items, the right click, and tiny or hidden panels.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gl/framebuffer.h"
#include "gl/imgui_context.h"
#include "src/editor/color_dist_graph.h"
#include "src/editor/color_space_canvas.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/warp_renderer.h"
#include "src/eval/opengl_bridge.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "tests/gl/common/gl_test.h"

namespace {

using zem::DialogRenderer;
using zem::DrawMode;
using fenk::gl::dialog_key;
using fenk::gl::message_kind;

constexpr int W = 800;
constexpr int H = 500;
constexpr unsigned IW = 48;
constexpr unsigned IH = 32;

// A band of hues across, saturation falling down: dots land all over every plane.
std::vector<std::uint8_t> colourful_image() {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(IW) * IH * 3);
    for (unsigned y = 0; y < IH; ++y) {
        for (unsigned x = 0; x < IW; ++x) {
            const float h = 6.0f * static_cast<float>(x) / IW;
            const float s = 1.0f - 0.8f * static_cast<float>(y) / IH;
            for (int c = 0; c < 3; ++c) {
                const float k = std::fmod(h + 4.0f - 2.0f * static_cast<float>(c), 6.0f);
                const float f = std::clamp(std::min(k, 4.0f - k), 0.0f, 1.0f);
                px[(static_cast<std::size_t>(y) * IW + x) * 3 + c] =
                    static_cast<std::uint8_t>(std::lround(255.0f * (1.0f - s * f)));
            }
        }
    }
    return px;
}

class GridPanelGl : public huevane::test::gl_test {
protected:
    void SetUp() override {
        ::setenv("LP_NUM_THREADS", "2", 0);
        gl_test::SetUp();
        ASSERT_TRUE(m_fb.create(W, H, GL_UNSIGNED_BYTE, GL_RGBA, -1, fenk::gl::framebuffer::flag_default, false));
        m_gui = std::make_shared<fenk::gl::imgui_context>(std::make_unique<fenk::gl::imgui_renderer_gl3>(),
                                                          std::make_unique<fenk::gl::imgui_os_x11>(0, W, H));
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

    DialogRenderer& start() {
        m_renderer = std::make_shared<DialogRenderer>(zem::PluginPlatform::Photoshop,
                                                      std::make_shared<zem::OpenGLBridge>());
        m_renderer->m_output_framebuffer = m_fb.id();
        EXPECT_TRUE(m_renderer->init(m_gui, W, H, DrawMode::Window, true));
        os().set_fixed_delta_time(1.0f / 60.0f);
        const auto px = colourful_image();
        m_renderer->set_source_image(IW, IH, px.data(), 3, true, false);
        // History items pushed by the panel, as labels.
        m_renderer->m_ui.m_push_history = [this](const std::string& label) { m_pushed.push_back(label); };
        frames(3);
        return *m_renderer;
    }

    void frames(int n, int w = W, int h = H) {
        for (int i = 0; i < n; ++i) {
            m_renderer->render(w, h, DrawMode::Window, nullptr, true);
        }
    }

    void page(dialog_key key) {
        m_renderer->key_down(key);
        m_renderer->key_up(key);
        frames(2);
    }

    void move(glm::vec2 p) {
        const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
        m_gui->wnd_proc({.kind = message_kind::mouse_move, .x = x, .y = y});
        m_renderer->mouse_move(x, y);
        frames(1);
    }
    void press(glm::vec2 p, int button, bool double_click = false) {
        const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
        m_gui->wnd_proc({.kind = message_kind::button_down, .x = x, .y = y, .button = button,
                         .double_click = double_click});
        m_renderer->mouse_down(x, y, button);
        frames(1);
    }
    void release(glm::vec2 p, int button) {
        const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
        m_gui->wnd_proc({.kind = message_kind::button_up, .x = x, .y = y, .button = button});
        m_renderer->mouse_up(x, y, button);
        frames(1);
    }
    void click(glm::vec2 p, int button = 0) {
        move(p);
        press(p, button);
        release(p, button);
    }
    glm::vec2 item(const std::string& label) {
        const auto p = m_renderer->locate("item:" + label);
        EXPECT_TRUE(p.has_value()) << label;
        return p ? glm::vec2(static_cast<float>(p->first), static_cast<float>(p->second)) : glm::vec2(-1.0f);
    }

    // The framebuffer at a GUI point (y down).
    std::array<int, 3> screen(glm::vec2 p) {
        m_fb.bind();
        std::array<std::uint8_t, 4> px{};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(static_cast<int>(p.x), H - 1 - static_cast<int>(p.y), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        m_fb.unbind();
        return {px[0], px[1], px[2]};
    }

    float pick_radius(zem::WarpType type) {
        auto* warp = dynamic_cast<zem::GenericWarp*>(m_renderer->get_warp(type));
        return warp != nullptr ? warp->pick_radius() : -1.0f;
    }

    fenk::gl::framebuffer m_fb{"grid_panel_test"};
    std::shared_ptr<fenk::gl::imgui_context> m_gui;
    std::shared_ptr<DialogRenderer> m_renderer;
    std::vector<std::string> m_pushed;
};

void expect_vec_near(glm::vec2 a, glm::vec2 b, const std::string& what) {
    EXPECT_NEAR(a.x, b.x, 0.01f) << what;
    EXPECT_NEAR(a.y, b.y, 0.01f) << what;
}

TEST_F(GridPanelGl, EachPageLaysItsCanvasesGraphsAndGridsOverTheGridArea) {
    DialogRenderer& r = start();
    zem::UiManager& ui = r.m_ui;
    const float side = ui.m_splitter;
    ASSERT_GT(side, 100.0f);
    expect_vec_near(ui.m_grid_size, {side, side}, "the panel side");
    EXPECT_FLOAT_EQ(ui.m_size_scaling, side / 750.0f);
    // The warps pick at 12 pixels of the panel.
    EXPECT_NEAR(pick_radius(zem::WarpType::Surface), 12.0f / side, 1e-6f);
    EXPECT_NEAR(pick_radius(zem::WarpType::Hl2Surface), 12.0f / side, 1e-6f);

    const glm::vec2 P = ui.m_grid_origin;
    const glm::vec2 S{side - 16.0f, side - 16.0f};
    ASSERT_TRUE(r.m_hue_renderer);
    expect_vec_near(r.m_hue_renderer->position(), P, "hue grid position");
    expect_vec_near(r.m_hue_renderer->size(), S, "hue grid size");
    EXPECT_FLOAT_EQ(r.m_hue_renderer->margin(), 10.0f);
    expect_vec_near(r.m_hue_canvas->m_position, P, "hue canvas");
    expect_vec_near(r.m_hue_graph->m_size, S, "hue graph");
    // The wheel is painted under the grid: a corner of the square shows the saturated wheel
    // colour there, not the panel's black.
    const glm::vec2 corner = P + glm::vec2(3.0f, 3.0f);
    const glm::vec3 want = zem::ColorSpaceCanvas::wheel_color(ui.color_transform_or_default(), 3.0f / S.x,
                                                              3.0f / S.y);
    const auto got = screen(corner);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(got[static_cast<std::size_t>(c)], want[c] * 255.0f, 24.0f) << "wheel channel " << c;
    }

    struct Page {
        dialog_key key;
        std::uint32_t mode;
        zem::WarpRendererBase* left;
        zem::WarpRendererBase* right;
        zem::ColorSpaceCanvas* canvas;
    };
    const Page pages[] = {
        {dialog_key::s, 1, r.m_cl1_renderer.get(), r.m_cl2_renderer.get(), r.m_cl_canvas.get()},
        {dialog_key::d, 2, r.m_hl1_renderer.get(), r.m_hl2_renderer.get(), r.m_hl_canvas.get()},
    };
    for (const Page& p : pages) {
        page(p.key);
        ASSERT_EQ(ui.m_grid_mode, p.mode);
        const std::string at = "page " + std::to_string(p.mode);
        expect_vec_near(p.left->position(), P, at + " left grid");
        expect_vec_near(p.left->size(), {S.x / 2.0f, S.y}, at + " left size");
        expect_vec_near(p.right->position(), P + glm::vec2(S.x / 2.0f, 0.0f), at + " right grid");
        expect_vec_near(p.right->size(), {S.x / 2.0f, S.y}, at + " right size");
        // The canvas drew the right half last.
        expect_vec_near(p.canvas->m_position, P + glm::vec2(S.x / 2.0f, 0.0f), at + " canvas");
        // The bar between the two grids is black.
        EXPECT_EQ(screen(P + glm::vec2(S.x / 2.0f, S.y / 2.0f)), (std::array<int, 3>{0, 0, 0})) << at;
        // The stats count this page's two grids.
        ui.m_show_stats = true;
        frames(2);
        EXPECT_GT(ui.m_frame_stats[6], 0u) << at << " canvas time";
        ui.m_show_stats = false;
    }

    r.shutdown(true);
    EXPECT_FALSE(r.m_hue_renderer);
    EXPECT_FALSE(r.m_cl1_renderer);
    EXPECT_FALSE(r.m_hl_canvas);
    EXPECT_FALSE(r.m_cl_graph);
}

TEST_F(GridPanelGl, HueSlidersMoveTheGridsAndPushOneItemWhenAnEditEnds) {
    DialogRenderer& r = start();
    zem::UiManager& ui = r.m_ui;
    zem::RemapData& data = *r.m_remap_data;
    page(dialog_key::s);

    // A press on the slider and a drag: one item, pushed on release.
    const glm::vec2 angle = item("Hue angle");
    move(angle);
    press(angle, 0);
    move(angle + glm::vec2(20.0f, 0.0f));
    move(angle + glm::vec2(30.0f, 0.0f));
    EXPECT_TRUE(m_pushed.empty()) << "nothing is pushed while the slider is held";
    release(angle + glm::vec2(30.0f, 0.0f), 0);
    ASSERT_EQ(m_pushed, (std::vector<std::string>{"Hue angle"}));
    const int steps = zem::slider_steps(ui.m_cl_hue, 360.0f);
    EXPECT_GT(steps, 0);
    EXPECT_FLOAT_EQ(ui.m_cl_hue, static_cast<float>(steps) / 360.0f);
    EXPECT_FLOAT_EQ(ui.get_color_transform()->m_cl_hue, ui.m_cl_hue);
    EXPECT_FLOAT_EQ(data.m_cl1_warp->get_hue(), ui.m_cl_hue);
    EXPECT_FLOAT_EQ(data.m_cl2_warp->get_hue(), std::fmod(ui.m_cl_hue + 0.25f, 1.0f));
    EXPECT_FLOAT_EQ(data.m_warp_data->cl_hue, ui.m_cl_hue);
    EXPECT_FLOAT_EQ(r.m_cl_graph->m_hue, ui.m_cl_hue) << "the graph follows";

    // The range: a click pushes its own label; the value reads back at its step.
    click(item("Hue range %") - glm::vec2(40.0f, 0.0f));
    ASSERT_EQ(m_pushed.size(), 2u);
    EXPECT_EQ(m_pushed[1], "Hue range");
    const int range_steps = zem::slider_steps(ui.m_cl_hue_range, 400.0f);
    EXPECT_GE(range_steps, 1);
    EXPECT_LT(range_steps, 100);
    EXPECT_FLOAT_EQ(data.m_cl1_warp->get_hue_range(), static_cast<float>(range_steps) / 400.0f);
    EXPECT_FLOAT_EQ(data.m_warp_data->cl_hue_range, ui.m_cl_hue_range);

    // A double click sets the default and stays there after the button comes up.
    const glm::vec2 range = item("Hue range %");
    click(range);
    move(range);
    press(range, 0, true);
    frames(2);  // held a while
    release(range, 0);
    frames(2);
    EXPECT_FLOAT_EQ(ui.m_cl_hue_range, 0.25f);
    EXPECT_FLOAT_EQ(data.m_cl2_warp->get_hue_range(), 0.25f);
    EXPECT_EQ(m_pushed.back(), "Hue range");

    // The HUE/LUM page: its angle and the neutral pin.
    page(dialog_key::d);
    m_pushed.clear();
    click(item("Hue angle") + glm::vec2(25.0f, 0.0f));
    EXPECT_EQ(m_pushed, (std::vector<std::string>{"Hue angle"}));
    EXPECT_GT(ui.m_hl_hue, 0.0f);
    EXPECT_FLOAT_EQ(data.m_hl1_warp->get_hue(), ui.m_hl_hue);
    EXPECT_FLOAT_EQ(ui.get_color_transform()->m_hl_hue, ui.m_hl_hue);
    EXPECT_FLOAT_EQ(r.m_hl_graph->m_hue, ui.m_hl_hue);
    click(item("Pin neutral"));
    EXPECT_TRUE(ui.m_pin_neutral);
    EXPECT_TRUE(data.m_hl1_warp->get_pin_neutral());
    EXPECT_TRUE(data.m_hl2_warp->get_pin_neutral());
    EXPECT_EQ(m_pushed, (std::vector<std::string>{"Hue angle", "Pin neutral"}));
}

TEST_F(GridPanelGl, ARightClickInTheGridAreaOpensTheContextMenuInThePanelsScope) {
    DialogRenderer& r = start();
    ASSERT_TRUE(m_gui->make_current());
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const glm::vec2 P = r.m_ui.m_grid_origin;
    const float side = r.m_ui.m_grid_size.x;

    // Outside the area (on the preview, and on the inset strip): nothing opens.
    click(r.m_ui.image_min() + glm::vec2(10.0f, 10.0f), 1);
    click(P + glm::vec2(side - 10.0f, side / 2.0f), 1);
    EXPECT_EQ(g.OpenPopupStack.Size, 0);

    click(P + glm::vec2(side / 2.0f, side / 2.0f), 1);
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    // The identifier BeginPopup("GridRightClickPopup") has in the panel window (child "1").
    ImGuiWindow* main = ImGui::FindWindowByName("##HuevaneMainWindow");
    ASSERT_NE(main, nullptr);
    const ImGuiID child_id = ImHashStr("1", 0, main->ID);
    ImGuiWindow* panel = ImGui::FindWindowByName(fmt::format("{}/1_{:08X}", main->Name, child_id).c_str());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(g.OpenPopupStack[0].PopupId, ImHashStr("GridRightClickPopup", 0, panel->ID));
}

TEST_F(GridPanelGl, TinyWindowsAndTheFullScreenPreviewLeaveEveryWarpScaleFinite) {
    DialogRenderer& r = start();
    const float radius = pick_radius(zem::WarpType::Surface);
    ASSERT_TRUE(std::isfinite(radius));

    // Direct calls: a zero or non-finite size keeps the last scale.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const glm::vec2 s : {glm::vec2(0.0f, 0.0f), glm::vec2(-5.0f, -5.0f), glm::vec2(nan, nan)}) {
        r.m_ui.m_set_grid_scale(s);
        EXPECT_FLOAT_EQ(pick_radius(zem::WarpType::Surface), radius) << s.x;
        EXPECT_FLOAT_EQ(pick_radius(zem::WarpType::Cl1Surface), radius) << s.x;
    }

    // F held: the panel goes, its size becomes 0 and the scale stays.
    r.key_down(dialog_key::f);
    frames(2);
    EXPECT_EQ(r.m_ui.m_grid_size, glm::vec2(0.0f, 0.0f));
    EXPECT_FLOAT_EQ(pick_radius(zem::WarpType::Surface), radius);
    r.key_up(dialog_key::f);
    frames(3);
    EXPECT_EQ(r.m_ui.m_grid_size.x, r.m_ui.m_splitter);
    EXPECT_FLOAT_EQ(pick_radius(zem::WarpType::Surface), radius);

    // Tiny windows, on every page: no layout reaches a warp as infinity or NaN.
    for (const auto [w, h] : {std::pair{60, 40}, std::pair{150, 130}, std::pair{260, 200}}) {
        m_gui->wnd_proc({.kind = message_kind::resize, .x = w, .y = h});
        for (const dialog_key key : {dialog_key::a, dialog_key::s, dialog_key::d}) {
            r.key_down(key);
            r.key_up(key);
            frames(2, w, h);
            const std::string at = std::to_string(w) + "x" + std::to_string(h);
            for (const auto type : {zem::WarpType::Surface, zem::WarpType::Cl1Surface, zem::WarpType::Hl2Surface}) {
                const float p = pick_radius(type);
                EXPECT_TRUE(std::isfinite(p) && p > 0.0f) << at << " pick radius " << p;
            }
            for (const auto* renderer : {r.m_hue_renderer.get(), r.m_cl2_renderer.get(), r.m_hl1_renderer.get()}) {
                const glm::vec2 g = renderer->to_grid(renderer->cursor());
                EXPECT_TRUE(std::isfinite(g.x) && std::isfinite(g.y)) << at;
            }
            EXPECT_TRUE(std::isfinite(r.m_ui.m_size_scaling)) << at;
        }
    }
}

} // namespace
