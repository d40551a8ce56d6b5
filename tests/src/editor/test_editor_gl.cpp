// The editor on a hidden context: GUI frames of the real renderer and platform layer drawn
// into a framebuffer, without a window.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gl/framebuffer.h"
#include "gl/imgui_context.h"
#include "gl/texture_utils.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/zem_dialog.h"
#include "src/eval/opengl_bridge.h"
#include "src/presets.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "system/gl_context_state.h"
#include "tests/src/editor/editor_gl_fixture.h"
#include "tests/src/editor/failing_bridge.h"
#include "tests/src/eval/eval_test_util.h"

namespace {

using huevane::test::cpu_remap;
using huevane::test::grade_of;
using huevane::test::FailingBridge;
using zem::DialogRenderer;
using zem::DrawMode;

// The GUI draws into a W by H framebuffer; IW and IH are the size of the quadrant test image that
// start() loads.
constexpr int W = 640;
constexpr int H = 400;
constexpr unsigned IW = huevane::test::quadrant_width;
constexpr unsigned IH = huevane::test::quadrant_height;

using huevane::test::parse_rgb;
using huevane::test::quadrant_image;
using huevane::test::rgb;
// Quadrants of the test image as a person sees it.
constexpr rgb top_left = huevane::test::quadrant_colours[0];
constexpr rgb top_right = huevane::test::quadrant_colours[1];
constexpr rgb bottom_left = huevane::test::quadrant_colours[2];
constexpr rgb bottom_right = huevane::test::quadrant_colours[3];

// Checks each colour channel (k = 0, 1, 2) on its own within tolerance and names the channel on
// failure, so a miss shows which of the three drifted.
void expect_near(const rgb& a, const rgb& b, int tolerance, const std::string& what) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(a[k], b[k], tolerance) << what << " channel " << k;
    }
}

class EditorGl : public huevane::test::editor_gl_fixture {
protected:
    // Each test gets its own renderer through start() or make(); shown, screen, frames and click
    // come from the fixture base.
    EditorGl() : editor_gl_fixture(W, H, "editor_test") {}

    // init as the runner does, with the quadrant image.
    DialogRenderer& start() {
        // The floating Adjust window would cover the image these tests read from the screen.
        EXPECT_TRUE(start_editor(quadrant_image(), IW, IH, [](DialogRenderer& r) { r.m_ui.m_show_adjust = false; }));
        return *m_renderer;
    }

    // Applies the preset that moves the quadrant colours most, as the Presets menu does.
    void apply_strong_preset() {
        // Scores every preset on the CPU over the four quadrant colours: it sums the absolute
        // change of all sixteen floats, alpha included, and keeps the largest. Starting at -1
        // means the first preset is taken even if every score is 0, and a tie keeps the earlier
        // preset because the comparison is strict.
        const zem::Preset* best = nullptr;
        float best_change = -1.0f;
        for (const auto& p : zem::get_presets()) {
            auto data = zem::RemapData::create_default();
            data->load_preset(p.json);
            data->update_all_warp_points();
            const auto out = cpu_remap(grade_of(*data), source_floats(), grade_of(*data).mask);
            float change = 0.0f;
            for (std::size_t i = 0; i < out.size(); ++i) {
                change += std::abs(out[i] - source_floats()[i]);
            }
            if (change > best_change) {
                best_change = change;
                best = &p;
            }
        }
        // A fatal assertion inside a helper returns only from the helper, so the caller's later
        // checks still run.
        ASSERT_NE(best, nullptr);
        // Goes through the same UI callback as the menu, then marks the frame changed so the next
        // frame can decide whether to run the pass.
        m_renderer->m_ui.m_apply_preset(best->json, best->name);
        m_renderer->m_dirty = true;
    }

    // Four RGBA pixels in the order top left, top right, bottom left, bottom right, with alpha 1,
    // scaled from bytes: 255 gives 1.0 and 51 gives 0.2.
    static std::vector<float> source_floats() {
        std::vector<float> v;
        for (const rgb& c : {top_left, top_right, bottom_left, bottom_right}) {
            v.insert(v.end(), {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1.0f});
        }
        return v;
    }

    // Runs the renderer's current grade through the CPU evaluator and turns each channel back into
    // a byte, clamping first. For example 0.5 becomes 127.5, which lround makes 128, and 1.2
    // clamps to 1 and gives 255. The result is indexed like quadrant_colours.
    std::vector<rgb> expected_remap() {
        auto& data = *m_renderer->m_remap_data;
        const auto g = grade_of(data);
        const auto out = cpu_remap(g, source_floats(), g.mask);
        std::vector<rgb> r;
        for (std::size_t i = 0; i < 4; ++i) {
            rgb c{};
            for (std::size_t k = 0; k < 3; ++k) {
                c[k] = static_cast<int>(std::lround(std::clamp(out[4 * i + k], 0.0f, 1.0f) * 255.0f));
            }
            r.push_back(c);
        }
        return r;
    }

};

// Centres in picture coordinates with v growing downward, so (0.25, 0.25) is the top left
// quadrant; the order matches quadrant_colours.
const std::array<std::pair<float, float>, 4> quadrant_centres = {{{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f},
                                                                  {0.75f, 0.75f}}};
const std::array<rgb, 4> quadrant_colours = {top_left, top_right, bottom_left, bottom_right};

// With the default grids the result texture is the source texture itself, and every quadrant reads
// back exactly on both queries and within one level on screen.
TEST_F(EditorGl, DefaultGridsRunNoPassAndShowTheSourceUpright) {
    DialogRenderer& r = start();
    EXPECT_FALSE(r.m_frame_display.shows_result());
    EXPECT_NE(r.m_frame_display.source_texture(), 0u);
    EXPECT_EQ(r.m_frame_display.result_texture(), r.m_frame_display.source_texture());
    for (std::size_t i = 0; i < 4; ++i) {
        const auto [u, v] = quadrant_centres[i];
        // std::to_string of a float prints six decimals, so the query key reads like
        // "source:0.250000:0.250000".
        const std::string at = std::to_string(u) + ":" + std::to_string(v);
        expect_near(shown(u, v), quadrant_colours[i], 1, "screen " + at);
        EXPECT_EQ(parse_rgb(*r.query("source:" + at)), quadrant_colours[i]) << at;
        EXPECT_EQ(parse_rgb(*r.query("preview:" + at)), quadrant_colours[i]) << at;
    }
}

TEST_F(EditorGl, AGradeChangeRunsOnePassThatMatchesTheCpuEvaluator) {
    DialogRenderer& r = start();
    apply_strong_preset();
    // Two GUI frames run after the change before anything is read back.
    frames(2);
    ASSERT_TRUE(r.m_frame_display.shows_result());
    EXPECT_TRUE(r.m_frame_display.m_error.empty());
    const auto expected = expected_remap();
    bool any_changed = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto [u, v] = quadrant_centres[i];
        const std::string at = std::to_string(u) + ":" + std::to_string(v);
        const rgb preview = parse_rgb(*r.query("preview:" + at));
        // The read-back may differ from the CPU by two levels; the drawn screen may differ by
        // three.
        expect_near(preview, expected[i], 2, "read-back " + at);
        // The remapped image is shown upright too.
        expect_near(shown(u, v), expected[i], 3, "screen " + at);
        // Without at least one changed quadrant the comparison with the CPU would pass trivially.
        any_changed = any_changed || preview != quadrant_colours[i];
    }
    EXPECT_TRUE(any_changed) << "the preset must change the picture";

    // Space shows the source while held.
    r.key_down(fenk::gl::dialog_key::space);
    frames(1);
    EXPECT_EQ(*r.query("show-unremapped"), "1");
    expect_near(shown(0.25f, 0.25f), top_left, 1, "source while Space is held");
    r.key_up(fenk::gl::dialog_key::space);
    frames(1);
    expect_near(shown(0.25f, 0.25f), expected[0], 3, "remapped after Space");
}

TEST_F(EditorGl, MovingAPointRunsAPassThatMatchesTheCpuEvaluator) {
    DialogRenderer& r = start();
    ASSERT_FALSE(r.m_frame_display.shows_result());
    // Drag the main grid's point nearest to the red quadrant's colour, as a drag does.
    zem::WarpBase& warp = *r.m_remap_data->m_warp;
    // The red colour is scaled to 0..1 and mapped into the main grid's coordinates; the grid point
    // nearest to that spot is the one dragged.
    const glm::vec2 at = r.m_ui.m_color_to_grid(glm::vec3(top_left[0], top_left[1], top_left[2]) / 255.0f);
    const glm::vec2 p = warp.get_nearest_point_position(at);
    // mouse_down must report a hit, or the drag would move nothing and the test stops here.
    ASSERT_TRUE(warp.mouse_down(p, zem::button_left, 0));
    warp.mouse_move(p + glm::vec2(0.12f, 0.06f), 0, 1.0f, 0);
    warp.mouse_up(p + glm::vec2(0.12f, 0.06f), zem::button_left, 0);
    // Calling the warp directly bypasses the renderer's input handling, so the change is flagged
    // by hand.
    r.m_dirty = true;
    frames(2);
    ASSERT_TRUE(r.m_frame_display.shows_result());
    const auto expected = expected_remap();
    // The dragged point has to affect quadrant 0, or the check below could not tell a pass from no
    // pass.
    EXPECT_NE(expected[0], top_left) << "the moved point reaches the red quadrant";
    for (std::size_t i = 0; i < 4; ++i) {
        const auto [u, v] = quadrant_centres[i];
        const std::string at_uv = std::to_string(u) + ":" + std::to_string(v);
        expect_near(parse_rgb(*r.query("preview:" + at_uv)), expected[i], 2, "read-back " + at_uv);
        expect_near(shown(u, v), expected[i], 3, "screen " + at_uv);
    }
}

// A frame marked changed runs the pass only when the grade or the picture differs from what
// the result holds: llvmpipe spends most of a frame in it.
TEST_F(EditorGl, ThePassRunsOnlyWhenTheGradeOrThePictureChanged) {
    DialogRenderer& r = start();
    apply_strong_preset();
    frames(2);
    ASSERT_TRUE(r.m_frame_display.shows_result());
    // m_pass_count counts the remap passes; after the preset at least one has run, and the later
    // counts are measured from it.
    const unsigned first = r.m_frame_display.m_pass_count;
    EXPECT_GE(first, 1u);

    // A changed flag with the same grade must not add a pass, and the earlier result stays shown.
    r.m_dirty = true;  // what any widget reports, a grade unchanged
    frames(2);
    EXPECT_EQ(r.m_frame_display.m_pass_count, first);
    EXPECT_TRUE(r.m_frame_display.shows_result());

    zem::WarpBase& warp = *r.m_remap_data->m_warp;
    // Moving any main grid point changes the grade, which adds exactly one pass.
    const glm::vec2 p = warp.get_nearest_point_position({0.3f, 0.4f});
    ASSERT_TRUE(warp.mouse_down(p, zem::button_left, 0));
    warp.mouse_move(p + glm::vec2(0.05f, 0.02f), 0, 1.0f, 0);
    warp.mouse_up(p + glm::vec2(0.05f, 0.02f), zem::button_left, 0);
    r.m_dirty = true;
    frames(2);
    EXPECT_EQ(r.m_frame_display.m_pass_count, first + 1) << "a moved point";

    // The same picture loaded again still counts as new, so exactly one more pass runs and its
    // result is checked against the CPU.
    const auto px = quadrant_image();
    r.set_source_image(IW, IH, px.data(), 3, true, false);
    frames(2);
    EXPECT_EQ(r.m_frame_display.m_pass_count, first + 2) << "the same grade on a new picture";
    const auto expected = expected_remap();
    for (std::size_t i = 0; i < 4; ++i) {
        const auto [u, v] = quadrant_centres[i];
        const std::string at = std::to_string(u) + ":" + std::to_string(v);
        expect_near(parse_rgb(*r.query("preview:" + at)), expected[i], 2, "read-back " + at);
    }
}

TEST_F(EditorGl, AFailedPassIsRetriedWhenTheGradeChanges) {
    DialogRenderer& r = start();
    // An error from an earlier pass is planted before the grade changes; the change has to clear
    // it and run the pass.
    r.m_frame_display.m_error = "WebGPU texture creation failed";
    apply_strong_preset();
    // The error stood before the change; the change clears it and the pass runs.
    frames(2);
    EXPECT_TRUE(r.m_frame_display.m_error.empty());
    EXPECT_TRUE(r.m_frame_display.shows_result());
}

TEST_F(EditorGl, AFailedPassIsRetriedWhenANewPictureArrives) {
    DialogRenderer& r = start();
    apply_strong_preset();
    frames(2);
    // Here the error is planted after a successful pass, and the new picture alone has to clear
    // it.
    r.m_frame_display.m_error = "WebGPU texture creation failed";
    const auto px = quadrant_image();
    r.set_source_image(IW, IH, px.data(), 3, true, false);
    frames(2);
    EXPECT_TRUE(r.m_frame_display.m_error.empty());
    EXPECT_TRUE(r.m_frame_display.shows_result());
}

// FailingBridge makes init fail. The framebuffer is cleared to a known colour first, so any
// drawing would show. 0.1, 0.2 and 0.3 times 255 give 25.5, 51 and 76.5, which is read back as
// about 26, 51 and 77. Every render call returns false, and neither the pointer, the wheel, Space
// nor X changes the show-unremapped flag or the result.
TEST_F(EditorGl, AFailedBridgeInitLeavesFramesAndInputHarmless) {
    DialogRenderer& r = make(std::make_shared<FailingBridge>());
    EXPECT_FALSE(r.init(m_gui, W, H, DrawMode::Window, true));
    m_fb.bind();
    glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    m_fb.unbind();
    const auto px = quadrant_image();
    r.set_source_image(IW, IH, px.data(), 3, true, false);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(r.render(W, H, DrawMode::Window, nullptr, true));
    }
    r.mouse_move(300, 200);
    r.mouse_down(300, 200, 0);
    r.mouse_up(300, 200, 0);
    r.mouse_wheel(120, 120);
    r.key_down(fenk::gl::dialog_key::space);
    r.key_down(fenk::gl::dialog_key::x);
    EXPECT_FALSE(r.m_show_unremapped);
    EXPECT_EQ(r.m_result, 0);
    expect_near(screen({320, 200}), {26, 51, 77}, 1, "nothing drawn");
    r.shutdown(true);
    EXPECT_EQ(r.m_color_space_id, 3);
}

TEST_F(EditorGl, ColorSpaceIdThreeStaysThroughARun) {
    DialogRenderer& r = start();
    // Shutdown has to release exactly one known context, and a render call after it returns false.
    const std::size_t contexts = fenk::system::known_gl_context_count();
    ASSERT_GE(contexts, 1u);
    r.shutdown(true);
    EXPECT_EQ(fenk::system::known_gl_context_count(), contexts - 1)
        << "the render system's objects of this context are released at shutdown";
    EXPECT_EQ(r.m_color_space_id, 3);
    EXPECT_FALSE(r.render(W, H, DrawMode::Window, nullptr, true)) << "no frame after shutdown";
}

TEST_F(EditorGl, NoImageAndGreyAlphaImages) {
    DialogRenderer& r = start();
    // An empty picture passed as 0 by 0 with a null pointer leaves no source texture, and both
    // query and locate return no value.
    r.set_source_image(0, 0, nullptr, 3, true, false);
    frames(2);
    EXPECT_EQ(r.m_frame_display.source_texture(), 0u);
    EXPECT_FALSE(r.query("preview:0.5:0.5").has_value());
    EXPECT_FALSE(r.locate("image:0.5:0.5").has_value());

    // Grey and alpha: grey, not black.
    std::vector<std::uint8_t> ga(static_cast<std::size_t>(IW) * IH * 2);
    for (std::size_t i = 0; i < ga.size(); i += 2) {
        ga[i] = 150;
        ga[i + 1] = 255;
    }
    r.set_source_image(IW, IH, ga.data(), 2, true, false);
    frames(2);
    // The grey channel is spread into all three colour channels instead of being read as red
    // alone.
    EXPECT_EQ(*r.query("source:0.5:0.5"), "150,150,150");
    expect_near(shown(0.5f, 0.5f), {150, 150, 150}, 1, "grey preview");

    // One row of one pixel.
    const std::uint8_t one[3] = {10, 20, 30};
    r.set_source_image(1, 1, one, 3, true, false);
    frames(2);
    EXPECT_EQ(*r.query("source:1:1"), "10,20,30");
}

// init connects the UI to this renderer before the first frame: the members the UI calls
// without a test of its own answer for this editor, the hue setters reach the grade, and the
// members this system never fills, and the host adapter's two, are left empty for the UI to
// skip.
TEST_F(EditorGl, InitConnectsTheCallbacksTheUiUsesAndLeavesTheOthersEmpty) {
    DialogRenderer& r = start();
    zem::UiManager& ui = r.m_ui;
    // Each callback is checked before it is called.
    ASSERT_TRUE(ui.m_get_platform && ui.m_get_background_color && ui.m_get_uv_rect && ui.m_reset_grid &&
                ui.m_push_history);
    EXPECT_EQ(ui.m_get_platform(), zem::PluginPlatform::Photoshop);
    const glm::vec4 background = ui.m_get_background_color();
    for (int k = 0; k < 4; ++k) {
        // Every component of the background colour lies in 0..1.
        EXPECT_TRUE(background[k] >= 0.0f && background[k] <= 1.0f) << k;
    }
    const auto [uv0, uv1] = ui.m_get_uv_rect();
    // abs accepts either direction of an axis; the shown rectangle may run from 1 down to 0.
    EXPECT_FLOAT_EQ(std::abs(uv1.x - uv0.x), 1.0f) << "the whole picture is shown at first";
    EXPECT_FLOAT_EQ(std::abs(uv1.y - uv0.y), 1.0f);

    ASSERT_TRUE(ui.m_set_cl_hue && ui.m_set_hl_hue && ui.m_set_cl_hue_range);
    // The hue setters write straight into the grade's warp data, which is read back below.
    ui.m_set_cl_hue(0.2f);
    ui.m_set_hl_hue(0.05f);
    ui.m_set_cl_hue_range(0.1f);
    ASSERT_TRUE(r.m_remap_data && r.m_remap_data->m_warp_data);
    EXPECT_FLOAT_EQ(r.m_remap_data->m_warp_data->cl_hue, 0.2f);
    EXPECT_FLOAT_EQ(r.m_remap_data->m_warp_data->hl_hue, 0.05f);
    EXPECT_FLOAT_EQ(r.m_remap_data->m_warp_data->cl_hue_range, 0.1f);

    // These must stay empty, and the two frames after them show that the UI draws without them.
    EXPECT_FALSE(ui.m_reserved_callback_1 || ui.m_reserved_callback_2 || ui.m_reserved_callback_3);
    EXPECT_FALSE(ui.m_draw_debug_info) << "its menu entry stays hidden";
    EXPECT_FALSE(ui.m_import_lut || ui.m_export_lut) << "the host adapter fills these";
    frames(2);  // and the UI draws with them empty
}

TEST_F(EditorGl, ApplyChangesIsAClickableItem) {
    DialogRenderer& r = start();
    // locate finds menu items by the label after "item:".
    for (const char* label : {"File", "Options", "Presets", "Reset All", "Cancel changes", "Apply changes"}) {
        EXPECT_TRUE(r.locate(std::string("item:") + label).has_value()) << label;
    }
    const auto apply = r.locate("item:Apply changes");
    ASSERT_TRUE(apply.has_value());
    // A click at the located centre of Apply changes sets the result to 1.
    click({static_cast<float>(apply->first), static_cast<float>(apply->second)});
    EXPECT_EQ(r.m_result, 1);
}

namespace {

// A ramp of hues across and of saturation and value down, rows from the top, RGB.
std::vector<std::uint8_t> hue_ramp(unsigned w, unsigned h) {
    // The ramp is w by h RGB bytes, rows from the top. Hue runs over 0..6 across, saturation falls
    // from 1 to 0.2 down, and value steps through nine levels from 0.35 to 0.95 by (x + 2y) mod 9.
    // h must be at least 2, because the saturation divides by h - 1.
    std::vector<std::uint8_t> px;
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            const float hue = 6.0f * static_cast<float>(x) / static_cast<float>(w);
            const float sat = 1.0f - 0.8f * static_cast<float>(y) / static_cast<float>(h - 1);
            const float val = 0.35f + 0.6f * static_cast<float>((x + 2 * y) % 9) / 8.0f;
            for (int c = 0; c < 3; ++c) {
                // For pixel (0, 0), with hue 0, saturation 1 and value 0.35: channel 0 gets k = 4,
                // so f = 0 and the byte is 89. Channel 1 gets k = 2, so f = 1 and the byte is 0.
                // Channel 2 gets k = 0, so f = 0 and the byte is 89.
                const float k = std::fmod(hue + 4.0f - 2.0f * static_cast<float>(c), 6.0f);
                const float f = std::clamp(std::min(k, 4.0f - k), 0.0f, 1.0f);
                px.push_back(static_cast<std::uint8_t>(std::lround(val * (1.0f - sat * f) * 255.0f)));
            }
        }
    }
    return px;
}

// The default grade with each of its five grids moved by a smooth field, and `mask` as its
// enable mask.
std::shared_ptr<zem::RemapData> every_grid_moved(unsigned mask) {
    using huevane::test::moved_points;
    using huevane::test::wave;
    // Each grid's raw points are overwritten first, then loaded into its warp, and only after that
    // are all warp points updated. The mask is written last, so it never changes the geometry.
    auto data = zem::RemapData::create_default();
    *data->m_warp_points = moved_points(*data->m_warp, wave(0.12f, 0.3f));
    data->load_warp_from_raw();
    *data->m_cl1_warp_points = moved_points(*data->m_cl1_warp, wave(0.15f, 1.0f, 8));
    *data->m_cl2_warp_points = moved_points(*data->m_cl2_warp, wave(-0.15f, 2.0f, 8));
    *data->m_hl1_warp_points = moved_points(*data->m_hl1_warp, wave(0.15f, 2.0f, 8));
    *data->m_hl2_warp_points = moved_points(*data->m_hl2_warp, wave(-0.15f, 3.0f, 8));
    // Both indices load the cl and hl grids from the raw points just written.
    for (int i = 0; i < 2; ++i) {
        data->load_cl_warp_from_raw(i);
        data->load_hl_warp_from_raw(i);
    }
    data->update_all_warp_points();
    data->m_warp_data->enable_mask = static_cast<std::int32_t>(mask);
    return data;
}

} // namespace

// The editor opened on a grade that bypasses any set of single grids, as a recorded action
// may, previews what the filter's evaluator makes of exactly that mask, and its colour picker
// remaps as the CPU evaluator does with it. The host adapter sets the preview's switches per
// pair before the editor installs the grade; the grade's own mask decides.
TEST_F(EditorGl, ThePreviewAndThePickerApplyTheGradesMaskGridForGrid) {
    // level is one 8-bit step in float.
    constexpr unsigned w = 32;
    constexpr unsigned h = 24;
    constexpr float level = 1.0f / 255.0f;
    ASSERT_TRUE(start_editor(hue_ramp(w, h), w, h, [](DialogRenderer& r) { r.m_ui.m_show_adjust = false; }));
    DialogRenderer& r = *m_renderer;
    // The source is copied in the textures' row order, four floats per pixel.
    const std::vector<float> source = r.m_frame_display.m_source_float;  // in the textures' row order
    ASSERT_EQ(source.size(), std::size_t{w} * h * 4);
    // A separate GPU evaluator gives the reference output for each mask.
    zem::OpenGLBridge filter;
    ASSERT_TRUE(filter.init(0, 0));

    // Every grid moves colours of the ramp: a grid taken in or left out shows.
    const auto graded = grade_of(*every_grid_moved(31));
    const auto all_grids = huevane::test::gpu_remap(filter, graded, source, 31);
    for (unsigned bit = 0; bit < 5; ++bit) {
        EXPECT_GT(huevane::test::max_rgb_difference(
                      all_grids, huevane::test::gpu_remap(filter, graded, source, 31u & ~(1u << bit))),
                  3 * level)
            << "grid " << bit;
    }

    // All 32 masks are tried. The per-pair switches are set the way the host adapter sets them, on
    // when either bit of a pair is set, and then the grade's own mask must decide the preview to
    // within one level.
    for (unsigned mask = 0; mask < 32; ++mask) {
        SCOPED_TRACE("mask " + std::to_string(mask));
        auto data = every_grid_moved(mask);
        r.m_frame_display.set_hue_enabled((mask & zem::enable_main) != 0);
        r.m_frame_display.set_cl_enabled((mask & (zem::enable_cl1 | zem::enable_cl2)) != 0);
        r.m_frame_display.set_hl_enabled((mask & (zem::enable_hl1 | zem::enable_hl2)) != 0);
        r.set_remap_data(data, false);
        frames(2);
        std::vector<float> preview(source.size());
        ASSERT_TRUE(fenk::gl::texture_utils::download(r.m_frame_display.result_texture(), w, h, 4, preview.data(),
                                                      GL_FLOAT, true));
        const auto g = grade_of(*data);
        EXPECT_LE(huevane::test::max_rgb_difference(preview, huevane::test::gpu_remap(filter, g, source, mask)),
                  level);

        const auto cpu = cpu_remap(g, source, mask);
        float picker_error = 0.0f;
        // The picker is sampled at every fifth pixel, a stride of 20 floats, and must stay within
        // one level of the CPU with the same mask.
        for (std::size_t i = 0; i < source.size(); i += 4 * 5) {
            const glm::vec3 picked = r.m_ui.m_remap_color(glm::vec3(source[i], source[i + 1], source[i + 2]));
            for (std::size_t k = 0; k < 3; ++k) {
                picker_error = std::max(picker_error, std::abs(picked[static_cast<int>(k)] - cpu[i + k]));
            }
        }
        EXPECT_LE(picker_error, level);
    }
}

// A grade that bypasses one grid of a pair shows that pair's Bypass box as mixed; a click on
// it bypasses the whole pair and the next one applies both grids, in the grade and the
// preview alike.
TEST_F(EditorGl, AMixedBypassBoxTakesItsWholePairAtTheFirstClick) {
    constexpr unsigned w = 32;
    constexpr unsigned h = 24;
    ASSERT_TRUE(start_editor(hue_ramp(w, h), w, h));
    DialogRenderer& r = *m_renderer;
    // Unlike start(), the Adjust window is left shown in this test.
    r.m_ui.m_show_adjust = true;
    const std::vector<float> source = r.m_frame_display.m_source_float;
    zem::OpenGLBridge filter;
    ASSERT_TRUE(filter.init(0, 0));
    // 29 is 31 with the bit of value 2 cleared.
    r.set_remap_data(every_grid_moved(29), false);
    frames(3);
    const struct {
        const char* boxes;
        int mask;
    } steps[] = {{"0,-,0", 29}, {"0,1,0", 25}, {"0,0,0", 31}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.boxes);
        if (step.mask != 29) {
            ASSERT_TRUE(click_item("Lum/Sat", 2));
        }
        EXPECT_EQ(*r.query("bypass"), step.boxes);
        EXPECT_EQ(*r.query("enable-mask"), std::to_string(step.mask));
        std::vector<float> preview(source.size());
        ASSERT_TRUE(fenk::gl::texture_utils::download(r.m_frame_display.result_texture(), w, h, 4, preview.data(),
                                                      GL_FLOAT, true));
        // The expected image is built from the renderer's grade after the click, so the preview
        // must match what the grade now holds.
        const auto expected = huevane::test::gpu_remap(filter, grade_of(*r.m_remap_data), source,
                                                       static_cast<unsigned>(step.mask));
        EXPECT_LE(huevane::test::max_rgb_difference(preview, expected), 1.0f / 255.0f);
    }
}

// A click on Reset All only opens a confirmation; the reset happens at Yes, after which the source
// is shown again.
TEST_F(EditorGl, ResetAllAsksFirst) {
    DialogRenderer& r = start();
    apply_strong_preset();
    frames(2);
    ASSERT_TRUE(r.m_frame_display.shows_result());
    const auto reset = r.locate("item:Reset All");
    ASSERT_TRUE(reset.has_value());
    click({static_cast<float>(reset->first), static_cast<float>(reset->second)});
    frames(1);
    const auto yes = r.locate("item:Yes");
    ASSERT_TRUE(yes.has_value()) << "the confirmation is open";
    click({static_cast<float>(yes->first), static_cast<float>(yes->second)});
    frames(2);
    EXPECT_FALSE(r.m_frame_display.shows_result()) << "every grid at rest again: the source is shown";
    expect_near(shown(0.25f, 0.25f), top_left, 1, "source after Reset All");
}

TEST_F(EditorGl, ZemDialogResultRules) {
    {
        // The first dialog is closed with shutdown and no apply, which leaves result 2.
        auto& r = make();
        zem::zem_dialog d(m_renderer, zem::RemapData::create_default());
        ASSERT_TRUE(d.init(m_gui, W, H, 0));
        // A fixed step of 1/60 s keeps frame timing fixed for the render call.
        os().set_fixed_delta_time(1.0f / 60.0f);
        d.render(W, H, 0, nullptr);
        EXPECT_FALSE(d.should_close());
        d.shutdown();  // the close box
        EXPECT_EQ(r.m_result, 2);
    }
    m_renderer.reset();
    // A new GUI context is built for the second dialog: the GL3 renderer with an X11 platform
    // layer.
    m_gui = std::make_shared<fenk::gl::imgui_context>(std::make_unique<fenk::gl::imgui_renderer_gl3>(),
                                                      std::make_unique<fenk::gl::imgui_os_x11>(0, W, H));
    {
        auto& r = make();
        auto data = zem::RemapData::create_default();
        zem::zem_dialog d(m_renderer, data);
        ASSERT_TRUE(d.init(m_gui, W, H, 0));
        // The same shared pointer is installed, not a copy of the grade.
        EXPECT_EQ(r.m_remap_data, data) << "the edit state is installed";
        d.render(W, H, 0, nullptr);
        // Calling the apply callback marks the dialog to close, and shutdown then keeps result 1.
        r.m_ui.m_apply();
        EXPECT_TRUE(d.should_close());
        d.shutdown();
        EXPECT_EQ(r.m_result, 1) << "apply is kept";
    }
}

} // namespace
