// Per-frame cost of the grid panel's drawing on the CPU, without GL: the canvases' gradient
// meshes, the distribution overlay of a full-HD preview and the warp renderers' geometry, each
// drawn into a headless GUI frame at the largest panel size (750 pixels).
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "color/color_transform.h"
#include "src/circular_warp.h"
#include "src/editor/color_dist_graph.h"
#include "src/editor/color_space_canvas.h"
#include "src/editor/warp_renderer.h"
#include "src/surface_warp.h"

namespace {

namespace color = fenk::color;

// Side of the square drawing area in pixels, the largest the grid panel takes.
constexpr float panel = 750.0f;

// A GUI context whose frame is restarted every `frames_per_reset` iterations, so that the
// draw list stays at the size of one frame.
class headless_gui {
public:
    // The font atlas is built before the first NewFrame, which ImGui requires.
    // RendererHasVtxOffset lets a draw list grow past 16-bit index range for the large meshes. No
    // ini file is read or written.
    headless_gui() {
        m_context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1600.0f, 1200.0f);
        io.IniFilename = nullptr;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        begin();
    }
    ~headless_gui() {
        // A frame is always open between begin() and end(), so it is closed before the context
        // goes.
        end();
        ImGui::DestroyContext(m_context);
    }
    void next_frame() {
        // EndFrame drops the frame's draw data without rendering it. The next frame starts with
        // empty draw lists, so each iteration draws into one fresh frame.
        end();
        begin();
    }

private:
    void begin() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        // One undecorated window covering the whole 1600 x 1200 display gives the canvases a draw
        // list to write into.
        ImGui::Begin("Bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    }
    void end() {
        ImGui::End();
        ImGui::EndFrame();
    }
    ImGuiContext* m_context;
};

void BM_HueCanvas(benchmark::State& state) {
    headless_gui gui;
    const auto t = color::create_color_transform(color::color_space::hsp, 0.0f, 0.0f, 0.25f, false, 0.0f);
    zem::HueColorSpaceCanvas canvas;
    canvas.init({0.0f, 0.0f}, {panel, panel});
    for (auto _ : state) {
        canvas.draw_default(*t, false, true, {1.0f, 1.0f, 1.0f, 1.0f});
        gui.next_frame();
    }
}
BENCHMARK(BM_HueCanvas)->Unit(benchmark::kMicrosecond);

// A luminosity page: two slices of half the panel each.
void BM_SliceCanvasPage(benchmark::State& state) {
    headless_gui gui;
    const auto t = color::create_color_transform(color::color_space::hsp, 0.1f, 0.0f, 0.25f, false, 0.0f);
    zem::ClColorSpaceCanvas canvas;
    // The page is two slices, each 375 x 750. resize moves the one canvas from the left half to
    // the right between the two draws, and the second draw passes true where the first passes
    // false.
    canvas.init({0.0f, 0.0f}, {panel / 2.0f, panel});
    for (auto _ : state) {
        canvas.resize({0.0f, 0.0f}, {panel / 2.0f, panel});
        canvas.draw_default(*t, false, false, {1.0f, 1.0f, 1.0f, 1.0f});
        canvas.resize({panel / 2.0f, 0.0f}, {panel / 2.0f, panel});
        canvas.draw_default(*t, true, false, {1.0f, 1.0f, 1.0f, 1.0f});
        gui.next_frame();
    }
}
BENCHMARK(BM_SliceCanvasPage)->Unit(benchmark::kMicrosecond);

void BM_Overlay1920x1080(benchmark::State& state) {
    headless_gui gui;
    const auto t = color::create_color_transform(color::color_space::hsp, 0.0f, 0.0f, 0.25f, false, 0.0f);
    constexpr int w = 1920;
    constexpr int h = 1080;
    // 1920 x 1080 RGBA floats is 8,294,400 values.
    std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
    // i steps by four, so each channel takes i modulo a different prime. This spreads values over
    // [0, 1) without a visible pattern. For example, i = 1000 gives red 3/997.
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = static_cast<float>(i % 997) / 997.0f;
        px[i + 1] = static_cast<float>(i % 613) / 613.0f;
        px[i + 2] = static_cast<float>(i % 211) / 211.0f;
        px[i + 3] = 1.0f;
    }
    std::unique_ptr<zem::ColorDistGraph> graph;
    // Argument 0 measures the hue graph's overlay; argument 1 the Cl graph's.
    if (state.range(0) == 0) {
        graph = std::make_unique<zem::HueColorDistGraph>();
    } else {
        graph = std::make_unique<zem::ClColorDistGraph>();
    }
    graph->set_viewport({0.0f, 0.0f}, {0.0f, 0.0f}, {panel, panel});
    for (auto _ : state) {
        graph->draw_points_overlay(px, w, h, *t, false, true, 50);
        gui.next_frame();
    }
}
BENCHMARK(BM_Overlay1920x1080)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CircularRenderer(benchmark::State& state) {
    headless_gui gui;
    auto warp = std::make_shared<zem::CircularWarp>();
    // The two registered arguments (6, 8 and 18, 32) go straight to create.
    warp->create(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    warp->rotate(0.2f, false, false);
    zem::CircularWarpRenderer renderer(warp);
    renderer.init({0.0f, 0.0f}, {0.0f, 0.0f}, {panel, panel}, {panel, panel}, 10.0f);
    renderer.set_cursor({300.0f, 320.0f});
    for (auto _ : state) {
        renderer.render_default(1.0f, true);
        gui.next_frame();
    }
}
BENCHMARK(BM_CircularRenderer)->Args({6, 8})->Args({18, 32})->Unit(benchmark::kMicrosecond);

void BM_SurfaceRenderer(benchmark::State& state) {
    headless_gui gui;
    const int n = static_cast<int>(state.range(0));
    auto warp = std::make_shared<zem::SurfaceWarp>();
    // An n x n surface with every point selected.
    warp->create(n, n);
    warp->select_all();
    zem::SurfaceWarpRenderer renderer(warp);
    renderer.init({0.0f, 0.0f}, {0.0f, 0.0f}, {panel, panel}, {panel, panel}, 10.0f);
    renderer.set_cursor({300.0f, 320.0f});
    for (auto _ : state) {
        renderer.render_default(1.0f, true);
        gui.next_frame();
    }
}
BENCHMARK(BM_SurfaceRenderer)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
