#pragma once
// The virtual colour chart: 24 reference patches in 4 rows of 6, each shown as two halves,
// the patch's own colour on the left and the graded colour on the right.
#include <array>
#include <cstdint>

namespace zem {

// One half of a patch: its rectangle in screen pixels and its colour packed as the GUI
// library packs colours (red in the lowest byte, alpha in the highest).
struct VirtualChartPatch {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    std::uint32_t color = 0;
};

struct VirtualChart {
    static constexpr int patch_count = 24;
    static constexpr int columns = 6;
    static constexpr int rows = 4;

    std::array<std::uint32_t, patch_count> colors{};
    std::array<VirtualChartPatch, patch_count> source{};       // left halves
    std::array<VirtualChartPatch, patch_count> destination{};  // right halves, coloured by the window
};

// Stores the 24 colours and gives both tables their patch's colour, with empty rectangles.
void fill_virtual_chart(VirtualChart& chart);

// A chart filled as above.
inline VirtualChart make_virtual_chart() {
    VirtualChart chart;
    fill_virtual_chart(chart);
    return chart;
}

// Lays both tables out over the area at (x, y) of size (w, h); the colours stay.
void layout_virtual_chart(VirtualChart& chart, float x, float y, float w, float h);

// Packs 8-bit components the way the chart stores them.
constexpr std::uint32_t pack_chart_color(int r, int g, int b, int a = 255) {
    return static_cast<std::uint32_t>(r & 0xFF) | (static_cast<std::uint32_t>(g & 0xFF) << 8) |
           (static_cast<std::uint32_t>(b & 0xFF) << 16) | (static_cast<std::uint32_t>(a & 0xFF) << 24);
}

} // namespace zem
