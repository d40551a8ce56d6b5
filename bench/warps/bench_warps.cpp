// Mapping one million colours through the five warps of a grade, one thread: the core loop
// of the CPU evaluator. The warps are edited (no grid at rest) unless the name says "rest".
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "color/color_transform.h"
#include "src/circular_warp.h"
#include "src/color_mapper.h"
#include "src/surface_warp.h"

namespace {

// Colours mapped per iteration; items processed is iterations times this.
constexpr std::size_t k_colours = 1'000'000;

// A function-local static, built on the first call, so every benchmark maps the same inputs and
// only the first pays for building them. A linear congruential generator with the fixed seed 12345
// makes the set repeatable; the top 24 bits over 2^24 give components in [0, 1), the largest being
// 16777215 / 16777216.
const std::vector<glm::vec3>& colours() {
    static const std::vector<glm::vec3> data = [] {
        std::vector<glm::vec3> out(k_colours);
        std::uint32_t s = 12345u;
        auto next = [&s] {
            s = s * 1664525u + 1013904223u;
            return static_cast<float>(s >> 8) / 16777216.0f;
        };
        for (auto& c : out)
            c = glm::vec3(next(), next(), next());
        return out;
    }();
    return data;
}

// Every warp is given its starting points by create(); with edited false nothing further is done,
// which the "rest" benchmark measures.
struct Grade {
    zem::CircularWarp circular;
    zem::SurfaceWarp rect;
    zem::ClSurfaceWarp cl1{0}, cl2{1};
    zem::HlSurfaceWarp hl1{0}, hl2{1};

    explicit Grade(bool edited) {
        circular.create();
        rect.create();
        cl1.create();
        cl2.create();
        hl1.create();
        hl2.create();
        if (!edited)
            return;
        // Typical edits: a hue rotation and a saturation push on the wheels, a saturation
        // and a contrast change on the luminosity grids.
        circular.rotate(0.2f, false, false);
        circular.saturate(circular.get_points(), 0.2f, false, false);
        rect.rotate(-0.15f, false, false);
        rect.saturate(rect.get_points(), 0.1f, false, false);
        cl1.saturate(cl1.get_points(), 0.3f, false, false);
        cl2.saturate(cl2.get_points(), -0.2f, false, false);
        hl1.contrast(hl1.get_points(), 0.25f, false, false);
        hl2.contrast(hl2.get_points(), -0.1f, false, false);
    }
};

// Built from the factory's arguments: HSP, slice hue 0, plane hue 0, slice half-width 0.25 turn,
// smooth saturation on, and the wheel turned by 0.125 turn.
std::unique_ptr<fenk::color::color_transform> hsp() {
    return fenk::color::create_color_transform(fenk::color::color_space::hsp, 0.0f, 0.0f, 0.25f, true, 0.125f);
}

// The transform and the inputs are prepared before the loop, so only the map_color calls are
// timed; DoNotOptimize and ClobberMemory keep the writes to `out` from being dropped.
void run(benchmark::State& state, const zem::ColorMapper& mapper) {
    const auto t = hsp();
    const auto& in = colours();
    std::vector<glm::vec3> out(in.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = mapper.map_color(in[i], *t);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// Adds the main warp, then cl1, cl2, hl1 and hl2, in that order; the casts give the initialiser
// list one element type. The combiner is given addresses into `main` and `g`, which the callers
// keep alive for the whole run.
zem::WarpCombiner chain(const zem::ColorMapper& main, const Grade& g) {
    zem::WarpCombiner c;
    for (const zem::ColorMapper* m : {&main, static_cast<const zem::ColorMapper*>(&g.cl1),
                                      static_cast<const zem::ColorMapper*>(&g.cl2),
                                      static_cast<const zem::ColorMapper*>(&g.hl1),
                                      static_cast<const zem::ColorMapper*>(&g.hl2)})
        c.add_mapper(m);
    return c;
}

void BM_FiveWarps_CircularMain(benchmark::State& state) {
    const Grade g(true);
    run(state, chain(g.circular, g));
}

void BM_FiveWarps_RectangularMain(benchmark::State& state) {
    const Grade g(true);
    run(state, chain(g.rect, g));
}

void BM_FiveWarps_CircularMain_Rest(benchmark::State& state) {
    const Grade g(false);
    run(state, chain(g.circular, g));
}

void BM_OneWarp_Circular(benchmark::State& state) {
    const Grade g(true);
    run(state, g.circular);
}

void BM_OneWarp_CircularCubeRoot(benchmark::State& state) {
    // Not const, because set_mix_func changes the circular warp before it is mapped.
    Grade g(true);
    g.circular.set_mix_func(zem::WarpMixFunc::CubeRoot);
    run(state, g.circular);
}

void BM_OneWarp_Rectangular(benchmark::State& state) {
    const Grade g(true);
    run(state, g.rect);
}

void BM_OneWarp_LumSat(benchmark::State& state) {
    const Grade g(true);
    run(state, g.cl1);
}

void BM_OneWarp_HueLum(benchmark::State& state) {
    const Grade g(true);
    run(state, g.hl1);
}

} // namespace

BENCHMARK(BM_FiveWarps_CircularMain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveWarps_RectangularMain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiveWarps_CircularMain_Rest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneWarp_Circular)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneWarp_CircularCubeRoot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneWarp_Rectangular)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneWarp_LumSat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneWarp_HueLum)->Unit(benchmark::kMillisecond);
