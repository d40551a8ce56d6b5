/*
 * Grades a float RGBA buffer on the CPU. process checks the buffers and record, builds each
 * enabled warp from its raw point array into a WarpCombiner, and then either copies the colours
 * when the grade is at rest or splits the pixels into slice_count ranges that map_slice maps on
 * asynchronous tasks. readable and unit_channel decide how a pixel with a non-finite channel is
 * read before it is mapped. The combiner, transform and warps are locals of one call that the
 * tasks use by reference, so process waits on every task before it returns. The other overrides
 * keep no state beyond the last error.
 */
#include "src/eval/cpu_bridge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>

#include "core/log.h"
#include "src/circular_warp.h"
#include "src/color_mapper.h"
#include "src/remap_data.h"
#include "src/surface_warp.h"

namespace zem {

using fenk::core::utils::get_logger;

namespace {

// A channel as the filter's tile conversion reads it: clamped to [0, 1], NaN as 0.
float unit_channel(float v) {
    // A NaN fails v >= 0 and takes the 0 branch. Examples: 1.7 gives 1, -0.2 gives 0, and 0.4
    // stays 0.4.
    return v >= 0.0f ? std::min(v, 1.0f) : 0.0f;
}

// Pixels with a NaN or infinite channel are read as the filter reads samples; every other
// pixel goes through unclamped.
glm::vec3 readable(const float* in) {
    // Only the first three floats are read; the source alpha in in[3] plays no part.
    const glm::vec3 c(in[0], in[1], in[2]);
    if (std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) {
        return c;
    }
    // Once any one channel is non-finite, all three are clamped: (NaN, 2, 0.5) becomes (0, 1,
    // 0.5), and +inf becomes 1 while -inf becomes 0.
    return {unit_channel(c.r), unit_channel(c.g), unit_channel(c.b)};
}

// Maps the pixels [begin, end) of a buffer of 4-float pixels. Each task gets its own range of dst,
// so the tasks share only the combiner and transform, which they reach through const references.
void map_slice(const WarpCombiner& combiner, const fenk::color::color_transform& transform, const float* src,
               float* dst, std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p) {
        const float* in = src + 4 * p;
        const glm::vec3 out = combiner.map_color(readable(in), transform);
        float* o = dst + 4 * p;
        o[0] = out.r;
        o[1] = out.g;
        o[2] = out.b;
        o[3] = 1.0f;
    }
}

} // namespace

CpuBridge::~CpuBridge() = default;

// Nothing is allocated ahead of time because every warp is rebuilt inside process, so init
// succeeds whatever the sizes.
bool CpuBridge::init(std::int64_t, std::int64_t) {
    return true;
}

void CpuBridge::prepare(int, int) {}

bool CpuBridge::process(int width, int height, const float* src, float* dst, const WarpDataRaw& info,
                        const PointWarpRaw* main, const PointWarpRaw* cl1, const PointWarpRaw* cl2,
                        const PointWarpRaw* hl1, const PointWarpRaw* hl2, fenk::color::color_space model, bool, int,
                        unsigned enable_mask) {
    // Records the reason as the last error and logs it. Returning its false lets each check end
    // the call in one statement.
    const auto fail = [this](const char* reason) {
        set_last_error(reason);
        get_logger()->error("the image could not be graded on the CPU: {}", reason);
        return false;
    };
    // An empty image succeeds with nothing written. The test comes before the buffer check, so
    // null buffers pass when there are no pixels.
    if (width <= 0 || height <= 0) {
        return true;
    }
    if (src == nullptr || dst == nullptr) {
        return fail("Missing pixel buffer!");
    }

    const auto transform = fenk::color::create_color_transform(model, info.cl_hue, info.hl_hue, info.cl_hue_range,
                                                               info.smooth_saturation != 0, info.angle_shift);
    WarpCombiner combiner;

    std::unique_ptr<WarpBase> main_warp;
    // Bit 0 of enable_mask is the main grid. Unlike the cl and hl grids, a missing or empty main
    // grid fails the call instead of being skipped.
    if ((enable_mask & 1u) != 0) {
        if (info.warp_point_num == 0) {
            return fail("Both hue grids empty!");
        }
        if (main == nullptr) {
            return fail("Warp data is nullptr!");
        }
        // Type 0 builds a surface grid from wres and hres, type 1 a circular grid from rcount and
        // fcount, and any other type fails.
        if (info.type == 0) {
            main_warp = std::make_unique<SurfaceWarp>();
            main_warp->create(info.wres, info.hres);
        } else if (info.type == 1) {
            main_warp = std::make_unique<CircularWarp>();
            main_warp->create(info.rcount, info.fcount);
        } else {
            return fail("Unknown main warp type!");
        }
        // A size the grid refuses leaves it empty, which fails here as well.
        if (main_warp->get_points().size() != static_cast<std::size_t>(info.warp_point_num)) {
            return fail("Size mismatch!");
        }
        // This runs only after the grid's point count has matched the record's, so the grid and
        // the record agree on how many points are read.
        main_warp->load_from_raw(info, main, nullptr);
        combiner.add_mapper(main_warp.get());
    }

    // The luminosity grids in their default state; the slice and plane hues that matter
    // come from the transform and the record.
    ClSurfaceWarp cl_warps[2] = {ClSurfaceWarp(0), ClSurfaceWarp(1)};
    HlSurfaceWarp hl_warps[2] = {HlSurfaceWarp(0), HlSurfaceWarp(1)};
    const PointWarpRaw* cl_points[2] = {cl1, cl2};
    const PointWarpRaw* hl_points[2] = {hl1, hl2};
    // The two cl grids are enabled by bits 1 and 2 (2u << i): i = 0 tests 2 and i = 1 tests 4.
    for (int i = 0; i < 2; ++i) {
        if ((enable_mask & (2u << i)) == 0 || info.cl_warp_point_num == 0 || cl_points[i] == nullptr) {
            continue;
        }
        cl_warps[i].create(info.cl_wres, info.cl_hres);
        if (cl_warps[i].get_points().size() != static_cast<std::size_t>(info.cl_warp_point_num)) {
            return fail("Size mismatch!");
        }
        cl_warps[i].load_from_raw(info, cl_points[i], nullptr);
        // The combiner keeps the address of the array element. The arrays outlive every task
        // because process joins all of them before it returns.
        combiner.add_mapper(&cl_warps[i]);
    }
    // The two hl grids are enabled by bits 3 and 4 (8u << i), that is, by 8 and 16.
    for (int i = 0; i < 2; ++i) {
        if ((enable_mask & (8u << i)) == 0 || info.hl_warp_point_num == 0 || hl_points[i] == nullptr) {
            continue;
        }
        hl_warps[i].create(info.hl_wres, info.hl_hres);
        if (hl_warps[i].get_points().size() != static_cast<std::size_t>(info.hl_warp_point_num)) {
            return fail("Size mismatch!");
        }
        hl_warps[i].load_from_raw(info, hl_points[i], nullptr);
        combiner.add_mapper(&hl_warps[i]);
    }

    // The pixel count is multiplied in size_t, so a 50000 x 50000 image (2.5e9 pixels, more than
    // INT_MAX) is still counted correctly.
    const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // The arrays are listed in enable-bit order, main at bit 0 through hl2 at bit 4.
    const PointWarpRaw* const buffers[5] = {main, cl1, cl2, hl1, hl2};
    if (grade_at_rest(info, buffers, enable_mask)) {
        // The colour model's round trip is not exact: a grade at rest hands the colours back.
        for (std::size_t p = 0; p < total; ++p) {
            std::copy_n(src + 4 * p, 3, dst + 4 * p);
            dst[4 * p + 3] = 1.0f;
        }
        return true;
    }
    // The division leaves a remainder, which goes to the last slice. With 100 pixels, per_slice is
    // 6, slices 0 to 14 cover pixels 0 to 89 and slice 15 covers 90 to 99. With fewer pixels than
    // slices, per_slice is 0 and the last slice maps everything.
    const std::size_t per_slice = total / slice_count;
    std::array<std::future<void>, slice_count> tasks;
    for (int k = 0; k < slice_count; ++k) {
        const std::size_t begin = static_cast<std::size_t>(k) * per_slice;
        const std::size_t end = k + 1 == slice_count ? total : begin + per_slice;
        tasks[static_cast<std::size_t>(k)] =
            std::async(std::launch::async, [&combiner, &transform, src, dst, begin, end] {
                map_slice(combiner, *transform, src, dst, begin, end);
            });
    }
    // Every task finishes before the warps it reads go away; the first failure is raised.
    std::exception_ptr first_error;
    for (auto& t : tasks) {
        try {
            t.get();
        } catch (...) {
            if (!first_error) {
                first_error = std::current_exception();
            }
        }
    }
    if (first_error) {
        // The exception leaves process itself; it does not become a false return or a last error.
        std::rethrow_exception(first_error);
    }
    return true;
}

// Texture input is not handled on the CPU, so this always returns false, without setting a last
// error.
bool CpuBridge::process_tex_raw(unsigned, unsigned, unsigned, unsigned, int, const WarpDataRaw*, const PointWarpRaw*,
                                const PointWarpRaw*, const PointWarpRaw*, const PointWarpRaw*, const PointWarpRaw*,
                                fenk::color::color_space, bool, int, unsigned) {
    return false;
}

bool CpuBridge::is_gpu() const {
    return false;
}

void CpuBridge::release() {}

std::string CpuBridge::get_last_error() const {
    return m_last_error;
}

WindowGpuMode CpuBridge::get_gpu_mode() const {
    return WindowGpuMode::None;
}

// The last error is the only state.
void CpuBridge::reset() {
    m_last_error.clear();
}

} // namespace zem
