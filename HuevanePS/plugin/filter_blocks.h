#pragma once
// The two memory blocks the host keeps for the filter: the parameter block (kept between
// runs, so a repeated filter and a recorded action find the last grade) and the data block
// (kept while the host runs; only the plug-in reads it).
#include <cstddef>
#include <type_traits>

#include "host/filter_api.h"

constexpr std::size_t kWarpSlotSize = 3000;  // a warp string of at most 2,999 characters and its zero

struct FilterParameters {
    char hue[kWarpSlotSize];    // main warp
    char luma1[kWarpSlotSize];  // first luminosity/saturation grid
    char luma2[kWarpSlotSize];  // second luminosity/saturation grid
    char hl1[kWarpSlotSize];    // first hue/luminosity grid
    char hl2[kWarpSlotSize];    // second hue/luminosity grid
    int32 color_space;          // colour model id 0-8
    int32 enable_mask;          // bit 0 main warp, bits 1-2 luma grids, bits 3-4 hue/luminosity grids
    uint8 smooth_saturation;    // 0 or 1
    uint8 padding[3];           // never written
    float angle_shift;          // hue shift in turns
};

static_assert(std::is_standard_layout_v<FilterParameters> && std::is_trivially_copyable_v<FilterParameters>);
static_assert(sizeof(FilterParameters) == 15016);
static_assert(offsetof(FilterParameters, hue) == 0);
static_assert(offsetof(FilterParameters, luma1) == 3000);
static_assert(offsetof(FilterParameters, luma2) == 6000);
static_assert(offsetof(FilterParameters, hl1) == 9000);
static_assert(offsetof(FilterParameters, hl2) == 12000);
static_assert(offsetof(FilterParameters, color_space) == 15000);
static_assert(offsetof(FilterParameters, enable_mask) == 15004);
static_assert(offsetof(FilterParameters, smooth_saturation) == 15008);
static_assert(offsetof(FilterParameters, padding) == 15009);
static_assert(offsetof(FilterParameters, angle_shift) == 15012);

struct FilterData {
    uint8 reserved[20];
    uint8 query_for_parameters;  // 1 after InitData, 0 after every Start
    VRect proxy_rect;            // preview proxy area in image coordinates
    float proxy_scale;
    BufferID proxy_buffer;
    uint8* proxy_pixels;         // the locked proxy buffer, 8-bit, planes interleaved
    int32 proxy_width;
    int32 proxy_height;
    int32 proxy_pixel_count;
};

static_assert(std::is_standard_layout_v<FilterData> && std::is_trivially_copyable_v<FilterData>);
static_assert(sizeof(FilterData) == 80);
static_assert(offsetof(FilterData, query_for_parameters) == 20);
static_assert(offsetof(FilterData, proxy_rect) == 24);
static_assert(offsetof(FilterData, proxy_scale) == 40);
static_assert(offsetof(FilterData, proxy_buffer) == 48);
static_assert(offsetof(FilterData, proxy_pixels) == 56);
static_assert(offsetof(FilterData, proxy_width) == 64);
static_assert(offsetof(FilterData, proxy_height) == 68);
static_assert(offsetof(FilterData, proxy_pixel_count) == 72);
