// The Start selector and the filter run: the grade of the parameter block, applied to the
// filter rectangle tile by tile through the OpenGL evaluator on a hidden context of its own.
#include "HuevanePS/plugin/filter_run.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/plugin_entry.h"
#include "HuevanePS/plugin/scripting.h"
#include "HuevanePS/plugin/tile_convert.h"
#include "core/log.h"
#include "core/utils.h"
#include "gl/opengl_context.h"
#include "gl/texture_utils.h"
#include "host/filter_rects.h"
#include "src/eval/opengl_bridge.h"
#include "system/gl_context_state.h"
#include "system/system.h"

using namespace huevane::ps;
using fenk::core::utils::get_logger;

namespace {

// The result of a run whose GPU work failed: the same as when no context can be made.
constexpr OSErr kGpuFailed = kExceptionErr;

// Keeps a context current for a scope. Pushed before the context is created, it keeps the
// thread's previous context, which comes back on every way out of the scope.
class CurrentContext {
public:
    explicit CurrentContext(fenk::gl::opengl_context& context) : m_context(context) { m_context.push_current(); }
    ~CurrentContext() { m_context.pop_current(); }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

private:
    fenk::gl::opengl_context& m_context;
};

// At the end of its scope, with the run's context still current, the render system forgets
// whatever it made for this context before the context goes away.
class RenderSystemRelease {
public:
    RenderSystemRelease() = default;
    ~RenderSystemRelease() { fenk::system::release_context_objects(); }
    RenderSystemRelease(const RenderSystemRelease&) = delete;
    RenderSystemRelease& operator=(const RenderSystemRelease&) = delete;
};

std::int64_t Width(const VRect& r) { return std::int64_t(r.right) - r.left; }
std::int64_t Height(const VRect& r) { return std::int64_t(r.bottom) - r.top; }

// The host's buffers for the current tile cover what RemapRectangle reads and writes.
bool TileBuffersUsable(const FilterRecord* rec, const VRect& out, int channels) {
    const VRect in = GetInRect(rec);
    const std::int64_t w = Width(out), h = Height(out);
    const std::int64_t row = w * channels * BytesPerSample(rec->depth);
    return rec->inData && rec->outData && w > 0 && h > 0 && Width(in) == w && Height(in) == h &&
           rec->inRowBytes >= row && rec->outRowBytes >= row;
}

} // namespace

bool RemapRectangle(const void* inData, int32 inRowBytes, void* outData, int32 outRowBytes, const VRect& rect,
                    int depth, int channels, zem::RemapData& remap, zem::GpuBridge& bridge,
                    std::vector<float>& scratch, fenk::gl::texture_2d_gl& input, fenk::gl::texture_2d_gl& output,
                    fenk::gl::framebuffer& readback) {
    int tile_ms = 0, gpu_ms = 0;
    bool ok = false;
    {
        fenk::core::utils::scoped_timer_ms tile_timer(tile_ms);
        get_logger()->debug("{} RemapRectangle D({}) L:{}, R:{}, T:{}, B:{}", fenk::system::current_thread_id(),
                            depth, rect.left, rect.right, rect.top, rect.bottom);
        const int w = rect.right - rect.left, h = rect.bottom - rect.top;
        const std::size_t floats = 4 * std::size_t(w) * std::size_t(h);
        if (scratch.size() < floats) scratch.resize(floats);

        ReadTile(inData, inRowBytes, w, h, depth, channels, scratch.data());
        input.upload_float(w, h, scratch.data(), GL_RGBA);
        if (output.empty() || output.width() != w || output.height() != h) output.allocate(w, h, GL_FLOAT, GL_RGBA);

        {
            fenk::core::utils::scoped_timer_ms gpu_timer(gpu_ms);
            ok = bridge.process_tex(static_cast<unsigned>(w), static_cast<unsigned>(h), input.id(), output.id(),
                                    GL_TEXTURE_2D, remap, false, 0);
        }
        if (!ok) {
            get_logger()->error("bridge process_tex failed");
        } else {
            std::fill_n(scratch.begin(), floats, 0.0f);
            ok = fenk::gl::texture_utils::download(output.id(), w, h, 4, scratch.data(), readback, GL_FLOAT, true);
            if (!ok) get_logger()->error("RemapRectangle: the remapped tile cannot be read back");
        }
        // Pixels the evaluator did not produce are never handed back as the result.
        if (ok) WriteTile(scratch.data(), outData, outRowBytes, w, h, depth, channels);
    }
    get_logger()->info("{} RemapRectangle Block time: {}ms, to_srgb: {}ms, gpu: {}ms, from_srgb: {}ms [{}]",
                       fenk::system::current_thread_id(), tile_ms, 0, gpu_ms, 0, "GPU");
    return ok;
}

void DoStart() {
    if (!LockHandles()) return;
    ReadRegistryParameters();
    // What the editor's cancel restores.
    const auto saved = std::make_unique<FilterParameters>(*gParams);

    bool show_dialog = false;
    const OSErr read = ReadScriptParameters(&show_dialog);
    const bool ok = read == noErr && show_dialog ? DoUI() : true;
    gData->query_for_parameters = 0;
    if (ok) {
        DoFilter();
        return;
    }
    for (int warp = 0; warp < 5; ++warp) std::memcpy(Slot(*gParams, warp), Slot(*saved, warp), kWarpSlotSize);
    gParams->color_space = saved->color_space;
    gParams->enable_mask = saved->enable_mask;
    gParams->smooth_saturation = saved->smooth_saturation;
    gParams->angle_shift = saved->angle_shift;
    // A cancel leaves the result at 0. An editor that could not run or could not store its
    // grade has set an error, which is not the user's choice and stays.
    if (Result() == noErr) SetResult(userCanceledErr);
}

void DoFilter() {
    FilterRecord* rec = gFilterRecord;
    const int depth = rec->depth;
    if (BytesPerSample(depth) == 0 || rec->planes < 1) {
        get_logger()->error("DoFilter: cannot filter {} planes of depth {}", rec->planes, depth);
        SetResult(filterBadParameters);
        return;
    }
    if (!rec->advanceState) {
        SetResult(errPlugInHostInsufficient);
        return;
    }

    auto remap = std::make_shared<zem::RemapData>();
    remap->load(std::string(SlotText(gParams->hue)), std::string(SlotText(gParams->luma1)),
                std::string(SlotText(gParams->luma2)), std::string(SlotText(gParams->hl1)),
                std::string(SlotText(gParams->hl2)));
    get_logger()->debug("DoFilter");

    // Every GL object below is destroyed, in reverse order, while the run's context is still
    // current; the host's own context is current again when DoFilter returns or throws.
    auto context = fenk::gl::make_opengl_context();
    CurrentContext run_scope(*context);
    if (!context->create(nullptr)) {
        get_logger()->error("DoFilter: the OpenGL context has no entry points");
        throw fenk::gl::AESDK_OpenGL_Fault{1};
    }
    RenderSystemRelease render_system_release;
    auto bridge = std::make_unique<zem::OpenGLBridge>();
    bridge->processor().set_shader_flag(true);
    auto input = fenk::gl::texture_2d_gl::create("", GL_LINEAR);
    auto output = fenk::gl::texture_2d_gl::create("", GL_LINEAR);
    auto readback = std::make_unique<fenk::gl::framebuffer>("");
    std::vector<float> scratch;

    zem::WarpDataRaw& info = *remap->m_warp_data;
    info.angle_shift = gParams->angle_shift;
    info.smooth_saturation = gParams->smooth_saturation ? 1 : 0;
    info.enable_mask = gParams->enable_mask;
    remap->m_color_space = static_cast<std::uint8_t>(gParams->color_space & 0xFF);

    TileGrid grid;
    if (!MakeTileGrid(GetFilterRect(rec), rec->outTileWidth, rec->outTileHeight, grid)) {
        SetResult(filterBadParameters);
        return;
    }
    if (grid.count() > INT32_MAX) {
        get_logger()->error("DoFilter: {} tiles are more than progress can count", grid.count());
        SetResult(filterBadParameters);
        return;
    }
    const auto total = static_cast<int32>(grid.count());
    const int channels = ColourPlanes(rec->planes);
    rec->inputRate = kFixedOne;
    rec->maskRate = kFixedOne;
    int32 done = 0;
    for (std::int64_t i = 0; i < grid.count(); ++i) {
        const VRect tile = grid.tile(i);
        SetInRect(rec, tile);
        SetOutRect(rec, tile);
        if (rec->haveMask) SetMaskRect(rec, tile);
        rec->inLoPlane = rec->outLoPlane = 0;
        rec->inHiPlane = rec->outHiPlane = static_cast<int16>(channels - 1);

        const OSErr e = rec->advanceState();
        SetResult(e);
        if (e != noErr) return;

        const VRect out = GetOutRect(rec);
        if (!TileBuffersUsable(rec, out, channels)) {
            get_logger()->error("DoFilter: the host's buffers do not cover the tile");
            SetResult(filterBadParameters);
            return;
        }
        {
            CurrentContext tile_scope(*context);
            if (!RemapRectangle(rec->inData, rec->inRowBytes, rec->outData, rec->outRowBytes, out, depth, channels,
                                *remap, *bridge, scratch, *input, *output, *readback)) {
                SetResult(kGpuFailed);
                return;
            }
            ++done;
            if (rec->progressProc) rec->progressProc(done, total);
        }
        if (rec->abortProc && rec->abortProc()) {
            SetResult(userCanceledErr);
            return;
        }
    }
}

bool DoReadICCProfile(std::vector<std::uint8_t>& profile) {
    const FilterRecord* rec = gFilterRecord;
    const HandleProcs* procs = rec ? rec->handleProcs : nullptr;
    if (rec && rec->canUseICCProfiles && rec->iCCprofileData && procs && procs->lockProc && procs->unlockProc) {
        const int32 n = rec->iCCprofileSize;
        // Never more than the handle holds.
        const bool fits = n >= 0 && (!procs->getSizeProc || procs->getSizeProc(rec->iCCprofileData) >= n);
        if (fits) {
            profile.assign(static_cast<std::size_t>(n), 0);
            const char* bytes = procs->lockProc(rec->iCCprofileData, 0);
            if (bytes) {
                std::memcpy(profile.data(), bytes, profile.size());
                procs->unlockProc(rec->iCCprofileData);
                get_logger()->debug("DoReadICCProfile: ICC present ({} bytes)!", n);
                return true;
            }
            profile.clear();
        }
    }
    get_logger()->error("DoReadICCProfile: ICC not found!");
    return false;
}
