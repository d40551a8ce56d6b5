// Damaged grades: warp strings with positions no edited grid can have, point buffers handed
// over with such positions, and NaN or infinite colours. The loaders refuse the strings with
// a log line and fall back to the default grid; no path (loading, the CPU evaluator, the
// table of a .cube export) stops the process or converts a float out of range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "color/color_transform.h"
#include "src/circular_warp.h"
#include "src/color_mapper.h"
#include "src/eval/cpu_bridge.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "tests/src/eval/eval_test_util.h"
#include "tests/src/remap/damaged_strings.h"
#include "tests/src/remap/remap_test_util.h"

using damaged_test::damaged_strings;
using fenk::color::color_space;

namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

std::shared_ptr<zem::RemapData> load_into_slot(int slot, const std::string& text) {
    std::string texts[5];
    texts[slot] = text;
    return zem::RemapData::create(texts[0], texts[1], texts[2], texts[3], texts[4]);
}

const zem::WarpBase& warp_in_slot(const zem::RemapData& d, int slot) {
    const zem::WarpBase* w[5] = {d.m_warp.get(), d.m_cl1_warp.get(), d.m_cl2_warp.get(), d.m_hl1_warp.get(),
                                 d.m_hl2_warp.get()};
    return *w[slot];
}

// A row of colours: a lattice, then NaN and infinite channels.
std::vector<float> colours_with_non_finite() {
    std::vector<float> rgba = huevane::test::lattice(5);
    for (const glm::vec3 c : {glm::vec3(k_nan, 0.5f, 0.2f), glm::vec3(k_inf, 0.1f, 0.9f), glm::vec3(-k_inf, k_nan, k_inf),
                              glm::vec3(k_nan), glm::vec3(0.3f, -k_inf, 0.6f)}) {
        rgba.insert(rgba.end(), {c.r, c.g, c.b, 1.0f});
    }
    return rgba;
}

bool all_finite(const std::vector<float>& v) {
    for (float f : v)
        if (!std::isfinite(f))
            return false;
    return true;
}

std::vector<float> cpu_run(zem::RemapData& d, const std::vector<float>& rgba, color_space model, bool& ok) {
    zem::CpuBridge bridge;
    std::vector<float> out(rgba.size(), -7.0f);
    const int n = static_cast<int>(rgba.size() / 4);
    ok = bridge.process(n, 1, rgba.data(), out.data(), *d.m_warp_data, d.m_warp_points->data(),
                        d.m_cl1_warp_points->data(), d.m_cl2_warp_points->data(), d.m_hl1_warp_points->data(),
                        d.m_hl2_warp_points->data(), model, false, 0, zem::enable_all);
    return out;
}

} // namespace

TEST(DamagedGrades, TheLoaderRefusesThemWithALineAndKeepsTheDefaultGrid) {
    for (const auto& c : damaged_strings()) {
        SCOPED_TRACE(c.name);
        remap_test::LogCapture log;
        const auto data = load_into_slot(c.slot, c.text);
        EXPECT_TRUE(log.contains(c.log));
        const zem::WarpBase& w = warp_in_slot(*data, c.slot);
        EXPECT_TRUE(w.is_identity());
        int width = 0, height = 0;
        w.get_size(width, height);
        if (c.slot == 0 && w.get_type() == zem::WarpType::Circular) {
            EXPECT_EQ(width, zem::CircularWarp::default_rings);
            EXPECT_EQ(height, zem::CircularWarp::default_spokes);
        } else {
            EXPECT_EQ(width, zem::SurfaceWarpBase::default_size);
            EXPECT_EQ(height, zem::SurfaceWarpBase::default_size);
        }
        EXPECT_TRUE(data->is_at_rest());
    }
}

// The first record with a point beyond the bound is refused, one within it is kept: the
// bound is the documented one, not something smaller.
TEST(DamagedGrades, TheBoundIsTheDocumentedOne) {
    zem::SurfaceWarp surface;
    surface.create();
    for (const float v : {zem::max_warp_coordinate, -zem::max_warp_coordinate, 2.5f}) {
        zem::SurfaceWarp w;
        EXPECT_TRUE(w.load_from_string(damaged_test::with_point(surface, 40, v, 0.5f))) << v;
        EXPECT_EQ(w.get_points()[40].dst_x, v);
    }
    for (const float v : {std::nextafter(zem::max_warp_coordinate, 1e9f), k_nan, -k_inf}) {
        zem::SurfaceWarp w;
        EXPECT_FALSE(w.load_from_string(damaged_test::with_point(surface, 40, v, 0.5f))) << v;
    }
}

TEST(DamagedGrades, CircularGridsNeedThreeSpokesOnEveryPath) {
    for (int spokes : {1, 2}) {
        zem::CircularWarp w;
        w.create(4, spokes);
        EXPECT_EQ(w.get_point_num(), 0u) << spokes;
    }
    zem::CircularWarp three;
    three.create(4, 3);
    EXPECT_EQ(three.get_point_num(), 10u);
    EXPECT_TRUE(three.load_from_string(damaged_test::few_spokes(3)));
}

TEST(DamagedGrades, TheCpuEvaluatorAfterTheLoaderHandsTheColoursBack) {
    const std::vector<float> rgba = colours_with_non_finite();
    for (const auto& c : damaged_strings()) {
        SCOPED_TRACE(c.name);
        const auto data = load_into_slot(c.slot, c.text);
        for (const color_space model : {color_space::hsv, color_space::hsl_log, color_space::hsp}) {
            bool ok = false;
            const auto out = cpu_run(*data, rgba, model, ok);
            ASSERT_TRUE(ok);
            for (std::size_t i = 0; i < rgba.size(); ++i) {
                const float want = i % 4 == 3 ? 1.0f : rgba[i];
                if (std::isnan(want))
                    EXPECT_TRUE(std::isnan(out[i])) << i;
                else
                    EXPECT_EQ(out[i], want) << i;
            }
        }
    }
}

// Point buffers reach the evaluator from outside too: with damaged positions in any grid and
// any model, every colour comes out finite and nothing stops.
TEST(DamagedGrades, DamagedBuffersInTheCpuEvaluatorGiveFiniteColours) {
    const std::vector<float> rgba = colours_with_non_finite();
    const float values[] = {3e38f, -3e38f, 1e30f, k_nan, k_inf};
    zem::SurfaceWarp rectangular;
    rectangular.create();
    const std::string rectangular_main = rectangular.save_to_string();
    for (int slot = 0; slot < 5; ++slot) {
        for (const bool circular : {true, false}) {
            if (slot != 0 && circular)
                continue;
            for (int m = 0; m <= 8; ++m) {
                SCOPED_TRACE(testing::Message() << "slot " << slot << " circular " << circular << " model " << m);
                auto data = zem::RemapData::create(circular ? "" : rectangular_main, "", "", "", "");
                std::shared_ptr<zem::PointBuffer> buffers[5] = {data->m_warp_points, data->m_cl1_warp_points,
                                                                data->m_cl2_warp_points, data->m_hl1_warp_points,
                                                                data->m_hl2_warp_points};
                auto& pts = *buffers[slot];
                for (std::size_t i = 0; i < pts.size(); i += 3) {
                    pts[i].dst_x = values[i % 5];
                    pts[i].dst_y = values[(i + 2) % 5];
                }
                bool ok = false;
                const auto out = cpu_run(*data, rgba, static_cast<color_space>(m), ok);
                ASSERT_TRUE(ok);
                EXPECT_TRUE(all_finite(out));
            }
        }
    }
}

TEST(DamagedGrades, TheLutTableStaysFiniteAndAtRestAfterTheLoader) {
    for (const auto& c : damaged_strings()) {
        SCOPED_TRACE(c.name);
        const auto data = load_into_slot(c.slot, c.text);
        zem::WarpCombiner combiner;
        for (int s = 0; s < 5; ++s)
            combiner.add_mapper(&warp_in_slot(*data, s));
        const auto transform = data->create_color_transform();
        const unsigned n = 33; // above 31: the table is filled on tasks
        std::vector<float> table(zem::lut_data_size(n), -7.0f);
        ASSERT_TRUE(combiner.get_lut_data(table.data(), n, *transform));
        float worst = 0.0f;
        for (std::size_t i = 0; i < table.size(); ++i) {
            const std::size_t cell = i / 3, channel = i % 3;
            const std::size_t index = channel == 0 ? cell % n : channel == 1 ? (cell / n) % n : cell / (n * n);
            worst = std::max(worst, std::fabs(table[i] - static_cast<float>(index) / static_cast<float>(n - 1)));
        }
        EXPECT_LT(worst, 2e-3f);
    }
}

TEST(DamagedGrades, DamagedGridsGiveAFiniteLutTable) {
    const auto transform_of = [](int m) {
        return fenk::color::create_color_transform(static_cast<color_space>(m), 0.1f, 0.3f, 0.2f, true, 0.125f);
    };
    zem::SurfaceWarp surface;
    surface.create();
    zem::CircularWarp circular;
    circular.create();
    zem::HlSurfaceWarp plane(0);
    plane.create();
    zem::ClSurfaceWarp slice(1);
    slice.create();
    zem::WarpBase* grids[] = {&surface, &circular, &plane, &slice};
    for (zem::WarpBase* w : grids) {
        auto pts = w->get_points();
        for (std::size_t i = 1; i < pts.size(); i += 2) {
            pts[i].dst_x = i % 4 == 1 ? 3e38f : -3e38f;
            pts[i].dst_y = 1e30f;
        }
        // set_points would interpolate; the positions go in as an outside buffer would.
        std::vector<zem::PointWarpRaw> raw;
        for (const auto& p : pts)
            raw.push_back({p.src_x, p.src_y, p.dst_x, p.dst_y});
        zem::WarpDataRaw info;
        std::vector<zem::PointWarpRaw> saved(pts.size());
        std::vector<zem::PinnedIndex> pins(pts.size());
        w->save_to_raw(info, saved.data(), pins.data());
        w->load_from_raw(info, raw.data(), nullptr);
    }
    for (int m = 0; m <= 8; ++m) {
        const auto t = transform_of(m);
        for (zem::WarpBase* w : grids) {
            SCOPED_TRACE(testing::Message() << "model " << m << " kind " << static_cast<int>(w->get_type()));
            std::vector<float> table(zem::lut_data_size(9), -7.0f);
            ASSERT_TRUE(w->get_lut_data(table.data(), 9, *t));
            EXPECT_TRUE(all_finite(table));
        }
    }
}

// The pieces of the chain on their own: a lookup that overflows maps nothing, and NaN
// positions or hues go through the colour models without stopping.
TEST(DamagedGrades, OverflowingLookupsAndNaNPositionsAreHandled) {
    zem::SurfaceWarp surface;
    surface.create(1, 1);
    std::vector<zem::PointWarpRaw> raw = {{0, 0, -3e38f, 0}, {1, 0, 3e38f, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}};
    zem::WarpDataRaw info;
    info.type = zem::WT_SURFACE;
    info.wres = info.hres = 1;
    info.warp_point_num = 4;
    surface.load_from_raw(info, raw.data(), nullptr);
    glm::vec2 out{-1.0f, -1.0f};
    EXPECT_FALSE(surface.remap({0.5f, 0.5f}, out));
    EXPECT_EQ(out, glm::vec2(-1.0f, -1.0f));

    for (int m = 0; m <= 8; ++m) {
        const auto t = fenk::color::create_color_transform(static_cast<color_space>(m), 0.0f, 0.0f, 0.25f, true,
                                                           0.125f);
        // The HSV and HSL wheels check the angle they compute: a NaN position reads as the
        // centre there (HSP has no such check and passes NaN on).
        const auto h = t->xy2hsx_h({k_nan, 0.3f});
        if (m < 3 || m > 5) {
            EXPECT_TRUE(std::isfinite(h.x) && std::isfinite(h.y)) << m;
        }
        (void)t->hsx_to_rgb({k_nan, 0.5f, 0.5f});
        (void)t->hsx_to_rgb({k_inf, 0.5f, 0.5f});
    }
}

// A remap snapshot is loaded from outside as well (history, copies): one with a position
// beyond the bound is refused as a whole and the default grade takes its place.
TEST(DamagedGrades, ASnapshotWithAPositionBeyondTheBoundIsRefused) {
    remap_test::LogCapture log;
    zem::SurfaceWarp surface;
    surface.create();
    auto edited = zem::RemapData::create(damaged_test::with_point(surface, 40, 0.6f, 0.4f), "", "", "", "");
    std::vector<char> bytes(edited->get_binary_size());
    ASSERT_TRUE(edited->export_binary(bytes.data(), bytes.size()));
    // The first point buffer starts after the tag, version and record (100 bytes); point 40's
    // moved x is its third float.
    const float huge = -3e38f;
    std::memcpy(bytes.data() + 100 + 40 * sizeof(zem::PointWarpRaw) + 8, &huge, sizeof huge);
    zem::RemapData target;
    EXPECT_FALSE(target.import_binary(bytes.data(), bytes.size()));
    EXPECT_TRUE(log.contains("import_binary: a point position (-3e+38) lies beyond the bound 64"));
    const auto copy = zem::RemapData::create_from_binary(bytes.size(), bytes.data());
    EXPECT_EQ(copy->m_warp->get_type(), zem::WarpType::Circular);
    EXPECT_TRUE(copy->is_at_rest());
}
