#pragma once
// Vertex buffers and arrays, and the primitive renderer that draws textured and coloured
// batches through one program with an orthographic projection.
#include <GL/glew.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <glm/glm.hpp>

#include "gl/resource.h"
#include "gl/shader.h"

namespace fenk::gl {

class vertex_buffer final : public resource<7> {
public:
    vertex_buffer();  // generates the GL buffer
    explicit vertex_buffer(const char* name);
    ~vertex_buffer() override;

    // Binds to GL_ARRAY_BUFFER and replaces the contents.
    void upload(const float* data, std::uint32_t bytes, GLenum usage);
    void upload(const std::vector<float>& data, GLenum usage);

    GLuint id() const { return m_id; }
    std::uint32_t size() const { return m_bytes; }
    std::uint64_t memory_size() const override { return m_bytes; }

private:
    GLuint m_id = 0;
    std::uint32_t m_bytes = 0;
};

class vertex_array final : public resource<6> {
public:
    vertex_array();  // generates the GL vertex array
    explicit vertex_array(const char* name);
    ~vertex_array() override;

    // Binds the array and the buffer, enables `index` and points it at the buffer.
    void add_attribute(int index, const vertex_buffer& buffer, GLenum type, int components, int stride,
                       std::size_t offset);
    void add_attribute(int index, GLuint buffer, GLenum type, int components, int stride, std::size_t offset);
    // Disables every attribute enabled through add_attribute, in ascending order.
    void disable_attributes();

    GLuint id() const { return m_id; }
    const std::set<int>& enabled() const { return m_enabled; }

private:
    GLuint m_id = 0;
    std::set<int> m_enabled;
};

struct primitive_batch {
    int first = 0;  // vertex-list length in floats when the batch was added
    int mode = GL_TRIANGLE_STRIP;
    int count = 0;
    std::uint64_t texture = 0;  // GL texture name, 0 = none
    float size = 0.0f;          // point size or line width
    std::uint8_t stipple = 0;   // line stipple factor, 0 = none (legacy contexts only)
    std::uint32_t target = GL_TEXTURE_2D;
};

class primitive_renderer : public resource<9> {
public:
    // Pending upload modes.
    static constexpr int upload_none = 0;
    static constexpr int upload_refresh = 1;
    static constexpr int upload_full = 2;

    primitive_renderer(const char* name, bool three_component);
    ~primitive_renderer() override = default;

    virtual void release() = 0;
    virtual void draw(const glm::mat4& projection, const glm::mat4& view) = 0;
    virtual void upload(int mode) = 0;

    bool three_component() const { return m_three_component; }
    int floats_per_vertex() const { return m_floats_per_vertex; }
    std::vector<primitive_batch>& batches() { return m_batches; }
    std::vector<float>& vertices() { return m_vertices; }
    int pending_upload() const { return m_pending_upload; }
    void set_pending_upload(int mode) { m_pending_upload = mode; }

protected:
    bool m_three_component;
    std::vector<primitive_batch> m_batches;
    std::vector<float> m_vertices;
    int m_pending_upload = upload_none;
    int m_floats_per_vertex;
    float m_z = 0.0f;
};

// Vertex layout, interleaved floats: x, y, (z), u, v, r, g, b, a. The program reads the
// attributes "vertexPosition_modelspace", "texcoord" and "rgb" and the uniforms "MVP",
// "image" (unit 0), "image_rect" (unit 1), "use_texture" and "use_texture_rect".
class primitive_renderer_pipeline final : public primitive_renderer {
public:
    primitive_renderer_pipeline(std::shared_ptr<shader> program, const char* name, bool three_component);
    ~primitive_renderer_pipeline() override;

    void add_vertex(glm::vec2 position, glm::vec2 texcoord, glm::vec4 colour);
    // Four white vertices as a triangle strip; returns the batch index.
    int add_quad(glm::vec2 a, glm::vec2 b, glm::vec2 texcoord_a, glm::vec2 texcoord_b, std::uint64_t texture,
                 std::uint32_t target);
    // Appends a batch over vertices already added; marks the vertices for a full upload.
    int add_batch(const primitive_batch& batch);

    // Orthographic projection over 0..width, 0..height; uploads when something is pending
    // (the mode stays pending), then draws. Nothing happens without batches.
    void render_ortho(int width, int height);

    void release() override;
    void draw(const glm::mat4& projection, const glm::mat4& view) override;
    void upload(int mode) override;

    const std::shared_ptr<shader>& program() const { return m_shader; }
    const vertex_buffer* buffer() const { return m_buffer.get(); }
    const vertex_array* array() const { return m_array.get(); }
    float line_width_min() const { return m_line_width_range[0]; }
    float line_width_max() const { return m_line_width_range[1]; }
    bool legacy() const { return m_legacy; }

private:
    std::shared_ptr<shader> m_shader;
    std::unique_ptr<vertex_buffer> m_buffer;
    std::unique_ptr<vertex_array> m_array;
    int m_position_location = -1;
    int m_texcoord_location = -1;
    int m_rgb_location = -1;
    int m_mvp_location = -1;
    int m_image_location = -1;
    int m_image_rect_location = -1;
    int m_use_texture_location = -1;
    int m_use_texture_rect_location = -1;
    float m_line_width_range[2] = {1.0f, 1.0f};
    bool m_legacy = false;
};

} // namespace fenk::gl
