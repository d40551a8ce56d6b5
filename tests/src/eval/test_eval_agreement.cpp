// The GPU remap against the CPU evaluator: agreement on a lattice of colours for every
// colour model, and one case for each point where the GPU form differs on purpose.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/base64.h"
#include "src/circular_warp.h"
#include "src/eval/cpu_bridge.h"
#include "src/eval/opengl_bridge.h"
#include "src/surface_warp.h"
#include "tests/src/eval/eval_test_util.h"

namespace {

using namespace huevane::test;
using fenk::color::color_space;

// Largest RGB difference allowed between the two forms where they compute the same thing.
// The GPU's transcendental functions and fused operations differ from the CPU's in the
// last bits; over the whole chain of five grids this stays below 3e-5 on llvmpipe.
constexpr float agreement_tolerance = 1e-4f;

class Agreement : public ::testing::Test {
protected:
    void SetUp() override {
        m_context = make_context();
        ASSERT_TRUE(m_context);
    }
    std::unique_ptr<fenk::gl::opengl_context> m_context;
};

std::string model_name(int m) {
    return zem::get_color_space_name(m);
}

struct agreement_case {
    const char* name;
    grade_spec spec;
};

std::vector<agreement_case> agreement_cases() {
    std::vector<agreement_case> cases;
    grade_spec s;
    cases.push_back({"circular main, all grids", s});
    s.circular = false;
    cases.push_back({"rectangular main, all grids", s});
    s = {};
    s.smooth_saturation = false;
    s.amp_main = 0.12f;
    s.amp_cl = s.amp_hl = 0.1f;
    cases.push_back({"strong edits without smooth saturation", s});
    s = {};
    s.cl_hue = 0.7f;
    s.hl_hue = 0.85f;
    s.angle_shift = 0.375f;
    s.cl_hue_range = 0.12f;
    s.grid_size = 16;
    s.main_size = 12;
    cases.push_back({"other hues, hue shift and grid sizes", s});
    s = {};
    s.mask = 1 | 8;
    cases.push_back({"main and first plane only", s});
    return cases;
}

TEST_F(Agreement, CpuAndGpuAgreeOnALatticeForEveryModel) {
    const auto src = lattice(13);
    zem::OpenGLBridge bridge;
    for (const auto& c : agreement_cases()) {
        for (int model = 0; model < 9; ++model) {
            grade_spec spec = c.spec;
            spec.model = static_cast<color_space>(model);
            const grade g = make_grade(spec);
            const auto gpu = gpu_remap(bridge, g, src, g.mask);
            const auto cpu = cpu_remap(g, src, g.mask);
            // Where a stage leaves [0, 1] the HSP inverse clamps on the CPU only (a listed
            // difference), and the later grids then see different colours.
            const auto skip = out_of_range_on_any_stage(bridge, g, src);
            const auto skipped = static_cast<std::size_t>(std::count(skip.begin(), skip.end(), 1));
            std::size_t worst = 0;
            const float d = max_rgb_difference(gpu, cpu, &skip, &worst);
            EXPECT_LE(d, agreement_tolerance)
                << c.name << ", " << model_name(model) << ": colour (" << src[4 * worst] << ", "
                << src[4 * worst + 1] << ", " << src[4 * worst + 2] << ")";
            EXPECT_LT(skipped, skip.size() / 4) << c.name << ", " << model_name(model);
            EXPECT_GT(max_rgb_difference(gpu, src), 1e-2f) << "the grade changes colours";
        }
    }
}

TEST_F(Agreement, PlaneAtRestKeepsEveryColour) {
    // The plane inverse measures the colour's depth with the radius that placed it on the
    // plane (0.425 per unit of saturation), so an untouched plane changes no hue.
    const auto src = lattice(9, 0.0f, 0.95f);
    zem::OpenGLBridge bridge;
    for (int model = 0; model < 9; ++model) {
        grade_spec spec;
        spec.model = static_cast<color_space>(model);
        spec.amp_hl = 0.0f;
        spec.hl_hue = 0.15f;
        const grade g = make_grade(spec);
        EXPECT_LE(max_rgb_difference(gpu_remap(bridge, g, src, 8 | 16), src), 1e-4f) << model_name(model);
        EXPECT_LE(max_rgb_difference(cpu_remap(g, src, 8 | 16), src), 1e-4f) << model_name(model);
    }
}

// A grid's hue is in turns: 0.7 and -0.3 are one hue, as are 1.7 and 1.7 - 1, and 0 and 1.
// Whichever way a string writes it, the grade is the one of the hue in [0, 1), bit for bit,
// and the CPU evaluator (the .cube export's form) agrees with the filter's GPU form as for
// any hue in range.
TEST_F(Agreement, AGridHueGradesTheSameHoweverItIsWritten) {
    struct hue_case {
        float written, in_range;
    };
    // 1.7f - 1 is exact, and one float step above 0.7f: 1.7 written as a float is that hue.
    const hue_case hues[] = {{0.7f, 0.7f}, {-0.3f, 0.7f}, {1.7f, 1.7f - 1.0f}, {0.0f, 0.0f}, {1.0f, 0.0f}};
    const auto src = lattice(11);
    zem::OpenGLBridge bridge;
    for (const int slot : {1, 3}) {
        const bool cl = slot == 1;
        std::unique_ptr<zem::WarpBase> grid;
        if (cl)
            grid = std::make_unique<zem::ClSurfaceWarp>(0);
        else
            grid = std::make_unique<zem::HlSurfaceWarp>(0);
        grid->create();
        // Every point inside the grid but the corner cell's moves (pinned, so that it stays).
        auto pts = grid->get_points();
        const displacement d = wave(0.08f, 0.4f, 8);
        for (std::size_t i = 0; i < pts.size(); ++i) {
            const glm::vec2 m = d({pts[i].src_x, pts[i].src_y}, static_cast<int>(i));
            pts[i].dst_x += m.x;
            pts[i].dst_y += m.y;
            pts[i].pinned = 1;
        }
        grid->set_points(pts);
        auto rec = fenk::core::utils::base64_decode(grid->save_to_string());
        // A band narrower than a quarter turn: where the two slices' bands meet, the two forms
        // place a colour differently on purpose (DifferenceSlicePlacementRule).
        const float range = 0.2f;
        if (cl)
            std::memcpy(rec.data() + 8, &range, 4);
        const auto grade_with = [&](float hue, color_space model) {
            std::memcpy(rec.data() + 4, &hue, 4);
            std::string texts[5];
            texts[slot] = fenk::core::utils::base64_encode(rec.data(), rec.size());
            grade g = grade_of(*zem::RemapData::create(texts[0], texts[1], texts[2], texts[3], texts[4]));
            g.model = model;
            return g;
        };
        for (const color_space model : {color_space::hsp, color_space::hsv, color_space::hsl_log}) {
            for (const auto& h : hues) {
                SCOPED_TRACE(testing::Message() << (cl ? "luminosity/saturation" : "hue/luminosity") << ", "
                                                << model_name(static_cast<int>(model)) << ", hue " << h.written);
                const grade g = grade_with(h.written, model);
                const grade reference = grade_with(h.in_range, model);
                ASSERT_EQ(g.mask, 1u << slot);
                EXPECT_EQ(cl ? g.info.cl_hue : g.info.hl_hue, h.in_range);
                const auto cpu = cpu_remap(g, src, g.mask);
                EXPECT_GT(max_rgb_difference(cpu, src), 1e-2f) << "the grid changes colours";
                EXPECT_EQ(cpu, cpu_remap(reference, src, reference.mask));
                EXPECT_EQ(gpu_remap(bridge, g, src, g.mask), gpu_remap(bridge, reference, src, reference.mask));
                EXPECT_LE(gpu_cpu_difference(bridge, g, src), agreement_tolerance);
            }
        }
    }
}

// --- the deliberate differences ------------------------------------------------------------

// A rectangular main grid of 8 x 8 cells at rest wherever a colour of the wheel can land:
// only its corner point (0, 0), whose cell lies outside the wheel, is moved. A grade wholly
// at rest is handed back untouched by the evaluators; this one goes through the colour
// models, whose differences the tests below show.
grade rest_surface_grade(color_space model) {
    grade_spec spec;
    spec.circular = false;
    spec.amp_main = spec.amp_cl = spec.amp_hl = 0.0f;
    spec.model = model;
    spec.smooth_saturation = false;
    grade g = make_grade(spec);
    g.points[0][0].dst_x = 0.01f;
    return g;
}

std::vector<float> one(float r, float g, float b) {
    return {r, g, b, 1.0f};
}

TEST_F(Agreement, DifferenceRemaindersAreFloored) {
    // With a negative hue shift the wheel's hue formula goes below 0 for part of the wheel.
    // The GPU's floored remainder wraps it and a grid at rest gives every colour back; the
    // CPU's C remainder keeps the sign, and its HSV inverse takes the wrong sextant.
    grade g = rest_surface_grade(color_space::hsv);
    g.info.angle_shift = -0.3f;
    const auto src = lattice(9, 0.05f, 0.95f);
    zem::OpenGLBridge bridge;
    EXPECT_LE(max_rgb_difference(gpu_remap(bridge, g, src, 1), src), 1e-4f);
    EXPECT_GT(max_rgb_difference(cpu_remap(g, src, 1), src), 0.1f);
}

TEST_F(Agreement, DifferenceNoCellGivesThePositionBack) {
    // Beyond the circular grid's outer ring (a saturation above 1 here) the CPU hands the
    // colour back as it was; the GPU converts it there and back, which clamps it in HSV.
    grade_spec spec;
    spec.model = color_space::hsv;
    const grade g = make_grade(spec);
    const auto src = one(0.8f, -0.3f, -0.3f);
    zem::OpenGLBridge bridge;
    EXPECT_EQ(cpu_remap(g, src, 1), src);
    const auto gpu = gpu_remap(bridge, g, src, 1);
    EXPECT_NEAR(gpu[0], 0.8f, 1e-5f);
    EXPECT_NEAR(gpu[1], 0.0f, 1e-5f);
    EXPECT_NEAR(gpu[2], 0.0f, 1e-5f);
}

TEST_F(Agreement, DifferencePointAtTheOriginReadsAsMissing) {
    // The first slice's point 0 rests and stays at (0, 0): the GPU reads it as missing, so
    // the cell at the origin (full saturation on the slice side, brightest row) returns its
    // positions unchanged, while the CPU interpolates the moved corners.
    grade g = rest_surface_grade(color_space::hsv);
    g.info.cl_hue = 0.0f;
    g.info.cl_hue_range = 0.2f;
    for (int index : {1, 9, 10}) {  // points (1, 0), (0, 1), (1, 1) of the 8 x 8 grid
        g.points[1][static_cast<std::size_t>(index)].dst_x += 0.04f;
        g.points[1][static_cast<std::size_t>(index)].dst_y += 0.04f;
    }
    const auto src = one(0.95f, 0.095f, 0.095f);  // HSV (0, 0.9, 0.95): slice position (0.05, 0.05)
    zem::OpenGLBridge bridge;
    EXPECT_LE(max_rgb_difference(gpu_remap(bridge, g, src, 2), src), 1e-5f);
    EXPECT_GT(max_rgb_difference(cpu_remap(g, src, 2), src), 1e-2f);

    // One cell further in, both interpolate.
    const auto inner = one(0.8f, 0.32f, 0.32f);  // HSV (0, 0.6, 0.8): position (0.2, 0.2)
    EXPECT_LE(max_rgb_difference(gpu_remap(bridge, g, inner, 2), cpu_remap(g, inner, 2)), agreement_tolerance);
    EXPECT_GT(max_rgb_difference(gpu_remap(bridge, g, inner, 2), inner), 1e-3f);
}

// Rest and moved points of a rectangular grid, every point but the first moved by (dx, dy).
std::vector<zem::PointWarpRaw> shifted_surface(int cells, float dx, float dy) {
    zem::SurfaceWarp w;
    w.create(cells, cells);
    return moved_points(w, [&](glm::vec2, int i) { return i == 0 ? glm::vec2(0.0f) : glm::vec2(dx, dy); });
}

TEST_F(Agreement, DifferenceMainGridKeepsTheCellIndexAtTheFarEdge) {
    // At y = 1 the main grid's lookup looks for the row beyond the grid, finds it missing
    // and gives the position back; the luminosity grids (and the CPU) use the last row.
    // At x = 1 the right-hand corners get weight 0, which ends in the same place.
    core_probe probe(
        "result = vec4(hv_surface(warp_data_tex_smp_nf, arg.xy, params.wres, params.hres, params.warp_point_num, "
        "false), hv_surface(warp_data_tex_smp_nf, arg.xy, params.wres, params.hres, params.warp_point_num, true));");
    ASSERT_TRUE(probe.ok()) << probe.log();
    point_set points;
    points[0] = shifted_surface(4, 0.02f, -0.03f);
    zem::RemapPassParams params;
    params.wres = params.hres = 4;
    params.warp_point_num = 25;
    const std::vector<glm::vec4> args = {{0.3f, 1.0f, 0, 0}, {1.0f, 0.3f, 0, 0}, {0.3f, 0.3f, 0, 0}};
    const auto out = probe.run(args, params, points);

    zem::SurfaceWarp cpu;
    cpu.create(4, 4);
    zem::WarpDataRaw info;
    info.type = zem::WT_SURFACE;
    info.wres = info.hres = 4;
    info.warp_point_num = 25;
    cpu.load_from_raw(info, points[0].data(), nullptr);
    for (std::size_t i = 0; i < args.size(); ++i) {
        glm::vec2 expected;
        ASSERT_TRUE(cpu.remap(glm::vec2(args[i]), expected));
        EXPECT_NEAR(out[i].z, expected.x, 1e-6f) << i << ": the lowered form is the CPU's";
        EXPECT_NEAR(out[i].w, expected.y, 1e-6f) << i;
        if (i == 0) {
            EXPECT_EQ(out[i].x, args[i].x) << "main form at y = 1: unchanged";
            EXPECT_EQ(out[i].y, args[i].y);
            EXPECT_NEAR(expected.y, 0.97f, 1e-6f);
        } else {
            EXPECT_NEAR(out[i].x, expected.x, 1e-6f) << i;
            EXPECT_NEAR(out[i].y, expected.y, 1e-6f) << i;
        }
    }
}

TEST_F(Agreement, DifferenceZeroCrossProductIsASideOfItsOwn) {
    // A circular grid of 3 rings and 4 spokes on dyadic positions, with two rest positions
    // moved so that, for the position (0.62, 0.58), the inner corner of spoke 0 lies exactly
    // on the line of spoke 1 (cross product 0). The CPU counts 0 with the positive side and
    // exchanges the corners; the GPU keeps them, and the two interpolations differ. On the
    // regular grid both forms agree.
    zem::CircularWarp shape;
    shape.create(3, 4);
    const auto regular = moved_points(shape, [](glm::vec2, int) { return glm::vec2(0.0f); });
    auto bent = regular;
    const auto set = [&](int index, float x, float y) {
        bent[static_cast<std::size_t>(index)].src_x = bent[static_cast<std::size_t>(index)].dst_x = x;
        bent[static_cast<std::size_t>(index)].src_y = bent[static_cast<std::size_t>(index)].dst_y = y;
    };
    // Dyadic rest positions: rings at radius 0.125 and 0.25 on the four axes.
    for (int ring = 1; ring <= 2; ++ring) {
        for (int spoke = 0; spoke < 4; ++spoke) {
            const float r = 0.125f * static_cast<float>(ring);
            const float dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
            set(1 + spoke + (ring - 1) * 4, 0.5f + r * dx[spoke], 0.5f + r * dy[spoke]);
        }
    }
    auto grid = bent;
    set(1, 0.5f, 0.5625f);     // ring 1, spoke 0: onto the line of spoke 1
    set(5, 0.375f, 0.78125f);  // ring 2, spoke 0: across that line
    // Distinct moves of the corners that the exchange swaps.
    const auto move = [](std::vector<zem::PointWarpRaw>& pts, int index, float dx, float dy) {
        pts[static_cast<std::size_t>(index)].dst_x += dx;
        pts[static_cast<std::size_t>(index)].dst_y += dy;
    };
    for (auto* pts : {&bent, &grid}) {
        move(*pts, 1, -0.02f, 0.01f);
        move(*pts, 6, 0.02f, 0.0f);
    }

    core_probe probe("result = vec4(hv_circular(arg.xy), 0.0, 1.0);");
    ASSERT_TRUE(probe.ok()) << probe.log();
    zem::RemapPassParams params;
    params.warp_type = zem::WT_CIRCLE;
    params.rcount = 3;
    params.fcount = 4;
    params.warp_point_num = 9;
    zem::WarpDataRaw info;
    info.type = zem::WT_CIRCLE;
    info.rcount = 3;
    info.fcount = 4;
    info.warp_point_num = 9;
    // Off the sector's middle: there the two corner orders happen to give the same point.
    const glm::vec2 p(0.62f, 0.58f);

    const auto run_both = [&](const std::vector<zem::PointWarpRaw>& pts, glm::vec2& gpu, glm::vec2& cpu) {
        point_set set_points;
        set_points[0] = pts;
        const auto out = probe.run({glm::vec4(p, 0, 0)}, params, set_points);
        gpu = glm::vec2(out[0]);
        zem::CircularWarp w;
        w.create(3, 4);
        w.load_from_raw(info, pts.data(), nullptr);
        ASSERT_TRUE(w.remap(p, cpu));
    };
    glm::vec2 gpu, cpu;
    run_both(grid, gpu, cpu);
    EXPECT_NEAR(gpu.x, cpu.x, 1e-6f);
    EXPECT_NEAR(gpu.y, cpu.y, 1e-6f);
    run_both(bent, gpu, cpu);
    EXPECT_GT(std::fabs(gpu.x - cpu.x) + std::fabs(gpu.y - cpu.y), 1e-3f);
}

TEST_F(Agreement, CircularLookupStopsAtAMissingPointOnItsWayIn) {
    // 4 rings and 8 spokes, every point moved. The lookup walks a sector's rings inward: one
    // that reaches a missing point (all four values 0), or a point past the record's count,
    // gives the position back; one that finds its cell before agrees with the CPU.
    constexpr int rings = 5, spokes = 8;
    zem::CircularWarp shape;
    shape.create(rings, spokes);
    const auto moved = moved_points(shape, [](glm::vec2 rest, int i) {
        return glm::vec2(0.01f * std::sin(7.0f * rest.x + float(i)), 0.01f * std::cos(5.0f * rest.y));
    });
    const auto index = [](int ring, int spoke) { return ring == 0 ? 0 : 1 + spoke + (ring - 1) * spokes; };
    const auto radius = [&](int ring) {
        const auto& q = moved[static_cast<std::size_t>(index(ring, 0))];
        return glm::length(glm::vec2(q.src_x, q.src_y) - glm::vec2(0.5f));
    };
    core_probe probe("result = vec4(hv_circular(arg.xy), 0.0, 1.0);");
    ASSERT_TRUE(probe.ok()) << probe.log();

    const struct {
        const char* name;
        int missing;      // index of the point zeroed, or -1
        int count;        // the record's point count
        int first_ring;   // below it, the cells of sectors 0 and 1 give the position back (cell r
                          // lies between rings r - 1 and r: its search stops on ring r - 1)
        bool every_sector;
    } cases[] = {
        {"nothing missing", -1, 1 + (rings - 1) * spokes, 0, false},
        {"ring 2 of spoke 1 missing", index(2, 1), 1 + (rings - 1) * spokes, 4, false},
        {"outer ring past the count", -1, 1 + (rings - 2) * spokes, rings, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pts = moved;
        if (c.missing >= 0) pts[static_cast<std::size_t>(c.missing)] = zem::PointWarpRaw{};
        zem::RemapPassParams params;
        params.warp_type = zem::WT_CIRCLE;
        params.rcount = rings;
        params.fcount = spokes;
        params.warp_point_num = c.count;
        zem::WarpDataRaw info;
        info.type = zem::WT_CIRCLE;
        info.rcount = rings;
        info.fcount = spokes;
        info.warp_point_num = 1 + (rings - 1) * spokes;
        zem::CircularWarp cpu_grid;
        cpu_grid.create(rings, spokes);
        cpu_grid.load_from_raw(info, moved.data(), nullptr);

        // One position between each pair of rings, on the middle of each sector.
        std::vector<glm::vec4> args;
        for (int sector = 0; sector < spokes; ++sector)
            for (int ring = 1; ring < rings; ++ring) {
                const float angle = (float(sector) + 0.5f) * 6.2831855f / float(spokes);
                const float r = 0.5f * (radius(ring - 1) + radius(ring)) * std::cos(3.1415927f / float(spokes));
                args.emplace_back(0.5f + r * std::cos(angle), 0.5f + r * std::sin(angle), float(sector), float(ring));
            }
        point_set set_points;
        set_points[0] = pts;
        const auto out = probe.run(args, params, set_points);
        for (std::size_t i = 0; i < args.size(); ++i) {
            const glm::vec2 p(args[i]);
            const int sector = int(args[i].z), ring = int(args[i].w);
            const bool back = ring < c.first_ring && (c.every_sector || sector <= 1);
            glm::vec2 expected = p;
            if (!back) {
                ASSERT_TRUE(cpu_grid.remap(p, expected));
            }
            EXPECT_NEAR(out[i].x, expected.x, 1e-5f) << "sector " << sector << ", ring " << ring;
            EXPECT_NEAR(out[i].y, expected.y, 1e-5f) << "sector " << sector << ", ring " << ring;
            if (!back) {
                EXPECT_GT(glm::length(expected - p), 1e-4f) << "a cell that moves";
            }
        }
    }
}

TEST_F(Agreement, DifferenceWheelInverseIsOneFormForAllModels) {
    // Every point of a 2 x 2 main grid moved onto one target. At the exact centre the CPU's
    // HSV and HSL read the hue shift as the hue, the GPU (like the CPU's HSP) half a turn
    // from it; smooth saturation keeps 0.29 of the saturation, so that hue shows. Beyond the
    // unit square the CPU's HSV clamps the moved position first, the GPU does not.
    const struct {
        color_space model;
        glm::vec2 target;
        float cpu_hue;
        float gpu_hue;
    } cases[] = {
        {color_space::hsv, {0.5f, 0.5f}, 0.125f, 0.625f},
        {color_space::hsl, {0.5f, 0.5f}, 0.125f, 0.625f},
        {color_space::hsp, {0.5f, 0.5f}, 0.625f, 0.625f},
        {color_space::hsv, {1.25f, 0.75f}, 0.125f + 1.0f - (std::atan2(0.25f, 0.5f) + 3.1415927f) / 6.2831855f,
         0.125f + 1.0f - (std::atan2(0.25f, 0.75f) + 3.1415927f) / 6.2831855f},
    };
    const auto src = one(0.9f, 0.3f, 0.2f);
    zem::OpenGLBridge bridge;
    for (const auto& c : cases) {
        grade g = rest_surface_grade(c.model);
        g.info.smooth_saturation = 1;
        zem::SurfaceWarp w;
        w.create(2, 2);
        g.info.wres = g.info.hres = 2;
        g.points[0] = moved_points(w, [&](glm::vec2 rest, int) { return c.target - rest; });
        g.info.warp_point_num = 9;
        const auto t = fenk::color::create_color_transform(c.model, 0.0f, 0.0f, 0.25f, true, 0.125f);
        const auto in = t->rgb_to_hsx({src[0], src[1], src[2]});
        const float d = std::hypot(c.target.x - 0.5f, c.target.y - 0.5f);
        const float sat = std::min(1.0f, d / 0.425f);
        const float f = 0.70710677f - d;
        const auto expect = [&](float hue) {
            return t->hsx_to_rgb({std::fmod(hue, 1.0f), f * sat + (1.0f - f) * in.y, in.z});
        };
        const auto gpu = gpu_remap(bridge, g, src, 1);
        const auto cpu = cpu_remap(g, src, 1);
        const auto e_gpu = expect(c.gpu_hue);
        const auto e_cpu = expect(c.cpu_hue);
        SCOPED_TRACE(model_name(static_cast<int>(c.model)) + " at (" + std::to_string(c.target.x) + ", " +
                     std::to_string(c.target.y) + ")");
        EXPECT_LE(max_rgb_difference(gpu, one(e_gpu.r, e_gpu.g, e_gpu.b)), 1e-4f);
        EXPECT_LE(max_rgb_difference(cpu, one(e_cpu.r, e_cpu.g, e_cpu.b)), 1e-4f);
    }
}

TEST_F(Agreement, DifferenceModelClamps) {
    // A main grid at rest, so each model's forward and inverse transform meet directly.
    const auto p = [](float r, float g, float b) { return std::sqrt(0.299f * r * r + 0.587f * g * g + 0.114f * b * b); };
    const float bright = p(1.2f, 1.0f, 0.2f);
    const struct {
        color_space model;
        std::vector<float> colour;
        std::vector<float> gpu;
        std::vector<float> cpu;
        const char* why;
    } cases[] = {
        {color_space::hsv, one(1.5f, 0.6f, 0.3f), one(1.0f, 0.4f, 0.2f), one(1.5f, 0.6f, 0.3f),
         "the HSV inverse clamps its triple on the GPU"},
        {color_space::hsl, one(1.2f, 1.2f, 1.2f), one(1.2f, 1.2f, 1.2f), one(1.2f, 1.2f, 1.2f),
         "HSL clamps on neither side"},
        {color_space::hsl_log, one(1.2f, 1.2f, 1.2f), one(1.0f, 1.0f, 1.0f), one(1.2f, 1.2f, 1.2f),
         "LOG forward transforms clamp the triple on the GPU"},
        {color_space::hsp, one(1.2f, 1.0f, 0.2f), one(1.2f / bright, 1.0f / bright, 0.2f / bright),
         one(1.0f, 1.0f / bright, 0.2f / bright), "the HSP inverse clamps its result on the CPU only"},
    };
    zem::OpenGLBridge bridge;
    for (const auto& c : cases) {
        const grade g = rest_surface_grade(c.model);
        EXPECT_LE(max_rgb_difference(gpu_remap(bridge, g, c.colour, 1), c.gpu), 1e-4f) << c.why;
        EXPECT_LE(max_rgb_difference(cpu_remap(g, c.colour, 1), c.cpu), 1e-4f) << c.why;
    }
}

TEST_F(Agreement, DifferenceSlicePlacementRule) {
    // A band of 0.35 around red (0) and cyan (0.5): hue 0.2 lies in both bands, nearer red.
    // The CPU's first slice puts it on the red side, the GPU (like both forms of the second
    // slice) on the cyan side. Only the red half of the grid is edited.
    grade g = rest_surface_grade(color_space::hsv);
    g.info.cl_hue = 0.0f;
    g.info.cl_hue_range = 0.35f;
    zem::ClSurfaceWarp w(0);
    w.create(8, 8);
    const auto red_half = moved_points(w, [](glm::vec2 rest, int) {
        return rest.x < 0.5f && rest.x > 0.0f && rest.y > 0.0f && rest.y < 1.0f ? glm::vec2(0.0f, -0.08f)
                                                                                : glm::vec2(0.0f);
    });
    g.points[1] = red_half;
    g.points[2] = red_half;
    const auto t = fenk::color::create_color_transform(color_space::hsv, 0.0f, 0.0f, 0.35f, false, 0.125f);
    const auto c1 = t->hsx_to_rgb({0.2f, 0.6f, 0.6f});
    const auto src = one(c1.r, c1.g, c1.b);
    zem::OpenGLBridge bridge;
    EXPECT_LE(max_rgb_difference(gpu_remap(bridge, g, src, 2), src), 1e-5f) << "GPU: cyan side, not edited";
    EXPECT_GT(max_rgb_difference(cpu_remap(g, src, 2), src), 1e-2f) << "CPU: red side, edited";

    // The second slice (around 0.25 and 0.75): hue 0.45 is in both bands, nearer 0.25; both
    // forms put it on the 0.75 side, which is not edited.
    const auto c2 = t->hsx_to_rgb({0.45f, 0.6f, 0.6f});
    const auto src2 = one(c2.r, c2.g, c2.b);
    EXPECT_LE(max_rgb_difference(gpu_remap(bridge, g, src2, 4), src2), 1e-5f);
    EXPECT_LE(max_rgb_difference(cpu_remap(g, src2, 4), src2), 1e-5f);
}

TEST_F(Agreement, DifferencePlaneInverseIsNotClamped) {
    // In range, a plane's triple never leaves [0, 1] except through its hue: with a plane
    // hue below 0 the formula goes negative for part of the circle. The CPU's HSP family
    // clamps that hue to 0 (red); the GPU wraps it, so an untouched plane keeps every colour.
    grade g = rest_surface_grade(color_space::hsp);
    g.info.hl_hue = -0.3f;
    const auto src = lattice(9, 0.05f, 0.95f);
    zem::OpenGLBridge bridge;
    // With the main grid in the chain, so that the grade is not at rest.
    EXPECT_LE(max_rgb_difference(gpu_remap(bridge, g, src, 1 | 8), src), 1e-4f);
    EXPECT_GT(max_rgb_difference(cpu_remap(g, src, 1 | 8), src), 0.1f);
}

} // namespace
