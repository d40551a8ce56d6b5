// Grid geometry of the pointer handling, the image-to-grid mappings (clicks, drags and the
// pick under the cursor) and the probe words of the grid pages.
#include "src/editor/grid_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "src/editor/dialog_renderer.h"
#include "src/editor/warp_renderer.h"
#include "src/history.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace zem {

namespace {

// Hue distance on the circle, for hues in turns.
float circle_distance(float a, float h) {
    // Folds the plain difference onto the short way round the circle, assuming both hues lie in
    // 0..1: a = 0.9 and h = 0.1 give d = 0.8, so the distance is 0.2. The result is at most 0.5.
    const float d = std::fabs(a - h);
    return d > 0.5f ? 1.0f - d : d;
}

// Fewer pixels than this per grid unit leave nothing to point at.
constexpr float min_span = 1.0f;

// Succeeds only when the whole text is one integer: "12x" stops early and fails, "" fails, and a
// value outside int fails with a range error.
bool parse_int(std::string_view text, int& out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Like parse_int the whole text must be consumed; the isfinite test also turns away "inf" and
// "nan", which from_chars accepts.
bool parse_float(std::string_view text, float& out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(out);
}

// Splits "A:B" (or "A:B:C") at its colons.
std::vector<std::string_view> split_colons(std::string_view text) {
    // "3:0.5:0.25" gives three parts, "" gives one empty part and "1:" gives "1" and "". Empty
    // parts then fail parse_int or parse_float. The views point into `text`, so they must not
    // outlive it.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) {
            return parts;
        }
        start = colon + 1;
    }
}

} // namespace

// Grid 0 fills the panel. Grids 1 and 3 take the left half and grids 2 and 4 the right half, so
// each luminosity pair shares one page.
GridSlot grid_slot(int g) {
    if (g == 0) {
        return GridSlot::full;
    }
    return g % 2 == 1 ? GridSlot::left : GridSlot::right;
}

std::optional<glm::vec2> GridGeometry::span(GridSlot slot) const {
    // With size.x = 436 the full grid spans 436 - 16 - 20 = 400 pixels across, and a half grid
    // spans (436 - 16) / 2 - 20 = 190. Down is size.y - 36 for every slot.
    const float across = slot == GridSlot::full ? size.x - inset - 2.0f * margin : half() - 2.0f * margin;
    const float down = size.y - inset - 2.0f * margin;
    // The negated comparisons also turn away NaN spans. Checking the origin here lets to_grid and
    // to_window rely on every term they add being finite.
    if (!(across >= min_span) || !(down >= min_span) || !std::isfinite(across) || !std::isfinite(down) ||
        !std::isfinite(origin.x) || !std::isfinite(origin.y)) {
        return std::nullopt;
    }
    return glm::vec2(across, down);
}

std::optional<glm::vec2> GridGeometry::to_grid(GridSlot slot, glm::vec2 window) const {
    const auto s = span(slot);
    if (!s || !std::isfinite(window.x) || !std::isfinite(window.y)) {
        return std::nullopt;
    }
    // Grid unit 0 sits one margin inside the slot's left edge, and 1 sits one span further on. The
    // right slot starts half() further right: with origin 0, size (436, 336) and the right slot,
    // window x 315 maps to (315 - 220) / 190 = 0.5.
    const float left = origin.x + margin + (slot == GridSlot::right ? half() : 0.0f);
    return glm::vec2((window.x - left) / s->x, (window.y - origin.y - margin) / s->y);
}

std::optional<glm::vec2> GridGeometry::to_window(GridSlot slot, glm::vec2 grid) const {
    const auto s = span(slot);
    if (!s || !std::isfinite(grid.x) || !std::isfinite(grid.y)) {
        return std::nullopt;
    }
    // Exact inverse of to_grid for the same slot and geometry, so a position survives a round trip
    // up to float rounding.
    const float left = origin.x + margin + (slot == GridSlot::right ? half() : 0.0f);
    return glm::vec2(grid.x * s->x + left, grid.y * s->y + origin.y + margin);
}

// Grids 1 and 2 map to page 1, 3 and above to page 2, and 0 or anything negative to page 0.
// first_grid_of_page undoes this for pages 0 to 2.
std::uint32_t page_of_grid(int g) { return g <= 0 ? 0u : (g <= 2 ? 1u : 2u); }

int first_grid_of_page(std::uint32_t page) { return page == 1 ? 1 : (page == 2 ? 3 : 0); }

int grid_at(std::uint32_t page, const GridGeometry& geometry, glm::vec2 p) {
    const int first = first_grid_of_page(page);
    // Page 0 always answers grid 0. On the luminosity pages only a point strictly inside the right
    // half gives the second grid; the left half, the borders and points outside the panel all give
    // the first.
    return first != 0 && geometry.hit_right(p) ? first + 1 : first;
}

bool GridGeometry::hit_left(glm::vec2 p) const {
    // The half includes its grid's margins, and the bottom edge leaves out the inset. A point on
    // the boundary between the halves is in neither half.
    return origin.x < p.x && p.x < origin.x + half() && origin.y < p.y && p.y < origin.y + size.y - inset;
}

bool GridGeometry::hit_right(glm::vec2 p) const {
    const float h = half();
    // The right half runs from half() to 2 * half(), which ends at size.x - inset from the origin.
    return origin.x + h < p.x && p.x < origin.x + 2.0f * h && origin.y < p.y && p.y < origin.y + size.y - inset;
}

bool nearer_second_slice(float cl_hue, float h) {
    const float a = cl_hue;
    // b is the hue opposite a. For cl_hue = 0.1 the first pair is 0.1 and 0.6 and the second pair
    // is 0.35 and 0.85. Hue 0.3 is 0.2 from the first pair and 0.05 from the second, so the result
    // is true.
    const float b = std::fmod(std::clamp(a, 0.0f, 1.0f) + 0.5f, 1.0f);
    const float a2 = std::fmod(a + 0.25f, 1.0f);
    const float b2 = std::fmod(std::clamp(a2, 0.0f, 1.0f) + 0.5f, 1.0f);
    const float first = std::min(circle_distance(a, h), circle_distance(b, h));
    const float second = std::min(circle_distance(a2, h), circle_distance(b2, h));
    // Strict comparison: equal distances keep the first pair.
    return second < first;
}

// --- the dialog renderer's side --------------------------------------------------------------

GridGeometry DialogRenderer::grid_geometry() const { return {m_ui.m_grid_origin, m_ui.m_grid_size}; }

// The case order fixes the grid numbering used by every caller. A number outside 0 to 4, or no
// remap data, yields null.
WarpBase* DialogRenderer::grid_warp(int g) const {
    if (!m_remap_data) {
        return nullptr;
    }
    switch (g) {
    case 0: return m_remap_data->m_warp.get();
    case 1: return m_remap_data->m_cl1_warp.get();
    case 2: return m_remap_data->m_cl2_warp.get();
    case 3: return m_remap_data->m_hl1_warp.get();
    case 4: return m_remap_data->m_hl2_warp.get();
    default: return nullptr;
    }
}

bool DialogRenderer::hit_test_left(glm::vec2 p) const { return grid_geometry().hit_left(p); }
bool DialogRenderer::hit_test_right(glm::vec2 p) const { return grid_geometry().hit_right(p); }

// Reads the current transform's cl_hue each call, so the split follows slice changes without any
// cached state.
bool DialogRenderer::is_nearer_second_slice(float hue) {
    return nearer_second_slice(m_ui.color_transform_or_default().m_cl_hue, hue);
}

// Linear map from 0..1 image fractions into the shown uv window: f = 0.5 lands midway between
// m_uv_min and m_uv_max.
glm::vec2 DialogRenderer::fraction_to_uv(glm::vec2 f) const { return m_uv_min + (m_uv_max - m_uv_min) * f; }

std::optional<glm::vec2> DialogRenderer::image_uv(glm::vec2 window_point) const {
    const glm::vec2 f = image_fraction(window_point);
    // Only points on or inside the image get a uv. The negated form also rejects a NaN fraction.
    if (!(f.x >= 0.0f && f.y >= 0.0f && f.x <= 1.0f && f.y <= 1.0f)) {
        return std::nullopt;
    }
    return fraction_to_uv(f);
}

// Grid mode 0 always picks grid 0. Modes 1 and 2 pick the second grid of their pair when the
// colour's hue (hsx.x) is nearer the second slice, and the first grid otherwise. Any other mode
// picks nothing.
std::optional<DialogRenderer::GridPick> DialogRenderer::grid_pick_of(const glm::vec3& colour) {
    const auto& t = m_ui.color_transform_or_default();
    const fenk::color::hsx hsx = t.rgb_to_hsx(colour);
    switch (m_ui.m_grid_mode) {
    case 0: return GridPick{0, t.hsx2xy_h(hsx)};
    case 1:
        return is_nearer_second_slice(hsx.x) ? GridPick{2, t.hsx2xy_l2(hsx)} : GridPick{1, t.hsx2xy_l1(hsx)};
    case 2:
        return is_nearer_second_slice(hsx.x) ? GridPick{4, t.hsx2xy_hl2(hsx)} : GridPick{3, t.hsx2xy_hl1(hsx)};
    default: return std::nullopt;
    }
}

void DialogRenderer::set_grid_cursor(int g, glm::vec2 window_point) {
    // Out-of-range grids are ignored, so the index below stays within both arrays.
    if (g < 0 || g >= 5) {
        return;
    }
    m_grid_cursors[static_cast<std::size_t>(g)] = window_point;
    // Listed in grid order, so index g reaches grid g's renderer. A renderer that does not exist
    // yet only gets the stored cursor, which update_grid_views hands to it each frame.
    const std::unique_ptr<WarpRendererBase>* renderers[] = {&m_hue_renderer, &m_cl1_renderer, &m_cl2_renderer,
                                                            &m_hl1_renderer, &m_hl2_renderer};
    if (const auto& renderer = *renderers[g]) {
        renderer->set_cursor(window_point);
    }
}

void DialogRenderer::pick_color_under_cursor() {
    // Leaves the cursors alone while the editor shuts down and while the first mouse button is
    // held.
    if (m_shutting_down || m_mouse.down[0] != 0) {
        return;
    }
    // A pointer off the image, a colour with no pick, or a panel without a usable span each return
    // early and keep the previous cursor.
    const auto uv = image_uv(m_mouse.position);
    if (!uv) {
        return;
    }
    const glm::vec3 colour = m_frame_display.pixel_at(uv->x, uv->y);
    const auto pick = grid_pick_of(colour);
    if (!pick) {
        return;
    }
    if (const auto w = grid_geometry().to_window(grid_slot(pick->grid), pick->position)) {
        set_grid_cursor(pick->grid, *w);
    }
}

// --- probe words -----------------------------------------------------------------------------
// Grids are numbered 0 main, 1-2 cl1/cl2, 3-4 hl1/hl2. Anchors, only for a grid of the shown
// page: `point:G:I` (point I at its moved position), `grid:G:U:V` (grid coordinates). Queries:
// `grid-mode`, `grid-kind` (0 rectangular, 1 circular), `grid-size:G` ("W,H"), `point:G:I`
// (moved position "X,Y", four decimals), `point-moved:G:I` ("1"/"0"), `history-count`,
// `history-index` (from the oldest item), `history-label:I` (the label without its time),
// `warp-string:G`.

std::optional<std::pair<int, int>> DialogRenderer::locate_grids(std::string_view name) {
    // Rounds to the nearest whole window pixel, halves away from zero.
    const auto to_pixels = [](glm::vec2 p) {
        return std::pair{static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y))};
    };
    const GridGeometry geometry = grid_geometry();
    if (name.starts_with("point:")) {
        const auto parts = split_colons(name.substr(6));
        int g = 0, i = 0;
        // "point:3:7" is answered only while page 2 is shown and hl1 has at least eight points;
        // every other count of parts, number or page yields no anchor.
        if (parts.size() != 2 || !parse_int(parts[0], g) || !parse_int(parts[1], i) || g < 0 || g > 4 || i < 0 ||
            page_of_grid(g) != m_ui.m_grid_mode) {
            return std::nullopt;
        }
        const WarpBase* warp = grid_warp(g);
        if (warp == nullptr || static_cast<std::size_t>(i) >= warp->get_points().size()) {
            return std::nullopt;
        }
        const PointWarp& p = warp->get_points()[static_cast<std::size_t>(i)];
        // The moved (dst) position is mapped, not the rest position, and it goes through the same
        // slot geometry as the pointer.
        if (const auto w = geometry.to_window(grid_slot(g), {p.dst_x, p.dst_y})) {
            return to_pixels(*w);
        }
        return std::nullopt;
    }
    if (name.starts_with("grid:")) {
        const auto parts = split_colons(name.substr(5));
        int g = 0;
        float u = 0.0f, v = 0.0f;
        // U and V are grid coordinates in the same units as to_grid, and may lie outside 0..1.
        if (parts.size() != 3 || !parse_int(parts[0], g) || !parse_float(parts[1], u) || !parse_float(parts[2], v) ||
            g < 0 || g > 4 || page_of_grid(g) != m_ui.m_grid_mode) {
            return std::nullopt;
        }
        if (const auto w = geometry.to_window(grid_slot(g), {u, v})) {
            return to_pixels(*w);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> DialogRenderer::query_grids(std::string_view name) {
    // These two answers come from the UI state alone, so they work even before any remap data
    // exists.
    if (name == "grid-mode") {
        return std::to_string(m_ui.m_grid_mode);
    }
    if (name == "grid-kind") {
        return std::to_string(m_ui.m_hue_grid_kind);
    }
    if (!m_remap_data) {
        return std::nullopt;
    }
    RemapData& data = *m_remap_data;
    // Text that is not an integer, or a number outside 0 to 4, gives null, and the caller answers
    // nothing.
    const auto grid_of = [this](std::string_view text) -> const WarpBase* {
        int g = 0;
        return parse_int(text, g) ? grid_warp(g) : nullptr;
    };
    if (name == "history-count") {
        std::lock_guard lock(data.m_mutex);
        return std::to_string(data.m_history.size());
    }
    if (name == "history-index") {
        std::lock_guard lock(data.m_mutex);
        return std::to_string(data.m_history_index);
    }
    if (name.starts_with("history-label:")) {
        int i = 0;
        std::lock_guard lock(data.m_mutex);
        // The index is checked under the same lock as the read, so the history cannot shrink in
        // between.
        if (!parse_int(name.substr(14), i) || i < 0 || static_cast<std::size_t>(i) >= data.m_history.size()) {
            return std::nullopt;
        }
        return data.m_history[static_cast<std::size_t>(i)]->label;
    }
    if (name.starts_with("grid-size:")) {
        const WarpBase* warp = grid_of(name.substr(10));
        if (warp == nullptr) {
            return std::nullopt;
        }
        int w = 0, h = 0;
        warp->get_size(w, h);
        return fmt::format("{},{}", w, h);
    }
    if (name.starts_with("warp-string:")) {
        const WarpBase* warp = grid_of(name.substr(12));
        if (warp == nullptr) {
            return std::nullopt;
        }
        std::lock_guard lock(data.m_mutex);
        return warp->save_to_string();
    }
    for (const std::string_view prefix : {"point:", "point-moved:"}) {
        if (!name.starts_with(prefix)) {
            continue;
        }
        const auto parts = split_colons(name.substr(prefix.size()));
        int i = 0;
        // The part count is checked before parts[1] is read. With any other count warp stays null
        // and the following test ends at its first term.
        const WarpBase* warp = parts.size() == 2 ? grid_of(parts[0]) : nullptr;
        if (warp == nullptr || !parse_int(parts[1], i) || i < 0 ||
            static_cast<std::size_t>(i) >= warp->get_points().size()) {
            return std::nullopt;
        }
        const PointWarp& p = warp->get_points()[static_cast<std::size_t>(i)];
        if (prefix == "point:") {
            return fmt::format("{:.4f},{:.4f}", p.dst_x, p.dst_y);
        }
        // "0" when point_at_rest judges the point to be at its source position, "1" when it has
        // moved.
        return point_at_rest(p.src_x, p.src_y, p.dst_x, p.dst_y) ? "0" : "1";
    }
    return std::nullopt;
}

} // namespace zem
