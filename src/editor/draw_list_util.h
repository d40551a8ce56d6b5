#pragma once
// Small helpers shared by the grid panel's drawing (canvases, distribution overlay, warp
// renderers): the draw list to draw into, and colours in the draw list's 8-bit form.
#include <algorithm>
#include <cmath>

#include <glm/vec4.hpp>
#include <imgui.h>
#include <imgui_internal.h>

namespace zem {

// The current window's draw list; none outside a GUI frame's window.
inline ImDrawList* current_draw_list() {
    if (ImGui::GetCurrentContext() == nullptr) {
        return nullptr;
    }
    ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    return window != nullptr ? window->DrawList : nullptr;
}

// One channel in [0, 1] as a byte (x 255, truncated); NaN reads as 0.
inline ImU32 color_byte(float v) {
    return static_cast<ImU32>(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, 1.0f) * 255.0f);
}

inline ImU32 to_im_color(const glm::vec4& c) {
    return IM_COL32(color_byte(c.r), color_byte(c.g), color_byte(c.b), color_byte(c.a));
}

} // namespace zem
