// The Settings window on a hidden context: its controls clicked as a person does, and what
// each writes into config.json at that moment.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "gl/framebuffer.h"
#include "gl/imgui_context.h"
#include "src/config/config.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/ui_settings.h"
#include "src/eval/opengl_bridge.h"
#include "tests/src/editor/editor_gl_fixture.h"

namespace fs = std::filesystem;
using zem::Config;
using zem::DialogRenderer;
using zem::DrawMode;

namespace {

// Tall enough for the whole window, which sizes itself to its content.
constexpr int W = 900;
constexpr int H = 1000;

class SettingsWindow : public huevane::test::editor_gl_fixture {
protected:
    SettingsWindow() : editor_gl_fixture(W, H, "settings_test") {}

    void SetUp() override {
        std::error_code ec;
        fs::remove_all(fs::path(zem::zem_config_path()).parent_path(), ec);
        fs::create_directories(fs::path(zem::zem_config_path()).parent_path());
        editor_gl_fixture::SetUp();
    }

    // The editor with the Settings window open, on the configuration given.
    DialogRenderer& open(const Config& config) {
        zem::save_zem_config(config);
        zem::reload_settings_window_config();
        EXPECT_TRUE(start_editor({}, 0, 0, [](DialogRenderer& r) {
            r.m_ui.m_show_settings = true;
            r.m_ui.m_show_adjust = false;  // the floating Adjust window could cover it
        }));
        return *m_renderer;
    }

    bool has(const std::string& label) { return m_renderer->locate("item:" + label).has_value(); }

    void click(const std::string& label) {
        const auto p = m_renderer->locate("item:" + label);
        ASSERT_TRUE(p.has_value()) << label;
        ASSERT_LT(p->second, H) << label << " is below the framebuffer";
        using fenk::gl::message_kind;
        const int x = p->first, y = p->second;
        m_gui->wnd_proc({.kind = message_kind::mouse_move, .x = x, .y = y});
        frames(1);
        m_gui->wnd_proc({.kind = message_kind::button_down, .x = x, .y = y, .button = 0});
        frames(1);
        m_gui->wnd_proc({.kind = message_kind::button_up, .x = x, .y = y, .button = 0});
        frames(2);
    }

    static Config file() { return zem::get_zem_config(false); }

};

// Unticking writes "ui_scaling_enabled" false at once with the scale as it was; the scale
// becomes 1.0 in memory and reaches the file with the next save of the mirror.
TEST_F(SettingsWindow, UntickingCustomScalingWritesFalseWithTheOldScale) {
    Config c;
    c.ui_scaling_enabled = true;
    c.ui_scaling = 2.0f;
    DialogRenderer& r = open(c);
    EXPECT_TRUE(has("Scale factor")) << "the slider shows while ticked";
    EXPECT_FLOAT_EQ(r.m_ui.ui_scale(), 2.0f);
    click("Custom UI scaling");
    EXPECT_FALSE(file().ui_scaling_enabled);
    EXPECT_FLOAT_EQ(file().ui_scaling, 2.0f);
    EXPECT_FLOAT_EQ(r.m_ui.m_ui_scaling, 1.0f);
    EXPECT_FALSE(has("Scale factor"));
    r.m_ui.save_settings();
    EXPECT_FLOAT_EQ(file().ui_scaling, 1.0f);
}

// The downscale box: unticking stores DlNone, ticking from DlNone stores 50%, with the
// combo of the three sizes only while ticked; each writes the window's copy.
TEST_F(SettingsWindow, DownscaleTickStoresHalfAndUntickStoresNone) {
    Config c;
    c.resize_mode = zem::ResizeMode::Dl25percent;
    open(c);
    EXPECT_TRUE(has("resize_mode"));
    click("Downscale image for editing");
    EXPECT_EQ(file().resize_mode, zem::ResizeMode::DlNone);
    EXPECT_FALSE(has("resize_mode"));
    click("Downscale image for editing");
    EXPECT_EQ(file().resize_mode, zem::ResizeMode::Dl50percent);
    click("resize_mode");
    EXPECT_TRUE(has("75%") && has("25%"));
    EXPECT_FALSE(has("None")) << "not offered in the list";
    click("75%");
    EXPECT_EQ(file().resize_mode, zem::ResizeMode::Dl75percent);
}

// A box of the window's copy rewrites the file from the copy; the mirror's boxes save the
// mirror over the file as read then.
TEST_F(SettingsWindow, BoxesWriteTheirRecords) {
    DialogRenderer& r = open(Config{});
    Config outside;
    outside.drag_reduction = 7;  // edited outside since the window read the file
    zem::save_zem_config(outside);
    click("Use shift key with a mouse wheel to zoom");
    EXPECT_FALSE(file().use_shift_zoom);
    EXPECT_EQ(file().drag_reduction, 2) << "the whole copy is written";

    zem::save_zem_config(outside);
    click("Transparent Grid");
    EXPECT_TRUE(file().transparent_grid);
    EXPECT_TRUE(r.m_ui.m_transparent_grid);
    EXPECT_EQ(file().drag_reduction, 2) << "the mirror's own value";
    EXPECT_TRUE(file().use_shift_zoom) << "the file as read: not the window's copy";
}

// "Reload config file" shows a key edited outside the editor in the mirror and the window.
TEST_F(SettingsWindow, ReloadShowsAKeyEditedOutside) {
    DialogRenderer& r = open(Config{});
    EXPECT_FALSE(has("Scale factor"));
    Config outside;
    outside.ui_scaling_enabled = true;
    outside.ui_scaling = 1.5f;
    outside.background_color = zem::BackgroundColor::Black;
    outside.use_shift_zoom = false;
    zem::save_zem_config(outside);
    click("Reload config file");
    EXPECT_TRUE(has("Scale factor"));
    EXPECT_FLOAT_EQ(r.m_ui.ui_scale(), 1.5f);
    EXPECT_FALSE(r.m_ui.m_gray_background);
    EXPECT_FALSE(zem::settings_window_config().use_shift_zoom);
}

// The probe reads the file as it is now and the mirror as it is in memory.
TEST_F(SettingsWindow, ProbeWordsOfTheConfiguration) {
    Config c;
    c.drag_reduction = 4;
    DialogRenderer& r = open(c);
    EXPECT_EQ(r.query("config:drag_reduction"), "4");
    EXPECT_EQ(r.query("config:background_color"), "Grey");
    EXPECT_EQ(r.query("config:no_such_key"), std::nullopt);
    r.m_ui.m_drag_reduction = 9;
    EXPECT_EQ(r.query("ui:drag_reduction"), "9");
    EXPECT_EQ(r.query("config:drag_reduction"), "4");
    EXPECT_EQ(r.query("bypass"), "0,0,0");
    EXPECT_EQ(r.query("enable-mask"), "31");
    EXPECT_EQ(r.query("smooth-saturation"), "1");
    EXPECT_EQ(r.query("angle-shift"), "0.125");
}

} // namespace
