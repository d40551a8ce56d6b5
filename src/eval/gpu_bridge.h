#pragma once
// The evaluators: apply a whole grade (the five warps of a remap data) to an image, either
// texture to texture through OpenGL (OpenGLBridge) or buffer to buffer on the CPU
// (CpuBridge), behind one interface.
#include <cstdint>
#include <string>

#include "color/color_transform.h"
#include "src/config/config.h"
#include "src/eval/remap_program.h"
#include "src/point_warp.h"

namespace zem {

class RemapData;
struct WarpDataRaw;

class GpuBridge {
public:
    GpuBridge() = default;
    GpuBridge(const GpuBridge&) = delete;
    GpuBridge& operator=(const GpuBridge&) = delete;
    virtual ~GpuBridge();

    // The sizes are not read.
    virtual bool init(std::int64_t width, std::int64_t height) = 0;
    virtual void prepare(int width, int height) = 0;
    // Remaps w x h RGBA float pixels (row after row) from src into dst; dst alpha is 1.
    // The bool and int are not read.
    virtual bool process(int width, int height, const float* src, float* dst, const WarpDataRaw& info,
                         const PointWarpRaw* main, const PointWarpRaw* cl1, const PointWarpRaw* cl2,
                         const PointWarpRaw* hl1, const PointWarpRaw* hl2, fenk::color::color_space model,
                         bool unused_flag, int unused_value, unsigned enable_mask) = 0;
    // Remaps the 2D texture src_texture into dst_texture (w x h texels), or into the bound
    // framebuffer when dst_texture is 0. `target` and the bool and int are not read.
    virtual bool process_tex_raw(unsigned width, unsigned height, unsigned src_texture, unsigned dst_texture,
                                 int target, const WarpDataRaw* info, const PointWarpRaw* main,
                                 const PointWarpRaw* cl1, const PointWarpRaw* cl2, const PointWarpRaw* hl1,
                                 const PointWarpRaw* hl2, fenk::color::color_space model, bool unused_flag,
                                 int unused_value, unsigned enable_mask) = 0;
    virtual bool is_gpu() const = 0;
    virtual void release() = 0;
    virtual std::string get_last_error() const = 0;
    // The processing mode the editor reports: OpenGL for the GPU evaluator, None for the CPU.
    virtual WindowGpuMode get_gpu_mode() const = 0;
    virtual void reset() = 0;

    // Remaps through the grade of `data` (its record, point buffers, colour model and
    // filtered enable mask). A missing or empty point buffer, or one shorter than the
    // record says, is refused: false, with the reason as the last error. The caller holds
    // the data's mutex where the grade can change.
    bool process_tex(unsigned width, unsigned height, unsigned src_texture, unsigned dst_texture, int target,
                     RemapData& data, bool unused_flag, int unused_value);

protected:
    void set_last_error(const std::string& text) { m_last_error = text; }

    std::string m_last_error;
};

// Sets up the render system once per process, on the calling thread with its GL context
// current. True when it exists afterwards; false (with an error line) when only half of it
// does.
bool ensure_fenk_system_initialized();

} // namespace zem
