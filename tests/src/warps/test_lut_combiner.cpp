// Baking a LUT into the grids, refitting a grid to another mapper, and the five default warps
// chained in a combiner.
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "color/color_transform.h"
#include "color/lut.h"
#include "src/circular_warp.h"
#include "src/color_mapper.h"
#include "src/surface_warp.h"
#include "tests/support/test_support.h"
#include "warp_test_util.h"

using namespace warps_test;
using fenk::color::color_space;

namespace {

const glm::vec2 k_c(0.5f, 0.5f);

// Plane tolerance of one bake: an 8-bit step in a channel moves a position by up to about
// 0.425 / 255 / 0.85 in saturation and as much along the hue; 0.006 allows for both.
constexpr float k_bake_tol = 0.006f;

Lut make_lut(unsigned n, glm::vec3 (*f)(glm::vec3)) {
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(n) * n * n * 3);
    for (unsigned b = 0; b < n; ++b)
        for (unsigned g = 0; g < n; ++g)
            for (unsigned r = 0; r < n; ++r) {
                const glm::vec3 out = f(glm::vec3(r, g, b) / static_cast<float>(n - 1));
                values.insert(values.end(), {out.r, out.g, out.b});
            }
    Lut lut;
    EXPECT_TRUE(lut.set_data(n, std::move(values)));
    return lut;
}

glm::vec3 identity(glm::vec3 c) {
    return c;
}

glm::vec3 to_grey(glm::vec3) {
    return glm::vec3(0.5f);
}

std::unique_ptr<fenk::color::color_transform> hsv() {
    return fenk::color::create_color_transform(color_space::hsv, 0.0f, 0.0f, 0.25f, false, 0.0f);
}

float distance(glm::vec2 a, glm::vec2 b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

const color_space k_models[] = {color_space::hsv,      color_space::hsv_log, color_space::hsv_log2,
                                color_space::hsp,      color_space::hsp_log, color_space::hsp_log2,
                                color_space::hsl,      color_space::hsl_log, color_space::hsl_log2};

std::unique_ptr<fenk::color::color_transform> model(color_space space) {
    return fenk::color::create_color_transform(space, 0.0f, 0.0f, 0.25f, false, 0.0f);
}

// Most rest colours of the grids lie outside RGB (beyond full saturation, or bright and
// saturated in the brightness models), where a table only gives the clamped colour back: an
// identity table must still leave them, and so every grid, at rest.
TEST(LutBake, AnIdentityTableLeavesEveryGridAtRestInEveryModel) {
    const Lut lut = make_lut(17, identity);
    for (const color_space space : k_models) {
        SCOPED_TRACE(static_cast<int>(space));
        const auto t = model(space);
        zem::SurfaceWarp rect;
        rect.create();
        zem::CircularWarp circ;
        circ.create();
        zem::ClSurfaceWarp cl1(0), cl2(1);
        cl1.create();
        cl2.create();
        for (zem::GenericWarp* warp : {static_cast<zem::GenericWarp*>(&rect), static_cast<zem::GenericWarp*>(&circ),
                                       static_cast<zem::GenericWarp*>(&cl1), static_cast<zem::GenericWarp*>(&cl2)}) {
            warp->load_from_lut(lut, *t);
            EXPECT_EQ(warp->get_pinned_point_num(), warp->get_point_num());
            EXPECT_TRUE(warp->is_identity()) << static_cast<int>(warp->get_type());
            for (unsigned i = 0; i < warp->get_point_num(); ++i)
                EXPECT_VEC2_NEAR(dst(*warp, i), src(*warp, i), 0.0f) << "point " << i;
        }
    }
}

// A .cube file that says its lattice spans 0 to 2 and gives back its input: the bake reads it
// through that domain, so the grids stay at rest as with the unit identity table.
glm::vec3 warm(glm::vec3 c) {
    return {std::min(1.0f, c.r * 1.06f + 0.02f), c.g, c.b * 0.90f};
}
glm::vec3 cool(glm::vec3 c) {
    return {c.r * 0.90f, c.g, std::min(1.0f, c.b * 1.06f + 0.02f)};
}
// Pale colours pushed across the grey axis: teal shadows, orange highlights.
glm::vec3 split_tone(glm::vec3 c) {
    const float y = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
    const glm::vec3 tint = y < 0.5f ? glm::vec3(-0.12f, 0.04f, 0.10f) : glm::vec3(0.12f, 0.02f, -0.12f);
    const glm::vec3 v = c + tint;
    return {std::clamp(v.r, 0.0f, 1.0f), std::clamp(v.g, 0.0f, 1.0f), std::clamp(v.b, 0.0f, 1.0f)};
}

// Twice the signed area at corner b of the path a -> b -> c.
float turn(glm::vec2 a, glm::vec2 b, glm::vec2 c) {
    const glm::vec2 u = b - a, v = c - b;
    return u.x * v.y - u.y * v.x;
}

// Cells (corner indices going round; a triangle ends with -1) that turn over after a bake:
// some corner winds the other way than at rest.
int folded_cells(const zem::GenericWarp& warp, const std::vector<std::array<int, 4>>& cells) {
    int folded = 0;
    for (const auto& cell : cells) {
        const int n = cell[3] < 0 ? 3 : 4;
        for (int k = 0; k < n; ++k) {
            const unsigned a = static_cast<unsigned>(cell[static_cast<std::size_t>((k + n - 1) % n)]);
            const unsigned b = static_cast<unsigned>(cell[static_cast<std::size_t>(k)]);
            const unsigned c = static_cast<unsigned>(cell[static_cast<std::size_t>((k + 1) % n)]);
            const float rest = turn(src(warp, a), src(warp, b), src(warp, c));
            const float moved = turn(dst(warp, a), dst(warp, b), dst(warp, c));
            if (moved * rest < -1e-4f * rest * rest) {
                ++folded;
                break;
            }
        }
    }
    return folded;
}

std::vector<std::array<int, 4>> rect_cells(int w, int h) {
    std::vector<std::array<int, 4>> cells;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            cells.push_back({x + y * (w + 1), x + 1 + y * (w + 1), x + 1 + (y + 1) * (w + 1), x + (y + 1) * (w + 1)});
    return cells;
}

std::vector<std::array<int, 4>> ring_cells(const zem::CircularWarp& w, int rings, int spokes) {
    std::vector<std::array<int, 4>> cells;
    for (int r = 1; r < rings; ++r)
        for (int s = 0; s < spokes; ++s) {
            const int t = (s + 1) % spokes;
            cells.push_back(r == 1 ? std::array<int, 4>{0, w.get_point_index(1, s), w.get_point_index(1, t), -1}
                                   : std::array<int, 4>{w.get_point_index(r - 1, s), w.get_point_index(r, s),
                                                        w.get_point_index(r, t), w.get_point_index(r - 1, t)});
        }
    return cells;
}

// Near grey a small change of colour is a large move on the plane (three times larger in LOG,
// more in LOG2, and in HSL near white and black), and a table that tints greys would push the
// inner points of a grid past each other or across a slice's neutral column.
TEST(LutBake, ABakeNeverFoldsACell) {
    const std::pair<const char*, glm::vec3 (*)(glm::vec3)> tables[] = {
        {"warm", warm}, {"cool", cool}, {"split tone", split_tone}};
    for (const auto& [name, f] : tables) {
        const Lut lut = make_lut(17, f);
        for (const color_space space : k_models) {
            SCOPED_TRACE(std::string(name) + " in model " + std::to_string(static_cast<int>(space)));
            // The editor's defaults: smooth saturation, the wheel turned by an eighth.
            const auto t = fenk::color::create_color_transform(space, 0.0f, 0.0f, 0.25f, true, 0.125f);
            zem::SurfaceWarp rect;
            rect.create();
            rect.load_from_lut(lut, *t);
            EXPECT_EQ(folded_cells(rect, rect_cells(8, 8)), 0);
            zem::CircularWarp circ;
            circ.create(6, 8);
            circ.load_from_lut(lut, *t);
            EXPECT_EQ(folded_cells(circ, ring_cells(circ, 6, 8)), 0);
            for (std::uint8_t i : {0, 1}) {
                zem::ClSurfaceWarp cl(i);
                cl.create();
                cl.load_from_lut(lut, *t);
                EXPECT_EQ(folded_cells(cl, rect_cells(8, 8)), 0) << "slice " << int(i);
                // No point leaves its side of the neutral column.
                for (unsigned k = 0; k < cl.get_point_num(); ++k)
                    EXPECT_GE((src(cl, k).x - 0.5f) * (dst(cl, k).x - 0.5f), 0.0f) << "slice " << int(i) << " point " << k;
            }
        }
    }
}

TEST(LutBake, ATableOverTheDomainZeroToTwoBakesAsItsDomainSays) {
    const unsigned n = 17;
    std::string text = "LUT_3D_SIZE 17\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n";
    for (unsigned b = 0; b < n; ++b)
        for (unsigned g = 0; g < n; ++g)
            for (unsigned r = 0; r < n; ++r)
                text += std::to_string(2.0f * r / (n - 1)) + " " + std::to_string(2.0f * g / (n - 1)) + " " +
                        std::to_string(2.0f * b / (n - 1)) + "\n";
    const auto path = huevane::test::make_temp_dir("domain") / "two.cube";
    huevane::test::write_text(path, text);
    Lut lut;
    ASSERT_TRUE(lut.load_slow(path.string(), false));
    const auto t = hsv();
    zem::SurfaceWarp rect;
    rect.create();
    rect.load_from_lut(lut, *t);
    EXPECT_TRUE(rect.is_identity());
    zem::ClSurfaceWarp slice(0);
    slice.create();
    slice.load_from_lut(lut, *t);
    EXPECT_TRUE(slice.is_identity());
}

TEST(LutBake, OnlyMovablePointsOfASliceMove) {
    const Lut lut = make_lut(2, to_grey);
    const auto t = hsv();
    zem::ClSurfaceWarp warp(0);
    warp.create();
    warp.load_from_lut(lut, *t);
    // Mid grey: brightness 0.5 (y = 0.5). The saturation is the main grid's to take (without
    // smooth saturation it takes all of it), so the point keeps its own; the neutral column is
    // immovable.
    EXPECT_VEC2_NEAR(dst(warp, idx(1, 1)), glm::vec2(0.125f, 0.5f), k_bake_tol);
    EXPECT_VEC2_NEAR(dst(warp, idx(4, 1)), src(warp, idx(4, 1)), 0.0f);
    EXPECT_EQ(warp.get_pinned_point_num(), 81u);
}

TEST(LutBake, GreyTableCollapsesTheWheel) {
    const Lut lut = make_lut(5, to_grey);
    const auto t = hsv();
    zem::SurfaceWarp warp;
    warp.create();
    warp.load_from_lut(lut, *t);
    // Every colour of the wheel goes to the centre, and so does every point: a point beyond
    // full saturation left out there would tint the saturated colours of its cells.
    for (unsigned i = 0; i < warp.get_point_num(); ++i)
        EXPECT_VEC2_NEAR(dst(warp, i), k_c, 1e-3f) << "point " << i;
}

TEST(LutBake, HueLuminosityGridsAndUnusableTablesChangeNothing) {
    const Lut grey = make_lut(3, to_grey);
    const auto t = hsv();
    zem::HlSurfaceWarp hl(0);
    hl.create();
    move_point(hl, 20, glm::vec2(0.3f, 0.2f));
    const auto before = hl.get_points();
    hl.load_from_lut(grey, *t);
    for (unsigned i = 0; i < before.size(); ++i) {
        EXPECT_VEC2_NEAR(dst(hl, i), glm::vec2(before[i].dst_x, before[i].dst_y), 0.0f);
        EXPECT_EQ(hl.get_points()[i].pinned, before[i].pinned);
    }

    const Lut empty;
    zem::SurfaceWarp rect;
    rect.create();
    rect.load_from_lut(empty, *t);
    zem::ClSurfaceWarp cl(1);
    cl.create();
    cl.load_from_lut(empty, *t);
    zem::CircularWarp circ;
    circ.create();
    circ.load_from_lut(empty, *t);
    EXPECT_EQ(rect.get_pinned_point_num(), 4u);
    EXPECT_EQ(cl.get_pinned_point_num(), 13u);
    EXPECT_EQ(circ.get_pinned_point_num(), 9u);
    EXPECT_TRUE(rect.is_identity() && cl.is_identity() && circ.is_identity());
}

// A mapper that turns every colour grey.
class GreyMapper : public zem::ColorMapper {
public:
    using zem::ColorMapper::map_color;
    void map_color(glm::vec3& out, const glm::vec3&, const fenk::color::color_transform&, glm::vec2*,
                   glm::vec2*) const override {
        out = glm::vec3(0.5f);
    }
    bool affects_color(const glm::vec3&, const fenk::color::color_transform&) const override { return true; }
};

TEST(CopyMappings, MainGridsRefitToAnotherMapper) {
    const auto t = hsv();
    zem::SurfaceWarp rest;
    rest.create();
    zem::CircularWarp circ;
    circ.create();
    // From a mapper at rest nothing moves closer than one 8-bit step: no point is pinned.
    circ.copy_mappings_from(rest, *t);
    EXPECT_EQ(circ.get_pinned_point_num(), 9u);
    EXPECT_TRUE(circ.is_identity());

    const GreyMapper grey;
    zem::SurfaceWarp rect;
    rect.create();
    rect.copy_mappings_from(grey, *t);
    for (unsigned i = 0; i < rect.get_point_num(); ++i) {
        const float r = distance(src(rect, i), k_c);
        const bool refitted = rect.get_points()[i].pinned && r < 0.425f;
        if (r >= 0.425f || r <= 0.005f) {
            // Outside the wheel, and where the colour is grey already, points are skipped.
            EXPECT_FALSE(refitted) << "point " << i;
        } else if (r > 0.05f) {
            EXPECT_TRUE(refitted) << "point " << i;
            EXPECT_VEC2_NEAR(dst(rect, i), k_c, 1e-6f);
        }
    }
}

TEST(CopyMappings, LuminosityGridsPinEveryPoint) {
    const auto t = hsv();
    zem::HlSurfaceWarp rest(1);
    rest.create();
    zem::ClSurfaceWarp cl(0);
    cl.create();
    cl.copy_mappings_from(rest, *t); // a hue/luminosity plane at rest maps colours to themselves
    EXPECT_EQ(cl.get_pinned_point_num(), 81u);
    for (int x = 0; x <= 8; ++x)
        EXPECT_VEC2_NEAR(dst(cl, idx(x, 3)), src(cl, idx(x, 3)), 1e-4f) << x;

    const GreyMapper grey;
    zem::HlSurfaceWarp hl(0);
    hl.create();
    hl.copy_mappings_from(grey, *t);
    for (unsigned i = 0; i < hl.get_point_num(); ++i)
        EXPECT_VEC2_NEAR(dst(hl, i), glm::vec2(0.5f, 0.5f), 1e-6f);
}

// The five default warps of a grade, chained in the combiner's order.
struct DefaultGrade {
    zem::CircularWarp main;
    zem::SurfaceWarp rect_main;
    zem::ClSurfaceWarp cl1{0}, cl2{1};
    zem::HlSurfaceWarp hl1{0}, hl2{1};
    DefaultGrade() {
        main.create();
        rect_main.create();
        cl1.create();
        cl2.create();
        hl1.create();
        hl2.create();
    }
};

float worst_lattice_error(const zem::ColorMapper& mapper, const fenk::color::color_transform& t) {
    float worst = 0.0f;
    constexpr int n = 9;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const glm::vec3 c = glm::vec3(r, g, b) / float(n - 1);
                const glm::vec3 m = mapper.map_color(c, t);
                worst = std::max({worst, std::fabs(m.r - c.r), std::fabs(m.g - c.g), std::fabs(m.b - c.b)});
            }
    return worst;
}

TEST(DefaultCombiner, MapsALatticeToItself) {
    DefaultGrade grade;
    for (auto space : {color_space::hsv, color_space::hsl, color_space::hsp, color_space::hsp_log}) {
        for (bool smooth : {false, true}) {
            SCOPED_TRACE(static_cast<int>(space));
            SCOPED_TRACE(smooth);
            const auto t = fenk::color::create_color_transform(space, 0.0f, 0.0f, 0.25f, smooth, 0.125f);
            zem::WarpCombiner rect_chain;
            for (const zem::ColorMapper* m : {static_cast<const zem::ColorMapper*>(&grade.rect_main),
                                              static_cast<const zem::ColorMapper*>(&grade.cl1),
                                              static_cast<const zem::ColorMapper*>(&grade.cl2),
                                              static_cast<const zem::ColorMapper*>(&grade.hl1),
                                              static_cast<const zem::ColorMapper*>(&grade.hl2)})
                rect_chain.add_mapper(m);
            EXPECT_LT(worst_lattice_error(rect_chain, *t), 1e-4f);

            zem::WarpCombiner chain;
            for (const zem::ColorMapper* m : {static_cast<const zem::ColorMapper*>(&grade.main),
                                              static_cast<const zem::ColorMapper*>(&grade.cl1),
                                              static_cast<const zem::ColorMapper*>(&grade.cl2),
                                              static_cast<const zem::ColorMapper*>(&grade.hl1),
                                              static_cast<const zem::ColorMapper*>(&grade.hl2)})
                chain.add_mapper(m);
            EXPECT_LT(worst_lattice_error(chain, *t), 1e-4f);
        }
    }
}

} // namespace
