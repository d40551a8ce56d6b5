// Grid tools of the grid panel: grid type, grid size, the context menu and the tool popups.
// Everything is drawn in the panel window's ID scope, where the right click on the grid opens
// "GridRightClickPopup" too.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "resources/fonts/icons.h"
#include "src/editor/grid_geometry.h"
#include "src/editor/grid_tools.h"
#include "src/editor/ui_manager.h"
#include "src/editor/widgets.h"
#include "src/surface_warp.h"

namespace zem {

namespace {

// Popup titles. Each string is the ID that both OpenPopup and the matching BeginPopup or
// BeginPopupModal hash in the panel window's ID scope, so both calls must use the same constant in
// the same scope. The part after "##" is left out of the shown title.
constexpr const char* k_copy_from_circle = "Copy From Circle";
constexpr const char* k_copy_from_rect = "Copy From Rect";
constexpr const char* k_change_grid_size = "Change Grid Size";
constexpr const char* k_context_popup = "GridRightClickPopup";
constexpr const char* k_smooth_popup = "Smooth##DrawSmoothPopup";
constexpr const char* k_saturate_popup = "Saturate##DrawSaturatePopup";
constexpr const char* k_contrast_popup = "Contrast##DrawContrastPopup";
constexpr const char* k_rotate_popup = "Rotate##DrawRotatePopup";

// Indices of m_popup_open_flags and m_tool_requests.
enum PopupFlag { flag_context = 0, flag_saturate = 1, flag_contrast = 2, flag_smooth = 3, flag_rotate = 4, flag_size = 5 };
// Indices into m_tool_requests. The order in which requested popups open comes from the requests
// table in draw_grid_context_popup, not from these values.
enum ToolRequest { request_rotate = 0, request_smooth = 1, request_contrast = 2, request_saturate = 3 };

// Shows the text as a tooltip for the item submitted last. Passing it through "%s" keeps any '%'
// in the text from being read as a format directive.
void tooltip(const char* text) {
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("%s", text);
    }
}

// The tool popups leave the editor behind them undimmed; the other modals dim it. The dim
// colour is applied when the frame is rendered, so it is chosen for the whole frame.
void choose_modal_dim(bool tool_popup_open) {
    // The style's own dim alpha, remembered across frames. It is negative until the first call.
    static float default_alpha = -1.0f;
    ImVec4& dim = ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg];
    // The alpha is captured on the first call and again whenever no tool popup is open and the
    // style's alpha is above zero. A style change made elsewhere is therefore picked up, but the 0
    // written below during a tool popup is never taken as the default. Example: the style alpha is
    // 0.35 and a tool popup opens, so 0 is written; on the frame it closes dim.w is 0, so 0.35 is
    // kept and restored.
    if (default_alpha < 0.0f || (!tool_popup_open && dim.w > 0.0f)) {
        default_alpha = dim.w;
    }
    dim.w = tool_popup_open ? 0.0f : default_alpha;
}

// One row per strength popup: its title, the tool whose options it edits, the slot of
// m_popup_open_flags it sets, and the slider range. It also holds the link checkbox's label and
// when that box appears, the history label pushed on Save, and whether Cancel reverts history
// before or after closing.
struct StrengthPopup {
    const char* title;
    GridTool tool;
    int flag;
    int min;
    int max;
    const char* link_label;
    bool link_always;  // shown and passed on every grid
    const char* history_label;
    bool revert_before_close;
};

// Indexed by the GridTool value that draw_strength_popup receives, so the rows must stay in the
// order of the values passed by draw_smooth_popup, draw_saturate_popup and draw_contrast_popup.
// Only Contrast shows its link box on every grid and reverts after closing.
const StrengthPopup k_strength_popups[3] = {
    {k_smooth_popup, GridTool::Smooth, flag_smooth, 0, 100, "Link LUMA Grids", false, "Smooth points", true},
    {k_saturate_popup, GridTool::Saturate, flag_saturate, -100, 100, "Link LUMA grids", false, "Saturate points", true},
    {k_contrast_popup, GridTool::Contrast, flag_contrast, -100, 100, "Link LUMA grids", true, "Adjust contrast", false},
};

// Returns a tool's persistent options from grid_tool_state, so values set in one opening of a
// popup are still there at the next.
ToolOptions& options_of(GridTool tool) {
    GridToolState& st = grid_tool_state();
    switch (tool) {
    case GridTool::Saturate: return st.saturate;
    case GridTool::Contrast: return st.contrast;
    // Smooth, and any value outside the three cases, falls through to the smooth options.
    case GridTool::Smooth: break;
    }
    return st.smooth;
}

// One size for a popup's row of buttons, grown where a label would not fit: the sizes given
// in scaled pixels shrink with the UI scale, the text does not.
ImVec2 popup_button_size(ImVec2 size, std::initializer_list<const char*> labels) {
    // Each label's fit is applied to the size left by the labels before it, so one result serves
    // the whole row and the buttons stay equal.
    for (const char* label : labels) {
        size = fitted_button_size(label, size);
    }
    return size;
}

} // namespace

// Draws the grid-type switch (page 0 only), the resize button and the option icons, then the
// popups they open. Returns true when a popup changed the grade this frame.
bool UiManager::draw_grid_tools(float side, int draw_mode) {
    const float s = ui_scale();
    // Cleared each frame. Every popup that begins this frame sets its slot again, so the flags
    // hold only the popups shown now; draw_color_info reads them through picker_hidden_by_popups.
    m_popup_open_flags = {};
    // Decided from the popups open now, before any of them is drawn, because the dim colour
    // applies to the whole frame.
    choose_modal_dim(ImGui::IsPopupOpen(k_smooth_popup) || ImGui::IsPopupOpen(k_saturate_popup) ||
                     ImGui::IsPopupOpen(k_contrast_popup) || ImGui::IsPopupOpen(k_rotate_popup));
    const ImVec2 button(row_button_side(side), row_button_side(side));
    // The next item of the panel's button row: `x` from the panel's left edge, or `spacing`
    // after the item before where that reaches further, so that no two overlap at any UI
    // scale; an item that would run past the panel starts a new row.
    auto next_on_row = [side](float x, float spacing, float width) {
        // A spacing of -1 takes the style's default item spacing.
        ImGui::SameLine(0.0f, spacing);
        // Example: side 300, x 270, cursor at 285, width 20. Since 285 + 20 > 300, the icon moves
        // to a new row and then starts at x 270.
        if (std::max(x, ImGui::GetCursorPosX()) + width > side) {
            ImGui::NewLine();
        }
        ImGui::SetCursorPosX(std::max(x, ImGui::GetCursorPosX()));
    };
    // The page buttons end the row so far; the tools follow 20 pixels on.
    next_on_row(0.0f, 20.0f, button.x);
    // Only page 0 offers switching the kind of grid.
    if (m_grid_mode == 0) {
        // When m_hue_grid_kind is 1, the button opens the modal whose answers call
        // m_set_rectangular_hue_grid; otherwise it opens the one that calls
        // m_set_circular_hue_grid.
        if (m_hue_grid_kind == 1) {
            if (ImGui::Button(format_temp("{}##rect_warp_create", ICON_FA_TH), button)) {
                ImGui::OpenPopup(k_copy_from_circle);
            }
            track_item("rect_warp_create");
            tooltip("Switch to rectangular grid");
        } else {
            if (ImGui::Button(format_temp("{}##circle_warp_create", ICON_FA_CIRCLE), button)) {
                ImGui::OpenPopup(k_copy_from_rect);
            }
            track_item("circle_warp_create");
            tooltip("Switch to circular grid");
        }
        next_on_row(0.0f, -1.0f, button.x);
    }
    if (ImGui::Button(format_temp("{}##resize_warp", ICON_FA_EXPAND_ARROWS_ALT), button)) {
        ImGui::OpenPopup(k_change_grid_size);
    }
    track_item("resize_warp");
    tooltip("Change the grid size");

    // Option icons, placed from the panel window's left edge over the grid they serve.
    const float shift = draw_mode == static_cast<int>(DrawMode::BackendGridWindow) ? 7.0f * s : 0.0f;
    // The left icon sits a little left of the panel's centre and the right one 30 scaled pixels
    // short of its right edge. Example: side 400 at scale 1 gives left 174.5 and right 370, each 7
    // more in BackendGridWindow mode.
    const float left = (side - 31.0f * s) / 2.0f - 10.0f * s + shift;
    const float right = side - 30.0f * s + shift;
    std::vector<std::pair<int, float>> icons;
    // Pairs of grid index and x: page 0 has grid 0 only, page 1 grids 1 and 2, and any other page
    // grids 3 and 4. selected_count and grid_name take the same indices.
    if (m_grid_mode == 0) {
        icons = {{0, right}};
    } else if (m_grid_mode == 1) {
        icons = {{1, left}, {2, right}};
    } else {
        icons = {{3, left}, {4, right}};
    }
    // The icon is plain text, so its width is measured for the row-wrap test.
    const float icon_width = ImGui::CalcTextSize(ICON_FA_BARS).x;
    for (const auto& [grid, x] : icons) {
        next_on_row(x, -1.0f, icon_width);
        ImGui::TextUnformatted(ICON_FA_BARS);
        track_item("grid_options_" + std::to_string(grid));
        // A left click on the icon sets the grid the context menu serves before the menu opens.
        // open_grid_context_menu does the same for a right click, taking the grid under the mouse.
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
            m_popup_grid = grid;
            ImGui::OpenPopup(k_context_popup);
        }
        tooltip("Show additional options...");
    }

    // The popups are drawn after the buttons in the same ID scope, so the OpenPopup calls above
    // find them. The confirm modals exist only on page 0.
    bool changed = false;
    if (m_grid_mode == 0) {
        changed |= draw_grid_type_confirm();
    }
    changed |= draw_change_grid_size_popup();
    changed |= draw_grid_context_popup();
    return changed;
}

// Two confirm modals, one per kind of grid. Yes and No both switch the grid, passing whether to
// copy the colour mappings, and push a history entry; Cancel reverts history. Any of the three
// buttons makes it return true.
bool UiManager::draw_grid_type_confirm() {
    const float s = ui_scale();
    bool changed = false;
    struct Confirm {
        const char* title;
        std::function<void(bool)>* member;
        const char* label;
    };
    // The member pointers point at this object's callbacks, so the modal calls whatever callback
    // is set at click time.
    const Confirm confirms[2] = {{k_copy_from_circle, &m_set_rectangular_hue_grid, "Change grid type to Square"},
                                 {k_copy_from_rect, &m_set_circular_hue_grid, "Change grid type to Circle"}};
    for (const Confirm& c : confirms) {
        // Called before BeginPopupModal, while the window can still be moved for this frame.
        keep_popup_inside(c.title);
        if (!ImGui::BeginPopupModal(c.title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            continue;
        }
        ImGui::TextUnformatted("Do you want to copy the color mappings from the current grid?\n\n");
        ImGui::Separator();
        const ImVec2 size = popup_button_size(ImVec2(80.0f * s, 0.0f), {"Yes", "No", "Cancel"});
        // Draws Yes, then No on the same line; the loop variable is the value passed to the
        // callback.
        for (const bool copy : {true, false}) {
            if (!copy) {
                ImGui::SameLine();
            }
            const char* label = copy ? "Yes" : "No";
            if (ImGui::Button(label, size)) {
                ImGui::CloseCurrentPopup();
                // A callback that is not set still closes the modal and reports a change.
                if (*c.member) {
                    (*c.member)(copy);
                    if (m_push_history) {
                        m_push_history(c.label);
                    }
                }
                changed = true;
            }
            track_item(label);
        }
        ImGui::SameLine();
        // Cancel takes back edits made since the last history entry by reverting history.
        if (ImGui::Button("Cancel", size)) {
            ImGui::CloseCurrentPopup();
            if (m_revert_history) {
                m_revert_history();
            }
            changed = true;
        }
        track_item("Cancel");
        ImGui::EndPopup();
    }
    return changed;
}

// Modal for picking a new square grid size from offered_grid_sizes. Resize calls
// m_change_grid_size with the chosen cell count on both axes and the copy choice, then pushes
// history. Only Resize makes it return true.
bool UiManager::draw_change_grid_size_popup() {
    const float s = ui_scale();
    keep_popup_inside(k_change_grid_size);
    if (!ImGui::BeginPopupModal(k_change_grid_size, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        return false;
    }
    // Marks this modal as open for this frame; the flags are cleared in draw_grid_tools.
    m_popup_open_flags[flag_size] = true;
    GridToolState& st = grid_tool_state();
    bool changed = false;
    ImGui::Text("Change the size of the %s grid:", m_grid_mode == 0 ? "HUE" : "LUMA");
    // Both stay 0 when m_get_grid_size is not set; only the height goes to offered_grid_sizes.
    unsigned w = 0, h = 0;
    if (m_get_grid_size) {
        m_get_grid_size(w, h);
    }
    // The list depends on the page, the grid kind and the current height, so it can change between
    // openings; hence the clamp of the stored choice next.
    const auto entries = offered_grid_sizes(static_cast<int>(m_grid_mode), m_hue_grid_kind, h);
    // Example: with five entries, a stored choice of 7 becomes 4 and a negative choice becomes 0.
    st.size_choice = std::clamp(st.size_choice, 0, static_cast<int>(entries.size()) - 1);
    constexpr const char* no_action = "a recorded action cannot hold this grid";
    if (!entries.empty()) {
        // The combo shows the chosen entry's label. Entries that a recorded action cannot hold can
        // still be chosen, but they carry a disabled note both in the list and under the combo.
        const bool open = ImGui::BeginCombo("##new_grid_size", entries[st.size_choice].label.c_str());
        track_item("new_grid_size");
        if (open) {
            for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
                const bool chosen = i == st.size_choice;
                // The index is pushed so that each Selectable gets a unique ID even if two labels
                // are the same.
                ImGui::PushID(i);
                if (ImGui::Selectable(entries[i].label.c_str(), chosen)) {
                    st.size_choice = i;
                }
                track_item(entries[i].label);
                if (!entries[i].fits_action) {
                    ImGui::SameLine();
                    ImGui::TextDisabled("%s", no_action);
                }
                if (chosen) {
                    ImGui::SetItemDefaultFocus();
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        if (!entries[st.size_choice].fits_action) {
            ImGui::TextDisabled("%s", no_action);
        }
    }
    ImGui::Checkbox("Copy the mappings", &st.copy_mappings);
    track_item("Copy the mappings");
    ImGui::TextUnformatted("");
    ImGui::Separator();
    // Starts at 120 by 20 scaled pixels and grows where "Resize" or "Cancel" would not fit.
    const ImVec2 size = popup_button_size(ImVec2(120.0f * s, 20.0f * s), {"Resize", "Cancel"});
    if (ImGui::Button("Resize", size)) {
        ImGui::CloseCurrentPopup();
        // With no entries or no callback, Resize only closes the modal.
        if (m_change_grid_size && !entries.empty()) {
            // The entry's cell count goes to both width and height.
            const int n = entries[st.size_choice].cells;
            m_change_grid_size(n, n, st.copy_mappings);
            if (m_push_history) {
                m_push_history("Change Grid Size");
            }
        }
        changed = true;
    }
    track_item("Resize");
    ImGui::SameLine();
    // Cancel reverts history and closes without reporting a change.
    if (ImGui::Button("Cancel", size)) {
        if (m_revert_history) {
            m_revert_history();
        }
        ImGui::CloseCurrentPopup();
    }
    track_item("Cancel");
    ImGui::EndPopup();
    return changed;
}

// Handles a right click on the grid: it picks the grid under the mouse from the page's geometry
// and opens the context menu in the current ID scope. That scope must be the panel window's so
// that draw_grid_context_popup finds the menu.
void UiManager::open_grid_context_menu() {
    m_popup_grid = grid_at(m_grid_mode, GridGeometry{m_grid_origin, m_grid_size}, m_mouse_position);
    ImGui::OpenPopup(k_context_popup);
}

// Number of selected points for a grid index as used in draw_grid_tools. Grid 0 asks
// m_get_selected_count, and grids 1 to 4 count their warp's selection. An unset getter, a null
// warp or any other index gives 0.
unsigned UiManager::selected_count(int grid) const {
    const WarpBase* warp = nullptr;
    switch (grid) {
    case 0: return m_get_selected_count ? m_get_selected_count() : 0u;
    case 1: warp = m_get_cl1_warp ? m_get_cl1_warp() : nullptr; break;
    case 2: warp = m_get_cl2_warp ? m_get_cl2_warp() : nullptr; break;
    case 3: warp = m_get_hl1_warp ? m_get_hl1_warp() : nullptr; break;
    case 4: warp = m_get_hl2_warp ? m_get_hl2_warp() : nullptr; break;
    default: break;
    }
    return warp != nullptr ? static_cast<unsigned>(warp->get_selection().size()) : 0u;
}

// Draws the context menu of m_popup_grid, then opens any tool popup a menu entry requested and
// draws all four tool popups. Returns true when a reset, a pin or a tool popup changed the grade.
bool UiManager::draw_grid_context_popup() {
    bool changed = false;
    if (ImGui::BeginPopup(k_context_popup)) {
        m_popup_open_flags[flag_context] = true;
        // The menu only ever serves a grid that is on screen.
        if (page_of_grid(m_popup_grid) != m_grid_mode) {
            // Example: the menu was opened for grid 3 and then the page changed to 1; the menu now
            // serves the first grid of page 1.
            m_popup_grid = first_grid_of_page(m_grid_mode);
        }
        // The warp type and selection count are taken once, so every entry this frame acts on the
        // same grid.
        const WarpType type = grid_to_warp_type(m_popup_grid);
        const unsigned selected = selected_count(m_popup_grid);
        const char* heading = format_temp("{} grid", grid_name(m_popup_grid));
        ImGui::TextDisabled("%s", heading);
        track_item(heading);
        ImGui::Separator();
        // A menu entry; true when chosen.
        auto item = [this](const char* format, const char* icon) {
            const char* label = format_temp(format, icon);
            const bool chosen = ImGui::MenuItem(label);
            track_item(label);
            return chosen;
        };
        // Calls a reset-style callback with the menu's warp type and pushes history under the
        // given label. The frame reports a change even when the callback is not set.
        auto reset = [&](const std::function<void(WarpType)>& member, const char* history) {
            if (member) {
                member(type);
                if (m_push_history) {
                    m_push_history(history);
                }
            }
            changed = true;
        };
        // context_menu_items decides from the grid, the grid kind and the selection count which
        // entries appear and in what order, e.g. the singular or plural reset of selected points.
        for (const ContextItem entry : context_menu_items(m_popup_grid, m_hue_grid_kind, selected)) {
            switch (entry) {
            case ContextItem::ResetGrid:
                if (item("{} Reset grid", ICON_FA_TRASH)) {
                    reset(m_reset_grid, "Reset grid");
                }
                break;
            case ContextItem::ResetSelectedPoint:
                if (item("{} Reset selected point", ICON_FA_BAN)) {
                    reset(m_reset_selection, "Reset selected point");
                }
                break;
            case ContextItem::ResetSelectedPoints:
                if (item("{} Reset selected points", ICON_FA_BAN)) {
                    reset(m_reset_selection, "Reset selected points");
                }
                break;
            case ContextItem::Separator: ImGui::Separator(); break;
            // Selection entries call their callbacks without pushing history or reporting a
            // change.
            case ContextItem::SelectAll:
                if (item("{} Select All", ICON_FA_HAND_POINTER) && m_select_all) {
                    m_select_all(type);
                }
                break;
            case ContextItem::SelectNone:
                if (item("{} Select None", ICON_FA_CIRCLE) && m_select_none) {
                    m_select_none(type);
                }
                break;
            case ContextItem::InvertSelection:
                if (item("{} Invert Selection", ICON_FA_RANDOM) && m_invert_selection) {
                    m_invert_selection(type);
                }
                break;
            case ContextItem::PinAllPoints:
                if (item("{} Pin All Points", ICON_FA_MAP_PIN)) {
                    reset(m_pin_all_points, "Pin All Points");
                }
                break;
            // Tool entries only record a request; the popup is opened after EndPopup below.
            case ContextItem::Smooth:
                if (item("{} Smooth points", ICON_FA_ARROWS_ALT)) {
                    m_tool_requests[request_smooth] = true;
                }
                break;
            case ContextItem::Contrast:
                if (item("{} Adjust Contrast", ICON_FA_ADJUST)) {
                    m_tool_requests[request_contrast] = true;
                }
                break;
            case ContextItem::Saturate:
                if (item("{} Saturate points", ICON_FA_PAINT_BRUSH)) {
                    m_tool_requests[request_saturate] = true;
                }
                break;
            case ContextItem::Rotate:
                if (item("{} Rotate points", ICON_FA_SYNC)) {
                    m_tool_requests[request_rotate] = true;
                }
                break;
            }
        }
        ImGui::EndPopup();
    }
    // Popups are opened outside the context menu, so each tool modal's ID is made in the same
    // scope where the modal is begun. A request is cleared once honoured, so one click opens its
    // popup once.
    const std::pair<int, const char*> requests[4] = {{request_contrast, k_contrast_popup},
                                                     {request_saturate, k_saturate_popup},
                                                     {request_smooth, k_smooth_popup},
                                                     {request_rotate, k_rotate_popup}};
    for (const auto& [request, title] : requests) {
        if (m_tool_requests[static_cast<std::size_t>(request)]) {
            ImGui::OpenPopup(title);
            m_tool_requests[static_cast<std::size_t>(request)] = false;
        }
    }
    // Each draw returns false at once unless its popup is open.
    changed |= draw_contrast_popup();
    changed |= draw_saturate_popup();
    changed |= draw_smooth_popup();
    changed |= draw_rotate_popup();
    return changed;
}

// The GridTool value selects the row of k_strength_popups to draw.
bool UiManager::draw_smooth_popup() { return draw_strength_popup(static_cast<int>(GridTool::Smooth)); }
bool UiManager::draw_saturate_popup() { return draw_strength_popup(static_cast<int>(GridTool::Saturate)); }
bool UiManager::draw_contrast_popup() { return draw_strength_popup(static_cast<int>(GridTool::Contrast)); }

namespace {

// The point filters of a tool popup.
void point_filters(PointFilters& o, const std::function<void(std::string_view)>& track) {
    // The checkbox edits a copy, and only a change reaches the setter, so set_only_selected and
    // set_only_pinned run once per click.
    bool selected = o.only_selected;
    if (ImGui::Checkbox("Only selected points", &selected)) {
        o.set_only_selected(selected);
    }
    track("Only selected points");
    tooltip("Apply the changes to the selected points");
    bool pinned = o.only_pinned;
    if (ImGui::Checkbox("Only pinned points", &pinned)) {
        o.set_only_pinned(pinned);
    }
    track("Only pinned points");
    tooltip("Apply the changes to the pinned points");
}

} // namespace

// Modal with point filters, an optional link checkbox and a strength slider. Each slider change
// applies the tool at the new strength through m_smooth, m_saturate or m_contrast. Save pushes
// history and Cancel reverts it; both close the modal and zero the strength, so the next opening
// starts at 0.
bool UiManager::draw_strength_popup(int which) {
    const StrengthPopup& p = k_strength_popups[which];
    keep_popup_inside(p.title);
    if (!ImGui::BeginPopupModal(p.title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        return false;
    }
    // Sets this popup's own slot, taken from its table row.
    m_popup_open_flags[static_cast<std::size_t>(p.flag)] = true;
    const float s = ui_scale();
    ToolOptions& o = options_of(p.tool);
    bool changed = false;
    auto track = [this](std::string_view label) { track_item(label); };
    point_filters(o, track);
    // Grid indices 1 to 4 are the LUMA grids of the pages other than 0.
    const bool luma_grid = m_popup_grid >= 1 && m_popup_grid <= 4;
    if (p.link_always || luma_grid) {
        ImGui::Checkbox(p.link_label, &o.link);
        track_item(p.link_label);
    }
    // The stored link choice is passed only where its checkbox is shown. Elsewhere link is false,
    // even if o.link is still set from an earlier opening.
    const bool link = (p.link_always || luma_grid) && o.link;
    // The slider range comes from the row: Smooth 0 to 100, the other two -100 to 100. The call is
    // made on every change while dragging, with the warp type of the menu's grid.
    if (slider_int("Strength", &o.strength, p.min, p.max, "%d")) {
        const std::function<void(WarpType, int, bool, bool, bool)>& member =
            p.tool == GridTool::Smooth ? m_smooth : (p.tool == GridTool::Saturate ? m_saturate : m_contrast);
        if (member) {
            member(grid_to_warp_type(m_popup_grid), o.strength, link, o.only_selected, o.only_pinned);
        }
        changed = true;
    }
    track_item("Strength");
    ImGui::Separator();
    const ImVec2 size = popup_button_size(ImVec2(120.0f * s, 20.0f * s), {"Save", "Cancel"});
    if (ImGui::Button("Save", size)) {
        ImGui::CloseCurrentPopup();
        // Zeroed after the result was applied, so the slider reopens at 0. Save reports no change
        // because the grade already changed while dragging.
        o.strength = 0;
        if (m_push_history) {
            m_push_history(p.history_label);
        }
    }
    track_item("Save");
    ImGui::SameLine();
    if (ImGui::Button("Cancel", size)) {
        // Smooth and Saturate revert history before the modal closes, Contrast after; either way
        // the revert happens within this frame.
        if (p.revert_before_close && m_revert_history) {
            m_revert_history();
        }
        ImGui::CloseCurrentPopup();
        if (!p.revert_before_close && m_revert_history) {
            m_revert_history();
        }
        o.strength = 0;
        // Cancel reports a change because reverting history altered the grade.
        changed = true;
    }
    track_item("Cancel");
    ImGui::EndPopup();
    return changed;
}

// Modal with point filters and a rotation slider. Each change calls m_rotate_grid with the value
// r.step returns for the new angle. Save pushes history, Cancel reverts it, and both reset the
// rotate state.
bool UiManager::draw_rotate_popup() {
    // The person may size this popup, never below what its content needs at this UI scale.
    ImGuiWindow* popup = ImGui::IsPopupOpen(k_rotate_popup) ? ImGui::FindWindowByName(k_rotate_popup) : nullptr;
    // FindWindowByName can return the window from an earlier opening; a hidden window has no
    // content size to fit.
    if (popup != nullptr && !popup->Hidden) {
        // The least size is the popup's auto-fit size; the most is unbounded.
        ImGui::SetNextWindowSizeConstraints(ImGui::CalcWindowNextAutoFitSize(popup), ImVec2(FLT_MAX, FLT_MAX));
    }
    keep_popup_inside(k_rotate_popup);
    // Opened without AlwaysAutoResize, so it can be resized within the constraints above.
    if (!ImGui::BeginPopupModal(k_rotate_popup, nullptr, ImGuiWindowFlags_None)) {
        return false;
    }
    m_popup_open_flags[flag_rotate] = true;
    const float s = ui_scale();
    RotateOptions& r = grid_tool_state().rotate;
    bool changed = false;
    auto track = [this](std::string_view label) { track_item(label); };
    point_filters(r, track);
    // The slider and its label span the buttons' row: a width taken from the popup's own
    // would cut the label in a narrow popup.
    const ImVec2 size = popup_button_size(ImVec2(120.0f * s, 20.0f * s), {"Save", "Cancel"});
    const ImGuiStyle& style = ImGui::GetStyle();
    // Width of the slider's label plus the gap before it. It is subtracted so that the slider and
    // its label together span the two buttons.
    const float label = ImGui::CalcTextSize("Grid rotation").x + style.ItemInnerSpacing.x;
    // Example: buttons 120 wide, item spacing 8 and label 94 give 2 × 120 + 8 − 94 = 154. The
    // floor keeps room for the widest value text, "-180 deg", inside the frame.
    ImGui::SetNextItemWidth(std::max(2.0f * size.x + style.ItemSpacing.x - label, ImGui::CalcTextSize("-180 deg").x +
                                                                                      2.0f * style.FramePadding.x));
    if (slider_angle("Grid rotation", &r.angle, -180.0f, 180.0f, "%.0f deg")) {
        // The rotation callback gets r.step's result for the new angle, not the slider's angle
        // itself.
        const float delta = r.step(r.angle);
        if (m_rotate_grid) {
            m_rotate_grid(delta, r.only_selected, r.only_pinned);
        }
        changed = true;
    }
    track_item("Grid rotation");
    ImGui::Separator();
    if (ImGui::Button("Save", size)) {
        ImGui::CloseCurrentPopup();
        r.reset();
        if (m_push_history) {
            m_push_history("Rotate points");
        }
    }
    track_item("Save");
    ImGui::SameLine();
    // Cancel closes the modal, then reverts history and reports the change that revert makes.
    if (ImGui::Button("Cancel", size)) {
        ImGui::CloseCurrentPopup();
        if (m_revert_history) {
            m_revert_history();
        }
        r.reset();
        changed = true;
    }
    track_item("Cancel");
    ImGui::EndPopup();
    return changed;
}

} // namespace zem
