// The pointer on the preview with headless GUI frames: a click grabs the grid point of the
// colour under it, zoomed or panned or not, and the history answers through the UI's
// callbacks, the Edit menu and Control+Z.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <imgui.h>

#include <array>
#include <cmath>
#include <tuple>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gl/framebuffer.h"
#include "gl/imgui_context.h"
#include "src/editor/color_dist_graph.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/warp_renderer.h"
#include "src/eval/opengl_bridge.h"
#include "src/history.h"
#include "src/presets.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "tests/src/editor/editor_gl_fixture.h"

namespace {

using fenk::gl::dialog_key;
using zem::DialogRenderer;
using zem::DrawMode;

// The framebuffer is 800 by 500, larger than in the editor test.
constexpr int W = 800;
constexpr int H = 500;
constexpr unsigned IW = huevane::test::quadrant_width;
constexpr unsigned IH = huevane::test::quadrant_height;

using huevane::test::quadrant_image;
using huevane::test::rgb;
// Quadrants of the test image as a person sees it: top left, top right, bottom left, bottom right.
constexpr const std::array<rgb, 4>& quadrants = huevane::test::quadrant_colours;

class EditorGridGl : public huevane::test::editor_gl_fixture {
protected:
    EditorGridGl() : editor_gl_fixture(W, H, "editor_grid_test") {}

    DialogRenderer& start() {
        EXPECT_TRUE(start_editor(quadrant_image(), IW, IH, [](DialogRenderer& r) {
            // The floating Adjust window would cover the image these tests click and read.
            r.m_ui.m_show_adjust = false;
        }));
        return *m_renderer;
    }

    // Returns the window position of the item with this label, if there is one.
    std::optional<glm::vec2> item(const std::string& label) { return item_at(label); }

    // Where the preview shows texture coordinates uv (rows bottom first), through the shown
    // rectangle.
    glm::vec2 window_of_uv(glm::vec2 uv) {
        const DialogRenderer& r = *m_renderer;
        // Normalises uv within the shown rectangle and scales it onto the on-screen image. With
        // the whole image shown, from (0, 1) to (1, 0), uv (0.25, 0.75) gives f = (0.25, 0.25), a
        // quarter in from image_min on each axis.
        const glm::vec2 f = (uv - r.m_uv_min) / (r.m_uv_max - r.m_uv_min);
        return r.m_ui.image_min() + f * (r.m_ui.image_max() - r.m_ui.image_min());
    }

    // The main grid's point for a quadrant's colour.
    unsigned point_of(const rgb& c) {
        const glm::vec3 colour = glm::vec3(c[0], c[1], c[2]) / 255.0f;
        // The colour is scaled to 0..1, mapped into the main grid, and the index of the nearest
        // point is returned.
        return m_renderer->m_remap_data->m_warp->get_nearest_point_index(m_renderer->m_ui.m_color_to_grid(colour));
    }

    // Clicks each quadrant at a point that the current zoom shows and checks what it grabs.
    void click_each_quadrant(const std::string& when) {
        // For each quadrant it checks that the colour on screen is right, that the press starts a
        // colour drag on grid 0 and the release ends it, that exactly the colour's point is
        // selected, and that one history item is added. Four distinct points must be grabbed.
        DialogRenderer& r = *m_renderer;
        std::set<unsigned> grabbed;
        for (std::size_t q = 0; q < 4; ++q) {
            // Inside the quadrant, three texels from the middle of the image (where a zoomed
            // view moves things most); texture v counts from the bottom row.
            const glm::vec2 uv{q % 2 == 0 ? 0.45f : 0.55f, q < 2 ? 0.55f : 0.45f};
            const glm::vec2 p = window_of_uv(uv);
            const std::string what = when + " quadrant " + std::to_string(q);
            ASSERT_GT(p.x, r.m_ui.image_min().x) << what;
            ASSERT_LT(p.x, r.m_ui.image_max().x) << what;
            const rgb shown = screen(p);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(shown[k], quadrants[q][k], 2) << what << ": the preview shows the quadrant there";
            }
            // The history size before the click, so exactly one new item can be checked.
            const std::size_t items = r.m_remap_data->m_history.size();
            move(p);
            press(p);
            EXPECT_TRUE(r.m_color_drag[0]) << what;
            EXPECT_TRUE(r.m_dragging[0]) << what;
            release(p);
            EXPECT_FALSE(r.m_color_drag[0]) << what;
            const auto selection = r.m_remap_data->m_warp->get_selection();
            const unsigned expected = point_of(quadrants[q]);
            EXPECT_EQ(selection, std::set<int>{static_cast<int>(expected)}) << what;
            grabbed.insert(expected);
            ASSERT_EQ(r.m_remap_data->m_history.size(), items + 1) << what;
            EXPECT_EQ(r.m_remap_data->m_history.back()->label, "HUE/SAT Mouse Action");
        }
        EXPECT_EQ(grabbed.size(), 4u) << when << ": four colours, four points";
    }

};

TEST_F(EditorGridGl, AClickGrabsTheQuadrantsPointAlsoZoomedAndPanned) {
    DialogRenderer& r = start();
    ASSERT_GT(r.m_ui.image_max().x, r.m_ui.image_min().x) << "the preview is drawn";
    click_each_quadrant("whole image");

    // Zoom in over the image's centre with Shift and the wheel, then pan with the middle button.
    const glm::vec2 centre = (r.m_ui.image_min() + r.m_ui.image_max()) * 0.5f;
    // The zoom needs the pointer to hover the image; Shift with eight wheel steps brings the zoom
    // to 0.3.
    move(centre);
    ASSERT_TRUE(r.m_ui.m_image_hovered);
    r.key_down(dialog_key::shift);
    for (int i = 0; i < 8; ++i) {
        r.mouse_wheel(120, 120);
        frames(1);
    }
    r.key_up(dialog_key::shift);
    EXPECT_NEAR(r.m_ui.m_zoom, 0.3f, 1e-5f);
    // Button 2 pans.
    press(centre, 2);
    ASSERT_TRUE(r.m_panning);
    // Far enough to reach the right and top edges: the middle of the image is then shown
    // well left of and below the middle of the view.
    move(centre + glm::vec2(-100.0f, 100.0f));
    move(centre + glm::vec2(-200.0f, 200.0f));
    release(centre + glm::vec2(-200.0f, 200.0f), 2);
    EXPECT_FALSE(r.m_panning);
    frames(2);
    // After the pan the view runs from u 0.4 to 1 and from v 1 down to 0.4, which reaches the
    // right and top edges.
    EXPECT_NEAR(r.m_uv_min.x, 0.4f, 1e-4f);
    EXPECT_NEAR(r.m_uv_max.x, 1.0f, 1e-4f);
    EXPECT_NEAR(r.m_uv_min.y, 1.0f, 1e-4f);
    EXPECT_NEAR(r.m_uv_max.y, 0.4f, 1e-4f);
    click_each_quadrant("zoomed and panned");

    // X shows the whole image again, and clicks still grab their colours.
    r.key_down(dialog_key::x);
    frames(2);
    EXPECT_EQ(r.m_uv_min, glm::vec2(0.0f, 1.0f));
    EXPECT_EQ(r.m_uv_max, glm::vec2(1.0f, 0.0f));
    click_each_quadrant("after X");
}

TEST_F(EditorGridGl, AnImageDragMovesThePointWithThePointer) {
    DialogRenderer& r = start();
    const glm::vec2 p = window_of_uv({0.35f, 0.65f});  // the red quadrant
    const unsigned i = point_of(quadrants[0]);
    const auto& points = r.m_remap_data->m_warp->get_points();
    const glm::vec2 before{points[i].dst_x, points[i].dst_y};
    move(p);
    press(p);
    move(p + glm::vec2(15.0f, 0.0f));
    move(p + glm::vec2(30.0f, -12.0f));
    release(p + glm::vec2(30.0f, -12.0f));
    // The point moves by the pointer's pixel offset divided by the grid size less 36 on each axis:
    // 30 pixels across gives 30/span. An upward pointer move of 12 pixels gives a negative dy.
    const float span = r.m_ui.m_grid_size.x - 36.0f;
    ASSERT_GT(span, 0.0f);
    const glm::vec2 after{points[i].dst_x, points[i].dst_y};
    EXPECT_NEAR(after.x - before.x, 30.0f / span, 1e-4f);
    EXPECT_NEAR(after.y - before.y, -12.0f / (r.m_ui.m_grid_size.y - 36.0f), 1e-4f);
    frames(2);
    EXPECT_TRUE(r.m_frame_display.shows_result()) << "the grade moved";

    // Control+Z takes it back; Z alone does not.
    r.key_down(dialog_key::z);
    r.key_up(dialog_key::z);
    EXPECT_EQ(r.m_remap_data->m_history_index, 1);
    r.key_down(dialog_key::control);
    r.key_down(dialog_key::z);
    r.key_up(dialog_key::z);
    r.key_up(dialog_key::control);
    EXPECT_EQ(r.m_remap_data->m_history_index, 0);
    EXPECT_EQ((glm::vec2{points[i].dst_x, points[i].dst_y}), before);
    frames(2);
    EXPECT_FALSE(r.m_frame_display.shows_result()) << "every grid at rest again";
}

TEST_F(EditorGridGl, HistoryThroughTheCallbacksAndTheEditMenu) {
    DialogRenderer& r = start();
    zem::UiManager& ui = r.m_ui;
    ASSERT_TRUE(ui.m_get_history_index && ui.m_set_history_index && ui.m_get_history_labels && ui.m_undo &&
                ui.m_push_history && ui.m_revert_history && ui.m_load_history_item);
    // The callback's index counts from the newest item, so it equals the item count less one, less
    // m_history_index. With three items, m_history_index 0 reads as 2, and a request of 100 clamps
    // to the oldest item.
    EXPECT_EQ(ui.m_get_history_index(), 0u);
    click(window_of_uv({0.65f, 0.65f}));
    ui.m_push_history("Smooth points");
    EXPECT_EQ(ui.m_get_history_labels().size(), 3u);
    EXPECT_EQ(ui.m_get_history_index(), 0u) << "counted from the newest item";
    ui.m_undo();
    EXPECT_EQ(ui.m_get_history_index(), 1u);
    ui.m_set_history_index(100);
    EXPECT_EQ(r.m_remap_data->m_history_index, 0) << "clamped to the oldest item";
    EXPECT_EQ(ui.m_get_history_index(), 2u);
    ui.m_set_history_index(0);
    EXPECT_EQ(r.m_remap_data->m_history_index, 2);
    // A negative stored index reads as if it were 0, giving 2 here.
    r.m_remap_data->m_history_index = -5;  // never negative, whatever wrote it
    EXPECT_EQ(ui.m_get_history_index(), 2u);
    ui.m_load_history_item(2);

    // Edit › Undo steps back one item and redraws.
    const auto& points = r.m_remap_data->m_warp->get_points();
    const unsigned i = point_of(quadrants[1]);
    const std::string before = r.m_remap_data->m_warp->save_to_string();
    // The top right colour's point is moved by 0.1 and pinned on a copy, and the copy is set back,
    // so save_to_string can later prove the undo.
    auto edited = points;
    edited[i].dst_x += 0.1f;
    edited[i].pinned = 1;
    r.m_remap_data->m_warp->set_points(edited);
    ui.m_push_history("HUE/SAT Mouse Action");
    r.m_dirty = true;
    frames(2);
    const auto edit = item("Edit");
    ASSERT_TRUE(edit.has_value());
    // The first click opens the Edit menu, and a frame is drawn before Undo can be located.
    click(*edit);
    frames(1);
    const auto undo = item("Undo");
    ASSERT_TRUE(undo.has_value()) << "the Edit menu is open";
    click(*undo);
    frames(1);
    EXPECT_EQ(r.m_remap_data->m_history_index, 2);
    EXPECT_EQ(r.m_remap_data->m_warp->save_to_string(), before);
}

TEST_F(EditorGridGl, APresetPushesItsItemAndBringsItsHues) {
    DialogRenderer& r = start();
    const auto& presets = zem::get_presets();
    ASSERT_FALSE(presets.empty());
    const zem::Preset& p = presets.front();
    r.m_ui.m_apply_preset(p.json, p.name);
    // The item's label is "Applied preset: " followed by the preset's name, and the UI's hues come
    // from the first cl and hl grids.
    EXPECT_EQ(r.m_remap_data->m_history.back()->label, std::string("Applied preset: ") + p.name);
    EXPECT_EQ(r.m_ui.m_cl_hue, r.m_remap_data->m_cl1_warp->get_hue());
    EXPECT_EQ(r.m_ui.m_hl_hue, r.m_remap_data->m_hl1_warp->get_hue());
    EXPECT_EQ(r.m_ui.get_color_transform()->m_cl_hue, r.m_remap_data->m_cl1_warp->get_hue());
    // The Presets menu lists it.
    const auto menu = item("Presets");
    ASSERT_TRUE(menu.has_value());
    click(*menu);
    frames(1);
    EXPECT_TRUE(item(p.name).has_value());
}

struct PageCase {
    std::uint32_t mode;
    std::size_t quadrant;
    // Grids 1 and 2 are the slices of the first luminosity page, and 3 and 4 those of the second.
    int grid;  // the grid that takes the colour: by its slice on the luminosity pages
    const char* label;
};

TEST_F(EditorGridGl, OnTheLuminosityPagesAClickGrabsTheNearerSlicesGrid) {
    DialogRenderer& r = start();
    // With the first slice at hue 0: red stays with the first grid, green (1/3) and blue (2/3)
    // lie nearer the second slice pair (1/4 and 3/4).
    const PageCase cases[] = {
        {1, 0, 1, "LUM/SAT1 Mouse Action"}, {1, 1, 2, "LUM/SAT2 Mouse Action"}, {1, 2, 2, "LUM/SAT2 Mouse Action"},
        {2, 0, 3, "HUE/LUM1 Mouse Action"}, {2, 2, 4, "HUE/LUM2 Mouse Action"},
    };
    for (const auto& c : cases) {
        r.m_ui.m_grid_mode = c.mode;
        frames(1);
        const std::string what = "page " + std::to_string(c.mode) + " quadrant " + std::to_string(c.quadrant);
        // Each quadrant is clicked at 0.3 or 0.7 of the picture; q < 2 uses v 0.7 because v counts
        // from the bottom.
        const glm::vec2 uv{c.quadrant % 2 == 0 ? 0.3f : 0.7f, c.quadrant < 2 ? 0.7f : 0.3f};
        const glm::vec2 p = window_of_uv(uv);
        move(p);
        press(p);
        for (int g = 0; g < 5; ++g) {
            // At the press only the grid of the nearer slice starts a colour drag.
            EXPECT_EQ(r.m_color_drag[static_cast<std::size_t>(g)], g == c.grid) << what << " grid " << g;
        }
        release(p);
        const auto& t = *r.m_ui.get_color_transform();
        const glm::vec3 colour = glm::vec3(quadrants[c.quadrant][0], quadrants[c.quadrant][1],
                                           quadrants[c.quadrant][2]) / 255.0f;
        const auto hsx = t.rgb_to_hsx(colour);
        // The colour is mapped with the same grid's function the UI uses (grid 1 l1, 2 l2, 3 hl1,
        // otherwise hl2), and the selection must be the point nearest to that spot.
        const glm::vec2 q = c.grid == 1 ? t.hsx2xy_l1(hsx)
                            : c.grid == 2 ? t.hsx2xy_l2(hsx)
                            : c.grid == 3 ? t.hsx2xy_hl1(hsx)
                                          : t.hsx2xy_hl2(hsx);
        const zem::WarpBase& warp = *r.grid_warp(c.grid);
        EXPECT_EQ(warp.get_selection(), std::set<int>{static_cast<int>(warp.get_nearest_point_index(q))}) << what;
        EXPECT_EQ(r.m_remap_data->m_history.back()->label, c.label) << what;
    }
}

TEST_F(EditorGridGl, TheCursorFollowsTheColourUnderThePointer) {
    DialogRenderer& r = start();
    for (const std::uint32_t mode : {0u, 1u}) {
        r.m_ui.m_grid_mode = mode;
        const glm::vec2 p = window_of_uv({0.7f, 0.7f});  // green
        move(p);
        const auto& t = *r.m_ui.get_color_transform();
        const auto hsx = t.rgb_to_hsx(glm::vec3(30, 200, 30) / 255.0f);
        // On page 0 the cursor is on grid 0 and on page 1 on grid 2, each placed through the
        // shared geometry.
        const int g = mode == 0 ? 0 : 2;
        const auto expected =
            r.grid_geometry().to_window(zem::grid_slot(g), mode == 0 ? t.hsx2xy_h(hsx) : t.hsx2xy_l2(hsx));
        ASSERT_TRUE(expected.has_value());
        EXPECT_NEAR(r.m_grid_cursors[static_cast<std::size_t>(g)].x, expected->x, 1e-3f) << mode;
        EXPECT_NEAR(r.m_grid_cursors[static_cast<std::size_t>(g)].y, expected->y, 1e-3f) << mode;
    }
}

TEST_F(EditorGridGl, ThePointerAndTheRenderersShareTheGridGeometry) {
    DialogRenderer& r = start();
    const std::unique_ptr<zem::WarpRendererBase>* renderers[] = {&r.m_hue_renderer, &r.m_cl1_renderer,
                                                                &r.m_cl2_renderer, &r.m_hl1_renderer,
                                                                &r.m_hl2_renderer};
    for (const std::uint32_t mode : {0u, 1u, 2u}) {
        r.m_ui.m_grid_mode = mode;
        frames(2);
        for (int g = 0; g < 5; ++g) {
            // Only the grids the page shows are checked: page 0 grid 0, page 1 grids 1 and 2, page
            // 2 grids 3 and 4.
            if ((g == 0) != (mode == 0) || (mode == 1 && g > 2) || (mode == 2 && (g == 1 || g == 2))) {
                continue;
            }
            const auto& renderer = *renderers[g];
            ASSERT_TRUE(renderer) << g;
            for (const glm::vec2 q : {glm::vec2(0.0f, 0.0f), glm::vec2(1.0f, 1.0f), glm::vec2(0.3f, 0.7f)}) {
                const auto w = r.grid_geometry().to_window(zem::grid_slot(g), q);
                ASSERT_TRUE(w.has_value());
                // The renderer's mapping must agree with the geometry within 1e-3 pixel at the
                // corners and at an inner point.
                const glm::vec2 drawn = renderer->to_screen(q);
                EXPECT_NEAR(drawn.x, w->x, 1e-3f) << "mode " << mode << " grid " << g;
                EXPECT_NEAR(drawn.y, w->y, 1e-3f) << "mode " << mode << " grid " << g;
            }
            // The cursor the pointer hands over is the renderer's.
            r.set_grid_cursor(g, *r.grid_geometry().to_window(zem::grid_slot(g), {0.25f, 0.5f}));
            const glm::vec2 c = renderer->to_grid(renderer->cursor());
            EXPECT_NEAR(c.x, 0.25f, 1e-4f) << g;
            EXPECT_NEAR(c.y, 0.5f, 1e-4f) << g;
        }
    }
}

struct AnchorDrag {
    std::uint32_t mode;
    int grid;
    int point;
    const char* label;
};

TEST_F(EditorGridGl, DraggingAPointAnchorThroughTheGui) {
    DialogRenderer& r = start();
    const AnchorDrag cases[] = {{0, 0, 12, "HUE/SAT Mouse Action"},
                                {1, 1, 20, "LUM/SAT1 Mouse Action"},
                                {1, 2, 20, "LUM/SAT2 Mouse Action"},
                                {2, 4, 21, "HUE/LUM2 Mouse Action"}};
    for (const auto& c : cases) {
        r.m_ui.m_grid_mode = c.mode;
        frames(2);
        // Each anchor is located by grid and point index, and its value is read before the drag.
        const std::string name = "point:" + std::to_string(c.grid) + ":" + std::to_string(c.point);
        const auto at = r.locate(name);
        ASSERT_TRUE(at.has_value()) << name;
        const glm::vec2 from(at->first, at->second);
        const auto before = r.query(name);
        move(from);
        // The press only starts a point drag if the pointer hovers the grid child.
        ASSERT_TRUE(r.m_ui.m_grid_child_hovered) << name;
        press(from);
        EXPECT_TRUE(r.m_dragging[static_cast<std::size_t>(c.grid)]) << name;
        move(from + glm::vec2(0.0f, -15.0f));
        move(from + glm::vec2(0.0f, -30.0f));
        release(from + glm::vec2(0.0f, -30.0f));
        EXPECT_NE(r.query(name), before) << name;
        EXPECT_EQ(r.query("point-moved:" + std::to_string(c.grid) + ":" + std::to_string(c.point)), "1") << name;
        EXPECT_EQ(r.m_remap_data->m_history.back()->label, c.label) << name;
        // The anchor follows the moved point.
        const auto now = r.locate(name);
        ASSERT_TRUE(now.has_value());
        // After a 30 pixel drag upward the anchor's y must be 30 less, within one pixel.
        EXPECT_NEAR(now->second, at->second - 30, 1) << name;
    }
    // Five history items: the first one plus one for each of the four drags.
    EXPECT_EQ(r.query("history-count"), "5");
}

TEST_F(EditorGridGl, HueEditCancelUndoKeepTheSliderGridsAndGraphsTogether) {
    DialogRenderer& r = start();
    zem::UiManager& ui = r.m_ui;
    zem::RemapData& d = *r.m_remap_data;
    r.m_ui.m_grid_mode = 1;
    frames(1);
    const auto agree = [&](float cl, float range, float hl, const std::string& step) {
        // A fresh grade leaves the second slice's own hue at 0 until the first setter call.
        const float cl2 = step == "fresh" ? d.m_cl2_warp->get_hue() : std::fmod(cl + 0.25f, 1.0f);
        for (const auto& [what, got, want] : std::vector<std::tuple<std::string, float, float>>{
                 {"slider", ui.m_cl_hue, cl},
                 {"range slider", ui.m_cl_hue_range, range},
                 {"hl slider", ui.m_hl_hue, hl},
                 {"cl1", d.m_cl1_warp->get_hue(), cl},
                 {"cl2", d.m_cl2_warp->get_hue(), cl2},
                 {"cl range", d.m_cl1_warp->get_hue_range(), range},
                 {"hl1", d.m_hl1_warp->get_hue(), hl},
                 {"transform", ui.get_color_transform()->m_cl_hue, cl},
                 {"graph", r.m_cl_graph->m_hue, cl},
                 {"graph range", r.m_cl_graph->m_hue_range, range},
                 {"hl graph", r.m_hl_graph->m_hue, hl},
             }) {
            EXPECT_NEAR(got, want, 1e-6f) << step << ": " << what;
        }
    };
    const float range0 = ui.m_cl_hue_range;
    agree(0.0f, range0, 0.0f, "fresh");
    // The slider's edit as it ends: the value, the transform's hue, the setter, one item.
    ui.m_cl_hue = 0.2f;
    ui.m_color_transform->m_cl_hue = 0.2f;
    ui.m_set_cl_hue(0.2f);
    ui.m_push_history("Hue angle");
    agree(0.2f, range0, 0.0f, "after the edit");
    // A popup previews something on the hl grid and is cancelled.
    ui.m_hl_hue = 0.4f;
    ui.m_color_transform->m_hl_hue = 0.4f;
    ui.m_set_hl_hue(0.4f);
    // Reverting drops the uncommitted hl preview, so hl is back at 0 while cl keeps 0.2.
    ui.m_revert_history();
    agree(0.2f, range0, 0.0f, "after a Cancel");
    // Undo returns cl to 0, loading item 1 brings back 0.2, and a frame changes none of the eleven
    // values.
    ui.m_undo();
    agree(0.0f, range0, 0.0f, "after the undo");
    ui.m_load_history_item(1);
    agree(0.2f, range0, 0.0f, "after the redo");
    frames(1);
    agree(0.2f, range0, 0.0f, "after a frame");
}

} // namespace
