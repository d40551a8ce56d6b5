#pragma once
// Helpers shared by the warp tests.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <gtest/gtest.h>

#include "src/surface_warp.h"

namespace warps_test {

// Index of point (x, y) on a grid of `w` cells across.
inline int idx(int x, int y, int w = 8) {
    return x + y * (w + 1);
}

inline glm::vec2 dst(const zem::WarpBase& warp, int i) {
    const auto& p = warp.get_points().at(static_cast<std::size_t>(i));
    return {p.dst_x, p.dst_y};
}

inline glm::vec2 src(const zem::WarpBase& warp, int i) {
    const auto& p = warp.get_points().at(static_cast<std::size_t>(i));
    return {p.src_x, p.src_y};
}

inline std::set<int> pinned_set(const zem::WarpBase& warp) {
    std::set<int> out;
    const auto& pts = warp.get_points();
    for (int i = 0; i < static_cast<int>(pts.size()); ++i)
        if (pts[i].pinned)
            out.insert(i);
    return out;
}

// Selects exactly `indices` through the public interface (clicks on their moved positions).
inline void select_only(zem::WarpBase& warp, const std::set<int>& indices) {
    warp.clear_selection();
    for (int i : indices)
        warp.select_point(dst(warp, i));
    ASSERT_EQ(warp.get_selection(), indices);
}

// Moves point i to `to`, pinned, through set_points.
inline void move_point(zem::WarpBase& warp, int i, glm::vec2 to) {
    auto pts = warp.get_points();
    pts.at(static_cast<std::size_t>(i)).dst_x = to.x;
    pts.at(static_cast<std::size_t>(i)).dst_y = to.y;
    pts.at(static_cast<std::size_t>(i)).pinned = 1;
    warp.set_points(pts);
}

inline ::testing::AssertionResult vec2_near(const char* a_expr, const char* b_expr, const char*, glm::vec2 a,
                                            glm::vec2 b, float tol) {
    if (std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a_expr << " = (" << a.x << ", " << a.y << ") but " << b_expr << " = ("
                                         << b.x << ", " << b.y << "), tolerance " << tol;
}

// Both coordinates within `tol`; a message can be streamed after it.
#define EXPECT_VEC2_NEAR(a, b, tol) EXPECT_PRED_FORMAT3(::warps_test::vec2_near, a, b, tol)

} // namespace warps_test
