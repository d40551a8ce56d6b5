// The settings record and config.json. ctest runs every case in its own process, so the
// path (fixed on first use) and the process-wide record start fresh; cases that depend on
// a fresh record also run themselves as a child to stay correct when the binary runs whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/utils.h"
#include "src/config/config.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using huevane::test::names_containing;
using huevane::test::read_text;
using huevane::test::write_text;
using zem::Config;

namespace {

class ConfigTest : public testing::Test {
protected:
    void SetUp() override {
        const auto log = huevane::test::temp_root() / "logs" / "test.log";
        fenk::core::utils::init_logging(log.string(), 1);
        m_log = log;
        fenk::core::utils::get_logger()->flush();
        m_log_start = fs::exists(log) ? fs::file_size(log) : 0;
        std::error_code ec;
        fs::remove_all(product_dir(), ec);
    }

    // What this test logged so far.
    std::string logged() const {
        fenk::core::utils::get_logger()->flush();
        return read_text(m_log).substr(m_log_start);
    }

    static std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }

    static fs::path product_dir() { return fs::path(zem::zem_config_path()).parent_path(); }

    static void write_config(const std::string& text) {
        fs::create_directories(product_dir());
        write_text(zem::zem_config_path(), text);
    }

    static std::vector<std::string> leftovers(const fs::path& dir) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().filename().string().find(".part") != std::string::npos) out.push_back(e.path().string());
        return out;
    }

    fs::path m_log;
    std::uintmax_t m_log_start = 0;
};

// Runs one test of this binary as a child (with HUEVANE_CONFIG_CHILD set) and checks that it
// ran and passed.
void run_as_child(const std::string& test) {
    const auto r = huevane::test::run_child({huevane::test::self_exe(), "--gtest_filter=" + test},
                                            {"HUEVANE_CONFIG_CHILD=1"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

bool in_child() { return std::getenv("HUEVANE_CONFIG_CHILD") != nullptr; }

// A record with every field away from its default.
Config changed_record() {
    Config c;
    c.show_macbeth = true;
    c.color_picker_area = 7;
    c.color_picker_size = 20;
    c.show_color_picker = true;
    c.colordist_gain = 75;
    c.ui_scaling = 1.75f;
    c.ui_scaling_enabled = true;
    c.white_point_snap = true;
    c.use_enhanced_picker = true;
    c.force_cpu = true;
    c.disable_overlay = true;
    c.smooth_saturation = false;
    c.always_reset_to_original = true;
    c.skip_overlay_keys = true;
    c.grid_desat = 0.1f;  // not exact in binary: 9 digits must carry it back
    c.opencl_device = -7;
    c.drag_reduction = 5;
    c.window_mode_grid_size = 533.3f;  // wider than the narrowest panel
    c.fetch_rgba_fbo = true;
    c.use_shift_zoom = false;
    c.use_gpu_lut = true;
    c.editor_window_w = 4294967295u;
    c.editor_window_h = 1080;
    c.fcpx_editor_window_w = 1;
    c.fcpx_editor_window_h = 2;
    c.pp_editor_window_h = 3;
    c.show_color_drag_captions = false;
    c.adjustments_floating = false;
    c.angle_shift = 0.7f;
    c.force_angle_shift_value = 1e-7f;
    c.force_angle_shift = true;
    c.show_skin_line = false;
    c.direct_frame_access = true;
    c.maximize_on_startup = false;
    c.old_button_pos = true;
    c.transparent_grid = true;
    c.pp_serializers_num = 4;
    c.pp_pbo_queue_size = 8;
    c.colordist_scaling_fcpx = 2;
    c.retina_scaling_fcpx = true;
    c.remote_core_profile = true;
    c.window_core_profile = true;
    c.plugin_mode = zem::PluginMode::Cpu;
    c.log_level = zem::LogLevel::Trace;
    c.hue_grid_size = zem::GridSize::GridSize32;
    c.luma_grid_size = zem::GridSize::GridSize12;
    c.gpu_mode = zem::WindowGpuMode::None;
    c.background_color = zem::BackgroundColor::Black;
    c.resize_mode = zem::ResizeMode::DlNone;
    c.colorpicker_format = zem::ColorPickerFormat::HSV;
    return c;
}

} // namespace

// ---- names and small converters ------------------------------------------------------------

TEST(ConfigNames, EveryValueHasItsTextAndBack) {
    struct Case {
        std::function<std::string(int)> name;
        std::function<bool(const std::string&, int&)> parse;
        std::vector<std::string> texts;
    };
    auto wrap = [](auto name_fn, auto parse_fn, auto tag) {
        using E = decltype(tag);
        return Case{[=](int v) { return name_fn(static_cast<E>(v)); },
                    [=](const std::string& t, int& out) {
                        E e = static_cast<E>(out);
                        const bool ok = parse_fn(t, e);
                        out = static_cast<int>(e);
                        return ok;
                    },
                    {}};
    };
    std::vector<Case> cases = {
        wrap(zem::plugin_mode_name, zem::parse_plugin_mode, zem::PluginMode{}),
        wrap(zem::log_level_name, zem::parse_log_level, zem::LogLevel{}),
        wrap(zem::grid_size_name, zem::parse_grid_size, zem::GridSize{}),
        wrap(zem::gpu_mode_name, zem::parse_gpu_mode, zem::WindowGpuMode{}),
        wrap(zem::background_color_name, zem::parse_background_color, zem::BackgroundColor{}),
        wrap(zem::resize_mode_name, zem::parse_resize_mode, zem::ResizeMode{}),
        wrap(zem::colorpicker_format_name, zem::parse_colorpicker_format, zem::ColorPickerFormat{}),
    };
    cases[0].texts = {"Gpu", "Cpu"};
    cases[1].texts = {"Default", "Debug", "Trace"};
    cases[2].texts = {"GridSize8", "GridSize12", "GridSize16", "GridSize32"};
    cases[3].texts = {"Cuda", "OpenCL", "Metal", "OpenGL", "WebGPU", "Auto", "None"};
    cases[4].texts = {"Grey", "Black"};
    cases[5].texts = {"DlNone", "Dl75percent", "Dl50percent", "Dl25percent"};
    cases[6].texts = {"RGB", "HSV"};
    for (const auto& c : cases) {
        const int n = static_cast<int>(c.texts.size());
        for (int v = 0; v < n; ++v) {
            EXPECT_EQ(c.name(v), c.texts[v]);
            int parsed = -5;
            EXPECT_TRUE(c.parse(c.texts[v], parsed)) << c.texts[v];
            EXPECT_EQ(parsed, v) << c.texts[v];
        }
        EXPECT_EQ(c.name(-1), "");
        EXPECT_EQ(c.name(n), "");
        // Byte for byte: case, padding, prefixes and the empty text do not match.
        for (const auto& t : c.texts) {
            std::string lower = t;
            for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            for (const std::string& bad : {lower, " " + t, t + " ", t.substr(0, t.size() - 1), std::string()}) {
                if (bad == t) continue;
                int untouched = 99;
                EXPECT_FALSE(c.parse(bad, untouched)) << bad;
                EXPECT_EQ(untouched, 99);
            }
        }
    }
}

TEST(ConfigNames, GridSizeCellsAndLoggingLevel) {
    using zem::GridSize;
    struct Cells { GridSize size; int cells; };
    for (const auto& c : {Cells{GridSize::GridSize8, 8}, Cells{GridSize::GridSize12, 12},
                          Cells{GridSize::GridSize16, 16}, Cells{GridSize::GridSize32, 32},
                          Cells{static_cast<GridSize>(7), 8}, Cells{static_cast<GridSize>(-1), 8}})
        EXPECT_EQ(zem::grid_size_cells(c.size), c.cells);
    struct From { int cells; GridSize size; };
    for (const auto& c : {From{8, GridSize::GridSize8}, From{10, GridSize::GridSize8}, From{12, GridSize::GridSize12},
                          From{16, GridSize::GridSize16}, From{32, GridSize::GridSize32}, From{0, GridSize::GridSize8},
                          From{-12, GridSize::GridSize8}, From{64, GridSize::GridSize8}})
        EXPECT_EQ(zem::grid_size_from_cells(c.cells), c.size) << c.cells;
    using zem::LogLevel;
    EXPECT_EQ(zem::to_logging_level(LogLevel::Default), 0);
    EXPECT_EQ(zem::to_logging_level(LogLevel::Debug), 1);
    EXPECT_EQ(zem::to_logging_level(LogLevel::Trace), 2);
    EXPECT_EQ(zem::to_logging_level(static_cast<LogLevel>(9)), 0);
}

// ---- reading -------------------------------------------------------------------------------

TEST_F(ConfigTest, PathIsInTheProductFolderAndFixedOnFirstUse) {
    const auto expected = huevane::test::temp_root() / "xdg" / "Huevane" / "config.json";
    EXPECT_EQ(fs::path(zem::zem_config_path()), expected);
    const std::string old = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", "/elsewhere", 1);
    EXPECT_EQ(fs::path(zem::zem_config_path()), expected);
    ::setenv("XDG_DATA_HOME", old.c_str(), 1);
}

TEST_F(ConfigTest, NoFileGivesTheDefaultsAndCreatesNothing) {
    EXPECT_EQ(zem::get_zem_config(false), Config{});
    const auto text = logged();
    EXPECT_EQ(count(text, "read_zem_config: could not open a config file at " + zem::zem_config_path()), 1u) << text;
    EXPECT_FALSE(fs::exists(product_dir()));
    EXPECT_EQ(zem::get_zem_config(true), Config{});
    EXPECT_FALSE(fs::exists(product_dir()));
}

TEST_F(ConfigTest, ReadsTheConfigPathWhateverPathIsPassed) {
    write_config(R"({"editor_window_w": 1024})");
    EXPECT_EQ(zem::read_zem_config("/nonexistent/other.json", false).editor_window_w, 1024u);
    EXPECT_EQ(zem::read_zem_config("", true).editor_window_w, 1024u);
}

TEST_F(ConfigTest, ScalarsReadThroughTheirText) {
    using Get = std::function<double(const Config&)>;
    const Get w = [](const Config& c) { return c.editor_window_w; };
    const Get cpu = [](const Config& c) { return c.force_cpu; };
    const Get sat = [](const Config& c) { return c.smooth_saturation; };
    const Get dev = [](const Config& c) { return c.opencl_device; };
    const Get scale = [](const Config& c) { return c.ui_scaling; };
    const Get shift = [](const Config& c) { return c.angle_shift; };
    const Get forced = [](const Config& c) { return c.force_angle_shift_value; };
    struct Case { const char* member; Get get; double expected; };
    const Case cases[] = {
        {R"("editor_window_w": 1024)", w, 1024},
        {R"("editor_window_w": "1024")", w, 1024},
        {R"("editor_window_w": "4294967295")", w, 4294967295.0},
        {R"("editor_window_w": "4294967296")", w, 800},  // out of range: the default
        {R"("editor_window_w": "-1")", w, 800},          // not a count
        {R"("editor_window_w": "12px")", w, 800},
        {R"("editor_window_w": "")", w, 800},
        {R"("editor_window_w": 10.5)", w, 800},
        {R"("editor_window_w": {"x": 1})", w, 800},
        {R"("force_cpu": "1")", cpu, 1},
        {R"("force_cpu": "true")", cpu, 1},
        {R"("force_cpu": true)", cpu, 1},
        {R"("force_cpu": "yes")", cpu, 0},
        {R"("force_cpu": "2")", cpu, 0},
        {R"("force_cpu": "True")", cpu, 0},
        {R"("smooth_saturation": "0")", sat, 0},
        {R"("smooth_saturation": false)", sat, 0},
        {R"("smooth_saturation": "no")", sat, 1},
        {R"("opencl_device": "-5")", dev, -5},
        {R"("opencl_device": 3)", dev, 3},
        {R"("opencl_device": "2147483648")", dev, -1},
        {R"("opencl_device": "x")", dev, -1},
        {R"("ui_scaling": "1.5")", scale, 1.5},
        {R"("ui_scaling": 2)", scale, 2},
        {R"("ui_scaling": 2.5e-1)", scale, 0.25},
        {R"("ui_scaling": "abc")", scale, 1},
        {R"("ui_scaling": "1,5")", scale, 1},
        {R"("angle_shift": "0.25")", shift, 0.25},
        {R"("angle_shift": null)", shift, 0.125},
        // Hue shifts are turns: every reader gets them wrapped into one turn.
        {R"("angle_shift": "-0.25")", shift, 0.75},
        {R"("angle_shift": 1.25)", shift, 0.25},
        {R"("angle_shift": "-1e-9")", shift, 0},
        {R"("angle_shift": "nan")", shift, 0.125},
        {R"("angle_shift": "-inf")", shift, 0.125},
        {R"("force_angle_shift_value": "-0.5")", forced, 0.5},
    };
    for (const auto& c : cases) {
        write_config(std::string("{") + c.member + "}");
        EXPECT_EQ(c.get(zem::get_zem_config(false)), c.expected) << c.member;
    }
    EXPECT_EQ(count(logged(), "exception"), 0u);  // an unconvertible scalar is told, not an exception
}

TEST_F(ConfigTest, EnumerationsReadTheirTexts) {
    using Get = std::function<int(const Config&)>;
    struct Case { const char* key; const char* text; Get get; int expected; };
    const Case cases[] = {
        {"plugin_mode", "Cpu", [](const Config& c) { return int(c.plugin_mode); }, 1},
        {"log_level", "Trace", [](const Config& c) { return int(c.log_level); }, 2},
        {"hue_grid_size", "GridSize16", [](const Config& c) { return int(c.hue_grid_size); }, 2},
        {"luma_grid_size", "GridSize32", [](const Config& c) { return int(c.luma_grid_size); }, 3},
        {"gpu_mode", "WebGPU", [](const Config& c) { return int(c.gpu_mode); }, 4},
        {"background_color", "Black", [](const Config& c) { return int(c.background_color); }, 1},
        {"resize_mode", "Dl25percent", [](const Config& c) { return int(c.resize_mode); }, 3},
        {"colorpicker_format", "HSV", [](const Config& c) { return int(c.colorpicker_format); }, 1},
    };
    for (const auto& c : cases) {
        write_config(std::string("{\"") + c.key + "\": \"" + c.text + "\"}");
        EXPECT_EQ(c.get(zem::get_zem_config(false)), c.expected) << c.key;
    }
    EXPECT_EQ(count(logged(), "Wrong configuration option"), 0u);
}

TEST_F(ConfigTest, BadEnumerationTextKeepsThePreviousValue) {
    write_config(R"({"log_level": "Debug", "editor_window_w": "1024"})");
    auto c = zem::get_zem_config(false);
    EXPECT_EQ(c.log_level, zem::LogLevel::Debug);
    EXPECT_EQ(zem::to_logging_level(c.log_level), 1);

    struct Case { const char* value; const char* logged; };
    const Case cases[] = {
        {R"("debug")", "Wrong configuration option for field log_level = debug"},
        {R"("")", "Wrong configuration option for field log_level = \n"},
        {"2", "Wrong configuration option for field log_level = 2"},  // a number is not a name
        {R"(" Trace")", "Wrong configuration option for field log_level =  Trace"},
    };
    for (const auto& bad : cases) {
        write_config(std::string(R"({"log_level": )") + bad.value + "}");
        c = zem::get_zem_config(false);
        EXPECT_EQ(c.log_level, zem::LogLevel::Debug) << bad.value;  // kept from the last good read
        EXPECT_EQ(c.editor_window_w, 800u) << bad.value;            // an absent scalar resets
        EXPECT_NE(logged().find(bad.logged), std::string::npos) << bad.value;
    }
    // An absent enumeration key takes its default text again.
    write_config("{}");
    EXPECT_EQ(zem::get_zem_config(false).log_level, zem::LogLevel::Default);
}

// The editor reads the file several times a run: a text that names no value is told once,
// with the file, the setting and the value used, and the log keeps the detail of every read.
TEST_F(ConfigTest, BadEnumerationTextIsToldOnceWithTheValueUsed) {
    if (!in_child()) return run_as_child("ConfigTest.BadEnumerationTextIsToldOnceWithTheValueUsed");
    const std::string path = zem::zem_config_path();
    const std::string accepted = ", which is not one of its values (Default, Debug, Trace); ";
    struct Case {
        const char* file;
        std::string told;  // the line for the person; empty: nothing new to tell
    };
    const Case cases[] = {
        {R"({"log_level": "debug"})", "the settings file " + path + " sets log_level to debug" + accepted + "Default is used"},
        {R"({"log_level": "debug"})", ""},
        {R"({"log_level": "Trace"})", ""},
        {R"({"log_level": "debug"})", ""},
        {R"({"log_level": "verbose"})",
         "the settings file " + path + " sets log_level to verbose" + accepted + "Trace is used"},
        {R"({"log_level": "verbose", "gpu_mode": "opengl"})",
         "the settings file " + path +
             " sets gpu_mode to opengl, which is not one of its values (Cuda, OpenCL, Metal, OpenGL, WebGPU, Auto, "
             "None); OpenGL is used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        write_config(c.file);
        const auto before = logged().size();
        for (int read = 0; read < 4; ++read) zem::get_zem_config(false);
        const std::string told = logged().substr(before);
        EXPECT_EQ(count(told, "which is not one of its values"), c.told.empty() ? 0u : 1u) << told;
        if (!c.told.empty()) { EXPECT_NE(told.find(c.told), std::string::npos) << told; }
    }
}

// A setting of any kind whose value cannot be used is read as its default and told once per
// process and value, with the file, the setting, what it holds and what is used: a word, a
// number, null, an object or a list, for a switch, a count, a number or an enumeration.
TEST_F(ConfigTest, AValueOfAnyKindThatCannotBeUsedIsToldOnce) {
    if (!in_child()) return run_as_child("ConfigTest.AValueOfAnyKindThatCannotBeUsedIsToldOnce");
    const std::string said = "the settings file " + zem::zem_config_path() + " sets ";
    struct Case {
        const char* member;
        std::string told;
    };
    const Case cases[] = {
        {R"("smooth_saturation": "yes")", said + "smooth_saturation to yes, which is not true or false; true is used"},
        {R"("force_cpu": 2)", said + "force_cpu to 2, which is not true or false; false is used"},
        {R"("ui_scaling": "abc")", said + "ui_scaling to abc, which is not a number; 1 is used"},
        {R"("angle_shift": null)", said + "angle_shift to null, which is not a number; 0.125 is used"},
        {R"("editor_window_w": "-5")",
         said + "editor_window_w to -5, which is not a whole number from 0 to 4294967295; 800 is used"},
        {R"("opencl_device": 1.5)",
         said + "opencl_device to 1.5, which is not a whole number from -2147483648 to 2147483647; -1 is used"},
        {R"("color_picker_area": {"size": 5,)" "\n" R"(  "shape": [1, 2]})",
         said + R"(color_picker_area to {"size": 5, "shape": [1, 2]}, which is not a whole number from 0 to )"
                "4294967295; 5 is used"},
        {R"("grid_desat": [])", said + "grid_desat to [], which is not a number; 0 is used"},
        {R"("log_level": {"level": "Info"})",
         said + R"(log_level to {"level": "Info"}, which is not one of its values (Default, Debug, Trace); Default )"
                "is used"},
        {R"("resize_mode": [2])",
         said + "resize_mode to [2], which is not one of its values (DlNone, Dl75percent, Dl50percent, Dl25percent); "
                "Dl50percent is used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        write_config(std::string("{") + c.member + "}");
        const auto before = logged().size();
        for (int read = 0; read < 3; ++read) EXPECT_EQ(zem::clamped_to_ranges(zem::get_zem_config(false)), Config{});
        const std::string told = logged().substr(before);
        EXPECT_EQ(count(told, c.told), 1u) << told;
        EXPECT_EQ(count(told, "which is not"), 1u) << told;
    }
    // Read again later in the process: not news.
    write_config(R"({"smooth_saturation": "yes", "ui_scaling": "abc"})");
    const auto before = logged().size();
    zem::get_zem_config(false);
    EXPECT_EQ(count(logged().substr(before), "which is not"), 0u);
}

TEST_F(ConfigTest, BadEnumerationTextInAFreshProcessKeepsTheDefault) {
    if (!in_child()) return run_as_child("ConfigTest.BadEnumerationTextInAFreshProcessKeepsTheDefault");
    write_config(R"({"log_level": "debug", "gpu_mode": "opengl"})");
    const auto c = zem::get_zem_config(false);
    EXPECT_EQ(c.log_level, zem::LogLevel::Default);
    EXPECT_EQ(c.gpu_mode, zem::WindowGpuMode::OpenGL);
    const auto text = logged();
    EXPECT_NE(text.find("Wrong configuration option for field log_level = debug"), std::string::npos);
    EXPECT_NE(text.find("Wrong configuration option for field gpu_mode = opengl"), std::string::npos);
}

TEST_F(ConfigTest, MalformedFileGivesTheDefaults) {
    const char* cases[] = {"not json", "{\"log_level\": \"Debug\"", "", "{\"a\": 1,}"};
    for (const char* text : cases) {
        write_config(R"({"log_level": "Trace", "force_cpu": 1})");
        ASSERT_EQ(zem::get_zem_config(false).log_level, zem::LogLevel::Trace);
        write_config(text);
        EXPECT_EQ(zem::get_zem_config(false), Config{}) << text;  // enumerations too take their defaults
    }
    EXPECT_EQ(count(logged(), "read_zem_config exception "), std::size(cases));
}

// What sits at the path but cannot be opened as a settings file may still be the person's:
// a file of theirs kept elsewhere behind a link, a FIFO another program feeds. The read takes
// the defaults at once, never waiting on a FIFO, says so once however often it reads, and
// leaves the thing as it is; a save never replaces it, and a link to nothing is written
// through, the link kept.
TEST_F(ConfigTest, WhatCannotBeOpenedStaysAndIsNeverSavedOver) {
    const std::string path = zem::zem_config_path();
    const std::string kept_elsewhere = (product_dir() / "elsewhere" / "config.json").string();
    struct Case {
        const char* name;
        std::function<void()> make;
        fs::file_type left;
        const char* told;
        bool saved;  // a save writes the record (through the link)
    };
    const Case cases[] = {
        {"folder", [&] { fs::create_directories(path); }, fs::file_type::directory,
         "cannot be read (not a regular file (a folder))", false},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, fs::file_type::fifo,
         "cannot be read (not a regular file (a FIFO))", false},
        {"link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo((path + ".fifo").c_str(), 0600), 0);
             fs::create_symlink(path + ".fifo", path);
         },
         fs::file_type::fifo, "cannot be read (not a regular file (a FIFO))", false},
        {"link to nothing",
         [&] {
             fs::create_directories(fs::path(kept_elsewhere).parent_path());
             fs::create_symlink(kept_elsewhere, path);
         },
         fs::file_type::not_found, "leads to", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(product_dir(), ec);
        fs::create_directories(product_dir());
        EXPECT_EQ(zem::get_zem_config(false), Config{});  // a time without the file between the kinds
        c.make();
        const auto log_before = logged().size();
        for (int read = 0; read < 3; ++read) EXPECT_EQ(zem::get_zem_config(false), Config{});
        EXPECT_EQ(fs::status(path).type(), c.left);
        EXPECT_FALSE(zem::take_zem_config_damage().has_value());
        EXPECT_TRUE(names_containing(product_dir(), ".bad").empty());
        const std::string told = logged().substr(log_before);
        EXPECT_EQ(count(told, c.told), 1u) << told;
        EXPECT_EQ(count(told, path), 1u) << "one line names the file: " << told;
        EXPECT_EQ(count(told, "read_zem_config exception"), 0u) << told;

        zem::save_zem_config(changed_record());
        if (c.saved) {
            EXPECT_TRUE(fs::is_symlink(path));
            EXPECT_EQ(zem::get_zem_config(false), changed_record());
            EXPECT_TRUE(fs::is_regular_file(kept_elsewhere));
        } else {
            EXPECT_EQ(fs::status(path).type(), c.left);
            EXPECT_NE(logged().find("not saved"), std::string::npos) << logged();
        }
        EXPECT_TRUE(leftovers(product_dir()).empty());
    }
}

// A file the person may not read still holds their settings: it is not taken for damaged,
// not moved, and no save writes the defaults over it. Root reads any file, so as root the case
// runs in a child as "nobody", keeping root as its saved identity to clean up after.
TEST_F(ConfigTest, AFileThePersonMayNotReadStaysAndIsNeverSavedOver) {
    if (!in_child()) return run_as_child("ConfigTest.AFileThePersonMayNotReadStaysAndIsNeverSavedOver");
    const std::string path = zem::zem_config_path();
    const std::string held = R"({"log_level": "Trace"})";
    write_config(held);
    ::chmod(path.c_str(), 0);
    const bool as_root = ::getuid() == 0;
    if (as_root) {
        // The log is open already; the folders must let "nobody" reach the file.
        const fs::path root = huevane::test::temp_root();
        for (const fs::path& p : {root, root / "xdg"}) ::chmod(p.c_str(), 0711);
        ::chmod(product_dir().c_str(), 0777);
        ASSERT_EQ(::setresgid(65534, 65534, 0), 0);
        ASSERT_EQ(::setresuid(65534, 65534, 0), 0);
    }
    ASSERT_NE(::access(path.c_str(), R_OK), 0);
    EXPECT_EQ(zem::get_zem_config(false), Config{});
    EXPECT_EQ(zem::get_zem_config(false), Config{});
    EXPECT_FALSE(zem::take_zem_config_damage().has_value());
    EXPECT_NE(zem::zem_config_read_error().find("Permission denied"), std::string::npos);
    zem::save_zem_config(changed_record());
    EXPECT_TRUE(names_containing(product_dir(), ".bad").empty());
    EXPECT_TRUE(leftovers(product_dir()).empty());
    const auto text = logged();
    EXPECT_EQ(count(text, "the settings file " + path + " cannot be read (Permission denied); the defaults"), 1u)
        << text;
    EXPECT_NE(text.find("the settings were not saved: the settings file " + path +
                        " cannot be read (Permission denied) and is left as it is"),
              std::string::npos)
        << text;
    if (as_root) {
        ASSERT_EQ(::setresuid(0, 0, 0), 0);
        ASSERT_EQ(::setresgid(0, 0, 0), 0);
    }
    EXPECT_EQ(read_text(path), held);
}

// The settings are a few kilobytes; a file far beyond that is not parsed (the tree of a 50 MB
// one takes gigabytes and most of a minute) but kept aside as a damaged one is, and called too
// large, not damaged. Whitespace pads a valid record to either side of the limit.
TEST_F(ConfigTest, AFileFarBeyondAnyRealOneIsKeptAsideUnparsed) {
    const std::string path = zem::zem_config_path();
    const std::string record = R"({"log_level": "Debug"})";
    struct Case {
        std::size_t size;
        bool read;
    };
    const Case cases[] = {{256 * 1024, true}, {256 * 1024 + 1, false}, {50u << 20, false}};
    // The one line of the largest, in full.
    const std::string told_50mb = "the settings file " + path +
                                  " is too large (50.0 MB; at most 256.0 KB is read) and was kept as " + path +
                                  ".bad; the defaults are used";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::error_code ec;
        fs::remove_all(product_dir(), ec);
        write_config(record + std::string(c.size - record.size(), ' '));
        EXPECT_EQ(zem::get_zem_config(false).log_level, c.read ? zem::LogLevel::Debug : zem::LogLevel::Default);
        EXPECT_EQ(fs::exists(path), c.read);
        const auto damage = zem::take_zem_config_damage();
        ASSERT_EQ(damage.has_value(), !c.read);
        if (damage) {
            EXPECT_EQ(damage->kept_as, path + ".bad");
            EXPECT_EQ(fs::file_size(path + ".bad"), c.size);
            EXPECT_TRUE(damage->why.starts_with(path + ": too large (")) << damage->why;
            const std::string told = logged();
            EXPECT_NE(told.find("the settings file " + path + " is too large ("), std::string::npos) << told;
            EXPECT_NE(told.find(" and was kept as " + path + ".bad; the defaults are used"), std::string::npos) << told;
            EXPECT_EQ(told.find(" is damaged"), std::string::npos) << told;
            if (c.size == 50u << 20) { EXPECT_NE(told.find(told_50mb), std::string::npos) << told; }
        }
    }
}

// ---- writing -------------------------------------------------------------------------------

TEST_F(ConfigTest, SaveWritesFiftyStringMembersInTableOrder) {
    const std::pair<const char*, const char*> table[] = {
        {"show_macbeth", "false"},        {"color_picker_area", "5"},          {"color_picker_size", "14"},
        {"show_color_picker", "false"},   {"colordist_gain", "0"},             {"ui_scaling", "1"},
        {"ui_scaling_enabled", "false"},  {"white_point_snap", "false"},       {"use_enhanced_picker", "false"},
        {"force_cpu", "false"},           {"disable_overlay", "false"},        {"smooth_saturation", "true"},
        {"always_reset_to_original", "false"}, {"skip_overlay_keys", "false"}, {"grid_desat", "0"},
        {"opencl_device", "-1"},          {"drag_reduction", "2"},             {"window_mode_grid_size", "0"},
        {"fetch_rgba_fbo", "false"},      {"use_shift_zoom", "true"},          {"use_gpu_lut", "false"},
        {"editor_window_w", "800"},       {"editor_window_h", "600"},          {"fcpx_editor_window_w", "500"},
        {"fcpx_editor_window_h", "400"},  {"pp_editor_window_h", "560"},       {"show_color_drag_captions", "true"},
        {"adjustments_floating", "true"}, {"angle_shift", "0.125"},            {"force_angle_shift_value", "0.125"},
        {"force_angle_shift", "false"},   {"show_skin_line", "true"},          {"direct_frame_access", "false"},
        {"maximize_on_startup", "true"},  {"old_button_pos", "false"},         {"transparent_grid", "false"},
        {"pp_serializers_num", "1"},      {"pp_pbo_queue_size", "3"},          {"colordist_scaling_fcpx", "4"},
        {"retina_scaling_fcpx", "false"}, {"remote_core_profile", "false"},    {"window_core_profile", "false"},
        {"plugin_mode", "Gpu"},           {"log_level", "Default"},            {"hue_grid_size", "GridSize8"},
        {"luma_grid_size", "GridSize8"},  {"gpu_mode", "OpenGL"},              {"background_color", "Grey"},
        {"resize_mode", "Dl50percent"},   {"colorpicker_format", "RGB"},
    };
    static_assert(std::size(table) == 50);
    std::string expected = "{\n";
    for (std::size_t i = 0; i < std::size(table); ++i)
        expected += std::string("    \"") + table[i].first + "\": \"" + table[i].second + "\"" +
                    (i + 1 < std::size(table) ? ",\n" : "\n");
    expected += "}\n";

    fs::create_directories(product_dir());
    zem::save_zem_config(Config{});
    EXPECT_EQ(read_text(zem::zem_config_path()), expected);
    EXPECT_NE(logged().find("Utils::save_ofx_config_in file(" + zem::zem_config_path() + ")"), std::string::npos);
    EXPECT_TRUE(leftovers(product_dir()).empty());
}

TEST_F(ConfigTest, SaveThenReadReturnsTheSavedRecord) {
    fs::create_directories(product_dir());
    const Config changed = changed_record();
    ASSERT_NE(changed, Config{});
    zem::save_zem_config(changed);
    EXPECT_EQ(zem::get_zem_config(false), changed);
    const auto text = read_text(zem::zem_config_path());
    EXPECT_NE(text.find(R"("grid_desat": "0.100000001")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("editor_window_w": "4294967295")"), std::string::npos);
    EXPECT_NE(text.find(R"("gpu_mode": "None")"), std::string::npos);
    zem::save_zem_config(Config{});
    EXPECT_EQ(zem::get_zem_config(false), Config{});
}

// A record is brought into the ranges of the editor's controls before it is written: a typed
// UI scale of 0 would make the next run's widgets sizeless, a panel of 14 pixels could not
// be found to drag it wider.
TEST_F(ConfigTest, SaveBringsRangedKeysIntoTheirRanges) {
    fs::create_directories(product_dir());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* key;
        std::function<void(Config&)> set;
        const char* written;
    };
    const Case cases[] = {
        {"ui_scaling", [](Config& c) { c.ui_scaling = 0.0f; }, "0.5"},
        {"ui_scaling", [](Config& c) { c.ui_scaling = -1.0f; }, "0.5"},
        {"ui_scaling", [](Config& c) { c.ui_scaling = 40.0f; }, "4"},
        {"ui_scaling", [nan](Config& c) { c.ui_scaling = nan; }, "1"},
        {"ui_scaling", [](Config& c) { c.ui_scaling = 2.5f; }, "2.5"},
        {"grid_desat", [](Config& c) { c.grid_desat = -0.5f; }, "0"},
        {"grid_desat", [](Config& c) { c.grid_desat = 3.0f; }, "0.699999988"},
        {"drag_reduction", [](Config& c) { c.drag_reduction = 0; }, "1"},
        {"drag_reduction", [](Config& c) { c.drag_reduction = 40; }, "10"},
        {"color_picker_area", [](Config& c) { c.color_picker_area = 99; }, "32"},
        {"color_picker_size", [](Config& c) { c.color_picker_size = 0; }, "10"},
        {"color_picker_size", [](Config& c) { c.color_picker_size = 33; }, "32"},
        {"colordist_gain", [](Config& c) { c.colordist_gain = 101; }, "100"},
        {"angle_shift", [](Config& c) { c.angle_shift = 1.25f; }, "0.25"},
        {"angle_shift", [](Config& c) { c.angle_shift = -0.25f; }, "0.75"},
        {"angle_shift", [](Config& c) { c.angle_shift = -1e-9f; }, "0"},
        {"force_angle_shift_value", [](Config& c) { c.force_angle_shift_value = 2.0f; }, "0"},
        {"window_mode_grid_size", [](Config& c) { c.window_mode_grid_size = -104.0f; }, "0"},
        {"window_mode_grid_size", [](Config& c) { c.window_mode_grid_size = 14.0f; }, "250"},
        {"window_mode_grid_size", [](Config& c) { c.window_mode_grid_size = 640.0f; }, "640"},
        // The person's width outlasts a large UI scale: the layout widens the panel for it.
        {"window_mode_grid_size",
         [](Config& c) {
             c.window_mode_grid_size = 300.0f;
             c.ui_scaling = 3.0f;
             c.ui_scaling_enabled = true;
         },
         "300"},
        {"window_mode_grid_size",
         [](Config& c) {
             c.window_mode_grid_size = 300.0f;
             c.ui_scaling = 3.0f;
         },
         "300"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.key) + " -> " + k.written);
        Config c;
        k.set(c);
        zem::save_zem_config(c);
        const auto text = read_text(zem::zem_config_path());
        std::string pair("\"");
        pair.append(k.key).append("\": \"").append(k.written).append("\"");
        EXPECT_NE(text.find(pair), std::string::npos) << text;
        // What was written is what the next run reads, and a second save keeps it.
        const Config read = zem::get_zem_config(false);
        EXPECT_EQ(zem::clamped_to_ranges(read), read);
    }
    EXPECT_NE(logged().find("values outside their ranges were brought into them"), std::string::npos);
}

TEST_F(ConfigTest, SavingLeavesTheProcessRecordAlone) {
    write_config(R"({"log_level": "Debug"})");
    ASSERT_EQ(zem::get_zem_config(false).log_level, zem::LogLevel::Debug);
    Config trace;
    trace.log_level = zem::LogLevel::Trace;
    const auto other = huevane::test::make_temp_dir("other") / "config.json";
    zem::Utils::save_ofx_config_in(trace, other.string());
    write_config(R"({"log_level": "bad"})");
    EXPECT_EQ(zem::get_zem_config(false).log_level, zem::LogLevel::Debug);
}

TEST_F(ConfigTest, SaveKeepsTheFilePermissions) {
    write_config("{}");
    ::chmod(zem::zem_config_path().c_str(), 0600);
    zem::save_zem_config(changed_record());
    struct stat st {};
    ASSERT_EQ(::stat(zem::zem_config_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(zem::get_zem_config(false), changed_record());
}

// Keys the program does not know are read past and written back as the person wrote them,
// after the settings and in their order: a newer version's object, a list, a number, a key
// with a dot or an escape, and a setting given a second time (the first one is read).
TEST_F(ConfigTest, UnknownKeysAreIgnoredAndKeptAsWrittenOnSave) {
    const std::vector<std::string> others = {
        R"("future_key": 1)",
        "\"nested\": {\n\t\"a\": [\"b\", {}],\n\t\"c\": null\n}",
        R"("a.b": true)",
        R"("\u0041\/": "x\ty")",
        R"("editor_window_h": "900")",
        R"("": -1.5e3)",
    };
    std::string text = R"({"editor_window_h": "700", )";
    for (const std::string& o : others) text += o + (&o == &others.back() ? "}" : ",   ");
    write_config(text);
    const auto c = zem::get_zem_config(false);
    EXPECT_EQ(c.editor_window_h, 700u);
    zem::save_zem_config(c);
    std::string expected;
    for (const std::string& o : others) expected += ",\n    " + o;
    const auto saved = read_text(zem::zem_config_path());
    EXPECT_NE(saved.find(R"(    "colorpicker_format": "RGB")" + expected + "\n}\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("editor_window_h": "700")"), std::string::npos);
    // Read again and saved again, nothing changes.
    EXPECT_EQ(zem::get_zem_config(false), c);
    zem::save_zem_config(c);
    EXPECT_EQ(read_text(zem::zem_config_path()), saved);
}

// A settings file a person's editor began with a byte-order mark is a settings file.
TEST_F(ConfigTest, AByteOrderMarkIsNoDamage) {
    write_config("\xEF\xBB\xBF{\"log_level\": \"Debug\", \"mine\": 1}");
    EXPECT_EQ(zem::get_zem_config(false).log_level, zem::LogLevel::Debug);
    EXPECT_EQ(zem::zem_config_read_error(), "");
    EXPECT_FALSE(fs::exists(zem::zem_config_path() + ".bad"));
    zem::save_zem_config(zem::get_zem_config(false));
    EXPECT_NE(read_text(zem::zem_config_path()).find("\"mine\": 1\n}"), std::string::npos);
}

TEST_F(ConfigTest, AnOutOfRangeEnumerationIsWrittenEmptyAndNotReadBack) {
    fs::create_directories(product_dir());
    Config c;
    c.hue_grid_size = static_cast<zem::GridSize>(9);
    zem::save_zem_config(c);
    EXPECT_NE(read_text(zem::zem_config_path()).find(R"("hue_grid_size": "")"), std::string::npos);
    EXPECT_EQ(zem::get_zem_config(false).hue_grid_size, zem::GridSize::GridSize8);
    EXPECT_NE(logged().find("Wrong configuration option for field hue_grid_size = \n"), std::string::npos);
}

TEST_F(ConfigTest, FailedSavesAreLoggedAndLeaveTheOldFileWhole) {
    const auto dir = huevane::test::make_temp_dir("save");
    // No folder: the writer does not create one.
    const auto missing = dir / "no" / "such" / "config.json";
    zem::Utils::save_ofx_config_in(changed_record(), missing.string());
    EXPECT_FALSE(fs::exists(dir / "no"));

    // A folder where the file should be: it stays, and no temporary file is left behind.
    const auto folder = dir / "config.json";
    fs::create_directories(folder);
    zem::Utils::save_ofx_config_in(changed_record(), folder.string());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(leftovers(dir).empty());

    EXPECT_EQ(count(logged(), "Utils::save_ofx_config_in exception "), 2u) << logged();
}

TEST_F(ConfigTest, ReadOnlyFolderKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    const auto dir = huevane::test::make_temp_dir("ro");
    const auto file = dir / "config.json";
    write_text(file, "old");
    ::chmod(dir.c_str(), 0555);
    zem::Utils::save_ofx_config_in(changed_record(), file.string());
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(read_text(file), "old");
    EXPECT_NE(logged().find("Utils::save_ofx_config_in exception "), std::string::npos);
}

TEST_F(ConfigTest, AWriteErrorLeavesTheOldFileWhole) {
    // A file-size limit makes the write itself fail part-way, even for root.
    if (!in_child()) return run_as_child("ConfigTest.AWriteErrorLeavesTheOldFileWhole");
    fs::create_directories(product_dir());
    zem::save_zem_config(Config{});
    const std::string before = read_text(zem::zem_config_path());
    ASSERT_GT(before.size(), 1000u);

    {
        huevane::test::file_size_limit limit(512);
        zem::save_zem_config(changed_record());
    }

    EXPECT_EQ(read_text(zem::zem_config_path()), before);
    EXPECT_EQ(zem::get_zem_config(false), Config{});
    EXPECT_TRUE(leftovers(product_dir()).empty());
    const auto text = logged();
    EXPECT_NE(text.find("Utils::save_ofx_config_in exception "), std::string::npos) << text;
    EXPECT_NE(text.find("write failed (File too large)"), std::string::npos) << text;
}

// A setting whose text the program could not use ("debug", "yes") is told once and read as
// the value used in its place; a save of the record as read, another setting changed, keeps
// the person's own text as they wrote it. A setting set anew is written.
TEST_F(ConfigTest, ASaveKeepsThePersonsTextOfASettingItCouldNotUse) {
    using Set = std::function<void(Config&)>;
    struct Case {
        const char* name;
        const char* member;  // the member as the file holds it before the save
        Set change;          // what the person changes before the save, beside the background
        const char* saved;   // the member after the save
    };
    const Set nothing = [](Config&) {};
    const Case cases[] = {
        {"an enumeration", R"("log_level": "debug")", nothing, R"("log_level": "debug")"},
        {"an enumeration set anew", R"("log_level": "debug")", [](Config& c) { c.log_level = zem::LogLevel::Trace; },
         R"("log_level": "Trace")"},
        {"a number as an enumeration", R"("gpu_mode": 3)", nothing, R"("gpu_mode": 3)"},
        {"an object as an enumeration", R"("log_level": {"level": "Info"})", nothing,
         R"("log_level": {"level": "Info"})"},
        {"null as a number", R"("ui_scaling": null)", nothing, R"("ui_scaling": null)"},
        {"a bool", R"("force_cpu": "yes")", nothing, R"("force_cpu": "yes")"},
        {"a count below zero", R"("editor_window_w": "-5")", nothing, R"("editor_window_w": "-5")"},
        {"a number set anew", R"("ui_scaling": "big")", [](Config& c) { c.ui_scaling = 1.5f; },
         R"("ui_scaling": "1.5")"},
        {"a list", R"("force_cpu": ["yes", 1])", nothing, R"("force_cpu": ["yes", 1])"},
        {"an empty list", R"("force_cpu": [])", nothing, R"("force_cpu": [])"},
        {"a list set anew", R"("force_cpu": ["yes"])", [](Config& c) { c.force_cpu = true; },
         R"("force_cpu": "true")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_config(std::string("{") + c.member + R"(, "editor_window_h": "700"})");
        Config record = zem::get_zem_config(false);
        record.background_color = zem::BackgroundColor::Black;
        c.change(record);
        zem::save_zem_config(record);
        const std::string text = read_text(zem::zem_config_path());
        EXPECT_NE(text.find(std::string("    ") + c.saved + ",\n"), std::string::npos) << text;
        EXPECT_NE(text.find(R"("background_color": "Black")"), std::string::npos) << text;
        EXPECT_NE(text.find(R"("editor_window_h": "700")"), std::string::npos) << text;
        EXPECT_EQ(zem::get_zem_config(false).background_color, zem::BackgroundColor::Black);
    }
}

// A settings file the person made read-only is theirs: a save never replaces it (one line
// says so, however often the editor saves), nor does a read move it aside when it is damaged.
// Also through a link.
TEST_F(ConfigTest, AReadOnlySettingsFileIsNeverReplaced) {
    const std::string path = zem::zem_config_path();
    const std::string kept_elsewhere = (product_dir() / "elsewhere.json").string();
    struct Case {
        const char* name;
        std::string text;
        bool through_link;
    };
    const Case cases[] = {
        {"a settings file", R"({"log_level": "debug", "force_cpu": "true"})", false},
        {"a damaged one", R"({"log_level": "Debug",)", false},
        {"one behind a link", R"({"force_cpu": "true"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(product_dir(), ec);
        const std::string file = c.through_link ? kept_elsewhere : path;
        fs::create_directories(product_dir());
        write_text(file, c.text);
        if (c.through_link) fs::create_symlink("elsewhere.json", path);
        ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
        const auto before = logged().size();
        for (int save = 0; save < 2; ++save) {
            zem::get_zem_config(false);
            zem::save_zem_config(changed_record());
        }
        const std::string told = logged().substr(before);
        EXPECT_EQ(read_text(file), c.text);
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0444));
        EXPECT_EQ(fs::is_symlink(path), c.through_link);
        EXPECT_FALSE(fs::exists(path + ".bad"));
        EXPECT_TRUE(leftovers(product_dir()).empty());
        EXPECT_EQ(count(told, "the settings were not saved: the settings file " + path +
                                  " is read-only and is left as it is\n"),
                  1u)
            << told;
        // Writable again, it takes the next save.
        ::chmod(file.c_str(), 0644);
        zem::save_zem_config(changed_record());
        EXPECT_EQ(zem::get_zem_config(false), changed_record());
        EXPECT_EQ(fs::is_symlink(path), c.through_link);
    }
}

// A hand-edited file with a syntax error still holds the person's settings: the read that
// finds it moves it aside at once, under a name no earlier kept file holds, and says once why
// and where it went. A 200-byte file is not lost to a later empty one.
TEST_F(ConfigTest, ADamagedFileIsMovedAsideWhenReadAndNeverOverAnEarlierOne) {
    const std::string path = zem::zem_config_path();
    struct Case {
        std::string text;
        const char* kept_as;
        const char* line;  // where the reader found the fault
    };
    const Case cases[] = {
        // The comma after line 3 is missing.
        {"{\n  \"ui_scaling\": \"2\",\n  \"log_level\": \"Debug\"\n  \"force_cpu\": \"true\"\n}\n" +
             std::string(130, ' '),
         ".bad", "(4)"},
        {"", ".2.bad", "(1)"},
        {"{\"log_level\": " + std::string(100000, '['), ".3.bad", "(1)"},
    };
    for (const Case& c : cases) {
        write_config(c.text);
        EXPECT_EQ(zem::get_zem_config(false), Config{}) << c.kept_as;
        EXPECT_FALSE(fs::exists(path)) << "moved aside as it was read";
        EXPECT_EQ(read_text(path + c.kept_as), c.text);
        const auto damage = zem::take_zem_config_damage();
        ASSERT_TRUE(damage.has_value()) << c.kept_as;
        EXPECT_EQ(damage->kept_as, path + c.kept_as);
        EXPECT_NE(damage->why.find(path + c.line), std::string::npos) << damage->why;
        EXPECT_FALSE(zem::take_zem_config_damage().has_value()) << "told once";
    }
    EXPECT_EQ(read_text(path + ".bad").size(), 200u);
    EXPECT_EQ(count(logged(), "read_zem_config exception "), std::size(cases));

    // The next save writes a new file; the kept ones stay as they were.
    zem::save_zem_config(changed_record());
    EXPECT_EQ(zem::get_zem_config(false), changed_record());
    EXPECT_FALSE(zem::take_zem_config_damage().has_value());
    for (const Case& c : cases) EXPECT_EQ(read_text(path + c.kept_as), c.text);
    EXPECT_TRUE(leftovers(product_dir()).empty());
}

// A damaged file that no read has seen (written while the program ran) is kept aside by the
// save, beside the earlier kept one.
TEST_F(ConfigTest, ASaveKeepsADamagedFileAsideFirst) {
    const std::string path = zem::zem_config_path();
    write_config("{ not json");
    write_text(path + ".bad", "earlier");
    zem::save_zem_config(changed_record());
    EXPECT_EQ(read_text(path + ".bad"), "earlier");
    EXPECT_EQ(read_text(path + ".2.bad"), "{ not json");
    EXPECT_EQ(zem::get_zem_config(false), changed_record());
    EXPECT_NE(logged().find("could not be read"), std::string::npos) << logged();
}

// Valid JSON that is no settings object ([1,2,3], "my notes") may be something of the
// person's all the same: it goes aside like a damaged file, with the same one warning, both
// when a read finds it and when a save finds it first (written while the program ran).
TEST_F(ConfigTest, JsonThatIsNoSettingsObjectIsKeptAsideLikeADamagedFile) {
    const std::string path = zem::zem_config_path();
    struct Case {
        const char* text;
        const char* holds;
    };
    const Case cases[] = {
        {"[1,2,3]", "a list"},   {"\"my notes\"", "a text"}, {" 42\n", "a number"},
        {"true", "true or false"}, {"null", "null"},         {"\r\n[{\"log_level\": \"Debug\"}]", "a list"},
    };
    for (const bool by_save : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(by_save ? "save: " : "read: ") + c.text);
            std::error_code ec;
            fs::remove_all(product_dir(), ec);
            write_config(c.text);
            const auto log_before = logged().size();
            if (by_save) {
                zem::save_zem_config(changed_record());
                EXPECT_EQ(zem::get_zem_config(false), changed_record());
            } else {
                EXPECT_EQ(zem::get_zem_config(false), Config{});
                EXPECT_FALSE(fs::exists(path));
            }
            EXPECT_EQ(read_text(path + ".bad"), c.text) << "kept as it was";
            const std::string told = logged().substr(log_before);
            const std::string warning = "the settings file " + path + " is damaged and was kept as " + path + ".bad";
            EXPECT_EQ(count(told, warning), 1u) << told;
            EXPECT_NE(told.find(path + ": holds " + c.holds + ", not the settings object"), std::string::npos) << told;
        }
    }
}

// What a person reads on the terminal about their settings file: one line per event, naming
// the file and why, a long value quoted short, and no function of ours (those stay in the
// log). The full disk is a small one of the child's own where the system allows it.
TEST_F(ConfigTest, TerminalLinesNameTheFileAndWhyAndNoFunction) {
    const std::string path = zem::zem_config_path();
    if (in_child()) {
        fs::create_directories(product_dir());
        const bool small = huevane::test::mount_small_disk(product_dir(), 64 * 1024);
        std::cout << (small ? "disk: small\n" : "disk: limit\n") << std::flush;
        write_config("[1,2,3]");
        zem::get_zem_config(false);
        write_config("{\"log_level\": \"" + std::string(5000, 'D') + "\"}");
        zem::get_zem_config(false);
        fs::remove(path);
        if (small) {
            // All but a few bytes of the disk taken: the record does not fit.
            write_text(product_dir() / "filler", std::string(64 * 1024 - 512, 'f'));
            zem::save_zem_config(changed_record());
            fs::remove(product_dir() / "filler");
        } else {
            huevane::test::file_size_limit limit(512);
            zem::save_zem_config(changed_record());
        }
        fs::create_directories(path);
        zem::get_zem_config(false);
        zem::save_zem_config(changed_record());
        return;
    }
    const auto r = huevane::test::run_child(
        {huevane::test::self_exe(), "--gtest_filter=ConfigTest.TerminalLinesNameTheFileAndWhyAndNoFunction"},
        {"HUEVANE_CONFIG_CHILD=1"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> lines;  // what the console sink wrote for a person
    std::string child_path;
    for (std::size_t at = 0, end; at < r.out.size(); at = end + 1) {
        end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(at, end - at);
        if (line.starts_with("warning: ") || line.starts_with("error: ")) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 5u) << r.out;
    // The child's settings file: its own temporary folder.
    const std::string opening = "warning: the settings file ";
    const std::string file = lines[0].substr(opening.size(), lines[0].find(" is damaged") - opening.size());
    ASSERT_TRUE(file.ends_with("/Huevane/config.json")) << lines[0];
    const char* reason = r.out.find("disk: small") != std::string::npos ? "No space left on device" : "File too large";
    const std::string expected[] = {
        "warning: the settings file " + file + " is damaged and was kept as " + file + ".bad; the defaults are used",
        "warning: the settings file " + file + " sets log_level to " + std::string(60, 'D') +
            "\u2026, which is not one of its values (Default, Debug, Trace); Default is used",
        "error: the settings were not saved: " + file + ": write failed (" + reason + ")",
        "warning: the settings file " + file +
            " cannot be read (not a regular file (a folder)); the defaults are used and the file is left as it is",
        "error: the settings were not saved: the settings file " + file +
            " cannot be read (not a regular file (a folder)) and is left as it is",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], expected[i]);
        EXPECT_EQ(huevane::test::function_name_in(lines[i]), "") << lines[i];
    }
}

// When the damaged file cannot go aside (every name for a kept file is taken), nothing is
// saved over it and the reads leave it where it is.
TEST_F(ConfigTest, ADamagedFileThatCannotBeKeptIsNotOverwritten) {
    const std::string path = zem::zem_config_path();
    write_config("{ not json");
    write_text(path + ".bad", "kept");
    for (int n = 2; n <= 100; ++n) write_text(path + "." + std::to_string(n) + ".bad", "kept");
    EXPECT_EQ(zem::get_zem_config(false), Config{});
    const auto damage = zem::take_zem_config_damage();
    ASSERT_TRUE(damage.has_value()) << "the person is still told";
    EXPECT_EQ(damage->kept_as, "");
    zem::save_zem_config(changed_record());
    EXPECT_EQ(read_text(path), "{ not json");
    EXPECT_FALSE(fs::exists(path + ".101.bad"));
    EXPECT_NE(logged().find("not saved"), std::string::npos) << logged();
    EXPECT_TRUE(leftovers(product_dir()).empty());
}

// The property tree's reader descends once per level, so a file nested some 60,000 levels
// deep ended every program on the stack. Deep nesting is a malformed file; brackets inside a
// string are text.
TEST_F(ConfigTest, ANestedFileIsMalformedNotACrash) {
    std::string deep_string = "\"";
    deep_string.append(100000, '[').append("\\\"").append(100000, '{').append("\"");
    struct Case {
        std::string text;
        bool read;  // read as a settings file (log_level Debug), else malformed
    };
    const Case cases[] = {
        {"{\"log_level\": " + std::string(100000, '['), false},
        {"{\"log_level\": \"Debug\", \"x\": " + std::string(100000, '{'), false},
        {"{\"log_level\": \"Debug\", \"x\": " + std::string(200, '[') + std::string(200, ']') + "}", false},
        {"{\"log_level\": \"Debug\", \"x\": [[[{\"y\": [1]}]]]}", true},
        {"{\"log_level\": \"Debug\", \"x\": " + deep_string + "}", true},
    };
    for (const Case& c : cases) {
        write_config(c.text);
        const Config read = zem::get_zem_config(false);
        EXPECT_EQ(read.log_level, c.read ? zem::LogLevel::Debug : zem::LogLevel::Default) << c.text.substr(0, 40);
        EXPECT_EQ(fs::exists(zem::zem_config_path()), c.read) << "a malformed file goes aside";
        EXPECT_EQ(zem::take_zem_config_damage().has_value(), !c.read);
    }
    EXPECT_EQ(count(logged(), "read_zem_config exception "), 3u);
    EXPECT_NE(logged().find("nested deeper than"), std::string::npos);
}

// ---- threads -------------------------------------------------------------------------------

TEST_F(ConfigTest, ConcurrentReadsSeeWholeFilesOnly) {
    fs::create_directories(product_dir());
    const Config a{};
    const Config b = changed_record();
    zem::save_zem_config(a);
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) zem::save_zem_config((i + t) % 2 ? a : b);
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                const Config c = zem::get_zem_config(false);
                if (c != a && c != b) ++torn;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(torn.load(), 0);
    const auto text = logged();
    EXPECT_EQ(count(text, "exception"), 0u) << text;
    EXPECT_TRUE(leftovers(product_dir()).empty());
}
