#pragma once
// Reading textures back into memory, and the identity look-up image.
#include <GL/glew.h>

#include "gl/framebuffer.h"
#include "gl/texture.h"

namespace fenk::gl::texture_utils {

// Reads a width x height texture into `destination` (values of GL type `type`), through a
// framebuffer made for the call. Channels pick the read format: 4 RGBA (BGRA without
// rgb_order), 3 RGB (BGR), 2 RG, 1 RED; the destination holds width x height x channels
// values, packed tightly. False when the channel count is outside 1..4 or the texture
// cannot be attached for reading.
bool download(GLuint texture, int width, int height, int channels, void* destination, int type, bool rgb_order);
// The same through the caller's framebuffer, which is kept and remade only on a new size.
bool download(GLuint texture, int width, int height, int channels, void* destination, framebuffer& fbo, int type,
              bool rgb_order);
bool download(texture_2d_gl& texture, float* destination);

struct lut_image_size {
    int n = 0;  // points per edge after clamping
    int width = 0;
    int height = 0;
};
// n is clamped to 4..256; width x height = n^3 with the two sides as close as they come.
lut_image_size identity_lut_image_size(int n);

// Fills `texture` with the identity look-up image of n points per edge: texel k (row by
// row) is (k mod n, (k / n) mod n, k / n^2) / (n - 1), red fastest, with alpha 1 for 4
// channels (3 or 4; other counts are clamped). Uploaded as RGB(A) 32-bit float.
bool make_identity_lut_texture(int n, texture_2d& texture, int channels);

} // namespace fenk::gl::texture_utils
