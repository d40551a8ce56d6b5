// The grid panel's views: canvases, distribution overlays and warp renderers of the visible page.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "gl/imgui_context.h"
#include "src/editor/color_dist_graph.h"
#include "src/editor/color_space_canvas.h"
#include "src/editor/dialog_renderer.h"
#include "src/editor/warp_renderer.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace zem {

namespace {

// Margin of a grid inside its panel, in pixels on each side.
constexpr float grid_margin = 10.0f;
// The grid area's inset inside the panel side.
constexpr float panel_inset = 16.0f;

std::unique_ptr<WarpRendererBase> make_renderer(const std::shared_ptr<WarpBase>& warp) {
    if (warp && warp->get_type() == WarpType::Circular) {
        return std::make_unique<CircularWarpRenderer>(warp);
    }
    return std::make_unique<SurfaceWarpRenderer>(warp);
}

// The renderer draws `warp` with the renderer class of its kind.
bool renderer_matches(const std::unique_ptr<WarpRendererBase>& r, const std::shared_ptr<WarpBase>& warp) {
    if (!r || r->warp() != warp) {
        return false;
    }
    const bool circular = warp && warp->get_type() == WarpType::Circular;
    return circular == (dynamic_cast<CircularWarpRenderer*>(r.get()) != nullptr);
}

// Everything a grid's canvas and distribution overlay are painted from, as one block of bytes
// (zeroed first, so that padding compares equal).
struct grid_layer_key {
    const void* canvas;
    const void* graph;
    glm::vec2 at;
    glm::vec2 size;
    int color_space;
    float cl_hue;
    float hl_hue;
    float cl_hue_range;
    float angle_shift;
    bool smooth_saturation;
    bool second;
    bool transparent;
    bool overlay;
    bool hue_shift;
    glm::vec4 outline;
    float desaturate;
    glm::vec4 shift_color;
    float shift_thickness;
    int graph_type;
    float plane_hue;
    float hue_range;
    float graph_gain;
    int point_gain;
    std::uint64_t source_generation;
    int image_width;
    int image_height;
};

} // namespace

void DialogRenderer::rebuild_warp_renderers() {
    if (!m_remap_data) {
        return;
    }
    m_cl1_renderer = std::make_unique<SurfaceWarpRenderer>(m_remap_data->m_cl1_warp);
    m_cl2_renderer = std::make_unique<SurfaceWarpRenderer>(m_remap_data->m_cl2_warp);
    m_hl1_renderer = std::make_unique<SurfaceWarpRenderer>(m_remap_data->m_hl1_warp);
    m_hl2_renderer = std::make_unique<SurfaceWarpRenderer>(m_remap_data->m_hl2_warp);
    m_hue_renderer = make_renderer(m_remap_data->m_warp);
}

void DialogRenderer::update_grid_views() {
    if (m_ui.m_grid_appearing || m_ui.m_fullscreen_preview || !m_remap_data || !m_hue_canvas || !m_cl_canvas ||
        !m_hl_canvas || !m_hue_graph || !m_cl_graph || !m_hl_graph) {
        return;
    }
    std::lock_guard lock(m_remap_data->m_mutex);
    // A restored history item or a preset may have replaced a warp object.
    if (!renderer_matches(m_hue_renderer, m_remap_data->m_warp) ||
        !renderer_matches(m_cl1_renderer, m_remap_data->m_cl1_warp) ||
        !renderer_matches(m_cl2_renderer, m_remap_data->m_cl2_warp) ||
        !renderer_matches(m_hl1_renderer, m_remap_data->m_hl1_warp) ||
        !renderer_matches(m_hl2_renderer, m_remap_data->m_hl2_warp)) {
        rebuild_warp_renderers();
    }

    const glm::vec2 P = m_ui.m_grid_origin;
    const glm::vec2 S = m_ui.m_grid_size - glm::vec2(panel_inset, panel_inset);
    // Before the first layout, and in a panel too small for two grids with their margins,
    // there is nothing to draw (and no size to divide by).
    const std::uint32_t mode = m_ui.m_grid_mode;
    const float min_width = (mode == 0 ? 1.0f : 2.0f) * 2.0f * grid_margin;
    if (!std::isfinite(P.x) || !std::isfinite(P.y) || !std::isfinite(S.x) || !std::isfinite(S.y) ||
        S.x <= min_width || S.y <= 2.0f * grid_margin) {
        return;
    }

    const auto& transform = m_ui.color_transform_or_default();
    const bool hover_flags = m_platform != PluginPlatform::P3;
    // The grid whose cursor follows the colour under the pointer on the image (none when the
    // pointer is off it). The image panel is drawn after the grid panel, so its hover state
    // and rectangle are those of the last frame.
    int image_grid = -1;
    const auto at = m_image_hovered_last ? image_uv(m_mouse.position) : std::nullopt;
    if (at) {
        if (const auto pick = grid_pick_of(m_frame_display.pixel_at(at->x, at->y))) {
            image_grid = pick->grid;
        }
    }
    const bool transparent = m_ui.m_transparent_grid;
    const int gain = m_ui.m_colordist_gain;
    const glm::vec4 outline{1.0f, 1.0f, 1.0f, 1.0f};
    const float scale = std::min(m_ui.m_size_scaling, 1.25f) * m_ui.ui_scale();
    const int image_w = static_cast<int>(m_frame_display.width());
    const int image_h = static_cast<int>(m_frame_display.height());
    const auto& pixels = m_frame_display.m_source_float;
    const auto display = m_frame_display.display_texture();

    // The graphs follow the UI's hues, which every restore brings back from the grids.
    m_cl_graph->m_hue = m_ui.m_cl_hue;
    m_cl_graph->m_hue_range = m_ui.m_cl_hue_range;
    m_hl_graph->m_hue = m_ui.m_hl_hue;

    // Grid g (0 main, 1 cl1, 2 cl2, 3 hl1, 4 hl2) at `at`, with its cursor where the pointer
    // handling last put it.
    auto* gui_renderer = m_gui_context ? m_gui_context->renderer() : nullptr;
    auto draw_one = [&](int g, ColorSpaceCanvas& canvas, ColorDistGraph& graph, WarpRendererBase& renderer,
                        glm::vec2 at, glm::vec2 size, bool second) {
        canvas.m_desaturate = m_ui.m_grid_desat;
        canvas.resize(at, size);
        graph.m_enabled = m_ui.m_show_color_distribution_flag;
        graph.set_viewport(at, glm::vec2(0.0f, 0.0f), size);
        graph.render(display, 0, image_w, image_h, transform, second, transparent, gain, false);

        grid_layer_key key;
        std::memset(&key, 0, sizeof key);
        key.canvas = &canvas;
        key.graph = &graph;
        key.at = at;
        key.size = size;
        key.color_space = static_cast<int>(transform.get_color_space());
        key.cl_hue = transform.m_cl_hue;
        key.hl_hue = transform.m_hl_hue;
        key.cl_hue_range = transform.m_cl_hue_range;
        key.angle_shift = transform.m_angle_shift;
        key.smooth_saturation = transform.m_smooth_saturation;
        key.second = second;
        key.transparent = transparent;
        key.overlay = graph.m_enabled;
        key.hue_shift = canvas.m_show_hue_shift;
        key.outline = outline;
        key.desaturate = canvas.m_desaturate;
        if (const auto* wheel = dynamic_cast<const HueColorSpaceCanvas*>(&canvas)) {
            key.shift_color = wheel->m_shift_color;
            key.shift_thickness = wheel->m_shift_thickness;
        }
        key.graph_type = graph.graph_type();
        key.plane_hue = graph.plane_hue(second);
        key.hue_range = graph.hue_range();
        key.graph_gain = graph.m_gain;
        key.point_gain = gain;
        key.source_generation = m_frame_display.m_source_generation;
        key.image_width = image_w;
        key.image_height = image_h;
        m_grid_layers[static_cast<std::size_t>(g)].draw(
            gui_renderer, std::as_bytes(std::span(&key, 1)), ImVec2(at.x, at.y), ImVec2(at.x + size.x, at.y + size.y),
            [&] {
                canvas.draw_default(transform, second, transparent, outline);
                graph.draw_points_overlay(pixels, image_w, image_h, transform, second, transparent, gain);
            });
        renderer.m_show_hover = hover_flags && m_ui.m_grid_hovered;
        renderer.m_show_cursor = hover_flags && image_grid == g;
        renderer.init(at, glm::vec2(0.0f, 0.0f), size, size, grid_margin);
        renderer.set_cursor(m_grid_cursors[static_cast<std::size_t>(g)]);
        renderer.render_default(scale, transparent);
    };

    if (mode == 0) {
        draw_one(0, *m_hue_canvas, *m_hue_graph, *m_hue_renderer, P, S, false);
        return;
    }
    const glm::vec2 half{S.x / 2.0f, S.y};
    ColorSpaceCanvas& canvas = mode == 1 ? *m_cl_canvas : *m_hl_canvas;
    ColorDistGraph& graph = mode == 1 ? static_cast<ColorDistGraph&>(*m_cl_graph) : *m_hl_graph;
    WarpRendererBase& left = mode == 1 ? *m_cl1_renderer : *m_hl1_renderer;
    WarpRendererBase& right = mode == 1 ? *m_cl2_renderer : *m_hl2_renderer;
    const int first = mode == 1 ? 1 : 3;
    draw_one(first, canvas, graph, left, P, half, false);
    draw_one(first + 1, canvas, graph, right, P + glm::vec2(half.x, 0.0f), half, true);
}

} // namespace zem
