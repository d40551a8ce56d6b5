/*
 * Turns texture requests into OpenGL calls: size helpers that work out bytes per pixel and per
 * image row, a saved-and-restored unpack state, a 2D texture whose typed uploads all funnel into
 * one upload routine, and a 3D float cube for look-up tables. Each 2D upload picks a default
 * internal format and a GL data type, then either updates the existing storage in place or
 * re-specifies it and applies the stored filters and edge clamping. Image layouts are mapped by
 * their code to one of these uploads, sometimes as a wider or taller single-channel or raw
 * texture. Every call needs the owning context current.
 */
#include "gl/texture.h"

#include <cstdint>

#include "core/debug_assert.h"

namespace fenk::gl {

namespace {

// A pointer with every bit set is how some callers say "no data".
const void* data_or_null(const void* data) {
    return reinterpret_cast<std::uintptr_t>(data) == ~std::uintptr_t{0} ? nullptr : data;
}

bool is_four_channel(int format) { return format == GL_RGBA || format == GL_BGRA; }

int default_internal(int format, int red, int four, int other) {
    if (format == GL_RED) {
        return red;
    }
    return is_four_channel(format) ? four : other;
}

} // namespace

int bytes_per_pixel(int format, int type) {
    // Format 0 counts as one channel here. Unknown formats give 0, so memory_size reports 0 bytes
    // for them.
    int channels = 0;
    switch (format) {
    case 0:
    case GL_RED:
        channels = 1;
        break;
    case GL_RGB:
    case GL_BGR:
        channels = 3;
        break;
    case GL_RGBA:
    case GL_BGRA:
        channels = 4;
        break;
    default:
        channels = 0;
        break;
    }
    switch (type) {
    case GL_UNSIGNED_SHORT:
        return channels * 2;
    case GL_FLOAT:
        return channels * 4;
    default:
        return channels;
    }
}

int image_row_bytes(const image_layout& l) {
    const int w = l.width;
    // The listed codes fix the row size from the width alone and ignore row_bytes. Example, code 5
    // with width 100: (100 + 47) / 48 = 3 groups, times 128 = 384 bytes. Code 8 with width 100:
    // (3600 + 31) / 32 = 113, times 4 = 452 bytes.
    switch (l.code) {
    case 5:
        return ((w + 47) / 48) * 128;
    case 6:
    case 9:
    case 16:
        return 2 * w;
    case 8:
        return ((36 * w + 31) / 32) * 4;
    case 10:
    case 13:
    case 15:
    case 19:
        return 2 * w;
    case 11:
    case 12:
    case 14:
    case 20:
        return w;
    default:
        break;
    }
    // The other codes use the caller's row size when it is given, else width times channels times
    // bytes per channel. Example: width 1920, four channels, code 7 gives 1920 * 4 * 4 = 30720.
    if (l.row_bytes != 0) {
        return l.row_bytes;
    }
    const int channels = static_cast<int>(l.format & 7u);
    const int bytes = l.code == 7 ? 4 : (l.code == 17 ? 2 : 1);
    return w * channels * bytes;
}

// --- texture -------------------------------------------------------------------------

void texture::push_pixel_store() {
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_ps_byte_alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &m_ps_rowbytes_alignment);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &m_ps_skip_rows);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &m_ps_skip_pixels);
}

void texture::pop_pixel_store() {
    // The fields start at -1 and push never resets them, so this check only catches a pop before
    // any push on this texture, not an unbalanced pair later.
    FENK_ASSERT_MSG(m_ps_byte_alignment >= 0 && m_ps_rowbytes_alignment >= 0 && m_ps_skip_rows >= 0 &&
                        m_ps_skip_pixels >= 0,
                    "Pixel store conf has not been pushed!");
    glPixelStorei(GL_UNPACK_ALIGNMENT, m_ps_byte_alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, m_ps_rowbytes_alignment);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, m_ps_skip_rows);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, m_ps_skip_pixels);
}

// --- texture_2d ------------------------------------------------------------------------

void texture_2d::allocate(int width, int height, int type, int format, int internal_format) {
    // Every family is called with an empty vector, which becomes a null pointer, so storage is
    // (re)allocated without data. Types not listed here fall through to the float family.
    switch (type) {
    case GL_UNSIGNED_BYTE:
    case GL_UNSIGNED_INT_8_8_8_8_REV:
        upload_u8(width, height, std::vector<std::uint8_t>{}, format, internal_format);
        break;
    case GL_UNSIGNED_SHORT:
        upload_u16(width, height, std::vector<std::uint16_t>{}, format, internal_format);
        break;
    case GL_UNSIGNED_INT_10_10_10_2:
    case GL_UNSIGNED_INT_2_10_10_10_REV:
        upload_10bit(width, height, std::vector<std::uint32_t>{}, format, internal_format);
        break;
    default:
        upload_float(width, height, std::vector<float>{}, format, internal_format);
        break;
    }
}

void texture_2d::upload_float(int width, int height, const std::vector<float>& data, int format,
                              int internal_format) {
    upload_float(width, height, data.empty() ? nullptr : data.data(), format, internal_format);
}

void texture_2d::upload_u16(int width, int height, const std::vector<std::uint16_t>& data, int format,
                            int internal_format) {
    upload_u16(width, height, data.empty() ? nullptr : data.data(), format, internal_format);
}

void texture_2d::upload_10bit(int width, int height, const std::vector<std::uint32_t>& data, int format,
                              int internal_format) {
    upload_10bit(width, height, data.empty() ? nullptr : data.data(), format, internal_format);
}

void texture_2d::upload_u8(int width, int height, const std::vector<std::uint8_t>& data, int format,
                           int internal_format) {
    upload_u8(width, height, data.empty() ? nullptr : data.data(), format, internal_format);
}

// The base class ignores raw uploads; texture_2d_gl overrides this.
void texture_2d::upload_raw(int, int, const void*, int, int, int) {}

// --- texture_2d_gl -----------------------------------------------------------------------

texture_2d_gl::texture_2d_gl(const char* name, int min_filter, int mag_filter)
    : resource<2>(name), m_min_filter(min_filter), m_mag_filter(mag_filter) {}

texture_2d_gl::~texture_2d_gl() {
    // A name dropped by reset() is zero here and is not deleted.
    if (m_id != 0) {
        glDeleteTextures(1, &m_id);
    }
}

std::unique_ptr<texture_2d_gl> texture_2d_gl::create(const char* name, int filter) {
    return std::make_unique<texture_2d_gl>(name, filter, filter);
}

std::shared_ptr<texture_2d_gl> texture_2d_gl::create_shared(const char* name, int filter) {
    return std::make_shared<texture_2d_gl>(name, filter, filter);
}

// Binding changes the GL_TEXTURE_2D binding of the active unit and does not restore the previous
// one.
void texture_2d_gl::bind() { glBindTexture(GL_TEXTURE_2D, m_id); }

void texture_2d_gl::bind_unit(int unit) {
    // The chosen unit stays active after the call.
    glActiveTexture(GL_TEXTURE0 + unit);
    bind();
}

void texture_2d_gl::release() {
    if (m_id != 0) {
        glDeleteTextures(1, &m_id);
    }
    m_id = 0;
    m_width = 0;
    m_height = 0;
}

// Unlike release, the GL texture is left alive; whoever holds its name must delete it.
void texture_2d_gl::reset() {
    m_id = 0;
    m_width = 0;
    m_height = 0;
}

void texture_2d_gl::set_filter(int min_filter, int mag_filter) {
    // The texture is left bound after the filters change.
    bind();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    m_min_filter = min_filter;
    m_mag_filter = mag_filter;
}

std::uint64_t texture_2d_gl::memory_size() const {
    // Uses the recorded type, not the type sent to GL. Example: a 1920 x 1080 BGRA upload_u8
    // records GL_UNSIGNED_BYTE, giving 4 * 1920 * 1080 = 8294400 bytes.
    return static_cast<std::uint64_t>(bytes_per_pixel(m_format, m_type)) * static_cast<std::uint64_t>(m_width) *
           static_cast<std::uint64_t>(m_height);
}

void texture_2d_gl::upload_family(int width, int height, const void* data, int gl_type, int recorded_type,
                                  int format, int internal_format) {
    // A zero width or height returns before any state changes, so the old storage and size stay.
    if (width == 0 || height == 0) {
        return;
    }
    // The texture's own unpack settings apply only to this upload; the caller's four values are
    // restored on both exits.
    push_pixel_store();
    glPixelStorei(GL_UNPACK_ALIGNMENT, m_unpack_alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, m_unpack_row_length);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);

    const int gl_format = format == 0 ? GL_RGBA : format;
    data = data_or_null(data);

    // The in-place path needs a live name, real data and every recorded property equal. Any
    // mismatch, or null data, re-specifies the storage.
    if (m_id != 0 && data != nullptr && width == m_width && height == m_height && format == m_format &&
        recorded_type == m_type && internal_format == m_internal_format) {
        bind();
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, static_cast<GLenum>(gl_format),
                        static_cast<GLenum>(gl_type), data);
        pop_pixel_store();
        return;
    }

    // A name is generated only when none exists; an existing texture keeps its name and gets new
    // storage from glTexImage2D. The release here only zeroes the size, since the name is already
    // 0.
    if (m_id == 0) {
        release();
        glGenTextures(1, &m_id);
    }
    // The recorded values are set before the upload so the next call can compare against them.
    m_width = width;
    m_height = height;
    m_format = format;
    m_type = recorded_type;
    m_internal_format = internal_format;
    bind();
    glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, static_cast<GLenum>(gl_format),
                 static_cast<GLenum>(gl_type), data);
    // Filters and clamping are reapplied on every re-specification, using the values from the
    // constructor or set_filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, m_mag_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, m_min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    pop_pixel_store();
}

void texture_2d_gl::upload_u8(int width, int height, const std::uint8_t* data, int format, int internal_format) {
    if (internal_format == -1) {
        internal_format = default_internal(format, GL_R8, GL_RGBA8, GL_RGB8);
    }
    // Four-channel data is sent as packed 8_8_8_8_REV words but recorded as GL_UNSIGNED_BYTE, so a
    // later byte upload with the same format still matches for an in-place update.
    const int gl_type = is_four_channel(format == 0 ? GL_RGBA : format) ? GL_UNSIGNED_INT_8_8_8_8_REV
                                                                        : GL_UNSIGNED_BYTE;
    upload_family(width, height, data, gl_type, GL_UNSIGNED_BYTE, format, internal_format);
}

void texture_2d_gl::upload_u16(int width, int height, const std::uint16_t* data, int format,
                               int internal_format) {
    if (internal_format == -1) {
        internal_format = default_internal(format, GL_R16, GL_RGBA16, GL_RGB16_SNORM);
    }
    upload_family(width, height, data, GL_UNSIGNED_SHORT, GL_UNSIGNED_SHORT, format, internal_format);
}

void texture_2d_gl::upload_10bit(int width, int height, const std::uint32_t* data, int format,
                                 int internal_format) {
    if (internal_format == -1) {
        internal_format = default_internal(format, GL_R8, GL_RGB10_A2, GL_RGB10);
    }
    // BGRA goes to GL as the reversed 2_10_10_10 packing and everything else as 10_10_10_2. The
    // recorded type is the same in both cases.
    const int gl_type = format == GL_BGRA ? GL_UNSIGNED_INT_2_10_10_10_REV : GL_UNSIGNED_INT_10_10_10_2;
    upload_family(width, height, data, gl_type, GL_UNSIGNED_INT_2_10_10_10_REV, format, internal_format);
}

void texture_2d_gl::upload_float(int width, int height, const float* data, int format, int internal_format) {
    if (internal_format == -1) {
        internal_format = default_internal(format, GL_R32F, GL_RGBA32F, GL_RGB32F);
    }
    upload_family(width, height, data, GL_FLOAT, GL_FLOAT, format, internal_format);
}

void texture_2d_gl::upload_raw(int width, int height, const void* data, int type, int format, int internal_format) {
    upload_family(width, height, data, type, type, format, internal_format);
}

void texture_2d_gl::upload_image(const image_layout& l, const void* data, int internal_format) {
    // These overwrite the texture's unpack settings for this and every later upload until the
    // setters change them.
    m_unpack_alignment = 1;
    m_unpack_row_length = 0;
    const int w = l.width;
    const int h = l.height;
    const int row_bytes = image_row_bytes(l);
    const auto or_default = [&](int fallback) { return internal_format == -1 ? fallback : internal_format; };
    const auto row_length_from_row_bytes = [&] {
        if (l.row_bytes != 0) {
            // The row length in pixels assumes four bytes a pixel. Example: row_bytes 7680 gives
            // 1920.
            m_unpack_row_length = l.row_bytes / 4;
        }
    };
    switch (l.code) {
    case 3:
    case 4:
        row_length_from_row_bytes();
        upload_10bit(w, h, static_cast<const std::uint32_t*>(data), l.code == 3 ? GL_BGRA : GL_RGBA,
                     or_default(GL_RGB10_A2));
        break;
    case 5:
        // The row is sent as 32-bit texels. Example: width 100 gives 384 row bytes, so 96 texels
        // wide.
        upload_raw(row_bytes / 4, h, data, GL_UNSIGNED_INT_2_10_10_10_REV, GL_RGBA, or_default(GL_RGB10_A2));
        break;
    case 6:
        // Row bytes of 2 * width become RGBA8 texels. Example: width 1920 gives 3840 bytes, so 960
        // texels wide.
        upload_raw(row_bytes / 4, h, data, GL_UNSIGNED_BYTE, GL_RGBA, or_default(GL_RGBA8));
        break;
    case 7:
        upload_float(w, h, static_cast<const float*>(data), GL_BGRA, or_default(GL_RGBA8));
        break;
    case 8:
        upload_raw(row_bytes / 4, h, data, GL_UNSIGNED_BYTE, GL_RGBA, or_default(GL_RGBA16));
        break;
    case 10:
    case 15:
        // These layouts go up as a single-channel texture twice the image height.
        upload_raw(w, 2 * h, data, GL_UNSIGNED_SHORT, GL_RED, or_default(GL_R16));
        break;
    case 11:
        upload_raw(w, 3 * h, data, GL_UNSIGNED_BYTE, GL_RED, or_default(GL_RGBA8));
        break;
    case 12:
        // The height is scaled by 3/2 with integer division. Example: height 1080 gives 1620 rows.
        upload_raw(w, (3 * h) / 2, data, GL_UNSIGNED_BYTE, GL_RED, or_default(GL_RGBA8));
        break;
    case 13:
        upload_raw(w, (3 * h) / 2, data, GL_UNSIGNED_SHORT, GL_RED, or_default(GL_R16));
        break;
    case 14:
        upload_raw(w, 2 * h, data, GL_UNSIGNED_BYTE, GL_RED, or_default(GL_R8));
        break;
    default: {
        row_length_from_row_bytes();
        // Three channels are read as BGR; any other count is read as BGRA.
        const int channels = static_cast<int>(l.format & 7u);
        upload_u8(w, h, static_cast<const std::uint8_t*>(data), channels == 3 ? GL_BGR : GL_BGRA,
                  or_default(GL_RGBA8));
        break;
    }
    }
}

// --- texture_3d ------------------------------------------------------------------------------

texture_3d::~texture_3d() {
    if (m_id != 0) {
        glDeleteTextures(1, &m_id);
    }
}

void texture_3d::bind() { glBindTexture(GL_TEXTURE_3D, m_id); }

void texture_3d::bind_unit(int unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    bind();
}

void texture_3d::release() {
    if (m_id != 0) {
        glDeleteTextures(1, &m_id);
    }
    m_id = 0;
    m_size = 0;
}

std::uint64_t texture_3d::memory_size() const {
    const auto n = static_cast<std::uint64_t>(m_size);
    return n * n * n * static_cast<std::uint64_t>(bytes_per_pixel(m_format, m_type));
}

void texture_3d::upload(int n, const float* data, int format) {
    // These unpack values are set directly and stay in effect after the call; this path does not
    // save and restore them as the 2D uploads do.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // The format is recorded before the branch, so the in-place path also updates it.
    m_format = format;
    data = static_cast<const float*>(data_or_null(data));
    // The in-place path needs a live name, the same edge length and real data; the format is not
    // compared.
    if (m_id != 0 && n == m_size && data != nullptr) {
        bind();
        glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, n, n, n, static_cast<GLenum>(format), GL_FLOAT, data);
        return;
    }
    // Any other case deletes the old name and makes a new one. Storage is always GL_RGB32F with
    // float data.
    release();
    glGenTextures(1, &m_id);
    bind();
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, m_min_filter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, m_mag_filter);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGB32F, n, n, n, 0, static_cast<GLenum>(format), GL_FLOAT, data);
    // The recorded size feeds memory_size. Example: n = 33 with GL_RGB floats gives 35937 * 12 =
    // 431244 bytes.
    m_size = n;
    m_type = GL_FLOAT;
    m_internal_format = GL_RGB32F;
}

} // namespace fenk::gl
