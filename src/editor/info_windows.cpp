// The rules of the information windows that need no GUI frame.
#include "src/editor/info_windows.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "src/color_mapper.h"

namespace zem {

// Row 0 is the newest: with 5 labels, row 0 shows label 4 and row 4 shows label 0.
int history_row_label(int row, int count) {
    if (row < 0 || row >= count) {
        return -1;
    }
    return count - 1 - row;
}

// The same mapping as history_row_label: row 1 of 5 loads item 3. A row outside 0..count-1 gives
// an index outside the list, which load_history_item ignores.
int history_load_index(int row, int count) { return count - row - 1; }

// The second number is count - row, so row 1 of 5 logs "1 :: 4".
std::string history_log_line(int row, int count) {
    return fmt::format("Loading history state {} :: {}", row, count - row);
}

// Redo moves one row toward the newest: row 2 of 5 loads item 5 - 1 - 1 = 3 and selects row 1.
std::optional<std::pair<int, int>> history_redo(int row, int count) {
    if (count <= 0 || row <= 0) {
        return std::nullopt;
    }
    return std::pair{count - (row - 1) - 1, row - 1};
}

int gallery_columns(float content_width) {
    // NaN fails the test too and gets one column.
    if (!(content_width >= 300.0f)) {
        return 1;
    }
    // The 1e6 cap keeps the int cast in range; 950 pixels give 3 columns.
    return std::max(1, static_cast<int>(std::min(content_width, 1.0e6f) / 300.0f));
}

std::pair<int, int> gallery_thumbnail_size(glm::vec2 image_size, bool full_size) {
    // Sides are capped at 65536, and a side below 1, or NaN, counts as 0.
    const int w = image_size.x >= 1.0f ? static_cast<int>(std::min(image_size.x, 65536.0f)) : 0;
    const int h = image_size.y >= 1.0f ? static_cast<int>(std::min(image_size.y, 65536.0f)) : 0;
    if (w == 0 || h == 0) {
        return {0, 0};
    }
    if (full_size) {
        return {w, h};
    }
    // A picture under four pixels still gets a thumbnail of one.
    return {std::max(1, w / 4), std::max(1, h / 4)};
}

// Each thumbnail moves by dt_ms * rate, with a negative dt treated as 0. The hovered one zooms in
// unless the left button is held, and the others zoom out. At 16 ms the step is 0.008, so a full
// zoom of 0.05 takes 7 frames.
void advance_gallery_hover(GalleryHover& hover, float dt_ms, bool left_button_held) {
    const float step = std::max(dt_ms, 0.0f) * gallery_hover_rate;
    for (int i = 0; i < gallery_thumbnail_count; ++i) {
        float& a = hover.amounts[static_cast<std::size_t>(i)];
        if (i == hover.hovered) {
            if (a < gallery_hover_max && !left_button_held) {
                a += step;
            }
        } else if (a > 0.0f) {
            a -= step;
        }
        // Stops overshoot, e.g. 0.048 + 0.008 ends at 0.05, not 0.056.
        a = std::clamp(a, 0.0f, gallery_hover_max);
    }
}

// E.g. a pointer at (150, 100) over an image at (100, 50) drawn 200 x 100 gives (0.25, 0.5).
glm::vec2 picker_uv(glm::vec2 pointer, glm::vec2 image_origin, glm::vec2 displayed_size) {
    // An image not drawn yet puts every point off it.
    if (displayed_size.x <= 0.0f || displayed_size.y <= 0.0f) {
        return {2.0f, 2.0f};
    }
    return (pointer - image_origin) / displayed_size;
}

bool picker_hidden_by_popups(const std::array<bool, 6>& f) { return f[0] || f[1] || f[3] || f[4]; }

// NaN becomes 0; 1.0 gives 255 and 0.5 gives 127 (127.5 truncated).
std::array<int, 3> color_bytes(glm::vec3 color) {
    std::array<int, 3> out{};
    for (int k = 0; k < 3; ++k) {
        const float v = std::isnan(color[k]) ? 0.0f : std::clamp(color[k], 0.0f, 1.0f);
        out[static_cast<std::size_t>(k)] = static_cast<int>(v * 255.0f);
    }
    return out;
}

std::string color_info_label(glm::vec3 color, bool hsv) {
    if (!hsv) {
        const auto b = color_bytes(color);
        return fmt::format("RGB({}, {}, {})", b[0], b[1], b[2]);
    }
    // Clamped to 0..1 before the conversion; NaN parts of the result read as 0.
    const glm::vec3 c = glm::clamp(color, glm::vec3(0.0f), glm::vec3(1.0f));
    const fenk::color::hsv_transform plain;
    const fenk::color::hsx v = plain.rgb_to_hsx(c);
    auto part = [](float x, float scale) {
        return std::isnan(x) ? 0 : static_cast<int>(std::clamp(x, 0.0f, 1.0f) * scale);
    };
    return fmt::format("HSV({}, {}, {})", part(v.x, 360.0f), part(v.y, 100.0f), part(v.z, 100.0f));
}

// The head is a fifth of the length, at most 10 px, and its width a tenth, at most 10 px. A 40 px
// arrow has its base 8 px back from the end and its corners 2 px either side. NaN lengths fail the
// test too.
std::optional<ArrowShape> arrow_shape(glm::vec2 start, glm::vec2 end) {
    const float length = glm::length(end - start);
    if (!(length >= 10.0f)) {
        return std::nullopt;
    }
    const glm::vec2 d = (end - start) / length;
    const glm::vec2 base = end - d * std::min(0.2f * length, 10.0f);
    // (d.y, -d.x) is d turned a quarter turn, across the shaft.
    const glm::vec2 side = glm::vec2(d.y, -d.x) * (std::min(0.1f * length, 10.0f) / 2.0f);
    return ArrowShape{start, end, base + side, base - side};
}

std::vector<std::uint8_t> make_logo_rgba(const fenk::color::color_transform& transform) {
    constexpr int n = logo_size;
    std::vector<std::uint8_t> px(static_cast<std::size_t>(n) * n * 4, 0);
    // For 256 px the outer radius is 122, the inner about 43.9 and the centre dot about 24.2.
    const float centre = static_cast<float>(n) / 2.0f;
    const float outer = centre - 6.0f;
    const float inner = outer * 0.36f;
    const float dot = inner * 0.55f;
    // Coverage of a pixel by a disc edge, over one pixel of width.
    auto coverage = [](float distance_inside) { return std::clamp(distance_inside + 0.5f, 0.0f, 1.0f); };
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const float dx = static_cast<float>(x) + 0.5f - centre;
            const float dy = static_cast<float>(y) + 0.5f - centre;
            const float r = std::sqrt(dx * dx + dy * dy);
            glm::vec3 colour{0.0f};
            float alpha = 0.0f;
            // The smaller of the two edge coverages gives an annulus that is smooth at both edges.
            const float ring = std::min(coverage(outer - r), coverage(r - inner));
            if (ring > 0.0f) {
                // Hue round the ring, counter-clockwise from the right; saturation outwards.
                float hue = std::atan2(-dy, dx) / (2.0f * std::numbers::pi_v<float>);
                if (hue < 0.0f) {
                    hue += 1.0f;
                }
                // Saturation runs from 0.35 at the inner edge to 1.0 at the outer edge.
                const float saturation = 0.35f + 0.65f * std::clamp((r - inner) / (outer - inner), 0.0f, 1.0f);
                colour = transform.hsx_to_rgb({hue, saturation, 0.78f});
                alpha = ring;
            }
            const float centre_dot = coverage(dot - r);
            if (centre_dot > 0.0f) {
                // Over the ring, the dot is blended in by its coverage. On a pixel with no ring it
                // is drawn in full grey, and its coverage becomes the alpha.
                colour = glm::mix(colour, glm::vec3(0.92f), alpha > 0.0f ? centre_dot : 1.0f);
                alpha = std::max(alpha, centre_dot);
            }
            const std::size_t i = (static_cast<std::size_t>(y) * n + static_cast<std::size_t>(x)) * 4;
            for (int k = 0; k < 3; ++k) {
                const float v = std::isnan(colour[k]) ? 0.0f : std::clamp(colour[k], 0.0f, 1.0f);
                // Rounded here, unlike color_bytes, so 0.5 gives 128.
                px[i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(std::lround(v * 255.0f));
            }
            px[i + 3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0f));
        }
    }
    return px;
}

std::uint32_t chart_destination_color(std::uint32_t source, const ColorMapper& main,
                                      const std::array<const ColorMapper*, 4>& others,
                                      const fenk::color::color_transform& transform) {
    // Red is in the low byte: 0x00336699 reads as red 0x99, green 0x66 and blue 0x33.
    const glm::vec3 in{static_cast<float>(source & 0xFFu) / 255.0f, static_cast<float>((source >> 8) & 0xFFu) / 255.0f,
                       static_cast<float>((source >> 16) & 0xFFu) / 255.0f};
    glm::vec3 c = main.map_color(in, transform);
    for (const ColorMapper* m : others) {
        if (m != nullptr) {
            // These grids take plane points; a zero point stands for both.
            glm::vec2 point{0.0f, 0.0f};
            const glm::vec3 before = c;
            m->map_color(c, before, transform, &point, &point);
        }
    }
    // Alpha is fixed at 0xFF in the top byte; each component is rounded back into bytes 0, 1 and
    // 2, the order it was read in.
    std::uint32_t packed = 0xFF000000u;
    for (int k = 0; k < 3; ++k) {
        const float v = std::isnan(c[k]) ? 0.0f : std::clamp(c[k], 0.0f, 1.0f);
        packed |= static_cast<std::uint32_t>(std::lround(v * 255.0f)) << (8 * k);
    }
    return packed;
}

} // namespace zem
