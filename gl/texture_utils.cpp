/*
 * Reads a GL texture back into client memory and builds the identity look-up image. A download
 * turns the channel count into a read format, attaches the texture to a framebuffer and reads it
 * with glReadPixels. The framebuffer is either made for the call or supplied by the caller.
 * pack_state_guard forces tightly packed rows and no pack buffer during the read, then puts the
 * previous settings back. identity_lut_image_size turns a points-per-edge count into an image
 * shape of n^3 texels, and make_identity_lut_texture fills and uploads that image.
 */
#include "gl/texture_utils.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/log.h"

namespace fenk::gl {

namespace {

using core::utils::get_logger;

// Returns 0 for any count outside 1..4, and both download overloads treat 0 as failure; rgb_order
// only matters for 3 and 4 channels.
int read_format(int channels, bool rgb_order) {
    switch (channels) {
    case 4:
        return rgb_order ? GL_RGBA : GL_BGRA;
    case 3:
        return rgb_order ? GL_RGB : GL_BGR;
    case 2:
        return GL_RG;
    case 1:
        // GL_ALPHA would read a texture without alpha as all ones.
        return GL_RED;
    default:
        return 0;
    }
}

// Tight rows and no pack buffer for the read, whatever the context had set.
class pack_state_guard {
public:
    // Saves the four pack parameters and the pack buffer binding, then sets alignment 1 so rows
    // are not padded. For example, a 3-channel byte read of width 5 is 15 bytes per row rather
    // than 16. With a pack buffer bound, glReadPixels would take the destination as an offset into
    // that buffer, hence the unbind.
    pack_state_guard() {
        glGetIntegerv(GL_PACK_ALIGNMENT, &m_alignment);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &m_row_length);
        glGetIntegerv(GL_PACK_SKIP_ROWS, &m_skip_rows);
        glGetIntegerv(GL_PACK_SKIP_PIXELS, &m_skip_pixels);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &m_pack_buffer);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        if (m_pack_buffer != 0) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        }
    }
    // Restores exactly what the constructor saved, and rebinds the pack buffer only if one had
    // been bound.
    ~pack_state_guard() {
        glPixelStorei(GL_PACK_ALIGNMENT, m_alignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, m_row_length);
        glPixelStorei(GL_PACK_SKIP_ROWS, m_skip_rows);
        glPixelStorei(GL_PACK_SKIP_PIXELS, m_skip_pixels);
        if (m_pack_buffer != 0) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(m_pack_buffer));
        }
    }
    // Copies are deleted so the saved state is restored by a single destructor.
    pack_state_guard(const pack_state_guard&) = delete;
    pack_state_guard& operator=(const pack_state_guard&) = delete;

private:
    GLint m_alignment = 4;
    GLint m_row_length = 0;
    GLint m_skip_rows = 0;
    GLint m_skip_pixels = 0;
    GLint m_pack_buffer = 0;
};

// Reads the bound framebuffer's colour attachment 0, which must be complete.
bool read_attachment(int width, int height, int format, int type, void* destination) {
    // Checked before the guard is made, so a failing call changes no pack state.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        get_logger()->error("texture_utils::download: framebuffer incomplete (0x{:x})", status);
        return false;
    }
    pack_state_guard pack;
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, width, height, static_cast<GLenum>(format), static_cast<GLenum>(type), destination);
    // The read buffer is left at GL_NONE afterwards; the earlier setting is not restored.
    glReadBuffer(GL_NONE);
    return true;
}

} // namespace

namespace texture_utils {

// The channel count is checked before the size, so a bad count is logged even for an empty size,
// while a size below 1 fails without a log line. The framebuffer is created with the texture's
// size so the read rectangle fits it. attach_color_texture runs before unbind whether or not the
// read succeeded.
bool download(GLuint texture, int width, int height, int channels, void* destination, int type, bool rgb_order) {
    const int format = read_format(channels, rgb_order);
    if (format == 0) {
        get_logger()->error("texture_utils::download: {} channels cannot be read", channels);
        return false;
    }
    if (width < 1 || height < 1) {
        return false;
    }
    framebuffer fbo("texture_utils::download");
    // A note for whoever reads the log about the extra framebuffer, not a fault.
    core::utils::log_to_file(spdlog::level::warn, "texture_utils::download using temporary FBO");
    fbo.create(width, height, GL_FLOAT, GL_RGBA, -1, framebuffer::flag_default, false);
    fbo.bind();
    fbo.attach_texture(texture);
    const bool ok = read_attachment(width, height, format, type, destination);
    fbo.attach_color_texture();
    fbo.unbind();
    return ok;
}

// Unlike the overload above, the caller's framebuffer is recreated only when its width or height
// differs, so repeated reads at one size reuse it.
bool download(GLuint texture, int width, int height, int channels, void* destination, framebuffer& fbo, int type,
              bool rgb_order) {
    get_logger()->debug("texture_utils::download tex:{} w:{} h:{} ch:{}", texture, width, height, channels);
    const int format = read_format(channels, rgb_order);
    if (format == 0) {
        get_logger()->error("texture_utils::download: {} channels cannot be read", channels);
        return false;
    }
    if (width < 1 || height < 1) {
        return false;
    }
    if (fbo.width() != width || fbo.height() != height) {
        fbo.release(false);
        fbo.create(width, height, GL_FLOAT, GL_RGBA, -1, framebuffer::flag_default, false);
    }
    fbo.bind();
    fbo.attach_texture(texture);
    const bool ok = read_attachment(width, height, format, type, destination);
    fbo.attach_color_texture();
    fbo.unbind();
    return ok;
}

// Reads as 32-bit floats; the channel count comes from the texture's own format in
// texture_2d_gl::download.
bool download(texture_2d_gl& texture, float* destination) { return texture.download(destination, GL_FLOAT); }

// Counts 0..4 all become 4; 5..256 pass unchanged. The loop raises a until a*b reaches the total
// and lowers b until it no longer exceeds it, stopping at the first exact product. b never drops
// below 1, since a*1 reaching the total ends the loop. For example, n=16 gives 4096 = 64 x 64 at
// once, and n=8 walks from 22 x 22 to 32 x 16.
lut_image_size identity_lut_image_size(int n) {
    if (n < 0 || n > 256) {
        n = 256;
    }
    if (n < 5) {
        n = 4;
    }
    const std::int64_t total = static_cast<std::int64_t>(n) * n * n;
    auto a = static_cast<std::int64_t>(std::sqrt(static_cast<double>(total)));
    auto b = a;
    for (;;) {
        while (a * b < total) {
            ++a;
        }
        if (a * b == total) {
            break;
        }
        while (a * b > total) {
            --b;
        }
        if (a * b == total) {
            break;
        }
    }
    return {n, static_cast<int>(a), static_cast<int>(b)};
}

// Always returns true. After clamping n is at least 4, so the scale n-1 is never zero. For
// example, with n=4, texel k=6 gets red 2/3, green 1/3 and blue 0. Any channels value below 4
// becomes 3 and anything else 4.
bool make_identity_lut_texture(int n, texture_2d& texture, int channels) {
    const lut_image_size size = identity_lut_image_size(n);
    n = size.n;
    channels = channels < 4 ? 3 : 4;
    get_logger()->debug("Generating LUT texture for LUT: {}, w: {}, h: {}, channels: {}", n, size.width,
                        size.height, channels);
    // width x height equals n^3, so k runs over every lattice point exactly once.
    const std::size_t texels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
    std::vector<float> data(texels * static_cast<std::size_t>(channels));
    const float scale = static_cast<float>(n - 1);
    const std::size_t nn = static_cast<std::size_t>(n);
    for (std::size_t k = 0; k < texels; ++k) {
        float* p = data.data() + k * static_cast<std::size_t>(channels);
        p[0] = static_cast<float>(k % nn) / scale;
        p[1] = static_cast<float>((k / nn) % nn) / scale;
        p[2] = static_cast<float>(k / (nn * nn)) / scale;
        if (channels == 4) {
            p[3] = 1.0f;
        }
    }
    texture.upload_float(size.width, size.height, data, channels > 3 ? GL_RGBA : GL_RGB, -1);
    return true;
}

} // namespace texture_utils

// Formats other than GL_RED, GL_RGBA and GL_BGRA are read as 3 channels. rgb_order is always true
// here, so a GL_BGRA texture is still read in RGBA order.
bool texture_2d_gl::download(void* destination, int type) {
    int channels = 3;
    if (m_format == GL_RED) {
        channels = 1;
    } else if (m_format == GL_RGBA || m_format == GL_BGRA) {
        channels = 4;
    }
    return texture_utils::download(m_id, m_width, m_height, channels, destination, type, true);
}

} // namespace fenk::gl
