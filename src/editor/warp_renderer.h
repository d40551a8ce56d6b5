#pragma once
// Warp renderers: one warp grid drawn over its canvas in a grid panel (grid lines through the
// moved points, the points with their selection, pin and hover state, where each point came
// from, where the colour under the pointer goes, the pointer and the rubber band), and the
// conversion between panel pixels and grid units for the editor's pointer handling.
//
// The geometry is rebuilt from the warp every frame into lists that keep their capacity, in
// window pixels, and then drawn into the current window's draw list. Editor thread only; the
// warp is read without its mutex (the pointer handling that changes it runs on this thread).
#include <memory>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace zem {

class WarpBase;

// What one build_geometry produced, in window pixels; colours RGBA in [0, 1].
struct WarpGeometry {
    struct Polyline {
        int first = 0;          // index of the first point in `points`
        int count = 0;
        glm::vec4 color{1.0f};
        float thickness = 1.0f;
        bool segments = false;  // separate segments between consecutive points, else one open polyline
    };
    struct Circle {
        glm::vec2 center{0.0f};
        glm::vec4 color{1.0f};
        float radius = 0.0f;
    };
    struct Line {
        glm::vec2 from{0.0f};
        glm::vec2 to{0.0f};
        glm::vec4 color{1.0f};
        float thickness = 1.0f;
    };
    struct Arrow {
        glm::vec2 from{0.0f};
        glm::vec2 to{0.0f};      // the tip
        glm::vec2 base_a{0.0f};  // corners of the head's base
        glm::vec2 base_b{0.0f};
        glm::vec4 color{1.0f};
        float thickness = 1.0f;
    };

    std::vector<glm::vec2> points;
    std::vector<Polyline> polylines;
    std::vector<Circle> back_circles;
    std::vector<Circle> front_circles;
    std::vector<Line> lines;
    std::vector<Arrow> arrows;

    // Empties every list, keeping the capacity.
    void clear();
};

class WarpRendererBase {
public:
    // Grid extents (size - 2 * margin) below this many pixels have no layout yet: nothing is
    // drawn and the grid units of a point are measured against this extent instead.
    static constexpr float min_extent = 1.0f;

    explicit WarpRendererBase(std::shared_ptr<WarpBase> warp);
    WarpRendererBase(const WarpRendererBase&) = delete;
    WarpRendererBase& operator=(const WarpRendererBase&) = delete;
    virtual ~WarpRendererBase();

    // Non-finite values become 0 and a negative size or margin 0; view_size is not used.
    virtual void init(const glm::vec2& position, const glm::vec2& offset, const glm::vec2& size,
                      const glm::vec2& view_size, float margin) = 0;
    virtual void release();
    // Rebuilds the geometry and draws it into the current window; the matrices are not used.
    virtual void render(float scale, const float* projection, const float* model, bool bright);
    virtual void render_default(float scale, bool bright);
    // Stores and returns the pointer relative to position().
    virtual glm::vec2 set_cursor(const glm::vec2& screen_point);
    virtual int render_time_us() const;
    virtual void set_flag(int flag);
    virtual glm::vec2 position() const;
    virtual float margin() const;
    virtual glm::vec2 size() const;
    // A point relative to position() in grid units; always finite.
    virtual float to_grid_x(float x) const;
    virtual float to_grid_y(float y) const;
    virtual glm::vec2 to_grid(const glm::vec2& p) const;

    // Grid units to window pixels.
    glm::vec2 to_screen(const glm::vec2& grid) const;
    // The grid area has at least min_extent pixels each way.
    bool has_layout() const;
    // Rebuilds the geometry lists from the warp (run by render).
    void build_geometry(float scale, bool bright);
    const WarpGeometry& geometry() const { return m_geometry; }
    const std::shared_ptr<WarpBase>& warp() const { return m_warp; }
    glm::vec2 cursor() const { return m_cursor; }

    bool m_hide_arrow = false;
    bool m_show_hover = true;
    bool m_show_cursor = true;

protected:
    // Top-left corner of the grid area (position, the rectangular renderer's offset, margin).
    virtual glm::vec2 grid_origin() const = 0;
    glm::vec2 grid_extent() const;
    // Grid lines through the moved points, by the warp's own kind.
    void add_grid_lines(float scale, float g);
    void add_polyline_point(const glm::vec2& grid);

    std::shared_ptr<WarpBase> m_warp;
    glm::vec2 m_cursor{0.0f, 0.0f};
    int m_render_time_us = 0;
    int m_flag = 0;
    glm::vec2 m_size{0.0f, 0.0f};
    glm::vec2 m_position{0.0f, 0.0f};
    glm::vec2 m_offset{0.0f, 0.0f};
    float m_margin = 0.0f;
    WarpGeometry m_geometry;
    // Which points the pointer hovers, per build; keeps its capacity.
    std::vector<char> m_hovered;
};

// The circular main grid; its area has no offset.
class CircularWarpRenderer : public WarpRendererBase {
public:
    explicit CircularWarpRenderer(std::shared_ptr<WarpBase> warp);
    void init(const glm::vec2& position, const glm::vec2& offset, const glm::vec2& size, const glm::vec2& view_size,
              float margin) override;

protected:
    glm::vec2 grid_origin() const override;
};

// Rectangular grids: the rectangular main grid and the luminosity grids.
class SurfaceWarpRenderer : public WarpRendererBase {
public:
    explicit SurfaceWarpRenderer(std::shared_ptr<WarpBase> warp);
    void init(const glm::vec2& position, const glm::vec2& offset, const glm::vec2& size, const glm::vec2& view_size,
              float margin) override;
    glm::vec2 offset() const { return m_offset; }

protected:
    glm::vec2 grid_origin() const override;
};

} // namespace zem
