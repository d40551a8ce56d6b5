#pragma once
// Textures: the abstract interface, the 2D OpenGL texture and the 3D look-up texture.
// Every call needs the owning context current on the calling thread.
#include <GL/glew.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gl/resource.h"

namespace fenk::gl {

// Bytes per pixel of a format and data type: channels (1 for 0 and GL_RED, 3 for RGB/BGR,
// 4 for RGBA/BGRA, 0 otherwise) times 2 for GL_UNSIGNED_SHORT, 4 for GL_FLOAT, else 1.
int bytes_per_pixel(int format, int type);

// Layout of an image handed to texture_2d::upload_image.
struct image_layout {
    int width = 0;
    int height = 0;
    std::uint32_t format = 0;  // low three bits: channel count
    int row_bytes = 0;
    int code = 0;
};
int image_row_bytes(const image_layout& layout);

class texture {
public:
    texture() = default;
    virtual ~texture() = default;
    texture(const texture&) = delete;
    texture& operator=(const texture&) = delete;

    virtual void bind() = 0;
    virtual void bind_unit(int unit) = 0;
    virtual void release() = 0;
    virtual GLuint id() const = 0;
    virtual bool empty() const = 0;

    int format() const { return m_format; }
    // The GL data type recorded by the last upload (0 before any).
    int type() const { return m_type; }
    int internal_format() const { return m_internal_format; }

protected:
    // Saves the four unpack parameters; pop_pixel_store writes them back.
    void push_pixel_store();
    void pop_pixel_store();

    int m_format = GL_BGR;
    int m_type = 0;
    int m_internal_format = GL_RGBA8;
    int m_ps_byte_alignment = -1;
    int m_ps_rowbytes_alignment = -1;
    int m_ps_skip_rows = -1;
    int m_ps_skip_pixels = -1;
};

class texture_2d : public texture {
public:
    // Storage without data; the data type picks the upload family.
    virtual void allocate(int width, int height, int type, int format, int internal_format = -1);

    virtual void upload_image(const image_layout& layout, const void* data, int internal_format = -1) = 0;

    // internal_format -1 picks the family's default for the format. A format of 0 is sent
    // as GL_RGBA. Uploads of the same size, format and internal format with data update
    // the texture in place; anything else re-specifies its storage.
    virtual void upload_float(int width, int height, const float* data, int format, int internal_format = -1) = 0;
    virtual void upload_float(int width, int height, const std::vector<float>& data, int format,
                              int internal_format = -1);
    virtual void upload_u16(int width, int height, const std::uint16_t* data, int format,
                            int internal_format = -1) = 0;
    virtual void upload_u16(int width, int height, const std::vector<std::uint16_t>& data, int format,
                            int internal_format = -1);
    // Packed 2:10:10:10 words.
    virtual void upload_10bit(int width, int height, const std::uint32_t* data, int format,
                              int internal_format = -1) = 0;
    virtual void upload_10bit(int width, int height, const std::vector<std::uint32_t>& data, int format,
                              int internal_format = -1);
    virtual void upload_u8(int width, int height, const std::uint8_t* data, int format, int internal_format = -1) = 0;
    virtual void upload_u8(int width, int height, const std::vector<std::uint8_t>& data, int format,
                           int internal_format = -1);
    // Caller's type and internal format as given.
    virtual void upload_raw(int width, int height, const void* data, int type, int format, int internal_format);

    virtual void set_filter(int min_filter, int mag_filter) = 0;
    virtual int min_filter() const = 0;
    virtual int mag_filter() const = 0;
    // Forgets the GL name and size without deleting the GL texture.
    virtual void reset() {}

    int width() const { return m_width; }
    int height() const { return m_height; }
    void set_unpack_alignment(int alignment) { m_unpack_alignment = alignment; }
    void set_unpack_row_length(int pixels) { m_unpack_row_length = pixels; }
    int unpack_alignment() const { return m_unpack_alignment; }
    int unpack_row_length() const { return m_unpack_row_length; }

protected:
    GLuint m_id = 0;
    int m_width = 0;
    int m_height = 0;
    int m_unpack_alignment = 1;
    int m_unpack_row_length = 0;
};

class texture_2d_gl final : public texture_2d, public resource<2> {
public:
    texture_2d_gl(const char* name, int min_filter, int mag_filter);
    ~texture_2d_gl() override;

    static std::unique_ptr<texture_2d_gl> create(const char* name, int filter);
    static std::shared_ptr<texture_2d_gl> create_shared(const char* name, int filter);

    void bind() override;
    void bind_unit(int unit) override;
    void release() override;
    GLuint id() const override { return m_id; }
    bool empty() const override { return m_id == 0; }

    using texture_2d::upload_10bit;
    using texture_2d::upload_float;
    using texture_2d::upload_u16;
    using texture_2d::upload_u8;
    void upload_image(const image_layout& layout, const void* data, int internal_format = -1) override;
    void upload_float(int width, int height, const float* data, int format, int internal_format = -1) override;
    void upload_u16(int width, int height, const std::uint16_t* data, int format, int internal_format = -1) override;
    void upload_10bit(int width, int height, const std::uint32_t* data, int format,
                      int internal_format = -1) override;
    void upload_u8(int width, int height, const std::uint8_t* data, int format, int internal_format = -1) override;
    void upload_raw(int width, int height, const void* data, int type, int format, int internal_format) override;

    void set_filter(int min_filter, int mag_filter) override;
    int min_filter() const override { return m_min_filter; }
    int mag_filter() const override { return m_mag_filter; }
    void reset() override;

    std::uint64_t memory_size() const override;

    // Reads the whole texture back (defined with the read-back helpers in texture_utils).
    // Channels follow the format: GL_RED 1, RGBA/BGRA 4, anything else 3; `type` is the
    // GL type of `destination`'s values. False when it cannot be read.
    bool download(void* destination, int type);

private:
    // One upload of any family: `gl_type` goes to OpenGL, `recorded_type` is remembered.
    void upload_family(int width, int height, const void* data, int gl_type, int recorded_type, int format,
                       int internal_format);

    int m_min_filter;
    int m_mag_filter;
};

// A cube of n x n x n RGB floats for colour look-up tables, stored as GL_RGB32F.
class texture_3d final : public texture, public resource<3> {
public:
    texture_3d() : resource<3>("") {}
    ~texture_3d() override;

    void bind() override;
    void bind_unit(int unit) override;
    void release() override;
    GLuint id() const override { return m_id; }
    bool empty() const override { return m_id == 0; }

    // Updates in place when the size is unchanged and data is given.
    void upload(int n, const float* data, int format);
    void upload(int n, const std::vector<float>& data, int format) {
        upload(n, data.empty() ? nullptr : data.data(), format);
    }
    int size() const { return m_size; }
    int min_filter() const { return m_min_filter; }
    int mag_filter() const { return m_mag_filter; }

    std::uint64_t memory_size() const override;

private:
    int m_min_filter = GL_LINEAR;
    int m_mag_filter = GL_LINEAR;
    GLuint m_id = 0;
    int m_size = 0;
};

} // namespace fenk::gl
