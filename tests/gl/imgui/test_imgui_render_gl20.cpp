// Runs with MESA_GL_VERSION_OVERRIDE=2.0 and MESA_GLSL_VERSION_OVERRIDE=110: neither GUI
// program can be built, so frames are refused (and the build tried again) unless the
// fixed-function route is allowed.
#include <gtest/gtest.h>

#include <string>

#include "gl/opengl_context.h"
#include "tests/gl/imgui/gui_test_support.h"

using namespace fenk::gl;
using huevane::test::gl_state;
using huevane::test::gl_test;
using huevane::test::log_capture;

namespace {

int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace

class ImguiGl20 : public gl_test {
protected:
    void SetUp() override {
        ::setenv("LP_NUM_THREADS", "2", 0);
        gl_test::SetUp();
    }
};

TEST_F(ImguiGl20, WithoutAProgramFramesAreRefusedAndTriedAgain) {
    log_capture log;
    ASSERT_EQ(detect_glsl_version(), GLSL_1_10);
    imgui_context gui(std::make_unique<imgui_renderer_gl3>(), std::make_unique<imgui_os_x11>(0, 64, 64));
    ASSERT_TRUE(gui.init(nullptr, "", "", false));
    EXPECT_FALSE(gui.new_frame());
    EXPECT_FALSE(gui.new_frame());
    EXPECT_EQ(occurrences(log.text(), "Could not build ImGui shaders!"), 2);
    EXPECT_EQ(occurrences(log.text(), "shader::load_shader_string ImGui.120..."), 2);
    EXPECT_FALSE(log.contains("ImGui.330"));

    // A frame built anyway draws nothing and leaves the state alone.
    ImGui::NewFrame();
    ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(64, 64), IM_COL32_WHITE);
    ImGui::Render();
    const gl_state before = gl_state::read();
    gui.render();
    EXPECT_EQ(gl_state::read(), before);
}

TEST_F(ImguiGl20, TheFixedFunctionRouteNeedsNoProgram) {
    imgui_context gui(std::make_unique<imgui_renderer_gl3>(true), std::make_unique<imgui_os_x11>(0, 64, 64));
    ASSERT_TRUE(gui.init(nullptr, "", "", false));
    EXPECT_TRUE(gui.new_frame());
}
