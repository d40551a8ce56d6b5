#pragma once
// The warp interface: an editable grid of control points over one plane of the colour model.
// Every point has a rest and a moved position; colours whose plane position lies in the grid
// follow its deformation. Points placed by the user or a tool are pinned, and every edit ends
// by re-interpolating the unpinned points from the pinned ones (update).
//
// Locking: m_mutex is held by the three pointer operations (mouse_down, mouse_move,
// mouse_up) and only there. Every other operation relies on the caller holding the mutex of
// the remap data that owns the warp. remap and map_color only read the grid.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "color/color_transform.h"
#include "src/color_mapper.h"
#include "src/point_warp.h"

class Lut;

namespace zem {

struct WarpDataRaw;
struct WarpSnapshot;

// Kind of a warp; the values are stored in warp strings and snapshots.
enum class WarpType : int {
    Surface = 0,    // main hue/saturation warp, rectangular
    Circular = 1,   // main hue/saturation warp, rings and spokes
    Cl1Surface = 2, // first luminosity/saturation grid
    Cl2Surface = 3, // second luminosity/saturation grid
    Hl1Surface = 4, // first hue/luminosity grid
    Hl2Surface = 5, // second hue/luminosity grid
    Undefined = 6,  // no warp
};

// Radial weighting of the circular lookup. Any value other than Linear acts as CubeRoot.
enum class WarpMixFunc : int {
    Linear = 0,
    CubeRoot = 1,
};

// Pointer flags of mouse_down / mouse_up as the editor passes them.
inline constexpr int pointer_control = 1;
inline constexpr int pointer_shift = 2;
inline constexpr int pointer_alt = 4;
// Buttons.
inline constexpr int button_left = 0;
inline constexpr int button_right = 1;
inline constexpr int button_middle = 2;
// axis_lock bits of mouse_move.
inline constexpr int axis_keep_y = 1; // the moved y stays
inline constexpr int axis_keep_x = 2; // the moved x stays

// Grid counts travel in one byte of a warp string; larger grids cannot be stored.
inline constexpr int max_grid_count = 255;

// Positions live on planes of unit size. The editor clamps every drag to this bound and no
// tool leaves the plane's neighbourhood, so a stored position beyond it (or NaN) can only
// come from damaged data: the loaders refuse it.
inline constexpr float max_warp_coordinate = fenk::color::max_plane_coordinate;
bool warp_coordinate_ok(float v);
// A point is at rest while its moved position lies within this distance of its rest
// position; a grid whose points are all at rest maps every colour to itself.
inline constexpr float warp_rest_tolerance = 1e-4f;
bool point_at_rest(float src_x, float src_y, float dst_x, float dst_y);

// Pointer state kept for the renderer.
struct SelectionRect {
    glm::vec2 start{0.0f, 0.0f};  // pointer position at the last press
    glm::vec2 offset{0.0f, 0.0f}; // drag offset already applied to the selected points
    bool active = false;          // a rubber band is open
};

class WarpBase : public ColorMapper {
public:
    using ColorMapper::map_color;

    ~WarpBase() override;

    virtual WarpType get_type() const = 0;
    // Rebuild the grid at rest (cells across/down, or rings/spokes for the circular grid).
    virtual void create(int w, int h) = 0;
    virtual void create() = 0;
    virtual void reserved_operation() = 0;
    virtual bool is_identity() const = 0;
    virtual glm::vec3 position_to_color(const glm::vec2& pos, const fenk::color::color_transform& transform) const = 0;
    virtual void load_from_lut(const Lut& lut, const fenk::color::color_transform& transform) = 0;

    virtual void mouse_move(const glm::vec2& pos, int modifiers, float speed, int axis_lock) = 0;
    virtual bool mouse_down(const glm::vec2& pos, int button, int flags) = 0;
    virtual bool mouse_up(const glm::vec2& pos, int button, int flags) = 0;

    // Reset the point under the cursor; true when one was reset.
    virtual bool reset(const glm::vec2& pos) = 0;
    virtual void reset() = 0;
    virtual void pin_all_points() = 0;
    virtual void pin_edges(bool pinned) = 0;
    virtual void rotate_selection_forward() = 0;
    virtual void rotate_selection_back() = 0;
    virtual void rotate(float angle, bool selected_only, bool pinned_only) = 0;
    virtual std::set<int> get_selection() const = 0;
    virtual const std::vector<PointWarp>& get_points() const = 0;
    virtual unsigned get_point_num() const = 0;
    virtual unsigned get_pinned_point_num() const = 0;
    virtual void average_selected_points() = 0;
    virtual void reset_selected_points() = 0;
    virtual SelectionRect get_selection_rect() const = 0;
    virtual void select_all() = 0;
    virtual void select_point(const glm::vec2& pos) = 0;
    virtual void deselect_point(const glm::vec2& pos) = 0;
    virtual void clear_selection() = 0;
    virtual void invert_selection() = 0;
    virtual void smooth(const std::vector<PointWarp>& base, float strength, bool selected_only, bool pinned_only) = 0;
    virtual void saturate(const std::vector<PointWarp>& base, float strength, bool selected_only,
                          bool pinned_only) = 0;
    virtual void set_points(const std::vector<PointWarp>& points) = 0;
    virtual void copy_mappings_from(const ColorMapper& other, const fenk::color::color_transform& transform) = 0;
    virtual bool load_from_string(const std::string& text) = 0;
    virtual std::string save_to_string() const = 0;
    virtual glm::vec2 get_nearest_point_position(const glm::vec2& pos) const = 0;
    virtual unsigned get_nearest_point_index(const glm::vec2& pos) const = 0;
    virtual void set_mix_func(WarpMixFunc func) = 0;
    // `pinned_idx` receives the index of every pinned point, ascending. Indices are 16-bit:
    // grids reach 256 x 256 points, past what one byte can name.
    virtual void save_to_raw(WarpDataRaw& info, PointWarpRaw* points, std::uint16_t* pinned_idx) const = 0;
    // `pinned_idx` may be null: the pins of create stay and no update follows.
    virtual void load_from_raw(const WarpDataRaw& info, const PointWarpRaw* points,
                               const std::uint16_t* pinned_idx) = 0;
    virtual void resize(int w, int h, bool copy_mapping) = 0;
    virtual void get_size(int& w, int& h) const = 0;
    virtual std::unique_ptr<WarpBase> clone() const = 0;
    virtual std::unique_ptr<WarpSnapshot> get_snapshot() const = 0;
    virtual bool load_snapshot(const WarpSnapshot& snapshot) = 0;
    virtual void set_point_scale(float scale) = 0;
    virtual bool is_at_neutral(const PointWarp& point) const = 0;
    virtual bool is_neutral_point(const PointWarp& point) const = 0;
    virtual void set_white_point_snap(bool snap) = 0;
    virtual void set_keep_source(bool keep) = 0;
    virtual bool get_keep_source() const = 0;
    virtual void set_always_reset(bool always) = 0;
    // Re-interpolate the unpinned points from the pinned ones.
    virtual void update() = 0;
};

// What every warp kind shares: selection, pointer dragging, point tools and settings.
class GenericWarp : public WarpBase, public fenk::color::point_remapper {
public:
    GenericWarp() = default;
    GenericWarp(const GenericWarp&) = delete;
    GenericWarp& operator=(const GenericWarp&) = delete;
    ~GenericWarp() override;

    void reserved_operation() override;
    bool is_identity() const override;

    void mouse_move(const glm::vec2& pos, int modifiers, float speed, int axis_lock) override;
    bool mouse_down(const glm::vec2& pos, int button, int flags) override;
    bool mouse_up(const glm::vec2& pos, int button, int flags) override;

    void pin_all_points() override;
    void rotate_selection_forward() override;
    void rotate_selection_back() override;
    void rotate(float angle, bool selected_only, bool pinned_only) override;
    std::set<int> get_selection() const override;
    const std::vector<PointWarp>& get_points() const override;
    unsigned get_point_num() const override;
    unsigned get_pinned_point_num() const override;
    void average_selected_points() override;
    SelectionRect get_selection_rect() const override;
    void select_all() override;
    void select_point(const glm::vec2& pos) override;
    void deselect_point(const glm::vec2& pos) override;
    void clear_selection() override;
    void invert_selection() override;
    void smooth(const std::vector<PointWarp>& base, float strength, bool selected_only, bool pinned_only) override;
    // The main warps' form: pull points towards the rim (strength > 0) or the centre.
    void saturate(const std::vector<PointWarp>& base, float strength, bool selected_only, bool pinned_only) override;
    void set_points(const std::vector<PointWarp>& points) override;
    glm::vec2 get_nearest_point_position(const glm::vec2& pos) const override;
    unsigned get_nearest_point_index(const glm::vec2& pos) const override;
    void set_mix_func(WarpMixFunc func) override;
    void get_size(int& w, int& h) const override;
    void set_point_scale(float scale) override;
    void set_white_point_snap(bool snap) override;
    void set_keep_source(bool keep) override;
    bool get_keep_source() const override;
    void set_always_reset(bool always) override;

    // Pick radius (12 screen pixels) and neutral snap radius (16 screen pixels), grid units.
    float pick_radius() const { return 12.0f * m_point_scale; }
    float snap_radius() const { return 16.0f * m_point_scale; }
    bool get_edges_pinned() const { return m_edges_pinned; }
    bool is_dragging() const { return m_dragging; }

    // A table holds only RGB colours, and most rest colours of the grids lie outside them: a
    // point moves by what the table does to its rest colour clamped into RGB (`in`), whose
    // looked-up colour is `out`. False when the table changes it by less than half an 8-bit
    // level: the point stays at rest, so an identity table moves nothing.
    static bool lut_colours(const Lut& lut, const glm::vec3& colour, glm::vec3& in, glm::vec3& out);

protected:
    // Index of the point whose moved position is nearest to pos within the pick radius;
    // a tie goes to the higher index. -1 when none.
    int find_point_in_radius(const glm::vec2& pos) const;
    // Runs `tool` on each index of the working set of the point tools, then update; the
    // selection is restored afterwards. Nothing happens with selected_only and no selection.
    template <class Tool>
    void for_working_set(bool selected_only, bool pinned_only, Tool&& tool);
    // Refuses (with a log line) a base list that does not match the grid.
    bool check_base(const std::vector<PointWarp>& base, const char* tool) const;
    void rotate_point(PointWarp& point, float angle) const;
    bool compute_identity() const;
    std::vector<PointWarp>& points();

    // The main warps' bake of a LUT and refit to another mapper (hue/saturation wheel); both
    // leave the update to the caller. bake_wheel_lut is false when the table cannot be used.
    bool bake_wheel_lut(const Lut& lut, const fenk::color::color_transform& transform);
    // Fits the moved points by least squares to colours of the whole RGB cube, each to where
    // the table sends it, as the evaluators compute the grid's colour: `before` (may be null)
    // maps a colour to what reaches this grid, `mode` is the grid's plane. The moved points
    // on entry are kept as a weak pull, and neighbouring points are kept from moving apart
    // unevenly. Only points movable on both axes move; a point of a slice keeps its side of
    // the neutral column when `keep_side` is set. `after` (may be null) maps the grid's result
    // on through the grids that follow it, so that the fit measures what the chain gives.
    void fit_to_lut(const Lut& lut, const fenk::color::color_transform& transform, int mode, const ColorMapper* before,
                    const std::vector<std::array<int, 4>>& cells, bool keep_side, const ColorMapper* after = nullptr);
    void copy_wheel_mappings(const ColorMapper& other, const fenk::color::color_transform& transform);
    // Logs the bake and tells whether the table can be looked up.
    static bool begin_lut_bake(const Lut& lut);

    // The saturation curve of the transform's model (LOG, LOG2 or none) and its inverse: a
    // bake measures a table's change of saturation in the plain model, where a small change of
    // colour near grey stays small, and places it through the curve.
    static float curve_saturation(const fenk::color::color_transform& transform, float plain);
    static float plain_saturation(const fenk::color::color_transform& transform, float curved);

    // A cell of the grid: the indices of its corners in the order they go round it (a
    // triangle leaves the fourth at -1).
    using grid_cell = std::array<int, 4>;
    // A cell is folded where one of its corners turns the other way round than at rest:
    // colours there would come out in the wrong order.
    bool cell_folded(const grid_cell& cell) const;
    // Pulls the moved points of every folded cell back toward their rest positions until no
    // cell is folded. A bake measures each point on its own, and where a table changes a
    // colour's place faster than the grid's spacing (near the neutral axis, or near white and
    // black in HSL) neighbouring points would cross.
    void unfold(const std::vector<grid_cell>& cells);

    std::shared_ptr<std::vector<PointWarp>> m_points;
    std::set<int> m_selection;
    SelectionRect m_selection_rect;
    std::mutex m_mutex;
    bool m_dragging = false;
    bool m_edges_pinned = true;
    float m_point_scale = 0.01f;
    bool m_white_point_snap = false;
    bool m_keep_source = false;
    bool m_always_reset = false;
    int m_w = 0;
    int m_h = 0;
    float m_inv_w = 0.0f;
    float m_inv_h = 0.0f;
    bool m_is_identity = true;
};

template <class Tool>
void GenericWarp::for_working_set(bool selected_only, bool pinned_only, Tool&& tool) {
    if (selected_only && m_selection.empty())
        return;
    const std::set<int> saved = m_selection;
    auto& pts = points();
    if (pinned_only) {
        for (int i = 0; i < static_cast<int>(pts.size()); ++i)
            if (pts[i].pinned)
                m_selection.insert(i);
    }
    if (!selected_only && !pinned_only) {
        for (int i = 0; i < static_cast<int>(pts.size()); ++i)
            m_selection.insert(i);
    }
    for (int i : m_selection)
        if (i >= 0 && i < static_cast<int>(pts.size()))
            tool(i, pts[i]);
    update();
    m_selection = saved;
}

} // namespace zem
