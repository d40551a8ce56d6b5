#pragma once
// Colour-space canvases: the colour plane under a grid, painted with the GUI's draw list as a
// mesh of small gradient rectangles, so that every grid point sits on the colour it stands
// for. The hue canvas paints the hue/saturation wheel, the slice canvas a luminosity/
// saturation slice through a hue and its opposite, the plane canvas the hue/luminosity plane.
// No texture is made: the handles stay 0 and exist for the resource bookkeeping only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "color/color_transform.h"
#include "system/handle.h"

struct ImDrawList;

namespace zem {

class ColorSpaceCanvas {
public:
    // Cells are about this many pixels wide, between these counts per side.
    static constexpr float cell_pixels = 6.0f;
    static constexpr int min_cells = 32;
    static constexpr int max_cells = 96;
    // Canvas alpha while the canvas is highlighted (the grid panel is hovered).
    static constexpr float highlight_alpha = 0.68f;

    ColorSpaceCanvas() = default;
    ColorSpaceCanvas(const ColorSpaceCanvas&) = delete;
    ColorSpaceCanvas& operator=(const ColorSpaceCanvas&) = delete;
    virtual ~ColorSpaceCanvas();

    virtual bool init(const glm::vec2& position, const glm::vec2& size) = 0;
    virtual void release() = 0;
    // Paints into the current window's draw list. `matrix` is not used (the mesh is drawn in
    // window pixels); `outline_color` is RGBA in [0, 1].
    virtual void draw(const fenk::color::color_transform& transform, bool second_plane, const glm::mat4& matrix,
                      bool highlight, const glm::vec4& outline_color) = 0;
    // draw with the canvas's own matrix.
    virtual void draw_default(const fenk::color::color_transform& transform, bool second_plane, bool highlight,
                              const glm::vec4& outline_color);
    // The third size is not used.
    virtual void resize(const glm::vec2& position, const glm::vec2& size, const glm::vec2& view_size) = 0;
    void resize(const glm::vec2& position, const glm::vec2& size) { resize(position, size, size); }
    // No program is used by this system's canvases: empty.
    virtual std::string shader_source() const;

    // Cells along an extent of `pixels`: ceil(pixels / 6) within [32, 96]; 0 for an empty extent.
    static int cell_count(float pixels);
    // Colour of a plane point before desaturation: the wheel at (u, v), or the slice of `hue`.
    static glm::vec3 wheel_color(const fenk::color::color_transform& transform, float u, float v);
    static glm::vec3 slice_color(const fenk::color::color_transform& transform, float hue, float u, float v);
    // A plane colour as painted: pulled toward its luma by `desaturate`, with `alpha`, each
    // channel clamped to [0, 1] and stored x 255 (truncated) as the draw list's RGBA.
    static std::uint32_t paint_color(const glm::vec3& rgb, float desaturate, float alpha);

    int m_render_time_us = 0;
    float m_desaturate = 0.0f;
    bool m_show_hue_shift = true;
    int m_kind = 0;  // 0 hue wheel, 1 luminosity/saturation slice, 2 hue/luminosity plane
    glm::vec2 m_position{0.0f, 0.0f};
    glm::vec2 m_size{0.0f, 0.0f};
    std::uint8_t m_color_space = 3;
    // Render-system textures (the hue canvas uses the first); never made here, so they stay 0.
    std::array<fenk::system::resource_handle, 2> m_textures{};

protected:
    // Colour of the normalised point (u, v) of the plane being drawn, before desaturation.
    virtual glm::vec3 plane_color(const fenk::color::color_transform& transform, float u, float v) const = 0;
    // The gradient mesh over m_position, m_size with the canvas alpha.
    void draw_cells(ImDrawList* list, const fenk::color::color_transform& transform, float alpha);
    void release_textures();

    glm::mat4 m_matrix{1.0f};
    // Corner colours of the last mesh, (nx + 1) x (ny + 1); keeps its capacity across frames.
    std::vector<std::uint32_t> m_corner_colors;
};

// The hue/saturation wheel under the main grid, with the hue-shift indicator.
class HueColorSpaceCanvas : public ColorSpaceCanvas {
public:
    bool init(const glm::vec2& position, const glm::vec2& size) override;
    void release() override;
    void draw(const fenk::color::color_transform& transform, bool second_plane, const glm::mat4& matrix,
              bool highlight, const glm::vec4& outline_color) override;
    using ColorSpaceCanvas::resize;
    void resize(const glm::vec2& position, const glm::vec2& size, const glm::vec2& view_size) override;

    // The hue-shift indicator of the last draw, in window pixels.
    glm::vec2 m_shift_from{0.0f, 0.0f};
    glm::vec2 m_shift_to{0.0f, 0.0f};
    glm::vec4 m_shift_color{0.8f, 0.7f, 0.55f, 1.0f};
    float m_shift_thickness = 3.5f;

protected:
    glm::vec3 plane_color(const fenk::color::color_transform& transform, float u, float v) const override;
};

// A luminosity/saturation slice: the slice hue on the left half, its opposite on the right,
// saturation rising toward either edge and brightness toward the top.
class ClColorSpaceCanvas : public ColorSpaceCanvas {
public:
    bool init(const glm::vec2& position, const glm::vec2& size) override;
    void release() override;
    void draw(const fenk::color::color_transform& transform, bool second_plane, const glm::mat4& matrix,
              bool highlight, const glm::vec4& outline_color) override;
    using ColorSpaceCanvas::resize;
    void resize(const glm::vec2& position, const glm::vec2& size, const glm::vec2& view_size) override;

    // Hue of the slice (kind 1) or plane (kind 2) painted by the last draw.
    float current_hue() const { return m_current_hue; }

    float m_angle_shift = 0.0f;
    bool m_highlight = false;
    // Slice hue and plane hue of the last draw (second plane included).
    std::array<float, 2> m_plane_hues{};
    glm::vec4 m_outline_color{1.0f, 1.0f, 1.0f, 1.0f};

protected:
    glm::vec3 plane_color(const fenk::color::color_transform& transform, float u, float v) const override;

    float m_current_hue = 0.0f;
};

// The hue/luminosity plane: the slice pattern at the plane hue.
class HlColorSpaceCanvas : public ClColorSpaceCanvas {
public:
    bool init(const glm::vec2& position, const glm::vec2& size) override;
};

} // namespace zem
