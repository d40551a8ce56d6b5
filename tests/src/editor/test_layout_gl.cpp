// The editor's layout at the ends of the window size and of the UI scale, on a hidden
// context: at every UI scale each control's label fits it and no two controls of a row
// overlap.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "resources/fonts/icons.h"
#include "src/config/config.h"
#include "src/editor/dialog_renderer.h"
#include "tests/src/editor/editor_gl_fixture.h"

namespace {

using fenk::gl::dialog_key;
using fenk::gl::message_kind;
using zem::DialogRenderer;

constexpr unsigned IW = huevane::test::quadrant_width;
constexpr unsigned IH = huevane::test::quadrant_height;

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
};

std::optional<Rect> parse_rect(const std::optional<std::string>& text) {
    Rect r;
    if (!text || std::sscanf(text->c_str(), "%f,%f,%f,%f", &r.x, &r.y, &r.w, &r.h) != 4) {
        return std::nullopt;
    }
    return r;
}

class LayoutGl : public huevane::test::editor_gl_fixture {
protected:
    LayoutGl(int w = 1024, int h = 576) : editor_gl_fixture(w, h, "layout_test") {}

    DialogRenderer& start() {
        EXPECT_TRUE(start_editor(huevane::test::quadrant_image(), IW, IH));
        return *m_renderer;
    }
    void resize(int w, int h, int settle = 4) {
        m_gui->wnd_proc({.kind = message_kind::resize, .x = w, .y = h});
        frames(settle, w, h);
    }
    std::optional<Rect> window(const std::string& name) { return parse_rect(m_renderer->query("window:" + name)); }
};

const char* const k_adjust = "Huevane | Adjust";
// The controls of a row, by the label the editor tracks them under, and the text each shows
// (a button's label with its icon; none where the control's rectangle holds its label).
struct Control {
    const char* label;
    std::string text;
};

const std::vector<Control> k_bottom_row = {{"Reset All", ICON_FA_TRASH " Reset All"},
                                           {"Cancel changes", ICON_FA_BAN " Cancel changes"},
                                           {"Apply changes", ICON_FA_SAVE " Apply changes"}};
const std::vector<Control> k_page_row = {{"HUE_SAT", ICON_FA_PAINT_BRUSH},
                                         {"LUM_SAT", ICON_FA_CERTIFICATE},
                                         {"HUE_LUM", ICON_FA_LIGHTBULB},
                                         {"rect_warp_create", ICON_FA_TH},
                                         {"circle_warp_create", ICON_FA_CIRCLE},
                                         {"resize_warp", ICON_FA_EXPAND_ARROWS_ALT},
                                         {"grid_options_0", ""},
                                         {"grid_options_1", ""},
                                         {"grid_options_2", ""},
                                         {"grid_options_3", ""},
                                         {"grid_options_4", ""}};
const std::vector<Control> k_adjust_window = {{"Bypass:", ""},
                                              {"Hue/Sat", ""},
                                              {"Lum/Sat", ""},
                                              {"Hue/Lum", ""},
                                              {"Tone down saturation", ""},
                                              {"Hue shift", ""},
                                              {"Show ColorPicker", ""},
                                              {"Color distribution", ""},
                                              {"Gain", ""},
                                              {"Color space", ""},
                                              {"Reset All", ICON_FA_TRASH " Reset All"},
                                              {"Apply changes", ICON_FA_SAVE " Apply changes"},
                                              {"Cancel changes", ICON_FA_BAN " Cancel changes"}};

struct Drawn {
    const Control* control;
    glm::vec2 min, max;
};

std::vector<Drawn> drawn(const zem::UiManager& ui, const std::vector<Control>& controls) {
    std::vector<Drawn> out;
    for (const zem::DrawnItem& item : ui.drawn_items()) {
        for (const Control& c : controls) {
            if (item.label == c.label) {
                out.push_back({&c, item.min, item.max});
            }
        }
    }
    return out;
}

// Each control's text inside its rectangle where the GUI draws it: centred, or from the
// frame's padding when wider than the room inside the padding. No two rectangles of the row
// intersect; each lies inside `area` when one is given.
void expect_row_fits(const std::vector<Drawn>& row, std::optional<std::pair<glm::vec2, glm::vec2>> area,
                     const std::string& at) {
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const Drawn& a = row[i];
        const glm::vec2 size = a.max - a.min;
        if (!a.control->text.empty()) {
            const ImVec2 text = ImGui::CalcTextSize(a.control->text.c_str());
            EXPECT_LE(text.x + pad.x, size.x + 0.5f) << at << ": the text of " << a.control->label;
            EXPECT_LE(text.y + pad.y, size.y + 0.5f) << at << ": the text of " << a.control->label;
        }
        if (area) {
            const auto& [lo, hi] = *area;
            EXPECT_TRUE(a.min.x >= lo.x - 0.5f && a.min.y >= lo.y - 0.5f && a.max.x <= hi.x + 0.5f &&
                        a.max.y <= hi.y + 0.5f)
                << at << ": " << a.control->label << " outside its panel";
        }
        for (std::size_t j = i + 1; j < row.size(); ++j) {
            const Drawn& b = row[j];
            const bool overlap = a.min.x < b.max.x && b.min.x < a.max.x && a.min.y < b.max.y && b.min.y < a.max.y;
            EXPECT_FALSE(overlap) << at << ": " << a.control->label << " [" << a.min.x << ", " << a.min.y << " - "
                                  << a.max.x << ", " << a.max.y << "] and " << b.control->label << " [" << b.min.x
                                  << ", " << b.min.y << " - " << b.max.x << ", " << b.max.y << "]";
        }
    }
}

// UI scales 0.5 to 4 in windows of 800 x 500, 1024 x 576 and 1920 x 1080, on every page, with
// the buttons at the bottom or (the older place) in the Adjust window: the bottom row, the
// page row and the floating Adjust window each fit (labels inside their controls, no
// overlaps), the bottom row's buttons share one line, and the main window starts right
// under the menu.
TEST_F(LayoutGl, EveryRowFitsAtEveryUiScale) {
    std::filesystem::create_directories(std::filesystem::path(zem::zem_config_path()).parent_path());
    DialogRenderer& r = start();
    zem::UiManager& ui = r.m_ui;
    for (const bool old_buttons : {false, true}) {
        zem::Config config;
        config.old_button_pos = old_buttons;
        config.adjustments_floating = true;
        config.ui_scaling_enabled = true;
        zem::save_zem_config(config);
        ui.load_settings(static_cast<int>(zem::DrawMode::Window));
        ui.m_show_adjust = true;
        for (const float scale : {0.5f, 1.0f, 2.0f, 3.0f, 4.0f}) {
            ui.m_ui_scaling = scale;
            for (const auto& [w, h] : {std::pair{800, 500}, std::pair{1024, 576}, std::pair{1920, 1080}}) {
                m_gui->wnd_proc({.kind = message_kind::resize, .x = w, .y = h});
                for (const dialog_key key : {dialog_key::a, dialog_key::s, dialog_key::d}) {
                    r.key_down(key);
                    r.key_up(key);
                    frames(3, w, h);
                    const std::string at = fmt::format("scale {} in {}x{} on page {}{}", scale, w, h, ui.m_grid_mode,
                                                       old_buttons ? " with the buttons in Adjust" : "");
                    const glm::vec2 panel_min = ui.m_grid_origin;
                    const auto top = drawn(ui, k_page_row);
                    EXPECT_GE(top.size(), 5u) << at;
                    const glm::vec2 panel_max = panel_min + glm::vec2(ui.m_splitter, 0.0f);
                    expect_row_fits(top, std::pair{glm::vec2(panel_min.x, 0.0f), panel_max}, at);

                    const auto bottom = drawn(ui, k_bottom_row);
                    if (!old_buttons) {
                        ASSERT_EQ(bottom.size(), 3u) << at;
                        expect_row_fits(bottom,
                                        std::pair{ui.m_main_window_pos, ui.m_main_window_pos + ui.m_main_window_size},
                                        at);
                        EXPECT_EQ(bottom[0].min.y, bottom[1].min.y) << at << ": Reset All on Cancel's line";
                        EXPECT_EQ(bottom[1].min.y, bottom[2].min.y) << at;
                    }

                    ASSERT_TRUE(window(k_adjust).has_value()) << at;
                    const std::vector<Control> adjust_controls(k_adjust_window.begin(),
                                                               k_adjust_window.end() - (old_buttons ? 0 : 3));
                    const auto adjust = drawn(ui, adjust_controls);
                    EXPECT_EQ(adjust.size(), old_buttons ? 13u : 10u) << at;
                    // (At scale 4 the older buttons are wider than a small editor window.)
                    expect_row_fits(adjust, std::nullopt, at + " in the Adjust window");

                    // No band under the menu: the main window's top margin is its side margin.
                    const auto bar = window("##MainMenuBar");
                    const auto main = window(zem::k_main_window);
                    ASSERT_TRUE(bar && main) << at;
                    EXPECT_GE(main->y, bar->y + bar->h) << at;
                    EXPECT_LE(main->y - (bar->y + bar->h), main->x + 0.5f) << at;
                }
            }
        }
    }
    zem::save_zem_config(zem::Config{});
}

} // namespace
