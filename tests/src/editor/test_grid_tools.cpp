// The grid tools' rules (tool-to-grid table, grid sizes and the parameter slot, context menu,
// popup options, rotation steps, rounding) and the Adjust panel and Reset All confirmations
// driven through GUI frames without a renderer.
#include <gtest/gtest.h>

#include <imgui.h>

#include <array>
#include <numbers>
#include <string>
#include <variant>
#include <vector>

#include "src/circular_warp.h"
#include "src/config/config.h"
#include "src/editor/grid_tools.h"
#include "src/editor/ui_manager.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "src/warp_strings.h"

namespace {

using zem::ContextItem;
using zem::GridTool;
using zem::WarpType;

constexpr float deg = std::numbers::pi_v<float> / 180.0f;

// Each row runs one tool on one grid type, with or without linking, and lists the five grids
// tool_grids reports as served. Contrast only ever reaches the two hue/luminosity grids and
// saturate never does. An unlinked call serves at most the grid of its own type. A tool the grid
// does not take (saturate on Hl2Surface, contrast on Circular) serves none.
TEST(GridTools, ToolChangesTheGridsItServes) {
    struct Case {
        GridTool tool;
        WarpType type;
        bool link;
        // Indexed as the UI numbers the grids, 0 to 4, the same numbering grid_to_warp_type maps
        // below.
        std::array<bool, 5> grids;  // main, cl1, cl2, hl1, hl2
    };
    using enum GridTool;
    const Case cases[] = {
        {Smooth, WarpType::Surface, false, {true, false, false, false, false}},
        {Smooth, WarpType::Circular, true, {true, true, true, true, true}},
        {Smooth, WarpType::Cl2Surface, false, {false, false, true, false, false}},
        {Smooth, WarpType::Hl1Surface, true, {false, true, true, true, true}},
        {Saturate, WarpType::Surface, true, {true, true, true, false, false}},
        {Saturate, WarpType::Cl1Surface, false, {false, true, false, false, false}},
        {Saturate, WarpType::Hl2Surface, false, {false, false, false, false, false}},
        {Saturate, WarpType::Hl1Surface, true, {false, true, true, false, false}},
        {Contrast, WarpType::Surface, true, {false, false, false, true, true}},
        {Contrast, WarpType::Cl1Surface, true, {false, false, false, true, true}},
        {Contrast, WarpType::Hl2Surface, false, {false, false, false, false, true}},
        {Contrast, WarpType::Circular, false, {false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zem::tool_grids(c.tool, c.type, c.link), c.grids)
            << static_cast<int>(c.tool) << " type " << static_cast<int>(c.type) << " link " << c.link;
    }
    // The UI's grid numbers.
    const WarpType types[] = {WarpType::Surface, WarpType::Cl1Surface, WarpType::Cl2Surface, WarpType::Hl1Surface,
                              WarpType::Hl2Surface, WarpType::Surface, WarpType::Surface};
    // Grids 1 to 4 map to their own types; 0, 5 and the -1 tried at index 6 all map to Surface.
    for (int grid = 0; grid < 7; ++grid) {
        EXPECT_EQ(zem::grid_to_warp_type(grid == 6 ? -1 : grid), types[grid]) << grid;
    }
}

// The computed length is what the writer produces, and the table of the record format holds.
TEST(GridTools, WarpStringLengthIsTheWritersLength) {
    struct Case {
        WarpType type;
        int a, b;
        // A zero skips the table check, so rows such as Surface 8 x 12 are held only to the
        // writer's real output.
        std::size_t chars;  // 0: not in the format's table, compared with the writer only
    };
    const Case cases[] = {
        {WarpType::Surface, 8, 8, 1304},     {WarpType::Surface, 12, 12, 2712},   {WarpType::Surface, 16, 16, 4632},
        {WarpType::Surface, 10, 16, 3000},   {WarpType::Surface, 8, 12, 0},       {WarpType::Circular, 6, 8, 668},
        {WarpType::Circular, 8, 12, 0},      {WarpType::Circular, 10, 16, 0},     {WarpType::Circular, 18, 32, 8732},
        {WarpType::Cl1Surface, 8, 8, 1312},  {WarpType::Cl2Surface, 12, 12, 2720}, {WarpType::Hl1Surface, 16, 16, 4640},
        {WarpType::Hl2Surface, 12, 12, 2720},
    };
    for (const auto& c : cases) {
        // Each type is built as its concrete class. The constructor argument 0 or 1 picks the
        // first or second grid of the cl and hl kinds, as the switch shows.
        std::unique_ptr<zem::WarpBase> w;
        switch (c.type) {
        case WarpType::Surface: w = std::make_unique<zem::SurfaceWarp>(); break;
        case WarpType::Circular: w = std::make_unique<zem::CircularWarp>(); break;
        case WarpType::Cl1Surface: w = std::make_unique<zem::ClSurfaceWarp>(0); break;
        case WarpType::Cl2Surface: w = std::make_unique<zem::ClSurfaceWarp>(1); break;
        case WarpType::Hl1Surface: w = std::make_unique<zem::HlSurfaceWarp>(0); break;
        default: w = std::make_unique<zem::HlSurfaceWarp>(1); break;
        }
        // A created and resized warp is saved and the real string measured, so warp_string_length
        // must match the writer exactly. The cl and hl variants run 8 characters longer than a
        // Surface grid of the same size: 1312 against 1304, 2720 against 2712.
        w->create();
        w->resize(c.a, c.b, false);
        const std::size_t length = zem::warp_string_length(c.type, c.a, c.b);
        EXPECT_EQ(length, w->save_to_string().size()) << static_cast<int>(c.type) << " " << c.a << "x" << c.b;
        if (c.chars != 0) {
            EXPECT_EQ(length, c.chars) << static_cast<int>(c.type) << " " << c.a << "x" << c.b;
        }
    }
    EXPECT_EQ(zem::warp_string_length(WarpType::Undefined, 8, 8), 0u);
    // The slot limit falls between 2999 and 3000, so Surface 10 x 16 (exactly 3000) is the first
    // listed size refused. Surface 16 x 16 (4632) and Circular 18 x 32 (8732) are over it too.
    EXPECT_TRUE(zem::warp_string_fits_slot(2999));
    EXPECT_FALSE(zem::warp_string_fits_slot(3000));
}

TEST(GridTools, KindSwitchAndResizeCounts) {
    // Kind 1 turns a 12 x 12 grid into 8 x 12, while kind 0 keeps 10 x 16. A resize to 16 makes a
    // circular grid 10 x 16, and a resize to 12 makes a hue/luminosity grid 12 x 12.
    EXPECT_EQ(zem::switched_grid_size(1, 12, 12), (std::pair{8, 12}));
    EXPECT_EQ(zem::switched_grid_size(0, 10, 16), (std::pair{10, 16}));
    EXPECT_EQ(zem::resized_grid_size(WarpType::Circular, 16), (std::pair{10, 16}));
    EXPECT_EQ(zem::resized_grid_size(WarpType::Hl1Surface, 12), (std::pair{12, 12}));
}

// Only sizes whose warp strings fit a slot, in either kind and after a kind switch; the
// current size is marked, and grids a recorded action cannot carry say so.
TEST(GridTools, OfferedSizesPerGridKind) {
    struct Entry {
        const char* label;
        // Whether a history action can carry a grid of this size.
        bool fits_action;
    };
    struct Case {
        int page;
        int kind;
        unsigned current;
        std::vector<Entry> entries;
    };
    // Only 8 and 12 ever appear. The current size gets the "(Current size)" suffix, and a current
    // of 16 marks no entry. 12 fits an action only on page 0 with kind 1.
    const Case cases[] = {
        {0, 0, 8, {{"8 (Current size)", true}, {"12", false}}},
        {0, 0, 12, {{"8", true}, {"12 (Current size)", false}}},
        {0, 1, 12, {{"8", true}, {"12 (Current size)", true}}},
        {0, 1, 16, {{"8", true}, {"12", true}}},  // a loaded circular 16 offers no 16
        {1, 0, 8, {{"8 (Current size)", true}, {"12", false}}},
        {2, 1, 12, {{"8", true}, {"12 (Current size)", false}}},
    };
    for (const auto& c : cases) {
        const auto got = zem::offered_grid_sizes(c.page, c.kind, c.current);
        // ASSERT rather than EXPECT, because the loop below indexes both lists by the same
        // position.
        ASSERT_EQ(got.size(), c.entries.size()) << c.page << "/" << c.kind << "/" << c.current;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].label, c.entries[i].label);
            EXPECT_EQ(got[i].fits_action, c.entries[i].fits_action) << got[i].label;
        }
    }
    // A circular 16 fits a slot by itself, but its rectangular switch (10 x 16) does not.
    EXPECT_TRUE(zem::warp_string_fits_slot(zem::warp_string_length(WarpType::Circular, 10, 16)));
    // 16 is refused on page 0 because its rectangular form (10 x 16) measures 3000, one past the
    // slot's limit.
    EXPECT_FALSE(zem::grid_size_offered(0, 16));
}

// The rows show the rules for the menu. Grids 3 and 4 get Contrast, grids 0 to 2 get Saturate, and
// Rotate appears only for grid 0 with kind 1. Exactly one selected point adds the single reset;
// two or more add the plural one. Reset grid always comes first, and Smooth and pin-all are always
// present.
TEST(GridTools, ContextMenuItemsByGridKindAndSelection) {
    auto has = [](const std::vector<ContextItem>& items, ContextItem item) {
        return std::find(items.begin(), items.end(), item) != items.end();
    };
    struct Case {
        int grid;
        int kind;
        unsigned selected;
        bool contrast, saturate, rotate, reset_one, reset_many;
    };
    const Case cases[] = {
        {3, 0, 0, true, false, false, false, false},  {4, 1, 1, true, false, false, true, false},
        {0, 0, 2, false, true, false, false, true},   {0, 1, 0, false, true, true, false, false},
        {1, 1, 5, false, true, false, false, true},   {2, 0, 1, false, true, false, true, false},
    };
    for (const auto& c : cases) {
        const auto items = zem::context_menu_items(c.grid, c.kind, c.selected);
        SCOPED_TRACE(testing::Message() << "grid " << c.grid << " kind " << c.kind << " selected " << c.selected);
        EXPECT_EQ(items.front(), ContextItem::ResetGrid);
        EXPECT_EQ(has(items, ContextItem::Contrast), c.contrast);
        EXPECT_EQ(has(items, ContextItem::Saturate), c.saturate);
        EXPECT_EQ(has(items, ContextItem::Rotate), c.rotate);
        EXPECT_EQ(has(items, ContextItem::ResetSelectedPoint), c.reset_one);
        EXPECT_EQ(has(items, ContextItem::ResetSelectedPoints), c.reset_many);
        EXPECT_TRUE(has(items, ContextItem::Smooth) && has(items, ContextItem::PinAllPoints));
    }
}

// The defaults of the smooth options are pinned-only, not selected-only, and linked. Ticking one
// filter clears the other in the same popup only, so saturate's choice never disturbs smooth's.
TEST(GridTools, EachPopupKeepsItsOwnPointFilters) {
    zem::GridToolState st;
    EXPECT_TRUE(st.smooth.only_pinned && !st.smooth.only_selected && st.smooth.link);
    st.smooth.set_only_selected(true);
    st.saturate.set_only_selected(true);
    EXPECT_FALSE(st.smooth.only_pinned);
    st.smooth.set_only_pinned(true);
    EXPECT_FALSE(st.smooth.only_selected);
    EXPECT_TRUE(st.saturate.only_selected);
    EXPECT_FALSE(st.saturate.only_pinned);
    // Unticking leaves the other filter as it is.
    st.saturate.set_only_selected(false);
    EXPECT_FALSE(st.saturate.only_pinned);
}

// step returns the difference from the stored angle and then stores the new one. 30 degrees gives
// +30; 10 then gives -20; 10 again gives 0. reset zeroes the stored angle, so -5 then turns by the
// whole -5.
TEST(GridTools, RotationSliderRotatesByTheDifference) {
    zem::RotateOptions r;
    EXPECT_NEAR(r.step(30.0f * deg), 30.0f * deg, 1e-6f);
    EXPECT_NEAR(r.step(10.0f * deg), -20.0f * deg, 1e-6f);
    EXPECT_NEAR(r.step(10.0f * deg), 0.0f, 1e-6f);
    r.reset();
    EXPECT_EQ(r.angle, 0.0f);
    EXPECT_NEAR(r.step(-5.0f * deg), -5.0f * deg, 1e-6f);
}

// Integer controls over float settings read back what was set: no value loses a step.
TEST(GridTools, IntegerControlsRoundTripTheirFloats) {
    // Each whole thousandth from 0 to 100 and each degree from 0 to 359 survives the trip to float
    // and back.
    for (int g = 0; g <= 100; ++g) {
        EXPECT_EQ(zem::gain_to_thousandths(zem::thousandths_to_gain(g)), g) << g;
    }
    EXPECT_EQ(zem::gain_to_thousandths(0.03f), 30);
    for (int d = 0; d < 360; ++d) {
        EXPECT_EQ(zem::angle_shift_to_degrees(zem::degrees_to_angle_shift(d)), d) << d;
    }
    // 113/360 times 360 must read 113 even if the float product lands just below it. 0.125 of a
    // turn is 45 degrees.
    EXPECT_EQ(zem::angle_shift_to_degrees(113.0f / 360.0f), 113);
    EXPECT_EQ(zem::angle_shift_to_degrees(0.125f), 45);
}

// A default grade has nothing oversized, and its 10 x 16 main grid still fits because of its kind.
// Once the main grid is a Surface, 12 x 12 grids still fit (2712 and 2720 characters). Resizing
// the main grid to 10 x 16 (3000) and cl1 to 16 x 16 then yields one line each, main first, naming
// the grid, its cells and the measured length.
TEST(GridTools, AGradeTooLargeForASlotIsNamed) {
    auto data = zem::RemapData::create_default();
    EXPECT_TRUE(zem::oversized_grids(*data).empty());
    // A loaded circular 16 fits; the rectangular grid a kind switch makes of it does not.
    data->m_warp->resize(10, 16, false);
    EXPECT_TRUE(zem::oversized_grids(*data).empty());
    data->m_warp = std::make_shared<zem::SurfaceWarp>();
    data->m_warp->create();
    data->m_warp->resize(12, 12, false);
    data->m_hl2_warp->resize(12, 12, false);
    EXPECT_TRUE(zem::oversized_grids(*data).empty());
    data->m_warp->resize(10, 16, false);
    data->m_cl1_warp->resize(16, 16, false);
    const auto lines = zem::oversized_grids(*data);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("HUE / SATURATION grid (10 x 16 cells)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("3000"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("first LUMINOSITY / SATURATION"), std::string::npos) << lines[1];
}

// --- GUI frames without a renderer ------------------------------------------------------------

class GuiFrames : public ::testing::Test {
protected:
    // Used both as the GUI's display size and as the size passed to every draw.
    static constexpr glm::vec2 display{1024.0f, 576.0f};

    void SetUp() override {
        m_context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // A null ini file name keeps ImGui from reading or writing window settings, so every test
        // starts from the same layout.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(display.x, display.y);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // Building the font atlas is required before ImGui::NewFrame can run without a renderer.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // Both callbacks append to one list, so a test checks the order of grid resets and history
        // pushes together. Resets are stored as the warp type's integer value, and pushes as the
        // label.
        m_ui.m_reset_grid = [this](WarpType t) { m_calls.emplace_back(static_cast<int>(t)); };
        m_ui.m_push_history = [this](const std::string& label) { m_calls.emplace_back(label); };
        m_ui.m_set_angle_shift = [this](float v) { m_angle_shift = v; };
        m_ui.m_set_smooth_saturation = [this](bool v) { m_smooth_saturation = v; };
    }
    void TearDown() override { ImGui::DestroyContext(m_context); }

    // ImGui::Render only finishes the frame's draw data; nothing is drawn. The return value is
    // whatever UiManager::draw reported.
    bool frame() {
        ImGui::NewFrame();
        const bool changed = m_ui.draw(display, {}, 0);
        ImGui::Render();
        return changed;
    }
    bool frames(int n) {
        bool changed = false;
        for (int i = 0; i < n; ++i) {
            // OR-ed, so one changed frame anywhere makes the whole run report a change.
            changed |= frame();
        }
        return changed;
    }
    // Press and release on the item drawn last frame under `label`; true when a frame
    // reported a change.
    bool click(const std::string& label, bool twice = false) {
        // Positions come from the previous frame's items, so a label must have been drawn at least
        // once before it can be clicked.
        const auto p = m_ui.item_center(label);
        EXPECT_TRUE(p.has_value()) << label;
        if (!p) {
            return false;
        }
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(p->x, p->y);
        // One frame with the pointer resting on the item lets ImGui register the hover before the
        // press. Each press and each release then takes its own frame, because ImGui reads button
        // transitions between frames.
        bool changed = frame();
        for (int i = 0; i < (twice ? 2 : 1); ++i) {
            io.MouseDown[0] = true;
            changed |= frame();
            io.MouseDown[0] = false;
            changed |= frame();
        }
        return changed;
    }

    using Call = std::variant<int, std::string>;
    ImGuiContext* m_context = nullptr;
    zem::UiManager m_ui;
    std::vector<Call> m_calls;
    // Both start at -1, a value the callbacks would not write in these tests, so a test can tell
    // whether a callback ran.
    float m_angle_shift = -1.0f;
    int m_smooth_saturation = -1;
};

TEST_F(GuiFrames, MainWindowResetAllResetsEveryGridThenPushesOneItem) {
    // Reset All only opens its confirmation and reports no change. The two frames after it let the
    // question be laid out so that Yes can be found.
    frames(2);
    EXPECT_FALSE(click("Reset All"));
    frames(2);
    EXPECT_TRUE(click("Yes"));
    // Five resets, with warp type values 0, 2, 3, 4 and 5, then exactly one history item for the
    // whole reset.
    const std::vector<Call> expected{0, 2, 3, 4, 5, std::string("Reset all")};
    EXPECT_EQ(m_calls, expected);
    EXPECT_FALSE(m_ui.m_reset_all_open);
}

TEST_F(GuiFrames, AdjustPanelResetAllWithTheOldButtonPlaces) {
    zem::Config c;
    c.old_button_pos = true;
    // The saved config is read by load_settings, which places Reset All in the Adjust panel. The
    // default config is saved back at the end so later tests see the usual layout.
    zem::save_zem_config(c);
    m_ui.load_settings(0);
    frames(2);
    EXPECT_FALSE(click("Reset All"));
    frames(2);
    EXPECT_TRUE(click("Cancel"));
    // Cancel answers the question without a single reset or history push.
    EXPECT_TRUE(m_calls.empty());
    frames(1);
    click("Reset All");
    frames(2);
    EXPECT_TRUE(click("Yes"));
    const std::vector<Call> expected{0, 2, 3, 4, 5, std::string("Reset all")};
    EXPECT_EQ(m_calls, expected);
    zem::save_zem_config(zem::Config{});
}

// The saturation smoothing and the hue shift reach the grade's record with the transform's
// value, and report a change so that the preview is remade.
TEST_F(GuiFrames, AdjustPanelWritesSmoothingAndHueShiftToTheGrade) {
    frames(2);
    // Read before the click, because the click toggles it. The callback must receive the new value
    // (0 or 1) and the transform must hold the same.
    const bool smooth = m_ui.get_color_transform()->m_smooth_saturation;
    EXPECT_TRUE(click("Tone down saturation"));
    EXPECT_EQ(m_smooth_saturation, smooth ? 0 : 1);
    EXPECT_EQ(m_ui.get_color_transform()->m_smooth_saturation, !smooth);

    EXPECT_TRUE(click("Hue shift"));
    const float shift = m_ui.get_color_transform()->m_angle_shift;
    EXPECT_EQ(m_angle_shift, shift);
    EXPECT_NE(shift, 0.125f);
    // The slider shows whole degrees and sets exactly what it shows.
    EXPECT_EQ(zem::degrees_to_angle_shift(zem::angle_shift_to_degrees(shift)), shift);

    // A double click restores the configured default in both places.
    m_angle_shift = -1.0f;
    // 30 frames at 1/60 s is half a second, longer than ImGui's default double-click time of 0.3
    // s. The earlier click therefore does not pair with the new ones.
    frames(30);  // past the double-click time of the last click
    EXPECT_TRUE(click("Hue shift", true));
    // The double click writes the configured default both through the callback and into the
    // transform.
    EXPECT_EQ(m_angle_shift, zem::get_zem_config(false).angle_shift);
    EXPECT_EQ(m_ui.get_color_transform()->m_angle_shift, m_angle_shift);
}

} // namespace
