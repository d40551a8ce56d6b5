#pragma once
// Grid point records shared by every warp kind, the evaluators and the shaders.
#include <cstdint>

namespace zem {

// One grid point as edited. Rest (src) and moved (dst) positions are in plane units, 0..1.
struct PointWarp {
    float src_x = 0.0f;
    float src_y = 0.0f;
    float dst_x = 0.0f;
    float dst_y = 0.0f;
    std::uint8_t pinned = 0;     // fixed; drives the interpolation of the others
    std::uint8_t center = 0;     // the centre point of a circular grid
    std::uint8_t movable_x = 1;  // a drag may change dst_x
    std::uint8_t movable_y = 1;  // a drag may change dst_y
    std::int32_t neighbours = 0; // constraint weight of the rectangular update

    bool at_rest() const { return src_x == dst_x && src_y == dst_y; }
};

// Transfer form of a point, as the point buffers, evaluators and shaders read it.
struct PointWarpRaw {
    float src_x = 0.0f;
    float src_y = 0.0f;
    float dst_x = 0.0f;
    float dst_y = 0.0f;
};

static_assert(sizeof(PointWarpRaw) == 16, "point buffers are uploaded as one RGBA32F texel per point");

} // namespace zem
