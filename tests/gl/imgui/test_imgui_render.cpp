// GUI frames drawn by the OpenGL renderer on a hidden context and read back.
#include <gtest/gtest.h>

#include "gl/shader.h"
#include "tests/gl/imgui/gui_test_support.h"

using namespace fenk::gl;
using huevane::test::gui_gl_test;
using huevane::test::gui_image;
using huevane::test::rgba;

namespace {

struct rect {
    int x0, y0, x1, y1;
};

rect item_rect() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return {static_cast<int>(min.x), static_cast<int>(min.y), static_cast<int>(max.x), static_cast<int>(max.y)};
}

void full_window(const char* name) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(320, 240));
    ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration);
}

} // namespace

class ImguiRender : public gui_gl_test {};

TEST_F(ImguiRender, TextAndButtonAppear) {
    rect text{};
    rect button{};
    const gui_image image = frame([&] {
        full_window("main");
        ImGui::TextUnformatted("Hello");
        text = item_rect();
        ImGui::Button("Apply", ImVec2(120, 40));
        button = item_rect();
        ImGui::End();
    });
    // The dark theme: white text on a dark window, the button in the accent's hue.
    const rgba background = image.at(300, 230);
    EXPECT_LT(background.r, 64);
    EXPECT_GT(image.count(text.x0, text.y0, text.x1, text.y1, [](rgba p) { return p.r > 200 && p.g > 200; }), 20);
    const rgba inside = image.at((button.x0 + button.x1) / 2, button.y0 + 3);
    EXPECT_NE(inside, background);
    EXPECT_GT(inside.b, inside.r + 40) << "the button's accent colour";
    // Its label is drawn too.
    EXPECT_GT(image.count(button.x0 + 4, button.y0 + 4, button.x1 - 4, button.y1 - 4,
                          [](rgba p) { return p.r > 200 && p.g > 200 && p.b > 200; }),
              20);
    ASSERT_NE(renderer().program(), nullptr);
    EXPECT_EQ(renderer().program()->variant_name(), "ImGui.330");
}
