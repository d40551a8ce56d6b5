#include "src/warp_base.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "color/lut.h"
#include "core/log.h"

namespace zem {

namespace {

const glm::vec2 k_centre{0.5f, 0.5f};
// A moved cell no wider than this (about one 8-bit level of full saturation on the wheel)
// counts as closed.
constexpr float k_collapsed_extent = 0.002f;

float length_of(const glm::vec2& v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}

float squared_distance(const glm::vec2& a, float x, float y) {
    const float dx = a.x - x;
    const float dy = a.y - y;
    return dx * dx + dy * dy;
}

} // namespace

bool warp_coordinate_ok(float v) {
    return v >= -max_warp_coordinate && v <= max_warp_coordinate; // NaN fails both
}

bool point_at_rest(float src_x, float src_y, float dst_x, float dst_y) {
    const float dx = dst_x - src_x;
    const float dy = dst_y - src_y;
    return std::sqrt(dx * dx + dy * dy) <= warp_rest_tolerance;
}

WarpBase::~WarpBase() = default;

GenericWarp::~GenericWarp() = default;

std::vector<PointWarp>& GenericWarp::points() {
    if (!m_points)
        m_points = std::make_shared<std::vector<PointWarp>>();
    return *m_points;
}

void GenericWarp::reserved_operation() {}

bool GenericWarp::compute_identity() const {
    if (!m_points)
        return true;
    for (const auto& p : *m_points)
        if (!point_at_rest(p.src_x, p.src_y, p.dst_x, p.dst_y))
            return false;
    return true;
}

bool GenericWarp::is_identity() const {
    return compute_identity();
}

int GenericWarp::find_point_in_radius(const glm::vec2& pos) const {
    if (!m_points)
        return -1;
    const float r = pick_radius();
    const float r2 = r * r;
    float best = 1.0f;
    int found = -1;
    for (int i = static_cast<int>(m_points->size()) - 1; i >= 0; --i) {
        const auto& p = (*m_points)[i];
        const float d2 = squared_distance(pos, p.dst_x, p.dst_y);
        if (d2 < r2 && d2 < best) {
            best = d2;
            found = i;
        }
    }
    return found;
}

bool GenericWarp::mouse_down(const glm::vec2& pos, int button, int flags) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_selection_rect.start = pos;
    m_selection_rect.offset = glm::vec2(0.0f, 0.0f);
    if (button != button_left)
        return false;

    const bool shift = (flags & pointer_shift) != 0;
    const bool alt = (flags & pointer_alt) != 0;
    const int i = find_point_in_radius(pos);
    if (i < 0) {
        // Presses beyond the plane (x > 1) land on the editor's side panel.
        if (pos.x <= 1.0f) {
            if (!shift)
                m_selection.clear();
            m_selection_rect.active = true;
        }
        return false;
    }

    if (!shift && !m_selection.empty() && !m_selection.contains(i))
        m_selection.clear();

    if (alt) {
        if (shift) {
            m_selection.erase(i);
            return false;
        }
        if (reset(pos))
            return true;
    } else {
        m_selection.insert(i);
        if (shift)
            return false;
    }

    auto& pts = points();
    for (int s : m_selection)
        if (s >= 0 && s < static_cast<int>(pts.size()))
            pts[s].pinned = 1;
    m_dragging = true;
    return true;
}

void GenericWarp::mouse_move(const glm::vec2& pos_in, int /*modifiers*/, float speed, int axis_lock) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const glm::vec2 pos(std::clamp(pos_in.x, 0.0f, 1.0f), std::clamp(pos_in.y, 0.0f, 1.0f));
    glm::vec2 d = (pos - m_selection_rect.start) * speed;
    if (m_selection.empty())
        return;
    if (!m_dragging) {
        m_selection_rect.offset = d;
        update();
        return;
    }

    auto& pts = points();
    std::size_t neutral = 0;
    for (int s : m_selection)
        if (s >= 0 && s < static_cast<int>(pts.size()) && is_neutral_point(pts[s]))
            ++neutral;
    const bool all_neutral = neutral == m_selection.size();

    for (int s : m_selection) {
        if (s < 0 || s >= static_cast<int>(pts.size()))
            continue;
        auto& p = pts[s];
        const glm::vec2 o = m_selection_rect.offset;
        if (m_keep_source) {
            p.src_x += d.x - o.x;
            p.src_y += d.y - o.y;
        }
        if (p.movable_x && !(axis_lock & axis_keep_x))
            p.dst_x += d.x - o.x;
        if (p.movable_y && !(axis_lock & axis_keep_y))
            p.dst_y += d.y - o.y;
        // Drag after drag could carry a point arbitrarily far; the loaders refuse positions
        // beyond the bound, so an edited grid never goes there.
        const auto bound = [](float& v) { v = std::clamp(v, -max_warp_coordinate, max_warp_coordinate); };
        bound(p.src_x);
        bound(p.src_y);
        bound(p.dst_x);
        bound(p.dst_y);
        if (all_neutral && m_white_point_snap && is_at_neutral(p)) {
            // Snapped: the drag so far is whatever brings the point back to rest.
            d = glm::vec2(p.src_x, p.src_y) - m_selection_rect.start;
            p.dst_x = p.src_x;
            p.dst_y = p.src_y;
        }
    }
    m_selection_rect.offset = d;
    update();
}

bool GenericWarp::mouse_up(const glm::vec2& pos, int button, int flags) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (button == button_middle)
        return true;
    if (button == button_right)
        return false;

    if (m_selection_rect.active) {
        m_selection_rect.active = false;
        const glm::vec2& a = m_selection_rect.start;
        const float x0 = std::min(a.x, pos.x), x1 = std::max(a.x, pos.x);
        const float y0 = std::min(a.y, pos.y), y1 = std::max(a.y, pos.y);
        const bool alt = (flags & pointer_alt) != 0;
        const auto& pts = points();
        for (int i = static_cast<int>(pts.size()) - 1; i >= 0; --i) {
            const auto& p = pts[i];
            if (p.dst_x >= x0 && p.dst_x <= x1 && p.dst_y >= y0 && p.dst_y <= y1) {
                if (alt)
                    m_selection.erase(i);
                else
                    m_selection.insert(i);
            }
        }
    }
    update();
    if (m_selection.empty())
        return false;
    m_dragging = false;
    return true;
}

void GenericWarp::pin_all_points() {
    for (auto& p : points())
        p.pinned = 1;
    update();
}

void GenericWarp::rotate_point(PointWarp& p, float angle) const {
    const float dx = p.dst_x - 0.5f;
    const float dy = p.dst_y - 0.5f;
    const float r = std::sqrt(dx * dx + dy * dy);
    const float a = std::atan2(dy, dx) + angle;
    p.dst_x = 0.5f + r * std::cos(a);
    p.dst_y = 0.5f + r * std::sin(a);
    p.pinned = 1;
}

void GenericWarp::rotate_selection_forward() {
    auto& pts = points();
    for (int s : m_selection)
        if (s >= 0 && s < static_cast<int>(pts.size()))
            rotate_point(pts[s], 0.39f);
    update();
}

void GenericWarp::rotate_selection_back() {
    auto& pts = points();
    for (int s : m_selection)
        if (s >= 0 && s < static_cast<int>(pts.size()))
            rotate_point(pts[s], -0.39f);
    update();
}

void GenericWarp::rotate(float angle, bool selected_only, bool pinned_only) {
    for_working_set(selected_only, pinned_only, [&](int, PointWarp& p) { rotate_point(p, angle); });
}

std::set<int> GenericWarp::get_selection() const {
    return m_selection;
}

const std::vector<PointWarp>& GenericWarp::get_points() const {
    static const std::vector<PointWarp> empty;
    return m_points ? *m_points : empty;
}

unsigned GenericWarp::get_point_num() const {
    return m_points ? static_cast<unsigned>(m_points->size()) : 0u;
}

unsigned GenericWarp::get_pinned_point_num() const {
    if (!m_points)
        return 0;
    return static_cast<unsigned>(
        std::count_if(m_points->begin(), m_points->end(), [](const PointWarp& p) { return p.pinned != 0; }));
}

void GenericWarp::average_selected_points() {
    auto& pts = points();
    glm::vec2 sum(0.0f, 0.0f);
    int n = 0;
    for (int s : m_selection) {
        if (s < 0 || s >= static_cast<int>(pts.size()))
            continue;
        sum += glm::vec2(pts[s].dst_x, pts[s].dst_y);
        ++n;
    }
    if (n > 0) {
        const glm::vec2 mean = sum / static_cast<float>(n);
        for (int s : m_selection) {
            if (s < 0 || s >= static_cast<int>(pts.size()))
                continue;
            pts[s].dst_x = mean.x;
            pts[s].dst_y = mean.y;
            pts[s].pinned = 1;
        }
    }
    update();
}

SelectionRect GenericWarp::get_selection_rect() const {
    return m_selection_rect;
}

void GenericWarp::select_all() {
    const int n = static_cast<int>(get_point_num());
    for (int i = 0; i < n; ++i)
        m_selection.insert(i);
}

void GenericWarp::select_point(const glm::vec2& pos) {
    const int i = find_point_in_radius(pos);
    if (i >= 0)
        m_selection.insert(i);
    update();
}

void GenericWarp::deselect_point(const glm::vec2& pos) {
    const int i = find_point_in_radius(pos);
    if (i >= 0)
        m_selection.erase(i);
    update();
}

void GenericWarp::clear_selection() {
    m_selection.clear();
}

void GenericWarp::invert_selection() {
    std::set<int> inverted;
    const int n = static_cast<int>(get_point_num());
    for (int i = 0; i < n; ++i)
        if (!m_selection.contains(i))
            inverted.insert(i);
    m_selection = std::move(inverted);
}

bool GenericWarp::check_base(const std::vector<PointWarp>& base, const char* tool) const {
    if (base.size() == get_point_num())
        return true;
    fenk::core::utils::get_logger()->warn("{}: base has {} points, the grid {}; ignored", tool, base.size(),
                                          get_point_num());
    return false;
}

void GenericWarp::smooth(const std::vector<PointWarp>& base, float s, bool selected_only, bool pinned_only) {
    if (!check_base(base, "smooth"))
        return;
    for_working_set(selected_only, pinned_only, [&](int i, PointWarp& p) {
        const PointWarp& b = base[i];
        p.dst_x = (1.0f - s) * b.dst_x + s * p.src_x;
        p.dst_y = (1.0f - s) * b.dst_y + s * p.src_y;
    });
}

void GenericWarp::saturate(const std::vector<PointWarp>& base, float s, bool selected_only, bool pinned_only) {
    if (!check_base(base, "saturate"))
        return;
    for_working_set(selected_only, pinned_only, [&](int i, PointWarp& p) {
        const glm::vec2 b(base[i].dst_x, base[i].dst_y);
        glm::vec2 target;
        if (s > 0.0f) {
            if (p.dst_x == k_centre.x && p.dst_y == k_centre.y)
                return;
            const glm::vec2 dir = b - k_centre;
            const float len = length_of(dir);
            // A base point on the centre has no direction: it is pulled to the centre.
            const glm::vec2 rim = len > 0.0f ? k_centre + 0.5f * dir / len : k_centre;
            target = (1.0f - s) * b + s * rim;
        } else {
            const float a = std::fabs(s);
            target = (1.0f - a) * b + a * k_centre;
        }
        p.dst_x = target.x;
        p.dst_y = target.y;
        p.pinned = 1;
    });
}

void GenericWarp::set_points(const std::vector<PointWarp>& in) {
    if (in.size() != get_point_num())
        return;
    auto& pts = points();
    for (std::size_t i = 0; i < in.size(); ++i) {
        pts[i].src_x = in[i].src_x;
        pts[i].src_y = in[i].src_y;
        pts[i].dst_x = in[i].dst_x;
        pts[i].dst_y = in[i].dst_y;
        pts[i].pinned = in[i].pinned;
    }
    update();
    m_is_identity = compute_identity();
}

unsigned GenericWarp::get_nearest_point_index(const glm::vec2& pos) const {
    unsigned found = 0;
    float best = 1.0f;
    const auto& pts = get_points();
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const float d = std::sqrt(squared_distance(pos, pts[i].dst_x, pts[i].dst_y));
        if (d < best) {
            best = d;
            found = static_cast<unsigned>(i);
        }
    }
    return found;
}

glm::vec2 GenericWarp::get_nearest_point_position(const glm::vec2& pos) const {
    const auto& pts = get_points();
    float best = 1.0f;
    glm::vec2 found(0.0f, 0.0f);
    for (const auto& p : pts) {
        const float d = std::sqrt(squared_distance(pos, p.dst_x, p.dst_y));
        if (d < best) {
            best = d;
            found = glm::vec2(p.dst_x, p.dst_y);
        }
    }
    return found;
}

void GenericWarp::set_mix_func(WarpMixFunc) {}

void GenericWarp::get_size(int& w, int& h) const {
    w = m_w;
    h = m_h;
}

void GenericWarp::set_point_scale(float scale) {
    m_point_scale = scale;
}

void GenericWarp::set_white_point_snap(bool snap) {
    m_white_point_snap = snap;
}

void GenericWarp::set_keep_source(bool keep) {
    m_keep_source = keep;
}

bool GenericWarp::get_keep_source() const {
    return m_keep_source;
}

void GenericWarp::set_always_reset(bool always) {
    m_always_reset = always;
}


bool GenericWarp::begin_lut_bake(const Lut& lut) {
    const std::uint64_t n = lut.get_size();
    fenk::core::utils::get_logger()->info("Loading LUT: {} / {}", n, n * n * n * 3);
    if (n < Lut::min_size || n > Lut::max_size || lut.get_data().size() != lut.get_full_size()) {
        fenk::core::utils::get_logger()->error("LUT of size {} cannot be baked into a grid", n);
        return false;
    }
    return true;
}

bool GenericWarp::lut_colours(const Lut& lut, const glm::vec3& colour, glm::vec3& in, glm::vec3& out) {
    // NaN fails both comparisons and lands on 0.
    const auto clamped = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    const float src[3] = {clamped(colour.r), clamped(colour.g), clamped(colour.b)};
    float dst[3] = {src[0], src[1], src[2]};
    lut.lookup(src, dst);
    float change = 0.0f;
    for (int k = 0; k < 3; ++k) {
        dst[k] = clamped(dst[k]);
        change = std::max(change, std::fabs(dst[k] - src[k]));
    }
    in = glm::vec3(src[0], src[1], src[2]);
    out = glm::vec3(dst[0], dst[1], dst[2]);
    return change >= 0.5f / 255.0f;
}

namespace {

// Twice the signed area at corner b of the path a -> b -> c.
float turn(glm::vec2 a, glm::vec2 b, glm::vec2 c) {
    const glm::vec2 u = b - a, v = c - b;
    return u.x * v.y - u.y * v.x;
}

} // namespace

bool GenericWarp::cell_folded(const grid_cell& cell) const {
    const auto& pts = *m_points;
    const int n = cell[3] < 0 ? 3 : 4;
    // A cell closed to (nearly) a point is collapsed, not folded: a table that turns a range
    // of colours grey closes the cells there, and which way round the remains of such a cell
    // turn moves no colour by a visible amount. Pulling it open again would give those colours
    // back.
    float extent = 0.0f;
    for (int k = 0; k < n; ++k) {
        const PointWarp& a = pts[static_cast<std::size_t>(cell[static_cast<std::size_t>(k)])];
        const PointWarp& b = pts[static_cast<std::size_t>(cell[static_cast<std::size_t>((k + 1) % n)])];
        extent = std::max(extent, length_of(glm::vec2(a.dst_x - b.dst_x, a.dst_y - b.dst_y)));
    }
    if (extent < k_collapsed_extent)
        return false;
    for (int k = 0; k < n; ++k) {
        const PointWarp& a = pts[static_cast<std::size_t>(cell[static_cast<std::size_t>((k + n - 1) % n)])];
        const PointWarp& b = pts[static_cast<std::size_t>(cell[static_cast<std::size_t>(k)])];
        const PointWarp& c = pts[static_cast<std::size_t>(cell[static_cast<std::size_t>((k + 1) % n)])];
        const float rest = turn({a.src_x, a.src_y}, {b.src_x, b.src_y}, {c.src_x, c.src_y});
        const float moved = turn({a.dst_x, a.dst_y}, {b.dst_x, b.dst_y}, {c.dst_x, c.dst_y});
        // A cell that is flat at rest has no way round to keep. A moved cell may close to
        // nothing (a table that turns a range of colours grey does that), not turn over.
        if (rest != 0.0f && !(moved * rest >= -1e-4f * rest * rest))
            return true;
    }
    return false;
}

void GenericWarp::unfold(const std::vector<grid_cell>& cells) {
    auto& pts = points();
    std::vector<char> pull(pts.size(), 0);
    // Every round from the fortieth on sends a folded cell's corners to rest, at least one
    // point more each time, so the loop ends.
    for (std::size_t round = 0; round <= 40 + pts.size(); ++round) {
        std::fill(pull.begin(), pull.end(), 0);
        bool any = false;
        for (const grid_cell& c : cells) {
            if (cell_folded(c)) {
                any = true;
                for (int i : c)
                    if (i >= 0)
                        pull[static_cast<std::size_t>(i)] = 1;
            }
        }
        if (!any)
            return;
        // A tenth nearer to rest a round; what is still folded after that goes back to rest,
        // and a cell whose corners are all at rest is never folded.
        const float keep = round < 40 ? 0.9f : 0.0f;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            if (pull[i] != 0) {
                pts[i].dst_x = pts[i].src_x + keep * (pts[i].dst_x - pts[i].src_x);
                pts[i].dst_y = pts[i].src_y + keep * (pts[i].dst_y - pts[i].src_y);
            }
        }
    }
}

float GenericWarp::curve_saturation(const fenk::color::color_transform& transform, float plain) {
    switch (static_cast<int>(transform.get_color_space()) % 3) {
    case 1: return fenk::color::log_saturation(plain);
    case 2: return fenk::color::log2_saturation(plain);
    default: return plain;
    }
}

float GenericWarp::plain_saturation(const fenk::color::color_transform& transform, float curved) {
    switch (static_cast<int>(transform.get_color_space()) % 3) {
    case 1: return fenk::color::log_saturation_inverse(std::clamp(curved, 0.0f, 1.0f));
    case 2: return fenk::color::log2_saturation_inverse(curved);
    default: return curved;
    }
}

bool GenericWarp::bake_wheel_lut(const Lut& lut, const fenk::color::color_transform& transform) {
    if (!begin_lut_bake(lut))
        return false;
    // On the wheel a colour is a vector from the centre, its length the saturation, measured in
    // the plain model's saturation (`chroma`); `place` puts a vector back on the wheel through
    // the model's curve. This gives each point a first place, which the fit to the whole
    // table refines.
    const auto chroma = [&](const fenk::color::hsx& c) {
        const fenk::color::hsx plain(c.x, plain_saturation(transform, c.y), c.z);
        return transform.hsx2xy_h(plain) - k_centre;
    };
    const auto place = [&](glm::vec2 v) {
        const float r = length_of(v) / fenk::color::wheel_radius;
        if (!(r > 0.0f))
            return k_centre;
        return k_centre + v * (curve_saturation(transform, r) / r);
    };
    for (auto& p : points()) {
        const glm::vec2 rest(p.src_x, p.src_y);
        glm::vec3 in, out;
        glm::vec2 moved = rest;
        if (lut_colours(lut, position_to_color(rest, transform), in, out)) {
            const glm::vec2 from = chroma(transform.xy2hsx_h(rest));
            const glm::vec2 a = chroma(transform.rgb_to_hsx(in));
            const glm::vec2 b = chroma(transform.rgb_to_hsx(out));
            // The colour a point stands for often lies outside RGB (bright and saturated in
            // HSP), and the table sees it clamped, with less saturation and another hue: the
            // table's turn and scaling of that colour carry over to the point, so that a table
            // that takes all colour away closes the wheel. Near grey the change is added.
            const float la = length_of(a);
            glm::vec2 to_chroma = from + b - a;
            if (la > 0.02f * fenk::color::wheel_radius) {
                const float k = 1.0f / (la * la);
                const float c = (a.x * b.x + a.y * b.y) * k, sn = (a.x * b.y - a.y * b.x) * k;
                to_chroma = glm::vec2(c * from.x - sn * from.y, sn * from.x + c * from.y);
            }
            const glm::vec2 to = place(to_chroma);
            // A point beyond the rim takes the colour of the rim point on its spoke: it moves
            // as that point does, scaled out to its own distance, so a wheel the table closes
            // to grey closes whole.
            const float r = length_of(rest - k_centre);
            moved = r > fenk::color::wheel_radius ? k_centre + (to - k_centre) * (r / fenk::color::wheel_radius)
                                                  : rest + to - place(from);
        }
        p.dst_x = moved.x;
        p.dst_y = moved.y;
        p.pinned = 1;
    }
    return true;
}

namespace {

// Answers every lookup with one position and keeps the position it was asked about: what the
// evaluators' colour maths makes of a colour for a given moved position.
class fixed_remapper final : public fenk::color::point_remapper {
public:
    bool remap(const fenk::color::position& in, fenk::color::position& out) const override {
        asked = in;
        called = true;
        out = answer;
        return true;
    }
    glm::vec2 answer{0.0f};
    mutable glm::vec2 asked{0.0f};
    mutable bool called = false;
};

} // namespace

void GenericWarp::fit_to_lut(const Lut& lut, const fenk::color::color_transform& transform, int mode,
                             const ColorMapper* before, const std::vector<grid_cell>& cells, bool keep_side,
                             const ColorMapper* after) {
    // A grid serves every brightness of its plane, and the table's change may differ between
    // them (a contrast curve, cross-process): the grid that lands the colours of the whole
    // cube nearest to the table, measured in RGB as the evaluators compute the colour, is the
    // one to keep. The error is linear in the moved points through the lookup's weights and
    // nearly linear through the colour maths, so a few rounds of linearised least squares,
    // each solved point by point, reach it.
    struct sample {
        glm::vec3 colour;   // what reaches this grid
        glm::vec3 target;   // where the table sends the source colour
        glm::vec2 place;    // its place on the plane
        glm::vec3 jx, jy;   // change of the result for a move of the place's image in x and y
        glm::vec3 residual; // result minus target, as the linearised fit stands
        bool data;          // weighs in the fit itself, not only through a pair
        bool acted;         // this plane acts on it; else its residual stays as it is
        float weight = 1.0f; // grows with the colour's error, so the worst colours come in
    };
    constexpr int n = 13;
    std::vector<glm::vec3> colours;
    colours.reserve(static_cast<std::size_t>(n) * n * n);
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                colours.emplace_back(r / float(n - 1), g / float(n - 1), b / float(n - 1));
    // The lattice leaves some points of the wheel with few colours near them, and the fit
    // could then meet the colours it has with points spread every way; the colours of each
    // point's own place, at several brightnesses, hold every point.
    if (mode == fenk::color::plane_hue_sat && before == nullptr) {
        for (const auto& p : *m_points) {
            const fenk::color::hsx at = transform.xy2hsx_h(glm::vec2(p.src_x, p.src_y));
            for (const float third : {0.2f, 0.4f, 0.6f, 0.8f, 1.0f}) {
                const glm::vec3 c = transform.hsx_to_rgb({at.x, at.y, third});
                colours.emplace_back(std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f),
                                     std::clamp(c.b, 0.0f, 1.0f));
            }
        }
    }
    // Pairs of colours a few levels apart, whose errors the fit keeps alike: near the grey
    // axis, and near black and white, a change of a level or two moves a colour far across
    // the plane (a near-black colour can be fully saturated), while the neutral column and
    // the brightness the main grid keeps cannot move; the points there carry what the grey
    // beside them gets, not the table's change, or a smooth image would show a step.
    const std::size_t data_colours = colours.size();
    std::vector<float> pair_weights;
    {
        constexpr float level = 4.0f / 255.0f;
        const glm::vec3 ways[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};
        const auto pair_of = [&](glm::vec3 a, glm::vec3 b, float weight = 1.0f) {
            a = glm::clamp(a, 0.0f, 1.0f);
            b = glm::clamp(b, 0.0f, 1.0f);
            if (a != b) {
                colours.push_back(a);
                colours.push_back(b);
                pair_weights.push_back(weight);
            }
        };
        for (int g = 0; g <= 256; g += 8) {
            const glm::vec3 grey(std::min(g, 255) / 255.0f);
            // Near black and white the saturation changes fastest.
            const int out = g < 32 || g > 224 ? 4 : 2;
            for (const glm::vec3& way : ways)
                for (const float sign : {1.0f, -1.0f})
                    for (int k = 0; k < out; ++k)
                        pair_of(grey + way * (sign * level * float(k)), grey + way * (sign * level * float(k + 1)),
                                out > 2 ? 4.0f : 1.0f);
        }
        unsigned seed = 0x2545f491u;
        const auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
        };
        for (int k = 0; k < 384; ++k) {
            const glm::vec3 a(next(), next(), next());
            pair_of(a, a + level * glm::vec3(2.0f * next() - 1.0f, 2.0f * next() - 1.0f, 2.0f * next() - 1.0f));
        }
    }
    std::vector<sample> samples;
    samples.reserve(colours.size());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    bool changed = false;
    fixed_remapper probe;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const glm::vec3& colour = colours[i];
        glm::vec3 in, out;
        changed = lut_colours(lut, colour, in, out) || changed;
        const glm::vec3 reaching = before != nullptr ? before->map_color(in, transform) : in;
        probe.called = false;
        glm::vec3 ignored;
        glm::vec2 in_point, out_point;
        transform.get_color_shift(ignored, reaching, probe, mode, &in_point, &out_point);
        const bool data = i < data_colours;
        // A colour this plane does not act on (outside a slice's bands) gives no sample.
        if (!probe.called && data)
            continue;
        // The wheel gives hue and saturation and keeps the brightness: its target is the
        // table's hue and saturation at the brightness that reaches it. Measured against the
        // whole table colour, it would trade colour for brightness it cannot give (a grey
        // table would come out coloured). A slice comes after the wheel and keeps the hue:
        // its target is the table colour itself, so that where the wheel left the hue a
        // little off (one wheel serves every brightness), the slice's brightness and
        // saturation land the colour nearest, rather than on the wheel's hue.
        const fenk::color::hsx want = transform.rgb_to_hsx(out);
        const fenk::color::hsx have = transform.rgb_to_hsx(reaching);
        const glm::vec3 target =
            mode == fenk::color::plane_hue_sat ? transform.hsx_to_rgb(fenk::color::hsx(want.x, want.y, have.z)) : out;
        samples.push_back({reaching, target, probe.asked, glm::vec3(0.0f), glm::vec3(0.0f), reaching - target, data,
                           probe.called});
        if (!data && (i - data_colours) % 2 == 1)
            pairs.push_back({static_cast<std::uint32_t>(samples.size() - 2), static_cast<std::uint32_t>(samples.size() - 1)});
    }
    auto& pts = points();
    if (!changed || samples.empty() || pts.empty())
        return;
    // The grids' cached "at rest" would make every lookup give the place itself.
    m_is_identity = false;

    std::vector<glm::vec2> base(samples.size());
    std::vector<char> inside(samples.size(), 1);
    for (std::size_t s = 0; s < samples.size(); ++s)
        inside[s] = samples[s].acted && remap(samples[s].place, base[s]) ? 1 : 0;
    // A point's weight at a place is what a unit move of the point moves the place by.
    // Only places in the cells around a point (at rest) feel it.
    std::vector<float> reach(pts.size(), 0.0f);
    for (const grid_cell& c : cells) {
        const int corners = c[3] < 0 ? 3 : 4;
        for (int a = 0; a < corners; ++a)
            for (int b = 0; b < corners; ++b) {
                const PointWarp& pa = pts[static_cast<std::size_t>(c[static_cast<std::size_t>(a)])];
                const PointWarp& pb = pts[static_cast<std::size_t>(c[static_cast<std::size_t>(b)])];
                float& r = reach[static_cast<std::size_t>(c[static_cast<std::size_t>(a)])];
                r = std::max(r, length_of(glm::vec2(pa.src_x - pb.src_x, pa.src_y - pb.src_y)));
            }
    }
    std::vector<std::vector<std::pair<std::uint32_t, float>>> weights(pts.size());
    const auto fitted = [](const PointWarp& p) { return p.movable_x && p.movable_y; };
    for (std::size_t k = 0; k < pts.size(); ++k) {
        if (!fitted(pts[k]))
            continue;
        const float kept = pts[k].dst_x;
        pts[k].dst_x = kept + 1.0f;
        const glm::vec2 at(pts[k].src_x, pts[k].src_y);
        const float within = reach[k] * 1.001f + 1e-5f;
        for (std::size_t s = 0; s < samples.size(); ++s) {
            glm::vec2 q;
            if (inside[s] != 0 && length_of(samples[s].place - at) <= within && remap(samples[s].place, q)) {
                const float w = q.x - base[s].x;
                if (std::fabs(w) > 1e-6f)
                    weights[k].push_back({static_cast<std::uint32_t>(s), w});
            }
        }
        pts[k].dst_x = kept;
    }
    // What a unit move of a point does to each pair's two colours.
    struct pair_term {
        std::uint32_t pair;
        float wa, wb;
    };
    std::vector<std::vector<pair_term>> pair_terms(pts.size());
    {
        // Each pair colour is a sample of its own: the pair a sample belongs to, if any.
        std::vector<std::int32_t> member(samples.size(), -1);
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            member[pairs[p].first] = static_cast<std::int32_t>(p);
            member[pairs[p].second] = static_cast<std::int32_t>(p);
        }
        std::vector<std::int32_t> slot(pairs.size(), -1);
        for (std::size_t k = 0; k < pts.size(); ++k) {
            auto& terms = pair_terms[k];
            for (const auto& [s, w] : weights[k]) {
                if (member[s] < 0)
                    continue;
                const auto p = static_cast<std::uint32_t>(member[s]);
                const bool first = pairs[p].first == s;
                if (slot[p] < 0) {
                    slot[p] = static_cast<std::int32_t>(terms.size());
                    terms.push_back({p, 0.0f, 0.0f});
                }
                pair_term& t = terms[static_cast<std::size_t>(slot[p])];
                (first ? t.wa : t.wb) = w;
            }
            for (const pair_term& t : terms)
                slot[t.pair] = -1;
        }
    }
    std::vector<std::vector<std::size_t>> neighbours(pts.size());
    for (const grid_cell& c : cells) {
        const int corners = c[3] < 0 ? 3 : 4;
        for (int k = 0; k < corners; ++k) {
            const auto a = static_cast<std::size_t>(c[static_cast<std::size_t>(k)]);
            const auto b = static_cast<std::size_t>(c[static_cast<std::size_t>((k + 1) % corners)]);
            if (a == b)
                continue;
            if (std::find(neighbours[a].begin(), neighbours[a].end(), b) == neighbours[a].end())
                neighbours[a].push_back(b);
            if (std::find(neighbours[b].begin(), neighbours[b].end(), a) == neighbours[b].end())
                neighbours[b].push_back(a);
        }
    }
    std::vector<glm::vec2> anchor(pts.size());
    for (std::size_t k = 0; k < pts.size(); ++k)
        anchor[k] = glm::vec2(pts[k].dst_x, pts[k].dst_y);

    // The data weigh as much per point whatever the grid's size; the pull toward the points'
    // own bake and the evenness between neighbours only decide where few colours reach.
    const auto data_samples = static_cast<std::size_t>(
        std::count_if(samples.begin(), samples.end(), [](const sample& sm) { return sm.data; }));
    const float scale = static_cast<float>(pts.size()) / static_cast<float>(std::max<std::size_t>(1, data_samples));
    // A pair weighs as much as a colour of the fit: a step of its size shows as much.
    constexpr float pair_weight = 4.0f;
    constexpr float pull = 0.002f;
    constexpr float even = 0.02f;
    constexpr float step_h = 1e-3f;
    constexpr float k_worst_scale = 10.0f / 255.0f;
    constexpr float k_worst_cap = 16.0f;
    constexpr float k_step_scale = 6.0f / 255.0f;
    // A pair weighs four times a colour (sixteen near black and white) before any boost:
    // boosted as far as a colour may be, the pairs of a step near grey in the LOG models
    // (where a level moves a colour far across the plane) outweigh every colour a point
    // serves and push the point away from all of them.
    constexpr float k_step_cap = 4.0f;
    std::vector<float> pair_boost(pairs.size(), 1.0f);
    const auto result = [&](const sample& sm, glm::vec2 q) {
        probe.answer = q;
        glm::vec3 out;
        glm::vec2 in_point, out_point;
        transform.get_color_shift(out, sm.colour, probe, mode, &in_point, &out_point);
        return after != nullptr ? after->map_color(out, transform) : out;
    };
    for (int round = 0; round < 4; ++round) {
        for (std::size_t s = 0; s < samples.size(); ++s) {
            sample& sm = samples[s];
            glm::vec2 q;
            if (inside[s] == 0 || !remap(sm.place, q)) {
                inside[s] = 0;
                continue;
            }
            // Beyond the rim the wheel's saturation stops at full and a lookup there tells
            // nothing of the way back: the colour is taken as growing on past the rim as it
            // does just inside it.
            glm::vec2 at = q;
            const float r = length_of(q - k_centre);
            constexpr float inside_rim = fenk::color::wheel_radius - 2.0f * step_h;
            if (mode == fenk::color::plane_hue_sat && r > inside_rim)
                at = k_centre + (q - k_centre) * (inside_rim / r);
            const glm::vec3 here = result(sm, at);
            sm.jx = (result(sm, at + glm::vec2(step_h, 0.0f)) - here) / step_h;
            sm.jy = (result(sm, at + glm::vec2(0.0f, step_h)) - here) / step_h;
            sm.residual = here + (q.x - at.x) * sm.jx + (q.y - at.y) * sm.jy - sm.target;
            // Least squares alone lets a few colours stay far off so that many come a little
            // nearer, and a pixel is judged by its largest channel error: from the second
            // round on, a colour weighs more the further off it still is.
            if (round > 0) {
                const float off = std::max({std::fabs(sm.residual.x), std::fabs(sm.residual.y),
                                            std::fabs(sm.residual.z)}) / k_worst_scale;
                sm.weight = std::min(1.0f + off * off, k_worst_cap);
            }
        }
        // The weights keep their mean, so the pairs' pull against steps keeps its share.
        if (round > 0) {
            double total = 0.0;
            std::size_t counted = 0;
            for (std::size_t s = 0; s < samples.size(); ++s)
                if (inside[s] != 0 && samples[s].data) {
                    total += samples[s].weight;
                    ++counted;
                }
            const float mean = counted > 0 ? static_cast<float>(total / double(counted)) : 1.0f;
            for (sample& sm : samples)
                sm.weight /= mean;
        }
        // Likewise a pair weighs more the larger the step between its two colours.
        if (round > 0)
            for (std::size_t p = 0; p < pairs.size(); ++p) {
                const glm::vec3 d = samples[pairs[p].first].residual - samples[pairs[p].second].residual;
                const float off = std::max({std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)}) / k_step_scale;
                pair_boost[p] = std::min(1.0f + off * off, k_step_cap);
            }
        // Within a round each point's matrix stays as it is; only the residuals move.
        struct pair_move {
            glm::vec3 mx, my; // a unit move's change of the pair's difference, in x and y
            float weight;
        };
        std::vector<glm::vec3> gram(pts.size(), glm::vec3(0.0f));
        std::vector<std::vector<pair_move>> moves(pts.size());
        for (std::size_t k = 0; k < pts.size(); ++k) {
            if (!fitted(pts[k]))
                continue;
            glm::vec3 g(0.0f);
            for (const auto& [s, w] : weights[k]) {
                if (inside[s] == 0 || !samples[s].data)
                    continue;
                const glm::vec3 &x = samples[s].jx, &y = samples[s].jy;
                g += samples[s].weight * w * w * glm::vec3(x.x * x.x + x.y * x.y + x.z * x.z, x.x * y.x + x.y * y.y + x.z * y.z,
                                       y.x * y.x + y.y * y.y + y.z * y.z);
            }
            moves[k].reserve(pair_terms[k].size());
            for (const pair_term& t : pair_terms[k]) {
                const sample& a = samples[pairs[t.pair].first];
                const sample& b = samples[pairs[t.pair].second];
                const float wa = inside[pairs[t.pair].first] != 0 ? t.wa : 0.0f;
                const float wb = inside[pairs[t.pair].second] != 0 ? t.wb : 0.0f;
                const pair_move mv{wa * a.jx - wb * b.jx, wa * a.jy - wb * b.jy, pair_weight * pair_weights[t.pair] * pair_boost[t.pair]};
                g += mv.weight * glm::vec3(glm::dot(mv.mx, mv.mx), glm::dot(mv.mx, mv.my), glm::dot(mv.my, mv.my));
                moves[k].push_back(mv);
            }
            gram[k] = g * scale;
        }
        for (int sweep = 0; sweep < 8; ++sweep) {
            for (std::size_t k = 0; k < pts.size(); ++k) {
                if (!fitted(pts[k]))
                    continue;
                const glm::vec2 m(pts[k].dst_x, pts[k].dst_y);
                float axx = gram[k].x, axy = gram[k].y, ayy = gram[k].z;
                float rx = 0.0f, ry = 0.0f;
                for (const auto& [s, w] : weights[k]) {
                    if (inside[s] == 0 || !samples[s].data)
                        continue;
                    const glm::vec3 &x = samples[s].jx, &y = samples[s].jy, &r = samples[s].residual;
                    const float wr = w * samples[s].weight;
                    rx -= wr * (x.x * r.x + x.y * r.y + x.z * r.z);
                    ry -= wr * (y.x * r.x + y.y * r.y + y.z * r.z);
                }
                const auto& terms = pair_terms[k];
                for (std::size_t i = 0; i < terms.size(); ++i) {
                    const glm::vec3& ra = samples[pairs[terms[i].pair].first].residual;
                    const glm::vec3& rb = samples[pairs[terms[i].pair].second].residual;
                    const pair_move& mv = moves[k][i];
                    const float qx = ra.x - rb.x, qy = ra.y - rb.y, qz = ra.z - rb.z;
                    rx -= mv.weight * (mv.mx.x * qx + mv.mx.y * qy + mv.mx.z * qz);
                    ry -= mv.weight * (mv.my.x * qx + mv.my.y * qy + mv.my.z * qz);
                }
                glm::vec2 rhs(rx * scale, ry * scale);
                const glm::vec2 own = m - anchor[k];
                float diag = pull;
                rhs -= pull * own;
                for (std::size_t j : neighbours[k]) {
                    diag += even;
                    rhs += even * ((glm::vec2(pts[j].dst_x, pts[j].dst_y) - anchor[j]) - own);
                }
                axx += diag;
                ayy += diag;
                const float det = axx * ayy - axy * axy;
                if (!(det > 0.0f))
                    continue;
                glm::vec2 next = m + glm::vec2(ayy * rhs.x - axy * rhs.y, axx * rhs.y - axy * rhs.x) / det;
                if (keep_side) {
                    if (pts[k].src_x < 0.5f)
                        next.x = std::clamp(next.x, 0.0f, 0.5f);
                    else if (pts[k].src_x > 0.5f)
                        next.x = std::clamp(next.x, 0.5f, 1.0f);
                    next.y = std::clamp(next.y, 0.0f, 1.0f);
                }
                const glm::vec2 step = next - m;
                pts[k].dst_x = next.x;
                pts[k].dst_y = next.y;
                for (const auto& [s, w] : weights[k]) {
                    sample& sm = samples[s];
                    const float ax = w * step.x, ay = w * step.y;
                    sm.residual.x += ax * sm.jx.x + ay * sm.jy.x;
                    sm.residual.y += ax * sm.jx.y + ay * sm.jy.y;
                    sm.residual.z += ax * sm.jx.z + ay * sm.jy.z;
                }
            }
        }
    }
}

void GenericWarp::copy_wheel_mappings(const ColorMapper& other, const fenk::color::color_transform& transform) {
    for (auto& p : points()) {
        const glm::vec2 rest(p.src_x, p.src_y);
        if (length_of(rest - k_centre) >= fenk::color::wheel_radius)
            continue;
        const glm::vec3 colour = transform.hsx_to_rgb(transform.xy2hsx_h(rest));
        if (!other.affects_color(colour, transform))
            continue;
        const glm::vec3 mapped = other.map_color(colour, transform);
        const glm::vec3 diff = mapped - colour;
        if (std::sqrt(diff.r * diff.r + diff.g * diff.g + diff.b * diff.b) <= 1.0f / 255.0f)
            continue;
        const glm::vec2 target = transform.hsx2xy_h(transform.rgb_to_hsx(mapped));
        if (length_of(target - rest) > 0.005f) {
            p.dst_x = target.x;
            p.dst_y = target.y;
            p.pinned = 1;
        }
    }
}

} // namespace zem
