#pragma once
// A copy of one warp's grid: what an undo step keeps per warp.
#include <cstdint>
#include <vector>

#include "src/point_warp.h"
#include "src/warp_base.h"

namespace zem {

struct WarpSnapshot {
    std::int32_t h = 0;                 // cells down, or the spoke count
    std::int32_t w = 0;                 // cells across, or the ring count
    WarpType type = WarpType::Undefined;
    std::vector<PointWarp> m_points;    // every point, all fields
    float hl_hue = 0.0f;                // hue/luminosity grid hue
    float hue = 0.0f;                   // luminosity/saturation grid hue
    float hue_range = 0.25f;            // luminosity/saturation grid band half-width
};

} // namespace zem
