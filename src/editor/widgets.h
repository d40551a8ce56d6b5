#pragma once
// The editor's sliders and button sizes. A value typed into one (Control+click) is kept inside
// the slider's range, as a drag keeps it: the GUI library would otherwise hand back any number
// typed, and a UI scale of 0 or a hue band of 0 reaches the layout and the grade.
#include <imgui.h>

#include <algorithm>

namespace zem {

inline bool slider_int(const char* label, int* value, int min, int max, const char* format = "%d") {
    return ImGui::SliderInt(label, value, min, max, format, ImGuiSliderFlags_AlwaysClamp);
}

inline bool slider_float(const char* label, float* value, float min, float max, const char* format = "%.3f") {
    return ImGui::SliderFloat(label, value, min, max, format, ImGuiSliderFlags_AlwaysClamp);
}

// The smallest button that shows its whole label (the part before "##") inside its frame:
// the text keeps its size at every UI scale, the sizes given in scaled pixels do not.
inline ImVec2 button_fit(const char* label) {
    const ImVec2 text = ImGui::CalcTextSize(label, nullptr, true);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    return ImVec2(text.x + 2.0f * pad.x, text.y + 2.0f * pad.y);
}

// A button of `size`, grown where its label would not fit.
inline ImVec2 fitted_button_size(const char* label, ImVec2 size) {
    const ImVec2 fit = button_fit(label);
    return ImVec2(size.x > 0.0f ? std::max(size.x, fit.x) : size.x, size.y > 0.0f ? std::max(size.y, fit.y) : size.y);
}

// In radians, shown and typed in degrees.
inline bool slider_angle(const char* label, float* radians, float min_degrees, float max_degrees,
                         const char* format = "%.0f deg") {
    return ImGui::SliderAngle(label, radians, min_degrees, max_degrees, format, ImGuiSliderFlags_AlwaysClamp);
}

} // namespace zem
