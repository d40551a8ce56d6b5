// Saves of warps of one kind on several threads at once (each thread keeps its own scratch
// record), and remap data built and given presets on several threads.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/presets.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

// The expected strings are saved on one thread before any worker starts, so any difference counted
// later comes from saving concurrently. Widths 8 + 4t (8, 12, 16, 20 cells) and the different
// offsets of point 10 give each warp its own record, so one thread's output cannot pass for
// another's.
TEST(RemapThreads, ConcurrentSavesOfOneKind) {
    constexpr int threads = 4;
    std::vector<std::unique_ptr<zem::SurfaceWarp>> warps;
    std::vector<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        auto w = std::make_unique<zem::SurfaceWarp>();
        w->create(8 + 4 * t, 8);
        auto pts = w->get_points();
        pts[10].dst_x += 0.01f * static_cast<float>(t + 1);
        pts[10].pinned = 1;
        w->set_points(pts);
        expected.push_back(w->save_to_string());
        warps.push_back(std::move(w));
    }
    // There is one counter per thread, so no two threads write the same element, and the counters
    // are read only after every join.
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                if (warps[t]->save_to_string() != expected[t])
                    ++mismatches[t];
        });
    for (auto& th : pool)
        th.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(mismatches[t], 0) << t;
}

TEST(RemapThreads, GradesOnSeveralThreads) {
    const auto& presets = zem::get_presets();
    std::vector<std::thread> pool;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        pool.emplace_back([&, t] {
            // Thread t takes presets t, t + 4, t + 8 and so on, so each preset is loaded by
            // exactly one thread; with 10 presets, thread 1 takes 1, 5 and 9.
            for (std::size_t i = static_cast<std::size_t>(t); i < presets.size(); i += 4) {
                auto data = zem::RemapData::create_default();
                // The data object is local to this iteration, and its own mutex stays held through
                // the load, the update and the clone.
                std::lock_guard lock(data->m_mutex);
                if (!data->load_preset(presets[i].json))
                    ++failures[t];
                data->update_all_warp_points();
                auto copy = data->clone();
                // An equal binary size is the only check made on the clone.
                if (copy->get_binary_size() != data->get_binary_size())
                    ++failures[t];
            }
        });
    for (auto& th : pool)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}
