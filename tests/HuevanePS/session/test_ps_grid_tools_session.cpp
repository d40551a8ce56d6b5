// Whole editor runs through huevane-host that use the grid tools and the Adjust panel: the
// Smooth popup's Cancel and Save, the hue shift, the lum/sat bypass, actions that bypass
// single grids, and a grid resized to 12; each run applies and the filtered image is compared
// with the preview the editor showed. The context menu on the luminosity pages resets the
// grid under the pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/support/image_io.h"
#include "host/support/state_store.h"
#include "tests/HuevanePS/editor_session.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using namespace huevane::test;

namespace {

const std::array<std::pair<float, float>, 6> kPoints = {
    {{0.1f, 0.2f}, {0.4f, 0.2f}, {0.8f, 0.3f}, {0.2f, 0.7f}, {0.6f, 0.6f}, {0.9f, 0.8f}}};

struct session : host_session {
    session() : host_session("grid-tools-session", make_document(64, 48, 3, 8)) { add_examples({"teal_and_orange"}); }
    // The example action replayed with the editor playing `script`.
    host_result edit(const std::string& output, const std::string& script) {
        return replay("teal_and_orange", output, script);
    }
    FilterParameters parameters() const {
        std::string error;
        auto bytes = stored_parameters(&error);
        FilterParameters p{};
        EXPECT_TRUE(bytes && bytes->size() == sizeof p) << error;
        if (bytes && bytes->size() == sizeof p) std::memcpy(&p, bytes->data(), sizeof p);
        return p;
    }
};

std::string uv(std::pair<float, float> p) {
    std::ostringstream s;
    s << p.first << ':' << p.second;
    return s.str();
}

// Prints the preview at every point under a tag: "print preview:U:V" lines.
std::string print_preview() {
    std::string s;
    for (auto p : kPoints) s += "print preview:" + uv(p) + "\n";
    return s;
}

// The printed previews in order, one vector per print_preview block.
std::vector<std::vector<std::array<int, 3>>> previews(const std::string& out) {
    std::vector<std::array<int, 3>> all;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("preview:", 0) != 0) continue;
        std::array<int, 3> c{};
        const auto space = line.find(' ');
        if (space != std::string::npos && std::sscanf(line.c_str() + space + 1, "%d,%d,%d", &c[0], &c[1], &c[2]) == 3)
            all.push_back(c);
    }
    std::vector<std::vector<std::array<int, 3>>> blocks;
    for (std::size_t i = 0; i + kPoints.size() <= all.size(); i += kPoints.size())
        blocks.emplace_back(all.begin() + long(i), all.begin() + long(i + kPoints.size()));
    return blocks;
}

int distance(const std::vector<std::array<int, 3>>& a, const std::vector<std::array<int, 3>>& b) {
    int d = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        for (int k = 0; k < 3; ++k) d = std::max(d, std::abs(a[i][k] - b[i][k]));
    return d;
}

// The filtered image at the points, as the preview reads it.
std::vector<std::array<int, 3>> output_at(const image& img) {
    std::vector<std::array<int, 3>> out;
    for (auto p : kPoints) {
        const int x = std::min(int(p.first * float(img.width)), img.width - 1);
        const int y = std::min(int(p.second * float(img.height)), img.height - 1);
        out.push_back({int(std::lround(img.sample(x, y, 0) * 255.0)), int(std::lround(img.sample(x, y, 1) * 255.0)),
                       int(std::lround(img.sample(x, y, 2) * 255.0))});
    }
    return out;
}

} // namespace

// Smoothing the main grid's pinned points: Cancel restores the preview exactly, Save
// records one "Smooth points" item, and the applied image matches the smoothed preview.
TEST(PsGridToolsSession, SmoothCancelThenSaveAndApply) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    session s;
    const std::string smooth = "click @item:grid_options_0\nwait 3\nclick \"@item:Smooth points\"\nwait 3\n"
                               "click \"@item:Only selected points\"\nclick \"@item:Only pinned points\"\n"
                               "click @item:Strength\nwait 4\n";
    const std::string script = "wait 10\n" + print_preview() + smooth + print_preview() +
                               "click @item:Cancel\nwait 4\n" + print_preview() + "print history-count\n" + smooth +
                               print_preview() + "click @item:Save\nwait 4\n" +
                               "expect history-label:1 \"Smooth points\"\nexpect history-count 2\napply\n";
    const auto r = s.edit("smoothed.png", script);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto blocks = previews(r.out);
    ASSERT_EQ(blocks.size(), 4u) << r.out;
    EXPECT_GT(distance(blocks[0], blocks[1]), 2) << "smoothing changes the preview";
    EXPECT_EQ(blocks[2], blocks[0]) << "Cancel restores it exactly";
    EXPECT_EQ(printed(r.out, "history-count"), "1");
    EXPECT_LE(distance(blocks[3], blocks[1]), 1) << "the same strength gives the same preview";
    EXPECT_LE(distance(output_at(s.load("smoothed.png")), blocks[3]), 2);
}

// The Adjust panel's hue shift moves the preview and the filtered image alike, and the block
// keeps the whole degree the slider showed.
TEST(PsGridToolsSession, HueShiftMovesPreviewAndOutputAlike) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    session s;
    const std::string script = "wait 10\n" + print_preview() + "click \"@item:Hue shift\"\nwait 4\n" + print_preview() + "apply\n";
    const auto r = s.edit("shifted.png", script);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto blocks = previews(r.out);
    ASSERT_EQ(blocks.size(), 2u) << r.out;
    EXPECT_GT(distance(blocks[0], blocks[1]), 2);
    EXPECT_LE(distance(output_at(s.load("shifted.png")), blocks[1]), 2);
    const float shift = s.parameters().angle_shift;
    EXPECT_NE(shift, 0.125f);
    EXPECT_EQ(shift, float(std::lround(shift * 360.0)) / 360.0f);
}

// Bypassing the lum/sat grids in the Adjust panel changes the preview and the filtered image
// alike, and the block written back has their two bits of the enable mask cleared.
TEST(PsGridToolsSession, LumSatBypassChangesPreviewOutputAndTheWrittenMask) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    session s;
    auto r = s.edit("graded.png", "wait 10\n" + print_preview() + "print bypass\nprint enable-mask\napply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto graded = previews(r.out);
    ASSERT_EQ(graded.size(), 1u) << r.out;
    EXPECT_EQ(printed(r.out, "bypass"), "0,0,0");
    const auto graded_output = output_at(s.load("graded.png"));
    EXPECT_LE(distance(graded_output, graded[0]), 2);
    const std::int32_t graded_mask = s.parameters().enable_mask;
    EXPECT_EQ(printed(r.out, "enable-mask"), std::to_string(graded_mask));
    ASSERT_EQ(graded_mask & 6, 6) << "both lum/sat grids act in the graded run";

    r = s.edit("bypassed.png", "wait 10\nclick @item:Lum/Sat\nwait 4\n" + print_preview() +
                                   "print bypass\nprint enable-mask\napply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto bypassed = previews(r.out);
    ASSERT_EQ(bypassed.size(), 1u) << r.out;
    EXPECT_EQ(printed(r.out, "bypass"), "0,1,0");
    EXPECT_EQ(printed(r.out, "enable-mask"), std::to_string(graded_mask & ~6));
    EXPECT_GT(distance(bypassed[0], graded[0]), 2) << "the bypass changes the preview";
    const auto bypassed_output = output_at(s.load("bypassed.png"));
    EXPECT_LE(distance(bypassed_output, bypassed[0]), 2) << "and the output alike";
    EXPECT_GT(distance(bypassed_output, graded_output), 2);
    EXPECT_EQ(s.parameters().enable_mask, graded_mask & ~6);
}

namespace {

// An enable mask as an action records it, with the Bypass boxes the editor opens with:
// "1" a pair bypassed, "-" a pair of which one grid is bypassed.
struct mask_case {
    int mask;
    const char* boxes;
};

void PrintTo(const mask_case& c, std::ostream* os) { *os << "mask " << c.mask; }

class PsPreviewOfMask : public ::testing::TestWithParam<mask_case> {};

// Pixels of the sample ramp where the golden look's first and second luminosity/saturation
// grids and its first hue/luminosity grid each move the colour by 7 levels or more (its
// second hue/luminosity grid is at rest, so bypassing that one alone shows nothing).
const std::array<std::pair<int, int>, 4> kGridPixels = {{{43, 25}, {62, 2}, {18, 15}, {21, 4}}};

} // namespace

// The editor opened on an action that bypasses single grids previews what its Apply writes,
// grid for grid, and its Bypass boxes say which pairs are bypassed whole or in part.
TEST_P(PsPreviewOfMask, ThePreviewIsTheImageApplyWrites) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    const mask_case& c = GetParam();
    host_session s("preview-of-mask", make_document(64, 48, 3, 8));
    s.add_examples({"golden_look"});
    std::string action = read_text(s.dir / "state" / "actions" / "golden_look.desc");
    const std::string all_on = "'kEnM' long 31\n";
    ASSERT_NE(action.find(all_on), std::string::npos);
    action.replace(action.find(all_on), all_on.size(), "'kEnM' long " + std::to_string(c.mask) + "\n");
    write_text(s.dir / "state" / "actions" / "masked.desc", action);

    std::string script = "wait 6\nexpect enable-mask " + std::to_string(c.mask) + "\nprint bypass\n";
    auto at = [](std::pair<int, int> px) {
        return "preview:" + std::to_string((float(px.first) + 0.5f) / 64.0f) + ":" +
               std::to_string((float(px.second) + 0.5f) / 48.0f);
    };
    for (auto px : kGridPixels) script += "print " + at(px) + "\n";
    const auto r = s.replay("masked", "out.png", script + "apply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(printed(r.out, "bypass"), std::string(c.boxes));
    const image out = s.load("out.png");
    const auto values = printed_values(r.out);
    for (auto px : kGridPixels) {
        SCOPED_TRACE(at(px));
        ASSERT_TRUE(values.count(at(px))) << r.out;
        const auto preview = parse_colour(values.at(at(px)));
        ASSERT_TRUE(preview);
        EXPECT_LE(distance(*preview, pixel(out, px.first, px.second)), 1);
    }
    std::string error;
    auto bytes = s.stored_parameters(&error);
    ASSERT_TRUE(bytes && bytes->size() == sizeof(FilterParameters)) << error;
    FilterParameters p{};
    std::memcpy(&p, bytes->data(), sizeof p);
    EXPECT_EQ(p.enable_mask, c.mask);
}

INSTANTIATE_TEST_SUITE_P(SingleGridsBypassed, PsPreviewOfMask,
                         ::testing::Values(mask_case{31, "0,0,0"}, mask_case{29, "0,-,0"}, mask_case{27, "0,-,0"},
                                           mask_case{23, "0,0,-"}),
                         [](const ::testing::TestParamInfo<mask_case>& info) {
                             return "Mask" + std::to_string(info.param.mask);
                         });

// The size list has no 16 (a script that asks for it fails on the missing item); a main
// grid resized to 12 applies and the image matches the preview.
TEST(PsGridToolsSession, AGridResizedTo12AppliesAndTheListOffersNo16) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    session s;
    const std::string open_list = "wait 10\nclick @item:resize_warp\nwait 3\nclick @item:new_grid_size\nwait 3\n";
    auto r = s.edit("none.png", open_list + "click @item:16\ncancel\n");
    EXPECT_NE(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("item:16"), std::string::npos) << r.out;

    r = s.edit("resized.png", open_list + "click @item:12\nwait 3\nclick @item:Resize\nwait 5\nprint grid-size:0\n" +
                                  print_preview() + "expect history-label:1 \"Change Grid Size\"\napply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const auto size = printed(r.out, "grid-size:0");
    ASSERT_TRUE(size.has_value()) << r.out;
    EXPECT_TRUE(size->ends_with(",12")) << *size;
    const auto blocks = previews(r.out);
    ASSERT_EQ(blocks.size(), 1u) << r.out;
    EXPECT_LE(distance(output_at(s.load("resized.png")), blocks[0]), 2);
}

// What scripts/edit.sh relies on: a run whose edit is applied with --record leaves an action
// that replays, without the editor, to the very image the edit wrote, grade, hue shift and all.
TEST(PsGridToolsSession, AnAppliedEditIsRecordedAndReplaysToTheSameImage) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    session s;
    auto r = s.host({"--record", "edited", "run", HUEVANE_PS_PLUGIN, s.document().string()}, "edited.png",
                    "wait 10\nclick \"@item:Presets\"\nwait 2\nclick \"@item:Teal And Orange\"\nwait 4\n"
                    "click \"@item:Hue shift\"\nwait 4\napply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_TRUE(fs::exists(s.dir / "state" / "actions" / "edited.desc")) << r.out;
    const image edited = s.load("edited.png");
    EXPECT_GT(mean_difference(edited, s.load("doc.png")), 0.01) << "the edit graded the image";

    r = s.replay("edited", "replayed.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(s.load("replayed.png").pixels, edited.pixels);
    // The hue shift made in the editor travels with the action: the preset alone differs.
    r = s.replay("teal_and_orange", "preset.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(s.load("preset.png").pixels, edited.pixels);
}

// On the luminosity/saturation and hue/luminosity pages a right click on a grid opens that
// grid's menu, which names it: its "Reset grid" resets the grid under the pointer, and the
// main grid keeps the point dragged before.
TEST(PsGridToolsSession, ResetGridFromTheContextMenuResetsTheGridUnderThePointer) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    session s;
    std::string script = "wait 6\ndrag @point:0:30 +30,+20\nwait 4\nexpect point-moved:0:30 1\nprint warp-string:0\n";
    struct page {
        const char* button;
        int grid;
        const char* heading;
    };
    for (const page& p : {page{"LUM_SAT", 2, "second LUMINOSITY / SATURATION grid"},
                          page{"HUE_LUM", 3, "first HUE / LUMINOSITY grid"}}) {
        const std::string g = std::to_string(p.grid);
        script += std::string("click @item:") + p.button + "\nwait 4\ndrag @point:" + g + ":30 +0,-25\nwait 4\n";
        script += "expect point-moved:" + g + ":30 1\nclick @grid:" + g + ":0.5:0.5 right\nwait 4\n";
        script += "screenshot " + (s.dir / (std::string(p.button) + ".png")).string() + "\n";
        script += "move \"@item:" + std::string(p.heading) + "\"\nwait 2\n";  // the menu names its grid
        script += "click \"@item:Reset grid\"\nwait 4\nexpect point-moved:" + g + ":30 0\nprint warp-string:0\n";
    }
    auto r = s.run("out.png", script + "cancel\n");
    ASSERT_EQ(r.exit_code, 6) << r.out;
    std::vector<std::string> main_grid;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("warp-string:0 ", 0) == 0) main_grid.push_back(line);
    ASSERT_EQ(main_grid.size(), 3u) << r.out;
    EXPECT_EQ(main_grid[1], main_grid[0]);
    EXPECT_EQ(main_grid[2], main_grid[0]);
}
