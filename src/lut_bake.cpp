#include "src/lut_bake.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "color/lut.h"
#include "src/color_mapper.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace zem {

namespace {

// The colours a baked grade is judged on: a lattice through the cube, and every 4 levels along
// its edges, the diagonals of its faces from black and from white, and the grey axis, where
// near black and near full colour a level moves a colour farthest in the LOG models.
std::vector<glm::vec3> judged_colours() {
    std::vector<glm::vec3> out;
    constexpr int n = 17;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                out.emplace_back(r / float(n - 1), g / float(n - 1), b / float(n - 1));
    const glm::vec3 k(0, 0, 0), r(1, 0, 0), g(0, 1, 0), b(0, 0, 1), c(0, 1, 1), m(1, 0, 1), y(1, 1, 0), w(1, 1, 1);
    const std::pair<glm::vec3, glm::vec3> lines[] = {
        {k, r}, {k, g}, {k, b}, {r, y}, {r, m}, {g, y}, {g, c}, {b, c}, {b, m}, {y, w}, {c, w}, {m, w},
        {k, c}, {k, m}, {k, y}, {w, r}, {w, g}, {w, b}, {k, w}};
    for (const auto& [from, to] : lines)
        for (int s = 1; s < 64; ++s)
            out.push_back(from + (to - from) * (float(s) / 64.0f));
    return out;
}

// How far `colours` land from the table through `chain`, in 8-bit levels: the farthest, and
// the mean of each colour's largest channel difference.
struct off_figures {
    float worst = 0.0f;
    float mean = 0.0f;
};
off_figures how_far_off(const Lut& lut, const ColorMapper& chain, const fenk::color::color_transform& transform,
                        const std::vector<glm::vec3>& colours) {
    off_figures f;
    double sum = 0.0;
    for (const glm::vec3& c : colours) {
        glm::vec3 in, out;
        GenericWarp::lut_colours(lut, c, in, out);
        const glm::vec3 got = glm::clamp(chain.map_color(in, transform), 0.0f, 1.0f);
        const glm::vec3 d = glm::abs(got - out);
        const float off = std::max({d.r, d.g, d.b});
        f.worst = std::max(f.worst, off);
        sum += off;
    }
    f.worst *= 255.0f;
    f.mean = colours.empty() ? 0.0f : static_cast<float>(255.0 * sum / double(colours.size()));
    return f;
}

// Pairs of colours a few levels apart, from the lattice on: away from grey and black, where
// the neutral column and the brightness the main grid keeps leave steps no grid can mend.
std::vector<std::pair<glm::vec3, glm::vec3>> step_pairs() {
    std::vector<std::pair<glm::vec3, glm::vec3>> out;
    unsigned seed = 0x9e3779b9u;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return 2.0f * static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 1.0f;
    };
    constexpr int n = 17;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const glm::vec3 a(r / float(n - 1), g / float(n - 1), b / float(n - 1));
                const glm::vec3 d = 4.0f / 255.0f * glm::vec3(next(), next(), next());
                const float hi = std::max({a.r, a.g, a.b}), lo = std::min({a.r, a.g, a.b});
                if (hi - lo >= 0.12f && hi >= 0.12f)
                    out.push_back({a, glm::clamp(a + d, 0.0f, 1.0f)});
            }
    return out;
}

// The largest change of the error (result minus table) between the two colours of a pair, in
// 8-bit levels.
float worst_step_off(const Lut& lut, const ColorMapper& chain, const fenk::color::color_transform& transform) {
    static const auto pairs = step_pairs();
    float worst = 0.0f;
    for (const auto& [a, b] : pairs) {
        glm::vec3 ia, oa, ib, ob;
        GenericWarp::lut_colours(lut, a, ia, oa);
        GenericWarp::lut_colours(lut, b, ib, ob);
        const glm::vec3 ea = glm::clamp(chain.map_color(ia, transform), 0.0f, 1.0f) - oa;
        const glm::vec3 eb = glm::clamp(chain.map_color(ib, transform), 0.0f, 1.0f) - ob;
        const glm::vec3 d = glm::abs(ea - eb);
        worst = std::max({worst, d.r, d.g, d.b});
    }
    return worst * 255.0f;
}

std::vector<PointWarp> at_rest(std::vector<PointWarp> pts, float t = 0.0f) {
    for (PointWarp& p : pts) {
        p.dst_x = p.src_x + t * (p.dst_x - p.src_x);
        p.dst_y = p.src_y + t * (p.dst_y - p.src_y);
    }
    return pts;
}

// Judges the baked grids (`main`, if baked, among them) over the whole cube against the table,
// and takes back what does worse than leaving it be.
void settle(const std::vector<WarpBase*>& grids, WarpBase* main, const Lut& lut,
            const fenk::color::color_transform& transform) {
    if (grids.empty())
        return;
    static const std::vector<glm::vec3> colours = judged_colours();
    WarpCombiner chain;
    for (const WarpBase* g : grids)
        chain.add_mapper(g);
    float untouched = 0.0f;
    for (const glm::vec3& c : colours) {
        glm::vec3 in, out;
        GenericWarp::lut_colours(lut, c, in, out);
        const glm::vec3 d = glm::abs(out - in);
        untouched = std::max({untouched, d.r, d.g, d.b});
    }
    // No colour may land more than 10 levels beyond the farthest the table moves any colour;
    // half a level short of that here, as an image's pixels fall between the colours judged.
    const float bound = untouched * 255.0f + 9.5f;
    off_figures now = how_far_off(lut, chain, transform, colours);
    // The circular grid moves colours between its spokes even with every point at rest, unless
    // it is all at rest: where a table's change of hue and saturation is slighter than that
    // (a very gentle contrast curve), the main grid at rest comes nearer than any fit of it.
    if (main != nullptr && now.mean > 0.0f) {
        const std::vector<PointWarp> fitted = main->get_points();
        main->set_points(at_rest(fitted));
        const off_figures rest = how_far_off(lut, chain, transform, colours);
        if (rest.mean < now.mean && rest.worst <= std::max(bound, now.worst))
            now = rest;
        else
            main->set_points(fitted);
    }
    // Nor may the error change by more than 12 levels between colours 4 levels apart; a level
    // short of that here, as an image's pixels round.
    constexpr float step_bound = 11.0f;
    const auto lands_near = [&](const off_figures& f) {
        return f.worst <= bound && worst_step_off(lut, chain, transform) <= step_bound;
    };
    if (lands_near(now))
        return;
    // The fit trades colours against each other: where a table's change is slight (a faint
    // tint) the few colours it serves worst (near-black full colours in the LOG models, where
    // a level turns a colour's hue) can land past the bound, and where it is large (a strong
    // desaturation of light full colours in HSV LOG2, whose last column of a slice spans most
    // saturations) a cell's change can run across the table's. The grids' moves are scaled
    // back, a tenth at a time, until neither is left: that costs least where the bound is
    // tightest.
    std::vector<std::vector<PointWarp>> fitted;
    for (const WarpBase* g : grids)
        fitted.push_back(g->get_points());
    for (int step = 9; step >= 0; --step) {
        for (std::size_t k = 0; k < grids.size(); ++k)
            grids[k]->set_points(at_rest(fitted[k], 0.1f * float(step)));
        if (lands_near(how_far_off(lut, chain, transform, colours)))
            return;
    }
}

} // namespace

void bake_table(RemapData& remap, const Lut& lut, const fenk::color::color_transform& transform) {
    if (remap.m_warp_data)
        remap.m_warp_data->smooth_saturation = 0;
    const auto plain = fenk::color::create_color_transform(transform.get_color_space(), transform.m_cl_hue,
                                                           transform.m_hl_hue, transform.m_cl_hue_range, false,
                                                           transform.m_angle_shift);
    // Each grid fits what the grids the filter applies before it leave of the table.
    const unsigned mask = remap.m_warp_data ? static_cast<unsigned>(remap.m_warp_data->enable_mask) : 31u;
    WarpCombiner before;
    if (remap.m_warp) {
        remap.m_warp->load_from_lut(lut, *plain);
        if ((mask & 1u) != 0)
            before.add_mapper(remap.m_warp.get());
    }
    const WarpCombiner main_only = before;
    if (remap.m_cl1_warp) {
        remap.m_cl1_warp->load_from_lut_after(lut, *plain, &before);
        if ((mask & 2u) != 0)
            before.add_mapper(remap.m_cl1_warp.get());
    }
    if (remap.m_cl2_warp)
        remap.m_cl2_warp->load_from_lut_after(lut, *plain, &before);
    // Between the slices' hues a colour takes part of each slice's change, and the first was
    // fitted while the second still stood at rest, so it claimed all of the change there;
    // fitted once more with the second after it, the two share it.
    if (remap.m_cl1_warp && remap.m_cl2_warp && (mask & 6u) == 6u) {
        WarpCombiner second;
        second.add_mapper(remap.m_cl2_warp.get());
        remap.m_cl1_warp->refit_lut(lut, *plain, &main_only, &second);
    }
    // The grids the filter applies, as baked, judged together.
    WarpBase* const grids[] = {remap.m_warp.get(), remap.m_cl1_warp.get(), remap.m_cl2_warp.get()};
    std::vector<WarpBase*> baked;
    for (std::size_t k = 0; k < 3; ++k)
        if (grids[k] != nullptr && (mask & (1u << k)) != 0)
            baked.push_back(grids[k]);
    settle(baked, (mask & 1u) != 0 ? remap.m_warp.get() : nullptr, lut, *plain);
    for (WarpBase* w : {static_cast<WarpBase*>(remap.m_hl1_warp.get()), static_cast<WarpBase*>(remap.m_hl2_warp.get())})
        if (w != nullptr)
            w->load_from_lut(lut, *plain);
    remap.update_all_warp_points();
}

} // namespace zem
