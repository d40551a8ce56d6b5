#pragma once
// Pure image helpers of the editor's preview: the size cap of the "resize_mode" setting, the
// bilinear down-scaler that makes the capped copy, and the conversion of the host's 8-bit
// planes into the RGBA rows the preview textures are made from.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

namespace zem {

// The size an image of w x h is shown at under `resize_mode` (0 none, 1 640 x 480, 2 1280 x
// 720, 3 1920 x 1080; other values as 0). Aspect kept; no side becomes 0.
std::pair<unsigned, unsigned> capped_preview_size(int resize_mode, unsigned width, unsigned height);

// Bilinear resampling of an 8-bit image of `channels` interleaved planes (every plane is
// resampled; corners map onto corners). One-row or one-column sources and targets are
// served; a null or empty source or a target side of 0 gives an empty vector.
std::shared_ptr<std::vector<std::uint8_t>> resample_bilinear_rgb8(const std::uint8_t* source, unsigned source_width,
                                                                  unsigned source_height, int channels,
                                                                  unsigned target_width, unsigned target_height);

// Converts w x h pixels of `channels` planes into RGBA8 and RGBA float rows, row 0 first in
// the output. flip_rows reads the source bottom row first; swap_red_blue reads blue first.
// One plane is grey, two are grey and alpha, three or more are RGB(A). The outputs are
// resized to w x h x 4; `source` must hold w x h x channels bytes.
void convert_preview_pixels(unsigned width, unsigned height, const std::uint8_t* source, int channels, bool flip_rows,
                            bool swap_red_blue, std::vector<std::uint8_t>& rgba8, std::vector<float>& rgba_float);

// The RGB of pixel (integer part of w x, integer part of h y) of RGBA float rows, black
// outside the image.
glm::vec3 rgba_pixel_at(const std::vector<float>& rgba, unsigned width, unsigned height, float x, float y);

} // namespace zem
