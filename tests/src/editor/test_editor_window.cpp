// The editor in a real window on the dialog host (needs an X display; Xvfb in the test
// script), driven by an input script.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gl/dialog.h"
#include "gl/script_sinks.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/zem_dialog.h"
#include "src/eval/opengl_bridge.h"
#include "src/presets.h"
#include "src/remap_data.h"
#include "tests/src/editor/failing_bridge.h"
#include "tests/support/test_support.h"

namespace {

using huevane::test::FailingBridge;

struct collecting_sink final : fenk::gl::script_sink {
    std::vector<std::string> printed;
    std::vector<std::string> failures;
    std::vector<std::string> images;
    void print(const std::string& name, const std::string& value) override { printed.push_back(name + "=" + value); }
    void fail(int line, const std::string& message) override {
        failures.push_back(std::to_string(line) + ": " + message);
    }
    bool write_image(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba) override {
        images.push_back(path);
        return fenk::gl::write_png_rgba(path, width, height, rgba);
    }
};

// A 96 x 64 image of four quadrants (rows from the top): red, green / blue, light grey.
std::vector<std::uint8_t> quadrants(unsigned w, unsigned h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (unsigned y = 0; y < h; ++y) {
        for (unsigned x = 0; x < w; ++x) {
            const bool top = y < h / 2, left = x < w / 2;
            const std::uint8_t c[3][4] = {{200, 30, 30, 220}, {30, 200, 30, 220}, {30, 30, 200, 220}};
            const int q = top ? (left ? 0 : 1) : (left ? 2 : 3);
            for (int k = 0; k < 3; ++k) {
                px[(static_cast<std::size_t>(y) * w + x) * 3 + k] = c[k][q];
            }
        }
    }
    return px;
}

TEST(EditorWindow, ScriptedRunShowsTheGradedImageAndApplies) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display (DISPLAY is unset; scripts/test.sh sets one)";
    }
    ::setenv("LP_NUM_THREADS", "2", 0);
    // The GLX driver is unloaded when the window's display closes, and the leak checker can
    // then no longer tell Mesa's own allocations (suppressed by name) from ours: keep it.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    const auto dir = huevane::test::make_temp_dir("editor");
    const std::string shot = (dir / "editor.png").string();

    auto data = zem::RemapData::create_default();
    const zem::Preset* preset = zem::find_preset("Teal And Orange");
    if (preset == nullptr) {
        preset = &zem::get_presets()[0];
    }
    ASSERT_TRUE(data->load_preset(preset->json));
    data->update_all_warp_points();
    auto renderer = std::make_shared<zem::DialogRenderer>(zem::PluginPlatform::Photoshop,
                                                          std::make_shared<zem::OpenGLBridge>());
    const auto px = quadrants(96, 64);
    renderer->set_source_image(96, 64, px.data(), 3, true, false);

    const auto script = fenk::gl::parse_input_script(
        "wait 4\n"
        "screenshot " + shot + "\n"
        "expect result 0\n"
        "expect source:0.25:0.25 200,30,30\n"
        "print preview:0.25:0.25\n"
        "key-down space\n"
        "wait 2\n"
        "expect show-unremapped 1\n"
        "key-up space\n"
        "wait 2\n"
        "click \"@item:Apply changes\"\n"
        "wait 2\n");
    ASSERT_EQ(script.error, "");
    collecting_sink sink;
    fenk::gl::dialog_run_options o;
    o.width = 1024;
    o.height = 576;
    o.script = &script.commands;
    o.sink = &sink;
    o.max_frames = 400;
    ASSERT_EQ(zem::run_zem_dialog(renderer, data, 0, o), fenk::gl::dialog_end::closed);
    EXPECT_TRUE(sink.failures.empty()) << (sink.failures.empty() ? "" : sink.failures.front());
    EXPECT_EQ(renderer->m_result, 1);
    EXPECT_EQ(renderer->m_color_space_id, 3);
    ASSERT_EQ(sink.images.size(), 1u);
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
    if (const char* keep = std::getenv("HUEVANE_EDITOR_SCREENSHOT"); keep != nullptr) {
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
    }
    ASSERT_EQ(sink.printed.size(), 1u);
    EXPECT_NE(sink.printed[0], "preview:0.25:0.25=200,30,30") << "the graded preview differs from the source";
}

// An editor that cannot be set up does not wait for the user to close an empty window, and
// its run is a failure, never a cancel.
TEST(EditorWindow, AFailedSetUpClosesTheWindowAndFailsTheRun) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display (DISPLAY is unset; scripts/test.sh sets one)";
    }
    ::setenv("LP_NUM_THREADS", "2", 0);
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    auto data = zem::RemapData::create_default();
    auto renderer = std::make_shared<zem::DialogRenderer>(zem::PluginPlatform::Photoshop,
                                                          std::make_shared<FailingBridge>());
    const auto px = quadrants(96, 64);
    renderer->set_source_image(96, 64, px.data(), 3, true, false);
    fenk::gl::dialog_run_options o;
    o.width = 640;
    o.height = 400;
    // Without a script the run would wait for a person; the frame limit only bounds a failing test.
    o.max_frames = 300;
    EXPECT_EQ(zem::run_zem_dialog(renderer, data, 0, o), fenk::gl::dialog_end::failed);
    EXPECT_EQ(renderer->m_result, 0);
}

} // namespace
