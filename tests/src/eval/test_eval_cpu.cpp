// The CPU evaluator.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "src/circular_warp.h"
#include "src/color_mapper.h"
#include "src/eval/cpu_bridge.h"
#include "src/surface_warp.h"
#include "tests/src/eval/eval_test_util.h"

namespace {

using namespace huevane::test;
using fenk::color::color_space;

// Pixels with distinct colours and alphas other than 1.
std::vector<float> pixels(int count) {
    // Builds count RGBA pixels along t from 0 to 1, with alpha fixed at 0.3 so that a forced alpha
    // of 1 shows. For count 3, t is 0, 0.5 and 1, which gives (0, 1, 0.25), (0.5, 0.5, 0.375) and
    // (1, 0, 0.75). A count of 1 divides by 1 rather than 0, so its single pixel has t = 0.
    std::vector<float> out;
    for (int i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(count > 1 ? count - 1 : 1);
        out.insert(out.end(), {t, 1.0f - t, 0.25f + 0.5f * t * t, 0.3f});
    }
    return out;
}

// Passes the five point buffers in a fixed order: main, cl1, cl2, hl1, hl2. This is the order
// reference() loads them. The two fixed arguments false and 0 are the same in every call in this
// file.
bool run(zem::CpuBridge& cpu, const grade& g, int w, int h, const std::vector<float>& src, std::vector<float>& dst,
         unsigned mask) {
    return cpu.process(w, h, src.data(), dst.data(), g.info, g.points[0].data(), g.points[1].data(),
                       g.points[2].data(), g.points[3].data(), g.points[4].data(), g.model, false, 0, mask);
}

// Reference: the same warps chained by hand and applied pixel by pixel on this thread.
std::vector<float> reference(const grade& g, const std::vector<float>& src, unsigned mask) {
    // Uses the grade's own hue settings, so the reference converts colours exactly as the bridge
    // is expected to.
    auto transform = fenk::color::create_color_transform(g.model, g.info.cl_hue, g.info.hl_hue, g.info.cl_hue_range,
                                                         g.info.smooth_saturation != 0, g.info.angle_shift);
    zem::WarpCombiner combiner;
    std::unique_ptr<zem::WarpBase> main;
    // Type 0 means a surface grid sized wres by hres. Any other type builds a circular grid sized
    // rcount by fcount.
    if (g.info.type == 0) {
        main = std::make_unique<zem::SurfaceWarp>();
        main->create(g.info.wres, g.info.hres);
    } else {
        main = std::make_unique<zem::CircularWarp>();
        main->create(g.info.rcount, g.info.fcount);
    }
    main->load_from_raw(g.info, g.points[0].data(), nullptr);
    zem::ClSurfaceWarp cl1(0), cl2(1);
    zem::HlSurfaceWarp hl1(0), hl2(1);
    // The first two entries are the cl grids, which take the cl resolution. The last two are the
    // hl grids, which take the hl resolution. Each grid i reads points[1 + i].
    zem::WarpBase* grids[4] = {&cl1, &cl2, &hl1, &hl2};
    for (int i = 0; i < 4; ++i) {
        const bool is_cl = i < 2;
        grids[i]->create(is_cl ? g.info.cl_wres : g.info.hl_wres, is_cl ? g.info.cl_hres : g.info.hl_hres);
        grids[i]->load_from_raw(g.info, g.points[static_cast<std::size_t>(1 + i)].data(), nullptr);
    }
    // This array fixes what each mask bit means: bit 0 is main, bit 1 cl1, bit 2 cl2, bit 3 hl1
    // and bit 4 hl2. Mask 9 is main plus hl1, and mask 22 (2 + 4 + 16) is cl1, cl2 and hl2.
    // Mappers are added in bit order, so the chain always runs main first.
    const zem::ColorMapper* order[5] = {main.get(), &cl1, &cl2, &hl1, &hl2};
    for (unsigned bit = 0; bit < 5; ++bit) {
        if ((mask & (1u << bit)) != 0) {
            combiner.add_mapper(order[bit]);
        }
    }
    std::vector<float> out(src.size());
    // Every output alpha is 1 whatever the source alpha is. The bridge must match this for the
    // exact comparisons below.
    for (std::size_t p = 0; p < src.size() / 4; ++p) {
        const glm::vec3 c = combiner.map_color(glm::vec3(src[4 * p], src[4 * p + 1], src[4 * p + 2]), *transform);
        out[4 * p] = c.r;
        out[4 * p + 1] = c.g;
        out[4 * p + 2] = c.b;
        out[4 * p + 3] = 1.0f;
    }
    return out;
}

// The comparison is bit for bit, so the bridge must apply the same chain with the same float
// operations as the single-threaded reference, whatever the slicing. The pixel counts run 1, 15,
// 51, 16 and 576.
TEST(CpuBridge, MapsEveryPixelOfAnySizeThroughTheChain) {
    // Sizes below, at and off multiples of the sixteen slices; the last slice takes the rest.
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {3, 5}, {1, 15}, {4, 4}, {17, 3}, {64, 9}};
    // Covers both main-grid kinds, each with a different colour model.
    for (const bool circular : {true, false}) {
        grade_spec spec;
        spec.circular = circular;
        spec.model = circular ? color_space::hsl_log : color_space::hsp;
        spec.amp_main = 0.08f;
        const grade g = make_grade(spec);
        for (const auto& s : sizes) {
            const auto src = pixels(s.w * s.h);
            // The -9 sentinel makes any pixel the bridge skipped fail the comparison.
            std::vector<float> dst(src.size(), -9.0f);
            zem::CpuBridge cpu;
            // Mask 31 sets all five bits, so every grid is in the chain.
            ASSERT_TRUE(run(cpu, g, s.w, s.h, src, dst, 31));
            EXPECT_EQ(dst, reference(g, src, 31)) << s.w << " x " << s.h;
            EXPECT_TRUE(cpu.get_last_error().empty());
        }
    }
}

TEST(CpuBridge, MaskZeroCopiesColoursAndSetsAlphaToOne) {
    const grade g = make_grade({});
    const auto src = pixels(37);
    std::vector<float> dst(src.size(), -9.0f);
    zem::CpuBridge cpu;
    ASSERT_TRUE(run(cpu, g, 37, 1, src, dst, 0));
    for (std::size_t p = 0; p < 37; ++p) {
        EXPECT_EQ(dst[4 * p], src[4 * p]);
        EXPECT_EQ(dst[4 * p + 1], src[4 * p + 1]);
        EXPECT_EQ(dst[4 * p + 2], src[4 * p + 2]);
        EXPECT_EQ(dst[4 * p + 3], 1.0f);
    }
}

// All three amplitudes are non-zero, so every single bit must both match the reference and visibly
// change colours. The combined masks check that grids chain in bit order.
TEST(CpuBridge, EachMaskBitEnablesItsGrid) {
    grade_spec spec;
    spec.amp_cl = spec.amp_hl = spec.amp_main = 0.1f;
    const grade g = make_grade(spec);
    const auto src = lattice(7);
    const int n = static_cast<int>(src.size() / 4);
    for (unsigned mask : {1u, 2u, 4u, 8u, 16u, 9u, 22u, 31u}) {
        std::vector<float> dst(src.size());
        zem::CpuBridge cpu;
        ASSERT_TRUE(run(cpu, g, n, 1, src, dst, mask));
        EXPECT_EQ(dst, reference(g, src, mask)) << mask;
        EXPECT_GT(max_rgb_difference(dst, src), 1e-3f) << "grid of mask " << mask << " changes colours";
    }
}

TEST(CpuBridge, ColourBeyondTheOuterRingKeepsItsColourAndGoesOn) {
    // The outer ring rests at radius 0.5, beyond every colour of the wheel; a colour whose
    // saturation exceeds 1 (negative channels) lies outside it. The main warp leaves it
    // alone, the first hue/luminosity plane still moves it.
    grade_spec spec;
    spec.amp_main = 0.1f;
    spec.amp_hl = 0.1f;
    spec.model = color_space::hsv;
    const grade g = make_grade(spec);
    const auto transform = fenk::color::create_color_transform(g.model, g.info.cl_hue, g.info.hl_hue,
                                                               g.info.cl_hue_range, true, g.info.angle_shift);
    const fenk::color::rgb colour(0.8f, -0.3f, -0.3f);  // HSV saturation 1.375
    zem::CircularWarp w;
    w.create(6, spec.main_size);
    w.load_from_raw(g.info, g.points[0].data(), nullptr);
    glm::vec2 moved;
    // remap returns false for a point outside the grid. This confirms the premise before the
    // bridge is run.
    ASSERT_FALSE(w.remap(transform->hsx2xy_h(transform->rgb_to_hsx(colour)), moved))
        << "the colour lies beyond the outer ring";

    const std::vector<float> src = {colour.r, colour.g, colour.b, 1.0f};
    std::vector<float> only_main(4), with_plane(4);
    zem::CpuBridge cpu;
    ASSERT_TRUE(run(cpu, g, 1, 1, src, only_main, 1));
    // Mask 1 runs the main grid only, so the colour must come back exactly, including its alpha of
    // 1.
    EXPECT_EQ(only_main, src);
    ASSERT_TRUE(run(cpu, g, 1, 1, src, with_plane, 9));
    // Mask 9 adds hl1 to the main grid. The result equals the hl1-only reference (mask 8), which
    // shows the main grid contributed nothing.
    EXPECT_EQ(with_plane, reference(g, src, 8));
    EXPECT_GT(max_rgb_difference(with_plane, src), 1e-3f);
}

TEST(CpuBridge, EnabledLuminosityGridsWithoutPointsAreLeftOut) {
    const grade full = make_grade({});
    const auto src = lattice(5);
    const int n = static_cast<int>(src.size() / 4);
    std::vector<float> expected(src.size());
    zem::CpuBridge cpu;
    // The expected result runs the main grid alone.
    ASSERT_TRUE(run(cpu, full, n, 1, src, expected, 1));

    grade no_counts = full;
    // With zero point counts the cl and hl grids are dropped even though mask 31 enables them. The
    // call still succeeds and matches the main-only run.
    no_counts.info.cl_warp_point_num = 0;
    no_counts.info.hl_warp_point_num = 0;
    std::vector<float> dst(src.size());
    ASSERT_TRUE(run(cpu, no_counts, n, 1, src, dst, 31));
    EXPECT_EQ(dst, expected);

    // Null buffers for the four enabled plane grids are treated the same way: they are left out
    // without an error.
    ASSERT_TRUE(cpu.process(n, 1, src.data(), dst.data(), full.info, full.points[0].data(), nullptr, nullptr,
                            nullptr, nullptr, full.model, false, 0, 31));
    EXPECT_EQ(dst, expected);
    EXPECT_TRUE(cpu.get_last_error().empty());
}

TEST(CpuBridge, InconsistentMainGridFailsWithoutStoppingOrWriting) {
    const grade good = make_grade({});
    const auto src = pixels(20);
    struct failure {
        const char* what;
        std::function<void(grade&)> spoil;
        bool null_main;
        const char* message;
    };
    // Each case spoils one field of a valid grade and pairs it with the exact message the bridge
    // must report.
    const failure cases[] = {
        {"no points counted", [](grade& g) { g.info.warp_point_num = 0; }, false, "Both hue grids empty!"},
        {"no point array", [](grade&) {}, true, "Warp data is nullptr!"},
        {"count off the grid", [](grade& g) { g.info.warp_point_num -= 1; }, false, "Size mismatch!"},
        {"grid refused", [](grade& g) { g.info.rcount = 1; }, false, "Size mismatch!"},
        {"unknown kind", [](grade& g) { g.info.type = 2; }, false, "Unknown main warp type!"},
        {"slice count off its grid", [](grade& g) { g.info.cl_warp_point_num = 7; }, false, "Size mismatch!"},
    };
    for (const auto& c : cases) {
        grade g = good;
        c.spoil(g);
        std::vector<float> dst(src.size(), -9.0f);
        zem::CpuBridge cpu;
        // When null_main is set, the main buffer is replaced by nullptr while the grade itself
        // stays valid.
        EXPECT_FALSE(cpu.process(20, 1, src.data(), dst.data(), g.info, c.null_main ? nullptr : g.points[0].data(),
                                 g.points[1].data(), g.points[2].data(), g.points[3].data(), g.points[4].data(),
                                 g.model, false, 0, 31))
            << c.what;
        EXPECT_EQ(cpu.get_last_error(), c.message) << c.what;
        // A failed call must leave the whole destination at its sentinel, not a partial write.
        EXPECT_EQ(dst, std::vector<float>(src.size(), -9.0f)) << c.what;
        // reset() clears the stored error, so the next case starts with none.
        cpu.reset();
        EXPECT_TRUE(cpu.get_last_error().empty());
    }
}

TEST(CpuBridge, InterfaceOfTheCpuForm) {
    zem::CpuBridge cpu;
    // The CPU form accepts any init size.
    EXPECT_TRUE(cpu.init(640, 480));
    EXPECT_FALSE(cpu.is_gpu());
    EXPECT_EQ(cpu.get_gpu_mode(), zem::WindowGpuMode::None);
    EXPECT_TRUE(cpu.get_last_error().empty());
    const grade g = make_grade({});
    // The texture entry point is refused by the CPU form.
    EXPECT_FALSE(cpu.process_tex_raw(4, 4, 1, 2, 0x0DE1, &g.info, g.points[0].data(), g.points[1].data(),
                                     g.points[2].data(), g.points[3].data(), g.points[4].data(), g.model, false, 0,
                                     31));
    std::vector<float> none;
    // A zero-width image succeeds even with null buffers, because no pixel is read or written.
    EXPECT_TRUE(cpu.process(0, 5, none.data(), none.data(), g.info, nullptr, nullptr, nullptr, nullptr, nullptr,
                            g.model, false, 0, 31))
        << "an empty image has nothing to map";
    cpu.prepare(1, 1);
    cpu.release();
}

} // namespace

// A grade whose enabled grids are all at rest moves no colour: the colours come back as
// they were, bit for bit, in every model (the model's round trip would move them slightly).
// One point moved beyond the rest tolerance, even in a corner no colour reaches, is enough
// for the grade to be applied.
TEST(CpuBridge, AGradeAtRestHandsTheColoursBackBitForBit) {
    // Adds a pixel outside [0, 1] and one with many significant digits. A model's round trip could
    // perturb either, so the exact check catches that.
    std::vector<float> src = pixels(97);
    src.insert(src.end(), {1.4f, -0.2f, 0.5f, 1.0f, 0.123456f, 0.654321f, 0.999999f, 1.0f});
    const int n = static_cast<int>(src.size() / 4);
    // Tries every model index from 0 to 8.
    for (int m = 0; m <= 8; ++m) {
        SCOPED_TRACE(m);
        auto data = zem::RemapData::create_default();
        // The model is set on the document before grade_of, so the grade carries it.
        data->m_color_space = static_cast<std::uint8_t>(m);
        grade g = grade_of(*data);
        g.mask = 31;
        EXPECT_TRUE(data->is_at_rest());
        std::vector<float> dst(src.size(), -9.0f);
        zem::CpuBridge cpu;
        ASSERT_TRUE(run(cpu, g, n, 1, src, dst, 31));
        for (std::size_t i = 0; i < src.size(); ++i)
            EXPECT_EQ(dst[i], i % 4 == 3 ? 1.0f : src[i]) << i;

        // Within the tolerance the grade is still at rest; beyond it, it is applied.
        for (const float shift : {0.5f * zem::warp_rest_tolerance, 3.0f * zem::warp_rest_tolerance}) {
            grade moved = g;
            // Nudges only the first cl1 point, by half the rest tolerance in one pass and by three
            // times it in the next.
            moved.points[1][0].dst_x += shift;
            const zem::PointWarpRaw* buffers[5] = {moved.points[0].data(), moved.points[1].data(),
                                                   moved.points[2].data(), moved.points[3].data(),
                                                   moved.points[4].data()};
            // The check uses strict less-than, so 0.5 × tolerance stays at rest and 3 × tolerance
            // does not.
            const bool at_rest = shift < zem::warp_rest_tolerance;
            EXPECT_EQ(zem::grade_at_rest(moved.info, buffers, 31), at_rest);
            // Disabled, the moved grid does not count.
            EXPECT_TRUE(zem::grade_at_rest(moved.info, buffers, 31u & ~zem::enable_cl1));
            // The same bridge is reused across passes, so a stale at-rest decision would show
            // here.
            ASSERT_TRUE(run(cpu, moved, n, 1, src, dst, 31));
            bool same = true;
            for (std::size_t i = 0; i < src.size(); ++i)
                same = same && (i % 4 == 3 || dst[i] == src[i]);
            // Once the grade is applied, the model's round trip changes at least one channel. That
            // is why "unchanged" is expected only at rest.
            EXPECT_EQ(same, at_rest) << shift;
        }
    }
}
