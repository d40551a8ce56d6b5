// The pointer operations serialise on the warp's own mutex: presses, drags and releases
// from two threads at once leave a consistent grid (this binary also runs under the thread
// sanitizer).
#include <thread>

#include <gtest/gtest.h>

#include "src/surface_warp.h"

TEST(PointerThreads, PointerOperationsAreSerialised) {
    zem::SurfaceWarp warp;
    warp.create();
    auto drag = [&warp](glm::vec2 p) {
        for (int k = 0; k < 200; ++k) {
            warp.mouse_down(p, zem::button_left, zem::pointer_shift);
            warp.mouse_move(p + glm::vec2(0.001f * static_cast<float>(k % 5), 0.0f), 0, 1.0f, 0);
            warp.mouse_up(p, zem::button_left, 0);
        }
    };
    std::thread a(drag, glm::vec2(0.25f, 0.25f));
    std::thread b(drag, glm::vec2(0.75f, 0.75f));
    a.join();
    b.join();
    EXPECT_EQ(warp.get_point_num(), 81u);
    EXPECT_EQ(warp.get_selection().size(), 2u);
}
