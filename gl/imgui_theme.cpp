// The editor's colour theme: a light base table with an accent colour, optionally turned dark.
#include <imgui.h>

#include "gl/imgui_context.h"

namespace fenk::gl {

namespace {

// Sets the editor's ImGui style colours. A fixed light table is written first; accent entries take
// their red, green and blue from the caller's accent and only their alpha from the table. The
// window background is then chosen, and the whole palette is either turned dark in HSV space or
// kept light, with translucent colours scaled by alpha either way. Colours not in the table keep
// their earlier values but still pass through that step. Dark mode then resets the tab colours,
// and the separator and frame border are set last.
struct theme_entry {
    ImGuiCol colour;
    float r, g, b, a;
    bool accent;  // r, g, b are replaced by the accent
};

// The light base table. Colours not listed keep their current values.
constexpr theme_entry base_table[] = {
    {ImGuiCol_Text, 0.0f, 0.0f, 0.0f, 1.0f, false},
    {ImGuiCol_TextDisabled, 0.6f, 0.6f, 0.6f, 1.0f, false},
    // ImGuiCol_WindowBg depends on black_background (below).
    {ImGuiCol_PopupBg, 1.0f, 1.0f, 1.0f, 0.94f, false},
    {ImGuiCol_Border, 0.4f, 0.4f, 0.4f, 0.39f, false},
    {ImGuiCol_BorderShadow, 1.0f, 1.0f, 1.0f, 0.1f, false},
    {ImGuiCol_FrameBg, 0.75f, 0.75f, 0.75f, 0.94f, false},
    {ImGuiCol_FrameBgHovered, 0, 0, 0, 0.4f, true},
    {ImGuiCol_FrameBgActive, 0, 0, 0, 0.67f, true},
    {ImGuiCol_TitleBg, 0.96f, 0.96f, 0.96f, 1.0f, false},
    {ImGuiCol_TitleBgActive, 0.82f, 0.82f, 0.82f, 1.0f, false},
    {ImGuiCol_TitleBgCollapsed, 1.0f, 1.0f, 1.0f, 0.51f, false},
    {ImGuiCol_MenuBarBg, 0.86f, 0.86f, 0.86f, 1.0f, false},
    {ImGuiCol_ScrollbarBg, 0.98f, 0.98f, 0.98f, 0.53f, false},
    {ImGuiCol_ScrollbarGrab, 0.69f, 0.69f, 0.69f, 1.0f, false},
    {ImGuiCol_ScrollbarGrabHovered, 0.59f, 0.59f, 0.59f, 1.0f, false},
    {ImGuiCol_ScrollbarGrabActive, 0.49f, 0.49f, 0.49f, 1.0f, false},
    {ImGuiCol_CheckMark, 0, 0, 0, 1.0f, true},
    {ImGuiCol_SliderGrab, 0, 0, 0, 0.9f, true},
    {ImGuiCol_SliderGrabActive, 0, 0, 0, 1.0f, true},
    {ImGuiCol_Button, 0, 0, 0, 0.4f, true},
    {ImGuiCol_ButtonHovered, 0, 0, 0, 1.0f, true},
    {ImGuiCol_ButtonActive, 0, 0, 0, 0.88f, true},
    {ImGuiCol_Header, 0, 0, 0, 0.31f, true},
    {ImGuiCol_HeaderHovered, 0, 0, 0, 0.8f, true},
    {ImGuiCol_HeaderActive, 0, 0, 0, 1.0f, true},
    {ImGuiCol_ResizeGrip, 1.0f, 1.0f, 1.0f, 0.5f, false},
    {ImGuiCol_ResizeGripHovered, 0, 0, 0, 0.67f, true},
    {ImGuiCol_ResizeGripActive, 0, 0, 0, 0.95f, true},
    {ImGuiCol_TabHovered, 0, 0, 0, 0.8f, true},
    {ImGuiCol_Tab, 0, 0, 0, 0.31f, true},
    {ImGuiCol_TabActive, 0, 0, 0, 0.5f, true},
    {ImGuiCol_PlotLines, 0.39f, 0.39f, 0.39f, 1.0f, false},
    {ImGuiCol_PlotLinesHovered, 1.0f, 0.43f, 0.35f, 1.0f, false},
    {ImGuiCol_PlotHistogram, 0.9f, 0.7f, 0.0f, 1.0f, false},
    {ImGuiCol_PlotHistogramHovered, 1.0f, 0.6f, 0.0f, 1.0f, false},
    {ImGuiCol_TextSelectedBg, 0, 0, 0, 0.35f, true},
    {ImGuiCol_ModalWindowDimBg, 0.8f, 0.8f, 0.8f, 0.55f, false},
};

} // namespace

// accent must hold three floats. alpha scales only colours whose own alpha is below 1.
void apply_imgui_theme(bool dark, float alpha, const float accent[3], bool black_background, bool dark_separator) {
    ImGuiStyle& style = ImGui::GetStyle();
    style.Alpha = 1.0f;
    style.FrameRounding = 3.0f;

    ImVec4* colours = style.Colors;
    for (const theme_entry& e : base_table) {
        colours[e.colour] = e.accent ? ImVec4(accent[0], accent[1], accent[2], e.a) : ImVec4(e.r, e.g, e.b, e.a);
    }
    // In dark mode, white with saturation 0 inverts to value 0, giving black. The grey 0.94
    // becomes 0.06 and then about 0.05 after the 0.85 dimming.
    colours[ImGuiCol_WindowBg] =
        black_background ? ImVec4(1.0f, 1.0f, 1.0f, 0.94f) : ImVec4(0.94f, 0.94f, 0.94f, 0.94f);

    if (dark) {
        for (int i = 0; i < ImGuiCol_COUNT; ++i) {
            ImVec4& c = colours[i];
            float h = 0.0f;
            float s = 0.0f;
            float v = 0.0f;
            ImGui::ColorConvertRGBtoHSV(c.x, c.y, c.z, h, s, v);
            // Greys swap light for dark; coloured entries keep their brightness.
            if (s < 0.1f) {
                // For example, FrameBg grey 0.75 becomes 0.25 here and then 0.2125 after dimming.
                v = 1.0f - v;
            }
            // Text and the hovered and pressed buttons stay at full strength.
            if (i != ImGuiCol_Text && i != ImGuiCol_ButtonHovered && i != ImGuiCol_ButtonActive) {
                // Every other colour, accents included, is dimmed while keeping its hue and
                // saturation.
                v *= 0.85f;
            }
            ImGui::ColorConvertHSVtoRGB(h, s, v, c.x, c.y, c.z);
            // Opaque colours stay opaque. Here only the alpha channel is scaled.
            if (c.w < 1.0f) {
                c.w *= alpha;
            }
        }
        // These tabs are written after the loop, so they skip inversion, dimming and alpha
        // scaling, and they replace the accent-coloured tabs from the table with greys.
        colours[ImGuiCol_Tab] = ImVec4(0.54f, 0.54f, 0.54f, 0.31f);
        colours[ImGuiCol_TabHovered] = ImVec4(0.62f, 0.62f, 0.62f, 0.8f);
        colours[ImGuiCol_TabActive] = ImVec4(0.62f, 0.62f, 0.62f, 0.5f);
        colours[ImGuiCol_TabUnfocusedActive] = ImVec4(0.13f, 0.13f, 0.13f, 1.0f);
    } else {
        for (int i = 0; i < ImGuiCol_COUNT; ++i) {
            ImVec4& c = colours[i];
            if (c.w < 1.0f) {
                // In light mode the colour channels are scaled along with alpha. With alpha 0.5,
                // PopupBg (1, 1, 1, 0.94) becomes (0.5, 0.5, 0.5, 0.47).
                c.x *= alpha;
                c.y *= alpha;
                c.z *= alpha;
                c.w *= alpha;
            }
        }
    }

    if (dark_separator) {
        // This is set after the mode step, so it is neither inverted nor alpha-scaled. Without the
        // flag, the separator keeps whatever the mode step produced.
        colours[ImGuiCol_Separator] = ImVec4(0.0f, 0.0f, 0.0f, 0.9f);
    }
    style.FrameBorderSize = 1.0f;
}

} // namespace fenk::gl
