// The grid panel's small rules: integer sliders over float state and the grid area's bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/editor/ui_manager.h"

namespace {

TEST(GridPanelRules, IntegerSlidersReadStoredValuesBackAtTheirOwnStep) {
    struct Case {
        float value;
        float steps_per_unit;
        int steps;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {53.0f / 400.0f, 400.0f, 53},  // truncation reads 52
        {0.25f, 400.0f, 100},
        {1.0f / 400.0f, 400.0f, 1},
        {90.0f / 360.0f, 360.0f, 90},
        {0.0f, 360.0f, 0},
        {nan, 360.0f, 0},
        {inf, 400.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zem::slider_steps(c.value, c.steps_per_unit), c.steps) << c.value << " x " << c.steps_per_unit;
    }
    // Every stored step reads back as itself.
    for (int step = 0; step <= 90; ++step) {
        EXPECT_EQ(zem::slider_steps(static_cast<float>(step) / 360.0f, 360.0f), step) << "hue angle " << step;
    }
    for (int step = 1; step <= 100; ++step) {
        EXPECT_EQ(zem::slider_steps(static_cast<float>(step) / 400.0f, 400.0f), step) << "hue range " << step;
    }
}

TEST(GridPanelRules, TheGridAreaExcludesItsEdgesAndTheInset) {
    const glm::vec2 origin{100.0f, 50.0f};
    const float side = 216.0f;  // the area is 200 x 200
    struct Case {
        glm::vec2 p;
        bool inside;
    };
    const Case cases[] = {
        {{101.0f, 51.0f}, true},   {{299.0f, 249.0f}, true},  {{100.0f, 120.0f}, false},
        {{150.0f, 50.0f}, false},  {{300.0f, 120.0f}, false}, {{150.0f, 250.0f}, false},
        {{310.0f, 120.0f}, false},  // inside the side but in the inset
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zem::grid_area_contains(origin, side, c.p), c.inside) << c.p.x << "," << c.p.y;
    }
    // Before the first layout there is no area.
    EXPECT_FALSE(zem::grid_area_contains({0.0f, 0.0f}, 0.0f, {0.0f, 0.0f}));
    EXPECT_FALSE(zem::grid_area_contains({0.0f, 0.0f}, 10.0f, {-1.0f, -1.0f}));
}

} // namespace
