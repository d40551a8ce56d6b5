// The grid panel of the main window: page buttons, the grid area and the page sliders.
#include "src/editor/ui_manager.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "resources/fonts/icons.h"
#include "src/editor/widgets.h"

namespace zem {

namespace {

using fenk::core::utils::get_logger;

struct PageButton {
    const char* icon;
    const char* id;  // the "###" part: also the name scripted runs find the button by
    const char* tooltip;
};

constexpr PageButton page_buttons[3] = {
    {ICON_FA_PAINT_BRUSH, "HUE_SAT", "HUE / SATURATION mode"},
    {ICON_FA_CERTIFICATE, "LUM_SAT", "LUMINOSITY / SATURATION mode"},
    {ICON_FA_LIGHTBULB, "HUE_LUM", "HUE / LUMINOSITY mode"},
};

} // namespace

int slider_steps(float value, float steps_per_unit) {
    const float v = value * steps_per_unit;
    // Truncation would read a stored 53 / 400 back as 52.
    return std::isfinite(v) ? static_cast<int>(std::lround(v)) : 0;
}

bool grid_area_contains(glm::vec2 origin, float side, glm::vec2 p) {
    const float extent = side - 16.0f;
    return p.x > origin.x && p.y > origin.y && p.x < origin.x + extent && p.y < origin.y + extent;
}

float UiManager::row_button_side(float side) const {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float icons = 2.0f * ImGui::CalcTextSize(ICON_FA_BARS).x;
    const float room = (side - icons - 20.0f - 5.0f * style.ItemSpacing.x) / 5.0f;
    // Never smaller than the row's largest icon with the frame's vertical padding all round:
    // the icons keep their size at every UI scale, and the row wraps where the panel is too
    // narrow.
    float icon = 0.0f;
    for (const char* glyph : {ICON_FA_PAINT_BRUSH, ICON_FA_CERTIFICATE, ICON_FA_LIGHTBULB, ICON_FA_TH, ICON_FA_CIRCLE,
                              ICON_FA_EXPAND_ARROWS_ALT}) {
        const ImVec2 size = ImGui::CalcTextSize(glyph);
        icon = std::max({icon, size.x, size.y});
    }
    return std::max(std::min(22.0f * ui_scale(), room), icon + 2.0f * style.FramePadding.y);
}

bool UiManager::draw_grid_widget(float side, glm::vec2 mouse, int draw_mode) {
    bool changed = false;

    m_grid_child_hovered = false;
    m_grid_appearing = ImGui::IsWindowAppearing();
    if (!m_grid_appearing && m_grid_size != glm::vec2(side, side)) {
        m_grid_size = {side, side};
        if (m_set_grid_scale) {
            m_set_grid_scale(m_grid_size);
        }
        m_size_scaling = side / 750.0f;
        get_logger()->info("Size scaling: {}", m_size_scaling);
    }
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows)) {
        m_grid_hovered = true;
    }

    // Page buttons; the tools of the page follow on the same row.
    const float row_y = ImGui::GetCursorPosY();
    const float button = row_button_side(side);
    const ImVec4 pressed = ImGui::GetStyle().Colors[ImGuiCol_ButtonActive];
    for (std::uint32_t page = 0; page < 3; ++page) {
        const PageButton& b = page_buttons[page];
        if (page > 0) {
            ImGui::SameLine();
        }
        const bool current = m_grid_mode == page;
        if (current) {
            ImGui::PushStyleColor(ImGuiCol_Button, pressed);
        }
        const std::string label = std::string(b.icon) + "###" + b.id;
        if (ImGui::Button(label.c_str(), ImVec2(button, button))) {
            m_grid_mode = page;
        }
        if (current) {
            ImGui::PopStyleColor();
        }
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", b.tooltip);
        }
        m_items_current.push_back({b.id, {ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                                   {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}});
    }
    changed |= draw_grid_tools(side, draw_mode);
    // The tools may leave the row open (or draw nothing on it): the grid starts below.
    if (ImGui::GetCursorPosY() <= row_y + 0.5f) {
        ImGui::NewLine();
    }
    m_grid_row_height = ImGui::GetCursorPosY() - row_y;

    // The grid area.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    m_grid_origin = {origin.x, origin.y};
    if (m_update_grid_views) {
        ImGui::SetNextWindowBgAlpha(0.0f);
        ImGui::BeginChild("GridWidget", ImVec2(side, side), false,
                          ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        const bool hovered = ImGui::IsWindowHovered();
        if (hovered) {
            m_grid_hovered = true;
        }
        m_grid_child_hovered = hovered;
        m_update_grid_views();
        if (m_grid_mode == 1 || m_grid_mode == 2) {
            const float mid = origin.x + (side - 16.0f) / 2.0f;
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(mid - 2.0f, origin.y),
                                                      ImVec2(mid + 2.0f, origin.y + side - 16.0f),
                                                      IM_COL32(0, 0, 0, 255));
        }
        ImGui::EndChild();
    }

    // The page's hue sliders. Each edit is one history item, pushed when the edit ends, so
    // a later restore keeps it.
    auto history = [this](const char* label) {
        if (m_push_history) {
            m_push_history(label);
        }
    };
    auto reset_on_double_click = [] {
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            // The slider would follow the still-held button back to the pointer.
            ImGui::ClearActiveID();
            return true;
        }
        return false;
    };
    auto hue_slider = [&](const char* label, float& mirror, float fenk::color::color_transform::*field,
                          const std::function<void(float)>& apply, int min_steps, int max_steps, float steps_per_unit,
                          float reset_value, const char* history_label) {
        int steps = slider_steps(mirror, steps_per_unit);
        const bool moved = slider_int(label, &steps, min_steps, max_steps, "%d");
        const bool ended = ImGui::IsItemDeactivatedAfterEdit();
        const bool reset = reset_on_double_click();
        m_items_current.push_back({plain_label(label), {ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                                   {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}});
        if (moved || reset) {
            const float value = reset ? reset_value : static_cast<float>(steps) / steps_per_unit;
            mirror = value;
            if (m_color_transform) {
                (*m_color_transform).*field = value;
            }
            if (apply) {
                apply(value);
            }
            changed = true;
        }
        if (ended || reset) {
            history(history_label);
        }
    };
    if (m_grid_mode == 1) {
        hue_slider("Hue angle###CL", m_cl_hue, &fenk::color::color_transform::m_cl_hue, m_set_cl_hue, 0, 90, 360.0f,
                   0.0f, "Hue angle");
        ImGui::Spacing();
        hue_slider("Hue range %", m_cl_hue_range, &fenk::color::color_transform::m_cl_hue_range, m_set_cl_hue_range,
                   1, 100, 400.0f, 0.25f, "Hue range");
    } else if (m_grid_mode == 2) {
        hue_slider("Hue angle###HL", m_hl_hue, &fenk::color::color_transform::m_hl_hue, m_set_hl_hue, 0, 90, 360.0f,
                   0.0f, "Hue angle");
        ImGui::Spacing();
        if (ImGui::Checkbox("Pin neutral", &m_pin_neutral)) {
            if (m_pin_neutral_hl) {
                m_pin_neutral_hl(m_pin_neutral);
            }
            history("Pin neutral");
            changed = true;
        }
        track_item("Pin neutral");
    }

    // A right click in the grid area opens the context menu of the grid under the pointer,
    // unless a window or a tool popup lies over the grid there: the click is theirs.
    if (grid_area_contains(m_grid_origin, side, mouse) && ImGui::IsMouseClicked(ImGuiMouseButton_Right) &&
        grid_right_click_allowed()) {
        open_grid_context_menu();
    }
    return changed;
}

} // namespace zem
