#pragma once
// Where the grid panel's grids lie in the window, for the pointer, the image drags, the pick
// under the cursor and the probe: one full-width grid on the hue/saturation page, two grids
// side by side on the luminosity pages. The grid renderers draw with the same numbers.
#include <cstdint>
#include <optional>

#include <glm/vec2.hpp>

namespace zem {

// Which part of the panel a grid fills.
enum class GridSlot { full, left, right };

// The panel slot of grid g (0 main, 1 cl1, 2 cl2, 3 hl1, 4 hl2).
GridSlot grid_slot(int g);
// The page that shows grid g (0 hue/saturation, 1 luminosity/saturation, 2 hue/luminosity).
std::uint32_t page_of_grid(int g);
// The first grid a page shows (0, 1 or 3).
int first_grid_of_page(std::uint32_t page);

struct GridGeometry {
    glm::vec2 origin{0.0f, 0.0f};  // the panel's top left corner (window pixels)
    glm::vec2 size{0.0f, 0.0f};    // the panel's size

    static constexpr float inset = 16.0f;   // the panel's own border
    static constexpr float margin = 10.0f;  // around each grid

    // Width of one half on the luminosity pages.
    float half() const { return (size.x - inset) / 2.0f; }
    // Pixels per grid unit across and down. None before the panel was laid out or when it is
    // too small to hold a grid: no pointer position is mapped through a zero or negative span.
    std::optional<glm::vec2> span(GridSlot slot) const;
    std::optional<glm::vec2> to_grid(GridSlot slot, glm::vec2 window) const;
    std::optional<glm::vec2> to_window(GridSlot slot, glm::vec2 grid) const;
    // Strictly inside the left or the right half.
    bool hit_left(glm::vec2 window) const;
    bool hit_right(glm::vec2 window) const;
};

// The grid of a page under a window point: on the luminosity pages the grid whose half holds
// the point, else (and on the hue/saturation page) the page's first grid.
int grid_at(std::uint32_t page, const GridGeometry& geometry, glm::vec2 p);

// Whether hue h lies nearer the second pair of luminosity slices (the first slice hue plus a
// quarter turn, and its opposite) than the first pair (cl_hue and its opposite). Hues in
// turns; a tie keeps the first pair.
bool nearer_second_slice(float cl_hue, float h);

} // namespace zem
