// The preview proxy the editor opens on, the document profile it gets, and the write-back of
// an accepted grade.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "HuevanePS/plugin/editor_launch.h"
#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/plugin_entry.h"
#include "HuevanePS/plugin/scripting.h"
#include "HuevanePS/plugin/tile_convert.h"
#include "core/log.h"
#include "host/filter_rects.h"
#include "src/warp_strings.h"

using fenk::core::utils::get_logger;

namespace huevane::ps {

// Doubling before dividing by 257 maps the 0 to 32768 range onto 0 to 255: 32768 gives 65536 / 257
// = 255 and 16384 gives 127; anything above 32768 is clamped to 255.
std::uint8_t ProxyByte16(std::uint16_t v) { return static_cast<std::uint8_t>(std::min(2 * unsigned(v) / 257u, 255u)); }

std::uint8_t ProxyByteFloat(float v) {
    // The negated test sends negatives, zero and NaN to 0, since every comparison with NaN is
    // false; values above 1 clamp to 255 and 0.5 truncates to 127.
    if (!(v > 0.0f)) return 0;  // NaN too
    return static_cast<std::uint8_t>(std::min(v, 1.0f) * 255.0f);
}

std::optional<ProxySize> ProxySizeFor(const VRect& area, int planes) {
    // The subtractions are done in 64 bits so extreme coordinates cannot overflow int32.
    const std::int64_t w = std::int64_t(area.right) - area.left, h = std::int64_t(area.bottom) - area.top;
    if (w < 0 || h < 0 || planes < 1) return std::nullopt;
    // Checking only the bytes also bounds the count, as planes is at least 1: 40000 by 20000
    // pixels of 4 planes is 3.2e9 bytes and gives nothing. An empty area passes with all sizes 0.
    const std::int64_t count = w * h, bytes = count * planes;
    if (bytes > INT32_MAX) return std::nullopt;
    return ProxySize{int32(w), int32(h), int32(count), int32(bytes)};
}

bool StoreGrade(FilterParameters& params, const EditedGrade& grade) {
    // Every slot is checked before any is written, so one warp that is too long leaves the whole
    // parameter block as it was.
    for (int warp = 0; warp < 5; ++warp) {
        if (!zem::warp_string_fits_slot(grade.warps[warp].size())) {
            fenk::core::utils::log_to_file(spdlog::level::err,
                                           "DoUI: the {} warp string of {} characters does not fit its slot of {}; "
                                           "nothing written back",
                                           kSlotNames[warp], grade.warps[warp].size(), kSlotTextMax);
            get_logger()->error("{} of the applied grade is {} characters long, more than the filter holds ({}); the "
                                "image is not graded and the last grade stays as it was",
                                kGridNames[warp], grade.warps[warp].size(), kSlotTextMax);
            return false;
        }
    }
    // The warps go to their slots by the same index used in the check above.
    for (int warp = 0; warp < 5; ++warp) StoreSlot(Slot(params, warp), grade.warps[warp], kSlotNames[warp]);
    params.enable_mask = grade.enable_mask;
    params.color_space = grade.color_space;
    params.smooth_saturation = grade.smooth_saturation ? 1 : 0;
    params.angle_shift = grade.angle_shift;
    return true;
}

} // namespace huevane::ps

using namespace huevane::ps;

bool SetupPreviewProxy() {
    FilterRecord* rec = gFilterRecord;
    FilterData& data = *gData;
    const VRect area = GetFilterRect(rec);
    // The area and scale are recorded and the sizes zeroed before the check, so a refused area
    // leaves the proxy fields empty.
    data.proxy_rect = area;
    data.proxy_scale = 1.0f;
    data.proxy_width = data.proxy_height = data.proxy_pixel_count = 0;
    const auto size = ProxySizeFor(area, rec->planes);
    if (!size) {
        fenk::core::utils::log_to_file(spdlog::level::err,
                                       "SetupPreviewProxy: the area ({},{})-({},{}) with {} planes is too large for a "
                                       "preview",
                                       area.top, area.left, area.bottom, area.right, rec->planes);
        get_logger()->error("the area to grade, {} x {} pixels of {} planes, is too large for the editor's preview; "
                            "the editor did not open and the image is not graded",
                            std::int64_t(area.right) - area.left, std::int64_t(area.bottom) - area.top, rec->planes);
        return false;
    }
    // The input covers the whole area, and the mask follows the input rectangle the host record
    // now holds.
    SetInRect(rec, area);
    SetMaskRect(rec, GetInRect(rec));
    // Fixed is 16.16, so the scale of 1 becomes 65536: one input sample per image pixel.
    rec->inputRate = static_cast<Fixed>(static_cast<int32>(data.proxy_scale) << 16);
    rec->maskRate = rec->inputRate;
    rec->inputPadding = 255;
    rec->maskPadding = 255;
    data.proxy_width = size->width;
    data.proxy_height = size->height;
    data.proxy_pixel_count = size->pixel_count;
    return true;
}

OSErr AllocateProxyBuffer() {
    FilterRecord* rec = gFilterRecord;
    FilterData& data = *gData;
    // The pointers are cleared first so any failure leaves proxy_pixels null, which
    // CopyPlanesToProxy tests before copying.
    data.proxy_buffer = nullptr;
    data.proxy_pixels = nullptr;
    const BufferProcs* procs = rec->bufferProcs;
    if (!procs || !procs->allocateProc || !procs->lockProc) {
        fenk::core::utils::log_to_file(spdlog::level::err, "AllocateProxyBuffer: the host has no buffer suite");
        get_logger()->error("the host offers no memory for the editor's preview; the editor opens without the "
                            "image");
        return errPlugInHostInsufficient;
    }
    // The size is derived again from the recorded area; an area that SetupPreviewProxy refused
    // asks for 0 bytes.
    const auto size = ProxySizeFor(data.proxy_rect, rec->planes);
    const int32 bytes = size ? size->bytes : 0;
    const OSErr e = procs->allocateProc(bytes, &data.proxy_buffer);
    if (e == noErr && data.proxy_buffer) {
        data.proxy_pixels = reinterpret_cast<uint8*>(procs->lockProc(data.proxy_buffer, 1));
    } else {
        fenk::core::utils::log_to_file(spdlog::level::err, "AllocateProxyBuffer: no buffer of {} bytes ({})", bytes,
                                       e);
        get_logger()->error("the host has no {} bytes of memory for the editor's preview; the editor opens without "
                            "the image",
                            bytes);
    }
    return e;
}

void CopyPlanesToProxy() {
    FilterRecord* rec = gFilterRecord;
    FilterData& data = *gData;
    if (!data.proxy_pixels) return;
    const int planes = rec->planes;
    const std::size_t bps = BytesPerSample(rec->depth) ? BytesPerSample(rec->depth) : 1;
    const std::size_t w = std::size_t(data.proxy_width), h = std::size_t(data.proxy_height);
    for (int p = 0; p < planes; ++p) {
        // Asking for one plane per advanceState makes the host deliver that plane alone in inData.
        rec->inLoPlane = rec->inHiPlane = static_cast<int16>(p);
        const OSErr e = rec->advanceState ? rec->advanceState() : errPlugInHostInsufficient;
        // The result is set before the test so a failing host call is what the filter returns.
        SetResult(e);
        if (e != noErr) return;
        // Never read beyond what the host delivered.
        const VRect in = GetInRect(rec);
        // The delivered rectangle must be exactly the proxy's size and each row long enough for
        // its samples; otherwise the copy stops, leaving earlier planes in place.
        if (!rec->inData || std::int64_t(in.right) - in.left != std::int64_t(w) ||
            std::int64_t(in.bottom) - in.top != std::int64_t(h) ||
            std::int64_t(rec->inRowBytes) < std::int64_t(w * bps)) {
            fenk::core::utils::log_to_file(spdlog::level::err,
                                           "CopyPlanesToProxy: the host did not deliver plane {} of the preview", p);
            get_logger()->error("the host did not deliver plane {} of the image; the editor's preview lacks it", p + 1);
            return;
        }
        for (std::size_t y = 0; y < h; ++y) {
            const auto* row = static_cast<const std::uint8_t*>(rec->inData) + y * std::size_t(rec->inRowBytes);
            // Planes are interleaved: plane p of pixel (x, y) sits at (y * w + x) * planes + p;
            // with 3 planes and w = 4, plane 2 of (1, 2) is byte 29.
            std::uint8_t* out = data.proxy_pixels + y * w * std::size_t(planes) + std::size_t(p);
            for (std::size_t x = 0; x < w; ++x, out += planes) {
                if (rec->depth == 32) {
                    float v;
                    std::memcpy(&v, row + x * 4, 4);
                    *out = ProxyByteFloat(v);
                } else if (rec->depth == 16) {
                    std::uint16_t v;
                    std::memcpy(&v, row + x * 2, 2);
                    *out = ProxyByte16(v);
                } else {
                    *out = row[x];
                }
            }
        }
    }
}

void FreeProxyBuffer() {
    FilterData& data = *gData;
    const BufferProcs* procs = gFilterRecord ? gFilterRecord->bufferProcs : nullptr;
    // Unlocking happens only when the lock produced pixels; without a buffer or a host suite
    // nothing is released.
    if (data.proxy_buffer && procs) {
        if (data.proxy_pixels && procs->unlockProc) procs->unlockProc(data.proxy_buffer);
        if (procs->freeProc) procs->freeProc(data.proxy_buffer);
    }
    // Both fields are cleared in every case, so a second call does nothing.
    data.proxy_buffer = nullptr;
    data.proxy_pixels = nullptr;
}

bool GetICCProfileBytes(std::uint8_t* destination, int32& length) {
    std::vector<std::uint8_t> profile;
    if (!DoReadICCProfile(profile)) return false;
    const auto n = static_cast<int32>(profile.size());
    // A null destination or a short length skips the copy but still reports the size, so a caller
    // can ask with null first and again with a buffer of that length. For example, a 3144-byte
    // profile asked for with length 0 gives false and sets length to 3144.
    const bool copied = destination && length >= n;
    if (copied) std::memcpy(destination, profile.data(), profile.size());
    length = n;
    return copied;
}
