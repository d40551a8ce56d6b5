/*
 * Keeps rectangular grids of (w+1) x (h+1) points that move positions in a colour plane, each
 * point holding a rest (src) and a moved (dst) position. create builds the grid at rest, and the
 * reset, resize, pin and tool methods change moved positions and pins. update then fills in every
 * unpinned point from the pinned or heavier points it finds along its row and column, and remap
 * looks a position up bilinearly through the moved grid. The luminosity kinds add a neutral
 * column, and the slice kind bakes a LUT into itself after the main grid's share. Clones and
 * snapshots carry the size and all points, and the slice and hue/luminosity kinds also carry their
 * hue fields.
 */
#include "src/surface_warp.h"

#include <algorithm>
#include <cmath>

#include "color/lut.h"
#include "src/circular_warp.h"
#include "core/debug_assert.h"
#include "core/log.h"
#include "src/warp_snapshot.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;

// Outcome of one search along a row or column of the update.
struct SearchResult {
    // In update the scores of two opposite searches are summed, so an axis scores 0 to 4, and the
    // axis with the higher sum wins.
    int score;     // 2: stopped at a pinned point, 1: at a heavier point, 0: no stop
    glm::vec2 pos; // moved position found there
    int dist;      // steps to it
};

} // namespace

// --- SurfaceWarpBase ----------------------------------------------------------------------

bool SurfaceWarpBase::is_valid_size(int w, int h) {
    // Both limits are inclusive, so 1x1 is the smallest grid. Zero or negative sizes are refused.
    return w >= 1 && h >= 1 && w <= max_grid_count && h <= max_grid_count;
}

// A refused size returns before anything is cleared, so the old points, size and selection stay.
// Example: 2x1 gives 6 points resting at x 0, 0.5, 1 and y 0, 1.
void SurfaceWarpBase::create(int w, int h) {
    if (!is_valid_size(w, h)) {
        get_logger()->error("SurfaceWarpBase::create: grid size {}x{} refused", w, h);
        return;
    }
    auto& pts = points();
    pts.clear();
    m_w = w;
    m_h = h;
    // The inverse cell sizes let remap find a cell by dividing by them.
    m_inv_w = 1.0f / static_cast<float>(w);
    m_inv_h = 1.0f / static_cast<float>(h);
    pts.reserve(static_cast<std::size_t>(w + 1) * static_cast<std::size_t>(h + 1));
    for (int y = 0; y <= h; ++y) {
        for (int x = 0; x <= w; ++x) {
            PointWarp p;
            p.src_x = p.dst_x = static_cast<float>(x) * m_inv_w;
            p.src_y = p.dst_y = static_cast<float>(y) * m_inv_h;
            pts.push_back(p);
        }
    }
    // A selection of the old grid must not name points past the new one.
    const int n = static_cast<int>(pts.size());
    // Example: shrinking from 8x8 (81 points) to 2x2 (9 points) drops a selected index 40.
    std::erase_if(m_selection, [n](int i) { return i >= n; });
    // The pins go in before update so the corner pins anchor the fill.
    pin_edges(m_edges_pinned);
    update();
}

void SurfaceWarpBase::create() {
    create(default_size, default_size);
}

bool SurfaceWarpBase::remap(const glm::vec2& in, glm::vec2& out) const {
    const glm::vec2 p = in;
    // NaN fails these comparisons too and passes through unchanged.
    if (!(p.x >= 0.0f && p.x <= 1.0f && p.y >= 0.0f && p.y <= 1.0f) || !m_points || m_w < 1 || m_h < 1 ||
        m_points->size() != static_cast<std::size_t>(m_w + 1) * static_cast<std::size_t>(m_h + 1)) {
        out = p;
        return true;
    }
    // Example: h = 8 gives m_inv_h = 0.125. Then y = 0.3 gives 2.4, so r = 2, and y = 1.0 gives 8,
    // which is clamped to 7, so the top edge uses the last cell.
    int r = static_cast<int>(p.y / m_inv_h);
    if (r >= m_h)
        r = m_h - 1;
    int c = static_cast<int>(p.x / m_inv_w);
    if (c >= m_w)
        c = m_w - 1;
    const int x0 = std::clamp(c, 0, m_w), x1 = std::clamp(c + 1, 0, m_w);
    const int y0 = std::clamp(r, 0, m_h), y1 = std::clamp(r + 1, 0, m_h);
    const auto& pts = *m_points;
    const PointWarp& A = pts[point_index(x0, y0)];
    const PointWarp& B = pts[point_index(x1, y0)];
    const PointWarp& C = pts[point_index(x0, y1)];
    const PointWarp& D = pts[point_index(x1, y1)];
    // Rest positions that follow the moved ones can close a cell: such an axis gets weight 0.
    const float wx = B.src_x - A.src_x;
    const float wy = C.src_y - A.src_y;
    // The fraction is measured on rest positions, not on x / m_w. Example: A.src_x 0.25, B.src_x
    // 0.375, p.x 0.3 gives fx 0.4.
    const float fx = wx != 0.0f ? (p.x - A.src_x) / wx : 0.0f;
    const float fy = wy != 0.0f ? (p.y - A.src_y) / wy : 0.0f;
    const glm::vec2 a(A.dst_x, A.dst_y), b(B.dst_x, B.dst_y), cc(C.dst_x, C.dst_y), d(D.dst_x, D.dst_y);
    // e blends along row y0 and f along row y1, then q blends between them by fy.
    const glm::vec2 e = a + fx * (b - a);
    const glm::vec2 f = cc + fx * (d - cc);
    const glm::vec2 q = e + fy * (f - e);
    // Points from outside (a snapshot, a point buffer) can make the arithmetic overflow: such
    // a cell maps nothing, and the colour stays.
    if (!std::isfinite(q.x) || !std::isfinite(q.y))
        return false;
    out = q;
    return true;
}

// The flag is stored even when there is no valid grid, so a later create applies it. Only the four
// corners change, and unpinning clears only them.
void SurfaceWarpBase::pin_edges(bool pinned) {
    m_edges_pinned = pinned;
    if (!m_points || m_points->size() != static_cast<std::size_t>(m_w + 1) * static_cast<std::size_t>(m_h + 1) ||
        m_points->empty())
        return;
    auto& pts = *m_points;
    const std::uint8_t v = pinned ? 1 : 0;
    pts[point_index(0, 0)].pinned = v;
    pts[point_index(0, m_h)].pinned = v;
    pts[point_index(m_w, 0)].pinned = v;
    pts[point_index(m_w, m_h)].pinned = v;
}

// This clears every pin and neighbour weight and the selection, then re-pins the corners from the
// stored flag and refills the grid.
void SurfaceWarpBase::reset() {
    for (auto& p : points()) {
        p.dst_x = p.src_x;
        p.dst_y = p.src_y;
        p.pinned = 0;
        p.neighbours = 0;
    }
    m_selection.clear();
    pin_edges(m_edges_pinned);
    update();
}

// When no point is near pos, this returns false with nothing changed. pin_edges runs after the pin
// is reset so a reset corner keeps its edge pin.
bool SurfaceWarpBase::reset(const glm::vec2& pos) {
    get_logger()->debug("SurfaceWarpBase::reset({}x{})", pos.x, pos.y);
    const int i = find_point_in_radius(pos);
    if (i < 0)
        return false;
    auto& p = points()[i];
    p.dst_x = p.src_x;
    p.dst_y = p.src_y;
    p.pinned = m_always_reset ? 1 : 0;
    pin_edges(m_edges_pinned);
    update();
    return true;
}

void SurfaceWarpBase::reset_selected_points() {
    auto& pts = points();
    // Selection indices are checked against the current point count, and any out of range are
    // skipped.
    for (int s : m_selection) {
        if (s < 0 || s >= static_cast<int>(pts.size()))
            continue;
        pts[s].dst_x = pts[s].src_x;
        pts[s].dst_y = pts[s].src_y;
        pts[s].pinned = m_always_reset ? 1 : 0;
    }
    update();
}

// The clone is taken before create rebuilds the points, so the old mapping can still be sampled.
void SurfaceWarpBase::resize(int w, int h, bool copy_mapping) {
    if (w == m_w && h == m_h)
        return;
    if (!is_valid_size(w, h)) {
        get_logger()->error("SurfaceWarpBase::resize: grid size {}x{} refused", w, h);
        return;
    }
    const std::unique_ptr<WarpBase> old = clone();
    const bool old_identity = old->is_identity();
    create(w, h);
    if (!copy_mapping || old_identity)
        return;
    const auto& old_remapper = dynamic_cast<const fenk::color::point_remapper&>(*old);
    for (auto& p : points()) {
        glm::vec2 moved;
        // Each new point's rest position is sampled through the old grid. Points that come out
        // moved are pinned so the update below keeps them, and unmoved ones stay free to be
        // refilled.
        old_remapper.remap(glm::vec2(p.src_x, p.src_y), moved);
        p.dst_x = moved.x;
        p.dst_y = moved.y;
        if (p.dst_x != p.src_x || p.dst_y != p.src_y)
            p.pinned = 1;
    }
    update();
}

// Does nothing when the point vector does not match the stored size.
void SurfaceWarpBase::update() {
    if (!m_points || m_w < 1 || m_h < 1 ||
        m_points->size() != static_cast<std::size_t>(m_w + 1) * static_cast<std::size_t>(m_h + 1))
        return;
    auto& pts = *m_points;
    const int W = m_w;
    const int H = m_h;

    // Weights: twice the number of pinned points elsewhere in the row and in the column; an
    // edge row ignores its column count, an edge column its row count.
    std::vector<int> row_pins(H + 1, 0), col_pins(W + 1, 0);
    for (int y = 0; y <= H; ++y)
        for (int x = 0; x <= W; ++x)
            if (pts[point_index(x, y)].pinned) {
                ++row_pins[y];
                ++col_pins[x];
            }
    for (int y = 0; y <= H; ++y) {
        for (int x = 0; x <= W; ++x) {
            auto& p = pts[point_index(x, y)];
            if (p.pinned)
                continue;
            // Example: row 1 holds one pin and column 2 holds two, so point (2, 1) on a 4x4 grid
            // gets 2 + 4 = 6. On row 0 it would get 2.
            const int hw = 2 * row_pins[y];
            const int vw = 2 * col_pins[x];
            p.neighbours = (y == 0 || y == H ? 0 : vw) + (x == 0 || x == W ? 0 : hw);
        }
    }

    // Estimates, in place and in index order: a point sees the moved positions that earlier
    // points of this pass already received, so the result is not symmetric.
    for (int y = 0; y <= H; ++y) {
        for (int x = 0; x <= W; ++x) {
            auto& p = pts[point_index(x, y)];
            if (p.pinned)
                continue;
            // The walk stops at the first pinned point or the first point heavier than p. Without
            // a stop it yields the last point reached, with dist equal to steps. At the grid edge
            // (steps 0) it yields p's own rest position with dist 0.
            auto search = [&](int step_x, int step_y, int steps) -> SearchResult {
                const PointWarp* last = nullptr;
                for (int k = 1; k <= steps; ++k) {
                    const PointWarp& q = pts[point_index(x + k * step_x, y + k * step_y)];
                    last = &q;
                    if (q.pinned || q.neighbours > p.neighbours)
                        return {q.pinned ? 2 : 1, glm::vec2(q.dst_x, q.dst_y), k};
                }
                if (!last)
                    return {0, glm::vec2(p.src_x, p.src_y), 0};
                return {0, glm::vec2(last->dst_x, last->dst_y), steps};
            };
            const SearchResult right = search(1, 0, W - x);
            const SearchResult left = search(-1, 0, x);
            const SearchResult up = search(0, -1, y);
            const SearchResult down = search(0, 1, H - y);
            // Example: one side stops at a pin (2) and the other at a heavier point (1), so hs =
            // 3. With vs = 2, eh alone is taken.
            int hs = right.score + left.score;
            int vs = up.score + down.score;
            if (y == 0 || y == H)
                vs = 0;
            if (x == 0 || x == W)
                hs = 0;
            // n + m is never zero: when one side has no steps, the other has W (or H) steps, which
            // is at least 1. Example: left stop 1 step away at x 0.2 and right stop 3 steps away
            // at 0.8 gives 0.2 + 0.6 * 1/4 = 0.35.
            const float n = static_cast<float>(left.dist), m = static_cast<float>(right.dist);
            const float f = static_cast<float>(up.dist), b = static_cast<float>(down.dist);
            const glm::vec2 eh = left.pos + (right.pos - left.pos) * n / (n + m);
            const glm::vec2 ev = up.pos + (down.pos - up.pos) * f / (f + b);
            glm::vec2 moved;
            if (hs == vs)
                moved = (eh + ev) / 2.0f;
            else if (hs > vs)
                moved = eh;
            else
                moved = ev;
            p.dst_x = moved.x;
            p.dst_y = moved.y;
        }
    }

    // With m_keep_source every rest position becomes the moved one, so remap later measures its
    // cell fractions against the current shape.
    if (m_keep_source) {
        for (auto& p : pts) {
            p.src_x = p.dst_x;
            p.src_y = p.dst_y;
        }
    }
}

// other.create runs other's own create, so the size and its pins are set up, and then the point
// vector is overwritten whole. No update follows, so the points copy exactly as they stand.
void SurfaceWarpBase::copy_grid_to(SurfaceWarpBase& other) const {
    if (!m_points || !is_valid_size(m_w, m_h))
        return;
    other.create(m_w, m_h);
    other.points() = *m_points;
}

// Holds the size, the type and the points; the slice and hue/luminosity kinds add their hue fields
// on top.
std::unique_ptr<WarpSnapshot> SurfaceWarpBase::make_snapshot() const {
    auto s = std::make_unique<WarpSnapshot>();
    s->w = m_w;
    s->h = m_h;
    s->type = get_type();
    s->m_points = get_points();
    return s;
}

// A type mismatch is refused without a log line. No update follows the copy, so the moved
// positions load exactly as stored.
bool SurfaceWarpBase::load_snapshot_grid(const WarpSnapshot& snapshot) {
    if (snapshot.type != get_type())
        return false;
    if (!is_valid_size(snapshot.w, snapshot.h)) {
        get_logger()->error("SurfaceWarpBase::load_snapshot: grid size {}x{} refused", snapshot.w, snapshot.h);
        return false;
    }
    create(snapshot.w, snapshot.h);
    FENK_ASSERT_MSG(snapshot.m_points.size() == m_points->size(), "Size mismatch!");
    *m_points = snapshot.m_points;
    return true;
}

// --- SurfaceWarp --------------------------------------------------------------------------

void SurfaceWarp::map_color(glm::vec3& out, const glm::vec3& in, const fenk::color::color_transform& transform,
                            glm::vec2* in_point, glm::vec2* out_point) const {
    // Hands this grid and the hue/saturation plane to the transform's get_color_shift, passing
    // in_point and out_point through.
    transform.get_color_shift(out, in, *this, fenk::color::plane_hue_sat, in_point, out_point);
}

bool SurfaceWarp::affects_color(const glm::vec3&, const fenk::color::color_transform&) const {
    return true;
}

// Returns nothing when the point count does not match the size. Example: on a 2x1 grid the cells
// are {0,1,4,3} and {1,2,5,4}, in row order.
std::vector<GenericWarp::grid_cell> SurfaceWarpBase::grid_cells() const {
    std::vector<grid_cell> cells;
    if (static_cast<int>(get_point_num()) != (m_w + 1) * (m_h + 1))
        return cells;
    for (int y = 0; y < m_h; ++y)
        for (int x = 0; x < m_w; ++x)
            cells.push_back({point_index(x, y), point_index(x + 1, y), point_index(x + 1, y + 1), point_index(x, y + 1)});
    return cells;
}

WarpType SurfaceWarp::get_type() const {
    return WarpType::Surface;
}

glm::vec3 SurfaceWarp::position_to_color(const glm::vec2& pos, const fenk::color::color_transform& transform) const {
    return transform.hsx_to_rgb(transform.xy2hsx_h(pos));
}

// When the bake reports failure, no fit, unfold or update runs. Otherwise the fit covers every
// cell with no earlier mapper.
void SurfaceWarp::load_from_lut(const Lut& lut, const fenk::color::color_transform& transform) {
    if (bake_wheel_lut(lut, transform)) {
        const auto cells = grid_cells();
        fit_to_lut(lut, transform, fenk::color::plane_hue_sat, nullptr, cells, false);
        unfold(cells);
        update();
    }
}

// update then fills whatever points the copy left unpinned.
void SurfaceWarp::copy_mappings_from(const ColorMapper& other, const fenk::color::color_transform& transform) {
    copy_wheel_mappings(other, transform);
    update();
}

std::unique_ptr<WarpBase> SurfaceWarp::clone() const {
    auto copy = std::make_unique<SurfaceWarp>();
    copy_grid_to(*copy);
    return copy;
}

std::unique_ptr<WarpSnapshot> SurfaceWarp::get_snapshot() const {
    return make_snapshot();
}

bool SurfaceWarp::load_snapshot(const WarpSnapshot& snapshot) {
    return load_snapshot_grid(snapshot);
}

// Float equality: with the default size 8, point (4, 4) rests at 4 * 0.125 = 0.5 exactly.
bool SurfaceWarp::is_neutral_point(const PointWarp& p) const {
    return p.src_x == 0.5f && p.src_y == 0.5f;
}

bool SurfaceWarp::is_at_neutral(const PointWarp& p) const {
    if (!is_neutral_point(p))
        return false;
    const float dx = p.dst_x - 0.5f;
    const float dy = p.dst_y - 0.5f;
    // Distance is Euclidean, so both axes count together.
    return std::sqrt(dx * dx + dy * dy) < snap_radius();
}

// --- LSurfaceWarp -------------------------------------------------------------------------

LSurfaceWarp::LSurfaceWarp(std::uint8_t index, bool pin_neutral) : m_pin_neutral(pin_neutral), m_index(index) {
    // The index picks which of the two planes and types the grid uses.
    FENK_ASSERT_MSG(index <= 1, "grid index out of range");
}

// The base sets the corners first. Here neutral-column pins are only added, never cleared.
void LSurfaceWarp::pin_edges(bool pinned) {
    SurfaceWarpBase::pin_edges(pinned);
    if (!m_pin_neutral || !m_points ||
        m_points->size() != static_cast<std::size_t>(m_w + 1) * static_cast<std::size_t>(m_h + 1))
        return;
    for (int y = 0; y <= m_h; ++y)
        (*m_points)[point_index(neutral_column(), y)].pinned = 1;
}

// Every point of the column is set, corners included when the column is an edge. Example: width 1
// gives column 0.
void LSurfaceWarp::set_pin_neutral(bool pin) {
    m_pin_neutral = pin;
    if (!m_points || m_points->size() != static_cast<std::size_t>(m_w + 1) * static_cast<std::size_t>(m_h + 1))
        return;
    for (int y = 0; y <= m_h; ++y)
        (*m_points)[point_index(neutral_column(), y)].pinned = pin ? 1 : 0;
}

// Index 0 converts through the l1 form of the transform and index 1 through the l2 form.
glm::vec3 LSurfaceWarp::position_to_color(const glm::vec2& pos, const fenk::color::color_transform& transform) const {
    return transform.hsx_to_rgb(m_index == 0 ? transform.xy2hsx_l1(pos) : transform.xy2hsx_l2(pos));
}

fenk::color::position LSurfaceWarp::to_plane(const fenk::color::hsx& c,
                                             const fenk::color::color_transform& transform) const {
    return m_index == 0 ? transform.hsx2xy_l1(c) : transform.hsx2xy_l2(c);
}

// Each rest position goes to its colour, through other, and back to the plane. Every point ends up
// pinned, so the update keeps them all.
void LSurfaceWarp::copy_mappings_from(const ColorMapper& other, const fenk::color::color_transform& transform) {
    for (auto& p : points()) {
        const glm::vec3 colour = position_to_color(glm::vec2(p.src_x, p.src_y), transform);
        const glm::vec3 mapped = other.map_color(colour, transform);
        const glm::vec2 moved = to_plane(transform.rgb_to_hsx(mapped), transform);
        p.dst_x = moved.x;
        p.dst_y = moved.y;
        p.pinned = 1;
    }
    update();
}

// Blends from base, not from the current point. Example: base x 0.7 with s 0.5 gives 0.35 + 0.5 =
// 0.85; base 0.8 with s -0.25 gives 0.6 + 0.125 = 0.725. s = 0 restores base x. A point currently
// at exactly 0.5 is skipped for s > 0.
void LSurfaceWarp::saturate(const std::vector<PointWarp>& base, float s, bool selected_only, bool pinned_only) {
    if (!check_base(base, "saturate"))
        return;
    for_working_set(selected_only, pinned_only, [&](int i, PointWarp& p) {
        const PointWarp& b = base[i];
        if (s > 0.0f) {
            if (p.dst_x == 0.5f)
                return;
            p.dst_x = (1.0f - s) * b.dst_x + s * (b.dst_x > 0.5f ? 1.0f : 0.0f);
        } else {
            const float a = std::fabs(s);
            p.dst_x = (1.0f - a) * b.dst_x + a * 0.5f;
        }
        p.dst_y = b.dst_y;
        p.pinned = 1;
    });
}

// Example: base y 0.3 with s 0.4 gives 0.18. Points within 0.01 of mid height are skipped for s >=
// 0, and for s = 0 any other point gets its base y back.
void LSurfaceWarp::contrast(const std::vector<PointWarp>& base, float s, bool selected_only, bool pinned_only) {
    if (!check_base(base, "contrast"))
        return;
    for_working_set(selected_only, pinned_only, [&](int i, PointWarp& p) {
        const PointWarp& b = base[i];
        if (s >= 0.0f) {
            if (std::fabs(p.dst_y - 0.5f) <= 0.01f)
                return;
            p.dst_y = (1.0f - s) * b.dst_y + s * (b.dst_y > 0.5f ? 1.0f : 0.0f);
        } else {
            const float a = std::fabs(s);
            p.dst_y = (1.0f - a) * b.dst_y + a * 0.5f;
        }
        p.dst_x = b.dst_x;
        p.pinned = 1;
    });
}

// Only x is checked, so the whole column resting at 0.5 counts as neutral.
bool LSurfaceWarp::is_neutral_point(const PointWarp& p) const {
    return p.src_x == 0.5f;
}

// Each axis is checked on its own: x against 0.5 and y against the point's own rest height, unlike
// the main grid's single distance.
bool LSurfaceWarp::is_at_neutral(const PointWarp& p) const {
    return is_neutral_point(p) && std::fabs(p.dst_x - 0.5f) < snap_radius() &&
           std::fabs(p.dst_y - p.src_y) < snap_radius();
}

// --- ClSurfaceWarp ------------------------------------------------------------------------

ClSurfaceWarp::ClSurfaceWarp(std::uint8_t index) : LSurfaceWarp(index, true) {}

// The size is checked again because the base create returns silently on refusal and must leave the
// points alone.
void ClSurfaceWarp::create(int w, int h) {
    SurfaceWarpBase::create(w, h);
    if (!is_valid_size(w, h))
        return;
    // Greys stay grey: the neutral column cannot be dragged.
    for (int y = 0; y <= m_h; ++y) {
        auto& p = (*m_points)[point_index(neutral_column(), y)];
        p.movable_x = 0;
        p.movable_y = 0;
    }
}

void ClSurfaceWarp::map_color(glm::vec3& out, const glm::vec3& in, const fenk::color::color_transform& transform,
                              glm::vec2* in_point, glm::vec2* out_point) const {
    // The index is added to the first slice's plane to pick this slice's plane.
    transform.get_color_shift(out, in, *this, fenk::color::plane_lum_sat1 + m_index, in_point, out_point);
}

bool ClSurfaceWarp::affects_color(const glm::vec3& c, const fenk::color::color_transform& transform) const {
    // Unlike the main and hue/luminosity grids, this asks the transform whether the colour is
    // shifted on this plane.
    return transform.has_color_shift(c, fenk::color::plane_lum_sat1 + m_index);
}

WarpType ClSurfaceWarp::get_type() const {
    // Index 0 gives Cl1Surface and index 1 the following enum value.
    return static_cast<WarpType>(static_cast<int>(WarpType::Cl1Surface) + m_index);
}

// first is declared outside the branch so the pointer held in before stays valid until the final
// bake.
void ClSurfaceWarp::load_from_lut(const Lut& lut, const fenk::color::color_transform& transform) {
    // On its own the slice comes after a default main grid (and the first slice) baked from
    // the same table.
    CircularWarp main;
    main.create();
    main.load_from_lut(lut, transform);
    WarpCombiner before;
    before.add_mapper(&main);
    ClSurfaceWarp first(0);
    if (m_index == 1) {
        first.create(m_w, m_h);
        first.load_from_lut_after(lut, transform, &main);
        before.add_mapper(&first);
    }
    load_from_lut_after(lut, transform, &before);
}

void ClSurfaceWarp::load_from_lut_after(const Lut& lut, const fenk::color::color_transform& transform,
                                        const ColorMapper* before) {
    // Nothing changes when the bake cannot begin. Immovable points keep their positions, and
    // points whose colours the table does not give return to rest.
    if (!begin_lut_bake(lut))
        return;
    // A slice holds one hue on each side of its neutral column and gives colours of those hues
    // a new saturation and brightness; the hue is the main grid's to change. A point moves by
    // the table's change of brightness and of saturation along its own side's hue, so it stays
    // on its side: a colour the table turns toward the other side comes nearer to grey, never
    // across the neutral column, and never to the slice's "no hue here" place at the bottom.
    const float slice_hue = transform.slice_hue(fenk::color::plane_lum_sat1 + m_index);
    for (auto& p : points()) {
        if (p.movable_x && p.movable_y) {
            const glm::vec2 rest(p.src_x, p.src_y);
            glm::vec3 in, out;
            if (lut_colours(lut, position_to_color(rest, transform), in, out)) {
                const bool opposite = rest.x > 0.5f;
                const float side_hue = opposite ? fenk::color::opposite_hue(slice_hue) : slice_hue;
                // Measured in the plain model's saturation, as on the wheel: in full while the
                // colour's hue stays within 60 degrees of the side's, then fading to nothing a
                // quarter turn away and counting against the side beyond.
                const auto along = [&](const fenk::color::hsx& c) {
                    // Example: a hue 0.2 turn away gives cos 72 degrees, about 0.309, so about
                    // 0.618 of the saturation counts.
                    const float k = std::cos(6.2831855f * (c.x - side_hue));
                    return plain_saturation(transform, c.y) * std::min(1.0f, 2.0f * k);
                };
                const fenk::color::hsx from = transform.rgb_to_hsx(in);
                const fenk::color::hsx to = transform.rgb_to_hsx(out);
                // Example: rest x 0.25 or 0.75 gives 0.5, and 0 or 1 gives 1.
                const float curved = std::fabs(1.0f - 2.0f * rest.x);
                const float plain = plain_saturation(transform, curved);
                // The main grid, which comes first, already gives this hue and saturation the
                // table's change at the wheel's brightness (with smooth saturation only part of
                // it, as the evaluator blends it): the slice adds what is left.
                float main_change = 0.0f;
                const fenk::color::hsx wheel = transform.xy2hsx_h(transform.hsx2xy_h({side_hue, curved, 0.0f}));
                glm::vec3 wheel_in, wheel_out;
                if (lut_colours(lut, transform.hsx_to_rgb(wheel), wheel_in, wheel_out)) {
                    const float moved = curve_saturation(
                        transform, std::clamp(plain + along(transform.rgb_to_hsx(wheel_out)) -
                                                  along(transform.rgb_to_hsx(wheel_in)),
                                              0.0f, 1.0f));
                    // With smooth saturation the weight shrinks as moved grows; without it, the
                    // main grid's whole change counts.
                    const float blend =
                        transform.m_smooth_saturation ? 0.70710677f - fenk::color::wheel_radius * moved : 1.0f;
                    main_change = plain_saturation(transform, curved + blend * (moved - curved)) - plain;
                }
                // Example: plain 0.5, a table gain of 0.2 along the side and main_change 0.05 give
                // 0.65 before curving back.
                const float sat = std::clamp(
                    curve_saturation(transform, std::clamp(plain + along(to) - along(from) - main_change, 0.0f, 1.0f)),
                    0.0f, 1.0f);
                // Example: rest y 0.7 gives brightness 0.3. A table gain of 0.1 makes it 0.4, so
                // dst_y becomes 0.6. With sat 0.6, dst_x becomes 0.8 on the opposite side and 0.2
                // on the first.
                const float third = std::clamp(1.0f - rest.y + to.z - from.z, 0.0f, 1.0f);
                p.dst_x = opposite ? 0.5f + 0.5f * sat : 0.5f - 0.5f * sat;
                p.dst_y = 1.0f - third;
            } else {
                p.dst_x = p.src_x;
                p.dst_y = p.src_y;
            }
        }
        // Every point is pinned, immovable and uncovered ones too, so the update after the fit
        // leaves the bake as it is.
        p.pinned = 1;
    }
    refit_lut(lut, transform, before, nullptr);
}

void ClSurfaceWarp::refit_lut(const Lut& lut, const fenk::color::color_transform& transform, const ColorMapper* before,
                              const ColorMapper* after) {
    const auto cells = grid_cells();
    fit_to_lut(lut, transform, fenk::color::plane_lum_sat1 + m_index, before, cells, true, after);
    unfold(cells);
    // The GPU reads a point stored all at the origin as missing and leaves the cell there (the
    // brightest, fullest colours of the first side) as it was: a fit that pushes the corner out
    // lands it on the origin by the clamp. Where the cell carries a change, the corner stays a
    // hair inside, so the preview and the filter give that cell as the CPU does.
    auto& pts = points();
    const auto at_rest = [](const PointWarp& p) { return p.dst_x == p.src_x && p.dst_y == p.src_y; };
    // m_w and m_h of at least 1 keep point (1, 1) inside the grid. The nudge applies only when one
    // of the other three corners of the first cell has moved.
    if (m_w >= 1 && m_h >= 1 && pts[0].src_x == 0.0f && pts[0].src_y == 0.0f && pts[0].dst_x == 0.0f &&
        pts[0].dst_y == 0.0f &&
        !(at_rest(pts[point_index(1, 0)]) && at_rest(pts[point_index(0, 1)]) && at_rest(pts[point_index(1, 1)])))
        pts[0].dst_y = 1e-6f;
    update();
}

std::unique_ptr<WarpBase> ClSurfaceWarp::clone() const {
    // Passing the index keeps the type and plane. The copy's create marks its neutral column
    // immovable before the points are overwritten.
    auto copy = std::make_unique<ClSurfaceWarp>(m_index);
    copy_grid_to(*copy);
    return copy;
}

std::unique_ptr<WarpSnapshot> ClSurfaceWarp::get_snapshot() const {
    auto s = make_snapshot();
    s->hue = m_hue;
    s->hue_range = m_hue_range;
    return s;
}

bool ClSurfaceWarp::load_snapshot(const WarpSnapshot& snapshot) {
    if (!load_snapshot_grid(snapshot))
        return false;
    // The hue is set only after the grid loads, so a refused snapshot leaves it unchanged.
    m_hue = snapshot.hue;
    m_hue_range = snapshot.hue_range;
    return true;
}

// --- HlSurfaceWarp ------------------------------------------------------------------------

HlSurfaceWarp::HlSurfaceWarp(std::uint8_t index) : LSurfaceWarp(index, false) {}

void HlSurfaceWarp::map_color(glm::vec3& out, const glm::vec3& in, const fenk::color::color_transform& transform,
                              glm::vec2* in_point, glm::vec2* out_point) const {
    // The index is added to the first hue/luminosity plane.
    transform.get_color_shift(out, in, *this, fenk::color::plane_hue_lum1 + m_index, in_point, out_point);
}

bool HlSurfaceWarp::affects_color(const glm::vec3&, const fenk::color::color_transform&) const {
    return true;
}

WarpType HlSurfaceWarp::get_type() const {
    return static_cast<WarpType>(static_cast<int>(WarpType::Hl1Surface) + m_index);
}

// The body is empty, so the grid stays unchanged.
void HlSurfaceWarp::load_from_lut(const Lut&, const fenk::color::color_transform&) {}

std::unique_ptr<WarpBase> HlSurfaceWarp::clone() const {
    auto copy = std::make_unique<HlSurfaceWarp>(m_index);
    copy_grid_to(*copy);
    return copy;
}

std::unique_ptr<WarpSnapshot> HlSurfaceWarp::get_snapshot() const {
    auto s = make_snapshot();
    // Only the hue is stored, in hl_hue, apart from the slice's field; hue_range is not kept.
    s->hl_hue = m_hue;
    return s;
}

bool HlSurfaceWarp::load_snapshot(const WarpSnapshot& snapshot) {
    if (!load_snapshot_grid(snapshot))
        return false;
    m_hue = snapshot.hl_hue;
    return true;
}

} // namespace zem
