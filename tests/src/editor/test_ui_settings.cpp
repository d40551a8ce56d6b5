// The persisted UI settings without a GUI: the mirror of config.json both ways, the ranges
// values are brought into, the write rules of the Settings window's controls, the display
// names and the UI's colour transform.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "src/config/config.h"
#include "src/editor/grid_tools.h"
#include "src/editor/ui_manager.h"
#include "src/editor/ui_settings.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using huevane::test::read_text;
using huevane::test::write_text;
using zem::Config;

namespace {

class UiSettings : public testing::Test {
protected:
    void SetUp() override {
        std::error_code ec;
        fs::remove_all(fs::path(zem::zem_config_path()).parent_path(), ec);
        fs::create_directories(fs::path(zem::zem_config_path()).parent_path());
    }
    static void write_config(const Config& c) { zem::save_zem_config(c); }
    static Config file() { return zem::get_zem_config(false); }
    // The file's text for one key.
    static std::string stored(const char* key) { return *zem::config_field_text(file(), key); }

    // The UI manager's four load callbacks, recorded.
    struct Calls {
        std::vector<float> gain;
        std::vector<bool> snap, reset, skin;
    };
    static void record(zem::UiManager& ui, Calls& calls) {
        ui.m_set_vectorscope_gain = [&](float g) { calls.gain.push_back(g); };
        ui.m_set_white_point_snap = [&](bool v) { calls.snap.push_back(v); };
        ui.m_set_always_reset = [&](bool v) { calls.reset.push_back(v); };
        ui.m_set_show_skin_line = [&](bool v) { calls.skin.push_back(v); };
    }
};

// Every mirrored key loads into its member and is written back as it was read, with the
// conversions of the grid sizes, the background and the picker format; the four callbacks
// get the loaded values.
TEST_F(UiSettings, TheMirrorLoadsAndSavesEachKey) {
    Config c;
    c.show_macbeth = true;
    c.color_picker_area = 7;
    c.color_picker_size = 20;
    c.show_color_picker = true;
    c.colordist_gain = 30;
    c.transparent_grid = true;
    c.hue_grid_size = zem::GridSize::GridSize12;
    c.luma_grid_size = zem::GridSize::GridSize12;
    c.ui_scaling = 1.5f;
    c.ui_scaling_enabled = true;
    c.white_point_snap = true;
    c.use_enhanced_picker = true;
    c.force_cpu = true;
    c.background_color = zem::BackgroundColor::Black;
    c.always_reset_to_original = true;
    c.grid_desat = 0.5f;
    c.drag_reduction = 7;
    c.window_mode_grid_size = -5.0f;
    c.fetch_rgba_fbo = true;
    c.show_color_drag_captions = false;
    c.adjustments_floating = false;
    c.show_skin_line = false;
    c.direct_frame_access = true;
    c.colorpicker_format = zem::ColorPickerFormat::HSV;
    // Keys outside the mirror stay as they are.
    c.angle_shift = 0.3f;
    c.use_shift_zoom = false;
    write_config(c);

    zem::UiManager ui;
    Calls calls;
    record(ui, calls);
    ui.load_settings(0);
    EXPECT_TRUE(ui.m_show_macbeth);
    EXPECT_EQ(ui.m_color_picker_area, 7u);
    EXPECT_EQ(ui.m_color_picker_size, 20u);
    EXPECT_TRUE(ui.m_show_color_picker);
    EXPECT_EQ(ui.m_colordist_gain, 30);
    EXPECT_TRUE(ui.m_transparent_grid);
    EXPECT_EQ(ui.m_hue_grid_cells, 12);
    EXPECT_EQ(ui.m_luma_grid_cells, 12);
    EXPECT_FLOAT_EQ(ui.m_ui_scaling, 1.5f);
    EXPECT_TRUE(ui.m_ui_scaling_enabled);
    EXPECT_TRUE(ui.m_white_point_snap);
    EXPECT_TRUE(ui.m_use_enhanced_picker);
    EXPECT_TRUE(ui.m_force_cpu);
    EXPECT_FALSE(ui.m_gray_background) << "Black";
    EXPECT_TRUE(ui.m_always_reset);
    EXPECT_FLOAT_EQ(ui.m_grid_desat, 0.5f);
    EXPECT_EQ(ui.m_drag_reduction, 7);
    EXPECT_EQ(ui.m_splitter, 0.0f) << "a negative panel width loads as 0";
    EXPECT_TRUE(ui.m_fetch_rgba_fbo);
    EXPECT_FALSE(ui.m_show_color_drag_captions);
    EXPECT_FALSE(ui.m_adjustments_floating);
    EXPECT_FALSE(ui.m_show_skin_line);
    EXPECT_TRUE(ui.m_direct_frame_access);
    EXPECT_EQ(ui.m_color_picker_hsv, 1u) << "HSV";
    ASSERT_EQ(calls.gain.size(), 1u);
    EXPECT_FLOAT_EQ(calls.gain[0], 0.03f);
    EXPECT_EQ(calls.snap, std::vector<bool>{true});
    EXPECT_EQ(calls.reset, std::vector<bool>{true});
    EXPECT_EQ(calls.skin, std::vector<bool>{false});

    ui.save_settings();
    Config expected = c;
    expected.window_mode_grid_size = 0.0f;
    EXPECT_EQ(file(), expected);
    EXPECT_EQ(stored("background_color"), "Black");
    EXPECT_EQ(stored("colorpicker_format"), "HSV");
    EXPECT_EQ(stored("hue_grid_size"), "GridSize12");
    EXPECT_EQ(stored("colordist_gain"), "30");
}

// Saving changes only the mirrored keys, each from its member.
TEST_F(UiSettings, SaveWritesTheMirrorOverTheFileAsReadThen) {
    Config c;
    c.angle_shift = 0.4f;
    c.old_button_pos = true;
    write_config(c);
    zem::UiManager ui;
    ui.load_settings(0);
    ui.m_gray_background = false;
    ui.m_drag_reduction = 5;
    ui.m_luma_grid_cells = 16;
    ui.m_color_picker_hsv = 0;
    // Edited outside the editor meanwhile.
    c.use_shift_zoom = false;
    write_config(c);
    ui.save_settings();
    Config expected = c;
    expected.background_color = zem::BackgroundColor::Black;
    expected.drag_reduction = 5;
    expected.luma_grid_size = zem::GridSize::GridSize16;
    EXPECT_EQ(file(), expected);
}

// The gain survives editor runs: stored thousandths load as the graphs' factor, which the
// callback turns back into the same thousandths, and the file gets them again.
TEST_F(UiSettings, GainSurvivesRunsForEverySliderValue) {
    for (int g = 0; g <= 100; ++g) {
        Config c;
        c.colordist_gain = static_cast<std::uint32_t>(g);
        write_config(c);
        zem::UiManager ui;
        float factor = -1.0f;
        ui.m_set_vectorscope_gain = [&](float f) {
            factor = f;
            ui.m_colordist_gain = zem::gain_to_thousandths(f);
        };
        ui.load_settings(0);
        EXPECT_FLOAT_EQ(factor, static_cast<float>(g) / 1000.0f);
        ui.save_settings();
        EXPECT_EQ(file().colordist_gain, static_cast<std::uint32_t>(g)) << g;
    }
}

// Both grid size keys: 8, 12, 16 and 32 cells both ways; other cell counts store 8.
TEST_F(UiSettings, GridCellsBothWays) {
    struct Case {
        zem::GridSize stored;
        int cells;
    };
    for (const Case k : {Case{zem::GridSize::GridSize8, 8}, Case{zem::GridSize::GridSize12, 12},
                         Case{zem::GridSize::GridSize16, 16}, Case{zem::GridSize::GridSize32, 32}}) {
        Config c;
        c.hue_grid_size = k.stored;
        c.luma_grid_size = k.stored;
        write_config(c);
        zem::UiManager ui;
        ui.load_settings(0);
        EXPECT_EQ(ui.m_hue_grid_cells, k.cells);
        EXPECT_EQ(ui.m_luma_grid_cells, k.cells);
        write_config(Config{});
        ui.save_settings();
        EXPECT_EQ(file().hue_grid_size, k.stored);
        EXPECT_EQ(file().luma_grid_size, k.stored);
    }
    zem::UiManager ui;
    ui.m_hue_grid_cells = 10;
    ui.save_settings();
    EXPECT_EQ(stored("hue_grid_size"), "GridSize8");
}

// Values outside their controls' ranges load clamped into them, as typed into the file.
TEST_F(UiSettings, OutOfRangeValuesLoadClamped) {
    struct Case {
        const char* key;
        const char* text;  // as the file holds it
        const char* loaded;
    };
    const Case cases[] = {
        {"drag_reduction", "-1", "1"},        // Shift-drag factor 1/0 otherwise
        {"drag_reduction", "0", "1"},
        {"drag_reduction", "11", "10"},
        {"ui_scaling", "0", "0.5"},            // widgets of no size otherwise
        {"ui_scaling", "-3", "0.5"},
        {"ui_scaling", "9", "4"},
        {"ui_scaling", "nan", "1"},
        {"grid_desat", "-0.5", "0"},
        {"grid_desat", "2", "0.699999988"},  // 0.7f as the file writes it
        {"color_picker_area", "99", "32"},
        {"color_picker_size", "3", "10"},
        {"color_picker_size", "40", "32"},
        {"colordist_gain", "500", "100"},
        {"window_mode_grid_size", "-5", "0"},
        {"window_mode_grid_size", "14", "250"},   // a panel too narrow to find and drag
        {"window_mode_grid_size", "640", "640"},  // no upper bound: the layout caps it
        {"drag_reduction", "4", "4"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.key) + " = " + k.text);
        write_config(Config{});
        std::string text = read_text(zem::zem_config_path());
        const std::string needle = std::string("\"") + k.key + "\": \"";
        const auto at = text.find(needle);
        ASSERT_NE(at, std::string::npos);
        const auto end = text.find('"', at + needle.size());
        text.replace(at + needle.size(), end - at - needle.size(), k.text);
        write_text(zem::zem_config_path(), text);

        zem::UiManager ui;
        ui.load_settings(0);
        Config mirror;
        ui.mirror_into(mirror);
        EXPECT_EQ(*zem::config_field_text(mirror, k.key), k.loaded);
    }
}

TEST(UiSettingsConversions, ClampLeavesValuesInRangeAlone) {
    Config c;
    c.ui_scaling = 2.5f;
    c.ui_scaling_enabled = true;
    c.grid_desat = 0.3f;
    c.drag_reduction = 10;
    c.color_picker_area = 0;
    c.color_picker_size = 10;
    c.colordist_gain = 100;
    c.angle_shift = 0.99f;
    c.window_mode_grid_size = 250.0f;  // the narrowest panel: wider at this UI scale, in the layout
    EXPECT_EQ(zem::clamped_to_ranges(c), c);
}

// ---- the Settings window's write rules ----------------------------------------------------

// "Drag reduction" writes only its key into the file as read at that moment: the window's
// copy, older than the file, is not written.
TEST_F(UiSettings, DragReductionRewritesOnlyItsKeyOfTheFileAsReadThen) {
    write_config(Config{});
    zem::reload_settings_window_config();
    zem::settings_window_config().use_shift_zoom = false;  // an unsaved change in the window
    Config outside;
    outside.angle_shift = 0.25f;  // a key edited outside the editor since
    write_config(outside);
    zem::save_drag_reduction(6);
    Config expected = outside;
    expected.drag_reduction = 6;
    EXPECT_EQ(file(), expected);
}

// "Use shift key with a mouse wheel to zoom" and the other controls of the copy rewrite the
// whole file from the window's copy, over keys edited outside since.
TEST_F(UiSettings, TheCopyRewritesTheWholeFileFromTheWindowsCopy) {
    Config first;
    first.drag_reduction = 3;
    write_config(first);
    zem::reload_settings_window_config();
    Config outside = first;
    outside.drag_reduction = 9;
    outside.ui_scaling = 2.0f;
    write_config(outside);
    zem::settings_window_config().use_shift_zoom = false;
    zem::save_settings_window_config();
    Config expected = first;
    expected.use_shift_zoom = false;
    EXPECT_EQ(file(), expected);
    // The reload takes the file as it is now.
    outside.use_shift_zoom = true;
    write_config(outside);
    zem::reload_settings_window_config();
    EXPECT_EQ(zem::settings_window_config(), outside);
}

TEST(UiSettingsConversions, DownscaleTickAndUntick) {
    using zem::ResizeMode;
    struct Case {
        ResizeMode before;
        bool ticked;
        ResizeMode after;
    };
    const Case cases[] = {
        {ResizeMode::DlNone, true, ResizeMode::Dl50percent},
        {ResizeMode::Dl50percent, false, ResizeMode::DlNone},
        {ResizeMode::Dl75percent, false, ResizeMode::DlNone},
        {ResizeMode::Dl25percent, false, ResizeMode::DlNone},
        {ResizeMode::Dl25percent, true, ResizeMode::Dl25percent},
        {ResizeMode::DlNone, false, ResizeMode::DlNone},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(zem::downscale_ticked(k.before, k.ticked), k.after)
            << static_cast<int>(k.before) << (k.ticked ? " ticked" : " unticked");
    }
}

TEST(UiSettingsConversions, DisplayNames) {
    using zem::ResizeMode;
    using zem::WindowGpuMode;
    const std::pair<int, const char*> resize[] = {{0, "None"}, {1, "75%"}, {2, "50%"}, {3, "25%"}, {4, ""}, {-1, ""}};
    for (const auto& [v, name] : resize) {
        EXPECT_EQ(zem::resize_mode_display_name(static_cast<ResizeMode>(v)), name) << v;
    }
    const std::pair<int, const char*> gpu[] = {{0, "CUDA"}, {1, "OpenCL"}, {2, "METAL"}, {3, "OpenGL"},
                                               {4, "WebGPU"}, {5, "Auto"}, {6, "None"}, {7, ""},
                                               {-1, ""}, {1000, ""}};
    for (const auto& [v, name] : gpu) {
        EXPECT_EQ(zem::gpu_mode_display_name(static_cast<WindowGpuMode>(v)), name) << v;
    }
}

// ---- the colour transform ------------------------------------------------------------------

// With no transform the file's defaults apply; a new colour space keeps the options of the
// transform it replaces and takes the hues from the mirror.
TEST_F(UiSettings, ColourSpaceKeepsTheOptionsOfTheTransformItReplaces) {
    Config c;
    c.smooth_saturation = false;
    c.angle_shift = 0.3f;
    write_config(c);
    zem::UiManager ui;
    ui.m_color_transform.reset();
    ui.m_cl_hue = 0.1f;
    ui.m_hl_hue = 0.2f;
    ui.m_cl_hue_range = 0.15f;
    const auto* t = ui.get_color_transform();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(static_cast<int>(t->get_color_space()), 3);
    EXPECT_FALSE(t->m_smooth_saturation);
    EXPECT_FLOAT_EQ(t->m_angle_shift, 0.3f);

    ui.set_color_transform(fenk::color::create_color_transform(fenk::color::color_space::hsl, 0.4f, 0.6f, 0.2f, true,
                                                               0.05f));
    EXPECT_FLOAT_EQ(ui.m_cl_hue, 0.4f);
    EXPECT_FLOAT_EQ(ui.m_hl_hue, 0.6f);
    EXPECT_FLOAT_EQ(ui.m_cl_hue_range, 0.2f);
    write_config(Config{});  // the file no longer matters while a transform exists
    for (int id = 0; id <= 8; ++id) {
        ui.set_color_space(id);
        t = ui.get_color_transform();
        EXPECT_EQ(static_cast<int>(t->get_color_space()), id);
        EXPECT_TRUE(t->m_smooth_saturation);
        EXPECT_FLOAT_EQ(t->m_angle_shift, 0.05f);
        EXPECT_FLOAT_EQ(t->m_cl_hue, 0.4f);
        EXPECT_FLOAT_EQ(t->m_hl_hue, 0.6f);
        EXPECT_FLOAT_EQ(t->m_cl_hue_range, 0.2f);
    }
    // An empty transform changes nothing.
    ui.set_color_transform(nullptr);
    EXPECT_EQ(static_cast<int>(ui.get_color_transform()->get_color_space()), 8);
}

} // namespace
