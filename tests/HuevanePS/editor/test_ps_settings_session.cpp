// The persisted settings across editor runs through huevane-host: what one run changes in
// the Settings window and the Options menu is in config.json, and the next run shows it.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "host/support/image_io.h"
#include "src/config/config.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using namespace huevane::test;

namespace {

const std::string kHost = HUEVANE_HOST_EXE;
const std::string kPlugin = HUEVANE_PS_PLUGIN;

struct settings_session {
    settings_session() : dir(make_temp_dir("settings-session")) {
        std::string error;
        EXPECT_TRUE(write_image((dir / "doc.png").string(), make_document(48, 32, 3, 8), &error)) << error;
        std::error_code ec;
        fs::remove(zem::zem_config_path(), ec);
        fs::create_directories(fs::path(zem::zem_config_path()).parent_path());
    }
    // A new filter run whose editor plays the script; the editor is cancelled at its end.
    host_result run(const std::string& script) {
        write_text(dir / "script.txt", script);
        return run_host(kHost, dir,
                        {"-o", (dir / "out.png").string(), "--editor-script", (dir / "script.txt").string(), "run",
                         kPlugin, (dir / "doc.png").string()});
    }
    image load(const std::string& name) const {
        std::string error;
        auto img = read_image((dir / name).string(), &error);
        EXPECT_TRUE(img.has_value()) << error;
        return img ? *img : image{};
    }
    fs::path dir;
};

std::array<int, 3> pixel(const image& img, int x, int y) {
    return {*img.sample_ptr(x, y, 0), *img.sample_ptr(x, y, 1), *img.sample_ptr(x, y, 2)};
}

// A slider set by typing: Ctrl+click opens its text field with the value selected.
std::string type_into(const std::string& item, const std::string& value) {
    return "key-down ctrl\nclick \"@item:" + item + "\"\nkey-up ctrl\nwait 2\ntext " + value + "\nkey Return\nwait 3\n";
}

const char* kOpenSettings = "click @item:Options\nwait 2\nclick @item:Settings\nwait 4\n";

} // namespace

// The scale and the drag reduction are written when changed, the background when the editor
// closes; the next run opens with all three: the slider of the ticked scale, the mirror's
// values and the black clear colour left of the scaled main window.
TEST(PsSettingsSession, SettingsOfOneRunAreInTheFileAndShownByTheNext) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    settings_session s;
    std::string script = "wait 5\nscreenshot " + (s.dir / "first.png").string() + "\n";
    script += "click @item:Options\nwait 2\nclick \"@item:Black background\"\nwait 2\n";
    script += kOpenSettings;
    script += "click \"@item:Custom UI scaling\"\nwait 3\n";
    script += "expect config:ui_scaling_enabled true\n";
    script += type_into("Scale factor", "2") + "expect config:ui_scaling 2\n";
    script += type_into("Drag reduction", "5") + "expect config:drag_reduction 5\n";
    script += "cancel\n";
    auto r = s.run(script);
    ASSERT_EQ(r.exit_code, 3) << r.out;  // cancelled, every expectation met

    const zem::Config c = zem::get_zem_config(false);
    EXPECT_TRUE(c.ui_scaling_enabled);
    EXPECT_FLOAT_EQ(c.ui_scaling, 2.0f);
    EXPECT_EQ(c.drag_reduction, 5);
    EXPECT_EQ(c.background_color, zem::BackgroundColor::Black);

    script = "wait 5\nexpect ui:ui_scaling 2\nexpect ui:ui_scaling_enabled true\nexpect ui:drag_reduction 5\n"
             "expect ui:background_color Black\nscreenshot " +
             (s.dir / "second.png").string() + "\n" + kOpenSettings + "move \"@item:Scale factor\"\ncancel\n";
    r = s.run(script);
    ASSERT_EQ(r.exit_code, 3) << r.out;

    // Left of the main window (10 pixels in at scale 1, 20 at scale 2) the clear colour shows.
    const image first = s.load("first.png"), second = s.load("second.png");
    ASSERT_GT(first.height, 300);
    ASSERT_GT(second.height, 300);
    EXPECT_EQ(pixel(first, 4, 300), (std::array<int, 3>{76, 76, 76})) << "grey (0.3) at first";
    EXPECT_EQ(pixel(second, 4, 300), (std::array<int, 3>{0, 0, 0})) << "black in the next run";
    EXPECT_EQ(pixel(second, 15, 300), (std::array<int, 3>{0, 0, 0})) << "the main window starts 20 pixels in";
    EXPECT_NE(pixel(first, 15, 300), (std::array<int, 3>{76, 76, 76})) << "the main window starts 10 pixels in";
}

// Values outside their controls' ranges open clamped and are written back clamped.
TEST(PsSettingsSession, OutOfRangeValuesOpenClamped) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    settings_session s;
    zem::Config c;
    c.drag_reduction = -1;
    c.ui_scaling = 0.0f;
    c.ui_scaling_enabled = true;
    zem::save_zem_config(c);
    auto r = s.run("wait 3\nexpect ui:drag_reduction 1\nexpect ui:ui_scaling 0.5\ncancel\n");
    ASSERT_EQ(r.exit_code, 3) << r.out;
    EXPECT_EQ(zem::get_zem_config(false).drag_reduction, 1);
    EXPECT_FLOAT_EQ(zem::get_zem_config(false).ui_scaling, 0.5f);
}
