#pragma once
// Rectangular warp grids: the rectangular main hue/saturation warp and the luminosity grids
// (luminosity/saturation slices and hue/luminosity planes).
//
// A grid of m_w x m_h cells has (m_w + 1) x (m_h + 1) points; point (x, y) has index
// x + y * (m_w + 1) and rests at (x / m_w, y / m_h).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/warp_base.h"

namespace zem {

class SurfaceWarpBase : public GenericWarp {
public:
    // Grid sizes accepted by every path that builds a grid: 1..max_grid_count cells each way.
    static bool is_valid_size(int w, int h);
    static constexpr int default_size = 8;

    // Builds a grid at rest: the corners pinned (pin_edges with m_edges_pinned), then update.
    // Sizes outside 1..max_grid_count are refused with a log line; the grid stays as it was.
    void create(int w, int h) override;
    void create() override;

    // Bilinear lookup of the moved positions; positions outside the unit square pass through.
    // False (no mapping) when the result is not finite.
    bool remap(const glm::vec2& in, glm::vec2& out) const override;

    void pin_edges(bool pinned) override;
    bool reset(const glm::vec2& pos) override;
    void reset() override;
    void reset_selected_points() override;
    void resize(int w, int h, bool copy_mapping) override;
    void update() override;

    // Index of point (x, y).
    int point_index(int x, int y) const { return x + y * (m_w + 1); }
    // Every cell, its corners going round it.
    std::vector<grid_cell> grid_cells() const;

protected:
    // Shared part of the kinds' clone: copies size and every point (all fields).
    void copy_grid_to(SurfaceWarpBase& other) const;
    bool load_snapshot_grid(const WarpSnapshot& snapshot);
    std::unique_ptr<WarpSnapshot> make_snapshot() const;
};

// The rectangular main hue/saturation warp.
class SurfaceWarp : public SurfaceWarpBase {
public:
    using ColorMapper::map_color;

    void map_color(glm::vec3& out, const glm::vec3& in, const fenk::color::color_transform& transform,
                   glm::vec2* in_point, glm::vec2* out_point) const override;
    bool affects_color(const glm::vec3& c, const fenk::color::color_transform& transform) const override;
    WarpType get_type() const override;
    glm::vec3 position_to_color(const glm::vec2& pos, const fenk::color::color_transform& transform) const override;
    void load_from_lut(const Lut& lut, const fenk::color::color_transform& transform) override;
    void copy_mappings_from(const ColorMapper& other, const fenk::color::color_transform& transform) override;
    bool load_from_string(const std::string& text) override;
    std::string save_to_string() const override;
    void save_to_raw(WarpDataRaw& info, PointWarpRaw* points, std::uint16_t* pinned_idx) const override;
    void load_from_raw(const WarpDataRaw& info, const PointWarpRaw* points, const std::uint16_t* pinned_idx) override;
    std::unique_ptr<WarpBase> clone() const override;
    std::unique_ptr<WarpSnapshot> get_snapshot() const override;
    bool load_snapshot(const WarpSnapshot& snapshot) override;
    // Neutral point: rest exactly (0.5, 0.5); at neutral when moved within the snap radius of it.
    bool is_at_neutral(const PointWarp& point) const override;
    bool is_neutral_point(const PointWarp& point) const override;
};

// Base of the luminosity grids. Column m_w / 2 is the neutral column (rest x 0.5 on grids of
// even width).
class LSurfaceWarp : public SurfaceWarpBase {
public:
    using ColorMapper::map_color;

    explicit LSurfaceWarp(std::uint8_t index, bool pin_neutral);

    // Corners get `pinned`; the neutral column is pinned when m_pin_neutral is set. Without it
    // the neutral column keeps the pins the user or a tool gave it.
    void pin_edges(bool pinned) override;
    // Pins (or unpins) the neutral column; no update follows.
    void set_pin_neutral(bool pin);
    bool get_pin_neutral() const { return m_pin_neutral; }

    glm::vec3 position_to_color(const glm::vec2& pos, const fenk::color::color_transform& transform) const override;
    void copy_mappings_from(const ColorMapper& other, const fenk::color::color_transform& transform) override;
    // Luminosity form: push points sideways to the saturated edges (strength > 0) or to the
    // neutral column.
    void saturate(const std::vector<PointWarp>& base, float strength, bool selected_only, bool pinned_only) override;
    // Push points up or down to the bright and dark edges (strength >= 0) or to mid height.
    void contrast(const std::vector<PointWarp>& base, float strength, bool selected_only, bool pinned_only);
    // Neutral point: rest x exactly 0.5.
    bool is_at_neutral(const PointWarp& point) const override;
    bool is_neutral_point(const PointWarp& point) const override;

    std::uint8_t get_index() const { return m_index; }
    float get_hue() const { return m_hue; }
    void set_hue(float hue) { m_hue = hue; }
    float get_hue_range() const { return m_hue_range; }
    void set_hue_range(float range) { m_hue_range = range; }
    int neutral_column() const { return m_w / 2; }

protected:
    fenk::color::position to_plane(const fenk::color::hsx& c, const fenk::color::color_transform& transform) const;

    bool m_pin_neutral;
    std::uint8_t m_index;
    float m_hue = 0.0f;
    float m_hue_range = 0.25f;
};

// Luminosity/saturation slice through one hue and its opposite (m_index 0 or 1).
class ClSurfaceWarp : public LSurfaceWarp {
public:
    using ColorMapper::map_color;

    explicit ClSurfaceWarp(std::uint8_t index);

    // As the base, then the neutral column becomes immovable.
    void create(int w, int h) override;
    using SurfaceWarpBase::create;

    void map_color(glm::vec3& out, const glm::vec3& in, const fenk::color::color_transform& transform,
                   glm::vec2* in_point, glm::vec2* out_point) const override;
    bool affects_color(const glm::vec3& c, const fenk::color::color_transform& transform) const override;
    WarpType get_type() const override;
    // Bakes the table after a default main grid (and, for the second slice, the first)
    // baked from the same table; an import gives the grade's own grids to load_from_lut_after.
    void load_from_lut(const Lut& lut, const fenk::color::color_transform& transform) override;
    // Bakes what the table does beyond `before`, the grids that come first in the chain.
    void load_from_lut_after(const Lut& lut, const fenk::color::color_transform& transform,
                             const ColorMapper* before);
    // Fits the baked slice to the table once more, between `before` and `after` (the grids
    // that come first and those that follow it; either may be null), from where it stands.
    void refit_lut(const Lut& lut, const fenk::color::color_transform& transform, const ColorMapper* before,
                   const ColorMapper* after);
    bool load_from_string(const std::string& text) override;
    std::string save_to_string() const override;
    void save_to_raw(WarpDataRaw& info, PointWarpRaw* points, std::uint16_t* pinned_idx) const override;
    void load_from_raw(const WarpDataRaw& info, const PointWarpRaw* points, const std::uint16_t* pinned_idx) override;
    std::unique_ptr<WarpBase> clone() const override;
    std::unique_ptr<WarpSnapshot> get_snapshot() const override;
    bool load_snapshot(const WarpSnapshot& snapshot) override;
};

// Hue/luminosity plane (m_index 0 or 1).
class HlSurfaceWarp : public LSurfaceWarp {
public:
    using ColorMapper::map_color;

    explicit HlSurfaceWarp(std::uint8_t index);

    void map_color(glm::vec3& out, const glm::vec3& in, const fenk::color::color_transform& transform,
                   glm::vec2* in_point, glm::vec2* out_point) const override;
    bool affects_color(const glm::vec3& c, const fenk::color::color_transform& transform) const override;
    WarpType get_type() const override;
    // A LUT is not baked into a hue/luminosity plane.
    void load_from_lut(const Lut& lut, const fenk::color::color_transform& transform) override;
    bool load_from_string(const std::string& text) override;
    std::string save_to_string() const override;
    void save_to_raw(WarpDataRaw& info, PointWarpRaw* points, std::uint16_t* pinned_idx) const override;
    void load_from_raw(const WarpDataRaw& info, const PointWarpRaw* points, const std::uint16_t* pinned_idx) override;
    std::unique_ptr<WarpBase> clone() const override;
    std::unique_ptr<WarpSnapshot> get_snapshot() const override;
    bool load_snapshot(const WarpSnapshot& snapshot) override;
};

} // namespace zem
