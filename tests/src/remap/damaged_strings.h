#pragma once
// Warp strings as damaged data brings them: real grids' records with positions no edited grid
// can have (huge but finite, as a few changed base64 characters make them), and circular
// records with one or two spokes. Shared by the loader, evaluator and filter tests.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/base64.h"
#include "src/circular_warp.h"
#include "src/surface_warp.h"
#include "src/warp_strings.h"

namespace damaged_test {

struct damaged_string {
    const char* name;
    int slot;          // 0 main, 1 and 2 luminosity/saturation grids, 3 and 4 hue/luminosity grids
    std::string text;
    const char* log;   // a line the loader writes about it
};

inline std::string with_point(const zem::WarpBase& warp, std::size_t point, float x, float y) {
    std::vector<std::uint8_t> rec = fenk::core::utils::base64_decode(warp.save_to_string());
    const std::size_t at = zem::warp_string_header_size(warp.get_type()) + point * zem::warp_string_entry_size;
    std::memcpy(rec.data() + at, &x, 4);
    std::memcpy(rec.data() + at + 4, &y, 4);
    return fenk::core::utils::base64_encode(rec.data(), rec.size());
}

// A circular record with `spokes` spokes and 3 rings, points at rest.
inline std::string few_spokes(int spokes) {
    std::vector<std::uint8_t> rec = {zem::warp_string_tag, static_cast<std::uint8_t>(zem::WarpType::Circular),
                                     static_cast<std::uint8_t>(spokes), 3, 0, 0, 0, 0};
    const auto put = [&rec](float x, float y, float pinned) {
        for (float v : {x, y, pinned}) {
            std::uint8_t b[4];
            std::memcpy(b, &v, 4);
            rec.insert(rec.end(), b, b + 4);
        }
    };
    put(0.5f, 0.5f, 1.0f);
    for (int ring = 1; ring < 3; ++ring)
        for (int s = 0; s < spokes; ++s) {
            const float a = 6.2831855f * static_cast<float>(s) / static_cast<float>(spokes);
            const float r = 0.25f * static_cast<float>(ring);
            put(0.5f + r * std::cos(a), 0.5f + r * std::sin(a), ring == 2 ? 1.0f : 0.0f);
        }
    return fenk::core::utils::base64_encode(rec.data(), rec.size());
}

// A recorded grade (an edited circular main warp) whose text had a few characters changed:
// one moved position became -6.45e11.
inline std::string mutated_recording() {
    zem::CircularWarp warp;
    warp.create();
    auto pts = warp.get_points();
    pts[3].dst_x += 0.08f;
    pts[3].pinned = 1;
    pts[12].dst_y -= 0.05f;
    pts[12].pinned = 1;
    warp.set_points(pts);
    return with_point(warp, 7, -6.45e11f, pts[7].dst_y);
}

inline std::vector<damaged_string> damaged_strings() {
    zem::SurfaceWarp surface;
    surface.create();
    zem::CircularWarp circular;
    circular.create();
    zem::ClSurfaceWarp cl1(0), cl2(1);
    cl1.create();
    cl2.create();
    zem::HlSurfaceWarp hl1(0), hl2(1);
    hl1.create();
    hl2.create();
    const char* bound = "lies beyond the bound";
    const char* refused = "serialized data is incorrect";
    return {
        {"rectangular main, +-3e38", 0, with_point(surface, 40, 3e38f, -3e38f), bound},
        {"rectangular main, 1e20", 0, with_point(surface, 10, 0.5f, 1e20f), bound},
        {"circular main, -3e38", 0, with_point(circular, 9, -3e38f, 0.5f), bound},
        {"circular main, one spoke", 0, few_spokes(1), refused},
        {"circular main, two spokes", 0, few_spokes(2), refused},
        {"recorded grade, mutated", 0, mutated_recording(), bound},
        {"first slice, 3.4e38", 1, with_point(cl1, 30, 0.2f, 3.4e38f), bound},
        {"second slice, -1e9", 2, with_point(cl2, 50, -1e9f, 0.5f), bound},
        {"first plane, 3e38", 3, with_point(hl1, 40, 3e38f, 0.5f), bound},
        {"second plane, -3e38 and 1e30", 4, with_point(hl2, 20, -3e38f, 1e30f), bound},
        {"second plane, 65", 4, with_point(hl2, 21, 65.0f, 0.5f), bound},
    };
}

} // namespace damaged_test
