// The grid panel's drawing: colour-space canvases, the distribution point overlay and the warp
// renderers, drawn into a headless GUI frame (no GL) whose draw list is inspected.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "color/color_transform.h"
#include "src/circular_warp.h"
#include "src/editor/color_dist_graph.h"
#include "src/editor/color_space_canvas.h"
#include "src/editor/warp_renderer.h"
#include "src/surface_warp.h"

namespace {

namespace color = fenk::color;

// One GUI frame with a borderless window over the whole display; the draw list of that window
// receives everything drawn between the constructor and the destructor.
class GuiFrame : public ::testing::Test {
protected:
    // Each TEST_F gets a fresh context and an open window, so each test's draw calls land in
    // m_list and nothing carries over between tests. Plain TEST cases skip this fixture and run
    // with no GUI context.
    void SetUp() override {
        IMGUI_CHECKVERSION();
        m_context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1600.0f, 1200.0f);
        // Null file names stop ImGui from reading or writing its settings and log files while the
        // tests run.
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        // The canvas meshes and point overlays can push a single draw list past the 65536 vertices
        // that 16-bit indices reach. With this flag ImGui splits the list into commands with
        // vertex offsets instead of failing.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the editor's GL renderer
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        // NewFrame expects a built font atlas. Building it here satisfies that, and the returned
        // pixels are never used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(io.DisplaySize);
        // The window sits at the origin, so the draw-list positions the tests compare are the same
        // as the window positions they pass in. NoBackground keeps the window from adding a
        // background rectangle, so the list holds no vertices until a test draws. The warp test's
        // doubling check depends on that.
        ImGui::Begin("Drawing", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
        m_list = ImGui::GetWindowDrawList();
    }

    // The frame is ended but never rendered, so the draw list can only be inspected in the test
    // body, before TearDown destroys the context.
    void TearDown() override {
        ImGui::End();
        ImGui::EndFrame();
        ImGui::DestroyContext(m_context);
    }

    // The list only grows during a frame, so tests read this count before and after a draw and use
    // the difference.
    int vertex_count() const { return m_list->VtxBuffer.Size; }

    // Colour of the first vertex at a window position (within a hundredth of a pixel).
    std::optional<ImU32> color_at(float x, float y, int from = 0) const {
        // A linear scan that returns the first vertex within 0.01 px on both axes. Passing the
        // count taken before a draw limits the search to that draw's vertices, so an earlier mesh
        // at the same point is ignored.
        for (int i = from; i < m_list->VtxBuffer.Size; ++i) {
            const ImDrawVert& v = m_list->VtxBuffer[i];
            if (std::fabs(v.pos.x - x) < 0.01f && std::fabs(v.pos.y - y) < 0.01f) {
                return v.col;
            }
        }
        return std::nullopt;
    }

    // Only positions are checked. Colours and texture coordinates are not.
    bool all_vertices_finite() const {
        for (const ImDrawVert& v : m_list->VtxBuffer) {
            if (!std::isfinite(v.pos.x) || !std::isfinite(v.pos.y)) {
                return false;
            }
        }
        return true;
    }

    // Mean position of the vertices from `from` on (the centre of one filled circle).
    ImVec2 centre_of(int from) const {
        // Averages every vertex from `from` to the end, so the caller must have drawn exactly one
        // circle since `from`, and at least one vertex. The overlay test asserts that before
        // calling. The vertices of a filled circle lie symmetrically round it, so their mean is
        // its centre.
        ImVec2 sum(0.0f, 0.0f);
        const int n = m_list->VtxBuffer.Size - from;
        for (int i = from; i < m_list->VtxBuffer.Size; ++i) {
            sum.x += m_list->VtxBuffer[i].pos.x;
            sum.y += m_list->VtxBuffer[i].pos.y;
        }
        return ImVec2(sum.x / static_cast<float>(n), sum.y / static_cast<float>(n));
    }

    ImGuiContext* m_context = nullptr;
    ImDrawList* m_list = nullptr;
};

// The defaults give slice hue 0, plane hue 0 and a band range of 0.25. The two trailing arguments
// are always false and 0.0f in these tests.
std::unique_ptr<color::color_transform> transform_of(color::color_space id, float cl_hue = 0.0f, float hl_hue = 0.0f,
                                                     float range = 0.25f) {
    return color::create_color_transform(id, cl_hue, hl_hue, range, false, 0.0f);
}

// ImGui's default packing puts red in the low byte, so k = 0, 1, 2, 3 reads red, green, blue and
// alpha.
int channel(ImU32 c, int k) {
    return static_cast<int>((c >> (8 * k)) & 0xFF);
}

// --- canvases ---------------------------------------------------------------------------------

TEST(CanvasCells, CountPerSide) {
    struct Case {
        float pixels;
        int cells;
    };
    // The cases fit one cell per six pixels, rounded up and clamped to [32, 96], and zero cells
    // for a non-positive or non-finite size. For example, 193 / 6 = 32.17 gives 33, 600 / 6 = 100
    // is cut to 96, and infinity gives 0 rather than 96.
    const Case cases[] = {
        {120.0f, 32},  // ceil(20) raised to 32
        {300.0f, 50},
        {600.0f, 96},  // ceil(100) limited to 96
        {192.0f, 32},  {193.0f, 33}, {576.0f, 96}, {1.0f, 32},
        {0.0f, 0},     {-40.0f, 0},  {NAN, 0},     {INFINITY, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zem::ColorSpaceCanvas::cell_count(c.pixels), c.cells) << c.pixels;
    }
}

using CanvasDraw = GuiFrame;

TEST_F(CanvasDraw, MeshHasOneGradientRectanglePerCell) {
    struct Case {
        float w, h;
        int nx, ny;
    };
    // 120 x 300 gives 32 x 50 cells, so 6400 vertices. A zero or negative side gives no cells, so
    // the count for that side is 0 and nothing is drawn.
    const Case cases[] = {{120, 300, 32, 50}, {600, 120, 96, 32}, {300, 300, 50, 50}, {0, 300, 0, 0}, {300, -1, 0, 0}};
    const auto t = transform_of(color::color_space::hsp);
    for (const auto& c : cases) {
        zem::HueColorSpaceCanvas hue;
        hue.init({20.0f, 30.0f}, {c.w, c.h});
        // The hue-shift indicator is turned off so that only mesh vertices are counted.
        hue.m_show_hue_shift = false;
        const int before = vertex_count();
        hue.draw_default(*t, false, false, {1.0f, 1.0f, 1.0f, 1.0f});
        // Each cell is one multi-coloured filled rectangle, which ImGui emits as four vertices.
        EXPECT_EQ(vertex_count() - before, 4 * c.nx * c.ny) << c.w << "x" << c.h;
        if (c.nx > 0) {
            // The mesh covers the canvas exactly.
            EXPECT_TRUE(color_at(20.0f, 30.0f, before).has_value());
            EXPECT_TRUE(color_at(20.0f + c.w, 30.0f + c.h, before).has_value());
        }
    }
    EXPECT_TRUE(all_vertices_finite());
}

TEST_F(CanvasDraw, FullDesaturationPaintsTheWheelInGreysOfItsLuma) {
    // The cast walks colour-space ids 0 to 8. Every canvas vertex must come out grey in every
    // space.
    for (int id = 0; id <= 8; ++id) {
        const auto t = transform_of(static_cast<color::color_space>(id));
        for (const float desaturate : {1.0f, 3.0f}) {  // above 1 acts as 1
            zem::HueColorSpaceCanvas hue;
            hue.init({0.0f, 0.0f}, {240.0f, 240.0f});
            hue.m_show_hue_shift = false;
            hue.m_desaturate = desaturate;
            const int before = vertex_count();
            hue.draw_default(*t, false, false, {1.0f, 1.0f, 1.0f, 1.0f});
            // distinct_greys counts vertices whose grey differs from the first vertex's grey, not
            // distinct values. Any non-zero count shows the luma is not flat.
            int distinct_greys = 0;
            int first_grey = -1;
            for (int i = before; i < vertex_count(); ++i) {
                const ImU32 c = m_list->VtxBuffer[i].col;
                ASSERT_EQ(channel(c, 0), channel(c, 1)) << "space " << id << " vertex " << i;
                ASSERT_EQ(channel(c, 1), channel(c, 2)) << "space " << id << " vertex " << i;
                if (first_grey < 0) {
                    first_grey = channel(c, 0);
                } else if (channel(c, 0) != first_grey) {
                    ++distinct_greys;
                }
            }
            EXPECT_GT(distinct_greys, 0) << "space " << id;  // the luma varies around the wheel
            // The corner (0, 0) is the luma of the wheel's colour there.
            const glm::vec3 rgb = zem::ColorSpaceCanvas::wheel_color(*t, 0.0f, 0.0f);
            // These are the Rec. 601 luma weights. The expected grey is clamped to [0, 1] and
            // truncated by the cast, and the tolerance of 1 absorbs the canvas's own rounding.
            const float luma = std::clamp(0.299f * rgb.r + 0.587f * rgb.g + 0.114f * rgb.b, 0.0f, 1.0f);
            EXPECT_NEAR(channel(m_list->VtxBuffer[before].col, 0), static_cast<int>(luma * 255.0f), 1) << id;
        }
    }
    // Without desaturation the wheel is coloured.
    const auto t = transform_of(color::color_space::hsv);
    zem::HueColorSpaceCanvas hue;
    hue.init({0.0f, 0.0f}, {240.0f, 240.0f});
    const int before = vertex_count();
    hue.draw_default(*t, false, false, {1.0f, 1.0f, 1.0f, 1.0f});
    // cell_count(240) is 40, so cells are 6 px and y = 120 falls exactly on the boundary after row
    // 20. Because of that, a vertex is guaranteed to sit at this point.
    const ImU32 c = *color_at(240.0f, 120.0f, before);  // right edge, centre row: full red in HSV
    EXPECT_NE(channel(c, 0), channel(c, 1));
}

TEST_F(CanvasDraw, HighlightLowersTheCanvasAlpha) {
    const auto t = transform_of(color::color_space::hsp);
    for (const bool highlight : {false, true}) {
        zem::ClColorSpaceCanvas cl;
        cl.init({0.0f, 0.0f}, {200.0f, 200.0f});
        const int before = vertex_count();
        cl.draw_default(*t, false, highlight, {1.0f, 1.0f, 1.0f, 1.0f});
        // Channel 3 is alpha. A highlighted canvas is drawn at 173 of 255, about 68 % opacity.
        EXPECT_EQ(channel(m_list->VtxBuffer[before].col, 3), highlight ? 173 : 255);
    }
}

TEST_F(CanvasDraw, SliceShowsTheSliceHueLeftAndItsOppositeRight) {
    // HSV keeps the corner colours exact: red 0, chartreuse 0.25, cyan 0.5, violet 0.75.
    struct Case {
        bool plane;  // the hue/luminosity canvas (plane hue) instead of the slice canvas
        float cl_hue, hl_hue;
        bool second;
        float hue;                          // expected hue of the canvas
        int left[3], right[3];              // top-left and top-right corners
    };
    // The canvas hue is cl_hue for the slice canvas and hl_hue for the plane canvas, plus a
    // quarter turn when `second` is set. For example, hl_hue 0.5 with second gives 0.75, violet on
    // the left, and its opposite 0.25, chartreuse, on the right.
    const Case cases[] = {
        {false, 0.0f, 0.6f, false, 0.0f, {255, 0, 0}, {0, 255, 255}},
        {false, 0.0f, 0.6f, true, 0.25f, {127, 255, 0}, {127, 0, 255}},
        {false, 0.5f, 0.0f, false, 0.5f, {0, 255, 255}, {255, 0, 0}},
        {true, 0.6f, 0.0f, false, 0.0f, {255, 0, 0}, {0, 255, 255}},
        {true, 0.6f, 0.5f, true, 0.75f, {127, 0, 255}, {127, 255, 0}},
    };
    const float w = 300.0f;
    const float h = 180.0f;
    for (const auto& c : cases) {
        const auto t = transform_of(color::color_space::hsv, c.cl_hue, c.hl_hue);
        std::unique_ptr<zem::ClColorSpaceCanvas> canvas =
            c.plane ? std::make_unique<zem::HlColorSpaceCanvas>() : std::make_unique<zem::ClColorSpaceCanvas>();
        canvas->init({10.0f, 10.0f}, {w, h});
        EXPECT_EQ(canvas->m_kind, c.plane ? 2 : 1);
        const int before = vertex_count();
        canvas->draw_default(*t, c.second, false, {1.0f, 1.0f, 1.0f, 1.0f});
        // current_hue is read after drawing and reflects the `second` flag passed to that draw.
        EXPECT_FLOAT_EQ(canvas->current_hue(), c.hue);
        const ImU32 left = *color_at(10.0f, 10.0f, before);
        const ImU32 right = *color_at(10.0f + w, 10.0f, before);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(channel(left, k), c.left[k], 1) << c.hue << " channel " << k;
            EXPECT_NEAR(channel(right, k), c.right[k], 1) << c.hue << " channel " << k;
        }
        // The centre column is grey, the bottom black, saturation falls toward the middle.
        const ImU32 centre = *color_at(10.0f + w / 2.0f, 10.0f, before);
        EXPECT_EQ(channel(centre, 0), channel(centre, 1));
        EXPECT_EQ(channel(centre, 1), channel(centre, 2));
        const ImU32 bottom = *color_at(10.0f, 10.0f + h, before);
        // Masking off the alpha byte leaves red, green and blue, which must all be zero on the
        // bottom row.
        EXPECT_EQ(bottom & 0x00FFFFFFu, 0u);
        // slice_color is sampled a quarter of the way across the top row. A max-minus-min spread
        // of 0.5 there means saturation falls linearly from full at the edge to zero at the centre
        // column.
        const glm::vec3 quarter = zem::ColorSpaceCanvas::slice_color(*t, c.hue, 0.25f, 0.0f);
        const float span = std::max({quarter.r, quarter.g, quarter.b}) - std::min({quarter.r, quarter.g, quarter.b});
        EXPECT_NEAR(span, 0.5f, 0.01f);  // half saturation a quarter of the way in
    }
}

TEST_F(CanvasDraw, HueShiftIndicatorIsTenDashesFromTheCentre) {
    const auto t = transform_of(color::color_space::hsp);
    zem::HueColorSpaceCanvas hue;
    hue.init({100.0f, 100.0f}, {200.0f, 200.0f});
    hue.draw_default(*t, false, false, {1.0f, 1.0f, 1.0f, 1.0f});
    // The indicator starts at the canvas centre: position 100 plus half of the 200 px size on each
    // axis.
    EXPECT_EQ(hue.m_shift_from, glm::vec2(200.0f, 200.0f));
    // The expected end point maps 0.935 through (2 * 0.935 - 1) * pi = 0.87 pi radians. It lies on
    // a circle whose radius is half the canvas width, 100 px, around the centre (200, 200).
    const float a = (0.935f * 2.0f - 1.0f) * color::pi;
    EXPECT_NEAR(hue.m_shift_to.x, 100.0f + std::cos(a) * 100.0f + 100.0f, 1e-3f);
    EXPECT_NEAR(hue.m_shift_to.y, 100.0f + std::sin(a) * 100.0f + 100.0f, 1e-3f);
    const int with_indicator = vertex_count();
    hue.m_show_hue_shift = false;
    hue.draw_default(*t, false, false, {1.0f, 1.0f, 1.0f, 1.0f});
    // Drawing again with the indicator off isolates the mesh's vertex count. The difference from
    // the first draw is the indicator alone.
    const int mesh = vertex_count() - with_indicator;
    const int before_line = vertex_count();
    // An ImGui line's vertex count depends on its thickness and anti-aliasing, not its length. A
    // throwaway line of thickness 3.5 therefore measures the cost of one dash, provided the dashes
    // use the same thickness.
    m_list->AddLine(ImVec2(0.0f, 0.0f), ImVec2(5.0f, 5.0f), IM_COL32_WHITE, 3.5f);
    const int per_line = vertex_count() - before_line;
    EXPECT_EQ(with_indicator - mesh, 10 * per_line);  // ten dashes
}

// --- distribution overlay ---------------------------------------------------------------------

// The second plane of a page lies a quarter turn on from the first, round the hue circle.
TEST(DistGraph, TheSecondPlaneHueWrapsRoundTheCircle) {
    zem::ClColorDistGraph cl;
    zem::HlColorDistGraph hl;
    // Both graph kinds are queried through the base pointer, and both are fed the same m_hue.
    const zem::ColorDistGraph* graphs[] = {&cl, &hl};
    for (const zem::ColorDistGraph* graph : graphs) {
        // 0.9 + 0.25 = 1.15 wraps to 0.15. Then 0.75 + 0.25 = 1.0 must wrap to exactly 0, not stay
        // at 1.
        cl.m_hue = hl.m_hue = 0.9f;
        EXPECT_NEAR(graph->plane_hue(true), 0.15f, 1e-6f);
        cl.m_hue = hl.m_hue = 0.75f;
        EXPECT_FLOAT_EQ(graph->plane_hue(true), 0.0f) << "a whole turn is hue 0, not 1";
    }
}

TEST(DistGraph, OverlayStep) {
    struct Case {
        int w, h, step;
    };
    // The cases fit a step of about sqrt(w * h / 24000), rounded down and at least 1. For 1920 *
    // 1080 / 24000 = 86.4, the root 9.3 gives 9. For 310 * 310 the root is just over 2, and for
    // 155 * 155 it is just over 1. An empty image still steps by 1.
    const Case cases[] = {{200, 120, 1}, {1920, 1080, 9}, {155, 155, 1}, {310, 310, 2}, {0, 0, 1}, {1, 100000, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(zem::ColorDistGraph::overlay_step(c.w, c.h), c.step) << c.w << "x" << c.h;
    }
}

TEST(DistGraph, SlicePositions) {
    // Slice hue 0 (red) with a band of 0.1; the second plane turns it a quarter.
    const auto t = transform_of(color::color_space::hsv, 0.0f, 0.0f, 0.1f);
    zem::ClColorDistGraph cl;
    struct Case {
        glm::vec3 rgb;
        bool second;
        std::optional<glm::vec2> at;  // none: skipped
    };
    // Plane y is 0 at full value. That is why pure colours land on the top row and mid-grey lands
    // at y = 0.5.
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f}, false, glm::vec2(0.5f, 0.5f)},   // grey: the centre column
        {{0.5f, 0.5f, 0.5f}, true, glm::vec2(0.5f, 0.5f)},
        {{1.0f, 0.0f, 0.0f}, false, glm::vec2(0.0f, 0.0f)},   // the slice hue: left
        {{0.0f, 1.0f, 1.0f}, false, glm::vec2(1.0f, 0.0f)},   // its opposite: right
        {{0.5f, 1.0f, 0.0f}, false, std::nullopt},            // outside both bands
        {{0.5f, 1.0f, 0.0f}, true, glm::vec2(0.0f, 0.0f)},    // inside the turned slice
        {{1.0f, 0.0f, 0.0f}, true, std::nullopt},
        {{INFINITY, 0.0f, 0.0f}, false, std::nullopt},        // not finite
        {{NAN, 0.2f, 0.2f}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // -1 lies outside the plane, so a call that reported a position without writing one would
        // fail the checks.
        glm::vec2 p(-1.0f);
        const bool drawn = cl.plane_position(*t, c.rgb, c.second, p);
        ASSERT_EQ(drawn, c.at.has_value()) << c.rgb.r << "," << c.rgb.g << "," << c.rgb.b << " second " << c.second;
        if (drawn) {
            EXPECT_NEAR(p.x, c.at->x, 1e-5f);
            EXPECT_NEAR(p.y, c.at->y, 1e-5f);
        }
    }
    zem::HueColorDistGraph hue;
    zem::HlColorDistGraph hl;
    glm::vec2 p;
    EXPECT_FALSE(hue.plane_position(*t, {NAN, 0.2f, 0.2f}, false, p));
    // The hue and plane graphs also refuse a colour with a NaN channel.
    EXPECT_FALSE(hl.plane_position(*t, {NAN, 0.2f, 0.2f}, false, p));
}

using Overlay = GuiFrame;

// Fills a row-major RGBA float buffer of w * h * 4 values with one colour and alpha 1. The size_t
// casts keep the product from overflowing int.
std::vector<float> solid_image(int w, int h, glm::vec3 c) {
    std::vector<float> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = c.r;
        px[i + 1] = c.g;
        px[i + 2] = c.b;
        px[i + 3] = 1.0f;
    }
    return px;
}

TEST_F(Overlay, GreyPlotsOnTheSliceCentreColumn) {
    const auto t = transform_of(color::color_space::hsp);
    zem::ClColorDistGraph cl;
    // The size given to create does not set the plotted position. The expected centre below
    // follows the viewport size instead.
    cl.create({0.0f, 0.0f}, {100.0f, 100.0f});
    cl.set_viewport({10.0f, 20.0f}, {5.0f, 0.0f}, {200.0f, 100.0f});
    const auto px = solid_image(1, 1, {0.5f, 0.5f, 0.5f});
    const int before = vertex_count();
    cl.draw_points_overlay(px, 1, 1, *t, false, false, 0);
    ASSERT_GT(vertex_count(), before);
    const ImVec2 c = centre_of(before);
    // Grey sits at plane (0.5, 0.5). x = 10 + 5 + 0.5 * 200 = 115 and y = 20 + 0.5 * 100 = 70, so
    // the viewport position plus its offset is the origin and the viewport size scales the plane.
    EXPECT_NEAR(c.x, 15.0f + 100.0f, 0.01f);
    EXPECT_NEAR(c.y, 20.0f + 100.0f * 0.5f, 0.01f);
    // The dot is white with alpha int(0.1 * 255) = 25.
    EXPECT_EQ(m_list->VtxBuffer[before].col, IM_COL32(255, 255, 255, static_cast<int>(0.1f * 255.0f)));
}

TEST_F(Overlay, SkippedPixelsDrawNothing) {
    const auto t = transform_of(color::color_space::hsv, 0.0f, 0.0f, 0.1f);
    zem::ClColorDistGraph cl;
    cl.set_viewport({0.0f, 0.0f}, {0.0f, 0.0f}, {200.0f, 100.0f});
    // Outside both bands, and two colours whose plane position is not finite.
    const glm::vec3 skipped[] = {{0.5f, 1.0f, 0.0f}, {INFINITY, 0.0f, 0.0f}, {NAN, 0.0f, 0.0f}};
    for (const glm::vec3 rgb : skipped) {
        const auto px = solid_image(4, 3, rgb);
        const int before = vertex_count();
        // Each image is uniform, so every pixel is skipped and the draw adds no vertex, whichever
        // of the three flags are set.
        cl.draw_points_overlay(px, 4, 3, *t, false, true, 10);
        EXPECT_EQ(vertex_count(), before) << rgb.r << "," << rgb.g << "," << rgb.b;
    }
    EXPECT_TRUE(all_vertices_finite());
}

TEST_F(Overlay, GuardsDrawNothing) {
    const auto t = transform_of(color::color_space::hsp);
    const auto px = solid_image(4, 4, {0.8f, 0.2f, 0.1f});
    struct Case {
        const char* what;
        bool enabled;
        glm::vec2 size;
        int w, h;
        std::size_t floats;
    };
    // Each case breaks one precondition: the graph is disabled, the viewport has a zero or
    // negative side, the width is zero, or the float count is below w * h * 4. A 4 x 4 image needs
    // 64 floats, and 63 or 0 are given.
    const Case cases[] = {
        {"disabled", false, {100, 100}, 4, 4, px.size()},
        {"no size", true, {0, 100}, 4, 4, px.size()},
        {"negative size", true, {100, -5}, 4, 4, px.size()},
        {"no width", true, {100, 100}, 0, 4, px.size()},
        {"too few floats", true, {100, 100}, 4, 4, px.size() - 1},
        {"no pixels", true, {100, 100}, 4, 4, 0},
    };
    for (const auto& c : cases) {
        zem::HueColorDistGraph hue;
        hue.m_enabled = c.enabled;
        hue.set_viewport({0.0f, 0.0f}, {0.0f, 0.0f}, c.size);
        const int before = vertex_count();
        // The span is cut to c.floats values, while w and h still claim the full 4 x 4 image.
        hue.draw_points_overlay(std::span<const float>(px.data(), c.floats), c.w, c.h, *t, false, false, 0);
        EXPECT_EQ(vertex_count(), before) << c.what;
    }
}

TEST_F(Overlay, SamplesAboutTwentyFourThousandPixels) {
    const auto t = transform_of(color::color_space::hsp);
    zem::HueColorDistGraph hue;
    hue.set_viewport({0.0f, 0.0f}, {0.0f, 0.0f}, {300.0f, 300.0f});
    const auto one = solid_image(1, 1, {0.8f, 0.2f, 0.1f});
    int before = vertex_count();
    hue.draw_points_overlay(one, 1, 1, *t, false, false, 0);
    // Every dot of the same colour costs the same number of vertices, so a one-pixel image
    // measures that cost.
    const int per_dot = vertex_count() - before;
    ASSERT_GT(per_dot, 0);
    struct Case {
        int w, h, dots;
    };
    // 200 x 120 has step 1, so all 24000 pixels are plotted. 1920 x 1080 has step 9, giving
    // ceil(1920 / 9) = 214 columns by ceil(1080 / 9) = 120 rows, which is 25680 dots.
    const Case cases[] = {{200, 120, 200 * 120}, {1920, 1080, 214 * 120}};
    for (const auto& c : cases) {
        const auto px = solid_image(c.w, c.h, {0.8f, 0.2f, 0.1f});
        before = vertex_count();
        hue.draw_points_overlay(px, c.w, c.h, *t, false, false, 0);
        EXPECT_EQ((vertex_count() - before) / per_dot, c.dots) << c.w << "x" << c.h;
        // A zero remainder shows that only whole dots were added.
        EXPECT_EQ((vertex_count() - before) % per_dot, 0);
    }
}

// --- warp renderers ---------------------------------------------------------------------------

constexpr float scale = 1.5f;
// These are the expected fills of pinned, selected and plain points in the cases below.
const glm::vec4 blue(0.0f, 0.8f, 1.0f, 1.0f);
const glm::vec4 red(0.9f, 0.2f, 0.2f, 1.0f);
const glm::vec4 white(1.0f, 1.0f, 1.0f, 1.0f);

// create(w, h) takes cells per side. The point grid is (w + 1) x (h + 1), numbered row by row, so
// a 2 x 2 grid has nine points and point 4 is the centre.
std::shared_ptr<zem::SurfaceWarp> surface_grid(int w, int h) {
    auto warp = std::make_shared<zem::SurfaceWarp>();
    warp->create(w, h);
    return warp;
}

// A renderer over a 400 x 400 grid area at (110, 60).
template <class Renderer>
std::unique_ptr<Renderer> renderer_of(std::shared_ptr<zem::WarpBase> warp) {
    auto r = std::make_unique<Renderer>(std::move(warp));
    // The grid area starts at the position plus the margin, 100 + 10 and 50 + 10. Its size is 420
    // minus both margins, so grid coordinate g lands on screen at (110, 60) + g * 400.
    r->init({100.0f, 50.0f}, {0.0f, 0.0f}, {420.0f, 420.0f}, {420.0f, 420.0f}, 10.0f);
    return r;
}

TEST(WarpRenderer, PointsByPinSelectionAndHover) {
    // A 2 x 2 grid: the corners are pinned, point 4 (the centre) is not.
    struct Case {
        const char* what;
        int point;
        bool select;
        bool hover;
        bool show_hover;
        glm::vec4 fill;
        // The outline is always two units larger than its fill. A pinned or selected point uses 11
        // units and a plain one uses 6.
        float fill_units;     // radius in 0.7 * scale
        float outline_units;
        bool grown;
    };
    const Case cases[] = {
        {"pinned at rest", 0, false, false, true, blue, 11.0f, 13.0f, false},
        {"selected and pinned", 0, true, false, true, red, 11.0f, 13.0f, false},
        {"plain", 4, false, false, true, white, 6.0f, 8.0f, false},
        {"selected", 4, true, false, true, red, 11.0f, 13.0f, false},
        {"hovered", 4, false, true, true, white, 6.0f, 8.0f, true},
        {"hovered, hover off", 4, false, true, false, white, 6.0f, 8.0f, false},
    };
    for (const auto& c : cases) {
        auto warp = surface_grid(2, 2);
        const auto& pts = warp->get_points();
        const glm::vec2 at(pts[c.point].dst_x, pts[c.point].dst_y);
        if (c.select) {
            warp->select_point(at);
        }
        auto r = renderer_of<zem::SurfaceWarpRenderer>(warp);
        r->m_show_hover = c.show_hover;
        // set_cursor takes screen coordinates. Adding the 10 px margin and at * 400 to the
        // position puts the cursor exactly on the point, while (0, 0) lies outside the grid area.
        r->set_cursor(c.hover ? r->position() + glm::vec2(10.0f) + at * 400.0f : glm::vec2(0.0f, 0.0f));
        r->build_geometry(scale, true);
        const auto& front = r->geometry().front_circles;
        const std::size_t n = pts.size();
        // The front list holds n outlines, then n fills, then the two circles of the pointer
        // marker. m_show_cursor is left at its default, and the count needs the marker in every
        // case.
        ASSERT_EQ(front.size(), 2 * n + 2) << c.what;  // outlines, fills, pointer marker
        const auto& outline = front[static_cast<std::size_t>(c.point)];
        const auto& fill = front[n + static_cast<std::size_t>(c.point)];
        // Hovering adds 2.8 * scale to both radii, and only when m_show_hover is set.
        const float grow = c.grown ? 2.8f * scale : 0.0f;
        EXPECT_EQ(fill.color, c.fill) << c.what;
        EXPECT_FLOAT_EQ(fill.radius, 0.7f * c.fill_units * scale + grow) << c.what;
        EXPECT_FLOAT_EQ(outline.radius, 0.7f * c.outline_units * scale + grow) << c.what;
        EXPECT_EQ(outline.color, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
        EXPECT_EQ(fill.center, glm::vec2(110.0f, 60.0f) + at * 400.0f) << c.what;
        EXPECT_TRUE(r->geometry().lines.empty()) << c.what;  // nothing displaced
    }
}

TEST(WarpRenderer, PointerMarkerFollowsTheFlags) {
    struct Case {
        bool hover, cursor;
        bool marker;
    };
    const Case cases[] = {{true, true, true}, {true, false, true}, {false, true, true}, {false, false, false}};
    for (const auto& c : cases) {
        auto warp = surface_grid(2, 2);
        auto r = renderer_of<zem::SurfaceWarpRenderer>(warp);
        r->m_show_hover = c.hover;
        r->m_show_cursor = c.cursor;
        // position + 210 is the margin plus half of 400, so the cursor is on grid point (0.5,
        // 0.5), the centre point 4. That is screen (310, 260).
        r->set_cursor(r->position() + glm::vec2(10.0f + 200.0f));  // on point 4
        r->build_geometry(scale, false);
        const auto& front = r->geometry().front_circles;
        const std::size_t n = warp->get_point_num();
        // The marker appears if either flag is set. It only disappears with both off.
        ASSERT_EQ(front.size(), 2 * n + (c.marker ? 2 : 0)) << c.hover << c.cursor;
        if (c.marker) {
            EXPECT_EQ(front[2 * n].center, glm::vec2(310.0f, 260.0f));
            EXPECT_FLOAT_EQ(front[2 * n].radius, 0.7f * 12.0f * scale);
            EXPECT_EQ(front[2 * n + 1].color, glm::vec4(1.0f, 0.0f, 0.2f, 1.0f));
            EXPECT_FLOAT_EQ(front[2 * n + 1].radius, 0.7f * 10.0f * scale);
        }
        // No hover growth without the hover flag.
        EXPECT_FLOAT_EQ(front[n + 4].radius, 0.7f * 6.0f * scale + (c.hover ? 2.8f * scale : 0.0f));
    }
}

TEST(WarpRenderer, DisplacementLinesAndArrows) {
    // A 1 x 1 grid whose four (pinned) corners all move right by `shift`: every colour in the
    // square moves by the same amount.
    struct Case {
        float shift;
        bool hide_arrow;
        bool arrow;
    };
    const Case cases[] = {{0.0f, false, false}, {0.01f, false, false}, {0.019f, false, false},
                          {0.021f, false, true}, {0.1f, false, true},   {0.1f, true, false}};
    for (const auto& c : cases) {
        auto warp = surface_grid(1, 1);
        auto pts = warp->get_points();
        for (auto& p : pts) {
            // Moving all four pinned corners by the same amount translates the whole square, so
            // the colour under any cursor moves by `shift`.
            p.dst_x += c.shift;
        }
        warp->set_points(pts);
        auto r = renderer_of<zem::SurfaceWarpRenderer>(warp);
        r->m_hide_arrow = c.hide_arrow;
        r->set_cursor(r->position() + glm::vec2(10.0f) + glm::vec2(0.4f, 0.5f) * 400.0f);
        r->build_geometry(scale, true);
        const auto& geo = r->geometry();
        // There is one line per displaced point, from rest to its current place. There are four
        // when shift is positive and none at zero.
        EXPECT_EQ(geo.lines.size(), c.shift > 0.0f ? 4u : 0u) << c.shift;
        // The cases place the arrow threshold between 0.019 and 0.021 grid units, about 7.6 to 8.4
        // px. m_hide_arrow suppresses the arrow even above it.
        ASSERT_EQ(geo.arrows.size(), c.arrow ? 1u : 0u) << c.shift << " hidden " << c.hide_arrow;
        if (c.arrow) {
            const auto& a = geo.arrows[0];
            // The arrow starts at the cursor, 110 + 0.4 * 400 = 270, and ends where that colour
            // now sits, 110 + (0.4 + shift) * 400. At shift 0.1 the end is x = 310, and y = 60 +
            // 0.5 * 400 = 260.
            EXPECT_NEAR(a.from.x, 110.0f + 160.0f, 1e-3f);
            EXPECT_NEAR(a.to.x, 110.0f + (0.4f + c.shift) * 400.0f, 1e-2f);
            EXPECT_NEAR(a.to.y, 260.0f, 1e-3f);
            // The head's base lies 0.02 grid units behind the tip, 0.01 to each side.
            EXPECT_NEAR(a.base_a.x, a.to.x - 8.0f, 1e-2f);
            EXPECT_NEAR(std::fabs(a.base_a.y - a.base_b.y), 8.0f, 1e-2f);
            EXPECT_EQ(a.color, glm::vec4(1.0f, 1.0f, 1.0f, 1.0f));
            EXPECT_FLOAT_EQ(a.thickness, 2.0f * scale);
        }
    }
}

TEST(WarpRenderer, NoArrowBeyondTheCircularGrid) {
    auto warp = std::make_shared<zem::CircularWarp>();
    warp->create();
    // The rotation displaces the circular grid's points, so every cursor position below has moved
    // colours to point at.
    warp->rotate(0.3f, false, false);
    struct Case {
        glm::vec2 grid;
        bool arrow;
    };
    // (0.9435, 0.6837): radius 0.48 between two spokes, outside the octagon of the outer ring.
    const Case cases[] = {{{0.75f, 0.5f}, true},       {{0.5f, 0.05f}, true},     {{0.03f, 0.03f}, false},
                          {{0.9435f, 0.6837f}, false}, {{0.99f, 0.99f}, false}};
    for (const auto& c : cases) {
        auto r = renderer_of<zem::CircularWarpRenderer>(warp);
        r->set_cursor(r->position() + glm::vec2(10.0f) + c.grid * 400.0f);
        r->build_geometry(scale, false);
        ASSERT_EQ(r->geometry().arrows.size(), c.arrow ? 1u : 0u) << c.grid.x << "," << c.grid.y;
        if (c.arrow) {
            // Circular-grid arrows are black and scale thick, where surface-grid arrows are white
            // and 2 * scale thick.
            EXPECT_EQ(r->geometry().arrows[0].color, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
            EXPECT_FLOAT_EQ(r->geometry().arrows[0].thickness, scale);
        }
        EXPECT_FALSE(r->geometry().lines.empty());  // the rotated points show where they came from
    }
}

TEST(WarpRenderer, GridLinesByKind) {
    struct Case {
        const char* what;
        std::shared_ptr<zem::WarpBase> warp;
        std::size_t polylines;
        std::size_t points;
        glm::vec4 first_row, last_row, column;
    };
    const glm::vec4 g(0.9f, 0.9f, 0.9f, 1.0f);
    auto circular = std::make_shared<zem::CircularWarp>();
    circular->create(6, 8);
    auto cl = std::make_shared<zem::ClSurfaceWarp>(0);
    cl->create(4, 2);
    auto hl = std::make_shared<zem::HlSurfaceWarp>(1);
    hl->create(2, 4);
    // The polylines come as rows first, then columns. A w x h surface gives h + 1 rows of w + 1
    // points and w + 1 columns of h + 1 points. For 3 x 2 that is 3 rows of 4 and 4 columns of 3.
    const Case cases[] = {
        // 5 rings of 9 points (closed), 8 spokes of 6 points.
        {"circular", circular, 5 + 8, 5 * 9 + 8 * 6, g, g, g},
        {"main 3x2", surface_grid(3, 2), 3 + 4, 3 * 4 + 4 * 3, g, g, g},
        {"slice 4x2", cl, 3 + 5, 3 * 5 + 5 * 3, {0.1f, 0.1f, 0.1f, 1.0f}, {0.4f, 0.4f, 0.4f, 1.0f},
         {0.1f, 0.1f, 0.1f, 1.0f}},
        {"plane 2x4", hl, 5 + 3, 5 * 3 + 3 * 5, {0.1f, 0.1f, 0.1f, 1.0f}, {0.4f, 0.4f, 0.4f, 1.0f},
         {0.1f, 0.1f, 0.1f, 1.0f}},
    };
    for (const auto& c : cases) {
        auto r = renderer_of<zem::SurfaceWarpRenderer>(c.warp);
        // With the cursor and hover display off, no pointer marker or hover growth mixes into the
        // geometry.
        r->m_show_cursor = false;
        r->m_show_hover = false;
        r->build_geometry(scale, true);
        const auto& geo = r->geometry();
        ASSERT_EQ(geo.polylines.size(), c.polylines) << c.what;
        EXPECT_EQ(geo.points.size(), c.points) << c.what;
        for (const auto& line : geo.polylines) {
            EXPECT_TRUE(line.segments);
            EXPECT_FLOAT_EQ(line.thickness, 2.0f * scale);
        }
        if (c.warp->get_type() != zem::WarpType::Circular) {
            int w = 0;
            int h = 0;
            c.warp->get_size(w, h);
            // Index 0 is the first row and index h is the last row, since rows run 0 to h. back()
            // is the last column. The slice and plane grids shade rows from 0.1 to 0.4, while the
            // main grid is a uniform 0.9.
            EXPECT_EQ(geo.polylines[0].color, c.first_row) << c.what;
            for (int k = 0; k < 4; ++k) {
                EXPECT_NEAR(geo.polylines[static_cast<std::size_t>(h)].color[k], c.last_row[k], 1e-6f) << c.what;
            }
            EXPECT_EQ(geo.polylines.back().color, c.column) << c.what;
        } else {
            // A ring closes on its first point.
            const auto& ring = geo.polylines[0];
            // A ring's first and last stored points are equal, which is why each of the five rings
            // carries nine points.
            EXPECT_EQ(geo.points[static_cast<std::size_t>(ring.first)],
                      geo.points[static_cast<std::size_t>(ring.first + ring.count - 1)]);
        }
        // Two rest markers per point, drawn behind.
        EXPECT_EQ(geo.back_circles.size(), 2 * c.warp->get_point_num()) << c.what;
    }
}

TEST(WarpRenderer, RubberBandWhileARectangleIsOpen) {
    auto warp = surface_grid(2, 2);
    auto r = renderer_of<zem::SurfaceWarpRenderer>(warp);
    // mouse_down takes grid coordinates. Pressing on empty grid opens the selection rectangle,
    // whose far corner then follows the renderer's cursor.
    warp->mouse_down({0.2f, 0.3f}, zem::button_left, 0);  // off every point: opens a rubber band
    ASSERT_TRUE(warp->get_selection_rect().active);
    r->set_cursor(r->position() + glm::vec2(10.0f) + glm::vec2(0.7f, 0.6f) * 400.0f);
    r->build_geometry(scale, true);
    const auto& geo = r->geometry();
    // The band is appended after the grid lines and is the only polyline here drawn with segments
    // false.
    const auto& band = geo.polylines.back();
    ASSERT_EQ(band.count, 5);
    EXPECT_FALSE(band.segments);
    const glm::vec2* p = geo.points.data() + band.first;
    // The corners are (110 + 0.2 * 400, 60 + 0.3 * 400) = (190, 180) and (110 + 0.7 * 400, 60 +
    // 0.6 * 400) = (390, 300). The fifth point repeats the first to close the band.
    const glm::vec2 expected[] = {{190, 180}, {390, 180}, {390, 300}, {190, 300}, {190, 180}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(p[i].x, expected[i].x, 1e-3f) << i;
        EXPECT_NEAR(p[i].y, expected[i].y, 1e-3f) << i;
    }
}

TEST(WarpRenderer, ToGridOfTheCorners) {
    struct Case {
        bool circular;
        glm::vec2 offset, size;
        float margin;
    };
    const Case cases[] = {
        {false, {7.0f, 3.0f}, {300.0f, 200.0f}, 10.0f},
        {false, {0.0f, 0.0f}, {420.0f, 420.0f}, 10.0f},
        {true, {7.0f, 3.0f}, {300.0f, 200.0f}, 10.0f},  // the circular grid has no offset
        {true, {0.0f, 0.0f}, {64.0f, 64.0f}, 0.0f},
    };
    // The same surface warp serves both renderer kinds. Only the renderer's handling of the offset
    // differs.
    auto warp = surface_grid(2, 2);
    for (const auto& c : cases) {
        std::unique_ptr<zem::WarpRendererBase> r;
        if (c.circular) {
            r = std::make_unique<zem::CircularWarpRenderer>(warp);
        } else {
            r = std::make_unique<zem::SurfaceWarpRenderer>(warp);
        }
        r->init({40.0f, 30.0f}, c.offset, c.size, c.size, c.margin);
        const glm::vec2 off = c.circular ? glm::vec2(0.0f) : c.offset;
        // Grid (0, 0) sits one margin inside the area and (1, 1) one margin short of its far side,
        // each axis scaled on its own. For the 300 x 200 case with offset (7, 3), that is (17, 13)
        // and (297, 203).
        const glm::vec2 top_left = glm::vec2(c.margin) + off;
        const glm::vec2 bottom_right = c.size - glm::vec2(c.margin) + off;
        EXPECT_NEAR(r->to_grid(top_left).x, 0.0f, 1e-6f);
        EXPECT_NEAR(r->to_grid(top_left).y, 0.0f, 1e-6f);
        EXPECT_NEAR(r->to_grid(bottom_right).x, 1.0f, 1e-6f);
        EXPECT_NEAR(r->to_grid(bottom_right).y, 1.0f, 1e-6f);
        EXPECT_FLOAT_EQ(r->to_grid_x(bottom_right.x), r->to_grid(bottom_right).x);
        // set_cursor answers relative to the position, which to_grid takes.
        EXPECT_EQ(r->set_cursor(glm::vec2(40.0f, 30.0f) + top_left), top_left);
        EXPECT_EQ(r->to_screen({1.0f, 1.0f}), glm::vec2(40.0f, 30.0f) + bottom_right);
    }
}

TEST(WarpRenderer, NoLayoutGivesFiniteGridUnitsAndNoGeometry) {
    struct Case {
        const char* what;
        glm::vec2 position, size;
        float margin;
        bool layout;
    };
    // A layout needs a finite, positive area larger than twice the margin. 21 px with margin 10
    // leaves one pixel and passes, while exactly 20 fails.
    const Case cases[] = {
        {"before the first layout", {0, 0}, {0, 0}, 0.0f, false},
        {"smaller than its margins", {50, 50}, {15, 15}, 10.0f, false},
        {"exactly its margins", {50, 50}, {20, 400}, 10.0f, false},
        {"one pixel left", {50, 50}, {21, 21}, 10.0f, true},
        {"not a number", {NAN, 5}, {INFINITY, NAN}, NAN, false},
        {"negative", {0, 0}, {-300, 300}, -10.0f, false},
    };
    for (const auto& c : cases) {
        auto warp = surface_grid(2, 2);
        warp->mouse_down({0.2f, 0.3f}, zem::button_left, 0);  // a rubber band is open
        zem::SurfaceWarpRenderer r(warp);
        r.init(c.position, {0.0f, 0.0f}, c.size, c.size, c.margin);
        EXPECT_EQ(r.has_layout(), c.layout) << c.what;
        // Cursors outside the area and non-finite cursors must still map to finite grid units,
        // with or without a layout.
        for (const glm::vec2 p : {glm::vec2(0.0f), glm::vec2(300.0f, -20.0f), glm::vec2(NAN, INFINITY)}) {
            const glm::vec2 g = r.to_grid(r.set_cursor(p));
            EXPECT_TRUE(std::isfinite(g.x) && std::isfinite(g.y)) << c.what;
        }
        r.build_geometry(scale, true);
        const auto& geo = r.geometry();
        bool finite = true;
        for (const auto& p : geo.points) {
            finite = finite && std::isfinite(p.x) && std::isfinite(p.y);
        }
        for (const auto& circle : geo.front_circles) {
            finite = finite && std::isfinite(circle.center.x) && std::isfinite(circle.center.y);
        }
        EXPECT_TRUE(finite) << c.what;
        // Without a layout, even an open rubber band yields no points and no circles.
        if (!c.layout) {
            EXPECT_TRUE(geo.points.empty() && geo.front_circles.empty() && geo.back_circles.empty()) << c.what;
        }
    }
    // A renderer never laid out.
    zem::CircularWarpRenderer fresh(surface_grid(1, 1));
    EXPECT_FALSE(fresh.has_layout());
    // A renderer that was never laid out passes coordinates through to_grid unchanged.
    EXPECT_EQ(fresh.to_grid({123.0f, 45.0f}), glm::vec2(123.0f, 45.0f));
}

TEST(NoGuiFrame, DrawingOutsideAWindowDoesNothing) {
    // No GUI context at all: every draw returns without touching ImGui.
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    const auto t = transform_of(color::color_space::hsp);
    zem::HueColorSpaceCanvas hue;
    hue.init({0.0f, 0.0f}, {200.0f, 200.0f});
    hue.draw_default(*t, false, true, {1.0f, 1.0f, 1.0f, 1.0f});
    zem::HlColorSpaceCanvas hl;
    hl.init({0.0f, 0.0f}, {200.0f, 200.0f});
    hl.draw_default(*t, true, false, {1.0f, 1.0f, 1.0f, 1.0f});
    // Drawing without a context still updates the canvas hue: hl_hue 0 with second set gives 0.25.
    EXPECT_NEAR(hl.current_hue(), 0.25f, 1e-6f);
    zem::ClColorDistGraph graph;
    graph.set_viewport({0.0f, 0.0f}, {0.0f, 0.0f}, {200.0f, 200.0f});
    const auto px = solid_image(2, 2, {0.3f, 0.6f, 0.9f});
    graph.draw_points_overlay(px, 2, 2, *t, false, false, 0);
    auto r = renderer_of<zem::SurfaceWarpRenderer>(surface_grid(2, 2));
    r->render_default(scale, true);
    // render_default still builds the geometry even though nothing can be drawn.
    EXPECT_FALSE(r->geometry().front_circles.empty());  // the geometry is still built
}

using WarpDraw = GuiFrame;

TEST_F(WarpDraw, RenderDrawsTheGeometryAndKeepsItsLists) {
    auto warp = std::make_shared<zem::CircularWarp>();
    warp->create();
    warp->rotate(0.2f, false, false);
    auto r = renderer_of<zem::CircularWarpRenderer>(warp);
    // Screen (310, 200) is grid (0.5, 0.35) under this layout, inside the rotated disc.
    r->set_cursor({310.0f, 200.0f});
    r->render_default(scale, true);
    const int first = vertex_count();
    ASSERT_GT(first, 0);
    EXPECT_TRUE(all_vertices_finite());
    EXPECT_GE(r->render_time_us(), 0);
    const auto* points = r->geometry().points.data();
    const auto* circles = r->geometry().front_circles.data();
    r->render_default(scale, true);
    // The list was empty before the first render, so an identical second render must exactly
    // double the count. This shows the geometry is rebuilt the same way each time.
    EXPECT_EQ(vertex_count(), 2 * first);  // the same frame drawn twice
    // The unchanged buffer addresses show the vectors are reused from render to render instead of
    // reallocated.
    EXPECT_EQ(r->geometry().points.data(), points);  // rebuilt in place
    EXPECT_EQ(r->geometry().front_circles.data(), circles);

    // Without a layout nothing reaches the draw list.
    zem::SurfaceWarpRenderer empty(surface_grid(2, 2));
    const int before = vertex_count();
    // The renderer was never given init, so it has no layout and adds nothing to the draw list.
    empty.render_default(scale, false);
    EXPECT_EQ(vertex_count(), before);
}

} // namespace
