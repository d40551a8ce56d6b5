// The evaluators on a 24-megapixel float image (6000 x 4000 RGBA) with a built-in preset's
// grade, on the CPU (sixteen slices) and on the GPU (llvmpipe when run headless), and the
// fill of a 64-point look-up table through the GPU evaluator, as the .cube export does it.
#include <GL/glew.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gl/opengl_context.h"
#include "gl/texture.h"
#include "gl/texture_utils.h"
#include "src/eval/cpu_bridge.h"
#include "src/eval/opengl_bridge.h"
#include "src/presets.h"
#include "src/remap_data.h"

namespace {

// 24,000,000 RGBA float pixels is 96,000,000 floats, or 384 MB for each of the source and result.
constexpr int image_width = 6000;
constexpr int image_height = 4000;
constexpr const char* preset_name = "Teal And Orange";

// Null when the preset is missing or fails to load, so the benchmarks skip instead of timing the
// default grade. update_all_warp_points runs after the load and before any evaluator reads the
// point buffers.
std::shared_ptr<zem::RemapData> preset_grade() {
    auto data = zem::RemapData::create_default();
    const zem::Preset* preset = zem::find_preset(preset_name);
    if (preset == nullptr || !data->load_preset(preset->json)) {
        return nullptr;
    }
    data->update_all_warp_points();
    return data;
}

// A smooth image that covers the colours of a photograph: every hue, dark to bright.
std::vector<float> test_image(int w, int h) {
    // The red, green and blue sine waves are a third of a turn apart. Red and green scale by v and
    // blue by 1 - 0.5v, so every value stays in [0.05, 0.95]. On the top row red and green are
    // 0.5.
    std::vector<float> px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float u = static_cast<float>(x) / static_cast<float>(w);
            const float v = static_cast<float>(y) / static_cast<float>(h);
            float* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = 0.5f + 0.45f * std::sin(6.2831855f * u) * v;
            p[1] = 0.5f + 0.45f * std::sin(6.2831855f * (u + 0.333f)) * v;
            p[2] = 0.5f + 0.45f * std::sin(6.2831855f * (u + 0.667f)) * (1.0f - 0.5f * v);
            p[3] = 1.0f;
        }
    }
    return px;
}

// kIsIterationInvariantRate multiplies the per-iteration megapixels by the iteration count and
// divides by the elapsed time. The counter therefore reads megapixels per second, for example 24 x
// iterations / seconds.
void set_megapixels(benchmark::State& state, std::int64_t pixels_per_iteration) {
    state.SetItemsProcessed(state.iterations() * pixels_per_iteration);
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(pixels_per_iteration) * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CpuEvaluator24MP(benchmark::State& state) {
    auto data = preset_grade();
    if (!data) {
        state.SkipWithError("preset missing");
        return;
    }
    const auto src = test_image(image_width, image_height);
    std::vector<float> dst(src.size());
    zem::CpuBridge cpu;
    const zem::WarpDataRaw& info = *data->m_warp_data;
    for (auto _ : state) {
        // All five grids' point buffers are passed together with the grade's colour model and
        // enable mask. The mask selects which grids apply.
        const bool ok = cpu.process(image_width, image_height, src.data(), dst.data(), info,
                                    data->m_warp_points->data(), data->m_cl1_warp_points->data(),
                                    data->m_cl2_warp_points->data(), data->m_hl1_warp_points->data(),
                                    data->m_hl2_warp_points->data(),
                                    static_cast<fenk::color::color_space>(data->m_color_space), false, 0,
                                    data->get_enable_mask());
        // A failed evaluation stops the benchmark instead of timing a partial result.
        if (!ok) {
            state.SkipWithError("CPU evaluator failed");
            return;
        }
        benchmark::DoNotOptimize(dst.data());
    }
    set_megapixels(state, static_cast<std::int64_t>(image_width) * image_height);
}
// Wall time rather than this thread's CPU time, with at least three seconds of runs.
BENCHMARK(BM_CpuEvaluator24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Members are destroyed in reverse order. The bridge and both textures therefore go before the
// context they were made in.
struct gpu_setup {
    std::unique_ptr<fenk::gl::opengl_context> context;
    std::shared_ptr<zem::RemapData> data;
    std::unique_ptr<fenk::gl::texture_2d_gl> src;
    std::unique_ptr<fenk::gl::texture_2d_gl> dst;
    zem::OpenGLBridge bridge;
};

std::unique_ptr<gpu_setup> make_gpu_setup(benchmark::State& state, int w, int h, const std::vector<float>* pixels) {
    auto s = std::make_unique<gpu_setup>();
    s->context = fenk::gl::make_opengl_context();
    // A context without a window, as when the benchmark runs headless.
    if (!s->context->create(nullptr)) {
        state.SkipWithError("no OpenGL context");
        return nullptr;
    }
    s->data = preset_grade();
    if (!s->data) {
        state.SkipWithError("preset missing");
        return nullptr;
    }
    s->src = std::make_unique<fenk::gl::texture_2d_gl>("source", GL_NEAREST, GL_NEAREST);
    // With null pixels the source texture gets no storage here. The LUT benchmark fills it in
    // every iteration.
    if (pixels != nullptr) {
        s->src->upload_float(w, h, pixels->data(), GL_RGBA, GL_RGBA32F);
    }
    s->dst = std::make_unique<fenk::gl::texture_2d_gl>("result", GL_NEAREST, GL_NEAREST);
    // The cast picks the float upload overload, giving the result texture storage with no
    // contents.
    s->dst->upload_float(w, h, static_cast<const float*>(nullptr), GL_RGBA, GL_RGBA32F);
    return s;
}

// Remap only: the image is on the GPU before and stays there after.
void BM_GpuEvaluator24MP(benchmark::State& state) {
    const auto pixels = test_image(image_width, image_height);
    auto s = make_gpu_setup(state, image_width, image_height, &pixels);
    if (!s) {
        return;
    }
    for (auto _ : state) {
        if (!s->bridge.process_tex(image_width, image_height, s->src->id(), s->dst->id(), GL_TEXTURE_2D, *s->data,
                                   false, 0)) {
            state.SkipWithError(s->bridge.get_last_error().c_str());
            return;
        }
        // GL calls return before the GPU has finished, so glFinish keeps each iteration's time
        // covering the whole remap.
        glFinish();
    }
    set_megapixels(state, static_cast<std::int64_t>(image_width) * image_height);
}
BENCHMARK(BM_GpuEvaluator24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Upload, remap and read back, as a host that hands over and takes back float pixels.
void BM_GpuEvaluator24MPWithTransfers(benchmark::State& state) {
    const auto pixels = test_image(image_width, image_height);
    std::vector<float> out(pixels.size());
    auto s = make_gpu_setup(state, image_width, image_height, &pixels);
    if (!s) {
        return;
    }
    for (auto _ : state) {
        // Re-uploading every iteration counts the transfer to the GPU, as the download below
        // counts the one back.
        s->src->upload_float(image_width, image_height, pixels.data(), GL_RGBA, GL_RGBA32F);
        if (!s->bridge.process_tex(image_width, image_height, s->src->id(), s->dst->id(), GL_TEXTURE_2D, *s->data,
                                   false, 0)) {
            state.SkipWithError(s->bridge.get_last_error().c_str());
            return;
        }
        fenk::gl::texture_utils::download(s->dst->id(), image_width, image_height, 4, out.data(), GL_FLOAT, true);
        benchmark::DoNotOptimize(out.data());
    }
    set_megapixels(state, static_cast<std::int64_t>(image_width) * image_height);
}
BENCHMARK(BM_GpuEvaluator24MPWithTransfers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// A 64-point table (262,144 cells): the identity look-up image remapped through the grade
// and read back, as the .cube export fills its table.
void BM_GpuLutFill64(benchmark::State& state) {
    // The table has 64^3 = 262,144 cells, laid out in an image of this size.
    const auto size = fenk::gl::texture_utils::identity_lut_image_size(64);
    auto s = make_gpu_setup(state, size.width, size.height, nullptr);
    if (!s) {
        return;
    }
    std::vector<float> table(static_cast<std::size_t>(size.width) * size.height * 4);
    for (auto _ : state) {
        // The identity table is rewritten into the source every iteration, so its upload counts as
        // part of the fill.
        fenk::gl::texture_utils::make_identity_lut_texture(64, *s->src, 4);
        if (!s->bridge.process_tex(size.width, size.height, s->src->id(), s->dst->id(), GL_TEXTURE_2D, *s->data,
                                   false, 0)) {
            state.SkipWithError(s->bridge.get_last_error().c_str());
            return;
        }
        fenk::gl::texture_utils::download(s->dst->id(), size.width, size.height, 4, table.data(), GL_FLOAT, true);
        benchmark::DoNotOptimize(table.data());
    }
}
// No item count is set, so this benchmark and the CPU fill report time only, without MP/s.
BENCHMARK(BM_GpuLutFill64)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 64-point table through the CPU evaluator.
void BM_CpuLutFill64(benchmark::State& state) {
    auto data = preset_grade();
    if (!data) {
        state.SkipWithError("preset missing");
        return;
    }
    constexpr int n = 64;
    std::vector<float> lattice;
    lattice.reserve(static_cast<std::size_t>(n) * n * n * 4);
    // Red varies fastest, then green, then blue. The cell for r = 1, g = 2, b = 3 is (3 x 64 + 2)
    // x 64 + 1 = 12,417. Dividing by 63 puts 0 and 63 at exactly 0 and 1.
    for (int b = 0; b < n; ++b) {
        for (int g = 0; g < n; ++g) {
            for (int r = 0; r < n; ++r) {
                lattice.insert(lattice.end(), {r / 63.0f, g / 63.0f, b / 63.0f, 1.0f});
            }
        }
    }
    std::vector<float> table(lattice.size());
    zem::CpuBridge cpu;
    for (auto _ : state) {
        // The lattice is treated as a 4,096 x 64 image: row b, column g x 64 + r, 262,144 pixels
        // in all.
        cpu.process(n * n, n, lattice.data(), table.data(), *data->m_warp_data, data->m_warp_points->data(),
                    data->m_cl1_warp_points->data(), data->m_cl2_warp_points->data(),
                    data->m_hl1_warp_points->data(), data->m_hl2_warp_points->data(),
                    static_cast<fenk::color::color_space>(data->m_color_space), false, 0, data->get_enable_mask());
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_CpuLutFill64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
