// The grid panel on a hidden context: its layout on the three pages, the hue sliders and
// their history items, the right click, and tiny or hidden panels.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gl/framebuffer.h"
#include "gl/imgui_context.h"
#include "src/config/config.h"
#include "src/editor/color_dist_graph.h"
#include "src/editor/color_space_canvas.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/warp_renderer.h"
#include "src/eval/opengl_bridge.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "tests/src/editor/editor_gl_fixture.h"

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

class GridPanelGl : public huevane::test::editor_gl_fixture {
protected:
    GridPanelGl() : editor_gl_fixture(W, H, "grid_panel_test") {}

    // With `spy`, history items pushed by the panel are only recorded as labels.
    DialogRenderer& start(bool spy = true) {
        EXPECT_TRUE(start_editor(colourful_image(), IW, IH, [this, spy](DialogRenderer& r) {
            if (spy) {
                r.m_ui.m_push_history = [this](const std::string& label) { m_pushed.push_back(label); };
            }
        }));
        return *m_renderer;
    }

    void page(dialog_key key) {
        m_renderer->key_down(key);
        m_renderer->key_up(key);
        frames(2);
    }

    glm::vec2 item(const std::string& label) {
        const auto p = item_at(label);
        EXPECT_TRUE(p.has_value()) << label;
        return p.value_or(glm::vec2(-1.0f));
    }

    float pick_radius(zem::WarpType type) {
        auto* warp = dynamic_cast<zem::GenericWarp*>(m_renderer->get_warp(type));
        return warp != nullptr ? warp->pick_radius() : -1.0f;
    }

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
    for (const auto& [w, h] : {std::pair{60, 40}, std::pair{150, 130}, std::pair{260, 200}}) {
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

// The grid panel's width, the person's (from the settings) or the default half of the
// window, comes back after a window of 300 x 200 or 90 x 60 and after UI scale 4, and what
// is written for the next run meanwhile is that width too.
TEST_F(GridPanelGl, ASmallWindowOrALargeUiScaleLeavesThePanelsWidthAlone) {
    std::filesystem::create_directories(std::filesystem::path(zem::zem_config_path()).parent_path());
    struct Case {
        const char* what;
        int w, h;
        float scale;
    };
    const Case changes[] = {
        {"a 300 x 200 window", 300, 200, 1.0f},
        {"a 90 x 60 window", 90, 60, 1.0f},
        {"UI scale 4", W, H, 4.0f},
        {"UI scale 4 in a 300 x 200 window", 300, 200, 4.0f},
    };
    const zem::Config before = zem::get_zem_config(true);
    DialogRenderer& r = start();
    zem::UiManager& ui = r.m_ui;
    for (const float stored : {0.0f, 300.0f}) {
        zem::Config config = zem::get_zem_config(true);
        config.window_mode_grid_size = stored;
        config.ui_scaling = 1.0f;
        config.ui_scaling_enabled = true;
        zem::save_zem_config(config);
        ui.load_settings(static_cast<int>(DrawMode::Window));
        frames(3);
        const float width = ui.m_splitter;
        if (stored > 0.0f) {
            ASSERT_EQ(width, stored);
        } else {
            ASSERT_GT(width, 300.0f) << "half the window";
        }
        for (const Case& c : changes) {
            SCOPED_TRACE(fmt::format("{} from a width of {}", c.what, stored));
            m_gui->wnd_proc({.kind = message_kind::resize, .x = c.w, .y = c.h});
            ui.m_ui_scaling = c.scale;
            frames(3, c.w, c.h);
            EXPECT_GE(ui.m_splitter, 1.0f) << "a panel of no width, never a negative one";
            EXPECT_NE(ui.m_splitter, width) << "the change squeezes or widens the panel";
            ui.save_settings();
            EXPECT_EQ(zem::get_zem_config(false).window_mode_grid_size, stored);
            m_gui->wnd_proc({.kind = message_kind::resize, .x = W, .y = H});
            ui.m_ui_scaling = 1.0f;
            frames(3);
            EXPECT_EQ(ui.m_splitter, width);
            EXPECT_EQ(ui.m_grid_size, glm::vec2(width, width));
        }
    }
    zem::save_zem_config(before);
}

// The pointer over the preview shows where its colour sits, on the one grid of the page
// that colour belongs to; over the grid area the grids show the pointer instead.
TEST_F(GridPanelGl, ThePointerOnThePreviewShowsItsColoursGridCursor) {
    DialogRenderer& r = start();
    const glm::vec2 lo = r.m_ui.image_min(), hi = r.m_ui.image_max();
    ASSERT_GT(hi.x, lo.x);
    const glm::vec2 on_image = lo + (hi - lo) * glm::vec2(0.1f, 0.5f);  // a red of the band
    move(on_image);
    frames(1);
    EXPECT_TRUE(r.m_hue_renderer->m_show_cursor);
    EXPECT_FALSE(r.m_hue_renderer->m_show_hover);

    page(dialog_key::s);
    move(on_image);
    frames(1);
    EXPECT_NE(r.m_cl1_renderer->m_show_cursor, r.m_cl2_renderer->m_show_cursor) << "one grid of the two";

    const glm::vec2 on_grid = r.m_ui.m_grid_origin + r.m_ui.m_grid_size * 0.25f;
    move(on_grid);
    frames(1);
    EXPECT_FALSE(r.m_cl1_renderer->m_show_cursor);
    EXPECT_FALSE(r.m_cl2_renderer->m_show_cursor);
    EXPECT_TRUE(r.m_cl1_renderer->m_show_hover);
}

// Every restore (a popup's Cancel reverts to the current item, Control+Z undoes one) puts
// the grids' hues back from an item: the slider edit must be an item of its own, and the
// slider, the UI's transform, the graphs and the grids must show the same hues after each.
TEST_F(GridPanelGl, AfterASliderEditARevertAndAnUndoTheSlidersAndTheGridsAgree) {
    DialogRenderer& r = start(false);
    zem::UiManager& ui = r.m_ui;
    zem::RemapData& data = *r.m_remap_data;
    const auto history_count = [&] { return std::stoi(*r.query("history-count")); };
    const int fresh = history_count();

    struct Hues {
        int angle;  // slider steps
        int range;
        int hl_angle;
    };
    const auto expect_agree = [&](const Hues& want, const std::string& step) {
        frames(1);
        EXPECT_EQ(zem::slider_steps(ui.m_cl_hue, 360.0f), want.angle) << step << ": hue angle slider";
        EXPECT_EQ(zem::slider_steps(ui.m_cl_hue_range, 400.0f), want.range) << step << ": hue range slider";
        EXPECT_EQ(zem::slider_steps(ui.m_hl_hue, 360.0f), want.hl_angle) << step << ": HUE/LUM angle slider";
        const float cl = static_cast<float>(want.angle) / 360.0f, range = static_cast<float>(want.range) / 400.0f,
                    hl = static_cast<float>(want.hl_angle) / 360.0f;
        EXPECT_NEAR(data.m_cl1_warp->get_hue(), cl, 1e-6f) << step << ": cl1 grid";
        EXPECT_NEAR(data.m_cl2_warp->get_hue_range(), range, 1e-6f) << step << ": cl2 band";
        EXPECT_NEAR(data.m_hl1_warp->get_hue(), hl, 1e-6f) << step << ": hl1 grid";
        EXPECT_NEAR(ui.get_color_transform()->m_cl_hue, cl, 1e-6f) << step << ": transform";
        EXPECT_NEAR(ui.get_color_transform()->m_cl_hue_range, range, 1e-6f) << step << ": transform band";
        EXPECT_NEAR(ui.get_color_transform()->m_hl_hue, hl, 1e-6f) << step << ": transform plane";
        EXPECT_NEAR(r.m_cl_graph->plane_hue(false), cl, 1e-6f) << step << ": graph";
        EXPECT_NEAR(r.m_cl_graph->hue_range(), range, 1e-6f) << step << ": graph band";
        EXPECT_NEAR(r.m_hl_graph->plane_hue(false), hl, 1e-6f) << step << ": plane graph";
    };
    expect_agree({0, 100, 0}, "fresh");

    page(dialog_key::s);
    click(item("Hue angle") + glm::vec2(15.0f, 0.0f));
    const int angle = zem::slider_steps(ui.m_cl_hue, 360.0f);
    ASSERT_GT(angle, 0);
    EXPECT_EQ(history_count(), fresh + 1);
    EXPECT_EQ(*r.query("history-label:" + std::to_string(fresh)), "Hue angle");
    expect_agree({angle, 100, 0}, "after the edit");

    ui.m_revert_history();
    expect_agree({angle, 100, 0}, "after a Cancel");

    // A second edit, a Cancel, and the range.
    click(item("Hue range %") - glm::vec2(30.0f, 0.0f));
    const int range = zem::slider_steps(ui.m_cl_hue_range, 400.0f);
    ASSERT_LT(range, 100);
    ui.m_revert_history();
    expect_agree({angle, range, 0}, "after the range and a Cancel");

    // Control+Z: one edit back, then the fresh hues.
    r.key_down(dialog_key::control);
    r.key_down(dialog_key::z);
    r.key_up(dialog_key::z);
    expect_agree({angle, 100, 0}, "after one undo");
    r.key_down(dialog_key::z);
    r.key_up(dialog_key::z);
    r.key_up(dialog_key::control);
    expect_agree({0, 100, 0}, "after two undos");
    ui.m_revert_history();
    expect_agree({0, 100, 0}, "after a Cancel on the first item");

    // The HUE/LUM page's angle takes the same way.
    page(dialog_key::d);
    click(item("Hue angle") + glm::vec2(35.0f, 0.0f));
    const int hl_angle = zem::slider_steps(ui.m_hl_hue, 360.0f);
    ASSERT_GT(hl_angle, 0);
    ui.m_revert_history();
    expect_agree({0, 100, hl_angle}, "HUE/LUM edit and a Cancel");
    // Undone items stay in the list: one step back is the range edit's item.
    ui.m_undo();
    expect_agree({angle, range, 0}, "HUE/LUM undo");
}

} // namespace

// A canvas with its distribution overlay is painted again only when what it shows changes: a
// drag on the preview changes the grade, not them.
TEST_F(GridPanelGl, TheCanvasLayersArePaintedAgainOnlyWhenWhatTheyShowChanges) {
    DialogRenderer& r = start();
    const zem::DrawLayerCache& wheel = r.m_grid_layers[0];
    ASSERT_TRUE(wheel.shown_from_texture());
    const unsigned painted = wheel.paints();
    const auto grade = r.query("warp-string:0");
    ASSERT_TRUE(grade.has_value());
    const glm::vec2 lo = r.m_ui.image_min(), hi = r.m_ui.image_max();
    // Below the Adjust window, which covers the top of the preview.
    const glm::vec2 on_image = lo + (hi - lo) * glm::vec2(0.3f, 0.9f);
    move(on_image);
    press(on_image);
    EXPECT_TRUE(r.m_color_drag[0]);
    EXPECT_TRUE(r.m_dragging[0]);
    for (int i = 1; i <= 5; ++i) {
        move(on_image + glm::vec2(3.0f, 2.0f) * static_cast<float>(i));
    }
    release(on_image + glm::vec2(15.0f, 10.0f));
    EXPECT_NE(r.query("warp-string:0"), grade) << "the drag moved a point of the main grid";
    EXPECT_EQ(wheel.paints(), painted);
    EXPECT_TRUE(wheel.shown_from_texture());

    std::vector<std::uint8_t> darker = colourful_image();
    for (auto& v : darker) {
        v = static_cast<std::uint8_t>(v / 2);
    }
    struct change {
        const char* what;
        std::function<void()> apply;
    };
    const change changes[] = {
        {"colour model", [&] { r.m_ui.set_color_space(static_cast<int>(fenk::color::color_space::hsv)); }},
        {"distribution hidden", [&] { r.m_ui.m_show_color_distribution_flag = false; }},
        {"transparent grid", [&] { r.m_ui.m_transparent_grid = true; }},
        {"grid desaturation", [&] { r.m_ui.m_grid_desat = 0.5f; }},
        {"another picture", [&] { r.set_source_image(IW, IH, darker.data(), 3, true, false); }},
    };
    for (const change& c : changes) {
        const unsigned before = wheel.paints();
        c.apply();
        frames(3);
        EXPECT_EQ(wheel.paints(), before + 1) << c.what;
    }

    page(dialog_key::s);
    EXPECT_TRUE(r.m_grid_layers[1].shown_from_texture());
    EXPECT_TRUE(r.m_grid_layers[2].shown_from_texture());
}
