#pragma once
// The editor's side of Start: the 8-bit preview proxy read from the host, the document's
// profile, and writing an accepted grade back into the parameter block.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "HuevanePS/plugin/filter_blocks.h"
#include "host/filter_api.h"

// The proxy covers the whole filter area at full resolution; the editor reduces it.
// False (with a log line) when the area's proxy does not fit the data block's fields or one
// host buffer; the proxy fields are then empty and no editor may open.
bool SetupPreviewProxy();
// Asks the host for the proxy buffer and locks it; the allocation's error.
OSErr AllocateProxyBuffer();
// Reads the planes one at a time into the proxy, converting every sample to 8 bits. A failed
// advanceState stops the copy with the host result set.
void CopyPlanesToProxy();
// Unlocks and frees the proxy buffer; the proxy fields are empty afterwards.
void FreeProxyBuffer();
// The document profile's size goes into `length`; the bytes are copied when `destination`
// holds at least that many. False without a profile (length untouched) or without room.
bool GetICCProfileBytes(std::uint8_t* destination, int32& length);

namespace huevane::ps {

// One host sample as a proxy byte: 16-bit samples span 0 to 32768, floats are clamped to
// [0, 1] (NaN is 0); both truncate.
std::uint8_t ProxyByte16(std::uint16_t v);
std::uint8_t ProxyByteFloat(float v);

struct ProxySize {
    int32 width = 0;
    int32 height = 0;
    int32 pixel_count = 0;
    int32 bytes = 0;  // planes samples per pixel
};
// The proxy of an area: nothing when the area is inverted, or its pixel count or its bytes
// do not fit 32 bits.
std::optional<ProxySize> ProxySizeFor(const VRect& area, int planes);

// A grade the editor accepted, in the parameter block's terms.
struct EditedGrade {
    std::array<std::string, 5> warps;  // hue, luma1, luma2, hl1, hl2
    int32 enable_mask = 31;
    int32 color_space = 3;
    bool smooth_saturation = false;
    float angle_shift = 0.0f;
};
// Writes all of the grade or, when a warp string does not fit its slot, nothing (with a log
// line naming the slot).
bool StoreGrade(FilterParameters& params, const EditedGrade& grade);

} // namespace huevane::ps
