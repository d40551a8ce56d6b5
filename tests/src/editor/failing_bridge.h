/*
 * Its three operations that can fail (init and both process calls) all return false, and the rest
 * do nothing or return fixed values, while is_gpu and get_gpu_mode still report an OpenGL GPU.
 */
#pragma once
// A GPU bridge whose set-up always fails, for the editor's failure paths.
#include <cstdint>
#include <string>

#include "src/eval/gpu_bridge.h"

namespace huevane::test {

class FailingBridge final : public zem::GpuBridge {
public:
    // Set-up fails whatever size is asked for.
    bool init(std::int64_t, std::int64_t) override { return false; }
    void prepare(int, int) override {}
    bool process(int, int, const float*, float*, const zem::WarpDataRaw&, const zem::PointWarpRaw*,
                 const zem::PointWarpRaw*, const zem::PointWarpRaw*, const zem::PointWarpRaw*,
                 const zem::PointWarpRaw*, fenk::color::color_space, bool, int, unsigned) override {
        // Processing from buffers fails too, so a caller that gets past init still gets no result.
        return false;
    }
    bool process_tex_raw(unsigned, unsigned, unsigned, unsigned, int, const zem::WarpDataRaw*,
                         const zem::PointWarpRaw*, const zem::PointWarpRaw*, const zem::PointWarpRaw*,
                         const zem::PointWarpRaw*, const zem::PointWarpRaw*, fenk::color::color_space, bool, int,
                         unsigned) override {
        // The texture path fails in the same way.
        return false;
    }
    bool is_gpu() const override { return true; }
    void release() override {}
    // A fixed, non-empty message, so a caller that shows the last error has text to show.
    std::string get_last_error() const override { return "no"; }
    zem::WindowGpuMode get_gpu_mode() const override { return zem::WindowGpuMode::OpenGL; }
    void reset() override {}
};

} // namespace huevane::test
