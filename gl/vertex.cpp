/*
 * Wraps GL buffers and vertex arrays, and draws batches of primitives from one interleaved vertex
 * list. vertex_buffer records the byte size of its last upload, and the pipeline uses that size to
 * choose between a full upload and an in-place refresh. vertex_array remembers which attribute
 * indices it enabled so draw can disable them again. primitive_renderer_pipeline collects vertices
 * and batches on the CPU. render_ortho uploads whatever is pending, then draw sets up the
 * attributes and uniforms and draws each batch in order.
 */
#include "gl/vertex.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "gl/opengl_context.h"

namespace fenk::gl {

// --- vertex_buffer ---------------------------------------------------------------------------

vertex_buffer::vertex_buffer() : vertex_buffer("") {}

// The GL name is generated at construction, so a GL context must be current; the buffer holds no
// storage until upload.
vertex_buffer::vertex_buffer(const char* name) : resource<7>(name) { glGenBuffers(1, &m_id); }

vertex_buffer::~vertex_buffer() {
    if (m_id != 0) {
        glDeleteBuffers(1, &m_id);
    }
}

// glBufferData reallocates the store, so m_bytes tracks the latest upload, whether larger or
// smaller. GL_ARRAY_BUFFER is left bound to this buffer.
void vertex_buffer::upload(const float* data, std::uint32_t bytes, GLenum usage) {
    glBindBuffer(GL_ARRAY_BUFFER, m_id);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, usage);
    m_bytes = bytes;
}

// Sizes are in bytes: 10 floats upload 40. An empty vector passes a null pointer and 0 bytes.
void vertex_buffer::upload(const std::vector<float>& data, GLenum usage) {
    upload(data.empty() ? nullptr : data.data(), static_cast<std::uint32_t>(data.size() * sizeof(float)), usage);
}

// --- vertex_array ----------------------------------------------------------------------------

vertex_array::vertex_array() : vertex_array("") {}

vertex_array::vertex_array(const char* name) : resource<6>(name) { glGenVertexArrays(1, &m_id); }

vertex_array::~vertex_array() {
    if (m_id != 0) {
        glDeleteVertexArrays(1, &m_id);
    }
}

void vertex_array::add_attribute(int index, const vertex_buffer& buffer, GLenum type, int components, int stride,
                                 std::size_t offset) {
    add_attribute(index, buffer.id(), type, components, stride, offset);
}

// The GL buffer bound to GL_ARRAY_BUFFER when glVertexAttribPointer runs becomes the attribute's
// source, hence the bind first. offset is a byte offset into that buffer passed in the pointer
// argument. The vertex array stays bound, and adding an index twice leaves one entry in the set.
void vertex_array::add_attribute(int index, GLuint buffer, GLenum type, int components, int stride,
                                 std::size_t offset) {
    glBindVertexArray(m_id);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(static_cast<GLuint>(index));
    glVertexAttribPointer(static_cast<GLuint>(index), components, type, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offset));
    m_enabled.insert(index);
}

void vertex_array::disable_attributes() {
    // The enabled flags belong to this array, not to whichever one is bound.
    glBindVertexArray(m_id);
    for (int index : m_enabled) {
        glDisableVertexAttribArray(static_cast<GLuint>(index));
    }
    // Clearing lets the next draw add the same indices again.
    m_enabled.clear();
}

// --- primitive renderer ----------------------------------------------------------------------

primitive_renderer::primitive_renderer(const char* name, bool three_component)
    : resource<9>(name), m_three_component(three_component), m_floats_per_vertex(three_component ? 9 : 8) {}

// The line width range and the GLSL version are queried here, so the context must be current.
// Locations stay -1 when there is no program or the program lacks a name, and draw then skips
// them.
primitive_renderer_pipeline::primitive_renderer_pipeline(std::shared_ptr<shader> program, const char* name,
                                                         bool three_component)
    : primitive_renderer(name, three_component), m_shader(std::move(program)) {
    glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, m_line_width_range);
    m_legacy = detect_glsl_version() < GLSL_3_30;
    if (m_shader) {
        m_position_location = m_shader->attribute_location("vertexPosition_modelspace");
        m_texcoord_location = m_shader->attribute_location("texcoord");
        m_rgb_location = m_shader->attribute_location("rgb");
        m_mvp_location = m_shader->uniform_location("MVP");
        m_image_location = m_shader->uniform_location("image");
        m_image_rect_location = m_shader->uniform_location("image_rect");
        m_use_texture_location = m_shader->uniform_location("use_texture");
        m_use_texture_rect_location = m_shader->uniform_location("use_texture_rect");
    }
}

primitive_renderer_pipeline::~primitive_renderer_pipeline() { release(); }

// Appends 8 floats, or 9 when three_component adds m_z after x and y. It neither adds a batch nor
// marks an upload, so add_batch must follow.
void primitive_renderer_pipeline::add_vertex(glm::vec2 position, glm::vec2 texcoord, glm::vec4 colour) {
    m_vertices.push_back(position.x);
    m_vertices.push_back(position.y);
    if (m_three_component) {
        m_vertices.push_back(m_z);
    }
    m_vertices.insert(m_vertices.end(), {texcoord.x, texcoord.y, colour.r, colour.g, colour.b, colour.a});
}

// first is the float count before the quad. The corner order (a.x,a.y), (b.x,a.y), (a.x,b.y),
// (b.x,b.y) makes the strip's two triangles cover the rectangle. size and stipple keep their
// defaults.
int primitive_renderer_pipeline::add_quad(glm::vec2 a, glm::vec2 b, glm::vec2 texcoord_a, glm::vec2 texcoord_b,
                                          std::uint64_t texture, std::uint32_t target) {
    const int first = static_cast<int>(m_vertices.size());
    const glm::vec4 white(1.0f);
    add_vertex({a.x, a.y}, {texcoord_a.x, texcoord_a.y}, white);
    add_vertex({b.x, a.y}, {texcoord_b.x, texcoord_a.y}, white);
    add_vertex({a.x, b.y}, {texcoord_a.x, texcoord_b.y}, white);
    add_vertex({b.x, b.y}, {texcoord_b.x, texcoord_b.y}, white);
    primitive_batch batch;
    batch.first = first;
    batch.mode = GL_TRIANGLE_STRIP;
    batch.count = 4;
    batch.texture = texture;
    batch.target = target;
    m_batches.push_back(batch);
    m_pending_upload = upload_full;
    return static_cast<int>(m_batches.size()) - 1;
}

int primitive_renderer_pipeline::add_batch(const primitive_batch& batch) {
    m_batches.push_back(batch);
    m_pending_upload = upload_full;
    return static_cast<int>(m_batches.size()) - 1;
}

// With width 800, x runs 0..800 across the viewport and y grows upward from 0 at the bottom. The
// projection is computed before the empty check, but nothing is drawn or uploaded without batches.
void primitive_renderer_pipeline::render_ortho(int width, int height) {
    const glm::mat4 projection =
        glm::ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -1.0f, 1.0f);
    const glm::mat4 view(1.0f);
    if (m_batches.empty()) {
        return;
    }
    if (m_pending_upload != upload_none) {
        upload(m_pending_upload);
    }
    draw(projection, view);
}

// The first call with vertices creates the buffer and array and uploads everything whatever the
// mode. Later calls follow the mode, and upload_none does nothing. An empty list returns early and
// keeps any existing buffer.
void primitive_renderer_pipeline::upload(int mode) {
    if (m_vertices.empty()) {
        return;
    }
    if (!m_buffer) {
        m_buffer = std::make_unique<vertex_buffer>("primitive_renderer_pipeline");
        m_array = std::make_unique<vertex_array>("primitive_renderer_pipeline");
        m_buffer->upload(m_vertices, GL_STATIC_DRAW);
        return;
    }
    const auto bytes = static_cast<std::uint32_t>(m_vertices.size() * sizeof(float));
    // A refresh writes in place; a list that outgrew the buffer needs the full upload.
    if (mode == upload_full || (mode == upload_refresh && bytes > m_buffer->size())) {
        m_buffer->upload(m_vertices, GL_STATIC_DRAW);
    } else if (mode == upload_refresh) {
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer->id());
        // Writes from offset 0; bytes past the new length keep their old contents.
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), m_vertices.data());
    }
}

// Does nothing until upload has created the buffer and array or once a program is gone. The stride
// is 9 x 4 = 36 bytes with z and 32 without. Texture coordinates sit at byte 12 or 8, and colour 8
// bytes further, at 20 or 16.
void primitive_renderer_pipeline::draw(const glm::mat4& projection, const glm::mat4& view) {
    if (!m_buffer || !m_array || !m_shader) {
        return;
    }
    scoped_program use(*m_shader);
    const int stride = m_floats_per_vertex * static_cast<int>(sizeof(float));
    const std::size_t texcoord_offset = m_three_component ? 12 : 8;
    // Attributes the program lacks are left out rather than handed to OpenGL as -1.
    if (m_position_location >= 0) {
        // Attributes are specified again on every draw because disable_attributes at the end
        // clears them.
        m_array->add_attribute(m_position_location, *m_buffer, GL_FLOAT, m_three_component ? 3 : 2, stride, 0);
    }
    if (m_texcoord_location >= 0) {
        m_array->add_attribute(m_texcoord_location, *m_buffer, GL_FLOAT, 2, stride, texcoord_offset);
    }
    if (m_rgb_location >= 0) {
        m_array->add_attribute(m_rgb_location, *m_buffer, GL_FLOAT, 4, stride, texcoord_offset + 8);
    }
    glBindVertexArray(m_array->id());
    // No model matrix: MVP is only projection times view.
    if (m_mvp_location >= 0) {
        const glm::mat4 mvp = projection * view;
        glUniformMatrix4fv(m_mvp_location, 1, GL_FALSE, glm::value_ptr(mvp));
    }

    // Each batch starts where the previous one ended, so batches must cover the vertex list in the
    // order they were added. With two quads, the second draws vertices 4..7.
    int first = 0;
    for (const auto& batch : m_batches) {
        bool stippled = false;
        if (batch.mode == GL_POINTS) {
            glPointSize(batch.size);
        } else if (batch.mode == GL_LINES || batch.mode == GL_LINE_STRIP) {
            // Widths are clamped to the aliased range read at construction. A batch with the
            // default size 0 gets the range minimum.
            glLineWidth(std::clamp(batch.size, m_line_width_range[0], m_line_width_range[1]));
            // Stipple applies only on legacy contexts and is disabled after the draw so it does
            // not carry over to the next batch.
            if (m_legacy && batch.stipple != 0) {
                glLineStipple(batch.stipple, 0xAAAA);
                glEnable(GL_LINE_STIPPLE);
                stippled = true;
            }
        }
        // Each flag is 1 only for a non-zero texture whose target matches, so at most one of the
        // two is set for a batch.
        if (m_use_texture_location >= 0) {
            glUniform1i(m_use_texture_location, batch.texture != 0 && batch.target == GL_TEXTURE_2D ? 1 : 0);
        }
        if (m_use_texture_rect_location >= 0) {
            glUniform1i(m_use_texture_rect_location,
                        batch.texture != 0 && batch.target == GL_TEXTURE_RECTANGLE ? 1 : 0);
        }
        const auto texture = static_cast<GLuint>(batch.texture);
        // Each target binds its texture on its own unit and clears the other unit, so only the
        // sampler matching the batch sees a texture.
        if (batch.target == GL_TEXTURE_2D) {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, texture);
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_RECTANGLE, 0);
        } else if (batch.target == GL_TEXTURE_RECTANGLE) {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, 0);
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_RECTANGLE, texture);
        }
        if (m_image_location >= 0) {
            glUniform1i(m_image_location, 0);
        }
        if (m_image_rect_location >= 0) {
            glUniform1i(m_image_rect_location, 1);
        }
        glDrawArrays(static_cast<GLenum>(batch.mode), first, batch.count);
        if (stippled) {
            glDisable(GL_LINE_STIPPLE);
        }
        first += batch.count;
    }
    // Leaves unit 0 active and the attributes disabled for whatever draws next.
    glActiveTexture(GL_TEXTURE0);
    m_array->disable_attributes();
}

// The vertex and batch lists are kept; only the GL objects and the program pointer are dropped, so
// draw does nothing afterwards.
void primitive_renderer_pipeline::release() {
    if (m_shader) {
        m_shader->release();
        m_shader.reset();
    }
    m_buffer.reset();
    m_array.reset();
}

} // namespace fenk::gl
