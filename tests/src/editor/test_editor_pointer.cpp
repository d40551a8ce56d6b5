// Pointer and keys on the grid pages, and the edit history, without a GL context: the grid
// geometry and hit tests, the slice test, the zoom window, the key tables, the routing of a
// two-grid page, history scenarios and the grid probe words.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "src/circular_warp.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/grid_geometry.h"
#include "src/eval/cpu_bridge.h"
#include "src/history.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "src/warp_snapshot.h"

namespace {

using fenk::gl::dialog_key;
using zem::DialogRenderer;
using zem::GridGeometry;
using zem::GridSlot;

// A panel at (100, 50) of 436 x 436: the full grid spans 400 pixels each way from (110, 60);
// each half is 210 wide, its grid 190, the right one from x = 320.
const GridGeometry panel{{100.0f, 50.0f}, {436.0f, 436.0f}};

// --- grid geometry -------------------------------------------------------------------------

struct MapCase {
    // One mapping checked both ways: a window point in pixels, and the same point in the slot's
    // grid units, where 0 and 1 are the edges of that grid.
    GridSlot slot;
    glm::vec2 window;
    glm::vec2 grid;
};

// Each case is mapped window to grid and then grid to window. In the full slot (310, 160) gives
// ((310 - 110) / 400, (160 - 60) / 400) = (0.5, 0.25). The halves scale x by 190 but keep y over
// 400, so in the right slot (510, 260) gives ((510 - 320) / 190, 200 / 400) = (1, 0.5). The pixel
// tolerance is wider because an error in grid units is multiplied by several hundred on the way
// back.
TEST(GridGeometry, MapsWindowPointsToEachSlotAndBack) {
    const MapCase cases[] = {
        {GridSlot::full, {110, 60}, {0, 0}},
        {GridSlot::full, {510, 460}, {1, 1}},
        {GridSlot::full, {310, 160}, {0.5f, 0.25f}},
        {GridSlot::full, {90, 40}, {-0.05f, -0.05f}},  // outside maps outside, not clamped
        {GridSlot::left, {110, 60}, {0, 0}},
        {GridSlot::left, {300, 460}, {1, 1}},
        {GridSlot::right, {320, 60}, {0, 0}},
        {GridSlot::right, {510, 260}, {1, 0.5f}},
        {GridSlot::right, {300, 60}, {-20.0f / 190.0f, 0}},
    };
    for (const auto& c : cases) {
        const auto g = panel.to_grid(c.slot, c.window);
        // ASSERT rather than EXPECT, so a missing mapping stops the loop before the optional is
        // dereferenced.
        ASSERT_TRUE(g.has_value());
        EXPECT_NEAR(g->x, c.grid.x, 1e-5f) << c.window.x << "," << c.window.y;
        EXPECT_NEAR(g->y, c.grid.y, 1e-5f) << c.window.x << "," << c.window.y;
        const auto w = panel.to_window(c.slot, c.grid);
        ASSERT_TRUE(w.has_value());
        EXPECT_NEAR(w->x, c.window.x, 1e-3f);
        EXPECT_NEAR(w->y, c.window.y, 1e-3f);
    }
}

// In the shown panel the grid is 36 pixels narrower than the panel, so a size of 36 leaves a grid
// of zero width or height, and 36.5 leaves half a pixel. A NaN origin or an infinite size must
// also yield no mapping, in both directions and in every slot.
TEST(GridGeometry, NoMappingBeforeTheLayoutOrInATinyPanel) {
    const GridGeometry layouts[] = {
        {{0, 0}, {0, 0}},                 // before the first layout (and in the full-screen preview)
        {{100, 50}, {36, 400}},           // a full grid of no width
        {{100, 50}, {400, 36}},           // of no height
        {{100, 50}, {36.5f, 36.5f}},      // half a pixel per grid unit
        {{NAN, 50}, {400, 400}},
        {{100, 50}, {INFINITY, 400}},
    };
    for (const auto& g : layouts) {
        // The layout's size is streamed so that a failing case can be told apart from the others.
        EXPECT_FALSE(g.to_grid(GridSlot::full, {120, 70}).has_value()) << g.size.x << "x" << g.size.y;
        EXPECT_FALSE(g.to_window(GridSlot::full, {0.5f, 0.5f}).has_value()) << g.size.x << "x" << g.size.y;
        EXPECT_FALSE(g.to_grid(GridSlot::right, {120, 70}).has_value()) << g.size.x << "x" << g.size.y;
    }
    // A panel wide enough for the full grid but not for two halves of it.
    const GridGeometry narrow{{0, 0}, {50, 400}};
    // The halves lose more of the width to their own margins than the full grid does, so 50 pixels
    // still leave the full grid a positive width but leave each half none.
    EXPECT_TRUE(narrow.to_grid(GridSlot::full, {20, 20}).has_value());
    EXPECT_FALSE(narrow.to_grid(GridSlot::left, {20, 20}).has_value());
    EXPECT_FALSE(narrow.to_grid(GridSlot::right, {60, 20}).has_value());
    // A point that is not a number maps to nothing.
    EXPECT_FALSE(panel.to_grid(GridSlot::full, {NAN, 70}).has_value());
    EXPECT_FALSE(panel.to_window(GridSlot::left, {0.5f, INFINITY}).has_value());
}

// A window point and whether each half should claim it.
struct HitCase {
    glm::vec2 p;
    bool left;
    bool right;
};

// The halves are tested over their whole spans, margins included: (100.5, 200) lies left of the
// left grid's square, yet the left half takes it. Every edge is excluded, so x = 310 belongs to
// neither half, and neither do y = 50 or y = 470.
TEST(GridGeometry, HitTestsAreStrict) {
    // The halves are (100, 310) and (310, 520) across, (50, 470) down, all open.
    const HitCase cases[] = {
        {{200, 200}, true, false},  {{400, 200}, false, true},  {{100, 200}, false, false},
        {{100.5f, 200}, true, false}, {{310, 200}, false, false}, {{309.9f, 200}, true, false},
        {{310.1f, 200}, false, true}, {{520, 200}, false, false}, {{519.9f, 200}, false, true},
        {{200, 50}, false, false},  {{200, 50.1f}, true, false}, {{200, 470}, false, false},
        {{400, 469.9f}, false, true}, {{530, 200}, false, false}, {{50, 200}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(panel.hit_left(c.p), c.left) << c.p.x << "," << c.p.y;
        EXPECT_EQ(panel.hit_right(c.p), c.right) << c.p.x << "," << c.p.y;
    }
    // A default geometry has no layout, so it hits nothing, not even at its own origin.
    const GridGeometry none{};
    EXPECT_FALSE(none.hit_left({0, 0}));
    EXPECT_FALSE(none.hit_right({0, 0}));
}

// Grid 0 fills the panel. The odd grids (1 and 3) take the left half and the even ones (2 and 4)
// the right, so each two-grid page shares the same pair of slots.
TEST(GridGeometry, SlotsOfTheGrids) {
    EXPECT_EQ(zem::grid_slot(0), GridSlot::full);
    EXPECT_EQ(zem::grid_slot(1), GridSlot::left);
    EXPECT_EQ(zem::grid_slot(2), GridSlot::right);
    EXPECT_EQ(zem::grid_slot(3), GridSlot::left);
    EXPECT_EQ(zem::grid_slot(4), GridSlot::right);
}

// --- the slice test ------------------------------------------------------------------------

struct SliceCase {
    // The first slice's hue, the hue tested, and whether the second slice should win.
    float cl_hue;
    float hue;
    bool second;
};

// The cases show that the second slice sits 0.25 past the first, that each slice also counts its
// opposite hue 0.5 away, and that distance is measured around the wrap. For example, with cl_hue 0
// and hue 0.625, the first slice's opposite (0.5) and the second's (0.75) are both 0.125 away, and
// the tie goes to the first.
TEST(SliceTest, NearerSecondSlice) {
    const SliceCase cases[] = {
        {0.0f, 0.1f, false},    // 0.1 from the first slice, 0.15 from the second
        {0.0f, 0.2f, true},     // 0.05 from the second
        {0.0f, 0.125f, false},  // a tie keeps the first pair
        {0.0f, 0.625f, false},  // a tie across the opposite hues
        {0.0f, 0.5f, false},    // on the first slice's opposite
        {0.0f, 0.75f, true},    // on the second slice's opposite
        {0.0f, 0.95f, false},   // 0.05 from hue 0 across the wrap
        {0.8f, 0.95f, true},    // the second slice wraps to 0.05: 0.1 away, the first 0.15
        {0.9f, 0.1f, true},     // second slice at 0.15
        {0.9f, 0.95f, false},
        {0.25f, 0.5f, true},    // second slice at 0.5
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zem::nearer_second_slice(c.cl_hue, c.hue), c.second) << "cl hue " << c.cl_hue << ", hue " << c.hue;
    }
}

// --- an editor state without GL ------------------------------------------------------------

// A luminosity/saturation grid that records what the pointer handling hands it.
class SpyCl : public zem::ClSurfaceWarp {
public:
    // One recorded call: 'd', 'm' or 'u', the position in the grid's own units, the flags or
    // modifiers, and, for moves only, the speed and the axis lock (zero otherwise).
    struct Call {
        char what;  // 'd'own, 'm'ove, 'u'p
        glm::vec2 pos;
        int flags;
        float speed;
        int axis;
    };
    // Runs create() on construction, before spy() hands the object to the renderer.
    explicit SpyCl(std::uint8_t index) : ClSurfaceWarp(index) { create(); }
    // Each override records the call and then forwards it to ClSurfaceWarp. The grid therefore
    // still moves, and the base class's return value still reaches the renderer.
    bool mouse_down(const glm::vec2& pos, int button, int flags) override {
        calls.push_back({'d', pos, flags, 0.0f, 0});
        return ClSurfaceWarp::mouse_down(pos, button, flags);
    }
    void mouse_move(const glm::vec2& pos, int modifiers, float speed, int axis) override {
        calls.push_back({'m', pos, modifiers, speed, axis});
        ClSurfaceWarp::mouse_move(pos, modifiers, speed, axis);
    }
    bool mouse_up(const glm::vec2& pos, int button, int flags) override {
        calls.push_back({'u', pos, flags, 0.0f, 0});
        return ClSurfaceWarp::mouse_up(pos, button, flags);
    }
    std::vector<Call> calls;
};

// The renderer as the runner leaves it after init, minus GL: a grade, the panel laid out,
// the pointer over the grid, and the callbacks the pointer and keys use.
struct Editor {
    // The renderer is built on the CPU bridge with the Photoshop platform, and the fields that
    // init would set are set by hand. m_hue_grid_kind is the main warp's type as an int, which is
    // 1 for the default circular grid, as the probe test reads back.
    Editor() : r(zem::PluginPlatform::Photoshop, std::make_shared<zem::CpuBridge>()) {
        r.m_remap_data = zem::RemapData::create_default();
        r.m_initialized = true;
        r.m_ui.m_hue_grid_kind = static_cast<int>(r.m_remap_data->m_warp->get_type());
        r.m_ui.m_grid_origin = panel.origin;
        r.m_ui.m_grid_size = panel.size;
        r.m_ui.m_grid_child_hovered = true;
        // The pick radius the panel's size gives (12 pixels).
        for (int g = 0; g < 5; ++g) {
            r.grid_warp(g)->set_point_scale(1.0f / panel.size.x);
        }
        // Only labels pushed through this UI hook land in 'pushed'. A direct r.push_history call,
        // as the History tests make, adds an item without appearing here.
        r.m_ui.m_push_history = [this](const std::string& label) {
            pushed.push_back(label);
            r.push_history(label);
        };
        // Counts the undos that reach the hook, so the key tests can tell an undo from a no-op.
        r.m_ui.m_undo = [this] {
            ++undos;
            r.undo();
        };
        // Re-centres on the stored m_zoom_center, so a zoom change keeps the same spot under view.
        r.m_ui.m_update_zoom_window = [this] { r.update_zoom_window(r.m_zoom_center.x, r.m_zoom_center.y); };
    }

    // Window position of point i of grid g at its moved position.
    glm::vec2 point_at(int g, int i) {
        // The optional is dereferenced unchecked, so this needs a valid layout and a grid whose
        // slot maps.
        const auto& p = r.grid_warp(g)->get_points()[static_cast<std::size_t>(i)];
        return *r.grid_geometry().to_window(zem::grid_slot(g), {p.dst_x, p.dst_y});
    }
    // The moved position in grid units, from 0 to 1 across the grid.
    glm::vec2 moved(int g, int i) {
        const auto& p = r.grid_warp(g)->get_points()[static_cast<std::size_t>(i)];
        return {p.dst_x, p.dst_y};
    }
    // A move comes first so the renderer knows the pointer is at the press point, as a real hover
    // would have told it. The int casts truncate, which is why the routing test floors its
    // expected window positions.
    void drag(glm::vec2 from, glm::vec2 to) {
        r.mouse_move(static_cast<int>(from.x), static_cast<int>(from.y));
        r.mouse_down(static_cast<int>(from.x), static_cast<int>(from.y), 0);
        r.mouse_move(static_cast<int>(to.x), static_cast<int>(to.y));
        r.mouse_up(static_cast<int>(to.x), static_cast<int>(to.y), 0);
    }
    // A full press and release, for keys that act on release as well as those that act on press.
    void key(dialog_key k) {
        r.key_down(k);
        r.key_up(k);
    }
    // Index 0 replaces m_cl1_warp and any other index replaces m_cl2_warp. The shared pointer is
    // returned so the test can read the calls after the renderer has made them.
    std::shared_ptr<SpyCl> spy(int index) {
        auto s = std::make_shared<SpyCl>(static_cast<std::uint8_t>(index));
        (index == 0 ? r.m_remap_data->m_cl1_warp : r.m_remap_data->m_cl2_warp) = s;
        return s;
    }

    DialogRenderer r;
    std::vector<std::string> pushed;
    int undos = 0;
};

// A point of the default main grid away from the centre, and one of the 8 x 8 grids.
constexpr int main_point = 12;
// Index 20 lies on each of the 8 x 8 grids 1 to 4; index 12 is used for grid 0 only.
constexpr int luma_point = 20;

// --- zoom ----------------------------------------------------------------------------------

struct ZoomCase {
    // The zoom asked for, the centre asked for, and the centre and texture corners expected after
    // clamping.
    float zoom;
    glm::vec2 centre;
    glm::vec2 expected_centre;
    glm::vec2 uv_min;
    glm::vec2 uv_max;
};

// The shown half-extent in pixels is zoom times the image size, and the centre is clamped so that
// window stays inside the image. At 0.25 the half-extents are 100 x 50, so (0, 0) becomes (100,
// 50). At 0.05 around (40, 190) the window spans x 20..60 and y 180..200. Texture v runs upward,
// so that gives u 0.05..0.15, uv_min.y = 1 - 180 / 200 = 0.1 and uv_max.y = 0. The returned value
// is uv_max.y.
TEST(ZoomWindow, ClampsTheShownPartIntoTheImage) {
    // The image is drawn 400 x 200 from the window's corner.
    const ZoomCase cases[] = {
        {0.25f, {200, 100}, {200, 100}, {0.25f, 0.75f}, {0.75f, 0.25f}},
        {0.25f, {0, 0}, {100, 50}, {0.0f, 1.0f}, {0.5f, 0.5f}},            // a corner pulls the centre in
        {0.25f, {1e6f, -1e6f}, {300, 50}, {0.5f, 1.0f}, {1.0f, 0.5f}},
        {0.5f, {37, 181}, {200, 100}, {0.0f, 1.0f}, {1.0f, 0.0f}},         // at 0.5 the whole image
        {0.05f, {40, 190}, {40, 190}, {0.05f, 0.1f}, {0.15f, 0.0f}},
    };
    for (const auto& c : cases) {
        // A fresh editor per case, so no earlier centre leaks into the next case.
        Editor e;
        e.r.m_ui.m_displayed_image_size = {400.0f, 200.0f};
        e.r.m_ui.m_zoom = c.zoom;
        const float top = e.r.update_zoom_window(c.centre.x, c.centre.y);
        const std::string at = std::to_string(c.zoom) + " at " + std::to_string(c.centre.x);
        EXPECT_NEAR(e.r.m_zoom_center.x, c.expected_centre.x, 1e-3f) << at;
        EXPECT_NEAR(e.r.m_zoom_center.y, c.expected_centre.y, 1e-3f) << at;
        EXPECT_NEAR(e.r.m_uv_min.x, c.uv_min.x, 1e-5f) << at;
        EXPECT_NEAR(e.r.m_uv_min.y, c.uv_min.y, 1e-5f) << at;
        EXPECT_NEAR(e.r.m_uv_max.x, c.uv_max.x, 1e-5f) << at;
        EXPECT_NEAR(e.r.m_uv_max.y, c.uv_max.y, 1e-5f) << at;
        EXPECT_EQ(top, e.r.m_uv_max.y);
    }
}

// With no image drawn the size is zero, so the texture corners keep the full-image defaults. A NaN
// centre is refused as well, and the stored centre stays finite.
TEST(ZoomWindow, NothingMovesWithoutADrawnImageOrWithoutANumber) {
    Editor e;
    e.r.m_ui.m_zoom = 0.1f;
    e.r.update_zoom_window(50, 50);  // no image drawn yet
    EXPECT_EQ(e.r.m_uv_min, glm::vec2(0.0f, 1.0f));
    EXPECT_EQ(e.r.m_uv_max, glm::vec2(1.0f, 0.0f));
    e.r.m_ui.m_displayed_image_size = {400.0f, 200.0f};
    e.r.update_zoom_window(NAN, 50);
    EXPECT_EQ(e.r.m_uv_min, glm::vec2(0.0f, 1.0f));
    EXPECT_TRUE(std::isfinite(e.r.m_zoom_center.x));
}

// set_zoom clamps into [0.05, 0.5]. The wheel zooms only while Shift is held and the image is
// hovered. A positive delta zooms in by 0.025 per 120 units, and 100 notches either way pin the
// zoom to a bound.
TEST(ZoomWindow, SetZoomBoundsAndTheWheel) {
    Editor e;
    e.r.m_ui.m_displayed_image_size = {400.0f, 200.0f};
    for (const auto& [asked, got] : std::vector<std::pair<float, float>>{
             {1.0f, 0.5f}, {0.5f, 0.5f}, {0.2f, 0.2f}, {0.05f, 0.05f}, {0.0f, 0.05f}, {-3.0f, 0.05f}}) {
        e.r.m_ui.set_zoom(asked);
        EXPECT_FLOAT_EQ(e.r.m_ui.m_zoom, got) << asked;
    }
    e.r.m_ui.set_zoom(0.5f);
    e.r.m_ui.m_image_hovered = true;
    e.r.mouse_wheel(120, 120);
    EXPECT_FLOAT_EQ(e.r.m_ui.m_zoom, 0.5f) << "without Shift the wheel does not zoom (use_shift_zoom)";
    // Shift is pressed and never released, so it stays held for the rest of the test.
    e.r.key_down(dialog_key::shift);
    e.r.mouse_wheel(120, 120);
    EXPECT_NEAR(e.r.m_ui.m_zoom, 0.475f, 1e-6f) << "one notch is 0.025";
    for (int i = 0; i < 100; ++i) {
        e.r.mouse_wheel(120, 120);
    }
    EXPECT_FLOAT_EQ(e.r.m_ui.m_zoom, 0.05f);
    for (int i = 0; i < 100; ++i) {
        e.r.mouse_wheel(-120, -120);
    }
    EXPECT_FLOAT_EQ(e.r.m_ui.m_zoom, 0.5f);
    e.r.m_ui.m_image_hovered = false;
    e.r.mouse_wheel(120, 120);
    EXPECT_FLOAT_EQ(e.r.m_ui.m_zoom, 0.5f) << "only over the image";
}

// --- key tables ----------------------------------------------------------------------------

struct KeyStep {
    // Whether the step is a press or a release, and which key.
    bool down;
    dialog_key key;
};

// A named case: the page to start on, the key steps in order, and the check to run on the editor
// afterwards.
struct KeyCase {
    std::string name;
    std::uint32_t mode;
    std::vector<KeyStep> steps;
    std::function<void(Editor&)> check;
};

// Gives gtest the case name instead of a byte dump of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

// Each case gets a fresh editor on its page. No frame is drawn between steps, so only key_down and
// key_up act on the state.
TEST_P(KeyTable, Effect) {
    const KeyCase& c = GetParam();
    Editor e;
    e.r.m_ui.m_grid_mode = c.mode;
    for (const KeyStep& s : c.steps) {
        if (s.down) {
            e.r.key_down(s.key);
        } else {
            e.r.key_up(s.key);
        }
    }
    c.check(e);
}

using K = dialog_key;
// Short names that keep the table rows readable.
constexpr bool dn = true;
constexpr bool up = false;

// Moves one point of each grid so that a reset shows.
void move_every_grid(Editor& e) {
    // Nudges one point per grid by 0.05 in x and pins it, so at_rest is false everywhere until
    // something resets it. Grid 0 uses main_point and the 8 x 8 grids use luma_point.
    for (int g = 0; g < 5; ++g) {
        const int i = g == 0 ? main_point : luma_point;
        // The points are edited in a local copy and written back with set_points.
        auto points = e.r.grid_warp(g)->get_points();
        points[static_cast<std::size_t>(i)].dst_x += 0.05f;
        points[static_cast<std::size_t>(i)].pinned = 1;
        e.r.grid_warp(g)->set_points(points);
    }
}

// True only when every point of the grid passes point_at_rest; a grid with no points counts as at
// rest.
bool at_rest(Editor& e, int g) {
    for (const auto& p : e.r.grid_warp(g)->get_points()) {
        if (!zem::point_at_rest(p.src_x, p.src_y, p.dst_x, p.dst_y)) {
            return false;
        }
    }
    return true;
}

// From the table: A, S and D switch to pages 0, 1 and 2 on release. Control+Z undoes on Z's press.
// B toggles once per press. Space, H, V, E and F act only while held. R toggles the reference
// without a history item. C and W toggle the picker and the adjust panel. The modifier mask
// follows presses and releases, so releasing Shift leaves Control | Alt.
const KeyCase key_cases[] = {
    {"A_acts_on_release", 1, {{dn, K::a}}, [](Editor& e) { EXPECT_EQ(e.r.m_ui.m_grid_mode, 1u); }},
    {"A_released", 1, {{dn, K::a}, {up, K::a}}, [](Editor& e) { EXPECT_EQ(e.r.m_ui.m_grid_mode, 0u); }},
    {"S_acts_on_release", 0, {{dn, K::s}}, [](Editor& e) { EXPECT_EQ(e.r.m_ui.m_grid_mode, 0u); }},
    {"S_released", 0, {{dn, K::s}, {up, K::s}}, [](Editor& e) { EXPECT_EQ(e.r.m_ui.m_grid_mode, 1u); }},
    {"D_released", 0, {{dn, K::d}, {up, K::d}}, [](Editor& e) { EXPECT_EQ(e.r.m_ui.m_grid_mode, 2u); }},
    {"Control_Z_undoes", 0, {{dn, K::control}, {dn, K::z}},
     [](Editor& e) {
         // The undo goes through the m_undo hook and also marks the view dirty, so the next frame
         // redraws.
         EXPECT_EQ(e.undos, 1);
         EXPECT_TRUE(e.r.m_dirty);
     }},
    {"Z_alone_does_nothing", 0, {{dn, K::z}, {up, K::z}}, [](Editor& e) { EXPECT_EQ(e.undos, 0); }},
    {"Z_after_Control_released", 0, {{dn, K::control}, {up, K::control}, {dn, K::z}},
     [](Editor& e) { EXPECT_EQ(e.undos, 0); }},
    {"B_toggles", 0, {{dn, K::b}},
     [](Editor& e) {
         // B flips both the renderer's flag and its UI mirror, and the two must agree.
         EXPECT_TRUE(e.r.m_show_unremapped);
         EXPECT_TRUE(e.r.m_ui.m_show_unremapped);
     }},
    {"B_stays_after_release", 0, {{dn, K::b}, {up, K::b}}, [](Editor& e) { EXPECT_TRUE(e.r.m_show_unremapped); }},
    {"B_twice_toggles_back", 0, {{dn, K::b}, {up, K::b}, {dn, K::b}},
     [](Editor& e) {
         // Only a press after a release flips back. Repeated presses while the key is held leave
         // the flag set, as the next case checks.
         EXPECT_FALSE(e.r.m_show_unremapped);
         EXPECT_FALSE(e.r.m_ui.m_show_unremapped);
     }},
    {"B_repeats_while_held", 0, {{dn, K::b}, {dn, K::b}, {dn, K::b}},
     [](Editor& e) { EXPECT_TRUE(e.r.m_show_unremapped); }},
    {"Space_is_momentary_down", 0, {{dn, K::space}},
     [](Editor& e) {
         // Unlike B, Space shows the unremapped image only while held, and repeated presses do not
         // toggle it.
         EXPECT_TRUE(e.r.m_show_unremapped);
         EXPECT_TRUE(e.r.m_ui.m_show_unremapped);
     }},
    {"Space_is_momentary_up", 0, {{dn, K::space}, {dn, K::space}, {up, K::space}},
     [](Editor& e) {
         // The single release after repeated presses clears both flags.
         EXPECT_FALSE(e.r.m_show_unremapped);
         EXPECT_FALSE(e.r.m_ui.m_show_unremapped);
     }},
    {"R_toggles_the_reference", 0, {{dn, K::r}},
     [](Editor& e) {
         // R changes a view setting only, so no history label is pushed.
         EXPECT_TRUE(e.r.m_ui.m_show_reference);
         EXPECT_TRUE(e.pushed.empty());
     }},
    {"H_and_V_lock_while_held", 0, {{dn, K::h}, {dn, K::v}},
     [](Editor& e) {
         // Both locks may be held at once; axis_lock then resolves them.
         EXPECT_TRUE(e.r.m_horizontal_only);
         EXPECT_TRUE(e.r.m_vertical_only);
         // Holding V means vertical movement only, so the lock keeps x.
         EXPECT_EQ(e.r.axis_lock(), zem::axis_keep_x) << "V wins";
     }},
    {"H_released", 0, {{dn, K::h}, {up, K::h}},
     [](Editor& e) {
         // Releasing H clears its flag, and with V never pressed no lock remains.
         EXPECT_FALSE(e.r.m_horizontal_only);
         EXPECT_EQ(e.r.axis_lock(), 0);
     }},
    {"Modifiers", 0, {{dn, K::control}, {dn, K::shift}, {dn, K::alt}, {up, K::shift}},
     [](Editor& e) { EXPECT_EQ(e.r.modifier_mask(), zem::pointer_control | zem::pointer_alt); }},
    {"E_keeps_the_source_while_held", 0, {{dn, K::e}},
     [](Editor& e) { EXPECT_TRUE(e.r.m_remap_data->m_warp->get_keep_source()); }},
    {"E_released", 0, {{dn, K::e}, {up, K::e}},
     [](Editor& e) { EXPECT_FALSE(e.r.m_remap_data->m_warp->get_keep_source()); }},
    {"F_full_screen_while_held", 0, {{dn, K::f}}, [](Editor& e) { EXPECT_TRUE(e.r.m_ui.m_fullscreen_preview); }},
    {"C_and_W_toggle", 0, {{dn, K::c}, {dn, K::w}},
     [](Editor& e) {
         // The adjust panel starts shown, as the typed-key test also expects, so W hides it while
         // C shows the picker.
         EXPECT_TRUE(e.r.m_ui.m_show_color_picker);
         EXPECT_FALSE(e.r.m_ui.m_show_adjust);
     }},
};

// The case names become test names, which is why they hold only letters and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::ValuesIn(key_cases),
                         [](const auto& info) { return info.param.name; });

// While the GUI has the keyboard (a text field, or a file chooser that has just closed) the
// editor's keys do nothing; the modifiers are still followed, and a key the GUI took is the
// GUI's until its release.
struct TypedStep {
    // Each step sets m_keys_for_chooser before its key event, so the GUI-versus-editor split can
    // change between a press and its release.
    bool gui;  // the GUI has the keyboard
    bool down;
    dialog_key key;
};

// Same shape as KeyCase, with steps that carry the keyboard owner.
struct TypedCase {
    std::string name;
    std::uint32_t mode;
    std::vector<TypedStep> steps;
    std::function<void(Editor&)> check;
};

// Short names for the two owners of a step.
constexpr bool gui = true;
constexpr bool ed = false;

// Presses and releases each key in turn while the GUI holds the keyboard.
std::vector<TypedStep> typed(std::initializer_list<dialog_key> keys) {
    std::vector<TypedStep> steps;
    for (const dialog_key k : keys) {
        steps.push_back({gui, dn, k});
        steps.push_back({gui, up, k});
    }
    return steps;
}

TEST(Keys, KeysTypedIntoTheGuiAreNotTheEditors) {
    // The later cases show the ownership rules. A release goes to whoever took the press: A
    // pressed in the field leaves page 1, and H or Space pressed in the editor still end when
    // released in the field. Modifiers are followed regardless, so Control pressed while typing
    // makes a later Z undo.
    const TypedCase cases[] = {
        {"every_key_of_the_editor", 1, typed({K::a, K::b, K::c, K::d, K::e, K::f, K::h, K::r, K::space, K::v, K::w, K::x}),
         [](Editor& e) {
             // Starting on page 1 shows that A was ignored. Every other field still holds its
             // default, so none of the typed keys reached the editor.
             EXPECT_EQ(e.r.m_ui.m_grid_mode, 1u);
             EXPECT_FALSE(e.r.m_show_unremapped);
             EXPECT_FALSE(e.r.m_ui.m_show_color_picker);
             EXPECT_TRUE(e.r.m_ui.m_show_adjust);
             EXPECT_FALSE(e.r.m_ui.m_show_reference);
             EXPECT_FALSE(e.r.m_ui.m_fullscreen_preview);
             EXPECT_EQ(e.r.axis_lock(), 0);
         }},
        {"S_and_D", 0, typed({K::s, K::d}), [](Editor& e) { EXPECT_EQ(e.r.m_ui.m_grid_mode, 0u); }},
        {"Control_Z", 0, {{ed, dn, K::control}, {gui, dn, K::z}, {gui, up, K::z}, {ed, up, K::control}},
         [](Editor& e) { EXPECT_EQ(e.undos, 0); }},
        {"Shift_R", 0, {{gui, dn, K::shift}, {gui, dn, K::r}, {gui, up, K::r}},
         [](Editor& e) {
             // Shift+R typed into the field neither pushes a label nor resets the hue grid that
             // move_every_grid moved.
             EXPECT_TRUE(e.pushed.empty());
             EXPECT_FALSE(at_rest(e, 0));
         }},
        // The field closes between the press and the release (Enter while A is held).
        {"A_pressed_in_the_field_released_after", 1, {{gui, dn, K::a}, {ed, up, K::a}},
         [](Editor& e) { EXPECT_EQ(e.r.m_ui.m_grid_mode, 1u); }},
        {"Space_pressed_in_the_field_released_after", 0, {{gui, dn, K::space}, {ed, up, K::space}, {ed, dn, K::b}},
         [](Editor& e) { EXPECT_TRUE(e.r.m_show_unremapped) << "B acts again once the field is closed"; }},
        // Keys held before the field opened end as they began.
        {"H_released_in_the_field", 0, {{ed, dn, K::h}, {gui, up, K::h}}, [](Editor& e) { EXPECT_EQ(e.r.axis_lock(), 0); }},
        {"Space_released_in_the_field", 0, {{ed, dn, K::space}, {gui, up, K::space}},
         [](Editor& e) { EXPECT_FALSE(e.r.m_show_unremapped); }},
        // Control pressed while typing and held on: Z after the field closed undoes.
        {"Control_followed_while_typing", 0, {{gui, dn, K::control}, {ed, dn, K::z}},
         [](Editor& e) { EXPECT_EQ(e.undos, 1); }},
    };
    // SCOPED_TRACE names the case in any failure, and each case starts with every grid moved so
    // that an accidental reset would show.
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Editor e;
        e.r.m_ui.m_grid_mode = c.mode;
        move_every_grid(e);
        for (const TypedStep& s : c.steps) {
            // Nothing draws a frame here: the flag stays as set.
            e.r.m_ui.m_keys_for_chooser = s.gui;
            if (s.down) {
                e.r.key_down(s.key);
            } else {
                e.r.key_up(s.key);
            }
        }
        c.check(e);
    }
}

// The page, the one label its reset must push, the grids that must return to rest, and the grids
// that must stay moved.
struct ResetCase {
    std::uint32_t mode;
    std::string label;
    std::vector<int> reset;  // grids back at rest
    std::vector<int> kept;   // grids still moved
};

// Shift+R resets only the grids of the page shown, in one step with one label. The history grows
// from its initial item to exactly two.
TEST(Keys, ShiftRResetsThePageAndPushesItsOneLabel) {
    const ResetCase cases[] = {
        {0, "Reset Hue grid", {0}, {1, 2, 3, 4}},
        {1, "Reset Luma grids", {1, 2}, {0, 3, 4}},
        {2, "Reset HueLum grids", {3, 4}, {0, 1, 2}},
    };
    for (const auto& c : cases) {
        Editor e;
        e.r.m_ui.m_grid_mode = c.mode;
        move_every_grid(e);
        // Shift is held through the R press and release, which makes it Shift+R rather than R.
        e.r.key_down(K::shift);
        e.key(K::r);
        EXPECT_EQ(e.pushed, std::vector<std::string>{c.label}) << c.mode;
        for (int g : c.reset) {
            EXPECT_TRUE(at_rest(e, g)) << "mode " << c.mode << " grid " << g;
        }
        for (int g : c.kept) {
            EXPECT_FALSE(at_rest(e, g)) << "mode " << c.mode << " grid " << g;
        }
        EXPECT_FALSE(e.r.m_ui.m_show_reference) << "Shift+R is not R";
        // One item for the initial state and one for the reset, so the reset pushed once and not
        // once per grid.
        ASSERT_EQ(e.r.m_remap_data->m_history.size(), 2u);
        EXPECT_EQ(e.r.m_remap_data->m_history.back()->label, c.label);
    }
}

// Twelve Shift-wheel notches over the image take the zoom to 0.2 (0.5 - 12 x 0.025). X then
// restores the whole image: zoom 0.5, full texture corners, and a redraw.
TEST(Keys, XShowsTheWholeImageAgain) {
    Editor e;
    e.r.m_ui.m_displayed_image_size = {400.0f, 200.0f};
    e.r.m_ui.m_image_hovered = true;
    e.r.m_mouse.position = {100.0f, 50.0f};
    e.r.key_down(K::shift);
    for (int i = 0; i < 12; ++i) {
        e.r.mouse_wheel(120, 120);
    }
    ASSERT_LT(e.r.m_ui.m_zoom, 0.5f);
    // Guards the check below: the corners must actually have moved, or X would have nothing to
    // restore.
    ASSERT_NE(e.r.m_uv_min, glm::vec2(0.0f, 1.0f));
    e.r.key_down(K::x);
    EXPECT_FLOAT_EQ(e.r.m_ui.m_zoom, 0.5f);
    EXPECT_EQ(e.r.m_uv_min, glm::vec2(0.0f, 1.0f));
    EXPECT_EQ(e.r.m_uv_max, glm::vec2(1.0f, 0.0f));
    EXPECT_TRUE(e.r.m_dirty);
}

// Two states are run: not yet initialized, and shutting down. In both, keys, the pointer and the
// history must be ignored. The grids are moved first so a Shift+R reset would show.
TEST(Keys, NothingHappensBeforeInitOrAfterShutdown) {
    for (const bool after_shutdown : {false, true}) {
        Editor e;
        if (after_shutdown) {
            e.r.m_shutting_down = true;
        } else {
            e.r.m_initialized = false;
        }
        move_every_grid(e);
        e.r.key_down(K::control);
        e.key(K::z);
        e.r.key_down(K::shift);
        e.key(K::r);
        e.key(K::b);
        e.key(K::s);
        EXPECT_EQ(e.undos, 0);
        EXPECT_TRUE(e.pushed.empty());
        EXPECT_FALSE(e.r.m_show_unremapped);
        EXPECT_EQ(e.r.m_ui.m_grid_mode, 0u);
        EXPECT_FALSE(at_rest(e, 0));
        // Neither does the pointer, nor the history.
        const glm::vec2 p = e.point_at(0, main_point);
        e.drag(p, p + glm::vec2(40, 0));
        EXPECT_FALSE(e.r.m_dragging[0]);
        const std::size_t items = e.r.m_remap_data->m_history.size();
        // Only after shutdown are direct push_history and undo calls checked to leave the list as
        // it was.
        if (after_shutdown) {
            e.r.push_history("late");
            e.r.undo();
            EXPECT_EQ(e.r.m_remap_data->m_history.size(), items);
        }
    }
}

// --- pointer on the grids ------------------------------------------------------------------

TEST(Pointer, DraggingAMainPointMovesItAndPushesOneItem) {
    // At 400 pixels per grid unit, a 40, -20 pixel drag moves the point by 0.1, -0.05. The 2e-3
    // tolerance covers the pixel lost when drag truncates to int. The release pushes one labelled
    // item and clears the drag flag.
    Editor e;
    const glm::vec2 from = e.point_at(0, main_point);
    const glm::vec2 before = e.moved(0, main_point);
    e.drag(from, from + glm::vec2(40, -20));
    const glm::vec2 after = e.moved(0, main_point);
    EXPECT_NEAR(after.x - before.x, 40.0f / 400.0f, 2e-3f);
    EXPECT_NEAR(after.y - before.y, -20.0f / 400.0f, 2e-3f);
    EXPECT_EQ(e.pushed, std::vector<std::string>{"HUE/SAT Mouse Action"});
    EXPECT_FALSE(e.r.m_dragging[0]);
}

// Shift is pressed only after the press, so the press selects the point normally. The 90-pixel
// move then counts as 30, and y is unchanged.
TEST(Pointer, ShiftDragsAtAThirdOfThePointersSpeed) {
    Editor e;
    const glm::vec2 from = e.point_at(0, main_point);
    const glm::vec2 before = e.moved(0, main_point);
    e.r.mouse_down(static_cast<int>(from.x), static_cast<int>(from.y), 0);
    e.r.key_down(K::shift);  // held after the press: the press itself selects, not extends
    e.r.mouse_move(static_cast<int>(from.x) + 90, static_cast<int>(from.y));
    e.r.mouse_up(static_cast<int>(from.x) + 90, static_cast<int>(from.y), 0);
    EXPECT_NEAR(e.moved(0, main_point).x - before.x, 30.0f / 400.0f, 2e-3f);
    EXPECT_NEAR(e.moved(0, main_point).y, before.y, 1e-4f);
}

// The default main grid is circular, so near the square's corner there is no point to pick. A
// press there, or outside the panel, starts no drag and pushes nothing.
TEST(Pointer, APressOnNothingPushesNothing) {
    Editor e;
    // The square's corner (outside the circular grid), and then outside the panel entirely.
    const glm::vec2 corner = *e.r.grid_geometry().to_window(GridSlot::full, {0.02f, 0.02f});
    for (const glm::vec2 p : {corner, glm::vec2(700, 300)}) {
        e.drag(p, p + glm::vec2(10, 10));
        EXPECT_FALSE(e.r.m_dragging[0]);
    }
    EXPECT_TRUE(e.pushed.empty());
}

// With the grid child not hovered, a drag over a point is ignored altogether.
TEST(Pointer, TheGridWaitsUntilThePointerIsOverIt) {
    Editor e;
    e.r.m_ui.m_grid_child_hovered = false;
    const glm::vec2 p = e.point_at(0, main_point);
    e.drag(p, p + glm::vec2(40, 0));
    EXPECT_TRUE(e.pushed.empty());
}

struct GateCase {
    int flag;
    bool blocks;
};

// Open popups 0, 1, 3 and 4 block grid input, while 2 and 5 let it through. Both the history and
// the point are checked, so a popup that blocked only one of the two would fail.
TEST(Pointer, PopupGate) {
    // 0 context, 1 Saturate, 2 Contrast, 3 Smooth, 4 Rotate, 5 Change Grid Size.
    const GateCase cases[] = {{0, true}, {1, true}, {2, false}, {3, true}, {4, true}, {5, false}};
    for (const auto& c : cases) {
        Editor e;
        e.r.m_ui.m_popup_open_flags[static_cast<std::size_t>(c.flag)] = true;
        const glm::vec2 p = e.point_at(0, main_point);
        const glm::vec2 before = e.moved(0, main_point);
        e.drag(p, p + glm::vec2(40, 0));
        EXPECT_EQ(e.pushed.empty(), c.blocks) << "popup " << c.flag;
        EXPECT_EQ(e.moved(0, main_point) == before, c.blocks) << "popup " << c.flag;
    }
}

// The window point is taken while the layout exists. A zero grid size then leaves to_grid nothing
// to map, so neither the point nor the history changes.
TEST(Pointer, NoGridLayoutNoGridInput) {
    Editor e;
    const glm::vec2 p = e.point_at(0, main_point);
    const glm::vec2 before = e.moved(0, main_point);
    e.r.m_ui.m_grid_size = {0.0f, 0.0f};  // the full-screen preview
    e.drag(p, p + glm::vec2(40, 0));
    EXPECT_EQ(e.moved(0, main_point), before);
    EXPECT_TRUE(e.pushed.empty());
}

// The release arrives with no layout, yet it still ends the drag and pushes its item. Once the
// layout is back, a move must not drag the point any further.
TEST(Pointer, ADragEndsEvenWhenTheLayoutGoesMidway) {
    Editor e;
    const glm::vec2 p = e.point_at(0, main_point);
    e.r.mouse_down(static_cast<int>(p.x), static_cast<int>(p.y), 0);
    ASSERT_TRUE(e.r.m_dragging[0]);
    e.r.mouse_move(static_cast<int>(p.x) + 20, static_cast<int>(p.y));
    e.r.m_ui.m_grid_size = {0.0f, 0.0f};
    e.r.mouse_up(static_cast<int>(p.x) + 20, static_cast<int>(p.y), 0);
    EXPECT_EQ(e.pushed, std::vector<std::string>{"HUE/SAT Mouse Action"});
    // The warp let go: later moves (with the layout back) drag nothing.
    e.r.m_ui.m_grid_size = panel.size;
    const glm::vec2 after = e.moved(0, main_point);
    e.r.mouse_move(static_cast<int>(p.x) + 80, static_cast<int>(p.y));
    EXPECT_EQ(e.moved(0, main_point), after);
}

// A drag whose page is left before the release (by its key) ends at the release all the
// same: back on its page the point no longer follows the pointer, and the one history item
// holds the grade as it stays.
struct LeftPageCase {
    // Starting page, the grid dragged on it (grid 4 is the right half of page 2), and the keys to
    // leave and come back.
    std::uint32_t page;
    int grid;
    dialog_key back;   // the page's key
    dialog_key other;  // the key of the page shown at the release
};

// Each case drags, switches away, releases on the other page, comes back, and moves again. The
// point must stay where it was dropped. The snapshots array follows grid order (main, cl1, cl2,
// hl1, hl2), so it can be indexed by grid number.
TEST(Pointer, ADragEndsAtTheReleaseWhicheverPageIsShown) {
    const LeftPageCase cases[] = {
        {0, 0, K::a, K::s},
        {1, 1, K::s, K::d},
        {2, 4, K::d, K::a},
    };
    for (const LeftPageCase& c : cases) {
        SCOPED_TRACE(c.page);
        Editor e;
        e.r.m_ui.m_grid_mode = c.page;
        const int i = c.grid == 0 ? main_point : luma_point;
        const glm::vec2 p = e.point_at(c.grid, i);
        e.r.mouse_move(static_cast<int>(p.x), static_cast<int>(p.y));
        e.r.mouse_down(static_cast<int>(p.x), static_cast<int>(p.y), 0);
        // ASSERT, because without a started drag the rest of the case checks nothing.
        ASSERT_TRUE(e.r.m_dragging[static_cast<std::size_t>(c.grid)]);
        e.r.mouse_move(static_cast<int>(p.x) + 30, static_cast<int>(p.y) + 10);
        const glm::vec2 dropped = e.moved(c.grid, i);
        e.key(c.other);
        ASSERT_NE(e.r.m_ui.m_grid_mode, c.page);
        e.r.mouse_up(static_cast<int>(p.x) + 30, static_cast<int>(p.y) + 10, 0);
        e.key(c.back);
        ASSERT_EQ(e.r.m_ui.m_grid_mode, c.page);
        e.r.mouse_move(static_cast<int>(p.x) + 90, static_cast<int>(p.y) + 60);
        EXPECT_EQ(e.moved(c.grid, i), dropped);
        EXPECT_EQ(e.pushed.size(), 1u);
        const zem::HistoryItem& item = *e.r.m_remap_data->m_history.back();
        const zem::WarpSnapshot* snapshots[] = {item.warp.get(), item.cl1.get(), item.cl2.get(), item.hl1.get(),
                                                item.hl2.get()};
        const auto& stored = snapshots[c.grid]->m_points[static_cast<std::size_t>(i)];
        EXPECT_EQ(glm::vec2(stored.dst_x, stored.dst_y), dropped) << "the item holds what stays";
    }
}

// V is held, so the drag keeps x: the left grid's point rises by 40 / 400 = 0.1 and its partner
// grid does not move. Spies are installed only on page 1, whose grids are the two cl warps. Page 2
// checks movement and the label only.
TEST(Pointer, TheLuminosityPagesRouteEachGridItsOwnCoordinates) {
    for (const std::uint32_t mode : {1u, 2u}) {
        Editor e;
        e.r.m_ui.m_grid_mode = mode;
        std::shared_ptr<SpyCl> left, right;
        if (mode == 1) {
            left = e.spy(0);
            right = e.spy(1);
        }
        // The left grid of each page: 1 on page 1, 3 on page 2. The right grid is the next index.
        const int a = mode == 1 ? 1 : 3;
        // Press on a point of the left grid.
        const glm::vec2 press = e.point_at(a, luma_point);
        const glm::vec2 before_left = e.moved(a, luma_point);
        const glm::vec2 before_right = e.moved(a + 1, luma_point);
        e.r.key_down(K::v);
        e.r.mouse_move(static_cast<int>(press.x), static_cast<int>(press.y));
        e.r.mouse_down(static_cast<int>(press.x), static_cast<int>(press.y), 0);
        EXPECT_TRUE(e.r.m_dragging[static_cast<std::size_t>(a)]);
        EXPECT_FALSE(e.r.m_dragging[static_cast<std::size_t>(a + 1)]);
        const glm::vec2 to = press + glm::vec2(19, 40);
        e.r.mouse_move(static_cast<int>(to.x), static_cast<int>(to.y));
        e.r.mouse_up(static_cast<int>(to.x), static_cast<int>(to.y), 0);
        EXPECT_EQ(e.pushed, std::vector<std::string>{mode == 1 ? "LUM/SAT1 Mouse Action" : "HUE/LUM1 Mouse Action"});
        // V locks the drag to vertical.
        EXPECT_NEAR(e.moved(a, luma_point).x, before_left.x, 1e-5f);
        EXPECT_NEAR(e.moved(a, luma_point).y - before_left.y, 40.0f / 400.0f, 3e-3f);
        EXPECT_EQ(e.moved(a + 1, luma_point), before_right);
        if (mode != 1) {
            continue;
        }
        // The drag truncated to int, and for these positive coordinates that equals floor, so the
        // expected positions are floored too.
        const glm::vec2 p = glm::floor(press), t = glm::floor(to);
        // Each grid gets window points in its own frame. The same x is 190 pixels wide for both
        // halves but starts at 110 for the left and 320 for the right, so for the right grid a
        // point in the left half lands below 0.
        const auto left_of = [](glm::vec2 w) { return glm::vec2((w.x - 110.0f) / 190.0f, (w.y - 60.0f) / 400.0f); };
        const auto right_of = [](glm::vec2 w) { return glm::vec2((w.x - 320.0f) / 190.0f, (w.y - 60.0f) / 400.0f); };
        // The press reaches the left grid only; every move and release reaches both.
        std::string l, r;
        // The left spy saw the hover move, the press, the drag move and the release. The right spy
        // saw the two moves and the release, but no press.
        for (const auto& c : left->calls) l += c.what;
        for (const auto& c : right->calls) r += c.what;
        EXPECT_EQ(l, "mdmu");
        EXPECT_EQ(r, "mmu");
        const auto near = [](glm::vec2 a2, glm::vec2 b) { return glm::length(a2 - b) < 1e-5f; };
        EXPECT_TRUE(near(left->calls[1].pos, left_of(p)));
        EXPECT_TRUE(near(left->calls[2].pos, left_of(t)));
        EXPECT_TRUE(near(right->calls[1].pos, right_of(t)));
        EXPECT_TRUE(near(left->calls[3].pos, left_of(t)));
        EXPECT_TRUE(near(right->calls[2].pos, right_of(t)));
        // The V lock reaches both grids' moves, and without Shift the speed is 1.
        EXPECT_EQ(left->calls[2].axis, zem::axis_keep_x);
        EXPECT_EQ(right->calls[1].axis, zem::axis_keep_x);
        EXPECT_EQ(left->calls[2].speed, 1.0f);
    }
}

TEST(Pointer, APressInTheRightHalfReachesTheSecondGridOnly) {
    // A press on grid 2 lands in the right half, so only the second cl warp gets it. With no move
    // before the press, its record holds that single press.
    Editor e;
    e.r.m_ui.m_grid_mode = 1;
    auto left = e.spy(0);
    auto right = e.spy(1);
    const glm::vec2 p = e.point_at(2, luma_point);
    e.r.mouse_down(static_cast<int>(p.x), static_cast<int>(p.y), 0);
    EXPECT_TRUE(left->calls.empty());
    ASSERT_EQ(right->calls.size(), 1u);
    EXPECT_EQ(right->calls[0].what, 'd');
    EXPECT_TRUE(e.r.m_dragging[2]);
    e.r.mouse_up(static_cast<int>(p.x), static_cast<int>(p.y), 0);
    EXPECT_EQ(e.pushed, std::vector<std::string>{"LUM/SAT2 Mouse Action"});
}

// --- history -------------------------------------------------------------------------------

std::vector<std::string> labels_of(const zem::RemapData& d) {
    // Labels in list order, oldest first.
    std::vector<std::string> v;
    for (const auto& item : d.m_history) {
        v.push_back(item->label);
    }
    return v;
}

// The history never truncates: after an undo, a new drag is appended, so all three states remain
// and the index points at the newest. load_history_item ignores indices outside the list.
// revert_history reloads the current item over an edit that was never pushed. Each label is shown
// with an 11-character time suffix.
TEST(History, OneScenario) {
    Editor e;
    zem::RemapData& d = *e.r.m_remap_data;
    // Fresh: one item, and undo does nothing.
    ASSERT_EQ(labels_of(d), std::vector<std::string>{"Empty state"});
    e.r.undo();
    EXPECT_EQ(d.m_history_index, 0);
    const glm::vec2 rest = e.moved(0, main_point);

    // Drag, undo, drag: every state stays in the list.
    const glm::vec2 p = e.point_at(0, main_point);
    e.drag(p, p + glm::vec2(40, 0));
    const glm::vec2 first = e.moved(0, main_point);
    ASSERT_NE(first, rest);
    e.r.undo();
    EXPECT_EQ(d.m_history_index, 0);
    EXPECT_EQ(e.moved(0, main_point), rest);
    e.drag(p, p + glm::vec2(0, 40));
    const glm::vec2 second = e.moved(0, main_point);
    EXPECT_EQ(labels_of(d),
              (std::vector<std::string>{"Empty state", "HUE/SAT Mouse Action", "HUE/SAT Mouse Action"}));
    EXPECT_EQ(d.m_history_index, 2);

    // Load: any item, but nothing outside the list.
    e.r.load_history_item(1);
    EXPECT_EQ(d.m_history_index, 1);
    EXPECT_EQ(e.moved(0, main_point), first);
    e.r.load_history_item(3);
    e.r.load_history_item(-1);
    EXPECT_EQ(d.m_history_index, 1);
    EXPECT_EQ(e.moved(0, main_point), first);

    // Revert throws away an edit that was not pushed.
    e.r.load_history_item(2);
    // The serialized warp shows that the unpushed edit really changed the grid before the revert.
    const std::string saved = d.m_warp->save_to_string();
    auto points = e.r.grid_warp(0)->get_points();
    points[0].dst_x += 0.1f;
    e.r.grid_warp(0)->set_points(points);
    ASSERT_NE(d.m_warp->save_to_string(), saved);
    e.r.revert_history();
    EXPECT_EQ(d.m_history_index, 2);
    EXPECT_EQ(e.moved(0, main_point), second);
    EXPECT_EQ(d.m_warp->save_to_string(), saved);

    // Labels, oldest first, each with its time.
    const auto labels = e.r.get_history_labels();
    ASSERT_EQ(labels.size(), 3u);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const std::string& text = labels[i];
        const std::string label = d.m_history[i]->label;
        // Eleven characters: " (", then HH:MM:SS, then ")".
        ASSERT_EQ(text.size(), label.size() + 11) << text;
        EXPECT_EQ(text.substr(0, label.size()), label);
        const std::string suffix = text.substr(label.size());  // " (HH:MM:SS)"
        EXPECT_EQ(suffix.substr(0, 2), " (") << text;
        EXPECT_EQ(suffix[4], ':') << text;
        EXPECT_EQ(suffix[7], ':') << text;
        EXPECT_EQ(suffix.back(), ')') << text;
        for (const std::size_t k : {2u, 3u, 5u, 6u, 8u, 9u}) {
            EXPECT_TRUE(suffix[k] >= '0' && suffix[k] <= '9') << text;
        }
        EXPECT_LT(std::stoi(suffix.substr(2, 2)), 24) << text;
        EXPECT_LT(std::stoi(suffix.substr(5, 2)), 60) << text;
    }
}

// replace_hue_warp(0) gives a Surface warp, resized here to 12 x 10 with one point moved, and
// replace_hue_warp(1) a circular one. The warp record type and the UI kind are set by hand
// alongside. Undo must bring back the kind, the size, the record, the UI kind and the exact
// serialization. Loading then moves forward and back again.
TEST(History, AnItemOfTheOtherMainKindBringsItsKindBack) {
    Editor e;
    zem::RemapData& d = *e.r.m_remap_data;
    ASSERT_EQ(d.m_warp->get_type(), zem::WarpType::Circular);
    // A rectangular 12 x 10 grid with one point moved.
    e.r.replace_hue_warp(0);
    d.m_warp->resize(12, 10, false);
    d.m_warp_data->type = zem::WT_SURFACE;
    e.r.m_ui.m_hue_grid_kind = 0;
    auto points = d.m_warp->get_points();
    points[30].dst_x += 0.05f;
    points[30].pinned = 1;
    d.m_warp->set_points(points);
    e.r.push_history("Change grid type to Square");
    const std::string square = d.m_warp->save_to_string();
    // Back to a circular grid.
    e.r.replace_hue_warp(1);
    d.m_warp_data->type = zem::WT_CIRCLE;
    e.r.m_ui.m_hue_grid_kind = 1;
    e.r.push_history("Change grid type to Circle");

    e.r.undo();
    EXPECT_EQ(d.m_warp->get_type(), zem::WarpType::Surface);
    EXPECT_EQ(d.m_warp_data->type, zem::WT_SURFACE);
    EXPECT_EQ(e.r.m_ui.m_hue_grid_kind, 0);
    int w = 0, h = 0;
    d.m_warp->get_size(w, h);
    EXPECT_EQ(w, 12);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(d.m_warp->save_to_string(), square);
    // And forward again through load.
    e.r.load_history_item(2);
    EXPECT_EQ(d.m_warp->get_type(), zem::WarpType::Circular);
    EXPECT_EQ(e.r.m_ui.m_hue_grid_kind, 1);
    e.r.load_history_item(0);
    EXPECT_EQ(d.m_warp->get_type(), zem::WarpType::Circular);
}

// The restored Surface warp takes its pick radius from the layout at restore time (500 pixels),
// not from the 436-pixel panel it was built under.
TEST(History, ANewMainWarpKeepsTheEditorsGridSettings) {
    Editor e;
    zem::RemapData& d = *e.r.m_remap_data;
    e.r.replace_hue_warp(0);
    e.r.push_history("Change grid type to Square");
    e.r.replace_hue_warp(1);
    e.r.push_history("Change grid type to Circle");
    e.r.m_ui.m_grid_size = {500.0f, 500.0f};
    e.r.undo();
    ASSERT_EQ(d.m_warp->get_type(), zem::WarpType::Surface);
    // pick_radius is reached through GenericWarp, so the cast must succeed first.
    const auto* warp = dynamic_cast<const zem::GenericWarp*>(d.m_warp.get());
    ASSERT_NE(warp, nullptr);
    EXPECT_NEAR(warp->pick_radius(), 12.0f / 500.0f, 1e-6f) << "the pick radius of the panel's size";
}

TEST(History, EveryRestoreBringsTheHueMirrorsBack) {
    Editor e;
    zem::RemapData& d = *e.r.m_remap_data;
    // A hue edit as the page slider makes it, without an item.
    const auto set_cl = [&](float hue, float range) {
        d.m_cl1_warp->set_hue(hue);
        d.m_cl2_warp->set_hue(std::fmod(hue + 0.25f, 1.0f));
        d.m_cl1_warp->set_hue_range(range);
        d.m_cl2_warp->set_hue_range(range);
        d.m_hl1_warp->set_hue(hue / 2);
        e.r.m_ui.m_cl_hue = hue;
        e.r.m_ui.m_cl_hue_range = range;
        e.r.m_ui.m_hl_hue = hue / 2;
    };
    set_cl(0.3f, 0.1f);
    e.r.push_history("Hue angle");
    set_cl(0.6f, 0.2f);
    // A popup's Cancel.
    e.r.revert_history();
    // The values are copied when the vector is built, after the revert and before the loop
    // compares them. cl2 expects 0.3 + 0.25 = 0.55.
    for (const auto& [what, got, want] : std::vector<std::tuple<std::string, float, float>>{
             {"ui cl hue", e.r.m_ui.m_cl_hue, 0.3f},
             {"ui range", e.r.m_ui.m_cl_hue_range, 0.1f},
             {"ui hl hue", e.r.m_ui.m_hl_hue, 0.15f},
             {"transform cl hue", e.r.m_ui.get_color_transform()->m_cl_hue, 0.3f},
             {"transform range", e.r.m_ui.get_color_transform()->m_cl_hue_range, 0.1f},
             {"transform hl hue", e.r.m_ui.get_color_transform()->m_hl_hue, 0.15f},
             {"record cl hue", d.m_warp_data->cl_hue, 0.3f},
             {"record range", d.m_warp_data->cl_hue_range, 0.1f},
             {"record hl hue", d.m_warp_data->hl_hue, 0.15f},
             {"cl1 hue", d.m_cl1_warp->get_hue(), 0.3f},
             {"cl2 hue", d.m_cl2_warp->get_hue(), 0.55f},
         }) {
        EXPECT_NEAR(got, want, 1e-6f) << what;
    }
    // Undo to the first item: the defaults again.
    e.r.undo();
    // The first item holds the default hue of 0. Its range is whatever the restored cl1 warp
    // reports.
    EXPECT_NEAR(e.r.m_ui.m_cl_hue, 0.0f, 1e-6f);
    EXPECT_NEAR(e.r.m_ui.m_cl_hue_range, d.m_cl1_warp->get_hue_range(), 1e-6f);
    EXPECT_NEAR(e.r.m_ui.get_color_transform()->m_cl_hue, 0.0f, 1e-6f);
}

// --- probe words ---------------------------------------------------------------------------

TEST(Probe, GridAnchorsAndQueries) {
    Editor e;
    // Anchors use the pointer's geometry, on the page that shows the grid.
    const glm::vec2 p = e.point_at(0, main_point);
    // A point anchor is the point's moved position in window pixels, rounded. It resolves only for
    // grids on the page shown, only for point indices inside the grid, and only for grid numbers 0
    // to 4.
    const auto at = e.r.locate("point:0:" + std::to_string(main_point));
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->first, static_cast<int>(std::lround(p.x)));
    EXPECT_EQ(at->second, static_cast<int>(std::lround(p.y)));
    // A grid anchor maps grid units through the slot: (0.5, 0.25) becomes (110 + 200, 60 + 100). A
    // field that is not a number gives nothing.
    EXPECT_EQ(e.r.locate("grid:0:0.5:0.25"), (std::pair{310, 160}));
    EXPECT_FALSE(e.r.locate("point:1:0").has_value()) << "grid 1 is not on the hue page";
    EXPECT_FALSE(e.r.locate("point:0:100000").has_value());
    EXPECT_FALSE(e.r.locate("point:5:0").has_value());
    EXPECT_FALSE(e.r.locate("grid:0:x:1").has_value());
    e.r.m_ui.m_grid_mode = 2;
    // On page 2 grid 4 uses the right slot, so (1, 1) becomes (320 + 190, 60 + 400).
    EXPECT_EQ(e.r.locate("grid:4:1:1"), (std::pair{510, 460}));
    EXPECT_EQ(e.r.locate("grid:3:0:0"), (std::pair{110, 60}));
    e.r.m_ui.m_grid_mode = 0;

    // Dragging through the anchor, then the queries.
    e.drag(p, p + glm::vec2(40, 0));
    // After one drag the history holds two items with the index on the second. Only the dragged
    // point reports as moved. Indices past the list, an unknown grid and a negative point all give
    // no answer.
    EXPECT_EQ(e.r.query("grid-mode"), "0");
    EXPECT_EQ(e.r.query("grid-kind"), "1");
    EXPECT_EQ(e.r.query("grid-size:1"), "8,8");
    EXPECT_EQ(e.r.query("history-count"), "2");
    EXPECT_EQ(e.r.query("history-index"), "1");
    EXPECT_EQ(e.r.query("history-label:0"), "Empty state");
    EXPECT_EQ(e.r.query("history-label:1"), "HUE/SAT Mouse Action");
    EXPECT_FALSE(e.r.query("history-label:2").has_value());
    EXPECT_EQ(e.r.query("point-moved:0:" + std::to_string(main_point)), "1");
    EXPECT_EQ(e.r.query("point-moved:1:" + std::to_string(luma_point)), "0");
    const glm::vec2 m = e.moved(0, main_point);
    // The query prints a point with four decimals, so the expected text is built with the same
    // format.
    char text[64];
    std::snprintf(text, sizeof text, "%.4f,%.4f", m.x, m.y);
    EXPECT_EQ(e.r.query("point:0:" + std::to_string(main_point)), text);
    EXPECT_EQ(e.r.query("warp-string:0"), e.r.m_remap_data->m_warp->save_to_string());
    EXPECT_FALSE(e.r.query("warp-string:9").has_value());
    EXPECT_FALSE(e.r.query("point:0:-1").has_value());
}

} // namespace
