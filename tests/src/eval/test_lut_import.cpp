// A .cube table baked into a fresh grade, as the editor's import does it, then graded on the
// GPU (what the preview, the filter and the export show) and on the CPU: against the table
// applied directly, on the sample ramp and on a photo-like image, in every colour model.
// Images are judged by their worst pixel as well as the mean: a fold or a collapse to black
// touches a few pixels and hides in a mean.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "color/lut.h"
#include "src/circular_warp.h"
#include "src/eval/opengl_bridge.h"
#include "src/lut_bake.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "tests/color/cube/cube_looks.h"
#include "tests/src/eval/eval_test_util.h"
#include "tools/sample_document.h"

namespace {

using namespace huevane::test;
using cube_test::look;
using cube_test::more_saturated;
using cube_test::rgb;

rgb warm(rgb c) {
    return {std::min(1.0f, c[0] * 1.06f + 0.02f), c[1], c[2] * 0.90f};
}
rgb cool(rgb c) {
    return {c[0] * 0.90f, c[1], std::min(1.0f, c[2] * 1.06f + 0.02f)};
}
// A 17-point table, as the usual tools write them.
Lut make_table(look f) {
    Lut lut;
    EXPECT_TRUE(lut.set_data(17, cube_test::table_entries(f)));
    return lut;
}

template <class F>
Lut make_table_of(const F& f, unsigned n = 17) {
    Lut lut;
    EXPECT_TRUE(lut.set_data(n, cube_test::table_entries_of(f, n)));
    return lut;
}

using pixels8 = std::vector<std::array<std::uint8_t, 3>>;

pixels8 ramp(int w = 96, int h = 72) {
    const auto img = huevane::host::sample_document(w, h, 8);
    pixels8 out;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            out.push_back({*img.sample_ptr(x, y, 0), *img.sample_ptr(x, y, 1), *img.sample_ptr(x, y, 2)});
    return out;
}

// Straight lines through the RGB cube, one a row, at most 4 levels a step: the greys, black
// and white to each primary and secondary, across the hues, and seeded random ones.
pixels8 smooth_ramp(int w = 64, int h = 64, unsigned seed = 7u) {
    std::vector<std::pair<rgb, rgb>> lines = {
        {{0, 0, 0}, {1, 1, 1}}, {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {0, 0, 1}},
        {{1, 1, 1}, {1, 0, 0}}, {{1, 1, 1}, {0, 1, 0}}, {{1, 1, 1}, {0, 0, 1}}, {{1, 1, 1}, {0, 1, 1}},
        {{1, 1, 1}, {1, 0, 1}}, {{1, 1, 1}, {1, 1, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}}, {{0.5f, 0.5f, 0.5f}, {1, 0.5f, 0}}, {{0.5f, 0.5f, 0.5f}, {0, 0.5f, 1}}};
    while (static_cast<int>(lines.size()) < h) {
        rgb a{}, b{};
        for (std::size_t k = 0; k < 3; ++k) {
            seed = seed * 1103515245u + 12345u;
            a[k] = static_cast<float>((seed >> 16) & 0x7fff) / 32767.0f;
            seed = seed * 1103515245u + 12345u;
            b[k] = static_cast<float>((seed >> 16) & 0x7fff) / 32767.0f;
        }
        lines.push_back({a, b});
    }
    pixels8 out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float t = x / float(w - 1);
            std::array<std::uint8_t, 3> p{};
            for (std::size_t k = 0; k < 3; ++k) {
                const float a = lines[std::size_t(y)].first[k], b = lines[std::size_t(y)].second[k];
                // Scaled so that a step is at most 4 levels.
                const float v = 0.5f + (a + (b - a) * t - 0.5f) * std::min(1.0f, 4.0f * float(w - 1) / 255.0f);
                p[k] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
            }
            out.push_back(p);
        }
    return out;
}

// What a photograph holds that a ramp does not: a sky fading to a pale horizon, skin, foliage,
// a pale blue-grey emblem on a white body, deep shadows and clipped highlights, with grain.
pixels8 photo(int w = 96, int h = 64) {
    pixels8 out;
    unsigned seed = 12345u;
    const auto noise = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 16) & 0x7fff) / 32767.0f - 0.5f;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float u = x / float(w - 1), v = y / float(h - 1);
            rgb c;
            if (v < 0.35f) { // sky
                const float t = v / 0.35f;
                c = {0.25f + 0.45f * t, 0.45f + 0.35f * t, 0.85f + 0.1f * t};
            } else if (u < 0.3f) { // skin in light and shade
                const float l = 0.35f + 0.6f * (1.0f - (v - 0.35f) / 0.65f);
                c = {l, l * 0.78f, l * 0.66f};
            } else if (u < 0.6f) { // a white body with a pale blue-grey emblem
                const bool emblem = std::hypot(u - 0.45f, v - 0.65f) < 0.12f;
                c = emblem ? rgb{0.50f, 0.53f, 0.63f + 0.1f * (u - 0.45f)} : rgb{0.96f, 0.97f, 0.98f};
                if (v > 0.9f) c = {1.0f, 1.0f, 1.0f};
            } else { // foliage into deep shadow
                const float l = 0.05f + 0.5f * (1.0f - (v - 0.35f) / 0.65f) * (1.0f - u) / 0.4f;
                c = {l * 0.55f, l, l * 0.35f};
            }
            std::array<std::uint8_t, 3> p{};
            for (std::size_t k = 0; k < 3; ++k)
                p[k] = static_cast<std::uint8_t>(std::lround(std::clamp(c[k] + 0.02f * noise(), 0.0f, 1.0f) * 255.0f));
            out.push_back(p);
        }
    return out;
}

std::vector<float> to_rgba(const pixels8& px) {
    std::vector<float> out;
    for (const auto& p : px) out.insert(out.end(), {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, 1.0f});
    return out;
}

// Levels of the largest channel difference.
int levels(const std::array<std::uint8_t, 3>& a, const float* b) {
    int m = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        const long v = std::lround(std::clamp(b[k], 0.0f, 1.0f) * 255.0f);
        m = std::max(m, static_cast<int>(std::labs(v - a[k])));
    }
    return m;
}

int levels(const std::array<std::uint8_t, 3>& a, const std::array<std::uint8_t, 3>& b) {
    int m = 0;
    for (std::size_t k = 0; k < 3; ++k) m = std::max(m, std::abs(int(a[k]) - int(b[k])));
    return m;
}

struct figures {
    double mean = 0.0;
    int worst = 0;
    std::size_t worst_at = 0;
};

// A fresh grade with the main grid of the given kind, the table baked in as the editor's
// import does it (every grid, in the grade's own colour model).
std::shared_ptr<zem::RemapData> imported(const Lut& lut, int model, bool circular) {
    std::string main;
    if (!circular) {
        zem::SurfaceWarp w;
        w.create(8, 8);
        main = w.save_to_string();
    }
    auto data = zem::RemapData::create(main, "", "", "", "");
    data->m_color_space = static_cast<std::uint8_t>(model);
    const auto transform = data->create_color_transform();
    zem::bake_table(*data, lut, *transform);
    return data;
}

struct run_result {
    figures graded, untouched;
    figures cpu;
    std::vector<float> gpu_out, cpu_out;
};

// The worst and mean distance of the GPU's, the CPU's and the untouched pixels from the table.
void fill_figures(const Lut& lut, const pixels8& px, run_result& r) {
    for (std::size_t i = 0; i < px.size(); ++i) {
        std::array<std::uint8_t, 3> want{};
        lut.lookup(px[i][0], px[i][1], px[i][2], want[0], want[1], want[2]);
        const int d = levels(want, &r.gpu_out[4 * i]);
        const int u = levels(want, px[i]);
        const int c = levels(want, &r.cpu_out[4 * i]);
        r.graded.mean += d;
        r.untouched.mean += u;
        r.cpu.mean += c;
        if (d > r.graded.worst) r.graded = {r.graded.mean, d, i};
        r.untouched.worst = std::max(r.untouched.worst, u);
        r.cpu.worst = std::max(r.cpu.worst, c);
    }
    for (figures* f : {&r.graded, &r.untouched, &r.cpu}) f->mean /= double(px.size());
}

// The imported grade `g` on the GPU and the CPU against the table applied directly.
run_result measure(zem::GpuBridge& bridge, const Lut& lut, const pixels8& px, const grade& g) {
    const auto src = to_rgba(px);
    run_result r;
    // One row of texels a call, within the GPU's texture width.
    for (std::size_t at = 0; at < src.size(); at += 4 * 8192) {
        const std::vector<float> part(src.begin() + static_cast<std::ptrdiff_t>(at),
                                      src.begin() + static_cast<std::ptrdiff_t>(std::min(src.size(), at + 4 * 8192)));
        const auto out = gpu_remap(bridge, g, part, g.mask);
        r.gpu_out.insert(r.gpu_out.end(), out.begin(), out.end());
    }
    r.cpu_out = cpu_remap(g, src, g.mask);
    fill_figures(lut, px, r);
    return r;
}

// Several images in one GPU and one CPU run (each run starts threads and buffers of its own,
// which dominates under the sanitizers): the figures of each image.
std::vector<run_result> measure_each(zem::GpuBridge& bridge, const Lut& lut, const std::vector<const pixels8*>& images,
                                     const grade& g) {
    pixels8 all;
    for (const pixels8* px : images) all.insert(all.end(), px->begin(), px->end());
    const run_result joined = measure(bridge, lut, all, g);
    std::vector<run_result> out;
    std::size_t from = 0;
    for (const pixels8* px : images) {
        run_result r;
        const auto part = [&](const std::vector<float>& v) {
            return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(4 * from),
                                      v.begin() + static_cast<std::ptrdiff_t>(4 * (from + px->size())));
        };
        r.gpu_out = part(joined.gpu_out);
        r.cpu_out = part(joined.cpu_out);
        fill_figures(lut, *px, r);
        out.push_back(std::move(r));
        from += px->size();
    }
    return out;
}
run_result measure(zem::GpuBridge& bridge, const Lut& lut, const pixels8& px, int model, bool circular) {
    auto data = imported(lut, model, circular);
    return measure(bridge, lut, px, grade_of(*data));
}

class ImportedTable : public ::testing::Test {
protected:
    void SetUp() override {
        m_context = make_context();
        ASSERT_TRUE(m_context);
    }
    std::unique_ptr<fenk::gl::opengl_context> m_context;
};

const char* const k_model_names[] = {"HSV", "HSV LOG", "HSV LOG2", "HSP", "HSP LOG",
                                     "HSP LOG2", "HSL", "HSL LOG", "HSL LOG2"};

struct table_row {
    const char* name;
    look f;
};
const table_row k_tables[] = {{"warm", warm}, {"cool", cool}, {"+25% saturation", more_saturated}};

} // namespace

// Every gentle table in every model, on both main grid kinds: no pixel lands more than 10
// levels farther from the table than the untouched image's worst pixel, and per model the
// mean comes nearer than the untouched image. The CPU evaluator (the editor's picker and the
// CPU export) lands within the same bound. The identity table leaves every pixel as it was.
TEST_F(ImportedTable, GentleTablesComeNearerEverywhereAndIdentityChangesNothing) {
    zem::OpenGLBridge bridge;
    const std::array<std::pair<const char*, pixels8>, 2> images = {{{"ramp", ramp()}, {"photo", photo()}}};
    const Lut same = make_table(cube_test::identity_look);
    for (bool circular : {true, false})
        for (int m = 0; m < 9; ++m) {
            // Each table baked once, measured on every image.
            const grade unchanged = grade_of(*imported(same, m, circular));
            std::vector<std::pair<Lut, grade>> baked;
            for (const auto& t : k_tables) {
                Lut lut = make_table(t.f);
                const grade g = grade_of(*imported(lut, m, circular));
                baked.emplace_back(std::move(lut), g);
            }
            const std::vector<const pixels8*> all_px = {&images[0].second, &images[1].second};
            const auto unchanged_runs = measure_each(bridge, same, all_px, unchanged);
            std::vector<std::vector<run_result>> baked_runs;
            for (const auto& [lut, g] : baked) baked_runs.push_back(measure_each(bridge, lut, all_px, g));
            for (std::size_t n = 0; n < images.size(); ++n) {
                const auto& im = images[n];
                SCOPED_TRACE(std::string(circular ? "circular " : "rectangular ") + k_model_names[m] + ", " + im.first);
                const auto& r = unchanged_runs[n];
                EXPECT_EQ(r.graded.worst, 0);
                EXPECT_EQ(r.cpu.worst, 0);
                for (std::size_t t = 0; t < baked.size(); ++t) {
                    SCOPED_TRACE(k_tables[t].name);
                    const auto& g = baked_runs[t][n];
                    const auto& p = im.second[g.graded.worst_at];
                    EXPECT_LE(g.graded.worst, g.untouched.worst + 10)
                        << "at " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
                    EXPECT_LE(g.cpu.worst, g.untouched.worst + 10);
                    EXPECT_LT(g.graded.mean, g.untouched.mean);
                    EXPECT_LT(g.cpu.mean, g.untouched.mean);
                }
            }
        }
}

namespace {

using look_fn = std::function<rgb(rgb)>;

float luma(rgb c) {
    return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
}

rgb clamped(rgb c) {
    for (float& v : c) v = std::clamp(v, 0.0f, 1.0f);
    return c;
}

struct random_source {
    unsigned state;
    float next(float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    }
};

struct named_look {
    std::string name;
    look_fn f;
};

constexpr int k_kinds = 7;

// One gentle look of the given kind, its strength drawn from `r`.
named_look gentle(int kind, random_source& r) {
    char name[96];
    switch (kind) {
    case 0: { // contrast S-curve: the quarter tones pushed apart
        const float c = r.next(0.008f, 0.03f);
        std::snprintf(name, sizeof name, "contrast %.3f", c);
        return {name, [c](rgb x) {
                    for (float& v : x) v = v - c * std::sin(6.2831855f * v);
                    return clamped(x);
                }};
    }
    case 1: { // desaturation about the luma
        const float a = r.next(0.1f, 0.5f);
        std::snprintf(name, sizeof name, "desaturate %.2f", a);
        return {name, [a](rgb x) {
                    const float y = luma(x);
                    for (float& v : x) v = y + (v - y) * (1.0f - a);
                    return clamped(x);
                }};
    }
    case 2: { // hue rotation about the grey axis
        const float deg = r.next(4.0f, 12.0f) * (r.next(0.0f, 1.0f) < 0.5f ? -1.0f : 1.0f);
        std::snprintf(name, sizeof name, "hue %+.1f deg", deg);
        const float a = deg * 3.1415927f / 180.0f, cs = std::cos(a), sn = std::sin(a), k = (1.0f - cs) / 3.0f,
                    q = sn / std::sqrt(3.0f);
        return {name, [=](rgb x) {
                    return clamped({(cs + k) * x[0] + (k - q) * x[1] + (k + q) * x[2],
                                    (k + q) * x[0] + (cs + k) * x[1] + (k - q) * x[2],
                                    (k - q) * x[0] + (k + q) * x[1] + (cs + k) * x[2]});
                }};
    }
    case 3: { // lifted blacks
        const float b = r.next(0.02f, 0.08f);
        std::snprintf(name, sizeof name, "lift %.3f", b);
        return {name, [b](rgb x) {
                    for (float& v : x) v = b + (1.0f - b) * v;
                    return x;
                }};
    }
    case 4: { // gamma, either way
        const float g = r.next(0.0f, 1.0f) < 0.5f ? r.next(0.8f, 0.92f) : r.next(1.08f, 1.25f);
        std::snprintf(name, sizeof name, "gamma %.2f", g);
        return {name, [g](rgb x) {
                    for (float& v : x) v = std::pow(std::max(v, 0.0f), g);
                    return x;
                }};
    }
    case 5: { // cross-process: red up in the highlights, blue up in the shadows
        const float a = r.next(0.03f, 0.1f);
        std::snprintf(name, sizeof name, "cross-process %.3f", a);
        return {name, [a](rgb x) {
                    x[0] += 4.0f * a * x[0] * x[0] * (1.0f - x[0]);
                    x[2] += 4.0f * a * x[2] * (1.0f - x[2]) * (1.0f - x[2]);
                    return clamped(x);
                }};
    }
    default: { // tint: a gain and an offset per channel
        rgb gain{}, offset{};
        for (std::size_t k = 0; k < 3; ++k) {
            gain[k] = 1.0f + r.next(-0.06f, 0.06f);
            offset[k] = r.next(-0.015f, 0.015f);
        }
        std::snprintf(name, sizeof name, "tint %.2f,%.2f,%.2f", gain[0], gain[1], gain[2]);
        return {name, [gain, offset](rgb x) {
                    for (std::size_t k = 0; k < 3; ++k) x[k] = x[k] * gain[k] + offset[k];
                    return clamped(x);
                }};
    }
    }
}

// The seeded family: every kind once, then mixes of two kinds (three of them here, to keep the
// run short under the sanitizers). HUEVANE_LUT_FAMILY=N asks for N tables (and
// HUEVANE_LUT_SEED for another draw).
std::vector<named_look> family() {
    std::size_t n = k_kinds + 3;
    unsigned seed = 20240611u;
    if (const char* v = std::getenv("HUEVANE_LUT_FAMILY")) n = std::max<std::size_t>(1, std::strtoul(v, nullptr, 10));
    if (const char* v = std::getenv("HUEVANE_LUT_SEED")) seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    random_source r{seed};
    std::vector<named_look> out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i < std::size_t(k_kinds)) {
            out.push_back(gentle(static_cast<int>(i), r));
            continue;
        }
        const int a = static_cast<int>(r.next(0.0f, float(k_kinds) - 0.001f));
        const int b = (a + 1 + static_cast<int>(r.next(0.0f, float(k_kinds - 1) - 0.001f))) % k_kinds;
        named_look first = gentle(a, r), second = gentle(b, r);
        out.push_back({first.name + " then " + second.name,
                       [f = first.f, g = second.f](rgb x) { return g(f(x)); }});
    }
    return out;
}

std::array<std::uint8_t, 3> table_of(const Lut& lut, const std::array<std::uint8_t, 3>& p) {
    std::array<std::uint8_t, 3> want{};
    lut.lookup(p[0], p[1], p[2], want[0], want[1], want[2]);
    return want;
}

std::array<int, 3> level_of(const float* v) {
    return {int(std::lround(std::clamp(v[0], 0.0f, 1.0f) * 255.0f)),
            int(std::lround(std::clamp(v[1], 0.0f, 1.0f) * 255.0f)),
            int(std::lround(std::clamp(v[2], 0.0f, 1.0f) * 255.0f))};
}

struct image_case {
    const char* name;
    pixels8 px;
    int w;
    bool steps; // whether the error is held to change smoothly across it
};

// The small images of the property tests: the sample ramp, straight lines through the cube
// and a photo-like image.
std::vector<image_case> small_images() {
    // Along the lines the error may still change faster than the ramp allows where a line
    // passes close to grey in the LOG2 models; they are held to the worst and the mean.
    return {{"ramp", ramp(64, 48), 64, true}, {"lines", smooth_ramp(64, 64), 64, false}, {"photo", photo(64, 48), 64, true}};
}

// The largest change of the error (import minus table) between neighbouring pixels whose
// source differs by at most 4 levels; `at` receives the pixel.
int worst_step(const Lut& lut, const image_case& im, const std::vector<float>& out, std::size_t* at) {
    const std::size_t w = static_cast<std::size_t>(im.w), n = im.px.size();
    std::vector<std::array<int, 3>> err(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto want = table_of(lut, im.px[i]);
        const auto got = level_of(&out[4 * i]);
        for (std::size_t k = 0; k < 3; ++k) err[i][k] = got[k] - int(want[k]);
    }
    int worst = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j : {i + 1, i + w}) {
            if (j >= n || (j == i + 1 && j % w == 0) || levels(im.px[i], im.px[j]) > 4) continue;
            for (std::size_t k = 0; k < 3; ++k) {
                const int d = std::abs(err[i][k] - err[j][k]);
                if (d > worst) {
                    worst = d;
                    if (at) *at = i;
                }
            }
        }
    return worst;
}

std::string pixel_text(const std::array<std::uint8_t, 3>& p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

// The largest change of the error between neighbours a smooth source may show.
constexpr int k_step = 12;

// The bounds every gentle look keeps, on the GPU and the CPU: no pixel more than 10 levels
// beyond the untouched image's worst, the mean nearer than untouched, no step.
void expect_lands_near(const run_result& r, const Lut& lut, const image_case& im) {
    const auto& worst_px = im.px[r.graded.worst_at];
    const auto worst_want = table_of(lut, worst_px);
    const auto worst_got = level_of(&r.gpu_out[4 * r.graded.worst_at]);
    EXPECT_LE(r.graded.worst, r.untouched.worst + 10)
        << "gpu at " << pixel_text(worst_px) << ": table " << pixel_text(worst_want) << ", gpu " << worst_got[0]
        << "," << worst_got[1] << "," << worst_got[2];
    EXPECT_LE(r.cpu.worst, r.untouched.worst + 10) << "cpu";
    EXPECT_LT(r.graded.mean, r.untouched.mean) << "gpu";
    EXPECT_LT(r.cpu.mean, r.untouched.mean) << "cpu";
    for (const auto* out : {&r.gpu_out, &r.cpu_out}) {
        if (!im.steps) break;
        std::size_t at = 0;
        const int step = worst_step(lut, im, *out, &at);
        // The pixel and its two neighbours, to tell a step of the bake from one of an evaluator.
        std::string around;
        for (std::size_t j : {at, at + 1, at + static_cast<std::size_t>(im.w)}) {
            if (step <= k_step || j >= im.px.size()) continue;
            const auto t = table_of(lut, im.px[j]);
            const auto g = level_of(&r.gpu_out[4 * j]), c = level_of(&r.cpu_out[4 * j]);
            around += "\n  " + pixel_text(im.px[j]) + ": table " + pixel_text({t[0], t[1], t[2]}) + ", gpu " +
                      std::to_string(g[0]) + "," + std::to_string(g[1]) + "," + std::to_string(g[2]) + ", cpu " +
                      std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
        }
        EXPECT_LE(step, k_step) << (out == &r.gpu_out ? "gpu" : "cpu") << " step at " << pixel_text(im.px[at])
                                << around;
    }
}

// The table imported in `model` with the given kind of main grid, on each small image: `look`
// leads the trace.
void expect_imports_land_near(zem::GpuBridge& bridge, const Lut& lut, int model, bool circular,
                              const std::string& look = "") {
    const auto images = small_images();
    std::vector<const pixels8*> all_px;
    for (const auto& im : images) all_px.push_back(&im.px);
    const auto results = measure_each(bridge, lut, all_px, grade_of(*imported(lut, model, circular)));
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(look + (look.empty() ? "" : ", ") + (circular ? "circular " : "rectangular ") +
                     k_model_names[model] + ", " + images[i].name);
        expect_lands_near(results[i], lut, images[i]);
    }
}

int chroma(const float* v) {
    const auto l = level_of(v);
    return std::max({l[0], l[1], l[2]}) - std::min({l[0], l[1], l[2]});
}

// Hue of an 8-bit colour, in degrees.
float hue_of(const std::array<int, 3>& c) {
    const float r = float(c[0]), g = float(c[1]), b = float(c[2]);
    return std::atan2(std::sqrt(3.0f) * (g - b), 2.0f * r - g - b) * 57.29578f;
}

} // namespace

// A seeded family of gentle looks (contrast curves, desaturation, hue rotations, lifted
// blacks, gamma, cross-process, tints, and mixes of two) in every model, on both main grid
// kinds: every pixel lands near the table, the mean nearer than untouched, and the error
// changes smoothly along smooth sources.
TEST_F(ImportedTable, EveryGentleLookOfTheFamilyLandsNearAtEveryPixelWithoutAStep) {
    zem::OpenGLBridge bridge;
    for (const auto& look : family()) {
        const Lut lut = make_table_of(look.f);
        for (bool circular : {true, false})
            for (int m = 0; m < 9; ++m) expect_imports_land_near(bridge, lut, m, circular, look.name);
    }
}

// A contrast curve and then a warm tint that turns near-grey blue-violets across grey (one of
// the seeded looks): in HSP LOG2 a level there moves a colour far across the wheel, and the
// steps between such colours must not drag a point of the rectangular grid away from every
// colour it serves.
TEST_F(ImportedTable, ATintThatTurnsNearGreysAcrossGreyLandsNearWithoutAStep) {
    zem::OpenGLBridge bridge;
    const Lut lut = make_table_of([](rgb x) {
        const rgb gain{1.051820f, 1.035245f, 0.952562f}, offset{-0.012885f, 0.012539f, 0.002718f};
        for (std::size_t k = 0; k < 3; ++k) {
            const float v = x[k] - 0.023211f * std::sin(6.2831855f * x[k]);
            x[k] = std::clamp(v, 0.0f, 1.0f) * gain[k] + offset[k];
        }
        return clamped(x);
    });
    expect_imports_land_near(bridge, lut, 5, false);
}

// Two faint tints (a level or three anywhere; two of the seeded looks): near black an offset of
// a level turns a full colour's hue, which the LOG curves magnify, and the fit once sent
// near-black blues and greens most of the way to grey (1,1,41 to 16,16,27 for a table's
// 0,2,40) in the LOG models, on both grid kinds.
TEST_F(ImportedTable, AFaintTintKeepsNearBlackFullColoursNearInTheLogModels) {
    zem::OpenGLBridge bridge;
    const std::array<std::pair<rgb, rgb>, 2> tints = {{{{0.997285f, 1.000111f, 0.995104f}, {-0.006651f, 0.006324f, -0.000136f}},
                                                      {{0.989894f, 0.980275f, 0.974571f}, {-0.000258f, -0.000967f, 0.013274f}}}};
    for (const auto& [gain, offset] : tints) {
        const Lut lut = make_table_of([gain = gain, offset = offset](rgb x) {
            for (std::size_t k = 0; k < 3; ++k) x[k] = x[k] * gain[k] + offset[k];
            return clamped(x);
        });
        for (bool circular : {true, false})
            for (int m : {1, 2, 4, 5, 7, 8}) expect_imports_land_near(bridge, lut, m, circular);
    }
}

// The gentlest contrast curve of the family (2 levels at the quarter tones), in HSP LOG2: the
// circular grid moves colours between its spokes even with every point at rest (saturated
// blues by up to 4 levels), more than such a table changes them, so a fitted circular grid
// left the photo-like image's sky farther from the table than doing nothing.
TEST_F(ImportedTable, TheGentlestContrastCurveComesNearerWithTheCircularGrid) {
    zem::OpenGLBridge bridge;
    const Lut lut = make_table_of([](rgb x) {
        for (float& v : x) v = v - 0.008f * std::sin(6.2831855f * v);
        return clamped(x);
    });
    expect_imports_land_near(bridge, lut, 5, true);
}

// A lifted black and then a strong desaturation (one of the seeded looks), in HSV LOG2 with the
// circular grid: the last column of a slice there spans most saturations, and the fit left a
// cell's change running across the table's in the photo-like image's light blue sky, a step of
// 13 levels between pixels 4 levels apart.
TEST_F(ImportedTable, AStrongDesaturationOfLightBluesLeavesNoStep) {
    zem::OpenGLBridge bridge;
    const Lut lut = make_table_of([](rgb x) {
        for (float& v : x) v = 0.052f + (1.0f - 0.052f) * v;
        const float y = luma(x);
        for (float& v : x) v = y + (v - y) * (1.0f - 0.45f);
        return clamped(x);
    });
    expect_imports_land_near(bridge, lut, 2, true);
}

// A black-and-white table (a 32-point one, as such tables come) gives grey at every pixel,
// and a 40 % desaturation keeps each colour's own hue, in every model and on both grid kinds.
TEST_F(ImportedTable, AGreyTableGivesGreyAndAPartialDesaturationKeepsEachHue) {
    zem::OpenGLBridge bridge;
    const auto images = small_images();
    std::vector<const pixels8*> all_px;
    for (const auto& im : images) all_px.push_back(&im.px);
    const Lut grey = make_table_of([](rgb c) { const float y = luma(c); return rgb{y, y, y}; }, 32);
    const Lut desaturate = make_table_of([](rgb c) {
        const float y = luma(c);
        for (float& v : c) v = y + (v - y) * 0.6f;
        return c;
    });
    for (bool circular : {true, false})
        for (int m = 0; m < 9; ++m) {
            const grade grey_grade = grade_of(*imported(grey, m, circular));
            const grade desaturate_grade = grade_of(*imported(desaturate, m, circular));
            const auto greys = measure_each(bridge, grey, all_px, grey_grade);
            const auto desaturated = measure_each(bridge, desaturate, all_px, desaturate_grade);
            for (std::size_t n = 0; n < images.size(); ++n) {
                const auto& im = images[n];
                SCOPED_TRACE(std::string(circular ? "circular " : "rectangular ") + k_model_names[m] + ", " + im.name);
                const auto& g = greys[n];
                for (const auto* out : {&g.gpu_out, &g.cpu_out}) {
                    int worst = 0;
                    std::size_t worst_at = 0;
                    double sum = 0.0;
                    for (std::size_t i = 0; i < im.px.size(); ++i) {
                        const int c = chroma(&(*out)[4 * i]);
                        sum += c;
                        if (c > worst) worst = c, worst_at = i;
                    }
                    const char* which = out == &g.gpu_out ? "gpu" : "cpu";
                    EXPECT_LE(worst, 8) << which << " grey table, chroma at " << pixel_text(im.px[worst_at]);
                    EXPECT_LE(sum / double(im.px.size()), 1.5) << which << " grey table, mean chroma";
                    std::size_t at = 0;
                    if (im.steps) {
                        EXPECT_LE(worst_step(grey, im, *out, &at), k_step) << which << " grey table, step at " << pixel_text(im.px[at]);
                    }
                }
                const auto& d = desaturated[n];
                expect_lands_near(d, desaturate, im);
                for (const auto* out : {&d.gpu_out, &d.cpu_out}) {
                    float worst = 0.0f;
                    std::size_t worst_at = 0;
                    for (std::size_t i = 0; i < im.px.size(); ++i) {
                        const auto& p = im.px[i];
                        const std::array<int, 3> src{p[0], p[1], p[2]};
                        const auto got = level_of(&(*out)[4 * i]);
                        if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) < 48 ||
                            std::max({got[0], got[1], got[2]}) - std::min({got[0], got[1], got[2]}) < 16)
                            continue;
                        float dh = std::fabs(hue_of(got) - hue_of(src));
                        dh = std::min(dh, 360.0f - dh);
                        if (dh > worst) worst = dh, worst_at = i;
                    }
                    EXPECT_LE(worst, 12.0f) << (out == &d.gpu_out ? "gpu" : "cpu") << " 40 % desaturation, hue turned at "
                                            << pixel_text(im.px[worst_at]);
                }
            }
        }
}

// The figures the README gives; run by hand with HUEVANE_LUT_FIGURES=1, and with
// HUEVANE_LUT_CUBES naming .cube files (separated by ':') for those tables on a 512 x 320
// sample image imported into a new grade (HSP, circular main grid).
TEST_F(ImportedTable, Figures) {
    if (std::getenv("HUEVANE_LUT_FIGURES") == nullptr) GTEST_SKIP() << "figures on request only";
    zem::OpenGLBridge bridge;
    if (const char* cubes = std::getenv("HUEVANE_LUT_CUBES")) {
        const auto img = huevane::host::sample_document(512, 320, 8);
        pixels8 sample;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                sample.push_back({*img.sample_ptr(x, y, 0), *img.sample_ptr(x, y, 1), *img.sample_ptr(x, y, 2)});
        std::string list = cubes;
        for (std::size_t at = 0; at < list.size();) {
            const std::size_t end = std::min(list.find(':', at), list.size());
            const std::string path = list.substr(at, end - at);
            at = end + 1;
            Lut lut;
            ASSERT_TRUE(lut.load_slow(path, false)) << path;
            const auto r = measure(bridge, lut, sample, 3, true);
            std::printf("%s: import mean %.2f max %d | untouched mean %.2f max %d\n", path.c_str(), r.graded.mean,
                        r.graded.worst, r.untouched.mean, r.untouched.worst);
        }
    }
    const std::array<std::pair<const char*, look>, 3> tables = {
        {{"warm", warm}, {"cool", cool}, {"saturated", more_saturated}}};
    const std::array<std::pair<const char*, pixels8>, 2> images = {{{"ramp", ramp()}, {"photo", photo()}}};
    for (bool circular : {true, false})
        for (const auto& t : tables) {
            const Lut lut = make_table(t.second);
            for (const auto& im : images)
                for (int m = 0; m < 9; ++m) {
                    const auto r = measure(bridge, lut, im.second, m, circular);
                    const auto& p = im.second[r.graded.worst_at];
                    const float* o = &r.gpu_out[4 * r.graded.worst_at];
                    std::printf("%-4s %-9s %-5s %-8s gpu mean %5.2f max %3d | untouched %5.2f max %3d | cpu %5.2f max %3d"
                                " | worst %d,%d,%d -> %ld,%ld,%ld\n",
                                circular ? "circ" : "rect", t.first, im.first, k_model_names[m], r.graded.mean,
                                r.graded.worst, r.untouched.mean, r.untouched.worst, r.cpu.mean, r.cpu.worst, p[0],
                                p[1], p[2], std::lround(o[0] * 255), std::lround(o[1] * 255), std::lround(o[2] * 255));
                }
        }
}

namespace {

// A binary PPM (P6, 8-bit) as pixels, its width in `w`; empty when it cannot be read.
pixels8 read_ppm(const std::string& path, int& w) {
    pixels8 out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    int h = 0, maxval = 0;
    if (std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && std::fgetc(f) != EOF) {
        out.resize(std::size_t(w) * std::size_t(h));
        if (std::fread(out.data(), 3, out.size(), f) != out.size()) out.clear();
    }
    std::fclose(f);
    return out;
}

} // namespace

// Per table of the family (and the grey and 40 % desaturation tables), over the nine models
// and both main grid kinds: the worst pixel past the untouched image's worst, the mean of the
// import and of the untouched image, the worst step and, for grey, the chroma. Run by hand
// with HUEVANE_LUT_FIGURES=1; HUEVANE_LUT_IMAGES names binary PPM files (separated by ':') to
// measure on besides the project's own ramp and photo-like image.
TEST_F(ImportedTable, FamilyFigures) {
    if (std::getenv("HUEVANE_LUT_FIGURES") == nullptr) GTEST_SKIP() << "figures on request only";
    zem::OpenGLBridge bridge;
    std::vector<image_case> images = {{"ramp", ramp(64, 48), 64, true}, {"photo", photo(64, 48), 64, true}};
    if (const char* list = std::getenv("HUEVANE_LUT_IMAGES")) {
        const std::string all = list;
        for (std::size_t at = 0; at < all.size();) {
            const std::size_t end = std::min(all.find(':', at), all.size());
            int w = 0;
            pixels8 px = read_ppm(all.substr(at, end - at), w);
            ASSERT_FALSE(px.empty()) << all.substr(at, end - at);
            images.push_back({"file", std::move(px), w, true});
            at = end + 1;
        }
    }
    auto looks = family();
    looks.push_back({"grey", [](rgb c) { const float y = luma(c); return rgb{y, y, y}; }});
    looks.push_back({"desaturate 0.40", [](rgb c) {
                         const float y = luma(c);
                         for (float& v : c) v = y + (v - y) * 0.6f;
                         return c;
                     }});
    for (const auto& t : k_tables) looks.push_back({t.name, t.f});
    for (const auto& look : looks) {
        const Lut lut = make_table_of(look.f, look.name == "grey" ? 32u : 17u);
        for (std::size_t own = 0; own < 2; ++own) {
            int past = -999, step = 0, chroma_worst = 0;
            double mean = 0.0, untouched = 0.0, chroma_sum = 0.0;
            std::size_t runs = 0, pixels = 0, farther = 0;
            for (bool circular : {true, false})
                for (int m = 0; m < 9; ++m) {
                    const grade g = grade_of(*imported(lut, m, circular));
                    for (std::size_t i = 0; i < images.size(); ++i) {
                        if ((i < 2) != (own == 0)) continue;
                        const auto r = measure(bridge, lut, images[i].px, g);
                        past = std::max(past, std::max(r.graded.worst, r.cpu.worst) - r.untouched.worst);
                        mean += r.graded.mean;
                        untouched += r.untouched.mean;
                        farther += r.graded.mean >= r.untouched.mean ? 1 : 0;
                        ++runs;
                        step = std::max(step, worst_step(lut, images[i], r.gpu_out, nullptr));
                        for (std::size_t p = 0; p < images[i].px.size(); ++p) {
                            const int c = chroma(&r.gpu_out[4 * p]);
                            chroma_worst = std::max(chroma_worst, c);
                            chroma_sum += c;
                        }
                        pixels += images[i].px.size();
                    }
                }
            if (runs == 0) continue;
            std::printf("%-48s %-5s worst past untouched %+3d | mean %5.2f (untouched %5.2f, not nearer in %zu of %zu)"
                        " | step %2d | chroma max %3d mean %5.2f\n",
                        look.name.c_str(), own == 0 ? "own" : "files", past, mean / double(runs),
                        untouched / double(runs), farther, runs, step, chroma_worst, chroma_sum / double(pixels));
        }
    }
}

namespace {

// Points moved past their neighbours as a drag or a tool can leave them, grid by grid.
struct crossing {
    const char* name;
    bool circular;
    int grid; // 0 main, 1 cl1, 2 cl2, 3 hl1, 4 hl2
    std::vector<std::pair<int, glm::vec2>> moves;
};

std::vector<crossing> crossings() {
    zem::CircularWarp circ;
    circ.create(6, 8);
    zem::SurfaceWarp rect;
    rect.create(8, 8);
    zem::ClSurfaceWarp cl(0);
    cl.create(8, 8);
    const auto r = [&](int x, int y) { return rect.point_index(x, y); };
    const auto c = [&](int x, int y) { return cl.point_index(x, y); };
    return {
        // The centre past ring 1, and the ring-1 point on that side past the centre.
        {"circular centre across ring 1", true, 0,
         {{0, {0.62f, 0.5f}}, {circ.get_point_index(1, 0), {0.38f, 0.52f}}, {circ.get_point_index(2, 4), {0.62f, 0.46f}}}},
        // Two rings of one spoke swapped, and a point dragged past the rim.
        {"circular rings swapped", true, 0,
         {{circ.get_point_index(2, 2), {0.5f, 0.83f}}, {circ.get_point_index(4, 2), {0.5f, 0.62f}},
          {circ.get_point_index(3, 6), {0.5f, -0.2f}}}},
        {"rectangular neighbours swapped", false, 0,
         {{r(3, 4), {5.0f / 8.0f, 0.5f}}, {r(5, 4), {3.0f / 8.0f, 0.5f}}, {r(4, 4), {0.5f, 0.3f}}, {r(4, 3), {0.5f, 0.62f}}}},
        // A slice point across the neutral column, one above its upper neighbour, one past the edge.
        {"slice across the neutral column", false, 1,
         {{c(2, 3), {0.8f, 3.0f / 8.0f}}, {c(6, 5), {0.2f, 0.2f}}, {c(1, 6), {0.125f, 0.3f}}, {c(7, 2), {1.3f, 0.25f}}}},
        {"second slice folded", false, 2, {{c(3, 2), {0.375f, 0.6f}}, {c(3, 6), {0.375f, 0.1f}}, {c(5, 4), {0.1f, 0.5f}}}},
        {"plane folded", false, 3, {{c(2, 3), {0.8f, 0.6f}}, {c(6, 5), {0.15f, 0.2f}}, {c(4, 2), {0.5f, 0.7f}}}},
    };
}

} // namespace

// However a grid came to cross (a bake, a tool, a drag), the evaluators interpolate between the
// moved points around a colour: a crossing grid reorders colours but never sends a colour that
// no point sends to black there. Checked on the GPU (preview, filter, export) and the CPU.
TEST_F(ImportedTable, AGridWhosePointsCrossTurnsNoColourBlack) {
    zem::OpenGLBridge bridge;
    const auto src = lattice(9, 0.0f, 1.0f);
    for (const auto& x : crossings()) {
        for (int m = 0; m < 9; ++m) {
            SCOPED_TRACE(std::string(x.name) + ", " + k_model_names[m]);
            grade_spec spec;
            spec.circular = x.circular;
            spec.amp_main = spec.amp_cl = spec.amp_hl = 0.0f;
            spec.model = static_cast<fenk::color::color_space>(m);
            grade g = make_grade(spec);
            for (const auto& [i, to] : x.moves) {
                g.points[static_cast<std::size_t>(x.grid)][static_cast<std::size_t>(i)].dst_x = to.x;
                g.points[static_cast<std::size_t>(x.grid)][static_cast<std::size_t>(i)].dst_y = to.y;
            }
            const unsigned mask = 1u << x.grid;
            for (const auto& out : {gpu_remap(bridge, g, src, mask), cpu_remap(g, src, mask)}) {
                for (std::size_t p = 0; p < src.size() / 4; ++p) {
                    const float in = std::max({src[4 * p], src[4 * p + 1], src[4 * p + 2]});
                    const float got = std::max({out[4 * p], out[4 * p + 1], out[4 * p + 2]});
                    // No point is moved to the dark rows: a colour of some brightness keeps some.
                    if (in >= 0.25f) {
                        ASSERT_GE(got, 0.12f) << src[4 * p] << "," << src[4 * p + 1] << "," << src[4 * p + 2] << " -> "
                                              << out[4 * p] << "," << out[4 * p + 1] << "," << out[4 * p + 2];
                    }
                }
            }
        }
    }
}

// A table that brightens and saturates pushes the first slice's corner at the brightest,
// fullest colours out of the square, and the clamp put it on the origin, where the GPU reads a
// point as missing: the preview and the filter left that cell's colours as they were while
// the CPU graded them. Each bake of a seeded family of such tables grades those colours alike
// on both. The tables add little saturation: at full saturation the GPU's clamp of the LOG
// models' saturation is a difference of its own.
TEST_F(ImportedTable, TheBrightestFullestColoursGradeAlikeOnTheGpuAndTheCpu) {
    zem::OpenGLBridge bridge;
    // Bright, nearly full reds: the first slice's side at its brightest, fullest cell.
    pixels8 px;
    for (int r = 224; r <= 255; r += 4)
        for (int g = 0; g <= 64; g += 8)
            for (int b = 0; b <= 64; b += 8) px.push_back({std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
    random_source rs{20261214u};
    for (int t = 0; t < 2; ++t) {
        const float g = rs.next(0.8f, 0.9f), a = rs.next(0.0f, 0.05f);
        const Lut lut = make_table_of([g, a](rgb x) {
            for (float& v : x) v = std::pow(std::max(v, 0.0f), g);
            const float y = luma(x);
            for (float& v : x) v = y + (v - y) * (1.0f + a);
            return clamped(x);
        });
        for (bool circular : {true, false})
            for (int m = 0; m < 9; ++m) {
                SCOPED_TRACE("gamma " + std::to_string(g) + " saturation +" + std::to_string(a) + ", " +
                             (circular ? "circular " : "rectangular ") + k_model_names[m]);
                const auto r = measure(bridge, lut, px, m, circular);
                int worst = 0;
                std::size_t at = 0;
                for (std::size_t i = 0; i < px.size(); ++i) {
                    const auto a8 = level_of(&r.gpu_out[4 * i]), b8 = level_of(&r.cpu_out[4 * i]);
                    for (std::size_t k = 0; k < 3; ++k)
                        if (std::abs(a8[k] - b8[k]) > worst) worst = std::abs(a8[k] - b8[k]), at = i;
                }
                EXPECT_LE(worst, 1) << "at " << pixel_text(px[at]);
            }
    }
}

// A warm or cool look or a tint turns many light near-greys across grey to the other hue. A
// slice keeps each colour's hue, so it can only take such a colour toward grey; fitted to the
// table's saturation as if it lay along the kept hue, it pulled the slice's top rows down and
// darkened light colours in HSL by up to 45 levels. Seeded light near-greys of every hue land
// within 10 levels of the untouched image's worst, in every model.
TEST_F(ImportedTable, LightNearGreysKeepTheirBrightnessUnderALookThatTurnsThemAcrossGrey) {
    zem::OpenGLBridge bridge;
    pixels8 px;
    random_source rs{7001u};
    for (int i = 0; i < 2048; ++i) {
        const float l = rs.next(200.0f, 250.0f), hue = rs.next(0.0f, 6.2831855f), c = rs.next(2.0f, 14.0f);
        std::array<std::uint8_t, 3> p{};
        for (std::size_t k = 0; k < 3; ++k)
            p[k] = static_cast<std::uint8_t>(
                std::lround(std::clamp(l + c * std::cos(hue + 2.0943952f * float(k)), 0.0f, 255.0f)));
        px.push_back(p);
    }
    for (const auto& t : k_tables) {
        const Lut lut = make_table(t.f);
        for (bool circular : {true, false})
            for (int m = 0; m < 9; ++m) {
                SCOPED_TRACE(std::string(t.name) + ", " + (circular ? "circular " : "rectangular ") + k_model_names[m]);
                const auto r = measure(bridge, lut, px, m, circular);
                EXPECT_LE(std::max(r.graded.worst, r.cpu.worst), r.untouched.worst + 10)
                    << "at " << pixel_text(px[r.graded.worst_at]);
            }
    }
}
