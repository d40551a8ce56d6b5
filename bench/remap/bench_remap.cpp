// Warp strings (save and load by grid size), building a grade from its strings, a clone
// through the remap snapshot and applying a preset.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "src/presets.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace {

// A square grid of `cells` by `cells` whose middle point is moved right by 0.05 and pinned, so the
// saved text carries an edited point rather than a grid at rest.
std::unique_ptr<zem::SurfaceWarp> edited(int cells) {
    auto w = std::make_unique<zem::SurfaceWarp>();
    w->create(cells, cells);
    auto pts = w->get_points();
    pts[pts.size() / 2].dst_x += 0.05f;
    pts[pts.size() / 2].pinned = 1;
    w->set_points(pts);
    return w;
}

// The warp is built outside the loop, so only save_to_string is timed; items are counted as the
// warp's points per iteration.
void BM_SaveToString(benchmark::State& state) {
    const auto w = edited(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(w->save_to_string());
    state.SetItemsProcessed(state.iterations() * w->get_point_num());
}
BENCHMARK(BM_SaveToString)->Arg(8)->Arg(16)->Arg(32);

// The text is made once and every iteration loads it into the same target; items use the target's
// point count after the last load.
void BM_LoadFromString(benchmark::State& state) {
    const std::string text = edited(static_cast<int>(state.range(0)))->save_to_string();
    zem::SurfaceWarp target;
    for (auto _ : state)
        benchmark::DoNotOptimize(target.load_from_string(text));
    state.SetItemsProcessed(state.iterations() * target.get_point_num());
}
BENCHMARK(BM_LoadFromString)->Arg(8)->Arg(16)->Arg(32);

// The four warps' strings are saved once from a grade loaded with one preset; each iteration times
// only RemapData::create from them, with an empty fifth string.
void BM_CreateFromStrings(benchmark::State& state) {
    const auto* preset = zem::find_preset("Film Stock 01");
    auto source = zem::RemapData::create_default();
    source->load_preset(preset->json);
    const std::string main = source->m_warp->save_to_string();
    const std::string cl1 = source->m_cl1_warp->save_to_string();
    const std::string cl2 = source->m_cl2_warp->save_to_string();
    const std::string hl1 = source->m_hl1_warp->save_to_string();
    for (auto _ : state)
        benchmark::DoNotOptimize(zem::RemapData::create(main, cl1, cl2, hl1, ""));
}
BENCHMARK(BM_CreateFromStrings);

void BM_CloneDefault(benchmark::State& state) {
    auto source = zem::RemapData::create_default();
    for (auto _ : state)
        benchmark::DoNotOptimize(source->clone());
}
BENCHMARK(BM_CloneDefault);

// The index runs modulo the preset count, so successive iterations step through the presets;
// update_all_warp_points after each load is part of the timed work.
void BM_ApplyPreset(benchmark::State& state) {
    auto data = zem::RemapData::create_default();
    const auto& presets = zem::get_presets();
    std::size_t i = 0;
    for (auto _ : state) {
        data->load_preset(presets[i++ % presets.size()].json);
        data->update_all_warp_points();
    }
}
BENCHMARK(BM_ApplyPreset);

} // namespace

BENCHMARK_MAIN();
