// The Adjust panel: bypass switches, the colour model's saturation smoothing and hue shift,
// the colour distribution graphs and the colour space; inline below the grids or in a window
// of its own. The smoothing and the hue shift live twice, in the UI's colour transform (the
// grid views) and in the grade's record (preview, filter and write-back): both are set.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "resources/fonts/icons.h"
#include "src/config/config.h"
#include "src/editor/grid_tools.h"
#include "src/editor/ui_manager.h"
#include "src/editor/widgets.h"

namespace zem {

namespace {

constexpr const char* k_color_spaces[9] = {"HSV", "HSV LOG", "HSV LOG2", "HSP", "HSP LOG",
                                           "HSP LOG2", "HSL", "HSL LOG", "HSL LOG2"};

// A double click on the hovered item. The slider under it lets go, so that the press held
// after the click does not move the value away from the one the double click sets.
bool double_clicked_hovered() {
    if (!ImGui::IsItemHovered() || !ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        return false;
    }
    if (ImGui::IsItemActive()) {
        ImGui::ClearActiveID();
    }
    return true;
}

} // namespace

bool UiManager::draw_adjust_window(bool with_buttons) {
    const float s = ui_scale();
    const bool inline_panel = !m_adjustments_floating;
    bool changed = false;
    if (inline_panel) {
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // A size of 0 or less would mean "the rest of the panel" to the GUI library.
        ImGui::BeginChild("AdjustChild", ImVec2(std::clamp(avail.x, 1.0f, 400.0f), std::clamp(avail.y, 1.0f, 300.0f)));
        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();
    }

    // Bypass row: the label on the checkboxes' text line (their frame's padding lower), which
    // keeps its height at every UI scale.
    const float row_y = ImGui::GetCursorPosY();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(format_temp("{} Bypass: ", ICON_FA_WINDOW_CLOSE));
    track_item("Bypass:");
    struct Bypass {
        const char* label;
        bool* flag;
        std::function<void(bool)>* member;
    };
    const Bypass bypasses[3] = {{"Hue/Sat", &m_bypass_hue_sat_flag, &m_bypass_hue_sat},
                                {"Lum/Sat", &m_bypass_lum_sat_flag, &m_bypass_lum_sat},
                                {"Hue/Lum", &m_bypass_hue_lum_flag, &m_bypass_hue_lum}};
    const unsigned mask = m_get_enable_mask ? m_get_enable_mask() : 31u;  // without a grade: every grid
    for (std::size_t i = 0; i < 3; ++i) {
        const Bypass& b = bypasses[i];
        ImGui::SameLine();
        ImGui::SetCursorPosY(row_y);
        // A click on a mixed box bypasses the whole pair, the next one applies it again.
        const bool mixed = bypass_box_mixed(mask, i);
        ImGui::PushItemFlag(ImGuiItemFlags_MixedValue, mixed);
        if (ImGui::Checkbox(b.label, b.flag)) {
            if (*b.member) {
                (*b.member)(*b.flag);
            }
            changed = true;
        }
        ImGui::PopItemFlag();
        track_item(b.label);
        if (mixed && ImGui::IsItemHovered()) {
            const unsigned first_grid = bypass_box_bits[i] & (0u - bypass_box_bits[i]);  // the lower bit
            const bool first_on = (mask & first_grid) != 0;
            ImGui::SetTooltip("Only the %s %s grid applies; the %s is bypassed.", first_on ? "first" : "second",
                              b.label, first_on ? "second" : "first");
        }
    }

    // Saturation smoothing and hue shift: the transform and the grade's record together.
    const auto& transform = color_transform_or_default();
    bool smooth = transform.m_smooth_saturation;
    const float shift = transform.m_angle_shift;
    const char* smooth_label = format_temp("{} Tone down saturation", ICON_FA_PAINT_ROLLER);
    if (ImGui::Checkbox(smooth_label, &smooth)) {
        set_color_transform_options(smooth, shift);
        if (m_set_smooth_saturation) {
            m_set_smooth_saturation(smooth);
        }
        changed = true;
    }
    track_item(smooth_label);

    auto set_shift = [this](float turns) {
        set_color_transform_options(color_transform_or_default().m_smooth_saturation, turns);
        if (m_set_angle_shift) {
            m_set_angle_shift(turns);
        }
    };
    int degrees = angle_shift_to_degrees(shift);
    const char* shift_label = format_temp("{} Hue shift", ICON_FA_REDO);
    if (slider_int(shift_label, &degrees, 0, 359, "%d")) {
        set_shift(degrees_to_angle_shift(degrees));
        changed = true;
    }
    track_item(shift_label);
    if (double_clicked_hovered()) {
        set_shift(get_zem_config(false).angle_shift);
        changed = true;
    } else if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("Double-click to reset Hue Shift to the default value (configurable in the settings).");
    }

    const char* picker_label = format_temp("{} Show ColorPicker", ICON_FA_EYE_DROPPER);
    ImGui::Checkbox(picker_label, &m_show_color_picker);
    track_item(picker_label);

    const char* dist_label = format_temp("{} Color distribution", ICON_FA_CHART_AREA);
    if (ImGui::Checkbox(dist_label, &m_show_color_distribution_flag) && m_show_color_distribution) {
        m_show_color_distribution(m_show_color_distribution_flag);
    }
    track_item(dist_label);
    if (m_show_color_distribution_flag) {
        const char* gain_label = format_temp("{} Gain", ICON_FA_EXPAND_ALT);
        if (slider_int(gain_label, &m_colordist_gain, 0, static_cast<int>(k_colordist_gain_max), "%d") && m_set_vectorscope_gain) {
            m_set_vectorscope_gain(thousandths_to_gain(m_colordist_gain));
        }
        track_item(gain_label);
        if (double_clicked_hovered()) {
            m_colordist_gain = 0;
            if (m_set_vectorscope_gain) {
                m_set_vectorscope_gain(0.0f);
            }
        }
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("Color Distribution Graph (Vectorscope) gain.\nDouble click to reset.");
        }
    }

    int space = static_cast<int>(color_transform_or_default().get_color_space());
    const char* space_label = format_temp("{} Color space", ICON_FA_PALETTE);
    if (ImGui::Combo(space_label, &space, k_color_spaces, 9)) {
        set_color_space(space);
        changed = true;
    }
    track_item(space_label);
    if (double_clicked_hovered()) {
        set_color_space(3);
        changed = true;
    }
    if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("Double click to set the default.");
    }

    if (m_old_button_pos) {
        const char* reset_label = format_temp("{} Reset All", ICON_FA_TRASH);
        if (ImGui::Button(reset_label, fitted_button_size(reset_label, ImVec2(200.0f * s, 20.0f * s)))) {
            ImGui::OpenPopup("Reset All");
        }
        track_item(reset_label);
        changed |= draw_adjust_reset_all();
        if (with_buttons && (!m_get_platform || m_get_platform() != PluginPlatform::P6)) {
            if (inline_panel) {
                ImGui::Spacing();
            }
            ImGui::Separator();
            if (inline_panel) {
                ImGui::Spacing();
            }
            const ImVec2 size = inline_panel ? ImVec2(180.0f * s, 30.0f * s) : ImVec2(120.0f * s, 20.0f * s);
            const char* apply_label = format_temp("{} Apply changes", ICON_FA_SAVE);
            if (ImGui::Button(apply_label, fitted_button_size(apply_label, size)) && m_apply) {
                m_apply();
            }
            track_item(apply_label);
            ImGui::SameLine();
            const char* cancel_label = format_temp("{} Cancel changes", ICON_FA_BAN);
            if (ImGui::Button(cancel_label, fitted_button_size(cancel_label, size)) && m_cancel) {
                m_cancel();
            }
            track_item(cancel_label);
        }
    }

    if (inline_panel) {
        ImGui::EndChild();
    }
    return changed;
}

bool UiManager::draw_adjust_reset_all() {
    return draw_reset_all_confirmation("This operation cannot be undone.\n\n", nullptr);
}

} // namespace zem
