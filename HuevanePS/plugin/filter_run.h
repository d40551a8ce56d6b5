#pragma once
// The remap of one tile, for the filter run and its tests.
#include <vector>

#include "HuevanePS/plugin/tile_convert.h"
#include "gl/framebuffer.h"
#include "gl/texture.h"
#include "host/filter_api.h"
#include "src/eval/gpu_bridge.h"
#include "src/remap_data.h"

// Remaps one w x h tile (rect's size) through the bridge: reads `channels` samples per
// pixel of `depth` from inData, uploads them as RGBA floats, remaps on the GPU, reads the
// result back and writes it into outData. The tile's context must be current. False, with
// outData untouched, when the evaluator or the read-back fails. With workers, the samples
// are converted on their threads (the same result).
bool RemapRectangle(const void* inData, int32 inRowBytes, void* outData, int32 outRowBytes, const VRect& rect,
                    int depth, int channels, zem::RemapData& remap, zem::GpuBridge& bridge,
                    std::vector<float>& scratch, fenk::gl::texture_2d_gl& input, fenk::gl::texture_2d_gl& output,
                    fenk::gl::framebuffer& readback, huevane::ps::TileWorkers* workers = nullptr);
