// The virtual colour chart's colours and layout.
#include "src/editor/virtual_chart.h"

#include <algorithm>

namespace zem {

namespace {

// Row by row from the top, each row from the left.
constexpr std::array<std::uint32_t, VirtualChart::patch_count> chart_colors = {
    pack_chart_color(96, 28, 7),     pack_chart_color(244, 149, 103), pack_chart_color(96, 117, 174),
    pack_chart_color(91, 104, 34),   pack_chart_color(164, 129, 197), pack_chart_color(138, 255, 150),
    pack_chart_color(255, 115, 0),   pack_chart_color(6, 44, 125),    pack_chart_color(227, 23, 34),
    pack_chart_color(71, 0, 70),     pack_chart_color(185, 255, 0),   pack_chart_color(255, 142, 1),
    pack_chart_color(0, 0, 146),     pack_chart_color(61, 176, 23),   pack_chart_color(206, 0, 0),
    pack_chart_color(255, 219, 1),   pack_chart_color(210, 0, 125),   pack_chart_color(0, 146, 193),
    pack_chart_color(255, 255, 255), pack_chart_color(249, 249, 249), pack_chart_color(180, 180, 180),
    pack_chart_color(117, 117, 117), pack_chart_color(56, 56, 56),    pack_chart_color(0, 0, 0),
};

} // namespace

void fill_virtual_chart(VirtualChart& chart) {
    // Resets every rectangle to zero before giving each half its patch's colour, so a chart that
    // was laid out before ends up with empty rectangles again.
    chart.colors = chart_colors;
    chart.source.fill({});
    chart.destination.fill({});
    for (int k = 0; k < VirtualChart::patch_count; ++k) {
        chart.source[k].color = chart.colors[k];
        chart.destination[k].color = chart.colors[k];
    }
}

// Patch k sits at row k / columns and column k % columns, row 0 at the top. For example, w = 600
// and h = 400 give a column width of 100, half = 50, gap = min(10, 600 / 50) = 10 and a row height
// of 100. Patch 7 (row 1, column 1) spans x + 110 to x + 150 for its left half and x + 150 to x +
// 190 for its right half, both from y + 110 to y + 190.
void layout_virtual_chart(VirtualChart& chart, float x, float y, float w, float h) {
    const float c = w / static_cast<float>(VirtualChart::columns);
    const float half = c / 2.0f;
    // The gap grows with the width (one pixel per 50) up to 10 pixels.
    const int whole_width = w > 0.0f ? static_cast<int>(std::min(w, 1.0e6f)) : 0;
    const float gap = static_cast<float>(std::min(10, whole_width / 50));
    const float r = h / static_cast<float>(VirtualChart::rows);
    for (int n = VirtualChart::rows - 1; n >= 0; --n) {
        for (int j = 0; j < VirtualChart::columns; ++j) {
            const int k = VirtualChart::columns * n + j;
            const float left = x + static_cast<float>(j) * c;
            const float right = x + static_cast<float>(j + 1) * c;
            const float top = y + static_cast<float>(n) * r + gap;
            const float bottom = y + static_cast<float>(n + 1) * r - gap;
            auto& s = chart.source[k];
            s.x0 = left + gap;
            s.x1 = right - half;
            s.y0 = top;
            s.y1 = bottom;
            auto& d = chart.destination[k];
            d.x0 = left + half;
            d.x1 = right - gap;
            d.y0 = top;
            d.y1 = bottom;
        }
    }
}

} // namespace zem
