#pragma once
// Anything that remaps one colour through a colour model (every warp is one), a chain of
// such mappers, and the sampling of a mapper into the float table of a 3D LUT.
#include <cstddef>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "color/color_transform.h"

namespace zem {

// Floats in a LUT table of n points per edge: n^3 cells of red, green, blue.
constexpr std::size_t lut_data_size(unsigned n) {
    return static_cast<std::size_t>(n) * n * n * 3;
}

class ColorMapper {
public:
    virtual ~ColorMapper();

    // Remaps `in` into `out`. The optional points receive the colour's plane position before
    // and after the remap (modes that use a wheel). Must only read the mapper's state: it is
    // called from several threads at once by get_lut_data.
    virtual void map_color(glm::vec3& out, const glm::vec3& in, const fenk::color::color_transform& transform,
                           glm::vec2* in_point, glm::vec2* out_point) const = 0;

    // The first form with one scratch position for both points. Derived classes that override
    // the first form should bring this one into scope with `using ColorMapper::map_color;`.
    virtual glm::vec3 map_color(const glm::vec3& in, const fenk::color::color_transform& transform) const;

    // Whether this mapper may change the colour.
    virtual bool affects_color(const glm::vec3& c, const fenk::color::color_transform& transform) const = 0;

    // Fills lut_data_size(lut_size) floats of `buffer` with this mapper applied to the lattice
    // (r, g, b) / (lut_size - 1), red fastest, then green, then blue. Tables above 31 points
    // per edge are computed on lut_size / 16 asynchronous tasks. Returns false, leaving the
    // buffer untouched, for fewer than 2 points per edge.
    bool get_lut_data(float* buffer, unsigned lut_size, const fenk::color::color_transform& transform) const;

    // Fills the float positions begin <= k < end (begin a multiple of 3) of the table.
    void fill_lut_slice(float* buffer, unsigned lut_size, std::size_t begin, std::size_t end,
                        const fenk::color::color_transform& transform) const;
};

// Applies the mappers it holds, in order, each only where it affects the colour. It does not
// own them: the caller keeps them alive and unchanged while the combiner is used.
class WarpCombiner : public ColorMapper {
public:
    using ColorMapper::map_color;

    // The optional points are neither passed on nor written.
    void map_color(glm::vec3& out, const glm::vec3& in, const fenk::color::color_transform& transform,
                   glm::vec2* in_point, glm::vec2* out_point) const override;
    bool affects_color(const glm::vec3& c, const fenk::color::color_transform& transform) const override;

    // Appends a mapper (null is ignored).
    void add_mapper(const ColorMapper* mapper);

    std::vector<const ColorMapper*> m_mappers;
};

} // namespace zem
