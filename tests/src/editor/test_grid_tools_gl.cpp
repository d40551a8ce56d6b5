// The grid tools and the Adjust panel in the real editor on a hidden context: the point
// tools' callbacks on real grids, and the popups driven by clicks through GUI frames, with
// the preview read back and compared with the CPU evaluator of the same grade.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "color/lut.h"
#include "gl/framebuffer.h"
#include "gl/imgui_context.h"
#include "src/circular_warp.h"
#include "src/config/config.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/grid_geometry.h"
#include "src/editor/grid_tools.h"
#include "src/eval/opengl_bridge.h"
#include "src/history.h"
#include "src/presets.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "tests/src/editor/editor_gl_fixture.h"
#include "tests/src/eval/eval_test_util.h"

namespace {

using zem::DialogRenderer;
using zem::DrawMode;
using zem::WarpType;

constexpr int W = 1024;
constexpr int H = 576;
constexpr unsigned IW = 32;
constexpr unsigned IH = 32;

using rgb = std::array<int, 3>;
using points = std::vector<zem::PointWarp>;

// A hue ramp across, saturation down: every grid has colours to move.
std::vector<std::uint8_t> ramp_image() {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(IW) * IH * 3);
    for (unsigned y = 0; y < IH; ++y) {
        for (unsigned x = 0; x < IW; ++x) {
            const float h = 6.0f * static_cast<float>(x) / IW, s = 1.0f - 0.7f * static_cast<float>(y) / IH;
            for (int c = 0; c < 3; ++c) {
                const float k = std::fmod(h + 4.0f - 2.0f * static_cast<float>(c), 6.0f);
                const float f = std::clamp(std::min(k, 4.0f - k), 0.0f, 1.0f);
                px[(static_cast<std::size_t>(y) * IW + x) * 3 + c] = static_cast<std::uint8_t>(220.0f * (1.0f - s * f) + 20.0f);
            }
        }
    }
    return px;
}

class GridToolsGl : public huevane::test::editor_gl_fixture {
protected:
    GridToolsGl() : editor_gl_fixture(W, H, "grid_tools_test") {}

    void SetUp() override {
        editor_gl_fixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(start_editor(ramp_image(), IW, IH));
    }

    DialogRenderer& r() { return *m_renderer; }
    zem::UiManager& ui() { return m_renderer->m_ui; }
    zem::RemapData& data() { return *m_renderer->m_remap_data; }

    // A popup opened now is sized and shown in the frames after.
    bool click(const std::string& label) { return click_item(label, 2); }
    bool drawn(const std::string& label) const { return m_renderer->m_ui.item_center(label).has_value(); }

    std::vector<rgb> preview() {
        std::vector<rgb> out;
        for (float v : {0.2f, 0.5f, 0.8f}) {
            for (float u : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f}) {
                const auto c = m_renderer->preview_pixel(u, v);
                EXPECT_TRUE(c.has_value());
                out.push_back(c.value_or(rgb{}));
            }
        }
        return out;
    }
    // The preview as the CPU evaluator remaps the grade's record and points: what the filter
    // computes from the same grade.
    std::vector<rgb> expected_preview() {
        const auto src = ramp_image();
        std::vector<float> rgba;
        for (float v : {0.2f, 0.5f, 0.8f}) {
            for (float u : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f}) {
                const auto x = static_cast<std::size_t>(u * IW), y = static_cast<std::size_t>(v * IH);
                for (int k = 0; k < 3; ++k) {
                    rgba.push_back(src[(y * IW + x) * 3 + static_cast<std::size_t>(k)] / 255.0f);
                }
                rgba.push_back(1.0f);
            }
        }
        const auto g = huevane::test::grade_of(data());
        const auto out = huevane::test::cpu_remap(g, rgba, g.mask);
        std::vector<rgb> result;
        for (std::size_t i = 0; i < out.size() / 4; ++i) {
            rgb c{};
            for (std::size_t k = 0; k < 3; ++k) {
                c[k] = static_cast<int>(std::lround(std::clamp(out[4 * i + k], 0.0f, 1.0f) * 255.0f));
            }
            result.push_back(c);
        }
        return result;
    }
    static int max_difference(const std::vector<rgb>& a, const std::vector<rgb>& b) {
        int d = 0;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                d = std::max(d, std::abs(a[i][k] - b[i][k]));
            }
        }
        return d;
    }

    // The preset that moves every kind of grid, applied as the Presets menu does (a history item).
    void apply_grade() {
        const zem::Preset* best = nullptr;
        int best_moved = -1;
        for (const auto& p : zem::get_presets()) {
            auto d = zem::RemapData::create_default();
            d->load_preset(p.json);
            int moved = 0;
            for (const zem::WarpBase* w : {static_cast<const zem::WarpBase*>(d->m_warp.get()),
                                           static_cast<const zem::WarpBase*>(d->m_cl1_warp.get()),
                                           static_cast<const zem::WarpBase*>(d->m_hl1_warp.get())}) {
                moved += w->is_identity() ? 0 : 1;
            }
            if (moved > best_moved) {
                best_moved = moved;
                best = &p;
            }
        }
        ASSERT_NE(best, nullptr);
        ui().m_apply_preset(best->json, best->name);
        r().m_dirty = true;
        frames(2);
    }
    // Moves the interior points of every grid and records the state as the current item.
    void move_every_grid() {
        int salt = 0;
        for (zem::WarpBase* w : grids()) {
            points p = w->get_points();
            for (std::size_t i = 0; i < p.size(); ++i) {
                if (p[i].movable_x != 0 && p[i].movable_y != 0 && p[i].center == 0) {
                    p[i].dst_x += 0.02f * std::sin(static_cast<float>(3 * i + salt));
                    p[i].dst_y += 0.02f * std::cos(static_cast<float>(5 * i + salt));
                    p[i].pinned = 1;
                }
            }
            w->set_points(p);
            w->update();
            ++salt;
        }
        ui().m_push_history("moved");
    }
    std::array<zem::WarpBase*, 5> grids() {
        return {data().m_warp.get(), data().m_cl1_warp.get(), data().m_cl2_warp.get(), data().m_hl1_warp.get(),
                data().m_hl2_warp.get()};
    }
    std::array<points, 5> all_points() {
        std::array<points, 5> out;
        const auto g = grids();
        for (std::size_t i = 0; i < 5; ++i) {
            out[i] = g[i]->get_points();
        }
        return out;
    }
    std::array<std::string, 5> warp_strings() {
        std::array<std::string, 5> out;
        const auto g = grids();
        for (std::size_t i = 0; i < 5; ++i) {
            out[i] = g[i]->save_to_string();
        }
        return out;
    }
    // A key as the runner passes it on: to the GUI (its X keysym) and to the renderer.
    void key(fenk::gl::dialog_key k, bool down) {
        using K = fenk::gl::dialog_key;
        const unsigned long keysym =
            k == K::control ? 0xffe3ul : (k == K::space ? 0x20ul : 'a' + static_cast<unsigned long>(k));
        m_gui->wnd_proc({.kind = down ? fenk::gl::message_kind::key_down : fenk::gl::message_kind::key_up,
                         .keysym = keysym});
        if (down) {
            r().key_down(k);
        } else {
            r().key_up(k);
        }
    }
    // The keys pressed in order and released in reverse, a frame after each; true when the
    // preview showed the source in any of those frames.
    bool play(const std::vector<fenk::gl::dialog_key>& keys) {
        bool source = false;
        for (const auto k : keys) {
            key(k, true);
            frames(1);
            source = source || r().m_show_unremapped || ui().m_show_unremapped;
        }
        for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
            key(*k, false);
            frames(1);
        }
        frames(1);
        return source;
    }
    static bool same_grids(const std::array<points, 5>& a, const std::array<points, 5>& b) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    static bool same(const points& a, const points& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i].dst_x != b[i].dst_x || a[i].dst_y != b[i].dst_y) {
                return false;
            }
        }
        return true;
    }

};

// Each tool changes exactly the grids it serves, from the current history item.
TEST_F(GridToolsGl, PointToolsChangeTheGridsTheyServe) {
    move_every_grid();
    const auto before = all_points();
    struct Case {
        const char* what;
        std::function<void(WarpType, int, bool, bool, bool)>* tool;
        WarpType type;
        bool link;
        std::array<bool, 5> changed;
    };
    const Case cases[] = {
        {"saturate main, linked", &ui().m_saturate, WarpType::Surface, true, {true, true, true, false, false}},
        {"saturate hl1", &ui().m_saturate, WarpType::Hl1Surface, false, {false, false, false, false, false}},
        {"contrast hl2, linked", &ui().m_contrast, WarpType::Hl2Surface, true, {false, false, false, true, true}},
        {"contrast main, linked", &ui().m_contrast, WarpType::Surface, true, {false, false, false, true, true}},
        {"smooth cl2", &ui().m_smooth, WarpType::Cl2Surface, false, {false, false, true, false, false}},
        {"smooth main, linked", &ui().m_smooth, WarpType::Surface, true, {true, true, true, true, true}},
    };
    for (const auto& c : cases) {
        (*c.tool)(c.type, 60, c.link, false, false);
        const auto after = all_points();
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(!same(before[i], after[i]), c.changed[i]) << c.what << ", grid " << i;
        }
        ui().m_revert_history();
        const auto restored = all_points();
        for (std::size_t i = 0; i < 5; ++i) {
            ASSERT_TRUE(same(before[i], restored[i])) << c.what << ", grid " << i;
        }
    }
}

// A strength slider dragged over one value twice gives the grid of one call, not of two.
TEST_F(GridToolsGl, ToolsStartFromTheCurrentHistoryItem) {
    move_every_grid();
    ui().m_smooth(WarpType::Surface, 50, true, false, false);
    const auto once = all_points();
    ui().m_smooth(WarpType::Surface, 80, true, false, false);
    ui().m_smooth(WarpType::Surface, 50, true, false, false);
    const auto again = all_points();
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(same(once[i], again[i])) << i;
    }
    // Without a history item nothing happens.
    data().m_history.clear();
    ui().m_smooth(WarpType::Surface, 100, true, false, false);
    const auto untouched = all_points();
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(same(once[i], untouched[i])) << i;
    }
}

TEST_F(GridToolsGl, AKindSwitchSizesTheNewGridFromTheOldOne) {
    ui().m_set_rectangular_hue_grid(false);
    data().m_warp->resize(12, 12, false);
    ui().m_set_circular_hue_grid(false);
    int a = 0, b = 0;
    data().m_warp->get_size(a, b);
    EXPECT_EQ(data().m_warp->get_type(), WarpType::Circular);
    EXPECT_EQ((std::pair{a, b}), (std::pair{8, 12}));
    EXPECT_EQ(ui().m_hue_grid_kind, 1);
    // The new grid picks points at the panel's scale, as the old one did.
    ASSERT_GT(ui().m_grid_size.x, 0.0f);
    const auto* generic = dynamic_cast<const zem::GenericWarp*>(data().m_warp.get());
    ASSERT_NE(generic, nullptr);
    EXPECT_FLOAT_EQ(generic->pick_radius(), 12.0f / ui().m_grid_size.x);
}

// The grid-type button asks whether to copy the mappings; Yes switches the kind with the
// grade kept and records one item, Cancel leaves the grid as it was.
TEST_F(GridToolsGl, GridTypeSwitchThroughItsConfirmation) {
    apply_grade();
    ASSERT_EQ(ui().m_hue_grid_kind, 1);
    const auto graded = preview();
    const auto count = ui().m_get_history_labels().size();
    ASSERT_TRUE(click("rect_warp_create"));
    ASSERT_TRUE(click("Cancel"));
    EXPECT_EQ(data().m_warp->get_type(), WarpType::Circular);
    EXPECT_EQ(preview(), graded);
    EXPECT_EQ(ui().m_get_history_labels().size(), count);

    ASSERT_TRUE(click("rect_warp_create"));
    ASSERT_TRUE(click("Yes"));
    EXPECT_EQ(data().m_warp->get_type(), WarpType::Surface);
    EXPECT_EQ(ui().m_hue_grid_kind, 0);
    const auto labels = ui().m_get_history_labels();
    ASSERT_EQ(labels.size(), count + 1);
    EXPECT_EQ(labels.back().rfind("Change grid type to Square (", 0), 0u) << labels.back();
    EXPECT_FALSE(data().m_warp->is_identity()) << "the mappings were copied";
    EXPECT_LE(max_difference(preview(), expected_preview()), 3);
    // Without the copy the new grid starts at rest.
    ui().m_revert_history();  // back to the item found before the switch
    ui().m_undo();
    r().m_dirty = true;
    frames(2);
    ASSERT_EQ(data().m_warp->get_type(), WarpType::Circular);
    EXPECT_EQ(preview(), graded);
    ASSERT_TRUE(click("rect_warp_create"));
    ASSERT_TRUE(click("No"));
    EXPECT_EQ(data().m_warp->get_type(), WarpType::Surface);
    EXPECT_TRUE(data().m_warp->is_identity());
    EXPECT_LE(max_difference(preview(), expected_preview()), 3);
    frames(2);
    EXPECT_TRUE(drawn("circle_warp_create"));
}

// Smooth from the context menu: the preview follows the slider, Save records one item,
// Cancel brings the preview back exactly.
TEST_F(GridToolsGl, SmoothPopupSavesOneItemAndCancelRestoresThePreview) {
    apply_grade();
    const auto graded = preview();
    const auto labels_before = ui().m_get_history_labels().size();

    ASSERT_TRUE(click("grid_options_0"));
    EXPECT_TRUE(ui().m_popup_open_flags[0]);
    ASSERT_TRUE(click("Smooth points"));
    EXPECT_TRUE(ui().m_popup_open_flags[3]);
    EXPECT_FALSE(ui().m_popup_open_flags[1]);
    ASSERT_TRUE(click("Only selected points"));  // the popup's own filter; no selection: no change
    ASSERT_TRUE(click("Only pinned points"));
    ASSERT_TRUE(click("Strength"));
    const int strength = zem::grid_tool_state().smooth.strength;
    EXPECT_GT(strength, 20);
    const auto smoothed = preview();
    EXPECT_GT(max_difference(graded, smoothed), 2);
    EXPECT_LE(max_difference(smoothed, expected_preview()), 3);
    ASSERT_TRUE(click("Cancel"));
    EXPECT_FALSE(ui().m_popup_open_flags[3]);
    EXPECT_EQ(preview(), graded);
    EXPECT_EQ(ui().m_get_history_labels().size(), labels_before);
    EXPECT_EQ(zem::grid_tool_state().smooth.strength, 0);

    ASSERT_TRUE(click("grid_options_0"));
    ASSERT_TRUE(click("Smooth points"));
    ASSERT_TRUE(click("Strength"));
    ASSERT_TRUE(click("Save"));
    const auto labels = ui().m_get_history_labels();
    ASSERT_EQ(labels.size(), labels_before + 1);
    EXPECT_EQ(labels.back().rfind("Smooth points (", 0), 0u) << labels.back();
    EXPECT_GT(max_difference(graded, preview()), 2);
}

// The hue shift reaches the preview and the grade's record alike, and the preview agrees
// with the CPU evaluator of the record.
TEST_F(GridToolsGl, HueShiftMovesThePreviewAndTheGradeAlike) {
    apply_grade();
    const auto graded = preview();
    ASSERT_TRUE(click("Hue shift"));
    const float shift = ui().get_color_transform()->m_angle_shift;
    EXPECT_EQ(data().m_warp_data->angle_shift, shift);
    EXPECT_NE(shift, 0.125f);
    const auto shifted = preview();
    EXPECT_GT(max_difference(graded, shifted), 2);
    EXPECT_LE(max_difference(shifted, expected_preview()), 3);

    const bool smooth = data().m_warp_data->smooth_saturation != 0;
    ASSERT_TRUE(click("Tone down saturation"));
    EXPECT_EQ(data().m_warp_data->smooth_saturation != 0, !smooth);
    EXPECT_EQ(ui().get_color_transform()->m_smooth_saturation, !smooth);
    EXPECT_LE(max_difference(preview(), expected_preview()), 3);
}

// The size list offers 8 and 12 only; a grid resized to 12 is one history item, the preview
// follows the grade, and the grade applies.
TEST_F(GridToolsGl, ResizeTo12AppliesAndTheListOffersNo16) {
    apply_grade();
    ASSERT_TRUE(click("resize_warp"));
    EXPECT_TRUE(ui().m_popup_open_flags[5]);
    ASSERT_TRUE(click("new_grid_size"));
    bool any_16 = false;
    for (const auto& item : ui().drawn_items()) {
        any_16 = any_16 || item.label.rfind("16", 0) == 0 || item.label.rfind("32", 0) == 0;
    }
    EXPECT_FALSE(any_16);
    EXPECT_TRUE(drawn("8 (Current size)"));
    ASSERT_TRUE(click("12"));
    ASSERT_TRUE(click("Resize"));
    int a = 0, b = 0;
    data().m_warp->get_size(a, b);
    EXPECT_EQ(b, 12);
    const auto labels = ui().m_get_history_labels();
    EXPECT_EQ(labels.back().rfind("Change Grid Size (", 0), 0u) << labels.back();
    EXPECT_LE(max_difference(preview(), expected_preview()), 3);
    ASSERT_TRUE(click("Apply changes"));
    EXPECT_EQ(r().m_result, 1);
}

// A grade whose main grid could not be stored is not applied: the editor stays open and
// says which grid is too large.
TEST_F(GridToolsGl, AnApplyThatCannotBeStoredIsRefusedInTheEditor) {
    ui().m_set_rectangular_hue_grid(false);
    data().m_warp->resize(10, 16, false);
    ASSERT_TRUE(click("Apply changes"));
    EXPECT_EQ(r().m_result, 0);
    const auto notes = r().query("notifications");
    ASSERT_TRUE(notes.has_value());
    EXPECT_NE(notes->find("HUE / SATURATION grid (10 x 16 cells)"), std::string::npos) << *notes;
    // Made smaller, it applies.
    data().m_warp->resize(8, 8, false);
    ASSERT_TRUE(click("Apply changes"));
    EXPECT_EQ(r().m_result, 1);
}

// While a tool's popup is open the editor's keys do nothing behind it: Control+Z does not undo
// the state the tool works on, A, S and D keep the page, B, W and X the view. Save then records
// one item holding what the preview showed, on a linear history; Cancel records none.
TEST_F(GridToolsGl, AnOpenToolPopupHoldsTheEditorsKeys) {
    using K = fenk::gl::dialog_key;
    struct tool {
        const char* name;
        std::uint32_t page;
        const char* menu;    // the option icon whose menu offers the tool, or none
        const char* opener;  // the menu entry or button that opens the popup
        const char* slider;  // pressed right of its frame's centre to change the grid, or none
        const char* save;
    };
    const tool tools[] = {
        {"Smooth", 0, "grid_options_0", "Smooth points", "Strength", "Save"},
        {"Saturate", 0, "grid_options_0", "Saturate points", "Strength", "Save"},
        {"Rotate", 0, "grid_options_0", "Rotate points", "Grid rotation", "Save"},
        {"Contrast", 2, "grid_options_3", "Adjust Contrast", "Strength", "Save"},
        {"Change Grid Size", 1, nullptr, "resize_warp", nullptr, "Resize"},
    };
    struct chord {
        const char* name;
        std::vector<K> keys;  // pressed in order, released in reverse
    };
    const chord chords[] = {{"Control+Z", {K::control, K::z}}, {"A", {K::a}}, {"S", {K::s}}, {"D", {K::d}},
                            {"B", {K::b}},   {"W", {K::w}},    {"X", {K::x}}};
    auto open = [&](const tool& t) {
        ui().m_grid_mode = t.page;
        frames(2);
        if (t.menu != nullptr && !click(t.menu)) {
            return false;
        }
        if (!click(t.opener)) {
            return false;
        }
        if (t.slider != nullptr) {
            const auto& items = ui().drawn_items();
            const auto found = std::find_if(items.rbegin(), items.rend(),
                                            [&](const zem::DrawnItem& i) { return i.label == t.slider; });
            if (found == items.rend()) {
                ADD_FAILURE() << t.slider << " not drawn";
                return false;
            }
            // The item holds the frame and the label after it.
            editor_gl_fixture::click({found->min.x + 0.45f * (found->max.x - found->min.x),
                                      (found->min.y + found->max.y) / 2.0f});
            frames(2);
        }
        return ui().popup_open();
    };
    apply_grade();
    for (const tool& t : tools) {
        for (const chord& c : chords) {
            SCOPED_TRACE(std::string(t.name) + " popup, " + c.name);
            ui().m_zoom = 0.25f;
            const bool adjust = ui().m_show_adjust;
            const auto grids_before = all_points();
            ASSERT_TRUE(open(t));
            if (t.slider != nullptr) {
                EXPECT_FALSE(same_grids(all_points(), grids_before)) << "the tool changed no grid";
            }
            const auto labels = ui().m_get_history_labels();
            const auto tooled = all_points();
            const auto shown = preview();
            play(c.keys);
            EXPECT_TRUE(ui().popup_open());
            EXPECT_EQ(ui().m_grid_mode, t.page);
            EXPECT_TRUE(same_grids(all_points(), tooled));
            EXPECT_FALSE(r().m_show_unremapped);
            EXPECT_EQ(ui().m_show_adjust, adjust);
            EXPECT_EQ(ui().m_zoom, 0.25f);
            ASSERT_TRUE(click(t.save));
            EXPECT_FALSE(ui().popup_open());
            const auto saved = ui().m_get_history_labels();
            ASSERT_EQ(saved.size(), labels.size() + 1);
            EXPECT_TRUE(std::equal(labels.begin(), labels.end(), saved.begin()));
            EXPECT_EQ(ui().m_get_history_index(), 0u) << "the item saved is the newest, and the current one";
            if (t.slider != nullptr) {
                EXPECT_TRUE(same_grids(all_points(), tooled));
                EXPECT_EQ(preview(), shown);
            }
        }
        SCOPED_TRACE(std::string(t.name) + " popup, every key, Cancel");
        const auto labels = ui().m_get_history_labels();
        const auto grids_before = all_points();
        ASSERT_TRUE(open(t));
        for (const chord& c : chords) {
            play(c.keys);
        }
        EXPECT_TRUE(ui().popup_open());
        ASSERT_TRUE(click("Cancel"));
        EXPECT_FALSE(ui().popup_open());
        EXPECT_EQ(ui().m_get_history_labels(), labels);
        EXPECT_TRUE(same_grids(all_points(), grids_before));
        EXPECT_EQ(ui().m_grid_mode, t.page);
    }
    // Closed, the keys are the editor's again.
    play({K::a});
    EXPECT_EQ(ui().m_grid_mode, 0u);
}

// While any question the editor asks is open (both Reset All confirmations, the grid-type
// question, the grid's menu, Change Grid Size, a tool's popup), the editor's keys do nothing
// behind it: Control+Z, A, S, D, B, W and Space leave the history, the grids, the page, the
// source view, the bypasses and the Adjust window as they were. A page key held when the
// question opens does not act on its release either. The question's own button still
// answers, with one history item.
TEST_F(GridToolsGl, AnOpenQuestionHoldsTheEditorsKeys) {
    using K = fenk::gl::dialog_key;
    struct question {
        const char* name;
        std::uint32_t page;
        bool buttons_in_adjust;            // the older place of the buttons: Reset All in Adjust
        std::vector<const char*> openers;  // clicked in order
        const char* answer;                // the question's own button
        const char* recorded;              // the history label the answer records
    };
    const question questions[] = {
        {"Reset All", 0, false, {"Reset All"}, "Yes", "Reset all"},
        {"the grid-type question", 0, false, {"rect_warp_create"}, "No", "Change grid type to Square"},
        {"the grid's menu", 0, false, {"grid_options_0"}, "Reset grid", "Reset grid"},
        {"Change Grid Size", 1, false, {"resize_warp"}, "Resize", "Change Grid Size"},
        {"Saturate", 0, false, {"grid_options_0", "Saturate points"}, "Save", "Saturate points"},
        {"Reset All of the Adjust window", 2, true, {"Reset All"}, "Yes", "Reset all"},
    };
    const std::pair<const char*, std::vector<K>> chords[] = {
        {"Control+Z", {K::control, K::z}}, {"A", {K::a}}, {"S", {K::s}},         {"D", {K::d}},
        {"B", {K::b}},                     {"W", {K::w}}, {"Space", {K::space}},
    };
    std::filesystem::create_directories(std::filesystem::path(zem::zem_config_path()).parent_path());
    apply_grade();
    for (const question& q : questions) {
        SCOPED_TRACE(q.name);
        zem::Config config;
        config.old_button_pos = q.buttons_in_adjust;
        zem::save_zem_config(config);
        ui().load_settings(static_cast<int>(DrawMode::Window));
        ui().m_show_adjust = true;
        ui().m_grid_mode = q.page;
        move_every_grid();  // something for Control+Z to undo
        frames(2);
        const auto labels = ui().m_get_history_labels();
        const unsigned index = ui().m_get_history_index();
        const auto grids_before = all_points();
        const std::array<bool, 3> bypass = {ui().m_bypass_hue_sat_flag, ui().m_bypass_lum_sat_flag,
                                            ui().m_bypass_hue_lum_flag};
        // Held from before the question.
        const K held = q.page == 2 ? K::a : K::d;
        key(held, true);
        frames(1);
        for (const char* opener : q.openers) {
            ASSERT_TRUE(click(opener));
        }
        ASSERT_TRUE(ui().popup_open());
        key(held, false);
        frames(2);
        EXPECT_EQ(ui().m_grid_mode, q.page) << "the page key held from before acted on its release";
        for (const auto& [name, keys] : chords) {
            SCOPED_TRACE(name);
            EXPECT_FALSE(play(keys)) << "the preview showed the source";
            EXPECT_TRUE(ui().popup_open());
            EXPECT_EQ(ui().m_grid_mode, q.page);
            EXPECT_EQ(ui().m_get_history_labels(), labels);
            EXPECT_EQ(ui().m_get_history_index(), index);
            EXPECT_TRUE(same_grids(all_points(), grids_before));
            EXPECT_FALSE(r().m_show_unremapped);
            EXPECT_EQ((std::array<bool, 3>{ui().m_bypass_hue_sat_flag, ui().m_bypass_lum_sat_flag,
                                           ui().m_bypass_hue_lum_flag}),
                      bypass);
            EXPECT_TRUE(ui().m_show_adjust);
        }
        ASSERT_TRUE(click(q.answer));
        EXPECT_FALSE(ui().popup_open()) << "answered";
        const auto answered = ui().m_get_history_labels();
        ASSERT_EQ(answered.size(), labels.size() + 1);
        EXPECT_EQ(answered.back().rfind(q.recorded, 0), 0u) << answered.back();
        // Closed, the keys are the editor's again.
        play({q.page == 1 ? K::a : K::s});
        EXPECT_NE(ui().m_grid_mode, q.page);
    }
    zem::save_zem_config(zem::Config{});
}

// The context menu on a hue/luminosity grid offers contrast, not saturation; the Contrast
// popup raises its own flag only.
TEST_F(GridToolsGl, ContextMenuOfAHueLuminosityGrid) {
    ui().m_grid_mode = 2;
    frames(2);
    ASSERT_TRUE(click("grid_options_3"));
    EXPECT_EQ(ui().m_popup_grid, 3);
    EXPECT_TRUE(drawn("Adjust Contrast"));
    EXPECT_FALSE(drawn("Saturate points"));
    EXPECT_FALSE(drawn("Rotate points"));
    ASSERT_TRUE(click("Adjust Contrast"));
    EXPECT_TRUE(ui().m_popup_open_flags[2]);
    EXPECT_FALSE(ui().m_popup_open_flags[0]);
    EXPECT_TRUE(drawn("Link LUMA grids"));
    ASSERT_TRUE(click("Cancel"));
    EXPECT_FALSE(ui().m_popup_open_flags[2]);
}

// On the luminosity pages a right click serves the grid under the pointer, whichever grid an
// option icon chose before: the menu names that grid, offers its tools and its selection, and
// "Reset grid" resets that grid alone.
TEST_F(GridToolsGl, TheContextMenuServesTheGridUnderThePointer) {
    struct Case {
        std::uint32_t page;
        int grid;
        const char* heading;
        const char* tool;
    };
    const Case cases[] = {
        {1, 1, "first LUMINOSITY / SATURATION grid", "Saturate points"},
        {1, 2, "second LUMINOSITY / SATURATION grid", "Saturate points"},
        {2, 3, "first HUE / LUMINOSITY grid", "Adjust Contrast"},
        {2, 4, "second HUE / LUMINOSITY grid", "Adjust Contrast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heading);
        move_every_grid();
        // Every point of the main grid selected: its count is not the shown grid's.
        ui().m_select_all(WarpType::Surface);
        ui().m_popup_grid = 0;
        ui().m_grid_mode = c.page;
        frames(2);
        const auto before = all_points();
        const auto at = r().locate("grid:" + std::to_string(c.grid) + ":0.5:0.5");
        ASSERT_TRUE(at.has_value());
        editor_gl_fixture::click(glm::vec2(static_cast<float>(at->first), static_cast<float>(at->second)), 1);
        frames(2);
        EXPECT_EQ(ui().m_popup_grid, c.grid);
        EXPECT_TRUE(drawn(c.heading));
        EXPECT_TRUE(drawn(c.tool));
        EXPECT_FALSE(drawn("Rotate points"));
        EXPECT_FALSE(drawn("Reset selected points"));
        ASSERT_TRUE(click("Reset grid"));
        EXPECT_FALSE(ui().m_popup_open_flags[0]);
        const auto after = all_points();
        for (int g = 0; g < 5; ++g) {
            const auto i = static_cast<std::size_t>(g);
            if (g == c.grid) {
                EXPECT_TRUE(grids()[i]->is_identity()) << "grid " << g;
            } else {
                EXPECT_TRUE(same(after[i], before[i])) << "grid " << g;
            }
        }
        EXPECT_EQ(ui().m_get_history_labels().back().rfind("Reset grid (", 0), 0u);
        ui().m_select_none(WarpType::Surface);
    }
}

// A menu left open while the page changes serves the new page's first grid, never one that
// is no longer on screen.
TEST_F(GridToolsGl, AContextMenuOfAnotherPageServesTheShownPage) {
    ui().m_grid_mode = 0;
    frames(2);
    ASSERT_TRUE(click("grid_options_0"));
    EXPECT_EQ(ui().m_popup_grid, 0);
    ui().m_grid_mode = 2;
    frames(2);
    EXPECT_EQ(ui().m_popup_grid, 3);
    EXPECT_TRUE(drawn("first HUE / LUMINOSITY grid"));
    EXPECT_FALSE(drawn("Saturate points"));
}

// Saturate and Rotate raise their own flags; the rotation is offered on the circular main
// grid, and Cancel puts the grid back.
TEST_F(GridToolsGl, SaturateAndRotatePopupsOnTheMainGrid) {
    apply_grade();
    const auto graded = preview();
    ASSERT_TRUE(click("grid_options_0"));
    EXPECT_TRUE(drawn("Saturate points"));
    EXPECT_TRUE(drawn("Rotate points"));
    EXPECT_FALSE(drawn("Adjust Contrast"));
    ASSERT_TRUE(click("Saturate points"));
    EXPECT_TRUE(ui().m_popup_open_flags[1]);
    EXPECT_FALSE(ui().m_popup_open_flags[3]);
    EXPECT_FALSE(drawn("Link LUMA grids"));  // not on the main grid
    ASSERT_TRUE(click("Cancel"));
    EXPECT_FALSE(ui().m_popup_open_flags[1]);

    std::vector<float> turns;
    const auto rotate = ui().m_rotate_grid;
    ui().m_rotate_grid = [&](float angle, bool selected, bool pinned) {
        turns.push_back(angle);
        rotate(angle, selected, pinned);
    };
    ASSERT_TRUE(click("grid_options_0"));
    ASSERT_TRUE(click("Rotate points"));
    EXPECT_TRUE(ui().m_popup_open_flags[4]);
    const auto found = std::find_if(ui().drawn_items().rbegin(), ui().drawn_items().rend(),
                                    [](const zem::DrawnItem& i) { return i.label == "Grid rotation"; });
    ASSERT_NE(found, ui().drawn_items().rend());
    const zem::DrawnItem slider = *found;
    // Press right of the frame's centre (the label follows the frame): one rotation.
    using fenk::gl::message_kind;
    const int x = static_cast<int>(slider.min.x + 0.45f * (slider.max.x - slider.min.x));
    const int y = static_cast<int>((slider.min.y + slider.max.y) / 2.0f);
    m_gui->wnd_proc({.kind = message_kind::mouse_move, .x = x, .y = y});
    frames(1);
    m_gui->wnd_proc({.kind = message_kind::button_down, .x = x, .y = y, .button = 0});
    frames(1);
    m_gui->wnd_proc({.kind = message_kind::button_up, .x = x, .y = y, .button = 0});
    frames(3);
    ASSERT_EQ(turns.size(), 1u) << "slider " << slider.min.x << "," << slider.min.y << " - " << slider.max.x << ","
                                << slider.max.y << " pressed at " << x << "," << y;
    EXPECT_GT(turns[0], 0.0f);
    EXPECT_NEAR(turns[0], zem::grid_tool_state().rotate.angle, 1e-6f);
    EXPECT_GT(max_difference(preview(), graded), 2);
    ASSERT_TRUE(click("Cancel"));
    EXPECT_FALSE(ui().m_popup_open_flags[4]);
    EXPECT_EQ(zem::grid_tool_state().rotate.angle, 0.0f);
    EXPECT_EQ(preview(), graded);
}

// An imported .cube is the current history item: the Smooth popup works from it and its
// Cancel goes back to it, so the imported look survives a smoothing that was cancelled.
TEST_F(GridToolsGl, SmoothCancelAfterACubeImportKeepsTheImport) {
    // A 17-point table that swaps red and green.
    constexpr unsigned n = 17;
    std::vector<float> table;
    for (unsigned b = 0; b < n; ++b) {
        for (unsigned g = 0; g < n; ++g) {
            for (unsigned red = 0; red < n; ++red) {
                const float d = static_cast<float>(n - 1);
                table.insert(table.end(), {static_cast<float>(g) / d, static_cast<float>(red) / d,
                                           static_cast<float>(b) / d});
            }
        }
    }
    const auto path = std::filesystem::path(::testing::TempDir()) / "grid-tools-swap.cube";
    ASSERT_TRUE(Lut::write_cube(table.data(), n, path.string(), 3, "swap"));

    const auto at_rest = preview();
    const auto history = ui().m_get_history_labels().size();
    ASSERT_TRUE(r().import_lut(path.string()));
    frames(2);
    const auto strings = warp_strings();
    const auto imported_points = all_points();
    const auto imported = preview();
    ASSERT_GT(max_difference(at_rest, imported), 2) << "the import changes the preview";
    ASSERT_EQ(ui().m_get_history_labels().size(), history + 1);

    ASSERT_TRUE(click("grid_options_0"));
    ASSERT_TRUE(click("Smooth points"));
    EXPECT_TRUE(ui().m_popup_open_flags[3]);
    if (zem::grid_tool_state().smooth.only_pinned) {
        ASSERT_TRUE(click("Only pinned points"));  // every point, pinned or not
    }
    ASSERT_TRUE(click("Strength"));
    EXPECT_NE(warp_strings(), strings) << "smoothing moves the imported grids";
    ASSERT_TRUE(click("Cancel"));
    EXPECT_FALSE(ui().m_popup_open_flags[3]);
    EXPECT_EQ(preview(), imported);
    // A restore pairs each second grid's own hue with the first grid's (a header value the
    // evaluators derive anyway); the grids' points and every other string stay byte for byte.
    const auto restored = warp_strings();
    for (const std::size_t i : {0u, 1u, 3u}) {
        EXPECT_EQ(restored[i], strings[i]) << "grid " << i;
    }
    const auto restored_points = all_points();
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(same(restored_points[i], imported_points[i])) << "grid " << i;
    }
    const auto labels = ui().m_get_history_labels();
    ASSERT_EQ(labels.size(), history + 1);
    EXPECT_EQ(labels.back().rfind("Import 3D LUT (", 0), 0u) << labels.back();
}

} // namespace

// A right click on the grid while a tool popup is open is not the grid's: the popup stays
// with its live edit, and its Save still gives one history item, its Cancel none.
TEST_F(GridToolsGl, ARightClickOnTheGridLeavesAnOpenToolPopupOpen) {
    struct Case {
        const char* title;
        int request;  // of m_tool_requests: 0 Rotate, 1 Smooth, 2 Contrast, 3 Saturate
        int flag;     // of m_popup_open_flags
        int grid;
        const char* slider;
        const char* label;
    };
    const Case cases[] = {
        {"Smooth", 1, 3, 0, "Strength", "Smooth points ("},
        {"Saturate", 3, 1, 1, "Strength", "Saturate points ("},
        {"Contrast", 2, 2, 3, "Strength", "Adjust contrast ("},
        {"Rotate", 0, 4, 0, "Grid rotation", "Rotate points ("},
    };
    apply_grade();
    // The preset pins none of the main grid's points: the rotation turns them all.
    zem::grid_tool_state().rotate.set_only_pinned(false);
    for (const Case& c : cases) {
        for (const bool save : {true, false}) {
            SCOPED_TRACE(std::string(c.title) + (save ? " Save" : " Cancel"));
            ui().m_grid_mode = zem::page_of_grid(c.grid);
            ui().m_popup_grid = c.grid;
            frames(2);
            const auto before = all_points();
            const auto items = ui().m_get_history_labels().size();
            ui().m_tool_requests[static_cast<std::size_t>(c.request)] = true;
            frames(3);
            ASSERT_TRUE(ui().m_popup_open_flags[static_cast<std::size_t>(c.flag)]);
            // Half way along the item, label included: well right of the middle of the slider,
            // where a signed one rests.
            const zem::DrawnItem* slider = nullptr;
            for (const auto& item : ui().drawn_items()) {
                slider = item.label == c.slider ? &item : slider;
            }
            ASSERT_NE(slider, nullptr);
            editor_gl_fixture::click(glm::vec2(slider->min.x + 0.5f * (slider->max.x - slider->min.x),
                                               (slider->min.y + slider->max.y) / 2.0f));
            frames(1);
            const auto edited = all_points();
            EXPECT_FALSE(same(edited[static_cast<std::size_t>(c.grid)], before[static_cast<std::size_t>(c.grid)]));

            const auto at = r().locate("grid:" + std::to_string(c.grid) + ":0.3:0.5");
            ASSERT_TRUE(at.has_value());
            editor_gl_fixture::click(glm::vec2(static_cast<float>(at->first), static_cast<float>(at->second)), 1);
            frames(2);
            EXPECT_TRUE(ui().m_popup_open_flags[static_cast<std::size_t>(c.flag)]) << "the popup stays";
            EXPECT_FALSE(ui().m_popup_open_flags[0]) << "no grid menu";
            EXPECT_TRUE(same(all_points()[static_cast<std::size_t>(c.grid)], edited[static_cast<std::size_t>(c.grid)]));

            ASSERT_TRUE(click(save ? "Save" : "Cancel"));
            EXPECT_FALSE(ui().m_popup_open_flags[static_cast<std::size_t>(c.flag)]);
            const auto labels = ui().m_get_history_labels();
            if (save) {
                ASSERT_EQ(labels.size(), items + 1);
                EXPECT_EQ(labels.back().rfind(c.label, 0), 0u) << labels.back();
            } else {
                EXPECT_EQ(labels.size(), items);
                EXPECT_TRUE(same(all_points()[static_cast<std::size_t>(c.grid)], before[static_cast<std::size_t>(c.grid)]));
            }
        }
    }
}

// A right click on a floating window that lies over the grid is the window's: no grid menu.
TEST_F(GridToolsGl, ARightClickOnAWindowOverTheGridOpensNoGridMenu) {
    ui().m_show_settings = true;
    frames(3);
    const auto rect = r().query("window:Huevane | Settings");
    ASSERT_TRUE(rect.has_value());
    float x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(rect->c_str(), "%f,%f,%f,%f", &x, &y, &w, &h), 4) << *rect;
    // A point of the window inside the grid area.
    const glm::vec2 lo = ui().m_grid_origin, hi = lo + ui().m_grid_size - glm::vec2(16.0f);
    const glm::vec2 p((std::max(x, lo.x) + std::min(x + w, hi.x)) / 2.0f, (std::max(y, lo.y) + std::min(y + h, hi.y)) / 2.0f);
    ASSERT_TRUE(p.x > x && p.x < x + w && p.y > y && p.y < y + h && p.x > lo.x && p.x < hi.x && p.y > lo.y &&
                p.y < hi.y)
        << "the Settings window does not cover the grid: " << *rect;
    editor_gl_fixture::click(p, 1);
    frames(2);
    EXPECT_FALSE(ui().m_popup_open_flags[0]);
    EXPECT_FALSE(drawn("Reset grid"));
    // Beside the window the grid's menu opens as before.
    ui().m_show_settings = false;
    frames(2);
    editor_gl_fixture::click(p, 1);
    frames(2);
    EXPECT_TRUE(ui().m_popup_open_flags[0]);
}
