#pragma once
// The CPU evaluator: rebuilds the grade's warps from the flat record and point buffers on
// every call and maps each pixel through them, in sixteen slices on asynchronous tasks.
#include "src/eval/gpu_bridge.h"

namespace zem {

class CpuBridge final : public GpuBridge {
public:
    static constexpr int slice_count = 16;

    CpuBridge() = default;
    ~CpuBridge() override;

    bool init(std::int64_t width, std::int64_t height) override;
    void prepare(int width, int height) override;
    // Alpha becomes 1; colours are not clamped, except that a pixel with a NaN or infinite
    // channel is read as the filter reads samples (each channel clamped to [0, 1], NaN as 0).
    // A grade at rest (grade_at_rest) copies the colours unchanged. A grid whose enable bit is set but whose
    // point count is 0 or whose array is missing is left out. The main grid is the grade's
    // base: when it is enabled but missing, empty or inconsistent with the record, the call
    // fails (false, with the reason as the last error) and dst is not written.
    bool process(int width, int height, const float* src, float* dst, const WarpDataRaw& info,
                 const PointWarpRaw* main, const PointWarpRaw* cl1, const PointWarpRaw* cl2, const PointWarpRaw* hl1,
                 const PointWarpRaw* hl2, fenk::color::color_space model, bool unused_flag, int unused_value,
                 unsigned enable_mask) override;
    bool process_tex_raw(unsigned width, unsigned height, unsigned src_texture, unsigned dst_texture, int target,
                         const WarpDataRaw* info, const PointWarpRaw* main, const PointWarpRaw* cl1,
                         const PointWarpRaw* cl2, const PointWarpRaw* hl1, const PointWarpRaw* hl2,
                         fenk::color::color_space model, bool unused_flag, int unused_value,
                         unsigned enable_mask) override;
    bool is_gpu() const override;
    void release() override;
    std::string get_last_error() const override;
    WindowGpuMode get_gpu_mode() const override;
    void reset() override;
};

} // namespace zem
