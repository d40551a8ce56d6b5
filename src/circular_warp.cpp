/*
 * Builds and runs a polar hue/saturation warp: a centre point, rings spaced evenly out to radius
 * 0.5 and spokes at equal angles, each point keeping a rest (src) and a moved (dst) position.
 * create lays out the grid at rest; update fills the free points of each spoke between its pinned
 * ones and recomputes m_is_identity, and several editing methods end by calling it. remap finds a
 * position's sector by angle and its ring by chord intersection against rest positions, then
 * blends the four moved corners of that cell. resize, clone and load_snapshot all rebuild through
 * create first, which fixes m_w, m_h and the point count.
 */
#include "src/circular_warp.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "color/lut.h"
#include "core/debug_assert.h"
#include "core/log.h"
#include "src/warp_snapshot.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;

// k_centre is the rest position of point 0; remap measures angles and distances from it.
constexpr float k_pi = fenk::color::pi;
constexpr float k_two_pi = 2.0f * k_pi;
const glm::vec2 k_centre{0.5f, 0.5f};

// The z part of the 2D cross product: its sign tells which side of a line a point lies on, its
// size over the base length gives the distance to that line.
float cross(const glm::vec2& a, const glm::vec2& b) {
    return a.x * b.y - a.y * b.x;
}

float length_of(const glm::vec2& v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}

// Distance from p to the line through a and b; to a itself when the two coincide.
float line_distance(const glm::vec2& p, const glm::vec2& a, const glm::vec2& b) {
    const glm::vec2 ab = b - a;
    const float len = length_of(ab);
    if (len == 0.0f)
        return length_of(p - a);
    return std::fabs(cross(ab, p - a)) / len;
}

glm::vec2 rest_of(const PointWarp& p) {
    return {p.src_x, p.src_y};
}

glm::vec2 moved_of(const PointWarp& p) {
    return {p.dst_x, p.dst_y};
}

} // namespace

// For example 6 rings and 8 spokes pass; 1 ring or 2 spokes fail.
bool CircularWarp::is_valid_size(int r_count, int f_count) {
    return r_count >= 2 && f_count >= min_spokes && r_count <= max_grid_count && f_count <= max_grid_count;
}

// The point count must match the layout: one centre plus (rings - 1) * spokes, so 6 rings and 8
// spokes need 1 + 5 * 8 = 41 points. Without a match, lookup fails and update skips the spoke
// fill.
bool CircularWarp::has_grid() const {
    return m_points && is_valid_size(m_w, m_h) &&
           m_points->size() == 1 + static_cast<std::size_t>(m_w - 1) * static_cast<std::size_t>(m_h);
}

void CircularWarp::create(int r_count, int f_count) {
    get_logger()->debug("CircularWarp::create(r_count {}, f_count {}), points({})", r_count, f_count,
                        get_point_num());
    // Checked before the points are cleared, so a refusal keeps the old points, m_w and m_h
    // together.
    if (!is_valid_size(r_count, f_count)) {
        get_logger()->error("CircularWarp::create: {} rings and {} spokes refused", r_count, f_count);
        return;
    }
    auto& pts = points();
    pts.clear();
    m_w = r_count;
    m_h = f_count;
    pts.reserve(1 + static_cast<std::size_t>(r_count - 1) * static_cast<std::size_t>(f_count));

    PointWarp centre;
    centre.src_x = centre.dst_x = 0.5f;
    centre.src_y = centre.dst_y = 0.5f;
    centre.pinned = 1;
    centre.center = 1;
    pts.push_back(centre);
    for (int i = 1; i < r_count; ++i) {
        // With 6 rings, ring 1 has radius 0.1 and ring 5 radius 0.5, touching the edges of the
        // unit square.
        const float radius = 0.5f / static_cast<float>(r_count - 1) * static_cast<float>(i);
        for (int j = 0; j < f_count; ++j) {
            // Spoke 0 points along +x; with 8 spokes the spokes are 45 degrees apart.
            const float a = static_cast<float>(j) * 2.0f * k_pi / static_cast<float>(f_count);
            PointWarp p;
            p.src_x = p.dst_x = std::cos(a) * radius + 0.5f;
            p.src_y = p.dst_y = std::sin(a) * radius + 0.5f;
            // Only the centre and the outer ring start pinned; update fills every free inner point
            // from them.
            p.pinned = i == r_count - 1 ? 1 : 0;
            pts.push_back(p);
        }
    }
    const int n = static_cast<int>(pts.size());
    // A selection made on a larger grid must not keep indices of points that no longer exist.
    std::erase_if(m_selection, [n](int i) { return i >= n; });
    // Every point has dst equal to src here, so the flag is set directly.
    m_is_identity = true;
}

void CircularWarp::create() {
    create(default_rings, default_spokes);
    update();
}

float CircularWarp::mix(WarpMixFunc func, float t) {
    if (func == WarpMixFunc::Linear)
        return t;
    // t = 0 gives cbrt(-0.125) + 0.5 = 0, t = 0.5 gives 0.5 and t = 1 gives 1, so [0, 1] maps onto
    // itself, steepest in the middle; the clamp bounds inputs outside that range.
    return std::clamp(std::cbrt((t - 0.5f) * 0.25f) + 0.5f, 0.0f, 1.0f);
}

bool CircularWarp::remap(const glm::vec2& in, glm::vec2& out) const {
    const glm::vec2 p = in;
    // Non-finite input or a grid that does not match its counts gives false, leaving the colour as
    // it is.
    if (!has_grid() || !std::isfinite(p.x) || !std::isfinite(p.y))
        return false;
    const auto& pts = *m_points;
    const int rc = m_w;
    const int fc = m_h;
    const auto n = static_cast<int>(pts.size());

    // Sector: the spokes on either side of the position's angle, which lies in (0, 2 pi].
    const float dx = p.x - 0.5f;
    const float dy = p.y - 0.5f;
    // atan2 yields (-pi, pi]; adding 2 pi and folding back gives (0, 2 pi], so a position straight
    // right of the centre gets exactly 2 pi.
    float theta = std::atan2(dy, dx) + k_two_pi;
    if (theta > k_two_pi)
        theta -= k_two_pi;
    // With 8 spokes, an angle of pi / 2 gives fs = 2, so s0 = 2 and the fraction past it is 0.
    float fs = static_cast<float>(fc) * theta / k_two_pi;
    int s0 = static_cast<int>(fs);
    // An angle of exactly 2 pi gives fs = fc; it is folded onto spoke 0 with fraction 0.
    if (s0 >= fc) {
        s0 = 0;
        fs = 0.0f;
    }
    // The last sector wraps to spoke 0.
    const int s1 = s0 >= fc - 1 ? 0 : s0 + 1;

    // Ring: the innermost chord of this sector that the position does not reach beyond.
    const float p_dist2 = dx * dx + dy * dy;
    int ring = 1;
    // From the outer ring inwards, the ray from the centre through p is cut with the chord joining
    // the ring's rest points on s0 and s1; the first cut nearer the centre than p puts p between
    // that ring and the next. A cut inside p on the outer ring means p lies outside the grid. If
    // no cut is nearer, ring stays 1.
    for (int k = rc - 1; k >= 1; --k) {
        const int ia = get_point_index(k, s0);
        const int ib = get_point_index(k, s1);
        if (ia >= n || ib >= n)
            return false;
        const glm::vec2 A = rest_of(pts[ia]);
        const glm::vec2 B = rest_of(pts[ib]);
        const float denom = dy * (B.x - A.x) - dx * (B.y - A.y);
        if (denom == 0.0f)
            continue; // the ray runs along the chord (or the position is the centre)
        const float t = ((A.y - 0.5f) * dx - (A.x - 0.5f) * dy) / denom;
        const glm::vec2 I = A + t * (B - A);
        const glm::vec2 ic = I - k_centre;
        if (ic.x * ic.x + ic.y * ic.y < p_dist2) {
            if (k == rc - 1)
                return false;
            ring = k + 1;
            break;
        }
    }

    // A grid at rest maps every position it covers to itself. The interpolation below runs by
    // angle along straight chords and would move such positions by up to about 1% of a chord.
    if (m_is_identity) {
        out = p;
        return true;
    }

    // In ring 1 both inner corners are the centre point 0, so the cell is a triangle.
    int i11 = ring == 1 ? 0 : get_point_index(ring - 1, s1);
    int i21 = ring == 1 ? 0 : get_point_index(ring - 1, s0);
    int i12 = get_point_index(ring, s1);
    int i22 = get_point_index(ring, s0);
    if (i11 >= n || i21 >= n || i12 >= n || i22 >= n)
        return false;

    // Distances to the outer chord and to the inner chord, or to the centre itself inside ring 1.
    const float d_out = line_distance(p, rest_of(pts[i22]), rest_of(pts[i12]));
    const float d_in = ring == 1 ? std::sqrt(p_dist2) : line_distance(p, rest_of(pts[i21]), rest_of(pts[i11]));

    // Bring the corners into order: P11 -> P21 along the spoke s1, P12 -> P22 back along s0.
    auto side = [&](int x) {
        const glm::vec2 p11 = rest_of(pts[i11]);
        return cross(rest_of(pts[i12]) - p11, rest_of(pts[x]) - p11) >= 0.0f;
    };
    if (side(i21) == side(i22))
        std::swap(i12, i21);
    if (side(i21) == side(i22))
        std::swap(i12, i22);

    const float sum = d_out + d_in;
    // d_out = 0.01 and d_in = 0.03 give a = 1 - 0.25 = 0.75, three quarters of the way out.
    float a = sum > 0.0f ? 1.0f - d_out / sum : 0.0f; // 0 on the inner ring, 1 on the outer
    // fs = 2.25 gives s0 = 2 and e = 0.75.
    float e = 1.0f - (fs - static_cast<float>(s0));   // 1 on spoke s0, 0 on spoke s1
    if (ring == 1) {
        // Inside ring 1 the spoke weight runs along the chord and the radial weight towards it.
        const float radial = a;
        a = fs - static_cast<float>(s0);
        e = radial;
    }
    const float w1 = mix(m_mix_func, a);
    const float w2 = mix(m_mix_func, 1.0f - a);

    const glm::vec2 P11 = moved_of(pts[i11]), P21 = moved_of(pts[i21]);
    const glm::vec2 P12 = moved_of(pts[i12]), P22 = moved_of(pts[i22]);
    // E runs along s1 and G along s0 from outer to inner, so at a = 1 both sit on the outer
    // corners; q then blends them by angle, landing on G when e is 1.
    const glm::vec2 E = P11 + w1 * (P21 - P11);
    const glm::vec2 G = P12 + w2 * (P22 - P12);
    const glm::vec2 q = E + e * (G - E);
    // Moved points that are not finite give false rather than a bad position.
    if (!std::isfinite(q.x) || !std::isfinite(q.y))
        return false;
    out = q;
    return true;
}

void CircularWarp::map_color(glm::vec3& out, const glm::vec3& in, const fenk::color::color_transform& transform,
                             glm::vec2* in_point, glm::vec2* out_point) const {
    // The warp itself is the remapper, on the hue/saturation plane.
    transform.get_color_shift(out, in, *this, fenk::color::plane_hue_sat, in_point, out_point);
}

bool CircularWarp::affects_color(const glm::vec3&, const fenk::color::color_transform&) const {
    return true;
}

WarpType CircularWarp::get_type() const {
    return WarpType::Circular;
}

bool CircularWarp::is_identity() const {
    return m_is_identity;
}

glm::vec3 CircularWarp::position_to_color(const glm::vec2& pos, const fenk::color::color_transform& transform) const {
    // Clamped to the unit square before conversion to a colour.
    const glm::vec2 p(std::clamp(pos.x, 0.0f, 1.0f), std::clamp(pos.y, 0.0f, 1.0f));
    return transform.hsx_to_rgb(transform.xy2hsx_h(p));
}

void CircularWarp::load_from_lut(const Lut& lut, const fenk::color::color_transform& transform) {
    // The grid is fitted, unfolded and updated only when baking the wheel succeeds.
    if (bake_wheel_lut(lut, transform)) {
        const auto cells = ring_cells();
        fit_to_lut(lut, transform, fenk::color::plane_hue_sat, nullptr, cells, false);
        unfold(cells);
        update();
    }
}

std::vector<GenericWarp::grid_cell> CircularWarp::ring_cells() const {
    std::vector<grid_cell> cells;
    const int points = static_cast<int>(get_point_num());
    for (int ring = 1; ring < m_w; ++ring) {
        for (int s = 0; s < m_h; ++s) {
            // The last sector's far spoke wraps to spoke 0.
            const int t = (s + 1) % m_h;
            // A ring-1 cell is the centre and two ring-1 points, its fourth corner -1; -1 passes
            // the index check below.
            const grid_cell c = ring == 1 ? grid_cell{0, get_point_index(1, s), get_point_index(1, t), -1}
                                          : grid_cell{get_point_index(ring - 1, s), get_point_index(ring, s),
                                                      get_point_index(ring, t), get_point_index(ring - 1, t)};
            bool inside = true;
            for (int i : c)
                inside = inside && i < points;
            if (inside && (c[1] != c[2]))
                cells.push_back(c);
        }
    }
    return cells;
}

void CircularWarp::copy_mappings_from(const ColorMapper& other, const fenk::color::color_transform& transform) {
    copy_wheel_mappings(other, transform);
    update();
}

void CircularWarp::pin_edges(bool pinned) {
    m_edges_pinned = pinned;
    // The flag is kept even when there is no grid to apply it to.
    if (!has_grid())
        return;
    auto& pts = *m_points;
    for (int i = 0; i < static_cast<int>(pts.size()); ++i)
        if (on_outer_ring(i))
            pts[i].pinned = pinned ? 1 : 0;
}

void CircularWarp::reset() {
    get_logger()->debug("void CircularWarp::reset()");
    m_selection.clear();
    create(m_w, m_h);
}

bool CircularWarp::reset(const glm::vec2& pos) {
    const int i = find_point_in_radius(pos);
    if (i < 0)
        return false;
    auto& p = points()[i];
    p.dst_x = p.src_x;
    p.dst_y = p.src_y;
    // A reset point stays free, for update to refill it along its spoke, unless it is the centre,
    // on the outer ring, or m_always_reset holds.
    p.pinned = (p.center || on_outer_ring(i) || m_always_reset) ? 1 : 0;
    update();
    return true;
}

void CircularWarp::reset_selected_points() {
    auto& pts = points();
    for (int s : m_selection) {
        if (s < 0 || s >= static_cast<int>(pts.size()))
            continue;
        pts[s].dst_x = pts[s].src_x;
        pts[s].dst_y = pts[s].src_y;
        pts[s].pinned = (on_outer_ring(s) || m_always_reset) ? 1 : 0;
    }
    update();
}

void CircularWarp::set_mix_func(WarpMixFunc func) {
    m_mix_func = func;
}

void CircularWarp::update() {
    if (has_grid()) {
        auto& pts = *m_points;
        std::vector<int> pinned_rings;
        pinned_rings.reserve(static_cast<std::size_t>(m_w));
        // Ring 0 is the shared centre, so it takes part in every spoke. Free points between two
        // pinned rings get evenly spaced moved positions: pinned at rings 0 and 5, ring 2 goes 2/5
        // of the way from the centre's moved position to ring 5's. Points past the last pinned
        // ring keep theirs.
        for (int s = 0; s < m_h; ++s) {
            pinned_rings.clear();
            for (int r = 0; r < m_w; ++r)
                if (pts[get_point_index(r, s)].pinned)
                    pinned_rings.push_back(r);
            for (std::size_t k = 1; k < pinned_rings.size(); ++k) {
                const int ri = pinned_rings[k - 1];
                const int rj = pinned_rings[k];
                if (rj - ri <= 1)
                    continue;
                const glm::vec2 a = moved_of(pts[get_point_index(ri, s)]);
                const glm::vec2 b = moved_of(pts[get_point_index(rj, s)]);
                for (int r = ri + 1; r < rj; ++r) {
                    const glm::vec2 m =
                        a + (b - a) * static_cast<float>(r - ri) / static_cast<float>(rj - ri);
                    auto& p = pts[get_point_index(r, s)];
                    p.dst_x = m.x;
                    p.dst_y = m.y;
                }
            }
        }
    }
    // With m_keep_source the moved positions become the new rest positions.
    if (m_keep_source && m_points) {
        for (auto& p : *m_points) {
            p.src_x = p.dst_x;
            p.src_y = p.dst_y;
        }
    }
    m_is_identity = compute_identity();
}

void CircularWarp::resize(int r_count, int f_count, bool copy_mapping) {
    // Same counts do nothing, whatever copy_mapping says.
    if (r_count == m_w && f_count == m_h)
        return;
    if (!is_valid_size(r_count, f_count)) {
        get_logger()->error("CircularWarp::resize: {} rings and {} spokes refused", r_count, f_count);
        return;
    }
    // Cloned first, because create clears the points the old mapping lives in.
    const std::unique_ptr<WarpBase> old = clone();
    const bool old_identity = m_is_identity;
    create(r_count, f_count);
    // An old grid at rest needs nothing copied; create already left the new one at rest.
    if (copy_mapping && !old_identity) {
        const auto& old_remapper = dynamic_cast<const fenk::color::point_remapper&>(*old);
        auto& pts = points();
        glm::vec2 centre_moved = k_centre;
        old_remapper.remap(k_centre, centre_moved);
        for (int i = 0; i < static_cast<int>(pts.size()); ++i) {
            auto& p = pts[i];
            if (i < f_count) {
                p.dst_x = centre_moved.x;
                p.dst_y = centre_moved.y;
                continue;
            }
            // Beyond the old outer ring the position stays where it is.
            glm::vec2 moved = rest_of(p);
            old_remapper.remap(rest_of(p), moved);
            p.dst_x = moved.x;
            p.dst_y = moved.y;
            // Points the old grid moves are pinned, so update keeps them and fills the free points
            // between.
            if (p.dst_x != p.src_x || p.dst_y != p.src_y)
                p.pinned = 1;
        }
        update();
    }
    m_is_identity = compute_identity();
}

std::unique_ptr<WarpBase> CircularWarp::clone() const {
    auto copy = std::make_unique<CircularWarp>();
    // A warp without a valid grid yields a default-constructed copy.
    if (has_grid()) {
        copy->create(m_w, m_h);
        copy->points() = *m_points;
        copy->m_is_identity = copy->compute_identity();
    }
    return copy;
}

std::unique_ptr<WarpSnapshot> CircularWarp::get_snapshot() const {
    auto s = std::make_unique<WarpSnapshot>();
    s->w = m_w;
    s->h = m_h;
    s->type = WarpType::Circular;
    s->m_points = get_points();
    return s;
}

bool CircularWarp::load_snapshot(const WarpSnapshot& snapshot) {
    if (snapshot.type != WarpType::Circular)
        return false;
    if (!is_valid_size(snapshot.w, snapshot.h)) {
        get_logger()->error("CircularWarp::load_snapshot: {} rings and {} spokes refused", snapshot.w, snapshot.h);
        return false;
    }
    // create sets the counts and the expected point count, which the snapshot's points must match
    // before they replace the grid's.
    create(snapshot.w, snapshot.h);
    FENK_ASSERT_MSG(snapshot.m_points.size() == m_points->size(), "Size mismatch!");
    *m_points = snapshot.m_points;
    m_is_identity = compute_identity();
    return true;
}

bool CircularWarp::is_neutral_point(const PointWarp& p) const {
    // An exact comparison; only a rest position of exactly (0.5, 0.5), as create gives point 0,
    // counts.
    return p.src_x == 0.5f && p.src_y == 0.5f;
}

bool CircularWarp::is_at_neutral(const PointWarp& p) const {
    return is_neutral_point(p) && length_of(moved_of(p) - k_centre) < snap_radius();
}

} // namespace zem
