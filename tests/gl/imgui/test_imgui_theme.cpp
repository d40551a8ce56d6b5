// The colour theme on a fresh GUI context: base table, dark pass, alpha, the two flags.
#include <gtest/gtest.h>

#include <imgui.h>

#include "gl/imgui_context.h"

using fenk::gl::apply_imgui_theme;

namespace {

struct theme_args {
    bool dark = true;
    float alpha = 1.0f;
    bool black_background = false;
    bool dark_separator = false;
};

struct ThemeCase {
    const char* what;
    theme_args args;
    ImGuiCol colour;
    ImVec4 expected;
};

constexpr float accent[3] = {0.0f, 0.8f, 1.0f};

class ImguiTheme : public ::testing::TestWithParam<ThemeCase> {
protected:
    void SetUp() override { m_context = ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(m_context); }
    ImGuiContext* m_context = nullptr;
};

void expect_colour(const ImVec4& actual, const ImVec4& expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
    EXPECT_NEAR(actual.w, expected.w, 1e-5f) << what;
}

} // namespace

TEST_P(ImguiTheme, Colour) {
    const ThemeCase& c = GetParam();
    apply_imgui_theme(c.args.dark, c.args.alpha, accent, c.args.black_background, c.args.dark_separator);
    expect_colour(ImGui::GetStyle().Colors[c.colour], c.expected, c.what);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImguiTheme,
    ::testing::Values(
        // Dark: black text becomes white and is not dimmed.
        ThemeCase{"dark text", {}, ImGuiCol_Text, {1, 1, 1, 1}},
        // The hovered and pressed buttons keep the accent's brightness; the plain button is dimmed.
        ThemeCase{"dark button hovered", {}, ImGuiCol_ButtonHovered, {0, 0.8f, 1, 1}},
        ThemeCase{"dark button active", {}, ImGuiCol_ButtonActive, {0, 0.8f, 1, 0.88f}},
        ThemeCase{"dark button", {}, ImGuiCol_Button, {0, 0.68f, 0.85f, 0.4f}},
        // Greys are inverted, then scaled by 0.85.
        ThemeCase{"dark disabled text", {}, ImGuiCol_TextDisabled, {0.34f, 0.34f, 0.34f, 1}},
        ThemeCase{"dark title", {}, ImGuiCol_TitleBg, {0.034f, 0.034f, 0.034f, 1}},
        ThemeCase{"dark window", {}, ImGuiCol_WindowBg, {0.051f, 0.051f, 0.051f, 0.94f}},
        // A saturated colour keeps its value before the scaling.
        ThemeCase{"dark plot hovered", {}, ImGuiCol_PlotLinesHovered, {0.85f, 0.3655f, 0.2975f, 1}},
        // The dark pass's alpha applies only where alpha is below 1.
        ThemeCase{"dark alpha button", {true, 0.5f}, ImGuiCol_Button, {0, 0.68f, 0.85f, 0.2f}},
        ThemeCase{"dark alpha text", {true, 0.5f}, ImGuiCol_Text, {1, 1, 1, 1}},
        // Tab colours are set after the dark pass.
        ThemeCase{"dark tab", {}, ImGuiCol_Tab, {0.54f, 0.54f, 0.54f, 0.31f}},
        ThemeCase{"dark tab hovered", {}, ImGuiCol_TabHovered, {0.62f, 0.62f, 0.62f, 0.8f}},
        ThemeCase{"dark tab active", {}, ImGuiCol_TabActive, {0.62f, 0.62f, 0.62f, 0.5f}},
        ThemeCase{"dark tab unfocused active", {}, ImGuiCol_TabUnfocusedActive, {0.13f, 0.13f, 0.13f, 1}},
        ThemeCase{"dark black background", {true, 1, true}, ImGuiCol_WindowBg, {0, 0, 0, 0.94f}},
        ThemeCase{"dark separator flag", {true, 1, false, true}, ImGuiCol_Separator, {0, 0, 0, 0.9f}},
        // Light: the base table, with every colour whose alpha is below 1 scaled by alpha.
        ThemeCase{"light text", {false, 0.5f}, ImGuiCol_Text, {0, 0, 0, 1}},
        ThemeCase{"light popup", {false, 0.5f}, ImGuiCol_PopupBg, {0.5f, 0.5f, 0.5f, 0.47f}},
        ThemeCase{"light header", {false, 0.5f}, ImGuiCol_Header, {0, 0.4f, 0.5f, 0.155f}},
        ThemeCase{"light window", {false, 1}, ImGuiCol_WindowBg, {0.94f, 0.94f, 0.94f, 0.94f}},
        ThemeCase{"light black background", {false, 1, true}, ImGuiCol_WindowBg, {1, 1, 1, 0.94f}},
        ThemeCase{"light selection", {false, 1}, ImGuiCol_TextSelectedBg, {0, 0.8f, 1, 0.35f}},
        ThemeCase{"light modal dim", {false, 1}, ImGuiCol_ModalWindowDimBg, {0.8f, 0.8f, 0.8f, 0.55f}},
        ThemeCase{"light histogram", {false, 1}, ImGuiCol_PlotHistogram, {0.9f, 0.7f, 0, 1}}),
    [](const ::testing::TestParamInfo<ThemeCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name) {
            if (ch == ' ') {
                ch = '_';
            }
        }
        return name;
    });

class ImguiThemeStyle : public ::testing::Test {
protected:
    void SetUp() override { m_context = ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(m_context); }
    ImGuiContext* m_context = nullptr;
};

TEST_F(ImguiThemeStyle, SetsAlphaRoundingAndBorder) {
    ImGui::GetStyle().Alpha = 0.3f;
    apply_imgui_theme(true, 0.5f, accent, false, false);
    EXPECT_EQ(ImGui::GetStyle().Alpha, 1.0f);
    EXPECT_EQ(ImGui::GetStyle().FrameRounding, 3.0f);
    EXPECT_EQ(ImGui::GetStyle().FrameBorderSize, 1.0f);
}

TEST_F(ImguiThemeStyle, UnlistedColoursKeepTheirValuesInTheLightTheme) {
    const ImGuiStyle before = ImGui::GetStyle();
    apply_imgui_theme(false, 1.0f, accent, false, false);
    for (const ImGuiCol c : {ImGuiCol_ChildBg, ImGuiCol_SeparatorHovered, ImGuiCol_TabUnfocused,
                             ImGuiCol_TableHeaderBg, ImGuiCol_NavHighlight, ImGuiCol_DragDropTarget}) {
        expect_colour(ImGui::GetStyle().Colors[c], before.Colors[c], ImGui::GetStyleColorName(c));
    }
}

TEST_F(ImguiThemeStyle, DarkPassCoversEveryColour) {
    // Every colour of the library goes through the pass: a white one becomes dark.
    for (int i = 0; i < ImGuiCol_COUNT; ++i) {
        ImGui::GetStyle().Colors[i] = ImVec4(1, 1, 1, 1);
    }
    apply_imgui_theme(true, 1.0f, accent, false, false);
    // The last colours of the library are not in the base table.
    for (const ImGuiCol c : {ImGuiCol_DragDropTarget, ImGuiCol_NavWindowingHighlight, ImGuiCol_NavWindowingDimBg}) {
        expect_colour(ImGui::GetStyle().Colors[c], ImVec4(0, 0, 0, 1), ImGui::GetStyleColorName(c));
    }
}
