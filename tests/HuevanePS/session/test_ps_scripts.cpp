// The person's commands, scripts/grade.sh and scripts/edit.sh, on this build tree: a run on a
// built tree neither installs nor compiles, the editor keeps a person's settings in the product
// folder, and a damaged grid of an action is told on standard error while the grade succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/HuevanePS/editor_session.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/src/remap/damaged_strings.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using huevane::test::function_name_in;
using huevane::test::make_temp_dir;
using huevane::test::read_text;
using huevane::test::write_text;

namespace {

const fs::path kRoot = HUEVANE_SOURCE_DIR;
const fs::path kBuild = HUEVANE_BUILD_DIR;

struct apart_result {
    int exit_code = -1;
    std::string out;  // standard output only
    std::string err;
};

// Runs argv with its standard error kept apart from its standard output.
apart_result run_apart(const fs::path& dir, const std::vector<std::string>& argv, std::vector<std::string> env) {
    const auto err = dir / "stderr.txt";
    std::vector<std::string> full{"/bin/bash", "-c", "exec \"$0\" \"$@\" 2>\"$HUEVANE_TEST_STDERR\""};
    full.insert(full.end(), argv.begin(), argv.end());
    env.push_back("HUEVANE_TEST_STDERR=" + err.string());
    auto r = huevane::test::run_child(full, env);
    return {r.exit_code, std::move(r.out), read_text(err)};
}

// A person's environment: this build tree, and a data folder of the test's own.
std::vector<std::string> person_env(const fs::path& dir) {
    return {"HUEVANE_BUILD_DIR=" + kBuild.string(), "XDG_DATA_HOME=" + (dir / "data").string()};
}

fs::path write_document(const fs::path& dir) {
    const auto doc = huevane::test::flat_quadrants({{{200, 120, 80}, {60, 90, 160}, {230, 230, 230}, {30, 30, 30}}});
    const auto path = dir / "doc.png";
    std::string error;
    EXPECT_TRUE(huevane::host::write_image(path.string(), doc, &error)) << error;
    return path;
}

// `action` with the six pieces of grid KEY ("wrp", "cl1", "hl2", ...) replaced by `warp`.
std::string with_grid(const std::string& action, const std::string& key, const std::string& warp) {
    std::istringstream in(action);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        for (int piece = 0; piece < 6; ++piece) {
            const std::string name = "'" + key + std::to_string(piece) + "'";
            if (line.starts_with(name + " TEXT ")) {
                const std::size_t at = static_cast<std::size_t>(piece) * 254;
                line = name + " TEXT \"" + (at < warp.size() ? warp.substr(at, 254) : std::string()) + "\"";
            }
        }
        out += line + "\n";
    }
    return out;
}

// Replays the action text, kept as DIR/NAME.desc, on the document into DIR/NAME.png with
// huevane-host and the test's own state: the run and the image's path.
std::pair<apart_result, fs::path> replay_text(const fs::path& dir, const fs::path& doc, const std::string& text,
                                              const std::string& name) {
    const auto action = dir / (name + ".desc");
    write_text(action, text);
    const auto out = dir / (name + ".png");
    auto r = run_apart(dir,
                       {HUEVANE_HOST_EXE, "--state", (dir / "state").string(), "--quiet", "-o", out.string(), "replay",
                        HUEVANE_PS_PLUGIN, doc.string(), action.string()},
                       person_env(dir));
    return {std::move(r), out};
}

} // namespace

// Lines of a build folder's .ninja_log after the first `from`: the commands ninja ran.
std::vector<std::string> ninja_log_lines(std::size_t from) {
    std::istringstream in(read_text(kBuild / ".ninja_log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (from >= lines.size()) return {};
    return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()};
}

// Stand-ins on PATH note every call of apt-get, sudo, npm, cmake and the compilers, and fail;
// ninja runs, and on a built tree runs nothing but its check of the globbed source folders.
TEST(PsScripts, ARunOnABuiltTreeNeitherInstallsNorCompiles) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const auto dir = make_temp_dir("built");
    const auto bin = dir / "bin";
    const auto calls = dir / "calls.txt";
    fs::create_directories(bin);
    for (const char* name :
         {"apt-get", "sudo", "npm", "cmake", "c++", "g++", "gcc", "cc", "clang", "clang++", "ccache", "ld"}) {
        const auto p = bin / name;
        write_text(p, std::string("#!/bin/sh\necho \"") + name + " $*\" >>\"" + calls.string() + "\"\nexit 1\n");
        ::chmod(p.c_str(), 0755);
    }
    const auto doc = write_document(dir);
    write_text(dir / "cancel.txt", "wait 2\ncancel\n");

    struct script_case {
        const char* script;
        std::vector<std::string> args;
        const char* last_line;
    };
    const std::vector<script_case> cases = {
        {"grade.sh", {doc.string(), HUEVANE_EXAMPLES_DIR "/teal_and_orange.desc", (dir / "graded.png").string()},
         "graded image: "},
        {"edit.sh", {doc.string()}, "edit.sh: cancelled, nothing written"},
    };
    auto env = person_env(dir);
    env.push_back("PATH=" + bin.string() + ":" + std::getenv("PATH"));
    env.push_back("HUEVANE_EDITOR_SCRIPT=" + (dir / "cancel.txt").string());
    // What the scripts run: none of it may be made again.
    const std::vector<fs::path> outputs = {HUEVANE_HOST_EXE, HUEVANE_PS_PLUGIN, HUEVANE_MAKE_ACTIONS};
    auto written = [&] {
        std::vector<fs::file_time_type> times;
        for (const auto& o : outputs) times.push_back(fs::last_write_time(o));
        return times;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto before = written();
        const std::size_t logged = ninja_log_lines(0).size();
        std::vector<std::string> argv{"/bin/bash", (kRoot / "scripts" / c.script).string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = huevane::test::run_child(argv, env);
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_NE(r.out.find(c.last_line), std::string::npos) << r.out;
        EXPECT_EQ(read_text(calls), "");
        EXPECT_EQ(written(), before);
        // Empty when ninja compacted its log meanwhile.
        for (const auto& line : ninja_log_lines(logged))
            EXPECT_NE(line.find("/cmake.verify_globs\t"), std::string::npos) << line;
    }
}

// Names in `dir`.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// The editor's settings, window layout, the plug-in's log and the host's state are the
// person's: a second run opens with what the first one set, whichever build folder runs it.
// The runs start in the test's own folder, where nothing but the image and the grade may
// appear; the build folder, which other tests' runs share, is asked only about the names a
// run writes.
TEST(PsScripts, EditKeepsThePersonsSettingsInTheProductFolder) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const auto dir = make_temp_dir("edit");
    const auto doc = write_document(dir);
    const std::vector<std::string> product_files = {"config.json", "imgui.ini", "ps.log", "huevane-host.log",
                                                    "huevane-host"};
    std::set<std::string> in_build;
    for (const auto& name : product_files)
        if (fs::exists(kBuild / name)) in_build.insert(name);

    // The first run chooses the black background and applies; the second expects it and cancels.
    write_text(dir / "first.txt", "wait 5\nclick @item:Options\nwait 2\nclick \"@item:Black background\"\n"
                                  "wait 2\napply\n");
    write_text(dir / "second.txt", "wait 5\nexpect config:background_color Black\ncancel\n");
    auto env = person_env(dir);
    env.push_back("HUEVANE_EDITOR_SCRIPT=" + (dir / "first.txt").string());
    const std::vector<std::string> edit = {"/bin/sh", "-c", "cd \"$0\" && exec /bin/bash \"$@\"", dir.string(),
                                           (kRoot / "scripts/edit.sh").string(), doc.string()};
    auto r = huevane::test::run_child(edit, env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"data", "doc.png", "doc-edited.png", "doc-edited.desc",
                                                    "first.txt", "second.txt"}))
        << r.out;

    const auto product = dir / "data" / "Huevane";
    for (const auto& name : product_files) {
        EXPECT_TRUE(fs::exists(product / name)) << name;
        EXPECT_EQ(fs::exists(kBuild / name), in_build.count(name) == 1) << name;
    }
    EXPECT_NE(read_text(product / "config.json").find("Black"), std::string::npos);

    env.back() = "HUEVANE_EDITOR_SCRIPT=" + (dir / "second.txt").string();
    r = huevane::test::run_child(edit, env);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("edit.sh: cancelled, nothing written"), std::string::npos) << r.out;
}

// A damaged grid leaves the grade without it: huevane-host and scripts/grade.sh say so on
// standard error, one short line, and the run still succeeds.
TEST(PsScripts, ADamagedGridIsToldOnStandardErrorAndTheGradeSucceeds) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const auto dir = make_temp_dir("damaged");
    const auto doc = write_document(dir);
    const std::string example = read_text(fs::path(HUEVANE_EXAMPLES_DIR) / "teal_and_orange.desc");
    zem::CircularWarp circular;
    circular.create();
    zem::ClSurfaceWarp cl1(0);
    cl1.create();
    zem::HlSurfaceWarp hl1(0), hl2(1);
    hl1.create();
    hl2.create();
    struct damage {
        const char* name;
        const char* key;
        std::string warp;
        const char* warning;
    };
    const std::vector<damage> cases = {
        {"main grid, inf", "wrp", damaged_test::with_point(circular, 9, std::numeric_limits<float>::infinity(), 0.5f),
         "warning: the main hue/saturation grid is damaged and was left out\n"},
        {"luminosity/saturation grid, 1e30", "cl1", damaged_test::with_point(cl1, 30, 0.2f, 1e30f),
         "warning: the luminosity/saturation grid 1 is damaged and was left out\n"},
        {"hue/luminosity grid, nan", "hl2", damaged_test::with_point(hl2, 20, std::nanf(""), 0.5f),
         "warning: the hue/luminosity grid 2 is damaged and was left out\n"},
        {"hue/luminosity grid, broken base64", "hl1", "*" + hl1.save_to_string().substr(1),
         "warning: the hue/luminosity grid 1 is damaged and was left out\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto action = dir / "damaged.desc";
        write_text(action, with_grid(example, c.key, c.warp));
        const auto r = run_apart(dir,
                                 {HUEVANE_HOST_EXE, "--state", (dir / "state").string(), "--quiet", "-o",
                                  (dir / "out.png").string(), "replay", HUEVANE_PS_PLUGIN, doc.string(), action.string()},
                                 person_env(dir));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // The warning alone: why the reader refused the string is for the log file.
        EXPECT_EQ(r.err, c.warning);
        EXPECT_EQ(r.out.find("is damaged"), std::string::npos) << r.out;
    }
    // The last one through the person's command.
    const auto r = run_apart(dir,
                             {(kRoot / "scripts/grade.sh").string(), doc.string(), (dir / "damaged.desc").string(),
                              (dir / "graded.png").string()},
                             person_env(dir));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, cases.back().warning);
    EXPECT_NE(r.out.find("graded image: "), std::string::npos) << r.out;
}

// An action file that cannot be read is named as the person gave it, wherever the command
// keeps its own state: by its path, or by its name in the folder the command runs in.
TEST(PsScripts, AnUnreadableActionIsNamedAsThePersonGaveIt) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const auto dir = make_temp_dir("unreadable-action");
    const auto doc = write_document(dir);
    write_text(dir / "broken.desc", "huevane-descriptor 1\n'kSmS' bool true\n'wrp0' TEXT \"unterminated\n");
    write_text(dir / "broken", read_text(dir / "broken.desc"));
    struct naming {
        std::string given;
        std::string named;
    };
    const naming cases[] = {
        {(dir / "broken.desc").string(), (dir / "broken.desc").string()},
        {"broken.desc", "broken.desc"},
        {"broken", "./broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const auto r = run_apart(dir,
                                 {"/bin/sh", "-c", "cd \"$0\" && exec /bin/bash \"$@\"", dir.string(),
                                  (kRoot / "scripts/grade.sh").string(), doc.string(), c.given,
                                  (dir / "graded.png").string()},
                                 person_env(dir));
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.err.find("huevane-host: " + c.named + ": descriptor line 3: unterminated string\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("grade.desc"), std::string::npos) << "the command's own copy: " << r.err;
        EXPECT_EQ(function_name_in(r.err), "") << r.err;
        EXPECT_FALSE(fs::exists(dir / "graded.png"));
    }
}

// A damaged grid of a pair whose other grid has a size of its own: one line on standard error
// whichever of the two it is, and the image the action gives with that grid at rest.
TEST(PsScripts, ADamagedGridOfAPairIsOneLineWhicheverItIs) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const auto dir = make_temp_dir("damaged-pair-size");
    const auto doc = dir / "doc.png";
    std::string error;
    ASSERT_TRUE(huevane::host::write_image(doc.string(), huevane::test::make_document(96, 64, 3, 8), &error)) << error;
    const std::string example = read_text(fs::path(HUEVANE_EXAMPLES_DIR) / "teal_and_orange.desc");
    zem::ClSurfaceWarp first_at_rest(0), second_at_rest(1);
    first_at_rest.create(9, 8);
    second_at_rest.create(9, 8);
    // Each grid edited at one point, in the 9 x 8 size the pair has.
    const auto moved = [](const zem::ClSurfaceWarp& w, std::size_t i) {
        const auto& p = w.get_points()[i];
        return damaged_test::with_point(w, i, p.dst_x + 0.05f, p.dst_y - 0.05f);
    };
    const std::string first = moved(first_at_rest, 40), second = moved(second_at_rest, 31);
    struct pair_case {
        const char* name;
        std::string cl1, cl2;
        std::string without_cl1, without_cl2;  // the damaged grid at rest in the pair's size
        const char* warning;
    };
    const pair_case cases[] = {
        {"second damaged", first, "/AP//wAAAAAAAIA+", first,
         second_at_rest.save_to_string(), "warning: the luminosity/saturation grid 2 is damaged and was left out\n"},
        {"first damaged", "/AL//wAAAAAAAIA+", second, first_at_rest.save_to_string(), second,
         "warning: the luminosity/saturation grid 1 is damaged and was left out\n"},
    };
    const auto grade = [&](const std::string& cl1, const std::string& cl2, const std::string& name) {
        return replay_text(dir, doc, with_grid(with_grid(example, "cl1", cl1), "cl2", cl2), name);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [damaged, damaged_out] = grade(c.cl1, c.cl2, "damaged");
        EXPECT_EQ(damaged.exit_code, 0) << damaged.out << damaged.err;
        EXPECT_EQ(damaged.err, c.warning);
        const auto [without, without_out] = grade(c.without_cl1, c.without_cl2, "without");
        ASSERT_EQ(without.exit_code, 0) << without.out << without.err;
        EXPECT_EQ(without.err, "");
        const auto a = huevane::host::read_image(damaged_out.string(), &error);
        const auto b = huevane::host::read_image(without_out.string(), &error);
        ASSERT_TRUE(a && b) << error;
        EXPECT_EQ(a->pixels, b->pixels);
    }
}

// A damaged grid of a pair, whose string names 255 x 255 but holds no points, never gives the
// pair its size (the other grid resampled to 65,536 points fails the run): it is left out with
// its warning, and the other grid grades with its own mapping: the image is the one the action
// gives without the damaged grid.
TEST(PsScripts, ADamagedGridOfAPairIsLeftOutAndTheOtherGradesAsItsOwn) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const auto dir = make_temp_dir("damaged-pair");
    const auto doc = dir / "doc.png";
    std::string error;
    ASSERT_TRUE(huevane::host::write_image(doc.string(), huevane::test::make_document(96, 64, 3, 8), &error)) << error;
    // Film Stock 01 with its second hue/luminosity grid moved too (the first one's edit):
    // every grid of both pairs acts.
    std::string example = read_text(fs::path(HUEVANE_EXAMPLES_DIR) / "film_stock_01.desc");
    std::string hl1;
    for (int piece = 0; piece < 6; ++piece) {
        const std::string name = "'hl1" + std::to_string(piece) + "' TEXT \"";
        const std::size_t at = example.find(name);
        ASSERT_NE(at, std::string::npos);
        hl1 += example.substr(at + name.size(), example.find('"', at + name.size()) - at - name.size());
    }
    auto rec = fenk::core::utils::base64_decode(hl1);
    ASSERT_GT(rec.size(), 12u);
    rec[1] = static_cast<std::uint8_t>(zem::WarpType::Hl2Surface);
    example = with_grid(example, "hl2", fenk::core::utils::base64_encode(rec.data(), rec.size()));

    struct damage {
        const char* key;
        const char* warp;
        const char* warning;
    };
    const damage cases[] = {
        {"cl1", "/AL//wAAAAAAAIA+", "warning: the luminosity/saturation grid 1 is damaged and was left out\n"},
        {"cl2", "/AP//wAAAAAAAIA+", "warning: the luminosity/saturation grid 2 is damaged and was left out\n"},
        {"hl1", "/AT//wAAAAAAAAAA", "warning: the hue/luminosity grid 1 is damaged and was left out\n"},
        {"hl2", "/AX//wAAAAAAAAAA", "warning: the hue/luminosity grid 2 is damaged and was left out\n"},
    };
    const auto grade = [&](const std::string& action_text, const std::string& name) {
        return replay_text(dir, doc, action_text, name);
    };
    const auto [whole, whole_out] = grade(example, "whole");
    ASSERT_EQ(whole.exit_code, 0) << whole.out << whole.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto [damaged, damaged_out] = grade(with_grid(example, c.key, c.warp), std::string("damaged-") + c.key);
        EXPECT_EQ(damaged.exit_code, 0) << damaged.out << damaged.err;
        EXPECT_NE(damaged.err.find(c.warning), std::string::npos) << damaged.err;
        EXPECT_EQ(damaged.err.find("error"), std::string::npos) << "the warning says it all: " << damaged.err;
        const auto [without, without_out] = grade(with_grid(example, c.key, ""), std::string("without-") + c.key);
        ASSERT_EQ(without.exit_code, 0) << without.out << without.err;
        const auto a = huevane::host::read_image(damaged_out.string(), &error);
        const auto b = huevane::host::read_image(without_out.string(), &error);
        const auto w = huevane::host::read_image(whole_out.string(), &error);
        ASSERT_TRUE(a && b && w) << error;
        EXPECT_EQ(a->pixels, b->pixels);
        EXPECT_GT(huevane::test::max_difference(*a, *w), 2.0 / 255.0) << "the grid left out was part of the grade";
    }
}

// The text of grid KEY ("wrp", "cl1", ...) in an action: its six pieces joined.
std::string grid_text(const std::string& action, const std::string& key) {
    std::string text;
    for (int piece = 0; piece < 6; ++piece) {
        const std::string name = "'" + key + std::to_string(piece) + "' TEXT \"";
        const std::size_t at = action.find(name);
        if (at == std::string::npos) return {};
        text += action.substr(at + name.size(), action.find('"', at + name.size()) - at - name.size());
    }
    return text;
}

// A NUL in a grid's text damages the grid wherever it stands: in the first byte (where the
// slot's text would end at once and the default grid would grade in silence), inside, or after
// a whole grid's text. Each is one line on standard error and the same image as the grid's
// other damage.
TEST(PsScripts, AGridTextHoldingANulAnywhereIsDamaged) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const auto dir = make_temp_dir("nul-grid");
    const auto doc = write_document(dir);
    const std::string example = read_text(fs::path(HUEVANE_EXAMPLES_DIR) / "teal_and_orange.desc");
    const std::string nul = "\\x00";  // as the action file writes the byte
    struct damage {
        const char* name;
        const char* key;
        std::string (*damaged)(const std::string& text, const std::string& nul);
        const char* warning;
    };
    const char* main_warning = "warning: the main hue/saturation grid is damaged and was left out\n";
    const char* cl1_warning = "warning: the luminosity/saturation grid 1 is damaged and was left out\n";
    const char* hl2_warning = "warning: the hue/luminosity grid 2 is damaged and was left out\n";
    const auto first = [](const std::string& t, const std::string& n) { return n + t.substr(1); };
    const auto later = [](const std::string& t, const std::string& n) { return t.substr(0, 300) + n + t.substr(301); };
    const auto after = [](const std::string& t, const std::string& n) { return t + n; };
    const auto broken = [](const std::string& t, const std::string&) { return "*" + t.substr(1); };
    const std::vector<damage> cases = {
        {"main grid, broken base64", "wrp", broken, main_warning},
        {"main grid, NUL first", "wrp", first, main_warning},
        {"main grid, NUL later", "wrp", later, main_warning},
        {"main grid, NUL after its text", "wrp", after, main_warning},
        {"luminosity/saturation grid 1, broken base64", "cl1", broken, cl1_warning},
        {"luminosity/saturation grid 1, NUL first", "cl1", first, cl1_warning},
        {"luminosity/saturation grid 1, NUL after its text", "cl1", after, cl1_warning},
        {"hue/luminosity grid 2, broken base64", "hl2", broken, hl2_warning},
        {"hue/luminosity grid 2, NUL first", "hl2", first, hl2_warning},
        {"hue/luminosity grid 2, NUL later", "hl2", later, hl2_warning},
    };
    std::map<std::string, huevane::host::sample_buffer> left_out;  // per grid: its image as broken base64
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string grid = grid_text(example, c.key);
        ASSERT_GT(grid.size(), 301u);
        const auto [r, out] = replay_text(dir, doc, with_grid(example, c.key, c.damaged(grid, nul)), "nul");
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.err, c.warning);
        std::string error;
        const auto image = huevane::host::read_image(out.string(), &error);
        ASSERT_TRUE(image) << error;
        if (!left_out.count(c.key)) left_out[c.key] = image->pixels;
        EXPECT_EQ(image->pixels, left_out[c.key]) << "the image of the grid left out";
    }
}

// A key an action gives twice is graded with its later value, and one line names the key and
// both lines. Here every key: an example action followed by the keys of another.
TEST(PsScripts, AKeyGivenTwiceIsToldWithBothLinesAndTheLaterValueGrades) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const auto dir = make_temp_dir("keys-twice");
    const auto doc = write_document(dir);
    const std::string first = read_text(fs::path(HUEVANE_EXAMPLES_DIR) / "teal_and_orange.desc");
    const std::string second = read_text(fs::path(HUEVANE_EXAMPLES_DIR) / "golden_look.desc");
    const std::string header = "huevane-descriptor 1\n";
    ASSERT_TRUE(first.starts_with(header) && second.starts_with(header));
    const auto grade = [&](const std::string& text, const std::string& name) {
        auto [r, out] = replay_text(dir, doc, text, name);
        std::string error;
        auto image = huevane::host::read_image(out.string(), &error);
        EXPECT_TRUE(image) << error;
        return std::make_pair(r, image ? image->pixels : huevane::host::sample_buffer());
    };
    const auto [alone, alone_image] = grade(second, "alone");
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    ASSERT_EQ(alone.err, "");
    const auto [twice, twice_image] = grade(first + "\n" + second.substr(header.size()), "twice");
    EXPECT_EQ(twice.exit_code, 0) << twice.err;
    EXPECT_EQ(twice_image, alone_image) << "the later values grade";

    // Every key of the first action, told once, in the order of the file.
    std::istringstream lines(first);
    std::string expected;
    const int first_lines = static_cast<int>(std::count(first.begin(), first.end(), '\n'));
    int n = 0;
    for (std::string line; std::getline(lines, line);) {
        ++n;
        if (n == 1) continue;
        const std::string key = line.substr(0, line.find(' '));
        // The blank line between, then the second action's lines after its header.
        expected += "huevane-host: the action gives the key " + key + " twice, in lines " + std::to_string(n) +
                    " and " + std::to_string(first_lines + n) + "; the filter is given the value of line " +
                    std::to_string(first_lines + n) + "\n";
    }
    EXPECT_EQ(n, 35);  // the header and 34 keys
    EXPECT_EQ(twice.err, expected);
}

// What a person's ordinary first run prints on standard error: nothing. A document without a
// colour profile, no settings file yet and a GPU table export are not faults; the log file
// keeps their lines.
TEST(PsScripts, AnOrdinaryFirstRunSaysNothingOnStandardError) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    struct quiet_case {
        const char* name;
        const char* config;  // config.json before the run, or nullptr for none
        bool grade_sh;       // through scripts/grade.sh, else huevane-host with its editor
        const char* logged;  // a line the plug-in's log file keeps
    };
    const quiet_case cases[] = {
        {"scripts/grade.sh", nullptr, true, "read_zem_config: could not open a config file at "},
        {"huevane-host, the editor applying", nullptr, false, "DoReadICCProfile: ICC not found!"},
        {"huevane-host, a GPU table export", R"({"use_gpu_lut": "true"})", false,
         "texture_utils::download using temporary FBO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = make_temp_dir("quiet");
        const auto doc = write_document(dir);
        const auto product = dir / "data" / "Huevane";
        if (c.config) {
            fs::create_directories(product);
            write_text(product / "config.json", c.config);
        }
        apart_result r;
        if (c.grade_sh) {
            r = run_apart(dir,
                          {(kRoot / "scripts/grade.sh").string(), doc.string(),
                           HUEVANE_EXAMPLES_DIR "/teal_and_orange.desc", (dir / "graded.png").string()},
                          person_env(dir));
        } else {
            write_text(dir / "edit.txt", "wait 5\nanswer-dialog save " + (dir / "look.cube").string() +
                                             "\nclick @item:Options\nwait 2\nclick \"@item:Export 3D LUT\"\nwait 4\n"
                                             "apply\n");
            r = run_apart(dir,
                          {HUEVANE_HOST_EXE, "--state", (dir / "state").string(), "--editor-script",
                           (dir / "edit.txt").string(), "-o", (dir / "graded.png").string(), "run", HUEVANE_PS_PLUGIN,
                           doc.string()},
                          person_env(dir));
            EXPECT_TRUE(fs::exists(dir / "look.cube"));
        }
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(fs::exists(dir / "graded.png"));
        EXPECT_NE(read_text(product / "ps.log").find(c.logged), std::string::npos);
    }
}

namespace {

// A script run that must end on its own: a hang (an open of a FIFO, say) ends at the bound
// with timeout's status 124 instead of holding the test.
std::vector<std::string> bounded(const char* script, std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/timeout", "-k", "5", "300", "/bin/bash", (kRoot / "scripts" / script).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

bool fifo_there(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::fifo;
}

} // namespace

// A huevane-host.log the scripts cannot write is left as it is, with one warning, and the grade
// goes on: a loop of links, a FIFO (never opened: a writer waiting at its other end still
// waits), a link into a folder that is not there. A link to a file not there yet is written
// through.
TEST(PsScripts, AHostLogThatCannotBeWrittenIsLeftAloneAndTheGradeGoesOn) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    struct log_case {
        const char* name;
        const char* link;  // what the log's name links to, or nullptr for a FIFO there
        const char* why;   // the warning's reason, or nullptr when the log is written through
    };
    const log_case cases[] = {
        {"a loop of links", "huevane-host.log", "is a loop of links, or a chain of more than 40"},
        {"a FIFO", nullptr, "is not a regular file (a FIFO)"},
        {"a link into a folder not there", "missing/real.log", "cannot be written (No such file or directory)"},
        {"a link to a file not there yet", "real.log", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = make_temp_dir("host-log");
        const auto doc = write_document(dir);
        const auto product = dir / "data" / "Huevane";
        const auto log = product / "huevane-host.log";
        fs::create_directories(product);
        std::optional<huevane::test::fifo_peer> writer;
        if (c.link) {
            fs::create_symlink(c.link, log);
        } else {
            ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
            writer.emplace(log);
        }
        const auto out = dir / "graded.png";
        const auto r = run_apart(dir,
                                 bounded("grade.sh", {doc.string(), HUEVANE_EXAMPLES_DIR "/teal_and_orange.desc",
                                                      out.string()}),
                                 person_env(dir));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("graded image: " + out.string() + "\n"), std::string::npos) << r.out;
        EXPECT_TRUE(huevane::host::read_image(out.string(), nullptr).has_value());
        if (c.why) {
            EXPECT_EQ(r.err, "grade.sh: warning: " + log.string() + " " + c.why +
                                 "; it is left as it is and huevane-host's output is not kept\n");
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_NE(read_text(product / c.link).find("wrote " + out.string()), std::string::npos);
        }
        if (c.link) {
            EXPECT_EQ(fs::read_symlink(log), c.link);
        } else {
            EXPECT_TRUE(fifo_there(log));
            EXPECT_TRUE(writer->waiting()) << "opened";
            EXPECT_TRUE(writer->release());
        }
        EXPECT_FALSE(fs::exists(product / "missing"));
    }
}

// grade.sh keeps huevane-host's state in a temporary folder of its own: on a full disk there the
// graded image is still written, huevane-host says what it could not keep, and the command says
// the image was written and ends as a success, with the image's line last.
TEST(PsScripts, GradeSucceedsWhenOnlyItsOwnStateCannotBeKept) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const auto dir = make_temp_dir("grade-full-tmp");
    const auto doc = write_document(dir);
    const auto disk = dir / "tmp";
    fs::create_directories(disk);
    const auto out = dir / "graded.png";
    const auto err = dir / "stderr.txt";
    // The disk is filled first; standard error goes to a file outside it.
    std::vector<std::string> argv = {"/bin/sh", "-c",
                                     "DISK=$0; ERR=$1; shift; cat /dev/zero >\"$DISK/.filler\" 2>/dev/null; "
                                     "TMPDIR=$DISK exec \"$@\" 2>\"$ERR\"",
                                     disk.string(), err.string()};
    for (auto& a : bounded("grade.sh", {doc.string(), HUEVANE_EXAMPLES_DIR "/teal_and_orange.desc", out.string()}))
        argv.push_back(a);
    const auto r = huevane::test::run_child_on_small_disk(argv, person_env(dir), disk, 64 << 10);
    if (r.exit_code == 77) GTEST_SKIP() << "no small disk here: " << r.out;
    const std::string said = read_text(err);
    EXPECT_EQ(r.exit_code, 0) << r.out << said;
    EXPECT_TRUE(r.out.ends_with("graded image: " + out.string() + "\n")) << r.out;
    EXPECT_TRUE(huevane::host::read_image(out.string(), nullptr).has_value());
    const std::string host_line = "huevane-host: this run's state was not kept for the next run: ";
    ASSERT_TRUE(said.starts_with(host_line)) << said;
    EXPECT_NE(said.find("(No space left on device)\n"), std::string::npos) << said;
    EXPECT_EQ(said.substr(said.find('\n') + 1),
              "grade.sh: warning: the graded image was written; only huevane-host's state of this run was not "
              "kept, in a temporary folder of grade.sh's that is removed anyway\n");
}

// Where edit.sh records the grade, NAME-edited.desc beside the image: what is there and is no
// regular file is left as it is (a FIFO never opened, a folder left empty) with one line saying
// the grade was not recorded there, and so is everything when huevane-host could not keep the
// run in its state folder (an earlier recording there must not pass for this one). The image
// is written every time and the run ends on its own. A link to a file is written through.
// The first two also leave a huevane-host.log alone that cannot be written, with its warning.
TEST(PsScripts, EditWritesTheImageWhereverTheGradeCannotGo) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    enum class at { fifo, folder, state_not_kept, link_to_file };
    struct desc_case {
        const char* name;
        at what;
        const char* log_link;  // what huevane-host.log links to, or nullptr for nothing there
    };
    const desc_case cases[] = {
        {"a FIFO", at::fifo, "huevane-host.log"},
        {"a folder", at::folder, "missing/real.log"},
        {"a state folder that cannot keep the run", at::state_not_kept, nullptr},
        {"a link to a file", at::link_to_file, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = make_temp_dir("edit-desc");
        const auto doc = write_document(dir);
        write_text(dir / "apply.txt", "wait 2\napply\n");
        const auto product = dir / "data" / "Huevane";
        const auto state = product / "huevane-host";
        const auto log = product / "huevane-host.log";
        const auto desc = dir / "doc-edited.desc";
        fs::create_directories(state);
        if (c.log_link) fs::create_symlink(c.log_link, log);
        std::optional<huevane::test::fifo_peer> writer;
        switch (c.what) {
        case at::fifo:
            ASSERT_EQ(::mkfifo(desc.c_str(), 0600), 0);
            writer.emplace(desc);
            break;
        case at::folder:
            fs::create_directory(desc);
            break;
        case at::state_not_kept:
            // No folder can be made where the plug-in's blocks go; an earlier recording waits.
            write_text(state / "plugins", "");
            fs::create_directories(state / "actions");
            write_text(state / "actions" / "edited.desc", "an earlier run's recording");
            break;
        case at::link_to_file:
            fs::create_directory(dir / "kept");
            write_text(dir / "kept" / "grade.desc", "the person's earlier grade");
            ::chmod((dir / "kept" / "grade.desc").c_str(), 0640);
            fs::create_symlink("kept/grade.desc", desc);
            break;
        }
        auto env = person_env(dir);
        env.push_back("HUEVANE_EDITOR_SCRIPT=" + (dir / "apply.txt").string());
        const auto r = run_apart(dir, bounded("edit.sh", {doc.string()}), env);
        const auto image = dir / "doc-edited.png";
        EXPECT_NE(r.out.find("graded image: " + image.string() + "\n"), std::string::npos) << r.out << r.err;
        EXPECT_TRUE(huevane::host::read_image(image.string(), nullptr).has_value());

        std::string said;  // standard error as it should read
        if (c.log_link)
            said = "edit.sh: warning: " + log.string() + " " +
                   (c.what == at::fifo ? "is a loop of links, or a chain of more than 40"
                                       : "cannot be written (No such file or directory)") +
                   "; it is left as it is and huevane-host's output is not kept\n";
        const std::string kept = "(it is in " + (state / "actions" / "edited.desc").string() + " until the next edit)\n";
        switch (c.what) {
        case at::fifo:
            EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
            EXPECT_EQ(r.err, said + "edit.sh: " + desc.string() +
                                 " is not a regular file (a FIFO); it is left as it is and the grade was not recorded "
                                 "there " + kept);
            EXPECT_TRUE(fifo_there(desc));
            EXPECT_TRUE(writer->waiting()) << "opened";
            EXPECT_TRUE(writer->release());
            break;
        case at::folder:
            EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
            EXPECT_EQ(r.err, said + "edit.sh: " + desc.string() +
                                 " is not a regular file (a folder); it is left as it is and the grade was not "
                                 "recorded there " + kept);
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(desc)));
            EXPECT_TRUE(fs::is_empty(desc));
            break;
        case at::state_not_kept: {
            EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
            const std::string host_line = "huevane-host: this run's state was not kept for the next run: ";
            EXPECT_TRUE(r.err.starts_with(host_line)) << r.err;
            EXPECT_EQ(r.err.substr(r.err.find('\n') + 1),
                      "edit.sh: the grade was not recorded in " + desc.string() +
                          ": huevane-host could not keep it in its state folder " + state.string() + "\n");
            EXPECT_FALSE(fs::exists(fs::symlink_status(desc)));
            break;
        }
        case at::link_to_file:
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_NE(r.out.find("recorded grade: " + desc.string() + "\n"), std::string::npos) << r.out;
            EXPECT_EQ(fs::read_symlink(desc), "kept/grade.desc");
            EXPECT_EQ(read_text(dir / "kept" / "grade.desc"), read_text(state / "actions" / "edited.desc"));
            EXPECT_EQ(fs::status(dir / "kept" / "grade.desc").permissions() & fs::perms::all, fs::perms(0640));
            EXPECT_EQ(huevane::test::names_containing(dir / "kept", ".part"), std::vector<std::string>{});
            break;
        }
        if (c.what != at::link_to_file) {
            EXPECT_EQ(r.out.find("recorded grade"), std::string::npos) << r.out;
        }
        if (c.log_link) {
            EXPECT_EQ(fs::read_symlink(log), c.log_link);
        }
        EXPECT_FALSE(fs::exists(product / "missing"));
    }
}

// An image or action file the person names that is not there or is no regular file stops the
// command before anything runs, with one line naming it and why, and nothing is written (a
// FIFO is never opened).
TEST(PsScripts, AnInputThatIsNoFileIsNamedAndNothingIsWritten) {
    const auto dir = make_temp_dir("inputs");
    const auto doc = write_document(dir);
    const auto fifo = dir / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    huevane::test::fifo_peer writer(fifo);
    fs::create_directory(dir / "folder.desc");
    const std::string action = HUEVANE_EXAMPLES_DIR "/teal_and_orange.desc";
    const std::string out = (dir / "out.png").string();
    struct input_case {
        const char* script;
        std::vector<std::string> args;
        std::string line;
    };
    const input_case cases[] = {
        {"grade.sh", {(dir / "none.png").string(), action, out},
         "grade.sh: the image file " + (dir / "none.png").string() + " is not there; nothing was written\n"},
        {"grade.sh", {fifo.string(), action, out},
         "grade.sh: the image file " + fifo.string() + " is not a regular file (a FIFO); nothing was written\n"},
        {"grade.sh", {doc.string(), (dir / "folder.desc").string(), out},
         "grade.sh: the action file " + (dir / "folder.desc").string() +
             " is not a regular file (a folder); nothing was written\n"},
        {"edit.sh", {(dir / "folder.desc").string(), out},
         "edit.sh: the image file " + (dir / "folder.desc").string() +
             " is not a regular file (a folder); nothing was written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto env = person_env(dir);
        env.push_back("DISPLAY=:0");
        const auto r = run_apart(dir, bounded(c.script, c.args), env);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(out));
    }
    EXPECT_TRUE(fifo_there(fifo));
    EXPECT_TRUE(writer.waiting()) << "opened";
    EXPECT_TRUE(writer.release());
    EXPECT_TRUE(fs::is_empty(dir / "folder.desc"));
}

// On a desktop in another language the tools the scripts run speak it too ("reguläre Datei"
// for a regular file): the scripts decide nothing by their words. grade.sh and edit.sh run
// twice each on one image: every run keeps huevane-host.log, and the second edit records its
// grade over the first one's NAME-edited.desc.
TEST(PsScripts, TheScriptsWorkTheSameInATranslatedLanguage) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const auto dir = make_temp_dir("translated");
    auto env = person_env(dir);
    // C.UTF-8 is no "C" locale: glibc honours LANGUAGE under it, and every Debian has it.
    env.insert(env.end(), {"LANGUAGE=de", "LC_ALL=C.UTF-8"});
    const auto probe = huevane::test::run_child({"/usr/bin/stat", "-c", "%F", dir.string()}, env);
    if (probe.out == "directory\n") GTEST_SKIP() << "coreutils speaks no German here (no coreutils.mo for de)";

    const auto doc = write_document(dir);
    const auto product = dir / "data" / "Huevane";
    const auto log = product / "huevane-host.log";
    const auto graded = dir / "graded.png";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("grade.sh, run " + std::to_string(run));
        const auto r = run_apart(
            dir, bounded("grade.sh", {doc.string(), HUEVANE_EXAMPLES_DIR "/teal_and_orange.desc", graded.string()}),
            env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(read_text(log).find("wrote " + graded.string()), std::string::npos) << "the log was not kept";
    }

    write_text(dir / "apply.txt", "wait 2\napply\n");
    env.push_back("HUEVANE_EDITOR_SCRIPT=" + (dir / "apply.txt").string());
    const auto image = dir / "doc-edited.png";
    const auto desc = dir / "doc-edited.desc";
    const auto recorded = product / "huevane-host" / "actions" / "edited.desc";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("edit.sh, run " + std::to_string(run));
        if (run == 2) write_text(desc, "the first run's grade, to be replaced");
        fs::remove(log);
        const auto r = run_apart(dir, bounded("edit.sh", {doc.string()}), env);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("recorded grade: " + desc.string() + "\n"), std::string::npos) << r.out;
        EXPECT_TRUE(read_text(desc) == read_text(recorded)) << "the grade was not recorded in " << desc;
        EXPECT_NE(read_text(log).find("wrote " + image.string()), std::string::npos) << "the log was not kept";
    }
}

// The host's words may stand in a file name the person gives: an output into a folder named
// "x (cancelled)" that is not there fails (the host refuses it before the editor opens), and
// the scripts say it failed, not that it was cancelled.
TEST(PsScripts, TheHostsWordsInAFolderNameTellNoCancel) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const auto dir = make_temp_dir("words");
    auto env = person_env(dir);
    const auto doc = write_document(dir);
    write_text(dir / "apply.txt", "wait 2\napply\n");
    env.push_back("HUEVANE_EDITOR_SCRIPT=" + (dir / "apply.txt").string());
    const auto missing = dir / "x (cancelled)";
    struct words_case {
        const char* script;
        std::vector<std::string> args;
    };
    const std::vector<words_case> cases = {
        {"edit.sh", {doc.string(), (missing / "out.png").string()}},
        {"grade.sh", {doc.string(), HUEVANE_EXAMPLES_DIR "/teal_and_orange.desc", (missing / "out.png").string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto r = run_apart(dir, bounded(c.script, c.args), env);
        EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find("cancelled,"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(std::string(c.script) + ": huevane-host failed (exit 4)"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(missing));
    }
}

// A product folder that is no folder holds no settings, logs or last grade: both commands
// leave it as it is and refuse before anything runs, in one line saying why (a FIFO is never
// opened).
TEST(PsScripts, AProductFolderThatIsNoFolderIsRefusedInOneLine) {
    enum class thing { file, fifo, loop, dangling };
    struct folder_case {
        const char* name;
        thing what;
        std::string why;
    };
    const folder_case cases[] = {
        {"a file", thing::file, "is not a folder (a file)"},
        {"a FIFO", thing::fifo, "is not a folder (a FIFO)"},
        {"a loop of links", thing::loop, "is a loop of links, or a chain of more than 40"},
        {"a link to nothing", thing::dangling, ""},
    };
    for (const auto& c : cases) {
        for (const char* script : {"grade.sh", "edit.sh"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + script);
            const auto dir = make_temp_dir("product");
            const auto doc = write_document(dir);
            const auto product = dir / "data" / "Huevane";
            fs::create_directories(product.parent_path());
            std::optional<huevane::test::fifo_peer> writer;
            std::string why = c.why;
            switch (c.what) {
            case thing::file: write_text(product, "a note of the person's"); break;
            case thing::fifo:
                ASSERT_EQ(::mkfifo(product.c_str(), 0600), 0);
                writer.emplace(product);
                break;
            case thing::loop: fs::create_symlink("Huevane", product); break;
            case thing::dangling:
                fs::create_symlink("elsewhere/Huevane", product);
                why = "leads to " + (product.parent_path() / "elsewhere/Huevane").string() + ", which is not there";
                break;
            }
            const auto out = dir / "out.png";
            std::vector<std::string> args{doc.string()};
            if (std::string(script) == "grade.sh") args.push_back(HUEVANE_EXAMPLES_DIR "/teal_and_orange.desc");
            args.push_back(out.string());
            auto env = person_env(dir);
            env.push_back("DISPLAY=:0");
            const auto r = run_apart(dir, bounded(script, args), env);
            EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
            EXPECT_EQ(r.err, std::string(script) + ": the product folder " + product.string() +
                                 ", where the settings and logs are kept, " + why +
                                 "; it is left as it is and nothing was written\n");
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(fs::exists(out));
            switch (c.what) {
            case thing::file: EXPECT_EQ(read_text(product), "a note of the person's"); break;
            case thing::fifo:
                EXPECT_TRUE(fifo_there(product));
                EXPECT_TRUE(writer->waiting()) << "opened";
                EXPECT_TRUE(writer->release());
                break;
            case thing::loop: EXPECT_EQ(fs::read_symlink(product), "Huevane"); break;
            case thing::dangling:
                EXPECT_EQ(fs::read_symlink(product), "elsewhere/Huevane");
                EXPECT_FALSE(fs::exists(product.parent_path() / "elsewhere"));
                break;
            }
        }
    }

    // edit.sh's state folder in a sound product folder, by the same rule.
    const auto dir = make_temp_dir("state");
    const auto doc = write_document(dir);
    const auto state = dir / "data" / "Huevane" / "huevane-host";
    fs::create_directories(state.parent_path());
    write_text(state, "a note of the person's");
    auto env = person_env(dir);
    env.push_back("DISPLAY=:0");
    const auto r = run_apart(dir, bounded("edit.sh", {doc.string()}), env);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "edit.sh: huevane-host's state folder " + state.string() +
                         ", where the editor's last grade is kept, is not a folder (a file); it is left as it is and "
                         "nothing was written\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_text(state), "a note of the person's");
    EXPECT_FALSE(fs::exists(dir / "doc-edited.png"));
}
