// The editor's layout at the ends of the window size and of the UI scale, on a hidden
// context: floating windows shown squeezed into a small editor window, down to one as low as
// its menu bar, come back to their own place and size, and imgui.ini keeps those; at every UI
// scale each control's label fits it, no two controls of a row overlap, the History list
// takes clicks and "Pin neutral" and the popups' buttons lie inside their windows; a new
// floating window leaves the bottom row's buttons uncovered.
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
#include <ostream>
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
    bool operator==(const Rect&) const = default;
};

std::optional<Rect> parse_rect(const std::optional<std::string>& text) {
    Rect r;
    if (!text || std::sscanf(text->c_str(), "%f,%f,%f,%f", &r.x, &r.y, &r.w, &r.h) != 4) {
        return std::nullopt;
    }
    return r;
}

std::string show(const Rect& r) { return fmt::format("({}, {}) {} x {}", r.x, r.y, r.w, r.h); }
void PrintTo(const Rect& r, std::ostream* os) { *os << show(r); }

// The place and size imgui.ini would hold for window `name` (its own text, as written now).
std::optional<Rect> ini_rect(const std::string& name) {
    const std::string ini = ImGui::SaveIniSettingsToMemory();
    const auto at = ini.find("[Window][" + name + "]\n");
    Rect r;
    if (at == std::string::npos ||
        std::sscanf(ini.c_str() + at, "%*[^\n]\nPos=%f,%f\nSize=%f,%f", &r.x, &r.y, &r.w, &r.h) != 4) {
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
    // Where each named window is shown and where imgui.ini keeps it.
    template <std::size_t N>
    void places_of(const char* const (&names)[N], std::map<std::string, Rect>& shown,
                   std::map<std::string, Rect>& saved) {
        for (const char* name : names) {
            const auto rect = window(name);
            const auto kept = ini_rect(name);
            ASSERT_TRUE(rect && kept) << name;
            shown[name] = *rect;
            saved[name] = *kept;
        }
    }
    // The editor at UI scale `scale` in a w x h window.
    void show_at(zem::UiManager& ui, int w, int h, float scale) {
        ui.m_ui_scaling = scale;
        m_width = w;
        m_height = h;
        resize(w, h);
    }
};

// The window sizes and every UI scale the settings offer, for checks that must hold at each.
constexpr std::pair<int, int> k_sizes[] = {{1024, 576}, {1920, 1080}};
constexpr float k_ui_scales[] = {0.5f, 1.0f, 2.0f, 3.0f, 4.0f};

const char* const k_adjust = "Huevane | Adjust";
const char* const k_history = "Huevane | History";
const char* const k_settings = "Huevane | Settings";
const char* const k_notification = "Huevane | Notification";

// History (which the person moved and sized), Adjust, Settings and a notification, open in
// a 1024 x 576 window that becomes 300 x 200 and then 1024 x 576 again: in the small window
// each lies inside it, and imgui.ini still holds what it held in the large one (each window's
// own place, History's own size); back at 1024 x 576 every window is where and as large as
// it was.
TEST_F(LayoutGl, WindowsShownInASmallEditorWindowComeBackToTheirOwnPlaceAndSize) {
    DialogRenderer& r = start();
    zem::UiManager& ui = r.m_ui;
    ImGui::ClearIniSettings();
    ui.m_adjustments_floating = true;
    ui.m_show_adjust = ui.m_show_history = ui.m_show_settings = true;
    ui.push_notification("A note");
    frames(6);
    // The person drags History by its title bar and its corner.
    auto history = window(k_history);
    ASSERT_TRUE(history.has_value());
    const glm::vec2 title(history->x + 60.0f, history->y + 8.0f);
    move(title);
    press(title);
    move(title + glm::vec2(-150.0f, 120.0f));
    release(title + glm::vec2(-150.0f, 120.0f));
    history = window(k_history);
    ASSERT_TRUE(history.has_value());
    const glm::vec2 corner(history->x + history->w - 3.0f, history->y + history->h - 3.0f);
    move(corner);
    press(corner);
    move(corner + glm::vec2(60.0f, 40.0f));
    release(corner + glm::vec2(60.0f, 40.0f));
    frames(2);

    const char* names[] = {k_adjust, k_history, k_settings, k_notification};
    std::map<std::string, Rect> own, own_saved;
    ASSERT_NO_FATAL_FAILURE(places_of(names, own, own_saved));
    EXPECT_EQ(own_saved[k_history], own[k_history]);
    EXPECT_EQ(own[k_history].x, history->x) << "the drag moved History";
    EXPECT_EQ(own[k_history].w, history->w + 60.0f) << "the corner sized History";

    resize(300, 200);
    const auto bar = window("##MainMenuBar");
    ASSERT_TRUE(bar.has_value());
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const auto shown = window(name);
        ASSERT_TRUE(shown.has_value());
        EXPECT_GE(shown->x, 0.0f);
        EXPECT_GE(shown->y, bar->y + bar->h);
        if (std::string(name) == k_history) {
            EXPECT_LE(shown->x + shown->w, 300.0f) << show(*shown);
            EXPECT_LE(shown->y + shown->h, 200.0f) << show(*shown);
        }
        // What a run closed now leaves for the next one.
        const auto saved = ini_rect(name);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->x, own_saved[name].x);
        EXPECT_EQ(saved->y, own_saved[name].y);
        if (std::string(name) == k_history) {
            EXPECT_EQ(*saved, own_saved[name]) << show(*saved);
        }
    }

    resize(1024, 576);
    for (const char* name : names) {
        const auto back = window(name);
        ASSERT_TRUE(back.has_value()) << name;
        EXPECT_EQ(*back, own[name]) << name << ": " << show(*back) << " instead of " << show(own[name]);
        const auto saved = ini_rect(name);
        ASSERT_TRUE(saved.has_value()) << name;
        EXPECT_EQ(saved->x, own_saved[name].x) << name;
        EXPECT_EQ(saved->y, own_saved[name].y) << name;
    }

    // Closed while squeezed and opened after the window grew: its own place and size again.
    resize(300, 200);
    ui.m_show_history = false;
    frames(2, 300, 200);
    resize(1024, 576);
    ui.m_show_history = true;
    frames(4);
    EXPECT_EQ(window(k_history).value_or(Rect{}).w, own[k_history].w);
    EXPECT_EQ(window(k_history).value_or(Rect{}).h, own[k_history].h);
}

// A window made as low as its menu bar, or 1 x 1, shows less and nothing more: back at
// 1024 x 576 every floating window is where and as large as it was, and imgui.ini holds
// meanwhile what it held before.
TEST_F(LayoutGl, AWindowAsLowAsItsMenuBarOnlyChangesWhatIsShown) {
    DialogRenderer& r = start();
    zem::UiManager& ui = r.m_ui;
    ImGui::ClearIniSettings();
    ui.m_adjustments_floating = true;
    ui.m_show_adjust = ui.m_show_history = true;
    ui.push_notification("A note");
    frames(6);
    const char* names[] = {k_adjust, k_history, k_notification};
    std::map<std::string, Rect> own, own_saved;
    ASSERT_NO_FATAL_FAILURE(places_of(names, own, own_saved));
    using Size = std::pair<int, int>;
    const std::vector<std::vector<Size>> sequences = {
        {{300, 30}}, {{60, 30}}, {{300, 38}}, {{1, 1}}, {{300, 30}, {60, 30}, {300, 38}, {1, 1}}};
    for (const auto& sequence : sequences) {
        std::string what;
        for (const auto& [w, h] : sequence) {
            what += fmt::format("{} x {}, ", w, h);
            resize(w, h);
            for (const char* name : names) {
                EXPECT_EQ(ini_rect(name).value_or(Rect{}), own_saved[name])
                    << name << " in imgui.ini after " << what << show(ini_rect(name).value_or(Rect{}));
            }
        }
        resize(1024, 576);
        for (const char* name : names) {
            const auto back = window(name);
            ASSERT_TRUE(back.has_value()) << name << " after " << what;
            EXPECT_EQ(*back, own[name]) << name << " after " << what << "1024 x 576: " << show(*back)
                                        << " instead of " << show(own[name]);
            EXPECT_EQ(ini_rect(name).value_or(Rect{}), own_saved[name]) << name << " in imgui.ini after " << what;
        }
    }
}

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

// UI scales 0.5 to 4 in a 1024 x 576 and a 1920 x 1080 window: the History list lies beside
// its buttons with room for its widest label and at least one row, and a click on a row
// loads that item.
TEST_F(LayoutGl, TheHistoryListShowsWholeLabelsAndTakesClicksAtEveryUiScale) {
    DialogRenderer& r = start();
    zem::UiManager& ui = r.m_ui;
    ui.m_show_adjust = false;
    ui.m_ui_scaling_enabled = true;
    for (const char* label : {"Hue angle", "Saturate points", "Pin neutral"}) {
        ui.m_push_history(label);
    }
    const auto labels = ui.m_get_history_labels();
    ASSERT_EQ(labels.size(), 4u);
    float widest = 0.0f;
    for (const std::string& label : labels) {
        widest = std::max(widest, ImGui::CalcTextSize(label.c_str()).x);
    }
    ui.m_show_history = true;
    for (const auto& [w, h] : k_sizes) {
        for (const float scale : k_ui_scales) {
            const std::string at = fmt::format("scale {} in {}x{}", scale, w, h);
            SCOPED_TRACE(at);
            show_at(ui, w, h, scale);
            const auto history = window(k_history);
            ASSERT_TRUE(history.has_value());
            EXPECT_LE(history->x + history->w, static_cast<float>(w)) << show(*history);
            EXPECT_LE(history->y + history->h, static_cast<float>(h)) << show(*history);
            std::optional<zem::DrawnItem> list, undo;
            for (const zem::DrawnItem& item : ui.drawn_items()) {
                if (item.label == "History list") {
                    list = item;
                } else if (item.label == "Undo") {
                    undo = item;
                }
            }
            ASSERT_TRUE(list && undo);
            const ImGuiStyle& style = ImGui::GetStyle();
            const float line = ImGui::GetTextLineHeightWithSpacing();
            EXPECT_GE(list->max.x - list->min.x, widest + 2.0f * style.FramePadding.x) << "a whole label";
            EXPECT_GE(list->max.y - list->min.y, line + 2.0f * style.FramePadding.y) << "a whole row";
            EXPECT_LE(list->max.x, undo->min.x) << "beside the buttons";
            EXPECT_LE(list->max.y, history->y + history->h);
            // Rows from the newest: the second row is the item before the newest.
            const glm::vec2 row0(list->min.x + 20.0f, list->min.y + style.FramePadding.y + 0.5f * line);
            click(row0 + glm::vec2(0.0f, line));
            EXPECT_EQ(r.m_remap_data->m_history_index, 2) << "the second row loads the item before the newest";
            click(row0);
            EXPECT_EQ(r.m_remap_data->m_history_index, 3) << "the first row loads the newest";
        }
    }
    m_width = 1024;
    m_height = 576;
}

// UI scales 0.5 to 4 in a 1024 x 576 and a 1920 x 1080 window, on the HUE/LUM page: "Pin
// neutral" lies inside the grid panel, and every tool popup shows its controls inside it with
// whole labels; a click on Cancel closes it.
TEST_F(LayoutGl, PinNeutralAndEveryPopupsButtonsLieInsideTheirWindowsAtEveryUiScale) {
    DialogRenderer& r = start();
    zem::UiManager& ui = r.m_ui;
    ui.m_show_adjust = false;
    ui.m_ui_scaling_enabled = true;
    struct Popup {
        const char* title;
        int request;  // index into the tool requests; -1: the grid-size button opens it
        std::vector<Control> controls;
    };
    const std::vector<Control> save_cancel = {{"Save", "Save"}, {"Cancel", "Cancel"}};
    const Popup popups[] = {
        {"Saturate##DrawSaturatePopup", 3, save_cancel},
        {"Contrast##DrawContrastPopup", 2, save_cancel},
        {"Smooth##DrawSmoothPopup", 1, save_cancel},
        {"Rotate##DrawRotatePopup", 0, {{"Grid rotation", ""}, {"Save", "Save"}, {"Cancel", "Cancel"}}},
        {"Change Grid Size", -1, {{"Resize", "Resize"}, {"Cancel", "Cancel"}}},
    };
    for (const auto& [w, h] : k_sizes) {
        for (const float scale : k_ui_scales) {
            const std::string at = fmt::format("scale {} in {}x{}", scale, w, h);
            SCOPED_TRACE(at);
            show_at(ui, w, h, scale);
            r.key_down(dialog_key::d);
            r.key_up(dialog_key::d);
            frames(3);
            const auto main = window(zem::k_main_window);
            ASSERT_TRUE(main.has_value());
            const Control pin{"Pin neutral", ""};
            const auto pins = drawn(ui, {pin});
            ASSERT_EQ(pins.size(), 1u);
            EXPECT_GE(pins[0].min.y, ui.m_grid_origin.y + ui.m_grid_size.y) << "below the grid";
            EXPECT_LE(pins[0].max.y, main->y + main->h) << "cut off below the panel";
            EXPECT_LE(pins[0].max.x, ui.m_grid_origin.x + ui.m_splitter);

            for (const Popup& p : popups) {
                SCOPED_TRACE(p.title);
                ui.m_popup_grid = 3;
                if (p.request >= 0) {
                    ui.m_tool_requests[static_cast<std::size_t>(p.request)] = true;
                    frames(3);
                } else {
                    ASSERT_TRUE(click_item("resize_warp", 3));
                }
                const auto shown = window(p.title);
                ASSERT_TRUE(shown.has_value()) << "not open";
                const auto controls = drawn(ui, p.controls);
                ASSERT_EQ(controls.size(), p.controls.size());
                expect_row_fits(controls,
                                std::pair{glm::vec2(shown->x, shown->y), glm::vec2(shown->x + shown->w, shown->y + shown->h)},
                                at);
                ASSERT_TRUE(click_item("Cancel", 2));
                EXPECT_FALSE(window(p.title).has_value()) << "Cancel closes it";
            }
        }
    }
    m_width = 1024;
    m_height = 576;
}

// At 480 x 320, 560 x 600, 600 x 500 and 1024 x 576, with the grid panel as it is and with
// the splitter dragged as far right as it goes: "Reset All", "Cancel changes" and "Apply
// changes" lie wholly inside the window and the image panel, none over another, each as wide
// as its icon at least and as its whole label where that shows ("Apply changes" keeps its
// words down to 480 x 320, all three at 1024 x 576); a click on Apply applies. A tool's
// popup opened in the 1024 x 576 window shows its Save and Cancel wholly inside each of these
// windows, and is back at its own place once the window is as large again.
TEST_F(LayoutGl, TheBottomRowAndAnOpenPopupStayInReachAtEveryWindowSize) {
    DialogRenderer& r = start();
    zem::UiManager& ui = r.m_ui;
    ui.m_show_adjust = false;
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    auto fits = [&](const std::string& text, const Drawn& b) {
        return ImGui::CalcTextSize(text.c_str()).x + 2.0f * pad.x <= b.max.x - b.min.x + 0.5f;
    };
    auto inside = [](glm::vec2 lo, glm::vec2 hi, const Rect& area) {
        return lo.x >= area.x - 0.5f && lo.y >= area.y - 0.5f && hi.x <= area.x + area.w + 0.5f &&
               hi.y <= area.y + area.h + 0.5f;
    };
    const std::pair<int, int> sizes[] = {{480, 320}, {560, 600}, {600, 500}, {1024, 576}};
    const char* const saturate = "Saturate##DrawSaturatePopup";
    const std::vector<Control> save_cancel = {{"Save", "Save"}, {"Cancel", "Cancel"}};

    // The popup as it opens in the large window.
    show_at(ui, 1024, 576, 1.0f);
    ui.m_popup_grid = 0;
    ui.m_tool_requests[3] = true;
    frames(6);
    const auto own = window(saturate);
    ASSERT_TRUE(own.has_value() && own->w > 0.0f);
    for (const auto& [w, h] : sizes) {
        const std::string at = fmt::format("{}x{} with the popup open", w, h);
        SCOPED_TRACE(at);
        show_at(ui, w, h, 1.0f);
        const Rect display{0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)};
        const auto popup = window(saturate);
        ASSERT_TRUE(popup.has_value() && popup->w > 0.0f);
        const auto buttons = drawn(ui, save_cancel);
        ASSERT_EQ(buttons.size(), 2u);
        for (const Drawn& b : buttons) {
            EXPECT_TRUE(inside(b.min, b.max, display)) << b.control->label << " outside the window";
            EXPECT_TRUE(inside(b.min, b.max, *popup)) << b.control->label << " outside its popup";
        }
    }
    show_at(ui, 1024, 576, 1.0f);
    EXPECT_EQ(window(saturate), own) << "back at its own place";
    ASSERT_TRUE(click_item("Cancel", 2));
    ASSERT_FALSE(ui.popup_open());

    for (const auto& [w, h] : sizes) {
        for (const bool dragged : {false, true}) {
            const std::string at = fmt::format("{}x{}{}", w, h, dragged ? " with the splitter dragged right" : "");
            SCOPED_TRACE(at);
            show_at(ui, w, h, 1.0f);
            if (dragged) {
                const auto main = window(zem::k_main_window);
                ASSERT_TRUE(main.has_value());
                const glm::vec2 splitter(main->x + ImGui::GetStyle().WindowPadding.x + ui.m_splitter + 3.0f,
                                         main->y + main->h / 2.0f);
                const float before = ui.m_splitter;
                move(splitter);
                press(splitter);
                move(splitter + glm::vec2(static_cast<float>(w), 0.0f));
                release(splitter + glm::vec2(static_cast<float>(w), 0.0f));
                frames(2);
                EXPECT_GT(ui.m_splitter_wanted, 0.0f) << "the drag did not reach the splitter";
                EXPECT_GE(ui.m_splitter, before);
            }
            const Rect display{0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)};
            const Rect panel{ui.m_main_window_pos.x, ui.m_main_window_pos.y, ui.m_main_window_size.x,
                             ui.m_main_window_size.y};
            const auto row = drawn(ui, k_bottom_row);
            ASSERT_EQ(row.size(), 3u);
            for (std::size_t i = 0; i < row.size(); ++i) {
                const Drawn& b = row[i];
                EXPECT_TRUE(inside(b.min, b.max, display)) << b.control->label << " outside the window";
                EXPECT_TRUE(inside(b.min, b.max, panel)) << b.control->label << " outside the image panel";
                const std::string icon = b.control->text.substr(0, b.control->text.find(' '));
                EXPECT_TRUE(fits(icon, b)) << b.control->label << " narrower than its icon";
                if (w == 1024 || (i == 2 && !dragged)) {
                    EXPECT_TRUE(fits(b.control->text, b)) << b.control->label << " without its words";
                }
                for (std::size_t j = i + 1; j < row.size(); ++j) {
                    const Drawn& c = row[j];
                    EXPECT_FALSE(b.min.x < c.max.x && c.min.x < b.max.x && b.min.y < c.max.y && c.min.y < b.max.y)
                        << b.control->label << " over " << c.control->label;
                }
            }
            r.m_result = 0;
            ASSERT_TRUE(click_item("Apply changes"));
            EXPECT_EQ(r.m_result, 1) << "Apply did not apply";
            r.m_result = 0;
            ui.m_splitter_wanted = 0.0f;
        }
    }
    m_width = 1024;
    m_height = 576;
}

// A floating window opened for the first time leaves the bottom row's buttons uncovered where
// it fits above them, at several window sizes; moved onto them by the person, it stays.
class FirstPlaceGl : public LayoutGl, public ::testing::WithParamInterface<std::pair<int, int>> {
protected:
    FirstPlaceGl() : LayoutGl(GetParam().first, GetParam().second) {}
};

TEST_P(FirstPlaceGl, ANewFloatingWindowLeavesTheBottomButtonsUncovered) {
    DialogRenderer& r = start();
    zem::UiManager& ui = r.m_ui;
    ImGui::ClearIniSettings();  // what earlier tests of this process left: every window is new
    ui.m_show_adjust = false;
    ui.m_show_color_cube = ui.m_show_stats = ui.m_show_about = ui.m_show_history = true;
    ui.m_show_settings = ui.m_show_macbeth = true;
    ui.push_notification("A note");
    frames(8);
    const auto bottom = drawn(ui, k_bottom_row);
    ASSERT_EQ(bottom.size(), 3u);
    const auto bar = window("##MainMenuBar");
    ASSERT_TRUE(bar.has_value());
    const float row_top = std::min({bottom[0].min.y, bottom[1].min.y, bottom[2].min.y});
    const float room_above = row_top - (bar->y + bar->h);
    auto covered = [&](const Rect& w) {
        std::string which;
        for (const Drawn& b : bottom) {
            if (w.x < b.max.x && b.min.x < w.x + w.w && w.y < b.max.y && b.min.y < w.y + w.h) {
                which += std::string(which.empty() ? "" : ", ") + b.control->label;
            }
        }
        return which;
    };
    std::vector<std::string> checked;
    for (const char* name : {"3D Color Cube", "Stats", "Huevane | About", k_history, k_settings, "Macbeth Virtual Chart",
                             k_notification}) {
        const auto w = window(name);
        ASSERT_TRUE(w.has_value()) << name;
        if (w->h > room_above) {
            continue;  // too tall to sit above the row
        }
        checked.push_back(name);
        EXPECT_EQ(covered(*w), "") << name << " " << show(*w) << " covers them";
    }
    // Stats, whose first place is low on the window, always fits above the row.
    EXPECT_NE(std::find(checked.begin(), checked.end(), "Stats"), checked.end()) << "Stats was not checked";
    const auto stats = window("Stats");
    ASSERT_TRUE(stats.has_value());
    EXPECT_LE(stats->y + stats->h, row_top) << show(*stats);

    // The person's place is theirs, over the buttons too.
    const Drawn& cancel = bottom[1];
    ImGui::SetWindowPos("Stats", ImVec2(cancel.min.x, cancel.min.y - 10.0f));
    frames(6);
    const auto moved = window("Stats");
    ASSERT_TRUE(moved.has_value());
    EXPECT_NE(covered(*moved).find("Cancel changes"), std::string::npos) << show(*moved);
    EXPECT_LE(moved->x + moved->w, static_cast<float>(m_width)) << show(*moved);
    EXPECT_LE(moved->y + moved->h, static_cast<float>(m_height)) << show(*moved);
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, FirstPlaceGl,
                         ::testing::Values(std::pair{1024, 576}, std::pair{800, 500}, std::pair{1280, 720},
                                           std::pair{1600, 1000}));

} // namespace
