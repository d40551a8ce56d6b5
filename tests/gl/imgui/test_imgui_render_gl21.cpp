// Runs with MESA_GL_VERSION_OVERRIDE=2.1 and MESA_GLSL_VERSION_OVERRIDE=120: the GUI on an
// OpenGL 2.1 context, with the GLSL 1.20 program and, where allowed, the fixed-function route.
#include <gtest/gtest.h>

#include "gl/opengl_context.h"
#include "gl/shader.h"
#include "tests/gl/imgui/gui_test_support.h"

using namespace fenk::gl;
using huevane::test::gl_state;
using huevane::test::gui_gl_test;
using huevane::test::gui_image;
using huevane::test::log_capture;
using huevane::test::rgba;
using huevane::test::unusual_gl_state;

namespace {

// A pixel counts as text only when all three channels exceed 200, so neither the dark background
// nor the blue-leaning button fill matches.
bool bright(rgba p) { return p.r > 200 && p.g > 200 && p.b > 200; }

// The window is pinned at the origin with a fixed 320 by 240 size and no decorations, so the pixel
// boxes that the checks use fall on the same items on every route.
void text_and_button() {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(320, 240));
    ImGui::Begin("gl21", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("Hello");
    ImGui::Button("Apply", ImVec2(120, 40));
    ImGui::End();
}

// The same checks on either route.
class Gl21Checks {
protected:
    // Text must land in the top 40 rows; the 120 by 30 box (3600 pixels) sits inside the button,
    // so more than 1000 pixels with blue over red by 40 means its fill was drawn.
    static void expect_text_and_button(const gui_image& image) {
        EXPECT_GT(image.count(0, 0, 320, 40, bright), 20) << "text";
        // The button (at y 44..84 below the text line) in the accent's hue.
        EXPECT_GT(image.count(8, 50, 128, 80, [](rgba p) { return p.b > p.r + 40; }), 1000) << "button";
    }
};

} // namespace

class ImguiGl21 : public gui_gl_test, protected Gl21Checks {};

// The context must report GLSL 1.20 first, or the variant name checked below would prove nothing
// about this route.
TEST_F(ImguiGl21, UsesTheGlsl120ProgramAndDraws) {
    ASSERT_EQ(detect_glsl_version(), GLSL_1_20);
    expect_text_and_button(frame(text_and_button));
    ASSERT_NE(renderer().program(), nullptr);
    EXPECT_EQ(renderer().program()->variant_name(), "ImGui.120");
}

TEST_F(ImguiGl21, WindowPastSixteenBitIndicesDraws) {
    for (const bool attribute_offsets : {false, true}) {
        // Both ways of reaching vertices past 65535 must draw the same mesh; the assertion below
        // checks that the frame really used vertex offsets, so the case is exercised.
        renderer().force_attribute_offsets(attribute_offsets);
        const gui_image image = frame([] { huevane::test::large_mesh_window(width, height); });
        ASSERT_TRUE(huevane::test::draw_data_uses_vertex_offset());
        SCOPED_TRACE(attribute_offsets ? "attribute offsets" : "driver's base vertex");
        huevane::test::expect_large_mesh(image);
    }
}

// Before and after are read inside the scope of the unusual settings, so the comparison covers the
// caller's odd state rather than the defaults.
TEST_F(ImguiGl21, EverySavedStateIsBackAfterAFrame) {
    for (const bool variant : {false, true}) {
        m_fb.bind();
        {
            unusual_gl_state unusual(variant);
            const gl_state before = gl_state::read();
            build_frame(text_and_button);
            m_gui->render();
            const gl_state after = gl_state::read();
            EXPECT_EQ(after, before) << "variant " << variant << "\nbefore " << before << "\nafter  " << after;
        }
        m_fb.unbind();
    }
}

// The fixed-function route, allowed only by this constructor flag.
class ImguiGl21Legacy : public gui_gl_test, protected Gl21Checks {
protected:
    // The fixture builds its renderer with the fixed-function route allowed.
    bool allow_legacy_pipeline() const override { return true; }
};

TEST_F(ImguiGl21Legacy, DrawsWithoutAProgram) {
    expect_text_and_button(frame(text_and_button));
    // A null program shows the frame was drawn without any shader.
    EXPECT_EQ(renderer().program(), nullptr);
}

TEST_F(ImguiGl21Legacy, WindowPastSixteenBitIndicesDraws) {
    const gui_image image = frame([] { huevane::test::large_mesh_window(width, height); });
    ASSERT_TRUE(huevane::test::draw_data_uses_vertex_offset());
    huevane::test::expect_large_mesh(image);
}

TEST_F(ImguiGl21Legacy, EverySavedStateIsBackAfterAFrame) {
    for (const bool variant : {false, true}) {
        m_fb.bind();
        {
            unusual_gl_state unusual(variant);
            const gl_state before = gl_state::read();
            build_frame(text_and_button);
            m_gui->render();
            const gl_state after = gl_state::read();
            EXPECT_EQ(after, before) << "variant " << variant << "\nbefore " << before << "\nafter  " << after;
        }
        m_fb.unbind();
    }
}

TEST_F(ImguiGl21Legacy, SaysSoInTheLog) {
    log_capture log;
    // The true constructor argument allows the fixed-function route; the log must name that route
    // and show no attempt to load the GLSL 1.20 program, yet frames still start.
    imgui_context gui(std::make_unique<imgui_renderer_gl3>(true), std::make_unique<imgui_os_x11>(0, 8, 8));
    ASSERT_TRUE(gui.init(nullptr, "", "", false));
    EXPECT_TRUE(log.contains("ImGui OpenGL renderer using fixed legacy pipeline"));
    EXPECT_TRUE(gui.new_frame());
    EXPECT_FALSE(log.contains("ImGui.120"));
}
