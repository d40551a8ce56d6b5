// The Start selector and the filter run: the grade of the parameter block, applied to the
// filter rectangle tile by tile through the OpenGL evaluator on a hidden context of its own.
#include "HuevanePS/plugin/filter_run.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/plugin_entry.h"
#include "HuevanePS/plugin/scripting.h"
#include "HuevanePS/plugin/tile_convert.h"
#include "core/log.h"
#include "core/utils.h"
#include "gl/opengl_context.h"
#include "gl/shader.h"
#include "gl/texture_utils.h"
#include "host/filter_rects.h"
#include "src/eval/opengl_bridge.h"
#include "system/gl_context_state.h"
#include "system/system.h"

using namespace huevane::ps;
using fenk::core::utils::get_logger;
using fenk::core::utils::log_to_file;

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

// The GPU's size limits for one piece of a tile: the texture, viewport and renderbuffer limits
// of the current context.
void PieceLimits(int& max_width, int& max_height) {
    GLint texture = 0, renderbuffer = 0;
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    const int common = std::min(texture, renderbuffer > 0 ? renderbuffer : texture);
    max_width = std::min(common, viewport[0] > 0 ? viewport[0] : common);
    max_height = std::min(common, viewport[1] > 0 ? viewport[1] : common);
}

// One piece that fits the GPU's limits.
bool RemapPiece(const void* inData, int32 inRowBytes, void* outData, int32 outRowBytes, int w, int h, int depth,
                int channels, zem::RemapData& remap, zem::GpuBridge& bridge, std::vector<float>& scratch,
                fenk::gl::texture_2d_gl& input, fenk::gl::texture_2d_gl& output, fenk::gl::framebuffer& readback,
                int& gpu_ms) {
    const std::size_t floats = 4 * std::size_t(w) * std::size_t(h);
    if (scratch.size() < floats) scratch.resize(floats);

    ReadTile(inData, inRowBytes, w, h, depth, channels, scratch.data());
    input.upload_float(w, h, scratch.data(), GL_RGBA);
    if (output.empty() || output.width() != w || output.height() != h) output.allocate(w, h, GL_FLOAT, GL_RGBA);

    bool ok = false;
    int ms = 0;
    {
        fenk::core::utils::scoped_timer_ms gpu_timer(ms);
        ok = bridge.process_tex(static_cast<unsigned>(w), static_cast<unsigned>(h), input.id(), output.id(),
                                GL_TEXTURE_2D, remap, false, 0);
    }
    gpu_ms += ms;
    if (!ok) {
        log_to_file(spdlog::level::err, "bridge process_tex failed");
        get_logger()->error("the GPU could not grade a tile of the image, so the image is not graded");
        return false;
    }
    std::fill_n(scratch.begin(), floats, 0.0f);
    ok = fenk::gl::texture_utils::download(output.id(), w, h, 4, scratch.data(), readback, GL_FLOAT, true);
    if (!ok) {
        log_to_file(spdlog::level::err, "RemapRectangle: the remapped tile cannot be read back");
        get_logger()->error("a graded tile of the image could not be read back from the GPU, so the image is not "
                            "graded");
        return false;
    }
    // Pixels the evaluator did not produce are never handed back as the result.
    WriteTile(scratch.data(), outData, outRowBytes, w, h, depth, channels);
    return true;
}

// The same through the run's transfer: its textures, buffers and threads.
bool RemapPieceThrough(TileTransfer& transfer, const void* inData, int32 inRowBytes, void* outData,
                       int32 outRowBytes, int w, int h, int depth, int channels, zem::RemapData& remap,
                       zem::GpuBridge& bridge, int& gpu_ms);

} // namespace

TileTransfer::TileTransfer() : host_samples(fenk::gl::detect_glsl_version() >= fenk::gl::GLSL_3_30) {
    glGenBuffers(1, &unpack_buffer);
    glGenBuffers(1, &pack_buffer);
    glGenFramebuffers(1, &read_framebuffer);
}

TileTransfer::~TileTransfer() {
    m_surfaces.clear();
    glDeleteFramebuffers(1, &read_framebuffer);
    glDeleteBuffers(1, &pack_buffer);
    glDeleteBuffers(1, &unpack_buffer);
}

TileTransfer::Surfaces& TileTransfer::SurfacesFor(int width, int height, int host_bits) {
    constexpr std::size_t kKept = 2;
    auto it = std::find_if(m_surfaces.begin(), m_surfaces.end(), [&](const Surfaces& s) {
        if (s.host_bits != host_bits) return false;
        return host_bits != 0 ? s.width >= width && s.height >= height : s.width == width && s.height == height;
    });
    if (it == m_surfaces.end()) {
        if (host_bits != 0) {
            // The one integer pair grows to hold this tile too.
            auto old = std::find_if(m_surfaces.begin(), m_surfaces.end(),
                                    [&](const Surfaces& s) { return s.host_bits == host_bits; });
            if (old != m_surfaces.end()) {
                width = std::max(width, old->width);
                height = std::max(height, old->height);
                m_surfaces.erase(old);
            }
        }
        Surfaces made;
        made.width = width;
        made.height = height;
        made.host_bits = host_bits;
        made.input = fenk::gl::texture_2d_gl::create("", GL_NEAREST);
        made.output = fenk::gl::texture_2d_gl::create("", GL_NEAREST);
        if (host_bits == 16) {
            made.input->upload_raw(width, height, nullptr, GL_UNSIGNED_SHORT, GL_RGBA_INTEGER, GL_RGBA16UI);
            made.output->upload_raw(width, height, nullptr, GL_UNSIGNED_SHORT, GL_RGBA_INTEGER, GL_RGBA16UI);
        } else if (host_bits == 8) {
            made.input->upload_raw(width, height, nullptr, GL_UNSIGNED_BYTE, GL_RGBA_INTEGER, GL_RGBA8UI);
            made.output->upload_raw(width, height, nullptr, GL_UNSIGNED_BYTE, GL_RGBA_INTEGER, GL_RGBA8UI);
        } else {
            made.input->allocate(width, height, GL_FLOAT, GL_RGBA);
            made.output->allocate(width, height, GL_FLOAT, GL_RGBA);
        }
        if (m_surfaces.size() >= kKept) m_surfaces.pop_back();
        m_surfaces.insert(m_surfaces.begin(), std::move(made));
        return m_surfaces.front();
    }
    std::rotate(m_surfaces.begin(), it, it + 1);
    return m_surfaces.front();
}

namespace {

// Tight rows: float rows are whole multiples of 4 bytes.
void TightPixelRows() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
}

// Bytes of one pixel of a tile's textures: RGBA samples of host_bits, or RGBA floats.
std::size_t PixelBytes(int host_bits) {
    return host_bits == 16 ? 8 : host_bits == 8 ? 4 : 16;
}

// The sample type of an integer texture of host_bits.
GLenum HostSampleType(int host_bits) {
    return host_bits == 16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
}

// The tile's samples as RGBA floats (or with host_bits its samples as they are), converted
// straight into the unpack buffer, then copied by the driver into `input`.
bool UploadThroughBuffer(TileTransfer& t, const void* inData, int32 inRowBytes, int w, int h, int depth,
                         int channels, int host_bits, fenk::gl::texture_2d_gl& input) {
    const auto bytes = static_cast<GLsizeiptr>(PixelBytes(host_bits) * std::size_t(w) * std::size_t(h));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, t.unpack_buffer);
    if (t.unpack_bytes != bytes) {
        glBufferData(GL_PIXEL_UNPACK_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
        t.unpack_bytes = bytes;
    }
    void* pixels = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, bytes, GL_MAP_WRITE_BIT);
    bool ok = pixels != nullptr;
    if (ok) {
        if (host_bits == 16)
            t.workers.Pack16(inData, inRowBytes, w, h, channels, static_cast<std::uint16_t*>(pixels));
        else if (host_bits == 8)
            t.workers.Pack8(inData, inRowBytes, w, h, channels, static_cast<std::uint8_t*>(pixels));
        else
            t.workers.Read(inData, inRowBytes, w, h, depth, channels, static_cast<float*>(pixels));
        ok = glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER) == GL_TRUE;
    }
    if (ok) {
        input.bind();
        if (host_bits != 0)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA_INTEGER, HostSampleType(host_bits), nullptr);
        else
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, nullptr);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    return ok;
}

// `output` read by the driver into the pack buffer, then converted from there into outData.
// outData is written only when the whole read succeeded.
bool DownloadThroughBuffer(TileTransfer& t, fenk::gl::texture_2d_gl& output, void* outData, int32 outRowBytes,
                           int w, int h, int depth, int channels, int host_bits) {
    const auto bytes = static_cast<GLsizeiptr>(PixelBytes(host_bits) * std::size_t(w) * std::size_t(h));
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.read_framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output.id(), 0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    bool ok = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        while (glGetError() != GL_NO_ERROR) {
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, t.pack_buffer);
        if (t.pack_bytes != bytes) {
            glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
            t.pack_bytes = bytes;
        }
        if (host_bits != 0)
            glReadPixels(0, 0, w, h, GL_RGBA_INTEGER, HostSampleType(host_bits), nullptr);
        else
            glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, nullptr);
        ok = glGetError() == GL_NO_ERROR;
        const void* result = ok ? glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes, GL_MAP_READ_BIT) : nullptr;
        ok = result != nullptr;
        if (ok) {
            if (host_bits == 16)
                t.workers.Unpack16(static_cast<const std::uint16_t*>(result), outData, outRowBytes, w, h, channels);
            else if (host_bits == 8)
                t.workers.Unpack8(static_cast<const std::uint8_t*>(result), outData, outRowBytes, w, h, channels);
            else
                t.workers.Write(static_cast<const float*>(result), outData, outRowBytes, w, h, depth, channels);
            glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    }
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
    return ok;
}

} // namespace

namespace {

bool RemapPieceThrough(TileTransfer& transfer, const void* inData, int32 inRowBytes, void* outData,
                       int32 outRowBytes, int w, int h, int depth, int channels, zem::RemapData& remap,
                       zem::GpuBridge& bridge, int& gpu_ms) {
    const int host_bits = transfer.host_samples && (depth == 16 || depth == 8) && channels >= 3 ? depth : 0;
    TileTransfer::Surfaces& surfaces = transfer.SurfacesFor(w, h, host_bits);
    TightPixelRows();
    if (!UploadThroughBuffer(transfer, inData, inRowBytes, w, h, depth, channels, host_bits, *surfaces.input)) {
        log_to_file(spdlog::level::err, "RemapRectangle: the tile cannot be uploaded");
        get_logger()->error("a tile of the image could not be handed to the GPU, so the image is not graded");
        return false;
    }
    bool ok = false;
    int ms = 0;
    {
        fenk::core::utils::scoped_timer_ms gpu_timer(ms);
        ok = bridge.process_tex(static_cast<unsigned>(w), static_cast<unsigned>(h), surfaces.input->id(),
                                surfaces.output->id(), GL_TEXTURE_2D, remap, false, 0);
    }
    gpu_ms += ms;
    if (!ok) {
        log_to_file(spdlog::level::err, "bridge process_tex failed");
        get_logger()->error("the GPU could not grade a tile of the image, so the image is not graded");
        return false;
    }
    // Pixels the evaluator did not produce are never handed back as the result.
    if (!DownloadThroughBuffer(transfer, *surfaces.output, outData, outRowBytes, w, h, depth, channels, host_bits)) {
        log_to_file(spdlog::level::err, "RemapRectangle: the remapped tile cannot be read back");
        get_logger()->error("a graded tile of the image could not be read back from the GPU, so the image is not "
                            "graded");
        return false;
    }
    return true;
}

} // namespace

bool RemapRectangle(const void* inData, int32 inRowBytes, void* outData, int32 outRowBytes, const VRect& rect,
                    int depth, int channels, zem::RemapData& remap, zem::GpuBridge& bridge,
                    std::vector<float>& scratch, fenk::gl::texture_2d_gl& input, fenk::gl::texture_2d_gl& output,
                    fenk::gl::framebuffer& readback, TileTransfer* transfer) {
    int tile_ms = 0, gpu_ms = 0;
    bool ok = true;
    {
        fenk::core::utils::scoped_timer_ms tile_timer(tile_ms);
        log_to_file(spdlog::level::debug, "{} RemapRectangle D({}) L:{}, R:{}, T:{}, B:{}",
                    fenk::system::current_thread_id(), depth, rect.left, rect.right, rect.top, rect.bottom);
        // Hosts may send a whole image as one tile: it goes to the GPU in pieces that fit.
        int max_width = 0, max_height = 0;
        PieceLimits(max_width, max_height);
        const std::vector<VRect> pieces = SplitTile(rect, max_width, max_height);
        if (pieces.size() > 1)
            log_to_file(spdlog::level::info,
                        "RemapRectangle: a {}x{} tile goes to the GPU in {} pieces of at most {}x{}",
                        rect.right - rect.left, rect.bottom - rect.top, pieces.size(), max_width, max_height);
        const std::size_t sample = std::size_t(BytesPerSample(depth)) * std::size_t(channels);
        // A failed piece leaves the whole tile unwritten: the pieces are graded into a copy first
        // when there is more than one.
        std::vector<std::uint8_t> staged;
        void* target = outData;
        int32 target_row = outRowBytes;
        if (pieces.size() > 1) {
            target_row = static_cast<int32>(std::size_t(rect.right - rect.left) * sample);
            staged.resize(std::size_t(target_row) * std::size_t(rect.bottom - rect.top));
            target = staged.data();
        }
        for (const VRect& piece : pieces) {
            const std::size_t dy = std::size_t(piece.top - rect.top), dx = std::size_t(piece.left - rect.left);
            const auto* in = static_cast<const std::uint8_t*>(inData) + dy * std::size_t(inRowBytes) + dx * sample;
            auto* out = static_cast<std::uint8_t*>(target) + dy * std::size_t(target_row) + dx * sample;
            const int w = piece.right - piece.left, h = piece.bottom - piece.top;
            ok = transfer ? RemapPieceThrough(*transfer, in, inRowBytes, out, target_row, w, h, depth, channels, remap,
                                              bridge, gpu_ms)
                          : RemapPiece(in, inRowBytes, out, target_row, w, h, depth, channels, remap, bridge, scratch,
                                       input, output, readback, gpu_ms);
            if (!ok) break;
        }
        if (ok && target != outData) {
            const std::size_t row = std::size_t(rect.right - rect.left) * sample;
            for (int y = 0; y < rect.bottom - rect.top; ++y)
                std::memcpy(static_cast<std::uint8_t*>(outData) + std::size_t(y) * std::size_t(outRowBytes),
                            staged.data() + std::size_t(y) * row, row);
        }
    }
    log_to_file(spdlog::level::info,
                "{} RemapRectangle Block time: {}ms, to_srgb: {}ms, gpu: {}ms, from_srgb: {}ms [{}]",
                fenk::system::current_thread_id(), tile_ms, 0, gpu_ms, 0, "GPU");
    return ok;
}

void DoStart() {
    if (!LockHandles()) return;
    ReadRegistryParameters();
    ReadKeptHueShift();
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

namespace {

// Hands one tile back unchanged: the planes the run requested, copied sample for sample.
void CopyTile(const FilterRecord* rec, const VRect& out, int channels) {
    const std::size_t row = std::size_t(Width(out)) * std::size_t(channels) * std::size_t(BytesPerSample(rec->depth));
    for (std::int64_t y = 0; y < Height(out); ++y)
        std::memcpy(static_cast<std::uint8_t*>(rec->outData) + std::size_t(y) * std::size_t(rec->outRowBytes),
                    static_cast<const std::uint8_t*>(rec->inData) + std::size_t(y) * std::size_t(rec->inRowBytes), row);
}

// Walks the filter rectangle in the host's tiles: requests each, checks the buffers, lets
// `tile` fill it (false: the run fails with kGpuFailed), reports progress and honours an abort.
template <class Tile>
void WalkTiles(FilterRecord* rec, int channels, Tile&& tile) {
    TileGrid grid;
    if (!MakeTileGrid(GetFilterRect(rec), rec->outTileWidth, rec->outTileHeight, grid)) {
        SetResult(filterBadParameters);
        return;
    }
    if (grid.count() > INT32_MAX) {
        log_to_file(spdlog::level::err, "DoFilter: {} tiles are more than progress can count", grid.count());
        get_logger()->error("the image needs {} tiles, more than the filter can count, so it is not graded",
                            grid.count());
        SetResult(filterBadParameters);
        return;
    }
    const auto total = static_cast<int32>(grid.count());
    rec->inputRate = kFixedOne;
    rec->maskRate = kFixedOne;
    int32 done = 0;
    for (std::int64_t i = 0; i < grid.count(); ++i) {
        const VRect t = grid.tile(i);
        SetInRect(rec, t);
        SetOutRect(rec, t);
        if (rec->haveMask) SetMaskRect(rec, t);
        rec->inLoPlane = rec->outLoPlane = 0;
        rec->inHiPlane = rec->outHiPlane = static_cast<int16>(channels - 1);

        const OSErr e = rec->advanceState();
        SetResult(e);
        if (e != noErr) return;

        const VRect out = GetOutRect(rec);
        if (!TileBuffersUsable(rec, out, channels)) {
            log_to_file(spdlog::level::err, "DoFilter: the host's buffers do not cover the tile");
            get_logger()->error("the host delivered a tile of the image smaller than it asked for, so the image is "
                                "not graded");
            SetResult(filterBadParameters);
            return;
        }
        if (!tile(out)) {
            SetResult(kGpuFailed);
            return;
        }
        ++done;
        if (rec->progressProc) rec->progressProc(done, total);
        if (rec->abortProc && rec->abortProc()) {
            SetResult(userCanceledErr);
            return;
        }
    }
}

} // namespace

void DoFilter() {
    FilterRecord* rec = gFilterRecord;
    const int depth = rec->depth;
    if (BytesPerSample(depth) == 0 || rec->planes < 1) {
        log_to_file(spdlog::level::err, "DoFilter: cannot filter {} planes of depth {}", rec->planes, depth);
        get_logger()->error("the filter cannot grade an image of {} planes at depth {}, so it is not graded",
                            rec->planes, depth);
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
    log_to_file(spdlog::level::debug, "DoFilter");
    zem::WarpDataRaw& info = *remap->m_warp_data;
    info.angle_shift = gParams->angle_shift;
    info.smooth_saturation = gParams->smooth_saturation ? 1 : 0;
    info.enable_mask = gParams->enable_mask;
    remap->m_color_space = static_cast<std::uint8_t>(gParams->color_space & 0xFF);
    const int channels = ColourPlanes(rec->planes);

    // The colour model's round trip on the GPU is close to exact, not exact: a grade that
    // moves no colour hands every sample back as it came, at every depth.
    if (remap->is_at_rest()) {
        log_to_file(spdlog::level::info, "DoFilter: the grade is at rest, the image is handed back unchanged");
        WalkTiles(rec, channels, [&](const VRect& out) {
            CopyTile(rec, out, channels);
            return true;
        });
        return;
    }

    // Every GL object below is destroyed, in reverse order, while the run's context is still
    // current; the host's own context is current again when DoFilter returns or throws.
    auto context = fenk::gl::make_opengl_context();
    CurrentContext run_scope(*context);
    if (!context->create(nullptr)) {
        log_to_file(spdlog::level::err, "DoFilter: the OpenGL context has no entry points");
        get_logger()->error("no OpenGL context could be made to grade the image, so it is not graded");
        throw fenk::gl::AESDK_OpenGL_Fault{1};
    }
    RenderSystemRelease render_system_release;
    auto bridge = std::make_unique<zem::OpenGLBridge>();
    bridge->processor().set_shader_flag(true);
    // Each output pixel reads its own input texel: nearest filtering keeps the reading exact
    // where interpolated coordinates drift from texel centres across wide pieces.
    auto input = fenk::gl::texture_2d_gl::create("", GL_NEAREST);
    auto output = fenk::gl::texture_2d_gl::create("", GL_NEAREST);
    auto readback = std::make_unique<fenk::gl::framebuffer>("");
    std::vector<float> scratch;
    TileTransfer transfer;

    WalkTiles(rec, channels, [&](const VRect& out) {
        // The host's callbacks may have made another context current. When none did, making
        // the run's own current again would still cost an eglMakeCurrent on every tile.
        std::optional<CurrentContext> tile_scope;
        if (!context->is_current()) tile_scope.emplace(*context);
        return RemapRectangle(rec->inData, rec->inRowBytes, rec->outData, rec->outRowBytes, out, depth, channels,
                              *remap, *bridge, scratch, *input, *output, *readback, &transfer);
    });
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
                log_to_file(spdlog::level::debug, "DoReadICCProfile: ICC present ({} bytes)!", n);
                return true;
            }
            profile.clear();
        }
    }
    // Most documents carry no profile and are graded as they are: nothing for the console.
    fenk::core::utils::log_to_file(spdlog::level::err, "DoReadICCProfile: ICC not found!");
    return false;
}
