#include "HuevanePS/plugin/tile_convert.h"

#include <algorithm>
#include <cstring>

namespace huevane::ps {

int BytesPerSample(int depth) {
    switch (depth) {
    case 8: return 1;
    case 16: return 2;
    case 32: return 4;
    default: return 0;
    }
}

float ClampUnit(float v) {
    if (!(v >= 0.0f)) return 0.0f;  // also NaN
    return v > 1.0f ? 1.0f : v;
}

float SampleToUnit(const void* sample, int depth) {
    float v = 0.0f;
    switch (depth) {
    case 8: v = static_cast<float>(*static_cast<const std::uint8_t*>(sample)) / 255.0f; break;
    case 16: {
        std::uint16_t s;
        std::memcpy(&s, sample, sizeof s);
        v = static_cast<float>(s) * (1.0f / 32768.0f);
        break;
    }
    case 32: std::memcpy(&v, sample, sizeof v); break;
    default: break;
    }
    return ClampUnit(v);
}

void UnitToSample(float v, int depth, void* sample) {
    v = ClampUnit(v);
    switch (depth) {
    case 8: *static_cast<std::uint8_t*>(sample) = static_cast<std::uint8_t>(v * 255.0f); break;
    case 16: {
        auto s = static_cast<std::uint16_t>(v * 32768.0f);
        std::memcpy(sample, &s, sizeof s);
        break;
    }
    case 32: std::memcpy(sample, &v, sizeof v); break;
    default: break;
    }
}

int ColourPlanes(int document_planes) { return document_planes >= 3 ? 3 : 1; }

float Luminance(float r, float g, float b) {
    // In double, so that a grey (r = g = b) comes back exactly.
    return static_cast<float>(0.2126 * double(r) + 0.7152 * double(g) + 0.0722 * double(b));
}

namespace {

// The loops for one depth, so that no sample goes through the depth switch.
template <int Depth>
void ReadRows(const void* data, int32 row_bytes, int width, int height, int channels, float* rgba) {
    constexpr std::size_t bps = Depth / 8;
    const std::size_t stride = bps * static_cast<std::size_t>(channels);
    const bool grey = channels < 3;
    for (int y = 0; y < height; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(data) + std::size_t(y) * std::size_t(row_bytes);
        float* out = rgba + std::size_t(y) * std::size_t(width) * 4;
        for (int x = 0; x < width; ++x, row += stride, out += 4) {
            if (grey) {
                out[0] = out[1] = out[2] = SampleToUnit(row, Depth);
            } else {
                out[0] = SampleToUnit(row, Depth);
                out[1] = SampleToUnit(row + bps, Depth);
                out[2] = SampleToUnit(row + 2 * bps, Depth);
            }
            out[3] = 1.0f;
        }
    }
}

template <int Depth>
void WriteRows(const float* rgba, void* data, int32 row_bytes, int width, int height, int channels) {
    constexpr std::size_t bps = Depth / 8;
    const std::size_t stride = bps * static_cast<std::size_t>(channels);
    const bool grey = channels < 3;
    for (int y = 0; y < height; ++y) {
        auto* row = static_cast<std::uint8_t*>(data) + std::size_t(y) * std::size_t(row_bytes);
        const float* in = rgba + std::size_t(y) * std::size_t(width) * 4;
        for (int x = 0; x < width; ++x, row += stride, in += 4) {
            const float r = ClampUnit(in[0]), g = ClampUnit(in[1]), b = ClampUnit(in[2]);
            if (grey) {
                UnitToSample(Luminance(r, g, b), Depth, row);
            } else {
                UnitToSample(r, Depth, row);
                UnitToSample(g, Depth, row + bps);
                UnitToSample(b, Depth, row + 2 * bps);
            }
        }
    }
}

} // namespace

void ReadTile(const void* data, int32 row_bytes, int width, int height, int depth, int channels, float* rgba) {
    switch (depth) {
    case 8: ReadRows<8>(data, row_bytes, width, height, channels, rgba); break;
    case 16: ReadRows<16>(data, row_bytes, width, height, channels, rgba); break;
    case 32: ReadRows<32>(data, row_bytes, width, height, channels, rgba); break;
    default: break;
    }
}

void WriteTile(const float* rgba, void* data, int32 row_bytes, int width, int height, int depth, int channels) {
    switch (depth) {
    case 8: WriteRows<8>(rgba, data, row_bytes, width, height, channels); break;
    case 16: WriteRows<16>(rgba, data, row_bytes, width, height, channels); break;
    case 32: WriteRows<32>(rgba, data, row_bytes, width, height, channels); break;
    default: break;
    }
}

VRect TileGrid::tile(std::int64_t i) const {
    const std::int64_t r = i / cols, c = i % cols;
    const std::int64_t top = filter.top + r * tile_height;
    const std::int64_t left = filter.left + c * tile_width;
    return VRect{static_cast<int32>(top), static_cast<int32>(left),
                 static_cast<int32>(std::min<std::int64_t>(top + tile_height, filter.bottom)),
                 static_cast<int32>(std::min<std::int64_t>(left + tile_width, filter.right))};
}

bool MakeTileGrid(const VRect& filter, int tile_width, int tile_height, TileGrid& out) {
    if (tile_width < 1 || tile_height < 1) return false;
    out = TileGrid{};
    out.filter = filter;
    out.tile_width = tile_width;
    out.tile_height = tile_height;
    const std::int64_t w = std::int64_t(filter.right) - filter.left;
    const std::int64_t h = std::int64_t(filter.bottom) - filter.top;
    if (w <= 0 || h <= 0) return true;
    out.rows = (h + tile_height - 1) / tile_height;
    out.cols = (w + tile_width - 1) / tile_width;
    return true;
}

std::vector<VRect> SplitTile(const VRect& tile, int max_width, int max_height) {
    std::vector<VRect> pieces;
    TileGrid grid;
    if (!MakeTileGrid(tile, std::max(max_width, 1), std::max(max_height, 1), grid)) return pieces;
    pieces.reserve(static_cast<std::size_t>(grid.count()));
    for (std::int64_t i = 0; i < grid.count(); ++i) pieces.push_back(grid.tile(i));
    return pieces;
}

} // namespace huevane::ps
