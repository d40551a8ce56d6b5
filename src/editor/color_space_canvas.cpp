// Colour-space canvases: gradient meshes of the colour planes under the grids.
#include "src/editor/color_space_canvas.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "core/log.h"
#include "core/utils.h"
#include "src/editor/draw_list_util.h"
#include "system/resource_system.h"
#include "system/system.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;
namespace color = fenk::color;

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}


// A rectangle that can be painted: finite corner, positive finite size.
bool usable_rect(const glm::vec2& position, const glm::vec2& size) {
    return std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(size.x) &&
           std::isfinite(size.y) && size.x > 0.0f && size.y > 0.0f;
}

} // namespace

ColorSpaceCanvas::~ColorSpaceCanvas() = default;

void ColorSpaceCanvas::draw_default(const color::color_transform& transform, bool second_plane, bool highlight,
                                    const glm::vec4& outline_color) {
    draw(transform, second_plane, m_matrix, highlight, outline_color);
}

std::string ColorSpaceCanvas::shader_source() const {
    return {};
}

// Cells are about cell_pixels wide, capped at max_cells and raised to at least min_cells; NaN,
// infinite or non-positive sizes give 0.
int ColorSpaceCanvas::cell_count(float pixels) {
    if (!std::isfinite(pixels) || pixels <= 0.0f) {
        return 0;
    }
    const float cells = std::ceil(pixels / cell_pixels);
    if (cells >= static_cast<float>(max_cells)) {
        return max_cells;
    }
    return std::max(static_cast<int>(cells), min_cells);
}

glm::vec3 ColorSpaceCanvas::wheel_color(const color::color_transform& transform, float u, float v) {
    color::hsx c = transform.xy2hsx_h({u, v});
    // Beyond the rim the wheel keeps full saturation.
    c.y = std::min(c.y, 1.0f);
    return transform.hsx_to_rgb(c);
}

// Maps a slice's unit square: the left half uses the plane hue and the right half its opposite,
// saturation is |1 - 2u| (0 at the centre, 1 at both edges) and the third component is 1 - v; u
// 0.25 gives hue c0 at saturation 0.5, which plane_position plots back at x = 0.5 - 0.25 = 0.25.
glm::vec3 ColorSpaceCanvas::slice_color(const color::color_transform& transform, float hue, float u, float v) {
    const float c0 = color::wrap_turns(hue);
    const float uc = clamp01(u);
    const float vc = clamp01(v);
    const float third = clamp01(1.0f - vc);
    const float saturation = clamp01(std::fabs(1.0f - 2.0f * uc));
    const float h = uc > 0.5f ? color::wrap_turns(c0 + 0.5f) : c0;
    return transform.hsx_to_rgb({h, saturation, third});
}

// Mixes toward a 0.299/0.587/0.114 luma by the clamped desaturate amount; at 0.5, pure red (luma
// 0.299) becomes (0.6495, 0.1495, 0.1495).
std::uint32_t ColorSpaceCanvas::paint_color(const glm::vec3& rgb, float desaturate, float alpha) {
    glm::vec3 c = rgb;
    const float d = clamp01(desaturate);
    if (d > 0.0f) {
        const float luma = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
        c = c * (1.0f - d) + glm::vec3(d * luma);
    }
    return to_im_color({c, alpha});
}

void ColorSpaceCanvas::draw_cells(ImDrawList* list, const color::color_transform& transform, float alpha) {
    if (list == nullptr || !usable_rect(m_position, m_size)) {
        return;
    }
    // Each axis is split on its own, so cells need not be square.
    const int nx = cell_count(m_size.x);
    const int ny = cell_count(m_size.y);
    const float cw = m_size.x / static_cast<float>(nx);
    const float ch = m_size.y / static_cast<float>(ny);
    // Neighbouring cells share their corners: each corner colour is evaluated once.
    const int stride = nx + 1;
    // The buffer is a member resized each draw, so its storage is reused between frames; 4 x 3
    // cells need 5 x 4 = 20 corners.
    m_corner_colors.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(ny + 1));
    for (int r = 0; r <= ny; ++r) {
        const float v = static_cast<float>(r) / static_cast<float>(ny);
        for (int c = 0; c <= nx; ++c) {
            const float u = static_cast<float>(c) / static_cast<float>(nx);
            // u runs left to right and v top to bottom, both 0 to 1 inclusive, and plane_color is
            // the subclass's mapping.
            m_corner_colors[static_cast<std::size_t>(r * stride + c)] =
                paint_color(plane_color(transform, u, v), m_desaturate, alpha);
        }
    }
    const auto corner = [&](int c, int r) { return m_corner_colors[static_cast<std::size_t>(r * stride + c)]; };
    for (int r = 0; r < ny; ++r) {
        for (int c = 0; c < nx; ++c) {
            // Both edges from their index, so that neighbouring cells share them exactly.
            const ImVec2 a(m_position.x + static_cast<float>(c) * cw, m_position.y + static_cast<float>(r) * ch);
            const ImVec2 b(m_position.x + static_cast<float>(c + 1) * cw,
                           m_position.y + static_cast<float>(r + 1) * ch);
            // Corners are passed upper-left, upper-right, lower-right, lower-left, so each cell
            // blends its four corner colours.
            list->AddRectFilledMultiColor(a, b, corner(c, r), corner(c + 1, r), corner(c + 1, r + 1), corner(c, r + 1));
        }
    }
}

// A handle is released only if the resource system still knows it, then zeroed in every case so
// repeated calls are harmless.
void ColorSpaceCanvas::release_textures() {
    for (auto& handle : m_textures) {
        if (handle != 0) {
            if (auto* res = fenk::system::get_resource_system(); res != nullptr && res->texture_exists(handle)) {
                res->release_texture(handle);
            }
            handle = 0;
        }
    }
}

// --- hue wheel ------------------------------------------------------------------------------

bool HueColorSpaceCanvas::init(const glm::vec2& position, const glm::vec2& size) {
    m_position = position;
    m_size = size;
    m_color_space = 3;
    // m_kind 0 marks the wheel; subclasses set 1 or 2.
    m_kind = 0;
    resize(position, size);
    get_logger()->debug("HueColorSpaceCanvas: Initialized with render_pass grid");
    return true;
}

void HueColorSpaceCanvas::release() {
    get_logger()->debug("HueColorSpaceCanvas: Releasing resources");
    release_textures();
}

void HueColorSpaceCanvas::resize(const glm::vec2& position, const glm::vec2& size, const glm::vec2&) {
    m_position = position;
    m_size = size;
}

glm::vec3 HueColorSpaceCanvas::plane_color(const color::color_transform& transform, float u, float v) const {
    return wheel_color(transform, u, v);
}

void HueColorSpaceCanvas::draw(const color::color_transform& transform, bool, const glm::mat4&, bool highlight,
                               const glm::vec4& outline_color) {
    fenk::core::utils::scoped_timer_us timer(m_render_time_us);
    m_color_space = static_cast<std::uint8_t>(transform.get_color_space());
    ImDrawList* list = current_draw_list();
    if (list == nullptr || !usable_rect(m_position, m_size)) {
        return;
    }
    // Highlighted canvases are painted at highlight_alpha so the outline stands out.
    draw_cells(list, transform, highlight ? highlight_alpha : 1.0f);

    const glm::vec2 half = m_size * 0.5f;
    const glm::vec2 centre = m_position + half;
    if (highlight) {
        // Each outline channel is capped at 1 before conversion; the ring has a radius of 85% of
        // half the shorter side, 128 segments and a thickness of 5.
        const glm::vec4 outline = glm::min(outline_color, glm::vec4(1.0f));
        list->AddCircle(ImVec2(centre.x, centre.y), std::min(m_size.x, m_size.y) * 0.5f * 0.85f,
                        to_im_color(outline), 128, 5.0f);
    }
    if (m_show_hue_shift) {
        // The shift angle in radians spans [-pi, pi): shift 0 gives (0.935 * 2 - 1) * pi = 0.87
        // pi.
        const float a = (std::fmod(transform.m_angle_shift + 0.935f, 1.0f) * 2.0f - 1.0f) * color::pi;
        m_shift_from = centre;
        // The end point lies on the ellipse inscribed in the canvas, so a non-square canvas
        // stretches it.
        m_shift_to = m_position + glm::vec2(std::cos(a) * half.x + half.x, std::sin(a) * half.y + half.y);
        const ImU32 col = to_im_color(m_shift_color);
        const glm::vec2 span = m_shift_to - m_shift_from;
        // Ten dashes, each a twentieth of the line with equal gaps, drawn from the centre outward.
        for (int i = 0; i < 20; i += 2) {
            const glm::vec2 p0 = m_shift_from + span * (static_cast<float>(i) / 20.0f);
            const glm::vec2 p1 = m_shift_from + span * (static_cast<float>(i + 1) / 20.0f);
            list->AddLine(ImVec2(p0.x, p0.y), ImVec2(p1.x, p1.y), col, m_shift_thickness);
        }
    }
}

// --- slice and plane ------------------------------------------------------------------------

bool ClColorSpaceCanvas::init(const glm::vec2& position, const glm::vec2& size) {
    m_position = position;
    m_size = size;
    m_color_space = 3;
    m_kind = 1;
    resize(position, size);
    get_logger()->debug("ClColorSpaceCanvas: Initialized with render_pass grid");
    return true;
}

void ClColorSpaceCanvas::release() {
    get_logger()->debug("ClColorSpaceCanvas: Releasing resources");
    release_textures();
}

void ClColorSpaceCanvas::resize(const glm::vec2& position, const glm::vec2& size, const glm::vec2&) {
    m_position = position;
    m_size = size;
}

glm::vec3 ClColorSpaceCanvas::plane_color(const color::color_transform& transform, float u, float v) const {
    return slice_color(transform, m_current_hue, u, v);
}

void ClColorSpaceCanvas::draw(const color::color_transform& transform, bool second_plane, const glm::mat4&,
                              bool highlight, const glm::vec4& outline_color) {
    fenk::core::utils::scoped_timer_us timer(m_render_time_us);
    m_color_space = static_cast<std::uint8_t>(transform.get_color_space());
    m_angle_shift = transform.m_angle_shift;
    m_highlight = highlight;
    m_outline_color = outline_color;
    const float turn = second_plane ? 0.25f : 0.0f;
    // Both the slice and plane hues are stored so one code path serves both kinds; the second
    // plane is a quarter turn on.
    m_plane_hues = {transform.m_cl_hue + turn, transform.m_hl_hue + turn};
    m_textures[second_plane ? 1 : 0] = 0;
    // This must be set before draw_cells, because plane_color reads m_current_hue: kind 2 uses the
    // hl hue and the others the cl hue.
    m_current_hue = m_kind == 2 ? m_plane_hues[1] : m_plane_hues[0];

    ImDrawList* list = current_draw_list();
    if (list == nullptr || !usable_rect(m_position, m_size)) {
        return;
    }
    draw_cells(list, transform, highlight ? highlight_alpha : 1.0f);
    if (highlight) {
        const glm::vec2 centre = m_position + m_size * 0.5f;
        list->AddCircle(ImVec2(centre.x, centre.y), std::min(m_size.x, m_size.y) * 0.5f, to_im_color(outline_color),
                        128, 5.0f);
    }
}

bool HlColorSpaceCanvas::init(const glm::vec2& position, const glm::vec2& size) {
    ClColorSpaceCanvas::init(position, size);
    // Set after the base init, which sets m_kind to 1 and logs as a slice canvas.
    m_kind = 2;
    return true;
}

} // namespace zem
