// The grid panel's cached layers on a hidden context: what they show against drawing straight
// into the window, and when they paint again.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "src/editor/draw_layer_cache.h"
#include "src/editor/draw_list_util.h"
#include "tests/gl/imgui/gui_test_support.h"

namespace {

using huevane::test::gui_image;
using huevane::test::rgba;
using zem::DrawLayerCache;

// What a canvas with its overlay draws: a translucent gradient mesh, translucent dots piling
// up on each other, and an outline reaching past the rectangle's edges.
void paint_sample(ImVec2 min, ImVec2 max) {
    ImDrawList* list = zem::current_draw_list();
    ASSERT_NE(list, nullptr);
    list->AddRectFilledMultiColor(min, max, IM_COL32(255, 0, 0, 173), IM_COL32(0, 255, 0, 173),
                                  IM_COL32(0, 0, 255, 173), IM_COL32(255, 255, 0, 173));
    for (int i = 0; i < 600; ++i) {
        const float u = static_cast<float>((i * 37) % 101) / 100.0f;
        const float v = static_cast<float>((i * 53) % 97) / 96.0f;
        list->AddCircleFilled(ImVec2(min.x + u * (max.x - min.x), min.y + v * (max.y - min.y)), 1.5f,
                              IM_COL32(255, 200, 100, 60 + i % 80), 0);
    }
    const ImVec2 centre((min.x + max.x) / 2.0f, (min.y + max.y) / 2.0f);
    list->AddCircle(centre, (max.x - min.x) / 2.0f, IM_COL32(255, 255, 255, 200), 64, 5.0f);
}

class DrawLayerGl : public huevane::test::gui_gl_test {
protected:
    // One frame over a coloured clear with a window covering it; `body` runs in the window.
    gui_image window_frame(const std::function<void()>& body) {
        return frame(
            [&] {
                ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
                ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)));
                ImGui::Begin("layer", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
                body();
                ImGui::End();
            },
            {40, 60, 80, 255});
    }

    // The cache's draw of the sample over [min, max] under `key`; counts the paints that ran.
    void cached(DrawLayerCache& cache, const std::string& key, ImVec2 min, ImVec2 max,
                fenk::gl::imgui_renderer* with = nullptr) {
        cache.draw(with != nullptr ? with : &renderer(), std::as_bytes(std::span(key.data(), key.size())), min, max,
                   [&] {
                       ++m_painted;
                       paint_sample(min, max);
                   });
    }

    int m_painted = 0;
};

int largest_difference(const gui_image& a, const gui_image& b, int& differing) {
    int most = 0;
    differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const rgba p = a.at(x, y), q = b.at(x, y);
            const int d = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
            most = std::max(most, d);
            differing += d > 0 ? 1 : 0;
        }
    }
    return most;
}

// The layer is the picture the paint would have left in the window, up to the rounding of
// blending in two steps, whatever fraction of a pixel its rectangle starts at; shown again
// without painting, it is the same picture to the byte.
TEST_F(DrawLayerGl, ShowsWhatPaintingStraightIntoTheWindowShows) {
    for (const ImVec2 min : {ImVec2(40.0f, 30.0f), ImVec2(40.5f, 30.25f)}) {
        const ImVec2 max(min.x + 150.0f, min.y + 150.0f);
        const gui_image direct = window_frame([&] { paint_sample(min, max); });
        DrawLayerCache cache;
        const gui_image painted = window_frame([&] { cached(cache, "k", min, max); });
        EXPECT_TRUE(cache.shown_from_texture());
        const gui_image shown = window_frame([&] { cached(cache, "k", min, max); });
        EXPECT_EQ(cache.paints(), 1u);
        EXPECT_EQ(m_painted, 1);

        int differing = 0;
        EXPECT_LE(largest_difference(direct, painted, differing), 2) << min.x;
        EXPECT_NE(painted.at(static_cast<int>(min.x) + 75, static_cast<int>(min.y) + 75), (rgba{40, 60, 80, 255}));
        EXPECT_EQ(largest_difference(painted, shown, differing), 0) << min.x;
        // The outline past the rectangle's right edge is part of the layer.
        EXPECT_EQ(shown.at(static_cast<int>(max.x) + 1, static_cast<int>((min.y + max.y) / 2.0f)),
                  direct.at(static_cast<int>(max.x) + 1, static_cast<int>((min.y + max.y) / 2.0f)));
        cache.release();
        m_painted = 0;
    }
}

TEST_F(DrawLayerGl, PaintsAgainOnlyWhenSomethingItIsPaintedFromChanges) {
    struct step {
        const char* what;
        std::string key;
        ImVec2 min;
        float clip_right;  // the window's clipping right edge, pushed before the draw
        bool release_first;
        bool paints;
    };
    const ImVec2 at(20.0f, 20.0f);
    const step steps[] = {
        {"first draw", "a", at, 320.0f, false, true},
        {"nothing changed", "a", at, 320.0f, false, false},
        {"another key", "b", at, 320.0f, false, true},
        {"the same again", "b", at, 320.0f, false, false},
        {"moved half a pixel", "b", ImVec2(20.5f, 20.0f), 320.0f, false, true},
        {"the window clips it", "b", ImVec2(20.5f, 20.0f), 100.0f, false, true},
        {"released", "b", ImVec2(20.5f, 20.0f), 100.0f, true, true},
        {"kept after the release's paint", "b", ImVec2(20.5f, 20.0f), 100.0f, false, false},
    };
    DrawLayerCache cache;
    for (const step& s : steps) {
        if (s.release_first) {
            cache.release();
        }
        const int before = m_painted;
        window_frame([&] {
            ImGui::PushClipRect(ImVec2(0.0f, 0.0f), ImVec2(s.clip_right, 240.0f), true);
            cached(cache, s.key, s.min, ImVec2(s.min.x + 120.0f, s.min.y + 120.0f));
            ImGui::PopClipRect();
        });
        EXPECT_EQ(m_painted - before, s.paints ? 1 : 0) << s.what;
        EXPECT_TRUE(cache.shown_from_texture()) << s.what;
    }
}

// Without a renderer (or with nothing of it inside the window) there is no texture: the paint
// draws into the window's own list every time.
TEST_F(DrawLayerGl, WithoutARendererOrOutsideTheWindowThePaintDrawsIntoTheWindow) {
    DrawLayerCache cache;
    const std::string key = "k";
    for (const bool with_renderer : {false, true}) {
        for (int frame_index = 0; frame_index < 2; ++frame_index) {
            int vertices = 0;
            const int before = m_painted;
            build_frame([&] {
                ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
                ImGui::SetNextWindowSize(ImVec2(100.0f, 100.0f));
                ImGui::Begin("layer", nullptr, ImGuiWindowFlags_NoDecoration);
                const int start = zem::current_draw_list()->VtxBuffer.Size;
                // With a renderer, the rectangle lies wholly outside the window's clipping.
                const ImVec2 min = with_renderer ? ImVec2(200.0f, 200.0f) : ImVec2(10.0f, 10.0f);
                cache.draw(with_renderer ? &renderer() : nullptr, std::as_bytes(std::span(key.data(), key.size())),
                           min, ImVec2(min.x + 60.0f, min.y + 60.0f), [&] {
                               ++m_painted;
                               paint_sample(min, ImVec2(min.x + 60.0f, min.y + 60.0f));
                           });
                vertices = zem::current_draw_list()->VtxBuffer.Size - start;
                ImGui::End();
            });
            EXPECT_EQ(m_painted - before, 1) << with_renderer << frame_index;
            EXPECT_GT(vertices, 1000) << with_renderer << frame_index;
            EXPECT_FALSE(cache.shown_from_texture());
            EXPECT_EQ(cache.paints(), 0u);
        }
    }
}

} // namespace
