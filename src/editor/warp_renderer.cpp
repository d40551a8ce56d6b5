// Warp renderers: grid geometry built from a warp each frame and drawn with the GUI's draw list.
#include "src/editor/warp_renderer.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <glm/geometric.hpp>
#include <imgui.h>

#include "core/utils.h"
#include "src/warp_base.h"

namespace zem {

namespace {

bool finite(float v) {
    return std::isfinite(v);
}

bool finite(const glm::vec2& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

float finite_or_zero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

glm::vec2 finite_or_zero(const glm::vec2& p) {
    return {finite_or_zero(p.x), finite_or_zero(p.y)};
}

ImU32 to_im_color(const glm::vec4& c) {
    const auto channel = [](float v) {
        return static_cast<ImU32>(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * 255.0f);
    };
    return IM_COL32(channel(c.r), channel(c.g), channel(c.b), channel(c.a));
}

ImVec2 im(const glm::vec2& p) {
    return {p.x, p.y};
}

constexpr float point_unit = 0.7f;  // every marker radius is a multiple of this
constexpr float hover_growth = 2.8f;
constexpr float arrow_min_length = 0.02f;

} // namespace

// Run first in every build, so a build that stops early leaves nothing to draw.
void WarpGeometry::clear() {
    points.clear();
    polylines.clear();
    back_circles.clear();
    front_circles.clear();
    lines.clear();
    arrows.clear();
}

WarpRendererBase::WarpRendererBase(std::shared_ptr<WarpBase> warp) : m_warp(std::move(warp)) {}

WarpRendererBase::~WarpRendererBase() = default;

void WarpRendererBase::release() {}

// Passes null matrices, which render ignores.
void WarpRendererBase::render_default(float scale, bool bright) {
    render(scale, nullptr, nullptr, bright);
}

glm::vec2 WarpRendererBase::set_cursor(const glm::vec2& screen_point) {
    // A pointer that is not a number keeps the last position.
    if (finite(screen_point)) {
        m_cursor = screen_point - m_position;
    }
    return m_cursor;
}

int WarpRendererBase::render_time_us() const {
    return m_render_time_us;
}

void WarpRendererBase::set_flag(int flag) {
    m_flag = flag;
}

glm::vec2 WarpRendererBase::position() const {
    return m_position;
}

float WarpRendererBase::margin() const {
    return m_margin;
}

glm::vec2 WarpRendererBase::size() const {
    return m_size;
}

glm::vec2 WarpRendererBase::grid_extent() const {
    // The grid is inset by the margin on each side. For example, a size of 420 and a margin of 10
    // give an extent of 400.
    return m_size - glm::vec2(2.0f * m_margin);
}

bool WarpRendererBase::has_layout() const {
    const glm::vec2 extent = grid_extent();
    return extent.x >= min_extent && extent.y >= min_extent;
}

float WarpRendererBase::to_grid_x(float x) const {
    // Before the first layout, and in a window too small for the margins, the extent is held
    // at min_extent so that no division by zero reaches a warp.
    const float extent = std::max(m_size.x - 2.0f * m_margin, min_extent);
    // With size.x = 420, margin = 10 and no offset, x = 110 maps to (110 - 10) / 400 = 0.25. This
    // is the inverse of to_screen for a point taken relative to position(). The circular renderer
    // never sets m_offset, so there it stays zero.
    return finite_or_zero((x - m_margin - m_offset.x) / extent);
}

float WarpRendererBase::to_grid_y(float y) const {
    const float extent = std::max(m_size.y - 2.0f * m_margin, min_extent);
    return finite_or_zero((y - m_margin - m_offset.y) / extent);
}

glm::vec2 WarpRendererBase::to_grid(const glm::vec2& p) const {
    return {to_grid_x(p.x), to_grid_y(p.y)};
}

glm::vec2 WarpRendererBase::to_screen(const glm::vec2& grid) const {
    return grid_extent() * grid + grid_origin();
}

// Adds the point to the last polyline pushed, so a Polyline must already be in the list before
// this is called.
void WarpRendererBase::add_polyline_point(const glm::vec2& grid) {
    m_geometry.points.push_back(to_screen(grid));
    ++m_geometry.polylines.back().count;
}

void WarpRendererBase::add_grid_lines(float scale, float g) {
    const std::vector<PointWarp>& pts = m_warp->get_points();
    const glm::vec4 main_color(g, g, g, 1.0f);
    const float thickness = 2.0f * scale;
    const auto begin_line = [&](const glm::vec4& color) {
        WarpGeometry::Polyline line;
        line.first = static_cast<int>(m_geometry.points.size());
        line.color = color;
        line.thickness = thickness;
        line.segments = true;
        m_geometry.polylines.push_back(line);
    };
    const auto moved = [&](std::size_t i) { return glm::vec2(pts[i].dst_x, pts[i].dst_y); };
    int w = 0;
    int h = 0;
    m_warp->get_size(w, h);
    const WarpType type = m_warp->get_type();
    // Circular point order: index 0 is the centre, and ring r, spoke s is at (r - 1) * h + s + 1.
    // For example, w = 3 and h = 4 give 9 points, and ring 2, spoke 3 is index 8. A point count
    // that does not match draws no lines at all.
    if (type == WarpType::Circular) {
        // w rings (ring 0 is the centre alone), h spokes.
        if (w < 2 || h < 1 || pts.size() != 1 + static_cast<std::size_t>(w - 1) * static_cast<std::size_t>(h)) {
            return;
        }
        const auto index = [&](int ring, int spoke) {
            return static_cast<std::size_t>(ring <= 0 ? 0 : (ring - 1) * h + spoke + 1);
        };
        for (int ring = 1; ring < w; ++ring) {
            begin_line(main_color);
            for (int spoke = 0; spoke < h; ++spoke) {
                add_polyline_point(moved(index(ring, spoke)));
            }
            // Repeats spoke 0 so that each ring closes.
            add_polyline_point(moved(index(ring, 0)));
        }
        for (int spoke = 0; spoke < h; ++spoke) {
            begin_line(main_color);
            for (int ring = 0; ring < w; ++ring) {
                add_polyline_point(moved(index(ring, spoke)));
            }
        }
        return;
    }
    // Rectangular grids store (w + 1) * (h + 1) points, row by row.
    if (w < 1 || h < 1 || pts.size() != static_cast<std::size_t>(w + 1) * static_cast<std::size_t>(h + 1)) {
        return;
    }
    // Kinds other than Surface shade their rows from 0.1 grey at the top to 0.4 at the bottom,
    // while their columns stay at 0.1. For example, with h = 3 row 3 gets 0.1 + 0.3 = 0.4.
    const bool luminosity = type != WarpType::Surface;
    const auto index = [&](int j, int i) { return static_cast<std::size_t>(j + i * (w + 1)); };
    for (int i = 0; i <= h; ++i) {
        const float grey = 0.1f + 0.3f * static_cast<float>(i) / static_cast<float>(h);
        begin_line(luminosity ? glm::vec4(grey, grey, grey, 1.0f) : main_color);
        for (int j = 0; j <= w; ++j) {
            add_polyline_point(moved(index(j, i)));
        }
    }
    for (int j = 0; j <= w; ++j) {
        begin_line(luminosity ? glm::vec4(0.1f, 0.1f, 0.1f, 1.0f) : main_color);
        for (int i = 0; i <= h; ++i) {
            add_polyline_point(moved(index(j, i)));
        }
    }
}

void WarpRendererBase::build_geometry(float scale, bool bright) {
    m_geometry.clear();
    // The layout check makes sure that m_size.x is at least 1 below, where it divides the hover
    // distance.
    if (!m_warp || !has_layout() || !finite(scale) || !finite(grid_origin())) {
        return;
    }
    const float g = bright ? 0.9f : 0.1f;
    const std::vector<PointWarp>& pts = m_warp->get_points();
    // A copy, so membership tests below use the set as it was at the start of this build.
    const std::set<int> selection = m_warp->get_selection();
    const SelectionRect rect = m_warp->get_selection_rect();

    add_grid_lines(scale, g);

    const auto circle = [&](std::vector<WarpGeometry::Circle>& list, const glm::vec2& grid, const glm::vec4& color,
                            float radius) {
        const glm::vec2 centre = to_screen(grid);
        if (finite(centre)) {
            list.push_back({centre, color, radius});
        }
    };

    // Two rings at each point's rest position, drawn first so that everything else lies on top of
    // them.
    for (const PointWarp& p : pts) {
        const glm::vec2 rest(p.src_x, p.src_y);
        circle(m_geometry.back_circles, rest, {0.4f, 0.4f, 0.4f, 1.0f}, point_unit * 8.0f * scale);
        circle(m_geometry.back_circles, rest, {0.8f, 0.8f, 0.8f, 1.0f}, point_unit * 6.0f * scale);
    }
    for (const PointWarp& p : pts) {
        // A line from rest to moved position is only added for points that have moved.
        if (p.src_x != p.dst_x || p.src_y != p.dst_y) {
            const glm::vec2 from = to_screen({p.src_x, p.src_y});
            const glm::vec2 to = to_screen({p.dst_x, p.dst_y});
            if (finite(from) && finite(to)) {
                m_geometry.lines.push_back({from, to, {0.6f, 0.6f, 0.6f, 1.0f}, scale});
            }
        }
    }

    const glm::vec2 c = to_grid(m_cursor);
    // The hover distance follows the panel width, not the scale.
    const float hover_distance = point_unit * 13.0f / m_size.x;
    // Cleared every build, so with hover off no point is hovered.
    m_hovered.assign(pts.size(), 0);
    if (m_show_hover) {
        for (std::size_t i = 0; i < pts.size(); ++i) {
            m_hovered[i] = glm::distance(glm::vec2(pts[i].dst_x, pts[i].dst_y), c) <= hover_distance ? 1 : 0;
        }
    }
    // Every outline is pushed before any fill. This way a neighbour's black outline never covers a
    // fill. Each outline is 2 point units wider in radius than its fill: 13 against 11 for
    // selected or pinned points, 8 against 6 otherwise.
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const bool marked = selection.count(static_cast<int>(i)) != 0 || pts[i].pinned != 0;
        const float grow = m_hovered[i] != 0 ? hover_growth * scale : 0.0f;
        circle(m_geometry.front_circles, {pts[i].dst_x, pts[i].dst_y}, {0.0f, 0.0f, 0.0f, 1.0f},
               point_unit * (marked ? 13.0f : 8.0f) * scale + grow);
    }
    for (std::size_t i = 0; i < pts.size(); ++i) {
        const bool selected = selection.count(static_cast<int>(i)) != 0;
        const bool pinned = pts[i].pinned != 0;
        // Selection wins over pin when a point is both.
        const glm::vec4 fill = selected ? glm::vec4(0.9f, 0.2f, 0.2f, 1.0f)
                               : pinned ? glm::vec4(0.0f, 0.8f, 1.0f, 1.0f)
                                        : glm::vec4(1.0f, 1.0f, 1.0f, 1.0f);
        const float grow = m_hovered[i] != 0 ? hover_growth * scale : 0.0f;
        circle(m_geometry.front_circles, {pts[i].dst_x, pts[i].dst_y}, fill,
               point_unit * (selected || pinned ? 11.0f : 6.0f) * scale + grow);
    }

    if (!m_hide_arrow) {
        // If the warp is not a point_remapper, or the remap fails or gives a non-finite point, m
        // stays at c. The length is then 0 and no arrow is added.
        glm::vec2 m = c;
        if (const auto* remapper = dynamic_cast<const fenk::color::point_remapper*>(m_warp.get());
            remapper == nullptr || !remapper->remap(c, m) || !finite(m)) {
            m = c;
        }
        const float length = glm::distance(m, c);
        // Arrows shorter than the head are skipped. The head reaches arrow_min_length back from
        // the tip and 0.01 to each side, all in grid units.
        if (length >= arrow_min_length) {
            const glm::vec2 u = (m - c) / length;
            const glm::vec2 n(-u.y, u.x);
            const float k = bright ? 1.0f : 0.0f;
            WarpGeometry::Arrow arrow;
            arrow.from = to_screen(c);
            arrow.to = to_screen(m);
            arrow.base_a = to_screen(m - arrow_min_length * u + 0.01f * n);
            arrow.base_b = to_screen(m - arrow_min_length * u - 0.01f * n);
            arrow.color = {k, k, k, 1.0f};
            arrow.thickness = bright ? 2.0f * scale : scale;
            if (finite(arrow.from) && finite(arrow.to) && finite(arrow.base_a) && finite(arrow.base_b)) {
                m_geometry.arrows.push_back(arrow);
            }
        }
    }

    // A black ring under a red dot at the pointer.
    if (m_show_hover || m_show_cursor) {
        circle(m_geometry.front_circles, c, {0.0f, 0.0f, 0.0f, 1.0f}, point_unit * 12.0f * scale);
        circle(m_geometry.front_circles, c, {1.0f, 0.0f, 0.2f, 1.0f}, point_unit * 10.0f * scale);
    }

    // The rubber band is one closed polyline through its four corners, pairing the start and the
    // pointer coordinates. The start is repeated at the end to close it.
    if (rect.active && finite(rect.start)) {
        const glm::vec2 s = rect.start;
        WarpGeometry::Polyline band;
        band.first = static_cast<int>(m_geometry.points.size());
        band.color = {1.0f, 1.0f, 1.0f, 1.0f};
        band.thickness = scale;
        band.segments = false;
        m_geometry.polylines.push_back(band);
        add_polyline_point(s);
        add_polyline_point({to_grid_x(m_cursor.x), s.y});
        add_polyline_point(c);
        add_polyline_point({s.x, to_grid_y(m_cursor.y)});
        add_polyline_point(s);
    }
}

void WarpRendererBase::render(float scale, const float*, const float*, bool bright) {
    // The timer's scope covers both the build and the drawing.
    fenk::core::utils::scoped_timer_us timer(m_render_time_us);
    build_geometry(scale, bright);
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (list == nullptr) {
        return;
    }
    const WarpGeometry& geo = m_geometry;
    // Draw order, bottom to top: rest rings, grid lines and band, displacement lines, arrows,
    // point and pointer markers. A segment count of 0 lets the GUI library choose one for each
    // circle.
    for (const auto& c : geo.back_circles) {
        list->AddCircleFilled(im(c.center), c.radius, to_im_color(c.color), 0);
    }
    for (const auto& line : geo.polylines) {
        if (line.count < 2) {
            continue;
        }
        const ImU32 col = to_im_color(line.color);
        const glm::vec2* first = geo.points.data() + line.first;
        if (line.segments) {
            for (int i = 1; i < line.count; ++i) {
                list->AddLine(im(first[i - 1]), im(first[i]), col, line.thickness);
            }
        } else {
            // glm::vec2 and ImVec2 are both two packed floats.
            static_assert(sizeof(glm::vec2) == sizeof(ImVec2));
            // A non-segment polyline is passed to the GUI library in one call, straight from the
            // point list.
            list->AddPolyline(reinterpret_cast<const ImVec2*>(first), line.count, col, ImDrawFlags_None,
                              line.thickness);
        }
    }
    for (const auto& line : geo.lines) {
        list->AddLine(im(line.from), im(line.to), to_im_color(line.color), line.thickness);
    }
    for (const auto& arrow : geo.arrows) {
        const ImU32 col = to_im_color(arrow.color);
        list->AddLine(im(arrow.from), im(arrow.to), col, arrow.thickness);
        list->AddTriangleFilled(im(arrow.to), im(arrow.base_a), im(arrow.base_b), col);
    }
    for (const auto& c : geo.front_circles) {
        list->AddCircleFilled(im(c.center), c.radius, to_im_color(c.color), 0);
    }
}

// --- the two kinds ----------------------------------------------------------------------------

CircularWarpRenderer::CircularWarpRenderer(std::shared_ptr<WarpBase> warp) : WarpRendererBase(std::move(warp)) {}

// The offset argument is ignored, so m_offset keeps its zero default.
void CircularWarpRenderer::init(const glm::vec2& position, const glm::vec2&, const glm::vec2& size, const glm::vec2&,
                                float margin) {
    m_position = finite_or_zero(position);
    m_size = glm::max(finite_or_zero(size), glm::vec2(0.0f));
    m_margin = std::max(finite_or_zero(margin), 0.0f);
}

glm::vec2 CircularWarpRenderer::grid_origin() const {
    return m_position + glm::vec2(m_margin);
}

SurfaceWarpRenderer::SurfaceWarpRenderer(std::shared_ptr<WarpBase> warp) : WarpRendererBase(std::move(warp)) {}

void SurfaceWarpRenderer::init(const glm::vec2& position, const glm::vec2& offset, const glm::vec2& size,
                               const glm::vec2&, float margin) {
    m_position = finite_or_zero(position);
    m_offset = finite_or_zero(offset);
    m_size = glm::max(finite_or_zero(size), glm::vec2(0.0f));
    m_margin = std::max(finite_or_zero(margin), 0.0f);
}

glm::vec2 SurfaceWarpRenderer::grid_origin() const {
    return m_position + m_offset + glm::vec2(m_margin);
}

} // namespace zem
