// Creation, locking and defaults of the parameter and data blocks, and Prepare's memory cap.
#include <algorithm>
#include <cstring>

#include "HuevanePS/plugin/host_context.h"
#include "HuevanePS/plugin/plugin_entry.h"
#include "host/filter_rects.h"
#include "src/config/config.h"

namespace {

// gDataHandle points to the host's data slot, which holds the handle as an integer; without that
// slot there is no data handle.
Handle DataHandle() { return gDataHandle ? reinterpret_cast<Handle>(*gDataHandle) : nullptr; }

// A handle smaller than its block (left over from something else) would be written past its
// end; such a handle counts as missing.
bool BigEnough(Handle h, std::size_t size) {
    // Without a getSizeProc the size cannot be asked for, so any non-null handle is accepted.
    const HandleProcs* procs = gFilterRecord->handleProcs;
    if (!h) return false;
    if (!procs || !procs->getSizeProc) return true;
    return procs->getSizeProc(h) >= static_cast<int32>(size);
}

bool BothHandlesPresent() {
    return BigEnough(gFilterRecord->parameters, sizeof(FilterParameters)) &&
           BigEnough(DataHandle(), sizeof(FilterData));
}

// Creates whichever handle is missing; false with -108 when the host has no memory for it.
bool CreateMissingHandles() {
    // Each failure sets the result and stops. A missing newProc gives errPlugInHostInsufficient, a
    // missing data slot gives filterBadParameters, and a failed allocation gives memFullErr,
    // possibly after the parameter handle was already replaced.
    const HandleProcs* procs = gFilterRecord->handleProcs;
    if (!procs || !procs->newProc) {
        SetResult(errPlugInHostInsufficient);
        return false;
    }
    if (!gDataHandle) {
        SetResult(filterBadParameters);
        return false;
    }
    if (!BigEnough(gFilterRecord->parameters, sizeof(FilterParameters))) {
        // The undersized handle is disposed and the field cleared before allocating, so a failed
        // allocation leaves null in the record rather than a disposed handle.
        if (gFilterRecord->parameters && procs->disposeProc) procs->disposeProc(gFilterRecord->parameters);
        gFilterRecord->parameters = nullptr;
        Handle h = procs->newProc(static_cast<int32>(sizeof(FilterParameters)));
        if (!h) {
            SetResult(memFullErr);
            return false;
        }
        gFilterRecord->parameters = h;
    }
    if (!BigEnough(DataHandle(), sizeof(FilterData))) {
        if (DataHandle() && procs->disposeProc) procs->disposeProc(DataHandle());
        *gDataHandle = 0;
        Handle h = procs->newProc(static_cast<int32>(sizeof(FilterData)));
        if (!h) {
            SetResult(memFullErr);
            return false;
        }
        *gDataHandle = reinterpret_cast<std::intptr_t>(h);
    }
    return true;
}

} // namespace

bool LockHandles() {
    // Both pointers are cleared first so that no failure leaves a pointer into unlocked memory;
    // the blocks may be used only when this returns true.
    gParams = nullptr;
    gData = nullptr;
    if (!gFilterRecord->parameters || !DataHandle() || !BothHandlesPresent()) {
        SetResult(filterBadParameters);
        return false;
    }
    const HandleProcs* procs = gFilterRecord->handleProcs;
    if (!procs || !procs->lockProc) {
        SetResult(errPlugInHostInsufficient);
        return false;
    }
    auto* params = reinterpret_cast<FilterParameters*>(procs->lockProc(gFilterRecord->parameters, 1));
    auto* data = reinterpret_cast<FilterData*>(procs->lockProc(DataHandle(), 1));
    if (!params || !data) {
        SetResult(memFullErr);
        return false;
    }
    gParams = params;
    gData = data;
    return true;
}

void UnlockHandles() {
    // The pointers are cleared before unlocking, because unlocked blocks may move. Without an
    // unlockProc nothing is unlocked.
    gParams = nullptr;
    gData = nullptr;
    const HandleProcs* procs = gFilterRecord->handleProcs;
    if (!procs || !procs->unlockProc) return;
    if (DataHandle()) procs->unlockProc(DataHandle());
    if (gFilterRecord->parameters) procs->unlockProc(gFilterRecord->parameters);
}

void InitParameters() {
    zem::Config config = zem::get_zem_config(false);
    gParams->color_space = 3;  // HSP
    // 31 is binary 11111: the five low bits of the mask are all set.
    gParams->enable_mask = 31;
    gParams->smooth_saturation = config.smooth_saturation ? 1 : 0;
    gParams->angle_shift = config.angle_shift;
    std::memset(gParams->hue, 0, sizeof gParams->hue);
    std::memset(gParams->luma1, 0, sizeof gParams->luma1);
    std::memset(gParams->luma2, 0, sizeof gParams->luma2);
    std::memset(gParams->hl1, 0, sizeof gParams->hl1);
    std::memset(gParams->hl2, 0, sizeof gParams->hl2);
}

void InitData() {
    gData->query_for_parameters = 1;
    // All proxy fields are zeroed, so no preview buffer from an earlier run counts as held.
    gData->proxy_rect = VRect{0, 0, 0, 0};
    gData->proxy_scale = 1.0f;
    gData->proxy_buffer = nullptr;
    gData->proxy_pixels = nullptr;
    gData->proxy_width = 0;
    gData->proxy_height = 0;
    gData->proxy_pixel_count = 0;
}

void DoParameters() {
    // New parameters are asked for: the blocks are reset to the defaults every time.
    if (!CreateMissingHandles() || Result() != noErr) return;
    if (!LockHandles()) return;
    InitParameters();
    InitData();
}

int32 PrepareMemoryCap(const VRect& filter_rect, int16 planes, bool has_mask) {
    // Width and height are taken in 64 bits and clamped to 0..256, so a reversed rect counts as
    // empty. Example: a 1000 x 50 area with 3 planes and a mask gives 2 x 256 x 50 x 4 = 102,400
    // bytes. The largest cap is 2 x 256 x 256 x (planes + 1).
    std::int64_t w = std::clamp<std::int64_t>(std::int64_t(filter_rect.right) - filter_rect.left, 0, 256);
    std::int64_t h = std::clamp<std::int64_t>(std::int64_t(filter_rect.bottom) - filter_rect.top, 0, 256);
    std::int64_t n = std::max<std::int64_t>(planes, 0) + (has_mask ? 1 : 0);
    // INT32_MAX bounds the result before the cast when a host reports a very large plane count.
    return static_cast<int32>(std::min<std::int64_t>(2 * w * h * n, INT32_MAX));
}

void DoPrepare() {
    // Handles that already fit are only locked, so they keep the grade they hold; missing ones are
    // created and reset to the defaults.
    if (BothHandlesPresent()) {
        LockHandles();
    } else if (CreateMissingHandles() && Result() == noErr && LockHandles()) {
        InitParameters();
        InitData();
    }
    gFilterRecord->bufferSpace = 0;
    int32 cap = PrepareMemoryCap(GetFilterRect(gFilterRecord), gFilterRecord->planes,
                                 gFilterRecord->maskData != nullptr);
    // maxSpace is only ever lowered to the cap, never raised above what the host offered.
    if (gFilterRecord->maxSpace > cap) gFilterRecord->maxSpace = cap;
}
