#pragma once
// The pure parts of the information windows (About, History, Preset Gallery, the colour
// picker overlay, the drag arrow and the chart): the rules the windows draw by, kept apart
// from the GUI calls so that they can be checked without a GUI frame.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "color/color_transform.h"

namespace zem {

class ColorMapper;

// --- History window ------------------------------------------------------------------------

// The list shows the newest item first: the label index (oldest first) that row `row` shows
// among `count` labels, or -1 for a row outside the list.
int history_row_label(int row, int count);
// The history item that choosing row `row` loads.
int history_load_index(int row, int count);
// The line logged when row `row` is chosen.
std::string history_log_line(int row, int count);
// Redo from the selected row: the history item to load and the row selected afterwards, or
// nothing on the newest row or with an empty list.
std::optional<std::pair<int, int>> history_redo(int row, int count);

// --- Preset Gallery --------------------------------------------------------------------------

inline constexpr int gallery_thumbnail_count = 18;
// A thumbnail's zoom while hovered: its texture coordinates move in by up to this much.
inline constexpr float gallery_hover_max = 0.05f;
// Zoom gained (or lost) per millisecond.
inline constexpr float gallery_hover_rate = 0.0005f;

// Thumbnails per row: one per 300 pixels of content width, at least one.
int gallery_columns(float content_width);
// A quarter of the image on both axes (the whole image when `full_size`); each side at least
// 1 when the image has pixels, (0, 0) when it has none.
std::pair<int, int> gallery_thumbnail_size(glm::vec2 image_size, bool full_size);

// The hover zoom of each thumbnail and the last hovered one. The hovered thumbnail stays
// hovered until another one is: leaving the thumbnails keeps its zoom.
struct GalleryHover {
    std::array<float, gallery_thumbnail_count> amounts{};
    int hovered = -1;
};
// One gallery frame `dt_ms` after the previous one.
void advance_gallery_hover(GalleryHover& hover, float dt_ms, bool left_button_held);

// --- Colour picker overlay -------------------------------------------------------------------

// The pointer as a fraction of the drawn image, from its top left corner.
glm::vec2 picker_uv(glm::vec2 pointer, glm::vec2 image_origin, glm::vec2 displayed_size);
// Whether an open grid popup hides the overlay: the context, Saturate, Smooth and Rotate
// popups do (flags 0, 1, 3, 4); Contrast and Change Grid Size do not.
bool picker_hidden_by_popups(const std::array<bool, 6>& popup_open_flags);
// 8-bit components, truncated (values outside 0..1 are clamped first).
std::array<int, 3> color_bytes(glm::vec3 color);
// "RGB(r, g, b)" with 8-bit components, or "HSV(h, s, v)" with the hue in degrees and the
// saturation and value in percent (all truncated) of a plain HSV reading.
std::string color_info_label(glm::vec3 color, bool hsv);

// --- Drag arrow ------------------------------------------------------------------------------

// The outline of an arrow: a line from start to end and a triangle with the corners end,
// left and right. Nothing for an arrow shorter than 10 pixels.
struct ArrowShape {
    glm::vec2 start{0.0f, 0.0f};
    glm::vec2 end{0.0f, 0.0f};
    glm::vec2 left{0.0f, 0.0f};
    glm::vec2 right{0.0f, 0.0f};
};
std::optional<ArrowShape> arrow_shape(glm::vec2 start, glm::vec2 end);

// --- About window ----------------------------------------------------------------------------

inline constexpr int logo_size = 256;
// The logo: a hue wheel in the given colour model on a transparent square, RGBA rows from
// the top, logo_size x logo_size.
std::vector<std::uint8_t> make_logo_rgba(const fenk::color::color_transform& transform);

// --- Virtual chart ---------------------------------------------------------------------------

// The colour a chart patch takes through the grade: the main warp, then the four other grids
// in order (null ones are skipped), each component clamped and rounded to 8 bits. Colours
// are packed as the chart packs them; the result is opaque.
std::uint32_t chart_destination_color(std::uint32_t source, const ColorMapper& main,
                                      const std::array<const ColorMapper*, 4>& others,
                                      const fenk::color::color_transform& transform);

} // namespace zem
