#pragma once
// The polar main hue/saturation warp: a centre point, concentric rings and radial spokes, so
// that hue follows the angle and saturation the radius.
//
// m_w holds the ring count (ring 0 is the centre alone) and m_h the spoke count. Point 0 is
// the centre; ring r >= 1 on spoke s has index (r - 1) * spokes + s + 1.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "src/warp_base.h"

namespace zem {

class CircularWarp : public GenericWarp {
public:
    using ColorMapper::map_color;

    static constexpr int default_rings = 6;
    static constexpr int default_spokes = 8;

    // Counts accepted by every path that builds a grid: 2..max_grid_count rings and
    // min_spokes..max_grid_count spokes. With one or two spokes the sectors do not close
    // around the centre (two spokes make every chord a diameter), so no lookup is defined.
    static constexpr int min_spokes = 3;
    static bool is_valid_size(int r_count, int f_count);

    // Builds the grid at rest with the centre and the outer ring pinned. Refused counts leave
    // the grid as it was, with a log line.
    void create(int r_count, int f_count) override;
    // The default grid (6 rings, 8 spokes), then update.
    void create() override;

    // Polar lookup; false when the position lies beyond the outer ring (the colour stays).
    bool remap(const glm::vec2& in, glm::vec2& out) const override;

    void map_color(glm::vec3& out, const glm::vec3& in, const fenk::color::color_transform& transform,
                   glm::vec2* in_point, glm::vec2* out_point) const override;
    bool affects_color(const glm::vec3& c, const fenk::color::color_transform& transform) const override;
    WarpType get_type() const override;
    bool is_identity() const override;
    glm::vec3 position_to_color(const glm::vec2& pos, const fenk::color::color_transform& transform) const override;
    void load_from_lut(const Lut& lut, const fenk::color::color_transform& transform) override;
    bool reset(const glm::vec2& pos) override;
    void reset() override;
    void pin_edges(bool pinned) override;
    void reset_selected_points() override;
    void copy_mappings_from(const ColorMapper& other, const fenk::color::color_transform& transform) override;
    bool load_from_string(const std::string& text) override;
    std::string save_to_string() const override;
    void set_mix_func(WarpMixFunc func) override;
    void save_to_raw(WarpDataRaw& info, PointWarpRaw* points, std::uint16_t* pinned_idx) const override;
    void load_from_raw(const WarpDataRaw& info, const PointWarpRaw* points, const std::uint16_t* pinned_idx) override;
    void resize(int r_count, int f_count, bool copy_mapping) override;
    std::unique_ptr<WarpBase> clone() const override;
    std::unique_ptr<WarpSnapshot> get_snapshot() const override;
    bool load_snapshot(const WarpSnapshot& snapshot) override;
    // Neutral point: the centre (rest exactly (0.5, 0.5)); at neutral when moved within the
    // snap radius of it.
    bool is_at_neutral(const PointWarp& point) const override;
    bool is_neutral_point(const PointWarp& point) const override;
    // Interpolates each spoke between its pinned points.
    void update() override;

    // Index of the point of `ring` on `spoke` (0 for ring 0).
    int get_point_index(int ring, int spoke) const { return ring <= 0 ? 0 : (ring - 1) * m_h + spoke + 1; }
    // Every cell between two rings and two spokes (a triangle with the centre inside ring 1),
    // its corners going round it.
    std::vector<grid_cell> ring_cells() const;
    WarpMixFunc get_mix_func() const { return m_mix_func; }
    int ring_count() const { return m_w; }
    int spoke_count() const { return m_h; }

    // Radial weight of the lookup: t for Linear, a cube-root S-curve through (0.5, 0.5) for
    // CubeRoot.
    static float mix(WarpMixFunc func, float t);

private:
    int ring_of(int index) const { return index <= 0 ? 0 : (index - 1) / m_h + 1; }
    bool on_outer_ring(int index) const { return ring_of(index) == m_w - 1; }
    bool has_grid() const;

    WarpMixFunc m_mix_func = WarpMixFunc::Linear;
};

} // namespace zem
