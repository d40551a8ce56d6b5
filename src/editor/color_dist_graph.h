#pragma once
// Colour distribution graphs: where the preview's colours lie on the plane of a grid (the
// hue/saturation wheel, a luminosity/saturation slice, a hue/luminosity plane), drawn as a
// point overlay into the GUI's current window from the CPU copy of the preview. The render
// pass into a texture has no caller in the editor, so render only checks its inputs.
#include <array>
#include <cstdint>
#include <span>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "color/color_transform.h"
#include "system/handle.h"

namespace zem {

class ColorDistGraph {
public:
    // Pixels sampled by the overlay, about this many whatever the image size.
    static constexpr int overlay_samples = 24000;

    ColorDistGraph() = default;
    ColorDistGraph(const ColorDistGraph&) = delete;
    ColorDistGraph& operator=(const ColorDistGraph&) = delete;
    virtual ~ColorDistGraph();

    // 0 hue/saturation, 1 luminosity/saturation, 2 hue/luminosity.
    virtual int graph_type() const = 0;
    // Hue of the first or second plane, turns.
    virtual float plane_hue(bool second) const = 0;
    // Half-width of a slice's hue band, turns.
    virtual float hue_range() const = 0;

    bool create(const glm::vec2& position, const glm::vec2& size);
    // The graph's rectangle starts at position + offset.
    void set_viewport(const glm::vec2& position, const glm::vec2& offset, const glm::vec2& size);
    // Checks its inputs and notes the colour model; nothing is plotted into a texture.
    void render(fenk::system::resource_handle source, fenk::system::resource_handle target, int source_width,
                int source_height, const fenk::color::color_transform& transform, bool second_plane, bool transparent,
                int point_gain, bool draw_image);
    // One dot per sampled pixel of `rgba` (width x height RGBA floats, rows as stored) into the
    // current window's draw list, clipped to the graph's rectangle.
    void draw_points_overlay(std::span<const float> rgba, int width, int height,
                             const fenk::color::color_transform& transform, bool second_plane, bool transparent,
                             int point_gain);
    void release();

    // Sampling step of the overlay for an image: floor(sqrt(w * h / 24000)), at least 1.
    static int overlay_step(int width, int height);
    // Position of a colour on this graph's plane, in the unit square (not clamped); false when
    // the overlay skips the colour (outside both slice bands, or not finite).
    bool plane_position(const fenk::color::color_transform& transform, const glm::vec3& rgb, bool second_plane,
                        glm::vec2& out) const;

    bool m_enabled = true;
    float m_gain = 0.0f;
    int m_render_time_us = 0;
    glm::vec2 m_size{0.0f, 0.0f};
    glm::vec2 m_position{0.0f, 0.0f};
    glm::vec2 m_offset{0.0f, 0.0f};
    std::uint8_t m_color_space = 3;
    fenk::system::resource_handle m_shader = 0;
    std::array<fenk::system::resource_handle, 2> m_targets{};

protected:
    glm::mat4 m_projection{1.0f};
};

class HueColorDistGraph : public ColorDistGraph {
public:
    int graph_type() const override { return 0; }
    float plane_hue(bool) const override { return 0.0f; }
    float hue_range() const override { return 0.25f; }
};

class ClColorDistGraph : public ColorDistGraph {
public:
    int graph_type() const override { return 1; }
    float plane_hue(bool second) const override;
    float hue_range() const override { return m_hue_range; }

    float m_hue = 0.0f;
    float m_hue_range = 0.25f;
};

class HlColorDistGraph : public ColorDistGraph {
public:
    int graph_type() const override { return 2; }
    float plane_hue(bool second) const override;
    float hue_range() const override { return 0.25f; }

    float m_hue = 0.0f;
};

} // namespace zem
