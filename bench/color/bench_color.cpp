// Baselines: one get_color_shift per colour model and plane, and a 64-point LUT fill.
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "color/color_transform.h"
#include "src/color_mapper.h"

namespace {

using fenk::color::color_space;
using fenk::color::color_transform;

// A small displacement, as a warp at rest near a moved point would give.
class nudge_remapper : public fenk::color::point_remapper {
public:
    bool remap(const glm::vec2& in, glm::vec2& out) const override {
        out = in + glm::vec2(0.01f, -0.005f);
        return true;
    }
};

// A mapper that goes through the colour model on the hue/saturation wheel with a grid that
// barely moves anything: the cost of a real warp minus its grid lookup.
class wheel_mapper : public zem::ColorMapper {
public:
    using ColorMapper::map_color;
    void map_color(glm::vec3& out, const glm::vec3& in, const color_transform& t, glm::vec2* in_point,
                   glm::vec2* out_point) const override {
        t.get_color_shift(out, in, m_remapper, fenk::color::plane_hue_sat, in_point, out_point);
    }
    bool affects_color(const glm::vec3&, const color_transform&) const override { return true; }

private:
    nudge_remapper m_remapper;
};

std::vector<glm::vec3> sample_colours() {
    std::vector<glm::vec3> c;
    for (int i = 0; i < 64; ++i) {
        c.emplace_back((i * 37 % 64) / 63.0f, (i * 11 % 64) / 63.0f, (i * 53 % 64) / 63.0f);
    }
    return c;
}

void BM_get_color_shift(benchmark::State& state) {
    const auto cs = static_cast<color_space>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const auto t = fenk::color::create_color_transform(cs, 0.1f, 0.3f, 0.25f, true, 0.125f);
    const nudge_remapper remapper;
    const auto colours = sample_colours();
    std::size_t i = 0;
    glm::vec2 a{0.0f};
    glm::vec2 b{0.0f};
    for (auto _ : state) {
        glm::vec3 out;
        t->get_color_shift(out, colours[i++ & 63], remapper, mode, &a, &b);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void color_shift_args(benchmark::internal::Benchmark* b) {
    for (int cs = 0; cs <= 8; ++cs) {
        b->Args({cs, 0});
    }
    // The other planes, in the default model.
    for (const int mode : {1, 2, 4}) {
        b->Args({3, mode});
    }
}

void BM_get_lut_data_64(benchmark::State& state) {
    const auto t = fenk::color::create_color_transform(color_space::hsp, 0.0f, 0.0f, 0.25f, true, 0.125f);
    const wheel_mapper mapper;
    std::vector<float> table(zem::lut_data_size(64));
    for (auto _ : state) {
        mapper.get_lut_data(table.data(), 64, *t);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64 * 64 * 64);
}

} // namespace

BENCHMARK(BM_get_color_shift)->Apply(color_shift_args)->ArgNames({"space", "mode"});
BENCHMARK(BM_get_lut_data_64)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
