// Whole editor runs through huevane-host that edit the grids: a dragged grid point, its undo,
// a preset from the Presets menu, and the three grid pages on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/support/image_io.h"
#include "src/remap_data.h"
#include "src/warp_base.h"
#include "tests/HuevanePS/editor_session.h"
#include "tests/HuevanePS/ps_test_util.h"
#include "tests/host/host_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace huevane::host;
using namespace huevane::test;

namespace {

using rgb = std::array<int, 3>;
// Four flat quadrants: top left, top right, bottom left, bottom right.
const std::array<rgb, 4> kColours = {{{200, 70, 60}, {60, 170, 90}, {60, 80, 200}, {210, 190, 60}}};
const std::array<std::pair<float, float>, 4> kCentres = {{{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f},
                                                          {0.75f, 0.75f}}};

image quadrants() { return flat_quadrants(kColours); }

struct grid_session : host_session {
    grid_session() : host_session("editor-grids", quadrants()) { add_examples({"teal_and_orange"}); }
};

std::optional<rgb> parse_rgb(const std::string& text) { return parse_colour(text); }

std::string uv(const char* what, float u, float v) {
    std::ostringstream s;
    s << what << ':' << u << ':' << v;
    return s.str();
}

// Sample points: the quadrant centres and points near the quadrants' corners.
std::vector<std::pair<float, float>> sample_points() {
    std::vector<std::pair<float, float>> points(kCentres.begin(), kCentres.end());
    for (const float u : {0.1f, 0.9f})
        for (const float v : {0.1f, 0.9f}) points.emplace_back(u, v);
    return points;
}

// The main grid's point nearest to the top left quadrant's colour, and where a drag takes it:
// the default grids of a new run, seen through the grade's own colour model.
struct drag_plan {
    int point = 0;
    float u = 0.0f, v = 0.0f;
};
drag_plan plan_drag() {
    auto data = zem::RemapData::create_default();
    const auto transform = data->create_color_transform();
    const rgb& c = kColours[0];
    const auto at = transform->hsx2xy_h(transform->rgb_to_hsx({c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f}));
    const glm::vec2 grid{at.x, at.y};
    drag_plan plan;
    plan.point = static_cast<int>(data->m_warp->get_nearest_point_index(grid));
    const auto& p = data->m_warp->get_points()[static_cast<std::size_t>(plan.point)];
    // Toward the centre: the colour loses saturation and changes hue a little.
    plan.u = p.dst_x + (0.5f - p.dst_x) * 0.6f + 0.05f;
    plan.v = p.dst_y + (0.5f - p.dst_y) * 0.6f;
    return plan;
}

std::string drag_script(const drag_plan& plan) {
    std::ostringstream s;
    s << "wait 8\ndrag @point:0:" << plan.point << " @grid:0:" << plan.u << ':' << plan.v << " left\nwait 4\n";
    return s.str();
}

} // namespace

// A dragged grid point is one history item; the preview read back from the GPU and the
// filtered output agree, and Control+Z brings back the unedited grade.
TEST(PsEditorGrids, ADraggedPointIsOneItemAndThePreviewMatchesTheOutputUntilUndone) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    grid_session s;
    const drag_plan plan = plan_drag();
    // The unedited grade's output (a run keeps the last run's grade: this one comes first).
    auto r = s.run("plain.png", "wait 2\napply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;

    std::string script = drag_script(plan) + "print history-count\nprint history-label:1\n";
    for (const auto& [u, v] : sample_points()) script += "print " + uv("preview", u, v) + "\n";
    script += "apply\n";
    r = s.run("dragged.png", script);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto values = printed_values(r.out);
    EXPECT_EQ(values["history-count"], "2") << r.out;
    EXPECT_EQ(values["history-label:1"], "HUE/SAT Mouse Action") << r.out;

    const image out = s.load("dragged.png");
    bool moved = false;
    for (const auto& [u, v] : sample_points()) {
        SCOPED_TRACE(uv("at", u, v));
        const auto preview = parse_rgb(values[uv("preview", u, v)]);
        ASSERT_TRUE(preview.has_value()) << r.out;
        const int x = std::min(int(u * float(out.width)), out.width - 1);
        const int y = std::min(int(v * float(out.height)), out.height - 1);
        EXPECT_LE(distance(*preview, pixel(out, x, y)), 2) << "preview against the output";
        const rgb& source = kColours[(v >= 0.5f ? 2 : 0) + (u >= 0.5f ? 1 : 0)];
        moved = moved || distance(pixel(out, x, y), source) > 12;
    }
    EXPECT_TRUE(moved) << "the drag changes the picture";

    // The same drag undone, in a new session on the default grade: the unedited output.
    grid_session fresh;
    r = fresh.run("undone.png", drag_script(plan) + "key-down ctrl\nkey z\nkey-up ctrl\nwait 3\n"
                                               "print history-index\napply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(printed_values(r.out)["history-index"], "0") << r.out;
    EXPECT_LE(max_difference(fresh.load("undone.png"), s.load("plain.png")), 1e-9);
    EXPECT_GT(max_difference(s.load("dragged.png"), s.load("plain.png")), 12.0 / 255.0);
}

// Presets > "Teal And Orange" in the editor filters as the recorded example action does.
TEST(PsEditorGrids, APresetFromTheMenuFiltersAsItsRecordedAction) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    grid_session s;
    // First: the editor opens on the default grade.
    auto r = s.run("preset.png", "wait 5\nclick @item:Presets\nwait 2\nclick \"@item:Teal And Orange\"\nwait 4\n"
                            "print history-count\nprint history-label:1\napply\n");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    auto values = printed_values(r.out);
    EXPECT_EQ(values["history-count"], "2") << r.out;
    EXPECT_EQ(values["history-label:1"], "Applied preset: Teal And Orange") << r.out;
    r = s.replay("teal_and_orange", "replayed.png");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    const image replayed = s.load("replayed.png"), preset = s.load("preset.png");
    EXPECT_LE(max_difference(preset, replayed), 1.0 / 255.0 + 1e-9);
    EXPECT_GT(max_difference(preset, quadrants()), 12.0 / 255.0) << "the preset changes the picture";
}

// The three pages on screen: each draws its canvas under its grids, and they differ.
TEST(PsEditorGrids, TheThreePagesDrawTheirCanvasesAndGrids) {
    HUEVANE_NEED_EDITOR_DISPLAY();
    grid_session s;
    std::string script = "wait 8\n";
    const char* keys[] = {"a", "s", "d"};
    for (int i = 0; i < 3; ++i) {
        script += std::string("key ") + keys[i] + "\nwait 4\nprint grid-mode\nscreenshot " +
                  (s.dir / ("page" + std::to_string(i) + ".png")).string() + "\n";
    }
    script += "cancel\n";
    auto r = s.run("none.png", script);
    ASSERT_EQ(r.exit_code, 6) << r.out;  // cancelled

    std::array<image, 3> shots;
    for (int i = 0; i < 3; ++i) shots[static_cast<std::size_t>(i)] = s.load("page" + std::to_string(i) + ".png");
    const int w = shots[0].width, h = shots[0].height;
    ASSERT_GT(w, 200);
    // The left third of the window is inside the grid panel on every page.
    const auto colourful = [&](const image& img) {
        int n = 0, total = 0;
        for (int y = h / 8; y < h / 2; ++y)
            for (int x = w / 30; x < w / 3; ++x, ++total) {
                const rgb c = pixel(img, x, y);
                n += *std::max_element(c.begin(), c.end()) - *std::min_element(c.begin(), c.end()) > 60;
            }
        return double(n) / total;
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_GT(colourful(shots[static_cast<std::size_t>(i)]), 0.3) << "a canvas under the grid";
    }
    const auto differing = [&](const image& a, const image& b) {
        int n = 0;
        for (int y = h / 8; y < h / 2; ++y)
            for (int x = w / 30; x < w / 3; ++x) n += distance(pixel(a, x, y), pixel(b, x, y)) > 30;
        return n;
    };
    EXPECT_GT(differing(shots[0], shots[1]), 1000);
    EXPECT_GT(differing(shots[1], shots[2]), 500);
}
