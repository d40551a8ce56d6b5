#pragma once
// The rules behind the grid panel's tools, kept apart from the drawing so that they can be
// checked without a GUI: which grids a point tool changes, the grid sizes the size popup
// offers, the context menu's items, the tool popups' remembered options, the rotation
// slider's steps, and whether a grade can be stored when the editor applies it.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "src/warp_base.h"

namespace zem {

class RemapData;

// The point tools whose strength popups edit a grid live.
enum class GridTool : int { Smooth = 0, Saturate = 1, Contrast = 2 };

// The UI numbers the grids 0 main, 1 and 2 luminosity/saturation, 3 and 4 hue/luminosity;
// the callbacks take the warp type (the main warp is 0 whatever its kind).
WarpType grid_to_warp_type(int grid);
// The grid as messages name it: "HUE / SATURATION", "first LUMINOSITY / SATURATION", ...
const char* grid_name(int grid);

// The grids a point tool changes, in the order main, cl1, cl2, hl1, hl2: the grid of the type
// and, with link, the other grids the tool serves.
std::array<bool, 5> tool_grids(GridTool tool, WarpType type, bool link);

// Counts of the main grid after a kind switch from a grid of (w, h): the rectangular grid
// keeps them, the circular grid gets w / 2 + 2 rings and h spokes.
std::pair<int, int> switched_grid_size(int kind, int w, int h);
// Counts a resize to n cells per side gives a grid of `type`.
std::pair<int, int> resized_grid_size(WarpType type, int cells);

// One entry of the Change Grid Size list.
struct GridSizeEntry {
    int cells = 0;
    std::string label;        // "12 (Current size)" or "12"
    bool current = false;
    bool fits_action = true;  // a recorded action can carry the grid's warp string
};
// Whether grids of n cells per side on a page (0 main, 1 luminosity/saturation, 2
// hue/luminosity) can always be stored in a parameter slot. On the main page that holds for
// both kinds and for what a kind switch makes of them.
bool grid_size_offered(int page, int cells);
// The entries the list offers for the page, the main grid's kind and the current cells per
// side.
std::vector<GridSizeEntry> offered_grid_sizes(int page, int hue_grid_kind, unsigned current_cells);

// Items of the grid context menu.
enum class ContextItem : int {
    ResetGrid,
    ResetSelectedPoint,
    ResetSelectedPoints,
    Separator,
    SelectAll,
    SelectNone,
    InvertSelection,
    PinAllPoints,
    Smooth,
    Contrast,
    Saturate,
    Rotate,
};
// The items the menu shows for a grid, the main grid's kind and the selected point count of
// that grid.
std::vector<ContextItem> context_menu_items(int grid, int hue_grid_kind, unsigned selected_count);

// The two point filters of a tool popup; ticking one clears the other.
struct PointFilters {
    bool only_selected = false;
    bool only_pinned = true;

    void set_only_selected(bool value);
    void set_only_pinned(bool value);
};

// Options a strength popup keeps for the life of the process.
struct ToolOptions : PointFilters {
    bool link = true;
    int strength = 0;
};

// The rotation popup: the slider's angle and the angle already handed to the grid, so that
// every slider change rotates by the difference only.
struct RotateOptions : PointFilters {
    float angle = 0.0f;    // radians
    float applied = 0.0f;  // radians

    // The rotation to apply for a slider moved to `to`; it then counts as applied.
    float step(float to);
    void reset();
};

// Settings of the grid tools for the life of the process (not stored).
struct GridToolState {
    ToolOptions smooth;
    ToolOptions saturate;
    ToolOptions contrast;
    RotateOptions rotate;
    int size_choice = 0;  // index into the offered entries
    bool copy_mappings = true;
};
GridToolState& grid_tool_state();

// Float settings shown as integers, rounded to the nearest step both ways so that a value
// survives being shown and read back.
int gain_to_thousandths(float gain);
float thousandths_to_gain(int thousandths);
int angle_shift_to_degrees(float turns);
float degrees_to_angle_shift(int degrees);

// The grids of a grade whose warp strings would not fit a parameter slot, each as a line
// naming the grid; empty when the grade can be stored. Takes the grade's mutex.
std::vector<std::string> oversized_grids(RemapData& data);

} // namespace zem
