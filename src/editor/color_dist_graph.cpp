// Colour distribution graphs: the point overlay of the preview's colours on a grid's plane.
#include "src/editor/color_dist_graph.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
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

// True only when both coordinates are finite; NaN or infinity from a colour conversion or a
// viewport size fails it.
bool finite(const glm::vec2& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}


} // namespace

ColorDistGraph::~ColorDistGraph() = default;

bool ColorDistGraph::create(const glm::vec2& position, const glm::vec2& size) {
    m_position = position;
    m_size = size;
    get_logger()->debug("ColorDistGraph::create({}, {})", size.x, size.y);
    return true;
}

// Unlike create, this also sets the offset, which moves the graph's rectangle to position + offset
// for the overlay.
void ColorDistGraph::set_viewport(const glm::vec2& position, const glm::vec2& offset, const glm::vec2& size) {
    m_position = position;
    m_offset = offset;
    m_size = size;
    // The projection is rebuilt only for a positive finite size, otherwise the previous matrix
    // stays; top is 0 and bottom is size.y, so y grows downward as in window pixels.
    if (size.x > 0.0f && size.y > 0.0f && finite(size)) {
        m_projection = glm::ortho(0.0f, size.x, size.y, 0.0f, -1.0f, 1.0f);
    }
}

void ColorDistGraph::render(fenk::system::resource_handle source, fenk::system::resource_handle target,
                            int source_width, int source_height, const color::color_transform& transform, bool, bool,
                            int, bool draw_image) {
    // Any missing system, zero handle, zero source dimension or non-positive size returns before
    // the timer starts, so m_render_time_us and m_color_space stay unchanged.
    if (!m_enabled || fenk::system::get_render_system() == nullptr || source == 0 || source_width == 0 ||
        source_height == 0 || !(m_size.x > 0.0f) || !(m_size.y > 0.0f)) {
        return;
    }
    if (!draw_image && target == 0) {
        return;
    }
    // The editor plots through draw_points_overlay; the texture pass is not part of it.
    fenk::core::utils::scoped_timer_us timer(m_render_time_us);
    // Only the colour model number, narrowed to a byte, is kept from the transform.
    m_color_space = static_cast<std::uint8_t>(transform.get_color_space());
}

int ColorDistGraph::overlay_step(int width, int height) {
    if (width <= 0 || height <= 0) {
        return 1;
    }
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    // Sampling every step-th column of every step-th row gives about overlay_samples points:
    // 1920x1080 is 2073600 pixels, /24000 is 86.4, sqrt is 9.3, so step 9 and 214 x 120 points;
    // 100x100 gives sqrt(0.42) = 0.65, raised to 1.
    return std::max(1, static_cast<int>(std::sqrt(pixels / static_cast<double>(overlay_samples))));
}

bool ColorDistGraph::plane_position(const color::color_transform& transform, const glm::vec3& rgb, bool second_plane,
                                    glm::vec2& out) const {
    switch (graph_type()) {
    case 0:
        out = transform.hsx2xy_h(transform.rgb_to_hsx(rgb));
        break;
    case 1: {
        const color::hsx c = transform.rgb_to_hsx(rgb);
        // The vertical axis is 1 minus the third hsx component, so a value of 1 plots at the top.
        out.y = 1.0f - c.z;
        // Near-grey colours have no usable hue and sit on the centre line, whichever plane is
        // shown.
        if (c.y <= 0.0001f) {
            out.x = 0.5f;
            break;
        }
        // The slice hue comes from the transform's m_cl_hue, not from this graph's plane_hue; the
        // second plane adds a quarter turn and c2 is the opposite hue.
        const float c1 = color::wrap_turns((second_plane ? 0.25f : 0.0f) + transform.m_cl_hue);
        const float c2 = color::wrap_turns(c1 + 0.5f);
        const float d1 = color::hue_distance(c.x, c1);
        const float d2 = color::hue_distance(c.x, c2);
        const float range = transform.m_cl_hue_range;
        // A colour inside both bands goes to the nearer hue, with ties going to c1; with range
        // 0.25, d1 0.1 and d2 0.4 it plots left at x = 0.5 - 0.5 * saturation, so saturation 0.6
        // gives 0.2.
        if (range > d1 && (d2 >= range || d2 >= d1)) {
            out.x = 0.5f - 0.5f * c.y;
        } else if (range > d2) {
            out.x = 0.5f + 0.5f * c.y;
        } else {
            return false;
        }
        break;
    }
    // Hue/luminosity: x is the wheel projection's x, y is the same inverted third component as the
    // slice.
    default: {
        const color::hsx c = transform.rgb_to_hsx(rgb);
        out = {transform.hsx2xy_h(c).x, 1.0f - c.z};
        break;
    }
    }
    return finite(out);
}

void ColorDistGraph::draw_points_overlay(std::span<const float> rgba, int width, int height,
                                         const color::color_transform& transform, bool second_plane, bool transparent,
                                         int point_gain) {
    // The size check on rgba keeps every sampled row pointer inside the span: it must hold at
    // least width * height RGBA quadruples.
    if (!m_enabled || width <= 0 || height <= 0 || rgba.empty() ||
        rgba.size() / 4 < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) ||
        !(m_size.x > 0.0f) || !(m_size.y > 0.0f) || !finite(m_size) || !finite(m_position + m_offset)) {
        return;
    }
    fenk::core::utils::scoped_timer_us timer(m_render_time_us);
    ImDrawList* list = current_draw_list();
    if (list == nullptr) {
        return;
    }
    const int type = graph_type();
    // point_gain is in thousandths, so 200 gives 0.2 unless m_gain is larger.
    const float g = std::max(m_gain, static_cast<float>(point_gain) / 1000.0f);
    float alpha = 0.0f;
    float radius = 1.0f;
    if (transparent) {
        alpha = type == 0 ? 0.45f : g + 0.12f;
        // Only coloured points grow: gain 200 gives 200 * 0.015 + 1 = 4, capped to 2.5; white
        // points keep radius 1.
        radius = std::min(static_cast<float>(point_gain) * 0.015f + 1.0f, 2.5f);
    } else {
        alpha = type == 0 ? g + 0.06f : g + 0.1f;
    }
    alpha = std::min(alpha, 1.0f);
    const ImU32 a = color_byte(alpha);

    const glm::vec2 origin = m_position + m_offset;
    // The clip rectangle intersects any clip already on the list, and is popped after the loop.
    list->PushClipRect(ImVec2(origin.x, origin.y), ImVec2(origin.x + m_size.x, origin.y + m_size.y), true);
    const int step = overlay_step(width, height);
    for (int y = 0; y < height; y += step) {
        const float* row = rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
        for (int x = 0; x < width; x += step) {
            const float* px = row + static_cast<std::size_t>(x) * 4;
            const glm::vec3 rgb(px[0], px[1], px[2]);
            glm::vec2 p;
            if (!plane_position(transform, rgb, second_plane, p)) {
                continue;
            }
            // Positions outside the unit square are clamped, so such colours pile up on the
            // rectangle's edges instead of being dropped.
            const ImVec2 centre(origin.x + std::clamp(p.x, 0.0f, 1.0f) * m_size.x,
                                origin.y + std::clamp(p.y, 0.0f, 1.0f) * m_size.y);
            const ImU32 col = transparent ? IM_COL32(color_byte(rgb.r), color_byte(rgb.g), color_byte(rgb.b), a)
                                          : IM_COL32(255, 255, 255, a);
            list->AddCircleFilled(centre, radius, col, 0);
        }
    }
    list->PopClipRect();
}

void ColorDistGraph::release() {
    get_logger()->debug("ColorDistGraph::release");
    for (auto& handle : m_targets) {
        if (handle != 0) {
            if (auto* res = fenk::system::get_resource_system(); res != nullptr && res->texture_exists(handle)) {
                res->release_texture(handle);
            }
            // The handle is zeroed even when the texture no longer exists, so a second release
            // does nothing.
            handle = 0;
        }
    }
}

// The second plane is a quarter turn on: m_hue 0.9 gives fmod(1.15, 1) = 0.15.
float ClColorDistGraph::plane_hue(bool second) const {
    return second ? std::fmod(m_hue + 0.25f, 1.0f) : m_hue;
}

float HlColorDistGraph::plane_hue(bool second) const {
    return second ? std::fmod(m_hue + 0.25f, 1.0f) : m_hue;
}

} // namespace zem
