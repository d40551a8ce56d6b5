// The information windows without a GL context: their pure rules, and the UI manager's
// windows in GUI frames that no renderer draws (the draw lists are built, never rendered).
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "color/color_transform.h"
#include "src/editor/info_windows.h"
#include "src/editor/ui_manager.h"
#include "src/editor/virtual_chart.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace {

using zem::UiManager;

// --- History -------------------------------------------------------------------------------

TEST(HistoryRows, NewestFirstAndTheItemEachRowLoads) {
    // row is the position counted from the top of the list, count the number of items, label the
    // item index that row shows (-1 for none) and load the index it loads; for rows that show an
    // item both equal count - 1 - row, so row 0 of 5 gives 4.
    struct Case {
        int row, count, label, load;
    };
    const Case cases[] = {
        {0, 5, 4, 4},   // the newest item on top
        {2, 5, 2, 2},   // the middle row loads the middle item
        {4, 5, 0, 0},   // the oldest at the bottom
        {5, 5, -1, -1}, // below the list: an empty row
        {-1, 5, -1, 5},
        {0, 0, -1, -1},
    };
    // The load index is checked only for rows that show an item, since a row with label -1 has
    // nothing to load.
    for (const auto& c : cases) {
        EXPECT_EQ(zem::history_row_label(c.row, c.count), c.label) << c.row << " of " << c.count;
        if (c.label >= 0) {
            EXPECT_EQ(zem::history_load_index(c.row, c.count), c.load) << c.row << " of " << c.count;
        }
    }
    EXPECT_EQ(zem::history_log_line(2, 5), "Loading history state 2 :: 3");
}

// The pair is {item to load, row after the step}: redo moves one row up, so row 2 of 5 becomes row
// 1, which shows item 5 - 1 - 1 = 3, giving {3, 1}; from row 4 it becomes row 3, item 1.
TEST(HistoryRows, RedoStepsTowardsTheNewestAndStopsThere) {
    EXPECT_FALSE(zem::history_redo(0, 5).has_value()) << "the newest row has nothing to redo";
    EXPECT_FALSE(zem::history_redo(3, 0).has_value()) << "an empty list";
    EXPECT_EQ(zem::history_redo(2, 5), (std::pair{3, 1}));
    EXPECT_EQ(zem::history_redo(1, 5), (std::pair{4, 0}));
    EXPECT_EQ(zem::history_redo(4, 5), (std::pair{1, 3}));
}

// --- Gallery -------------------------------------------------------------------------------

TEST(GalleryLayout, ColumnsAndThumbnailSize) {
    // One column per full 300 px with at least one: 650 / 300 floors to 2 and 900 gives 3, while
    // zero, negative and NaN widths all give one column and even a width of 1e30 yields a bounded
    // 3333.
    const std::pair<float, int> columns[] = {{650.0f, 2}, {250.0f, 1}, {0.0f, 1},    {-40.0f, 1},
                                             {299.9f, 1}, {300.0f, 1}, {600.0f, 2},  {899.0f, 2},
                                             {900.0f, 3}, {NAN, 1},    {1e30f, 3333}};
    for (const auto& [width, expected] : columns) {
        EXPECT_EQ(zem::gallery_columns(width), expected) << width;
    }
    // Unless the full size is asked for, a thumbnail is a quarter of the image on each side (640 x
    // 480 to 160 x 120); a quarter of 3 x 2 would truncate to 0 x 0, so each side is kept at least
    // 1, but an image with a zero side gives 0 x 0.
    EXPECT_EQ(zem::gallery_thumbnail_size({640.0f, 480.0f}, false), (std::pair{160, 120}));
    EXPECT_EQ(zem::gallery_thumbnail_size({640.0f, 480.0f}, true), (std::pair{640, 480}));
    EXPECT_EQ(zem::gallery_thumbnail_size({3.0f, 2.0f}, false), (std::pair{1, 1})) << "a tiny image still shows";
    EXPECT_EQ(zem::gallery_thumbnail_size({0.0f, 480.0f}, false), (std::pair{0, 0}));
    EXPECT_EQ(zem::gallery_thumbnail_size({640.0f, 0.0f}, true), (std::pair{0, 0}));
}

TEST(GalleryHover, ZoomsInOverAHundredMillisecondsAndOutAtTheSameRate) {
    zem::GalleryHover h;
    h.hovered = 3;
    zem::advance_gallery_hover(h, 0.0f, false);  // the first frame counts nothing
    EXPECT_EQ(h.amounts[3], 0.0f);
    // The rate is 0.05 per 100 ms, 0.0005 per ms, so 50 ms adds 0.025.
    zem::advance_gallery_hover(h, 50.0f, false);
    EXPECT_NEAR(h.amounts[3], 0.025f, 1e-6f);
    zem::advance_gallery_hover(h, 50.0f, false);
    EXPECT_NEAR(h.amounts[3], 0.05f, 1e-6f) << "full zoom after 100 ms";
    zem::advance_gallery_hover(h, 1000.0f, false);
    EXPECT_FLOAT_EQ(h.amounts[3], zem::gallery_hover_max) << "never beyond 5 %";

    // Pressing the button stops the growth of the hovered one, not the shrinking of others.
    h.hovered = 5;
    // With the button down the newly hovered thumbnail 5 stays at 0, while thumbnail 3, no longer
    // hovered, shrinks by 40 × 0.0005 = 0.02, from 0.05 to 0.03.
    zem::advance_gallery_hover(h, 40.0f, true);
    EXPECT_EQ(h.amounts[5], 0.0f);
    EXPECT_NEAR(h.amounts[3], 0.03f, 1e-6f);
    // Another 60 ms takes 0.03 off thumbnail 3, reaching 0, and adds 0.03 to thumbnail 5, now
    // growing since the button is up.
    zem::advance_gallery_hover(h, 60.0f, false);
    EXPECT_NEAR(h.amounts[3], 0.0f, 1e-6f) << "back at the same rate";
    EXPECT_NEAR(h.amounts[5], 0.03f, 1e-6f);
    // 500 ms is more than enough for thumbnail 5 to reach the cap before the pointer moves away.
    zem::advance_gallery_hover(h, 500.0f, false);
    // The pointer leaves the thumbnails: nothing resets the hovered one, which keeps its zoom.
    for (int frame = 0; frame < 10; ++frame) {
        zem::advance_gallery_hover(h, 16.0f, false);
    }
    EXPECT_EQ(h.hovered, 5);
    EXPECT_FLOAT_EQ(h.amounts[5], zem::gallery_hover_max);
    // Every thumbnail except the one still recorded as hovered has shrunk back to zero.
    for (int i = 0; i < zem::gallery_thumbnail_count; ++i) {
        if (i != 5) {
            EXPECT_EQ(h.amounts[static_cast<std::size_t>(i)], 0.0f) << i;
        }
    }
}

// --- Picker and arrow ----------------------------------------------------------------------

TEST(PickerLabel, RgbAndHsvTexts) {
    // Hue is shown in degrees and saturation and value in percent, so pure red reads 0, 100, 100.
    EXPECT_EQ(zem::color_info_label({1.0f, 0.0f, 0.0f}, true), "HSV(0, 100, 100)");
    EXPECT_EQ(zem::color_info_label({1.0f, 0.0f, 0.0f}, false), "RGB(255, 0, 0)");
    EXPECT_EQ(zem::color_info_label({0.0f, 1.0f, 0.0f}, true), "HSV(120, 100, 100)");
    // Two thirds of a turn in floats lies just below 240 degrees, and the label truncates.
    EXPECT_EQ(zem::color_info_label({0.0f, 0.0f, 0.5f}, true), "HSV(239, 100, 50)");
    EXPECT_EQ(zem::color_info_label({0.5f, 0.5f, 0.5f}, true), "HSV(0, 0, 50)");
    EXPECT_EQ(zem::color_info_label({0.0f, 0.0f, 0.0f}, true), "HSV(0, 0, 0)");
    // Truncated, not rounded; out-of-range components are clamped.
    EXPECT_EQ(zem::color_info_label({0.999f, 0.5f, 0.0039f}, false), "RGB(254, 127, 0)");
    // Channels are scaled by 255 and truncated, as in the line above, where 0.999 × 255 = 254.7
    // gives 254 and 0.0039 × 255 = 0.99 gives 0; here 1.7 is clamped to 255, -0.2 to 0, and NaN
    // also yields 0.
    EXPECT_EQ(zem::color_info_label({1.7f, -0.2f, NAN}, false), "RGB(255, 0, 0)");
}

TEST(PickerGate, OnlyTheContextSaturateSmoothAndRotatePopupsHideIt) {
    // Each case sets exactly one flag; by the grid popup test below, flag 0 is the grid menu, 1
    // Saturate, 2 Contrast, 3 Smooth and 4 Rotate, so the Contrast popup and flag 5 leave the
    // picker visible.
    const bool hides[6] = {true, true, false, true, true, false};
    for (std::size_t i = 0; i < 6; ++i) {
        std::array<bool, 6> flags{};
        flags[i] = true;
        EXPECT_EQ(zem::picker_hidden_by_popups(flags), hides[i]) << "popup flag " << i;
    }
    EXPECT_FALSE(zem::picker_hidden_by_popups({}));
}

TEST(ArrowShape, NothingUnderTenPixelsAndTheHeadCorners) {
    // Drags shorter than ten pixels, a zero-length drag included, give no arrow.
    EXPECT_FALSE(zem::arrow_shape({0.0f, 0.0f}, {9.9f, 0.0f}).has_value());
    EXPECT_FALSE(zem::arrow_shape({5.0f, 5.0f}, {5.0f, 5.0f}).has_value());
    struct Case {
        glm::vec2 start, end, left, right;
    };
    // The head's base lies a fifth of the length back from the end, capped at 10, and its
    // half-width is a twentieth of the length, capped at 5; left is the end of the perpendicular
    // (dy, -dx), so a rightward arrow's left corner has the smaller y and a downward arrow's the
    // larger x.
    const Case cases[] = {
        // 20 long: base 4 back from the end, half-width 1.
        {{0.0f, 0.0f}, {20.0f, 0.0f}, {16.0f, -1.0f}, {16.0f, 1.0f}},
        // 200 long: both capped at 10, half-width 5.
        {{0.0f, 0.0f}, {200.0f, 0.0f}, {190.0f, -5.0f}, {190.0f, 5.0f}},
        // Straight down (screen y grows downwards), 10 long: base 2 back, half-width 0.5.
        {{3.0f, 0.0f}, {3.0f, 10.0f}, {3.5f, 8.0f}, {2.5f, 8.0f}},
    };
    for (const auto& c : cases) {
        const auto a = zem::arrow_shape(c.start, c.end);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->end, c.end);
        EXPECT_NEAR(a->left.x, c.left.x, 1e-4f);
        EXPECT_NEAR(a->left.y, c.left.y, 1e-4f);
        EXPECT_NEAR(a->right.x, c.right.x, 1e-4f);
        EXPECT_NEAR(a->right.y, c.right.y, 1e-4f);
    }
}

// --- Chart ---------------------------------------------------------------------------------

TEST(VirtualChart, LayoutOfThreeHundredByTwoHundred) {
    zem::VirtualChart chart = zem::make_virtual_chart();
    // At 300 x 200 the 6 x 4 grid has 50 px cells, and the gap is 6 px because the width gives 300
    // / 50 = 6; patch 0 spans 6 to 44 on both axes and splits at 25, the middle of 6 and 44.
    zem::layout_virtual_chart(chart, 0.0f, 0.0f, 300.0f, 200.0f);
    const auto& s = chart.source[0];
    const auto& d = chart.destination[0];
    EXPECT_FLOAT_EQ(s.x0, 6.0f);
    EXPECT_FLOAT_EQ(s.x1, 25.0f);
    EXPECT_FLOAT_EQ(d.x0, 25.0f);
    EXPECT_FLOAT_EQ(d.x1, 44.0f);
    for (const auto* p : {&s, &d}) {
        EXPECT_FLOAT_EQ(p->y0, 6.0f);
        EXPECT_FLOAT_EQ(p->y1, 44.0f);
    }
    // The last patch: row 3, column 5.
    EXPECT_FLOAT_EQ(chart.source[23].x0, 256.0f);
    // Column 5 starts at 250, giving 250 + 6 = 256 and 300 - 6 = 294; row 3 starts at 150, giving
    // 156 and 194.
    EXPECT_FLOAT_EQ(chart.destination[23].x1, 294.0f);
    EXPECT_FLOAT_EQ(chart.source[23].y0, 156.0f);
    EXPECT_FLOAT_EQ(chart.source[23].y1, 194.0f);
    EXPECT_EQ(chart.source[23].color, zem::pack_chart_color(0, 0, 0)) << "layout keeps the colours";
}

TEST(VirtualChart, TheGapGrowsWithTheWidthUpToTen) {
    // The gap is the width divided by 50, floored and capped at 10, so 499 gives 9 and 500 gives
    // 10, and a negative width gives 0.
    const std::pair<float, float> cases[] = {{49.0f, 0.0f}, {50.0f, 1.0f}, {99.9f, 1.0f}, {499.0f, 9.0f},
                                             {500.0f, 10.0f}, {1000.0f, 10.0f}, {5000.0f, 10.0f}, {-20.0f, 0.0f}};
    for (const auto& [w, gap] : cases) {
        zem::VirtualChart chart = zem::make_virtual_chart();
        // The height of 80 differs from the width on purpose: the vertical inset also follows the
        // width-derived gap.
        zem::layout_virtual_chart(chart, 10.0f, 20.0f, w, 80.0f);
        EXPECT_FLOAT_EQ(chart.source[0].x0 - 10.0f, gap) << w;
        EXPECT_FLOAT_EQ(chart.source[0].y0 - 20.0f, gap) << w;
        // The halves meet at the patch's centre line.
        EXPECT_FLOAT_EQ(chart.source[7].x1, chart.destination[7].x0) << w;
    }
}

TEST(VirtualChart, FilledColoursAndTheGradeAtRestKeepsThem) {
    const zem::VirtualChart chart = zem::make_virtual_chart();
    EXPECT_EQ(chart.colors[0], zem::pack_chart_color(96, 28, 7));
    EXPECT_EQ(chart.colors[5], zem::pack_chart_color(138, 255, 150));
    EXPECT_EQ(chart.colors[14], zem::pack_chart_color(206, 0, 0));
    EXPECT_EQ(chart.colors[18], 0xFFFFFFFFu);
    // The default remap data with its warp points refreshed is the grade at rest, which should map
    // each colour to itself.
    auto data = zem::RemapData::create_default();
    data->update_all_warp_points();
    const auto transform = fenk::color::create_color_transform(fenk::color::color_space::hsp, 0.0f, 0.0f, 0.25f, true,
                                                               0.125f);
    for (int k = 0; k < zem::VirtualChart::patch_count; ++k) {
        const auto i = static_cast<std::size_t>(k);
        EXPECT_EQ(chart.source[i].color, chart.colors[i]);
        EXPECT_EQ(chart.destination[i].color, chart.colors[i]);
        // The destination colour is the packed source colour passed through the hue warp, the four
        // further warps and the colour transform.
        const std::uint32_t graded = zem::chart_destination_color(
            chart.colors[i], *data->m_warp,
            {data->m_cl1_warp.get(), data->m_cl2_warp.get(), data->m_hl1_warp.get(), data->m_hl2_warp.get()},
            *transform);
        // The top byte is alpha and must stay opaque, and each of the three lower bytes may move
        // by at most one step from rounding.
        EXPECT_EQ(graded >> 24, 0xFFu);
        for (int c = 0; c < 3; ++c) {
            const int a = static_cast<int>((graded >> (8 * c)) & 0xFFu);
            const int b = static_cast<int>((chart.colors[i] >> (8 * c)) & 0xFFu);
            EXPECT_LE(std::abs(a - b), 1) << "patch " << k << " channel " << c;
        }
    }
}

TEST(Logo, AHueWheelOnATransparentSquare) {
    const auto transform = fenk::color::create_color_transform(fenk::color::color_space::hsp, 0.0f, 0.0f, 0.25f, true,
                                                               0.125f);
    const auto px = zem::make_logo_rgba(*transform);
    // The logo is a 256 x 256 RGBA buffer, indexed by (y × 256 + x) × 4 in the lambda below.
    ASSERT_EQ(px.size(), 256u * 256u * 4u);
    auto at = [&](int x, int y) { return &px[(static_cast<std::size_t>(y) * 256 + x) * 4]; };
    EXPECT_EQ(at(0, 0)[3], 0) << "transparent corner";
    // The points (225, 128) and (128, 31) both lie 97 px from the centre, right of it and above
    // it, so both fall on the ring.
    EXPECT_EQ(at(225, 128)[3], 255) << "opaque ring";
    // Right of the centre is red, above it green-yellow: the hue turns round the ring.
    EXPECT_GT(at(225, 128)[0], at(225, 128)[2]);
    EXPECT_NE(at(128, 31)[1], at(225, 128)[1]);
}

// --- The windows in GUI frames ---------------------------------------------------------------

// A GUI context without a renderer: frames build draw lists that nothing draws.
class HeadlessUi : public ::testing::Test {
protected:
    void SetUp() override {
        m_context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // A null file name keeps the GUI library from reading or writing a settings file between
        // tests.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000.0f, 700.0f);
        // The library requires a positive frame time before a new frame can start.
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Building the font atlas here is needed before the first frame can begin; the pixels are
        // not used, since nothing is rendered.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(m_context); }

    // One frame of the whole UI with the pointer at `p`; `between` runs before the frame ends.
    bool frame(glm::vec2 p, bool left_down = false, const std::function<void()>& between = {}) {
        ImGuiIO& io = ImGui::GetIO();
        // Pointer input is set before the frame starts so the library sees it in this frame.
        io.MousePos = ImVec2(p.x, p.y);
        io.MouseDown[0] = left_down;
        ImGui::NewFrame();
        zem::MouseState mouse;
        mouse.position = p;
        // The UI manager reports whether anything changed during this frame.
        const bool changed = ui.draw({1000.0f, 700.0f}, mouse, 0);
        if (between) {
            // Running here, before the frame is rendered, lets the callback add to draw lists that
            // are still open.
            between();
        }
        ImGui::Render();
        return changed;
    }
    bool click(glm::vec2 p) {
        // A button reacts when the button goes up after being held over it, so a click needs an
        // up, down and up frame; the results are ORed so a change in any of the three counts.
        bool changed = frame(p);
        changed |= frame(p, true);
        changed |= frame(p);
        return changed;
    }
    glm::vec2 item(const std::string& label) {
        // The centre comes from where the item was drawn in an earlier frame; a missing item fails
        // the test and yields a point off the display, so clicks there hit nothing.
        const auto c = ui.item_center(label);
        EXPECT_TRUE(c.has_value()) << label;
        return c.value_or(glm::vec2(-100.0f, -100.0f));
    }

    ImGuiContext* m_context = nullptr;
    UiManager ui;
};

TEST_F(HeadlessUi, HistoryListNewestFirstRowLoadsRedoAndUndo) {
    std::vector<std::string> labels = {"a", "b", "c", "d", "e"};
    unsigned index = 0;
    std::vector<int> loaded;
    int undos = 0;
    ui.m_get_history_labels = [&] { return labels; };
    ui.m_get_history_index = [&] { return index; };
    ui.m_set_history_index = [&](unsigned i) { index = i; };
    ui.m_load_history_item = [&](int i) {
        loaded.push_back(i);
        // Loading item i moves the current index to the row that shows it, count - 1 - i, as the
        // UI would.
        index = static_cast<unsigned>(static_cast<int>(labels.size()) - 1 - i);
    };
    ui.m_undo = [&] { ++undos; };
    ui.m_show_history = true;
    // Two frames pass before any lookup, so the window and its items have recorded positions.
    frame({0.0f, 0.0f});
    frame({0.0f, 0.0f});

    // Redo on the newest row does nothing.
    EXPECT_FALSE(click(item("Redo")));
    EXPECT_TRUE(loaded.empty());

    // The third row from the top is item 2.
    const auto list = std::find_if(ui.drawn_items().begin(), ui.drawn_items().end(),
                                   [](const zem::DrawnItem& d) { return d.label == "History list"; });
    ASSERT_NE(list, ui.drawn_items().end());
    const float row = ImGui::GetTextLineHeightWithSpacing();
    // The point sits 2.5 rows below the list's padded top, the middle of the third row (row 2).
    const glm::vec2 third{list->min.x + 30.0f, list->min.y + ImGui::GetStyle().FramePadding.y + 2.5f * row};
    EXPECT_TRUE(click(third));
    ASSERT_EQ(loaded, std::vector<int>{2});
    // Row 2 of 5 shows item 5 - 1 - 2 = 2, and the callback sets the index back to 2.
    EXPECT_EQ(index, 2u);

    // Redo: one step towards the newest.
    EXPECT_TRUE(click(item("Redo")));
    // Redo from row 2 moves to row 1 and loads item 3, matching history_redo(2, 5).
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1], 3);
    EXPECT_EQ(index, 1u);

    EXPECT_TRUE(click(item("Undo")));
    EXPECT_EQ(undos, 1);
    labels.clear();
    // With the labels cleared, the undo callback is not reached and the frame reports no change.
    EXPECT_FALSE(click(item("Undo"))) << "nothing to undo in an empty list";
    EXPECT_EQ(undos, 1);
}

// The image panel shows a 200 x 150 picture; the picker reads pure red everywhere on it.
class HeadlessPicker : public HeadlessUi {
protected:
    void SetUp() override {
        HeadlessUi::SetUp();
        ui.m_get_result_texture = [] { return std::uint64_t{7}; };
        ui.m_get_image_size = [] { return glm::vec2(200.0f, 150.0f); };
        ui.m_pick_color_at = [](const glm::vec2& p, bool& on_image, bool& picked) {
            // The picker reports a point on the image only when both coordinates are at most 1,
            // and it always returns pure red.
            on_image = p.x <= 1.0f && p.y <= 1.0f;
            picked = true;
            return glm::vec3(1.0f, 0.0f, 0.0f);
        };
        ui.m_remap_color = [](const glm::vec3& c) { return c; };
        ui.m_show_color_picker = true;
        // 1 selects the HSV label, 0 the RGB one, as the first test below switches.
        ui.m_color_picker_hsv = 1;
        frame({0.0f, 0.0f});
        frame({0.0f, 0.0f});
        // The image's screen corners are read after the frames above have laid out the panel.
        lo = ui.image_min();
        hi = ui.image_max();
    }
    glm::vec2 lo, hi;
};

TEST_F(HeadlessPicker, OnTheImageItShowsTheLabelAndBesideItNothing) {
    ASSERT_GT(hi.x, lo.x);
    const glm::vec2 centre = (lo + hi) * 0.5f;
    frame(centre);
    EXPECT_EQ(ui.m_picker_label, "HSV(0, 100, 100)");
    ui.m_color_picker_hsv = 0;
    frame(centre);
    EXPECT_EQ(ui.m_picker_label, "RGB(255, 0, 0)");
    // Three pixels past the right edge stays inside the panel but gives a coordinate above 1.
    frame({hi.x + 3.0f, centre.y});
    EXPECT_TRUE(ui.m_image_hovered) << "still over the image panel";
    EXPECT_EQ(ui.m_picker_label, "") << "right of the image (u above 1)";
    frame(centre, true);
    EXPECT_EQ(ui.m_picker_label, "") << "hidden while the button is held";
    ui.m_show_color_picker = false;
    frame(centre);
    EXPECT_EQ(ui.m_picker_label, "");
}

// The grid panel records which of its popups are open as it draws them, each frame: the
// grid menu and the tool popups, opened as the panel opens them, hide the picker while they
// are open, and it is back once they are closed. (Which flags gate it is the table above.)
TEST_F(HeadlessPicker, GridPopupsThatHideIt) {
    const glm::vec2 centre = (lo + hi) * 0.5f;
    frame(centre);
    ASSERT_NE(ui.m_picker_label, "");
    click(item("grid_options_0"));
    frame(centre);
    EXPECT_TRUE(ui.m_popup_open_flags[0]) << "context";
    EXPECT_EQ(ui.m_picker_label, "") << "context";
    // The click lands on the image, away from the menu, which closes it.
    click(centre);  // a click beside a menu closes it
    frame(centre);
    EXPECT_FALSE(ui.m_popup_open_flags[0]) << "context";
    EXPECT_NE(ui.m_picker_label, "") << "context closed";

    struct Tool {
        const char* name;
        std::size_t request;  // index of m_tool_requests
        std::size_t flag;     // index of m_popup_open_flags
    };
    const Tool tools[] = {{"Rotate", 0, 4}, {"Smooth", 1, 3}, {"Contrast", 2, 2}, {"Saturate", 3, 1}};
    for (const Tool& t : tools) {
        // A request opens its tool's popup; two frames pass before the check, so the flag reflects
        // a frame that drew the open popup.
        ui.m_tool_requests[t.request] = true;
        frame(centre);
        frame(centre);
        EXPECT_TRUE(ui.m_popup_open_flags[t.flag]) << t.name;
        EXPECT_EQ(ui.m_picker_label, "") << t.name;
        click(item("Cancel"));
        frame(centre);
        EXPECT_FALSE(ui.m_popup_open_flags[t.flag]) << t.name;
        EXPECT_NE(ui.m_picker_label, "") << t.name << " closed";
    }
}

TEST_F(HeadlessPicker, ShortDragsDrawTheCaptionWithoutTheArrow) {
    // With no colour picking, the foreground list gets only what draw_remap_captions adds.
    ui.m_pick_color_at = nullptr;  // the arrow and the caption alone
    const glm::vec2 start = (lo + hi) * 0.5f;
    auto foreground_vertices = [&](glm::vec2 pointer, bool captions) {
        ui.m_show_color_drag_captions = captions;
        // The vertex count is taken just before and just after the call, so it covers only what
        // that call adds.
        int vertices = -1;
        frame(pointer, true, [&] {
            const int before = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
            ui.draw_remap_captions(start);
            vertices = ImGui::GetForegroundDrawList()->VtxBuffer.Size - before;
        });
        return vertices;
    };
    // The offset (6, 6) is about 8.5 px long, under the ten-pixel minimum for an arrow.
    EXPECT_EQ(foreground_vertices(start + glm::vec2(6.0f, 6.0f), false), 0) << "8.5 px: no arrow";
    const int caption = foreground_vertices(start + glm::vec2(6.0f, 6.0f), true);
    EXPECT_GT(caption, 0) << "the caption is drawn";
    const int arrow = foreground_vertices(start + glm::vec2(40.0f, 0.0f), false);
    EXPECT_GT(arrow, 0);
    // Arrow and caption add independent vertices, so drawing both adds the sum of each drawn
    // alone.
    EXPECT_EQ(foreground_vertices(start + glm::vec2(40.0f, 0.0f), true), arrow + caption);
    // Outside a GUI frame nothing is drawn and nothing breaks.
    ui.draw_remap_captions(start);
    ui.draw_label({1.0f, 1.0f}, "x", 0xFF000000u, 0xC8FFFFFFu);
}

TEST_F(HeadlessUi, ChartWindowColoursTheRightHalvesThroughTheWarps) {
    auto data = zem::RemapData::create_default();
    data->update_all_warp_points();
    // The getters hand out pointers owned by data, which lives until the end of the test.
    ui.m_get_hue_warp = [&] { return data->m_warp.get(); };
    ui.m_get_cl1_warp = [&] { return data->m_cl1_warp.get(); };
    ui.m_get_cl2_warp = [&] { return data->m_cl2_warp.get(); };
    ui.m_get_hl1_warp = [&] { return data->m_hl1_warp.get(); };
    ui.m_get_hl2_warp = [&] { return data->m_hl2_warp.get(); };
    // Stand-in colours in the right halves show whether the window recomputed them.
    for (auto& d : ui.m_virtual_chart.destination) {
        // Opaque green is written over every right half first, so the check below shows whether
        // the window recomputed them.
        d.color = 0xFF00FF00u;
    }
    ui.m_show_macbeth = true;
    frame({0.0f, 0.0f});
    const auto& chart = ui.m_virtual_chart;
    EXPECT_GT(chart.source[0].x1, chart.source[0].x0) << "laid out over the window";
    // At rest each recomputed right half is within one step per channel of its patch colour, as in
    // the direct test above.
    for (int k = 0; k < zem::VirtualChart::patch_count; ++k) {
        const auto i = static_cast<std::size_t>(k);
        for (int c = 0; c < 3; ++c) {
            const int a = static_cast<int>((chart.destination[i].color >> (8 * c)) & 0xFFu);
            const int b = static_cast<int>((chart.colors[i] >> (8 * c)) & 0xFFu);
            EXPECT_LE(std::abs(a - b), 1) << "patch " << k << " channel " << c;
        }
    }
}

} // namespace
