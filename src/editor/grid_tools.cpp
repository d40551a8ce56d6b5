// The grid tools' rules: tool-to-grid table, grid sizes, context menu, popup options and the
// check that a grade can be stored.
#include "src/editor/grid_tools.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "src/remap_data.h"
#include "src/surface_warp.h"
#include "src/warp_strings.h"

namespace zem {

namespace {

// The cells per side the size list tries, in the order it offers them.
constexpr int k_size_candidates[] = {8, 12, 16, 32};

bool fits(WarpType type, std::pair<int, int> size) {
    // True when the warp string for this type and these counts fits a parameter slot.
    return warp_string_fits_slot(warp_string_length(type, size.first, size.second));
}

} // namespace

const char* grid_name(int grid) {
    static constexpr const char* names[5] = {"HUE / SATURATION", "first LUMINOSITY / SATURATION",
                                             "second LUMINOSITY / SATURATION", "first HUE / LUMINOSITY",
                                             "second HUE / LUMINOSITY"};
    // Any grid number outside 0 to 4 is named as the main grid.
    return names[grid >= 0 && grid < 5 ? grid : 0];
}

WarpType grid_to_warp_type(int grid) {
    switch (grid) {
    case 1: return WarpType::Cl1Surface;
    case 2: return WarpType::Cl2Surface;
    case 3: return WarpType::Hl1Surface;
    case 4: return WarpType::Hl2Surface;
    // Grid 0 and any unknown number give Surface, even when the main grid is circular.
    default: return WarpType::Surface;
    }
}

std::array<bool, 5> tool_grids(GridTool tool, WarpType type, bool link) {
    // Only the main grid's own types select it; link never adds the main grid. With Cl1Surface,
    // Smooth selects cl1 alone, and with link it selects all four luminosity grids.
    const bool main = type == WarpType::Surface || type == WarpType::Circular;
    const bool cl1 = type == WarpType::Cl1Surface || link;
    const bool cl2 = type == WarpType::Cl2Surface || link;
    const bool hl1 = type == WarpType::Hl1Surface || link;
    const bool hl2 = type == WarpType::Hl2Surface || link;
    switch (tool) {
    case GridTool::Smooth: return {main, cl1, cl2, hl1, hl2};
    case GridTool::Saturate: return {main, cl1, cl2, false, false};
    case GridTool::Contrast: return {false, false, false, hl1, hl2};
    }
    // A tool value outside the enum selects no grid.
    return {};
}

std::pair<int, int> switched_grid_size(int kind, int w, int h) {
    // Integer halving: a 16 x 16 grid switched to circular gets 10 rings and 16 spokes, and a
    // width of 13 gives 8 rings.
    return kind == 1 ? std::pair{w / 2 + 2, h} : std::pair{w, h};
}

std::pair<int, int> resized_grid_size(WarpType type, int cells) {
    return type == WarpType::Circular ? std::pair{cells / 2 + 2, cells} : std::pair{cells, cells};
}

bool grid_size_offered(int page, int cells) {
    switch (page) {
    case 0: {
        // Either kind at this size, and the grid a kind switch makes of it, must be storable.
        const auto circular = resized_grid_size(WarpType::Circular, cells);
        // For 16 cells this checks Surface 16 x 16, Circular 10 x 16, and the rectangular 10 x 16
        // that a switch back keeps.
        const auto back = switched_grid_size(0, circular.first, circular.second);
        return fits(WarpType::Surface, {cells, cells}) && fits(WarpType::Circular, circular) &&
               fits(WarpType::Surface, back);
    }
    // Only the first grid's type of each pair is measured; the pair shares the same cell counts.
    case 1: return fits(WarpType::Cl1Surface, {cells, cells});
    case 2: return fits(WarpType::Hl1Surface, {cells, cells});
    default: return false;
    }
}

std::vector<GridSizeEntry> offered_grid_sizes(int page, int hue_grid_kind, unsigned current_cells) {
    std::vector<GridSizeEntry> entries;
    // Sizes that fail grid_size_offered are dropped, so the list can be empty, and the remaining
    // entries keep the candidates' order.
    for (const int n : k_size_candidates) {
        if (!grid_size_offered(page, n)) {
            continue;
        }
        GridSizeEntry e;
        e.cells = n;
        e.current = static_cast<unsigned>(n) == current_cells;
        e.label = fmt::format("{}{}", n, e.current ? " (Current size)" : "");
        const WarpType type = page == 0 ? (hue_grid_kind == 1 ? WarpType::Circular : WarpType::Surface)
                                        : (page == 1 ? WarpType::Cl1Surface : WarpType::Hl1Surface);
        const auto size = resized_grid_size(type, n);
        // Measured for the kind the page shows now, so the same size can fit a recorded action on
        // one kind and not on the other.
        e.fits_action = warp_string_fits_action(warp_string_length(type, size.first, size.second));
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<ContextItem> context_menu_items(int grid, int hue_grid_kind, unsigned selected_count) {
    using I = ContextItem;
    std::vector<ContextItem> items{I::ResetGrid};
    // With no points selected neither reset-selected item appears.
    if (selected_count == 1) {
        items.push_back(I::ResetSelectedPoint);
    } else if (selected_count > 1) {
        items.push_back(I::ResetSelectedPoints);
    }
    items.insert(items.end(), {I::Separator, I::SelectAll, I::SelectNone, I::InvertSelection, I::Separator,
                               I::PinAllPoints, I::Smooth});
    const WarpType type = grid_to_warp_type(grid);
    // The hue/luminosity grids (3 and 4) offer Contrast, all others Saturate, matching the tools
    // that tool_grids lets change them.
    items.push_back(type == WarpType::Hl1Surface || type == WarpType::Hl2Surface ? I::Contrast : I::Saturate);
    if (grid == 0 && hue_grid_kind == 1) {
        items.push_back(I::Rotate);
    }
    return items;
}

void PointFilters::set_only_selected(bool value) {
    only_selected = value;
    // Clearing a filter leaves the other as it was, so both can end up off.
    if (value) {
        only_pinned = false;
    }
}

void PointFilters::set_only_pinned(bool value) {
    only_pinned = value;
    if (value) {
        only_selected = false;
    }
}

float RotateOptions::step(float to) {
    // With 0.2 applied, a slider moved to 0.5 returns 0.3, and moving it back to 0.4 then returns
    // -0.1. The rotations handed out always add up to the slider's angle.
    const float delta = to - applied;
    angle = to;
    applied = to;
    return delta;
}

void RotateOptions::reset() {
    // Only the stored angles are cleared; the filter settings are kept.
    angle = 0.0f;
    applied = 0.0f;
}

GridToolState& grid_tool_state() {
    // The editor runs on one thread at a time; the tools keep their settings between runs.
    static GridToolState state;
    return state;
}

// Rounds to the nearest step, halves away from zero: a gain of 0.25 shows as 250 and reads back as
// 0.25.
int gain_to_thousandths(float gain) { return static_cast<int>(std::lround(static_cast<double>(gain) * 1000.0)); }

float thousandths_to_gain(int thousandths) { return static_cast<float>(thousandths) / 1000.0f; }

// Turns to whole degrees: 0.125 turns shows as 45, and 45 reads back as 0.125.
int angle_shift_to_degrees(float turns) { return static_cast<int>(std::lround(static_cast<double>(turns) * 360.0)); }

float degrees_to_angle_shift(int degrees) { return static_cast<float>(degrees) / 360.0f; }

std::vector<std::string> oversized_grids(RemapData& data) {
    std::vector<std::string> lines;
    // The lock is held for the whole walk, so the five sizes are read from one consistent grade.
    std::lock_guard lock(data.m_mutex);
    const WarpBase* grids[5] = {data.m_warp.get(), data.m_cl1_warp.get(), data.m_cl2_warp.get(),
                                data.m_hl1_warp.get(), data.m_hl2_warp.get()};
    for (int i = 0; i < 5; ++i) {
        if (grids[i] == nullptr) {
            continue;
        }
        int a = 0, b = 0;
        // Lines come out in grid order from main to hl2. Missing grids are skipped, and grids
        // whose strings fit add no line.
        grids[i]->get_size(a, b);
        const WarpType type = grids[i]->get_type();
        const std::size_t length = warp_string_length(type, a, b);
        if (warp_string_fits_slot(length)) {
            continue;
        }
        // A circular grid's two counts are reported as rings and spokes, every other grid's as
        // cells.
        const std::string size = type == WarpType::Circular ? fmt::format("{} rings x {} spokes", a, b)
                                                            : fmt::format("{} x {} cells", a, b);
        lines.push_back(fmt::format("The {} grid ({}) is too large to be stored: it needs {} characters, the "
                                    "filter keeps {}. Change its size before applying.",
                                    grid_name(i), size, length, warp_slot_text_max));
    }
    return lines;
}

} // namespace zem
