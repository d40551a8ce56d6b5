// The persisted settings across editor runs through huevane-host: what one run changes in
// the Settings window and the Options menu is in config.json, and the next run shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "color/lut.h"
#include "host/support/image_io.h"
#include "host/support/state_store.h"
#include "src/config/config.h"
#include "tests/HuevanePS/editor_session.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using namespace huevane::test;

namespace {

struct settings_session : host_session {
    settings_session() : host_session("settings-session", make_document(48, 32, 3, 8)) {
        std::error_code ec;
        fs::remove(zem::zem_config_path(), ec);
        fs::create_directories(fs::path(zem::zem_config_path()).parent_path());
    }
    // A new filter run whose editor plays the script; the editor is cancelled at its end.
    host_result run(const std::string& script) { return host_session::run("out.png", script); }
    // The recorded example grade played with the editor.
    host_result replay(const std::string& action, const std::string& script) {
        add_examples({action});
        return host_session::replay(action, "out.png", script);
    }
    int stored_color_space() const {
        auto block = stored_parameters();
        int32 v = -1;
        if (block && block->size() == sizeof(FilterParameters))
            std::memcpy(&v, block->data() + offsetof(FilterParameters, color_space), sizeof v);
        return v;
    }
};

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
    ASSERT_EQ(r.exit_code, 6) << r.out;  // cancelled, every expectation met

    const zem::Config c = zem::get_zem_config(false);
    EXPECT_TRUE(c.ui_scaling_enabled);
    EXPECT_FLOAT_EQ(c.ui_scaling, 2.0f);
    EXPECT_EQ(c.drag_reduction, 5);
    EXPECT_EQ(c.background_color, zem::BackgroundColor::Black);

    script = "wait 5\nexpect ui:ui_scaling 2\nexpect ui:ui_scaling_enabled true\nexpect ui:drag_reduction 5\n"
             "expect ui:background_color Black\nscreenshot " +
             (s.dir / "second.png").string() + "\n" + kOpenSettings + "move \"@item:Scale factor\"\ncancel\n";
    r = s.run(script);
    ASSERT_EQ(r.exit_code, 6) << r.out;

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
    // As a person may leave the file by hand: the editor's own saves keep every value in range.
    write_text(zem::zem_config_path(),
               "{\n    \"drag_reduction\": \"-1\",\n    \"ui_scaling\": \"0\",\n"
               "    \"ui_scaling_enabled\": \"true\"\n}\n");
    auto r = s.run("wait 3\nexpect ui:drag_reduction 1\nexpect ui:ui_scaling 0.5\ncancel\n");
    ASSERT_EQ(r.exit_code, 6) << r.out;
    EXPECT_EQ(zem::get_zem_config(false).drag_reduction, 1);
    EXPECT_FLOAT_EQ(zem::get_zem_config(false).ui_scaling, 0.5f);
    // One line on the terminal says which file and which of its settings, in a person's words.
    std::size_t told = 0;
    std::string terminal;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("warning: ", 0) == 0 || line.rfind("error: ", 0) == 0) {
            terminal += line + "\n";
        }
        if (line.find(zem::zem_config_path()) != std::string::npos) {
            ++told;
            EXPECT_EQ(line.rfind("warning: ", 0), 0u) << line;
            EXPECT_NE(line.find("ui_scaling, drag_reduction"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(told, 1u) << r.out;
    EXPECT_EQ(function_name_in(terminal), "") << terminal;
}

// Every slider of the editor keeps a typed value inside its range: below, inside and above
// it. A typed UI scale of 0 must not reach the GUI library (its assertion ends the host) nor
// config.json; a typed hue band of 0 must not switch the luminosity grids off.
TEST(PsSettingsSession, TypedValuesStayInsideEverySlidersRange) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    settings_session s;
    struct Case {
        const char* slider;  // the @item anchor
        const char* typed;
        const char* probe;   // expect NAME
        const char* held;
    };
    const Case settings[] = {
        {"Scale factor", "0", "config:ui_scaling", "0.5"},
        {"Scale factor", "0.01", "config:ui_scaling", "0.5"},
        {"Scale factor", "-1", "config:ui_scaling", "0.5"},
        {"Scale factor", "40", "config:ui_scaling", "4"},
        {"Scale factor", "2", "ui:ui_scaling", "2"},
        {"Scale factor", "1", "config:ui_scaling", "1"},
        {"Grid desaturation", "-1", "ui:grid_desat", "0"},
        {"Grid desaturation", "5", "ui:grid_desat", "0.699999988"},
        {"Grid desaturation", "0.5", "ui:grid_desat", "0.5"},
        {"Drag reduction", "0", "config:drag_reduction", "1"},
        {"Drag reduction", "40", "config:drag_reduction", "10"},
        {"Drag reduction", "4", "config:drag_reduction", "4"},
        {"Hue shift (default)", "-5", "config:angle_shift", "0"},
        {"Hue shift (default)", "400", "config:angle_shift", "0.997222245"},
        {"Hue shift (default)", "90", "config:angle_shift", "0.25"},
        {"cp_area", "-1", "config:color_picker_area", "0"},
        {"cp_area", "99", "config:color_picker_area", "32"},
        {"cp_area", "3", "config:color_picker_area", "3"},
        {"cp_size", "3", "config:color_picker_size", "10"},
        {"cp_size", "99", "config:color_picker_size", "32"},
        {"cp_size", "20", "config:color_picker_size", "20"},
    };
    // The Adjust window's sliders and the page sliders, with the Settings window closed again.
    const Case panels[] = {
        {"Hue shift", "-5", "angle-shift", "0"},
        {"Hue shift", "400", "angle-shift", "0.99722224"},
        {"Hue shift", "45", "angle-shift", "0.125"},
        {"Gain", "-5", "ui:colordist_gain", "0"},
        {"Gain", "500", "ui:colordist_gain", "100"},
        {"Gain", "30", "ui:colordist_gain", "30"},
        {"@LUM_SAT", "", "", ""},
        {"Hue angle", "-10", "cl-hue", "0"},
        {"Hue angle", "200", "cl-hue", "0.25"},
        {"Hue angle", "45", "cl-hue", "0.125"},
        {"Hue range %", "0", "cl-hue-range", "0.0025"},
        {"Hue range %", "500", "cl-hue-range", "0.25"},
        {"Hue range %", "50", "cl-hue-range", "0.125"},
        {"@HUE_LUM", "", "", ""},
        {"Hue angle", "-10", "hl-hue", "0"},
        {"Hue angle", "200", "hl-hue", "0.25"},
        {"Hue angle", "30", "hl-hue", "0.083333336"},
    };
    // Clicks on one slider further apart than a double click, which would reset it instead.
    auto steps = [](const Case& c) {
        if (c.slider[0] == '@') return std::string("click @item:") + (c.slider + 1) + "\nwait 3\n";
        return "wait 20\n" + type_into(c.slider, c.typed) + "expect " + c.probe + " " + c.held + "\n";
    };
    std::string script = "wait 5\n";
    script += kOpenSettings;
    script += "click \"@item:Custom UI scaling\"\nwait 3\n";
    for (const Case& c : settings) script += steps(c);
    script += "click @item:Options\nwait 2\nclick @item:Settings\nwait 3\n";
    for (const Case& c : panels) script += steps(c);
    script += "cancel\n";
    auto r = s.run(script);
    ASSERT_EQ(r.exit_code, 6) << r.out;  // no abort, and every value held in range

    const zem::Config c = zem::get_zem_config(false);
    EXPECT_EQ(zem::clamped_to_ranges(c), c) << "config.json holds values in range only";
    EXPECT_FLOAT_EQ(c.ui_scaling, 1.0f);
    EXPECT_FLOAT_EQ(c.grid_desat, 0.5f);
    EXPECT_EQ(c.drag_reduction, 4);
    EXPECT_EQ(c.color_picker_area, 3u);
    EXPECT_EQ(c.color_picker_size, 20u);
    EXPECT_EQ(c.colordist_gain, 30u);
}

// A colour space chosen in the Adjust panel's combo changes the preview, is written back
// into the parameters on Apply, and the filter's output is the preview.
TEST(PsSettingsSession, AColourSpaceChosenInTheComboIsWrittenBack) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    settings_session s;
    const std::array<std::pair<const char*, std::pair<float, float>>, 4> points = {
        {{"0.25:0.25", {0.25f, 0.25f}}, {"0.75:0.25", {0.75f, 0.25f}}, {"0.25:0.75", {0.25f, 0.75f}},
         {"0.75:0.75", {0.75f, 0.75f}}}};
    std::string script = "wait 5\nprint color-space\n";
    for (const auto& p : points) script += std::string("print preview:") + p.first + "\n";
    // The first entries of the list open right below the combo; any but the current one.
    script += "click \"@item:Color space\"\nwait 3\nclick +0,+22\nwait 4\nprint color-space\n";
    for (const auto& p : points) script += std::string("print preview:") + p.first + "\n";
    script += "apply\n";
    auto r = s.replay("teal_and_orange", script);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto spaces = printed_all(r.out, "color-space");
    ASSERT_EQ(spaces.size(), 2u) << r.out;
    EXPECT_EQ(spaces[0], "3");
    EXPECT_NE(spaces[1], "3") << "the combo chose another colour space";
    EXPECT_EQ(std::to_string(s.stored_color_space()), spaces[1]);

    const image out = s.load("out.png");
    int moved = 0;
    for (const auto& p : points) {
        SCOPED_TRACE(p.first);
        const auto values = printed_all(r.out, std::string("preview:") + p.first);
        ASSERT_EQ(values.size(), 2u) << r.out;
        std::array<int, 3> before{}, after{};
        ASSERT_EQ(std::sscanf(values[0].c_str(), "%d,%d,%d", &before[0], &before[1], &before[2]), 3);
        ASSERT_EQ(std::sscanf(values[1].c_str(), "%d,%d,%d", &after[0], &after[1], &after[2]), 3);
        int change = 0;
        for (int k = 0; k < 3; ++k) change = std::max(change, std::abs(after[k] - before[k]));
        moved += change > 3 ? 1 : 0;
        const int ox = std::min(int(p.second.first * float(out.width)), out.width - 1);
        const int oy = std::min(int(p.second.second * float(out.height)), out.height - 1);
        const auto o = pixel(out, ox, oy);
        for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(o[k] - after[k]), 2) << "channel " << k;
    }
    EXPECT_GT(moved, 0) << "the new colour space changes the preview";
}

// A table exported from the editor and applied by a trilinear lookup of its own gives the
// image Apply writes, in the colour model the combo chose as well as in the one the grade
// was opened with (the export follows the combo, not the model the grade was opened in).
TEST(PsSettingsSession, AnExportAfterAColourSpaceChangeAgreesWithTheAppliedImage) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    struct agreement_case {
        const char* name;
        std::string combo;  // script lines that change the colour space, or none
    };
    const agreement_case cases[] = {
        {"as opened (HSP)", ""},
        {"HSV LOG from the combo", "click \"@item:Color space\"\nwait 3\nclick +0,+30\nwait 4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_session s;
        const fs::path table = s.dir / "look.cube";
        const std::string script = "wait 5\n" + c.combo + "print color-space\nanswer-dialog save " + table.string() +
                                   "\nclick @item:Options\nwait 2\nclick \"@item:Export 3D LUT\"\nwait 2\napply\n";
        auto r = s.replay("teal_and_orange", script);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const auto spaces = printed_all(r.out, "color-space");
        ASSERT_EQ(spaces.size(), 1u) << r.out;
        EXPECT_EQ(spaces[0], c.combo.empty() ? "3" : "1");
        EXPECT_EQ(std::to_string(s.stored_color_space()), spaces[0]);

        Lut lut;
        ASSERT_TRUE(lut.load_slow(table.string()));
        const image doc = s.load("doc.png");
        const image out = s.load("out.png");
        int worst = 0;
        long long total = 0;
        for (int y = 0; y < doc.height; ++y)
            for (int x = 0; x < doc.width; ++x) {
                const colour8 in = pixel(doc, x, y);
                std::uint8_t t[3];
                const auto byte = [&](int k) { return std::uint8_t(in[k]); };
                ASSERT_TRUE(lut.lookup(byte(0), byte(1), byte(2), t[0], t[1], t[2]));
                const colour8 o = pixel(out, x, y);
                for (int k = 0; k < 3; ++k) {
                    const int d = std::abs(o[k] - int(t[k]));
                    worst = std::max(worst, d);
                    total += d;
                }
            }
        const double mean = double(total) / (3.0 * doc.width * doc.height);
        std::printf("%s: table against applied image: max %d, mean %.2f levels\n", c.name, worst, mean);
        EXPECT_LE(worst, 6);
        EXPECT_LE(mean, 0.75);
    }
}

// The editor opens in the colour model the grade was last applied in: a run graded and applied
// in HSV LOG, then a second run on the same state applied untouched, shows HSV LOG, writes the
// same image and records HSV LOG in its action.
TEST(PsSettingsSession, AGradeAppliedInAColourModelReopensInIt) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    settings_session s;
    auto r = s.host({"run", HUEVANE_PS_PLUGIN, s.document().string()}, "first.png",
                    "wait 5\nclick @item:Presets\nwait 2\nclick \"@item:Teal And Orange\"\nwait 4\n"
                    "click \"@item:Color space\"\nwait 3\nclick +0,+30\nwait 4\nexpect color-space 1\napply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_EQ(s.stored_color_space(), 1);
    const image first = s.load("first.png");
    ASSERT_NE(first.pixels, s.load("doc.png").pixels) << "the grade moves the image";

    r = s.host({"--record", "again", "run", HUEVANE_PS_PLUGIN, s.document().string()}, "second.png",
               "wait 5\nprint color-space\nscreenshot " + (s.dir / "reopened.png").string() + "\napply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(printed_all(r.out, "color-space"), std::vector<std::string>{"1"}) << "the model shown";
    EXPECT_EQ(s.load("second.png").pixels, first.pixels);
    EXPECT_EQ(s.stored_color_space(), 1);
    const std::string action = read_text(s.dir / "state" / "actions" / "again.desc");
    EXPECT_NE(action.find("'ClrS' enum 'ClrS' 'hsv1'"), std::string::npos) << action;
}

// A config.json that cannot be read outlives editor runs: it is moved aside when it is read,
// before the editor says so, and the editor names the file it is kept as. A second damaged
// file is kept beside the first, which stays as it was.
TEST(PsSettingsSession, DamagedConfigFilesSurviveEditorRuns) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    settings_session s;
    struct Case {
        std::string text;
        const char* kept_as;
        const char* line;
    };
    const Case cases[] = {
        // The comma after line 3 is missing.
        {"{\n  \"ui_scaling\": \"1.5\",\n  \"ui_scaling_enabled\": \"true\"\n  \"log_level\": \"Debug\"\n}\n",
         "config.json.bad", "(4)"},
        {"", "config.json.2.bad", "(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept_as);
        write_text(zem::zem_config_path(), c.text);
        auto r = s.run("wait 5\nprint notifications\ncancel\n");
        ASSERT_EQ(r.exit_code, 6) << r.out;
        const auto notes = printed_all(r.out, "notifications");
        ASSERT_EQ(notes.size(), 1u) << r.out;
        const std::string told = "The settings file could not be read: " + zem::zem_config_path() + c.line;
        EXPECT_NE(notes[0].find(told), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find(std::string("the file is kept as ") + c.kept_as + "."), std::string::npos) << notes[0];
    }
    const fs::path dir = fs::path(zem::zem_config_path()).parent_path();
    for (const Case& c : cases) EXPECT_EQ(read_text(dir / c.kept_as), c.text) << c.kept_as;
    // The settings saved by the runs went to a new config.json, which reads.
    ASSERT_TRUE(fs::exists(zem::zem_config_path()));
    (void)zem::get_zem_config(false);
    EXPECT_EQ(zem::zem_config_read_error(), "");
}

// The settings file is the person's: after an editor run, applied or cancelled, it holds every
// key the program does not know (a note of their own, a newer version's setting) and every
// setting the program cannot use (an object, a list, a word or number of the wrong kind) as
// they wrote it. The run uses the default of each such setting and names it once, on the
// terminal and in the log.
TEST(PsSettingsSession, AnEditorRunKeepsEveryMemberOfThePersonsSettingsFile) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    settings_session s;
    const std::vector<std::string> members = {
        R"("my_note": "keep this, \"quoted\" \u00e9")",
        "\"future_panel\": {\n    \"level\": 3,\n    \"tags\": [\"a\", \"b\"]\n  }",
        R"("log_level": { "level": "Info" })",
        R"("color_picker_size": [1, 2])",
        R"("smooth_saturation": "yes")",
        R"("ui_scaling": "abc")",
        R"("gpu_mode": 3)",
        R"("drag_reduction": null)",
        R"("my_list": [1, {"x": null}, []])",
        R"("my_note": "a second one")",
    };
    std::string written = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) written += "  " + members[i] + (i + 1 < members.size() ? ",\n" : "\n");
    written += "}\n";
    const std::string path = zem::zem_config_path();
    const std::string said = "warning: the settings file " + path + " sets ";
    // In the order of the settings in the file the program writes.
    const std::vector<std::string> told = {
        said + "color_picker_size to [1, 2], which is not a whole number from 0 to 4294967295; 14 is used",
        said + "ui_scaling to abc, which is not a number; 1 is used",
        said + "smooth_saturation to yes, which is not true or false; true is used",
        said + "drag_reduction to null, which is not a whole number from -2147483648 to 2147483647; 2 is used",
        said + "log_level to { \"level\": \"Info\" }, which is not one of its values (Default, Debug, Trace); Default is "
               "used",
        said + "gpu_mode to 3, which is not one of its values (Cuda, OpenCL, Metal, OpenGL, WebGPU, Auto, None); OpenGL "
               "is used",
    };
    const fs::path log = fs::path(path).parent_path() / "ps.log";
    for (const char* end : {"cancel", "apply"}) {
        SCOPED_TRACE(end);
        write_text(path, written);
        std::error_code ec;
        fs::remove(log, ec);
        // A setting changed in the run is written anew beside all of it.
        auto r = s.run("wait 5\nexpect config:smooth_saturation true\nexpect config:ui_scaling 1\n"
                       "expect config:drag_reduction 2\nclick @item:Options\nwait 2\n"
                       "click \"@item:Black background\"\nwait 2\n" +
                       std::string(end) + "\n");
        ASSERT_EQ(r.exit_code, std::string(end) == "apply" ? 0 : 6) << r.out;
        const std::string text = read_text(path);
        for (const std::string& m : members) EXPECT_NE(text.find(m), std::string::npos) << m << "\n" << text;
        EXPECT_NE(text.find("\"background_color\": \"Black\""), std::string::npos) << text;
        EXPECT_EQ(zem::get_zem_config(false).background_color, zem::BackgroundColor::Black);

        std::vector<std::string> terminal;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (line.find(path) != std::string::npos) terminal.push_back(line);
        EXPECT_EQ(terminal, told) << r.out;
        const std::string logged = read_text(log);
        for (const std::string& t : told)
            EXPECT_NE(logged.find(t.substr(std::string("warning: ").size())), std::string::npos) << t;
    }
}
