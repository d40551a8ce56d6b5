#pragma once
// The pixel side of a filter run without OpenGL: how the host's samples become the float
// RGBA pixels the evaluator works on and back, and the order in which the filter rectangle
// is cut into the host's tiles.
//
// Samples: 8-bit bytes (255 is full scale), 16-bit values 0..32768 (32768 is full scale),
// 32-bit floats. Reads clamp to [0, 1]; writes clamp and truncate toward zero.
#include <cstdint>
#include <vector>

#include "host/filter_api.h"

namespace huevane::ps {

// Bytes of one sample of a depth the filter handles (8, 16, 32); 0 for any other depth.
int BytesPerSample(int depth);

// Clamps to [0, 1]; NaN reads as 0.
float ClampUnit(float v);

// One sample at `sample` as a fraction of full scale, clamped.
float SampleToUnit(const void* sample, int depth);
// Writes v (clamped) as one sample of the depth.
void UnitToSample(float v, int depth, void* sample);

// Planes of each pixel the filter reads and writes: the three colour planes, or the one
// grey plane of a document with fewer than three. Transparency and any further planes are
// never requested.
int ColourPlanes(int document_planes);

// Luminance of a colour (Rec. 709 weights), the grey a one-plane document receives.
float Luminance(float r, float g, float b);

// Reads a w x h tile of `channels` samples per pixel (rows `row_bytes` apart) into RGBA
// floats, row after row. Three or more channels: the first three are R, G, B; one or two:
// the first is grey. Alpha is 1.
void ReadTile(const void* data, int32 row_bytes, int width, int height, int depth, int channels, float* rgba);
// Writes RGBA floats back: the first three channels get R, G, B; a one- or two-channel
// tile gets the luminance in its first channel. No other channel is written.
void WriteTile(const float* rgba, void* data, int32 row_bytes, int width, int height, int depth, int channels);

// The host's tiles over a filter rectangle: rows of tiles from the top, each row from the
// left; every tile ends at the rectangle's own bottom and right edges.
struct TileGrid {
    VRect filter{0, 0, 0, 0};
    std::int64_t tile_width = 0;
    std::int64_t tile_height = 0;
    std::int64_t rows = 0;
    std::int64_t cols = 0;

    std::int64_t count() const { return rows * cols; }
    // Tile i in walking order (0 <= i < count()).
    VRect tile(std::int64_t i) const;
};

// Nothing for a tile size below 1. An empty filter rectangle gives no tiles.
bool MakeTileGrid(const VRect& filter, int tile_width, int tile_height, TileGrid& out);

// The pieces of a host tile that each fit max_width x max_height (the GPU's limits), in the
// tile grid's walking order; a limit below 1 counts as 1. The tile itself when it fits; none
// when it is empty.
std::vector<VRect> SplitTile(const VRect& tile, int max_width, int max_height);

} // namespace huevane::ps
