#pragma once
// The editor's sliders. A value typed into one (Control+click) is kept inside the slider's
// range, as a drag keeps it: the GUI library would otherwise hand back any number typed, and
// a UI scale of 0 or a hue band of 0 reaches the layout and the grade.
#include <imgui.h>

namespace zem {

inline bool slider_int(const char* label, int* value, int min, int max, const char* format = "%d") {
    return ImGui::SliderInt(label, value, min, max, format, ImGuiSliderFlags_AlwaysClamp);
}

inline bool slider_float(const char* label, float* value, float min, float max, const char* format = "%.3f") {
    return ImGui::SliderFloat(label, value, min, max, format, ImGuiSliderFlags_AlwaysClamp);
}

// In radians, shown and typed in degrees.
inline bool slider_angle(const char* label, float* radians, float min_degrees, float max_degrees,
                         const char* format = "%.0f deg") {
    return ImGui::SliderAngle(label, radians, min_degrees, max_degrees, format, ImGuiSliderFlags_AlwaysClamp);
}

} // namespace zem
