#pragma once
// Cylindrical colour models (HSV, HSP, HSL, each with an optional saturation curve) and the
// mappings between a colour and a position on the planes that the warp grids edit.
//
// Every model describes a colour as an hsx triple (hue in turns, saturation, third), where
// the third is value (HSV), lightness (HSL) or perceived brightness (HSP). Plane positions
// live in the unit square; (0.5, 0.5) is the centre of the hue wheels.
//
// Transforms are immutable after create_color_transform and are shared read-only by worker
// threads; every operation is const, re-entrant and allocation-free.
#include <cstdint>
#include <memory>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "color/color_space_names.h"
#include "color/turns.h"

namespace fenk::color {

// Stored as an 8-bit id by the remap data, the parameter block and the presets.
enum class color_space : std::uint8_t {
    hsv = 0,
    hsv_log = 1,
    hsv_log2 = 2,
    hsp = 3,
    hsp_log = 4,
    hsp_log2 = 5,
    hsl = 6,
    hsl_log = 7,
    hsl_log2 = 8,
};

using rgb = glm::vec3;       // red, green, blue; nominally [0, 1], never clamped on input
using hsx = glm::vec3;       // hue (turns), saturation, third
using position = glm::vec2;  // plane position in the unit square

// Single-precision pi, as both the CPU models and the GPU remap program use it.
inline constexpr float pi = 3.1415927f;
// Full saturation sits on a wheel of diameter 0.85, i.e. radius 0.425 about the centre.
inline constexpr float wheel_scale = 0.85f;
inline constexpr float wheel_radius = 0.425f;
// Depth of a colour across a hue/luminosity plane, per unit of saturation. It must equal the
// wheel radius that places the colour on the plane (0.5 * wheel_scale), otherwise a plane
// at rest rotates the hue of saturated colours. The GPU remap program uses this same value.
inline constexpr float hl_depth_scale = 0.425f;

// Plane positions that any grid can produce lie within this distance of the origin on each
// axis; a remap that answers beyond it (damaged points handed over from outside) is held
// there, and one that answers NaN or infinity counts as no mapping.
inline constexpr float max_plane_coordinate = 64.0f;

// Plane modes of has_color_shift / get_color_shift.
inline constexpr int plane_hue_sat = 0;         // hue/saturation wheel (main warp)
inline constexpr int plane_hue_brightness = 1;  // hue/brightness wheel (HSP family only)
inline constexpr int plane_lum_sat1 = 2;        // first luminosity/saturation slice
inline constexpr int plane_lum_sat2 = 3;        // second luminosity/saturation slice
inline constexpr int plane_hue_lum1 = 4;        // first hue/luminosity plane
inline constexpr int plane_hue_lum2 = 5;        // second hue/luminosity plane

// Moves one plane position; implemented by the warp grids. False when the grid does not
// cover the position. `in` and `out` may name the same storage only if the implementation
// reads `in` completely before writing `out`; get_color_shift never passes aliased arguments.
class point_remapper {
public:
    virtual ~point_remapper() = default;
    virtual bool remap(const position& in, position& out) const = 0;
};

class color_transform {
public:
    virtual ~color_transform();

    virtual color_space get_color_space() const = 0;

    // Whether get_color_shift in `mode` may change the colour.
    virtual bool has_color_shift(const rgb& c, int mode) const;

    // Remaps `in` through `remapper` on the plane of `mode`. In modes 0 and 1 the position
    // before the remap is stored in *in_point and the position after it in *out_point; both
    // may name the same storage (null pointers are replaced by local storage).
    virtual void get_color_shift(rgb& out, const rgb& in, const point_remapper& remapper, int mode,
                                 position* in_point, position* out_point) const;

    virtual hsx rgb_to_hsx(const rgb& c) const = 0;
    virtual rgb hsx_to_rgb(const hsx& c) const = 0;

    // Hue/saturation wheel.
    virtual hsx xy2hsx_h(const position& p) const = 0;
    virtual position hsx2xy_h(const hsx& c) const;

    // Hue/brightness wheel (HSP family; the others return zeros).
    virtual position hsx2xy_p(const hsx& c) const;
    virtual hsx xy2hsx_p(const position& p) const;

    // Luminosity/saturation slices.
    virtual position hsx2xy_l1(const hsx& c) const;
    virtual position hsx2xy_l2(const hsx& c) const;
    virtual hsx xy2hsx_l1(const position& p) const;
    virtual hsx xy2hsx_l2(const position& p) const;

    // Hue/luminosity planes.
    virtual position hsx2xy_hl1(const hsx& c) const;
    virtual position hsx2xy_hl2(const hsx& c) const;
    // `start` is the colour's position before the edit, `moved` after it; the colour's own
    // saturation and hue give its depth across the plane, which the edit keeps.
    virtual hsx xy2hsx_hl1(const position& start, const position& moved, float saturation, float hue) const;
    virtual hsx xy2hsx_hl2(const position& start, const position& moved, float saturation, float hue) const;

    // Slice hue of a slice mode (2 or 3), and hue of the first and second hue/luminosity plane.
    float slice_hue(int mode) const;
    float plane_hue(bool second) const;

    // Set once by create_color_transform, never changed afterwards.
    float m_cl_hue = 0.0f;         // hue of the first luminosity/saturation slice (turns)
    float m_hl_hue = 0.0f;         // hue of the first hue/luminosity plane (turns)
    float m_cl_hue_range = 0.25f;  // half-width of a slice's hue band (turns)
    bool m_smooth_saturation = false;
    float m_angle_shift = 0.0f;    // rotation of the hue wheel (turns)

protected:
    color_transform() = default;
    color_transform(const color_transform&) = default;
    color_transform& operator=(const color_transform&) = default;

    // Shared forms that the families specialise.
    position wheel_position(const hsx& c, float radius_source) const;
    // The wheel's inverse of the HSV and HSL families: hue and saturation from the clamped
    // point, `third` as the third coordinate.
    hsx wheel_inverse(const position& p, float third) const;
    hsx plane_inverse(const position& start, const position& moved, float saturation, float hue, float ref,
                      bool clamp_result) const;
    void shift_on_wheel(rgb& out, const rgb& in, const point_remapper& remapper, bool brightness_wheel,
                        position* in_point, position* out_point) const;
};

// --- HSV --------------------------------------------------------------------------------

class hsv_transform : public color_transform {
public:
    color_space get_color_space() const override;
    hsx rgb_to_hsx(const rgb& c) const override;
    rgb hsx_to_rgb(const hsx& c) const override;
    hsx xy2hsx_h(const position& p) const override;
};

class hsv_log_transform : public hsv_transform {
public:
    color_space get_color_space() const override;
    hsx rgb_to_hsx(const rgb& c) const override;
    rgb hsx_to_rgb(const hsx& c) const override;
};

class hsv_log2_transform : public hsv_transform {
public:
    color_space get_color_space() const override;
    hsx rgb_to_hsx(const rgb& c) const override;
    rgb hsx_to_rgb(const hsx& c) const override;
};

// --- HSL --------------------------------------------------------------------------------

class hsl_transform : public color_transform {
public:
    color_space get_color_space() const override;
    hsx rgb_to_hsx(const rgb& c) const override;
    rgb hsx_to_rgb(const hsx& c) const override;
    hsx xy2hsx_h(const position& p) const override;
};

class hsl_log_transform : public hsl_transform {
public:
    color_space get_color_space() const override;
    hsx rgb_to_hsx(const rgb& c) const override;
    rgb hsx_to_rgb(const hsx& c) const override;
};

class hsl_log2_transform : public hsl_transform {
public:
    color_space get_color_space() const override;
    hsx rgb_to_hsx(const rgb& c) const override;
    rgb hsx_to_rgb(const hsx& c) const override;
};

// --- HSP --------------------------------------------------------------------------------

class hsp_transform : public color_transform {
public:
    color_space get_color_space() const override;
    void get_color_shift(rgb& out, const rgb& in, const point_remapper& remapper, int mode, position* in_point,
                         position* out_point) const override;
    hsx rgb_to_hsx(const rgb& c) const override;
    rgb hsx_to_rgb(const hsx& c) const override;
    hsx xy2hsx_h(const position& p) const override;
    position hsx2xy_p(const hsx& c) const override;
    hsx xy2hsx_p(const position& p) const override;
    hsx xy2hsx_hl1(const position& start, const position& moved, float saturation, float hue) const override;
    hsx xy2hsx_hl2(const position& start, const position& moved, float saturation, float hue) const override;
};

class hsp_log_transform : public hsp_transform {
public:
    color_space get_color_space() const override;
    hsx rgb_to_hsx(const rgb& c) const override;
    rgb hsx_to_rgb(const hsx& c) const override;
};

class hsp_log2_transform : public hsp_transform {
public:
    color_space get_color_space() const override;
    hsx rgb_to_hsx(const rgb& c) const override;
    rgb hsx_to_rgb(const hsx& c) const override;
};

// --- factory and helpers ------------------------------------------------------------------

// A new transform of the class that `id` selects; ids outside 0..8 give HSP.
std::unique_ptr<color_transform> create_color_transform(color_space id, float cl_hue, float hl_hue,
                                                        float cl_hue_range, bool smooth_saturation,
                                                        float angle_shift);

// Each element clamped to [0, 1].
hsx clamp_hsx(const hsx& c);
// The hue half a turn away, in [0, 1).
float opposite_hue(float h);
// Modes 3 and 5 (and 0).
bool is_second_plane(int mode);
// Distance of two hues on the hue circle, in [0, 0.5] for hues in [0, 1].
float hue_distance(float a, float b);

// The saturation curves of the LOG and LOG2 models (forward and inverse).
float log_saturation(float s);
float log_saturation_inverse(float s);
float log2_saturation(float s);
float log2_saturation_inverse(float s);

} // namespace fenk::color
