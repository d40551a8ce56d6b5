#include "tools/preset_builder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <utility>

#include "src/circular_warp.h"
#include "src/presets.h"
#include "src/surface_warp.h"

namespace huevane::tools {

namespace {

using zem::PointWarp;

constexpr float k_pi = 3.1415927f;

// The presets keep the default hue shift of 0.125 turns. On the main wheel the default
// circular grid then has these hues on its spokes (hue = 0.625 - spoke / 8).
enum Spoke : int { azure = 0, cyan, spring, chartreuse, orange, red, rose, violet };
constexpr int k_rings = zem::CircularWarp::default_rings; // ring 5 is the outer ring
constexpr int k_spokes = zem::CircularWarp::default_spokes;
constexpr int k_outer = k_rings - 1;

float wrap(float h) {
    h = std::fmod(h, 1.0f);
    return h < 0.0f ? h + 1.0f : h;
}

// Hue of a spoke and the plane position of a hue at a distance from the centre, as the
// colour models place colours on the wheel with a hue shift of 0.125.
float spoke_hue(int spoke) {
    return wrap(0.625f - static_cast<float>(spoke) / static_cast<float>(k_spokes));
}

std::pair<float, float> wheel(float hue, float radius) {
    const float a = wrap(1.125f - hue);
    const float theta = (2.0f * a - 1.0f) * k_pi;
    return {0.5f + radius * std::cos(theta), 0.5f + radius * std::sin(theta)};
}

void require(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error(what);
}

// Edits of a default circular main warp, applied in one set_points (one interpolation).
class Wheel {
public:
    Wheel() : m_warp(std::make_unique<zem::CircularWarp>()) {
        m_warp->create();
        m_pts = m_warp->get_points();
    }

    PointWarp& at(int ring, int spoke) {
        return m_pts.at(static_cast<std::size_t>(m_warp->get_point_index(ring, spoke)));
    }

    // Moves a point to the hue of its spoke shifted by dh turns, at its rest distance times
    // radius_scale, and pins it.
    Wheel& shift(int ring, int spoke, float dh, float radius_scale = 1.0f) {
        const float radius = 0.5f / static_cast<float>(k_rings - 1) * static_cast<float>(ring) * radius_scale;
        const auto [x, y] = wheel(spoke_hue(spoke) + dh, radius);
        PointWarp& p = at(ring, spoke);
        p.dst_x = x;
        p.dst_y = y;
        p.pinned = 1;
        return *this;
    }

    // Moves a point (pinned) to the hue `hue` at `radius` from the centre.
    Wheel& place(int ring, int spoke, float hue, float radius) {
        const auto [x, y] = wheel(hue, radius);
        PointWarp& p = at(ring, spoke);
        p.dst_x = x;
        p.dst_y = y;
        p.pinned = 1;
        return *this;
    }

    // Tints the neutrals: the centre moves towards `hue` by `distance`.
    Wheel& tint(float hue, float distance) {
        const auto [x, y] = wheel(hue, distance);
        m_pts[0].dst_x = x;
        m_pts[0].dst_y = y;
        return *this;
    }

    Wheel& unpin(int ring, int spoke) {
        at(ring, spoke).pinned = 0;
        return *this;
    }

    std::string finish(unsigned pinned, const char* what) {
        m_warp->set_points(m_pts);
        require(m_warp->get_pinned_point_num() == pinned, std::string(what) + ": pin count of the main warp");
        require(!m_warp->is_identity(), std::string(what) + ": main warp at rest");
        return m_warp->save_to_string();
    }

private:
    std::unique_ptr<zem::CircularWarp> m_warp;
    std::vector<PointWarp> m_pts;
};

// Edits of a default 8 x 8 luminosity grid (the first or second of a pair). On a
// luminosity/saturation slice x < 0.5 holds the slice hue and x > 0.5 its opposite, with
// saturation growing towards the sides; on a hue/luminosity plane x follows the hue across
// the plane. On both, y = 0 is the brightest row.
class Grid {
public:
    explicit Grid(std::unique_ptr<zem::LSurfaceWarp> warp) : m_warp(std::move(warp)) {
        m_warp->create();
        m_pts = m_warp->get_points();
    }

    PointWarp& at(int x, int y) { return m_pts.at(static_cast<std::size_t>(x + y * (k_size + 1))); }

    // Moves a point by (dx, dy) from its rest position and pins it.
    Grid& move(int x, int y, float dx, float dy) {
        PointWarp& p = at(x, y);
        p.dst_x = p.src_x + dx;
        p.dst_y = p.src_y + dy;
        p.pinned = 1;
        return *this;
    }

    // Pins a point where it rests, so that an edit nearby does not spread past it.
    Grid& hold(int x, int y) { return move(x, y, 0.0f, 0.0f); }

    Grid& unpin(int x, int y) {
        at(x, y).pinned = 0;
        return *this;
    }

    // Every point pinned at f(rest position).
    template <class F>
    Grid& map_all(F&& f) {
        for (auto& p : m_pts) {
            const auto [x, y] = f(p.src_x, p.src_y);
            p.dst_x = x;
            p.dst_y = y;
            p.pinned = 1;
        }
        return *this;
    }

    std::string finish(unsigned pinned, const char* what) {
        m_warp->set_points(m_pts);
        require(m_warp->get_pinned_point_num() == pinned, std::string(what) + ": pin count of a luminosity grid");
        require(!m_warp->is_identity(), std::string(what) + ": luminosity grid at rest");
        return m_warp->save_to_string();
    }

    static constexpr int k_size = zem::SurfaceWarpBase::default_size;

private:
    std::unique_ptr<zem::LSurfaceWarp> m_warp;
    std::vector<PointWarp> m_pts;
};

Grid slice(int index) {
    return Grid(std::make_unique<zem::ClSurfaceWarp>(static_cast<std::uint8_t>(index)));
}

Grid plane(int index) {
    return Grid(std::make_unique<zem::HlSurfaceWarp>(static_cast<std::uint8_t>(index)));
}

float smoothstep(float t) {
    return t * t * (3.0f - 2.0f * t);
}

// Film-like slice: more (or less) saturation, most in the mid tones, and an S-curve on the
// luminosity of coloured points. The neutral column stays where it rests, so greys keep
// their grey.
Grid film_slice(int index, float sat_gain, float contrast) {
    Grid g = slice(index);
    g.map_all([&](float x, float y) -> std::pair<float, float> {
        if (x == 0.5f)
            return {x, y};
        const float mid = 1.0f - std::fabs(2.0f * y - 1.0f);
        const float nx = std::clamp(0.5f + (x - 0.5f) * (1.0f + sat_gain * mid), 0.0f, 1.0f);
        return {nx, y + contrast * (smoothstep(y) - y)};
    });
    return g;
}

// Six interior points left to the interpolation of their neighbours.
void loosen(Grid& g) {
    for (auto [x, y] : {std::pair{1, 2}, {7, 2}, {2, 6}, {6, 6}, {3, 4}, {5, 4}})
        g.unpin(x, y);
}

// Film-like wheel: every point pinned, each spoke turned by its own hue shift, the inner
// rings scaled in saturation; the centre stays, so greys keep their grey.
Wheel film_wheel(const std::array<float, 8>& dh, const std::array<float, 4>& ring_scale) {
    Wheel w;
    for (int ring = 1; ring <= k_outer; ++ring)
        for (int spoke = 0; spoke < k_spokes; ++spoke)
            w.shift(ring, spoke, dh[spoke], ring < k_outer ? ring_scale[ring - 1] : 1.0f);
    return w;
}

struct Grids {
    std::string hue, luma1, luma2, hl1, hl2;
    int smoothsat = 1;
};

std::string fmt_float(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(v));
    return buf;
}

std::string to_json(const Grids& g) {
    const std::pair<const char*, std::string> fields[] = {
        {"angle_shift", fmt_float(0.125f)},
        {"cl_hue", fmt_float(0.0f)},
        {"cl_hue_range", fmt_float(0.25f)},
        {"colorspace", "3"},
        {"hl1", "\"" + g.hl1 + "\""},
        {"hl2", "\"" + g.hl2 + "\""},
        {"hl_hue", fmt_float(0.0f)},
        {"hue", "\"" + g.hue + "\""},
        {"luma1", "\"" + g.luma1 + "\""},
        {"luma2", "\"" + g.luma2 + "\""},
        {"smoothsat", std::to_string(g.smoothsat)},
    };
    std::string out = "{\n";
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        out += "  \"";
        out += fields[i].first;
        out += "\" : ";
        out += fields[i].second;
        out += i + 1 < std::size(fields) ? ",\n" : "\n";
    }
    return out + "}\n";
}

// --- the presets --------------------------------------------------------------------------

Grids autumn_look() {
    Grids g;
    g.smoothsat = 0;
    // Greens turn towards yellow and olive; oranges gain saturation.
    g.hue = Wheel()
                .shift(k_outer, chartreuse, -0.07f)
                .shift(k_outer, spring, -0.06f)
                .shift(2, orange, 0.0f, 1.25f)
                .finish(10, "Autumn Look");
    // Richer reds in the mid tones, darker cyans.
    g.luma1 = slice(0).move(2, 4, -0.05f, 0.0f).move(6, 3, 0.0f, 0.06f).finish(15, "Autumn Look");
    // Darker olive mid tones, quieter violets.
    g.luma2 = slice(1).move(2, 5, 0.0f, 0.035f).move(6, 4, -0.05f, 0.0f).finish(15, "Autumn Look");
    return g;
}

Grids bright_skin() {
    Grids g;
    // Softer reds in the highlights.
    g.luma1 = slice(0).move(2, 3, 0.03f, 0.0f).finish(14, "Bright Skin");
    // Skin tones (warm, half saturated, light) lifted; the neutral beside them held.
    g.hl1 = plane(0).move(3, 3, 0.0f, -0.055f).hold(4, 3).finish(6, "Bright Skin");
    return g;
}

Grids cold_feel() {
    Grids g;
    // Neutrals lean blue; oranges lose their yellow, yellow-greens cool down.
    g.hue = Wheel()
                .tint(0.6f, 0.025f)
                .shift(k_outer, orange, -0.02f)
                .shift(k_outer, chartreuse, 0.04f)
                .finish(9, "Cold Feel");
    // Warm mid tones darker, cool mid tones brighter; the neutral column held.
    g.hl1 = plane(0)
                .hold(4, 2)
                .hold(4, 4)
                .hold(4, 6)
                .move(2, 4, 0.0f, 0.04f)
                .move(6, 4, 0.0f, -0.04f)
                .finish(9, "Cold Feel");
    return g;
}

Grids contrast_saturate() {
    Grids g;
    const auto saturate = [](float x, float y) -> std::pair<float, float> {
        if (x == 0.5f)
            return {x, y};
        const float mid = 1.0f - std::fabs(2.0f * y - 1.0f);
        return {std::clamp(0.5f + (x - 0.5f) * (1.0f + 0.25f * mid), 0.0f, 1.0f), y};
    };
    const auto contrast = [](float x, float y) -> std::pair<float, float> {
        return {x, y + 0.35f * (smoothstep(y) - y)};
    };
    g.luma1 = slice(0).map_all(saturate).finish(81, "Contrast Saturate");
    g.luma2 = slice(1).map_all(saturate).finish(81, "Contrast Saturate");
    g.hl1 = plane(0).map_all(contrast).finish(81, "Contrast Saturate");
    g.hl2 = plane(1).map_all(contrast).finish(81, "Contrast Saturate");
    return g;
}

Grids duo_tone() {
    Grids g;
    g.smoothsat = 0;
    // Every hue folds onto amber or teal; the neutrals stay.
    Wheel w;
    for (int s : {chartreuse, orange, red, rose})
        w.place(k_outer, s, 0.08f, 0.5f);
    for (int s : {violet, azure, cyan, spring})
        w.place(k_outer, s, 0.53f, 0.5f);
    w.place(3, orange, 0.08f, 0.33f);
    g.hue = w.finish(10, "Duo Tone");
    return g;
}

Grids duo_tone_warm() {
    Grids g;
    g.smoothsat = 0;
    // Every hue folds onto amber or crimson, slightly quieter in the inner rings.
    Wheel w;
    for (int s = 0; s < k_spokes; ++s) {
        const float hue = (s >= spring && s <= red) ? 0.1f : 0.95f;
        w.place(k_outer, s, hue, 0.5f);
        w.place(3, s, hue, 0.3f * 0.95f);
        w.place(2, s, hue, 0.2f * 0.9f);
    }
    g.hue = w.finish(25, "Duo Tone Warm");
    return g;
}

struct FilmStock {
    const char* name;
    std::array<float, 8> dh;         // hue shift per spoke (turns)
    std::array<float, 4> ring_scale; // saturation of rings 1 to 4
    float sat_gain, contrast;        // luminosity/saturation slices
    bool all_pinned;                 // slices with every point pinned (else six interior points free)
};

Grids film_stock(const FilmStock& f, bool loosen_wheel) {
    Grids g;
    Wheel w = film_wheel(f.dh, f.ring_scale);
    if (loosen_wheel)
        w.unpin(4, violet);
    g.hue = w.finish(loosen_wheel ? 40 : 41, f.name);
    for (int i = 0; i < 2; ++i) {
        Grid s = film_slice(i, f.sat_gain, f.contrast);
        if (!f.all_pinned)
            loosen(s);
        (i == 0 ? g.luma1 : g.luma2) = s.finish(f.all_pinned ? 81 : 75, f.name);
    }
    return g;
}

// Spokes: azure, cyan, spring, chartreuse, orange, red, rose, violet.
const FilmStock k_film_stocks[7] = {
    // Warm portrait stock: yellows warmer, greens and blues towards teal, muted.
    {"Film Stock 01", {-0.02f, 0.0f, 0.03f, -0.04f, -0.01f, 0.01f, 0.0f, -0.02f}, {0.95f, 0.95f, 0.92f, 0.9f}, -0.1f,
     0.15f, true},
    // Cool greens, reds towards magenta, a little more colour.
    {"Film Stock 02", {0.0f, 0.01f, 0.04f, 0.03f, 0.0f, -0.015f, 0.0f, 0.0f}, {1.05f, 1.08f, 1.08f, 1.05f}, 0.1f, 0.2f,
     false},
    // Faded: less colour, softer contrast.
    {"Film Stock 03", {0.0f, 0.01f, 0.01f, -0.01f, 0.0f, 0.0f, 0.0f, 0.01f}, {0.85f, 0.85f, 0.85f, 0.85f}, -0.15f,
     -0.15f, false},
    // Vivid slide film: deep blues, strong colour and contrast.
    {"Film Stock 04", {0.02f, 0.0f, 0.0f, 0.0f, -0.005f, 0.0f, 0.0f, 0.01f}, {1.1f, 1.15f, 1.12f, 1.06f}, 0.15f, 0.25f,
     true},
    // Cross-processed: yellow-greens to yellow, greens to teal, blues to cyan.
    {"Film Stock 05", {-0.04f, 0.0f, 0.06f, -0.05f, 0.0f, 0.0f, -0.03f, 0.0f}, {1.0f, 1.05f, 1.05f, 1.0f}, 0.05f, 0.3f,
     false},
    // Cool emulsion: cyans towards blue, blues towards cyan.
    {"Film Stock 06", {-0.03f, 0.02f, 0.0f, 0.0f, 0.01f, 0.0f, 0.0f, 0.0f}, {0.95f, 1.0f, 1.0f, 1.0f}, 0.0f, 0.1f,
     false},
    // Tungsten warmth: yellow-greens and oranges warmer, violets towards blue.
    {"Film Stock 07", {0.0f, 0.0f, 0.0f, -0.05f, -0.02f, 0.0f, 0.0f, -0.02f}, {1.02f, 1.04f, 1.04f, 1.02f}, 0.08f,
     0.12f, false},
};

Grids film_stock_01() {
    Grids g = film_stock(k_film_stocks[0], true);
    // Warm shadows a touch deeper, cool highlights a touch brighter; neutrals held.
    g.hl1 = plane(0).move(2, 5, 0.0f, 0.03f).move(6, 2, 0.0f, -0.03f).hold(4, 5).finish(7, "Film Stock 01");
    return g;
}

Grids golden_look() {
    Grids g;
    g.smoothsat = 0;
    // Neutrals lean gold, yellow-greens turn golden.
    g.hue = Wheel().tint(0.11f, 0.02f).shift(k_outer, chartreuse, -0.05f).finish(9, "Golden Look");
    // Quieter cyans in the mid tones.
    g.luma1 = slice(0).move(6, 4, -0.03f, 0.0f).finish(14, "Golden Look");
    // Fully saturated violets toned down (the corners on the violet side move in).
    g.luma2 = slice(1).move(8, 0, -0.1f, 0.0f).move(8, 8, -0.1f, 0.0f).finish(13, "Golden Look");
    // Warm highlights brighter; the neutral beside them held.
    g.hl1 = plane(0).move(2, 2, 0.0f, -0.04f).hold(4, 2).finish(6, "Golden Look");
    return g;
}

Grids no_cyan_and_magenta() {
    Grids g;
    g.smoothsat = 0;
    // Cyan turns towards azure and loses most of its saturation; rose and violet (either side
    // of magenta) move apart and lose saturation, so magenta has little left.
    g.hue = Wheel()
                .shift(k_outer, cyan, 0.06f, 0.55f)
                .shift(k_outer, rose, 0.05f, 0.65f)
                .shift(k_outer, violet, -0.03f, 0.65f)
                .finish(9, "No Cyan And Magenta");
    return g;
}

Grids sunny_teal_orange() {
    Grids g;
    // Saturated oranges, cyans towards teal, greens towards teal, yellow-greens to yellow.
    g.hue = Wheel()
                .shift(3, orange, 0.0f, 1.2f)
                .shift(3, cyan, -0.02f, 1.1f)
                .shift(k_outer, spring, 0.06f)
                .shift(k_outer, chartreuse, -0.04f)
                .finish(11, "Sunny Teal Orange");
    // Warm highlights and teal shadows more saturated.
    g.luma1 = slice(0).move(2, 3, -0.04f, 0.0f).move(6, 5, 0.04f, 0.0f).finish(15, "Sunny Teal Orange");
    return g;
}

Grids super_warm() {
    Grids g;
    g.smoothsat = 0;
    // Neutrals lean orange, blues towards cyan.
    g.hue = Wheel().tint(0.09f, 0.03f).shift(k_outer, azure, -0.04f).finish(9, "Super Warm");
    // Fully saturated cyans and violets toned down (corners of the opposite side).
    g.luma1 = slice(0).move(8, 0, -0.1f, 0.0f).move(8, 8, -0.1f, 0.0f).finish(13, "Super Warm");
    g.luma2 = slice(1).move(8, 0, -0.1f, 0.0f).move(8, 8, -0.1f, 0.0f).finish(13, "Super Warm");
    // Warm shadows lifted; the neutral beside them held.
    g.hl1 = plane(0).move(2, 5, 0.0f, -0.025f).hold(4, 5).finish(6, "Super Warm");
    return g;
}

Grids teal_and_orange() {
    Grids g;
    // Blues and greens to teal, yellow-greens to orange, oranges and cyans more saturated.
    Wheel w;
    for (int ring : {3, k_outer}) {
        w.shift(ring, azure, -0.09f);
        w.shift(ring, spring, 0.1f);
        w.shift(ring, chartreuse, -0.13f);
    }
    w.shift(3, cyan, -0.02f, 1.1f);
    w.shift(3, orange, 0.0f, 1.2f);
    g.hue = w.finish(14, "Teal And Orange");
    // Saturated orange mid tones, darker teal shadows.
    g.luma1 = slice(0).move(2, 4, -0.05f, 0.0f).move(6, 6, 0.0f, 0.04f).finish(15, "Teal And Orange");
    return g;
}

} // namespace

std::vector<BuiltPreset> build_presets() {
    const std::pair<const char*, Grids (*)()> makers[] = {
        {"Autumn Look", autumn_look},
        {"Bright Skin", bright_skin},
        {"Cold Feel", cold_feel},
        {"Contrast Saturate", contrast_saturate},
        {"Duo Tone", duo_tone},
        {"Duo Tone Warm", duo_tone_warm},
        {"Film Stock 01", film_stock_01},
        {"Film Stock 02", [] { return film_stock(k_film_stocks[1], false); }},
        {"Film Stock 03", [] { return film_stock(k_film_stocks[2], false); }},
        {"Film Stock 04", [] { return film_stock(k_film_stocks[3], false); }},
        {"Film Stock 05", [] { return film_stock(k_film_stocks[4], false); }},
        {"Film Stock 06", [] { return film_stock(k_film_stocks[5], false); }},
        {"Film Stock 07", [] { return film_stock(k_film_stocks[6], false); }},
        {"Golden Look", golden_look},
        {"No Cyan And Magenta", no_cyan_and_magenta},
        {"Sunny Teal Orange", sunny_teal_orange},
        {"Super Warm", super_warm},
        {"Teal And Orange", teal_and_orange},
    };
    std::vector<BuiltPreset> out;
    for (const auto& [name, make] : makers)
        out.push_back({name, zem::preset_file_name(name), to_json(make())});
    return out;
}

} // namespace huevane::tools
