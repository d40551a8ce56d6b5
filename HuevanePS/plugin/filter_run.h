#pragma once
// The remap of one tile, for the filter run and its tests.
#include <cstddef>
#include <memory>
#include <vector>

#include "HuevanePS/plugin/tile_convert.h"
#include "gl/framebuffer.h"
#include "gl/texture.h"
#include "host/filter_api.h"
#include "src/eval/gpu_bridge.h"
#include "src/remap_data.h"

// What a filter run keeps for its tiles' traffic: the threads that convert samples; two
// pixel buffer objects through which the tiles go to and come back from the GPU, so that the
// samples are converted straight into and out of the driver's memory; and the textures of
// the tiles, so that none is made again when the size changes between tiles: for host
// samples one pair as large as the largest tile so far, which smaller tiles use a corner of
// (llvmpipe builds a program variant for every texture whose sides differ in being powers
// of two, a few hundred milliseconds each on a cold shader cache); for floats, which are
// read by normalised coordinates, the pairs of the last two tile sizes (a row of the grid
// has at most two: its inner tiles and the one at the right edge).
// Made and destroyed with the run's context current.
class TileTransfer {
public:
    TileTransfer();
    ~TileTransfer();
    TileTransfer(const TileTransfer&) = delete;
    TileTransfer& operator=(const TileTransfer&) = delete;

    struct Surfaces {
        int width = 0, height = 0;
        int host_bits = 0;
        std::unique_ptr<fenk::gl::texture_2d_gl> input, output;
    };
    // The textures of a w x h tile, made on first use: RGBA floats of that size, or with
    // host_bits 16 or 8 RGBA unsigned integers of that width that carry the host's samples as
    // they are (RGBA in as well: the driver copies it without a conversion), at least that
    // size: the tile is the corner at texel (0, 0).
    Surfaces& SurfacesFor(int width, int height, int host_bits = 0);

    huevane::ps::TileWorkers workers;
    // Whether 8- and 16-bit tiles of three or more channels go to the GPU as the host's
    // samples, converted there (the context has GLSL 3.30): a half (16-bit) or a quarter
    // (8-bit) of the float traffic, and no conversion on the CPU.
    bool host_samples = false;
    unsigned unpack_buffer = 0;
    unsigned pack_buffer = 0;
    unsigned read_framebuffer = 0;
    std::ptrdiff_t unpack_bytes = 0;  // the buffers' sizes
    std::ptrdiff_t pack_bytes = 0;

private:
    std::vector<Surfaces> m_surfaces;  // most recently used first
};

// Remaps one w x h tile (rect's size) through the bridge: reads `channels` samples per
// pixel of `depth` from inData, uploads them as RGBA floats (16-bit colour samples through a
// transfer that takes them as they are), remaps on the GPU, reads the
// result back and writes it into outData. A tile beyond the GPU's texture or viewport limits
// goes through in pieces within them. The tile's context must be current. False, with
// outData untouched, when the evaluator or the read-back fails. With a transfer, the pieces
// go through its buffers, threads and textures (the same result) and `scratch`, `input`,
// `output` and `readback` are not used.
bool RemapRectangle(const void* inData, int32 inRowBytes, void* outData, int32 outRowBytes, const VRect& rect,
                    int depth, int channels, zem::RemapData& remap, zem::GpuBridge& bridge,
                    std::vector<float>& scratch, fenk::gl::texture_2d_gl& input, fenk::gl::texture_2d_gl& output,
                    fenk::gl::framebuffer& readback, TileTransfer* transfer = nullptr);
