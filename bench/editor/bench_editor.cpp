// The editor's frame time while a scripted drag moves over the preview of a 24-megapixel
// image (6000 x 4000 RGB, as the plug-in hands it over) graded with a built-in preset, in a
// 1,024 x 576 window: median and 95th percentile of the frames during the drag. Needs an X
// display (scripts/bench-editor.sh starts a private one); llvmpipe uses LP_NUM_THREADS cores.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gl/dialog.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/zem_dialog.h"
#include "src/eval/opengl_bridge.h"
#include "src/presets.h"
#include "src/remap_data.h"

namespace {

// 6000 x 4000 is 24,000,000 pixels; at three bytes each, the source buffer built once per
// benchmark is 72,000,000 bytes.
constexpr int image_width = 6000;
constexpr int image_height = 4000;
// Counts the one-pixel move commands in the drag. 150 go down-right and 150 go back, so the
// pointer ends where the button was pressed.
constexpr int drag_frames = 300;

using clock_type = std::chrono::steady_clock;

// The editor runner's dialog with a stopwatch on its frames: the time from one frame's start
// to the next one's while the left button is down.
class timed_dialog final : public fenk::gl::dialog, public fenk::gl::dialog_probe {
public:
    // Every call is forwarded to the wrapped dialog. Only render adds the stopwatch, and the
    // window handling is pinned so every run draws the same area.
    explicit timed_dialog(std::shared_ptr<zem::zem_dialog> inner) : m_inner(std::move(inner)) {}

    bool init(std::shared_ptr<fenk::gl::imgui_context> gui, int w, int h, std::uintptr_t window) override {
        return m_inner->init(std::move(gui), w, h, window);
    }
    void shutdown() override { m_inner->shutdown(); }
    bool render(int w, int h, int flag, const fenk::gl::dialog_host_state* state) override {
        // The time is taken before the inner frame is drawn, so each interval runs from one
        // frame's start to the next. It covers that frame's drawing plus whatever the runner does
        // between frames. The first interval recorded after the press began before the press.
        const auto now = clock_type::now();
        if (m_dragging && m_last) m_frames_ms.push_back(std::chrono::duration<double, std::milli>(now - *m_last).count());
        m_last = now;
        return m_inner->render(w, h, flag, state);
    }
    void mouse_move(int x, int y) override { m_inner->mouse_move(x, y); }
    // Only a left press starts recording. A press of any other button stops it, as a release of
    // any button does.
    void mouse_down(int x, int y, fenk::gl::mouse_button b) override {
        m_dragging = b == fenk::gl::mouse_button::left;
        m_inner->mouse_down(x, y, b);
    }
    void mouse_up(int x, int y, fenk::gl::mouse_button b) override {
        m_dragging = false;
        m_inner->mouse_up(x, y, b);
    }
    void mouse_wheel(int d, int d2) override { m_inner->mouse_wheel(d, d2); }
    void key_down(fenk::gl::dialog_key k) override { m_inner->key_down(k); }
    void key_up(fenk::gl::dialog_key k) override { m_inner->key_up(k); }
    std::string title() override { return m_inner->title(); }
    bool should_close() override { return m_inner->should_close(); }
    // Never maximised, fixed at 1,024 x 576, and the size is never saved, so earlier sessions'
    // settings cannot change the measured area.
    bool maximize_on_startup() override { return false; }
    std::pair<int, int> window_size() override { return {1024, 576}; }
    void save_window_size(int, int) override {}
    bool platform_check() override { return m_inner->platform_check(); }
    bool use_core_profile() override { return m_inner->use_core_profile(); }
    bool use_display_profile() override { return m_inner->use_display_profile(); }
    std::optional<std::pair<int, int>> locate(std::string_view name) override { return m_inner->locate(name); }
    std::optional<std::string> query(std::string_view name) override { return m_inner->query(name); }

    const std::vector<double>& frames_ms() const { return m_frames_ms; }

private:
    std::shared_ptr<zem::zem_dialog> m_inner;
    bool m_dragging = false;
    // Empty until the first frame, so the first frame never yields an interval.
    std::optional<clock_type::time_point> m_last;
    std::vector<double> m_frames_ms;
};

// Discards printed output and accepts image writes without writing them. Only the failures are
// kept, for the error check after the run.
class quiet_sink final : public fenk::gl::script_sink {
public:
    void print(const std::string&, const std::string&) override {}
    void fail(int, const std::string& message) override { failures.push_back(message); }
    bool write_image(const std::string&, int, int, const std::vector<std::uint8_t>&) override { return true; }
    std::vector<std::string> failures;
};

// Every hue across, dark to bright down: a smooth stand-in for a photograph.
std::vector<std::uint8_t> test_image() {
    std::vector<std::uint8_t> px(std::size_t(image_width) * image_height * 3);
    for (int y = 0; y < image_height; ++y)
        for (int x = 0; x < image_width; ++x) {
            // h runs from 0 to 6 across the width. v runs from 0.15 at the top toward 1 at the
            // bottom.
            const double h = 6.0 * x / image_width, v = 0.15 + 0.85 * y / image_height;
            for (int c = 0; c < 3; ++c) {
                // Channel c looks at the hue shifted by 4 - 2c. At the left edge (h = 0), red gets
                // k = 4 and f = 0. Green gets k = 2, clamped to f = 1. Blue gets k = 0 and f = 0.
                // On the top row (v = 0.15) that gives 38, 11, 38.
                const double k = std::fmod(h + 4.0 - 2.0 * c, 6.0);
                const double f = std::clamp(std::min(k, 4.0 - k), 0.0, 1.0);
                // The factor v * (1 - 0.7f) stays within [0.045, 1], so the truncating cast never
                // leaves the byte range.
                px[(std::size_t(y) * image_width + x) * 3 + c] = static_cast<std::uint8_t>(255.0 * v * (1.0 - 0.7 * f));
            }
        }
    return px;
}

// Press on the preview, move 300 frames back and forth across it, release.
std::string drag_script() {
    std::string s = "wait 10\nmove @image:0.3:0.5\npress left\n";
    // The first drag_frames / 2 moves go +1,+1 and the rest -1,-1.
    for (int i = 0; i < drag_frames; ++i) s += i < drag_frames / 2 ? "move +1,+1\n" : "move -1,-1\n";
    s += "release left\nwait 2\nclick \"@item:Cancel changes\"\n";
    return s;
}

// Nearest rank: index ceil(p * n) - 1, capped at n - 1. With 300 frames, the median is v[149] and
// the 95th percentile is v[284]. No frames gives 0. The vector is taken by value, so sorting
// leaves the caller's copy alone.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(p * double(v.size())) - 1));
    return v[i];
}

void BM_EditorDragFrames(benchmark::State& state) {
    const auto pixels = test_image();
    auto parsed = fenk::gl::parse_input_script(drag_script());
    std::vector<double> frames;
    for (auto _ : state) {
        // Renderer, grade and dialog are built inside the loop, so a run never starts from an
        // earlier run's state.
        auto renderer = std::make_shared<zem::DialogRenderer>(zem::PluginPlatform::Photoshop,
                                                              std::make_shared<zem::OpenGLBridge>());
        auto grade = zem::RemapData::create_default();
        const zem::Preset* preset = zem::find_preset("Teal And Orange");
        // An unknown preset is not an error here; the drag then runs over the default grade.
        if (preset != nullptr) grade->load_preset(preset->json);
        renderer->set_source_image(image_width, image_height, pixels.data(), 3, true, false);
        auto dialog = std::make_shared<timed_dialog>(std::make_shared<zem::zem_dialog>(renderer, grade));
        quiet_sink sink;
        fenk::gl::dialog_run_options options;
        options.width = 1024;
        options.height = 576;
        options.script = &parsed.commands;
        options.sink = &sink;
        // Any of three failures ends the benchmark. The message is the script's parse error if
        // there is one, then the sink's first failure, then a generic one.
        if (!parsed.error.empty() || !fenk::gl::run_dialog(dialog, 0, options) || !sink.failures.empty()) {
            state.SkipWithError(parsed.error.empty() ? (sink.failures.empty() ? "the editor could not run (no display?)"
                                                                               : sink.failures.front().c_str())
                                                     : parsed.error.c_str());
            return;
        }
        // Only the last run's intervals are reported, and Iterations(1) makes that the only run.
        frames = dialog->frames_ms();
    }
    state.counters["frames"] = double(frames.size());
    state.counters["median_ms"] = percentile(frames, 0.5);
    state.counters["p95_ms"] = percentile(frames, 0.95);
}

// Each iteration is a whole scripted editor session, so it runs exactly once.
BENCHMARK(BM_EditorDragFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
