// Baking a .cube table into a fresh grade, as the editor's import does it: a person waits for
// this after choosing the file. A warm look with a gentle contrast curve, 33 and 65 points a
// side, into the circular and the rectangular main grid (HSP).
#include <cmath>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "color/lut.h"
#include "src/lut_bake.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace {

Lut warm_contrast(unsigned n) {
    std::vector<float> v;
    v.reserve(std::size_t(n) * n * n * 3);
    const float last = float(n - 1);
    const auto curve = [](float x) { return std::clamp(x - 0.02f * std::sin(6.2831855f * x), 0.0f, 1.0f); };
    for (unsigned b = 0; b < n; ++b)
        for (unsigned g = 0; g < n; ++g)
            for (unsigned r = 0; r < n; ++r) {
                v.push_back(curve(std::min(1.0f, 1.04f * float(r) / last)));
                v.push_back(curve(float(g) / last));
                v.push_back(curve(0.95f * float(b) / last));
            }
    Lut lut;
    lut.set_data(n, std::move(v));
    return lut;
}

void bake(benchmark::State& state) {
    const auto n = static_cast<unsigned>(state.range(0));
    const bool circular = state.range(1) != 0;
    const Lut lut = warm_contrast(n);
    std::string main;
    if (!circular) {
        zem::SurfaceWarp w;
        w.create(8, 8);
        main = w.save_to_string();
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto data = zem::RemapData::create(main, "", "", "", "");
        const auto transform = data->create_color_transform();
        state.ResumeTiming();
        zem::bake_table(*data, lut, *transform);
        benchmark::DoNotOptimize(data.get());
    }
}

} // namespace

BENCHMARK(bake)->ArgNames({"points", "circular"})->Args({33, 1})->Args({65, 1})->Args({33, 0})->Args({65, 0})
    ->Unit(benchmark::kMillisecond);
