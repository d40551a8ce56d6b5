/*
 * Tests vertex_buffer, vertex_array and primitive_renderer_pipeline in a live context. The
 * pipeline collects interleaved vertex floats and batches that each give a start, count, mode,
 * texture and target. upload copies the floats into a buffer it creates on first need, and
 * render_ortho draws the batches with the program given at construction. Several tests draw into a
 * small framebuffer and read its colour texture back to check which pixels each batch covered.
 * Others check the upload modes, line and point sizes, release, and the GL state left after a
 * render.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gl/framebuffer.h"
#include "gl/texture_utils.h"
#include "gl/vertex.h"
#include "tests/gl/common/gl_test.h"
#include "tests/gl/vertex/vertex_test_support.h"

using namespace fenk::gl;
using huevane::test::gl_test;
using huevane::test::make_pipeline_program;

namespace {

// Reads the whole buffer back as floats; it leaves b bound to GL_ARRAY_BUFFER.
std::vector<float> buffer_contents(const vertex_buffer& b) {
    std::vector<float> out(b.size() / sizeof(float));
    glBindBuffer(GL_ARRAY_BUFFER, b.id());
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(b.size()), out.data());
    return out;
}

// An opaque w by h RGBA8 image of one colour; alpha stays 255 from the initial fill.
std::vector<std::uint8_t> solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(w * h) * 4, 255);
    for (std::size_t i = 0; i < v.size(); i += 4) {
        v[i] = r;
        v[i + 1] = g;
        v[i + 2] = b;
    }
    return v;
}

} // namespace

class Vertex : public gl_test {};

TEST_F(Vertex, BufferUploadAndArrayAttributes) {
    vertex_buffer buf;
    EXPECT_NE(buf.id(), 0u);
    EXPECT_STREQ(buf.name(), "");
    const std::vector<float> data = {1, 2, 3, 4, 5, 6};
    buf.upload(data, GL_STATIC_DRAW);
    // Six floats of four bytes each: 24.
    EXPECT_EQ(buf.memory_size(), 24u);
    EXPECT_EQ(buffer_contents(buf), data);

    vertex_array vao;
    EXPECT_EQ(vao.memory_size(), 0u);
    // Attribute 3 reads two floats at byte offset 4 of each 12-byte vertex. Attribute 1 is added
    // through the buffer's id rather than the object and reads one float at offset 0.
    vao.add_attribute(3, buf, GL_FLOAT, 2, 12, 4);
    vao.add_attribute(1, buf.id(), GL_FLOAT, 1, 12, 0);
    EXPECT_EQ(vao.enabled(), (std::set<int>{1, 3}));
    glBindVertexArray(vao.id());
    GLint enabled = 0;
    glGetVertexAttribiv(3, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, GL_TRUE);
    GLint size = 0;
    glGetVertexAttribiv(3, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
    EXPECT_EQ(size, 2);
    void* offset = nullptr;
    glGetVertexAttribPointerv(3, GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(offset), 4u);

    glBindVertexArray(0);  // disabling acts on the array itself, whatever is bound
    vao.disable_attributes();
    EXPECT_TRUE(vao.enabled().empty());
    glBindVertexArray(vao.id());
    glGetVertexAttribiv(3, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, GL_FALSE);
    glBindVertexArray(0);
}

TEST_F(Vertex, QuadsAppendStripsInLayoutOrder) {
    for (bool three : {false, true}) {
        primitive_renderer_pipeline p(nullptr, "p", three);
        // Each vertex is a position, a texture coordinate and an RGBA colour, 2 + 2 + 4 = 8
        // floats, or 9 with a z coordinate.
        EXPECT_EQ(p.floats_per_vertex(), three ? 9 : 8);
        // add_quad returns the index of the batch it appended and marks a full upload as pending.
        EXPECT_EQ(p.add_quad({1, 2}, {3, 4}, {0.1f, 0.2f}, {0.3f, 0.4f}, 7, GL_TEXTURE_2D), 0);
        EXPECT_EQ(p.add_quad({0, 0}, {1, 1}, {0, 0}, {1, 1}, 0, GL_TEXTURE_RECTANGLE), 1);
        EXPECT_EQ(p.pending_upload(), primitive_renderer::upload_full);
        ASSERT_EQ(p.batches().size(), 2u);
        EXPECT_EQ(p.batches()[0].first, 0);
        // A batch's first counts floats, not vertices, so the second quad starts at 4 * 8 = 32, or
        // 4 * 9 = 36 with z.
        EXPECT_EQ(p.batches()[1].first, 4 * p.floats_per_vertex());
        EXPECT_EQ(p.batches()[1].mode, GL_TRIANGLE_STRIP);
        EXPECT_EQ(p.batches()[1].count, 4);
        EXPECT_EQ(p.batches()[0].texture, 7u);
        EXPECT_EQ(p.batches()[1].target, static_cast<std::uint32_t>(GL_TEXTURE_RECTANGLE));
        ASSERT_EQ(p.vertices().size(), static_cast<std::size_t>(8 * p.floats_per_vertex()));
        std::vector<float> first_quad(p.vertices().begin(), p.vertices().begin() + 4 * p.floats_per_vertex());
        // Corners go in strip order (x0,y0), (x1,y0), (x0,y1), (x1,y1), each with its texture
        // coordinate and a white colour; z is 0 in the three-component layout.
        const std::vector<float> want2 = {1, 2, 0.1f, 0.2f, 1, 1, 1, 1, 3, 2, 0.3f, 0.2f, 1, 1, 1, 1,
                                          1, 4, 0.1f, 0.4f, 1, 1, 1, 1, 3, 4, 0.3f, 0.4f, 1, 1, 1, 1};
        const std::vector<float> want3 = {1, 2, 0, 0.1f, 0.2f, 1, 1, 1, 1, 3, 2, 0, 0.3f, 0.2f, 1, 1, 1, 1,
                                          1, 4, 0, 0.1f, 0.4f, 1, 1, 1, 1, 3, 4, 0, 0.3f, 0.4f, 1, 1, 1, 1};
        EXPECT_EQ(first_quad, three ? want3 : want2);
    }
}

TEST_F(Vertex, RenderWithoutBatchesDrawsAndUploadsNothing) {
    auto program = make_pipeline_program(false);
    ASSERT_TRUE(program);
    primitive_renderer_pipeline p(program, "p", false);
    // Vertices alone are not drawn: with no batch, render makes no buffer and leaves no program
    // current.
    p.add_vertex({0, 0}, {0, 0}, {1, 1, 1, 1});  // a vertex without a batch
    p.render_ortho(4, 4);
    EXPECT_EQ(p.buffer(), nullptr);
    EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), 0);
}

TEST_F(Vertex, TwoQuadsDrawTheirOwnTexturesAndColours) {
    auto program = make_pipeline_program(true);
    ASSERT_TRUE(program);
    texture_2d_gl red("red", GL_NEAREST, GL_NEAREST);
    red.upload_u8(2, 2, solid(2, 2, 255, 0, 0), GL_RGBA);
    texture_2d_gl blue_rect("blue", GL_NEAREST, GL_NEAREST);
    blue_rect.upload_u8(1, 1, solid(1, 1, 0, 0, 255), GL_RGBA);
    // The rectangle target needs its own storage; copy the 2D texel into one.
    GLuint rect = 0;
    glGenTextures(1, &rect);
    glBindTexture(GL_TEXTURE_RECTANGLE, rect);
    const auto blue = solid(1, 1, 0, 0, 255);
    // The rectangle target gets its own 1 by 1 RGBA8 storage with nearest filtering.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, blue.data());
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

    framebuffer target("target");
    ASSERT_TRUE(target.create(9, 4, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    primitive_renderer_pipeline p(program, "p", true);
    EXPECT_EQ(p.add_quad({0, 0}, {3, 4}, {0, 0}, {1, 1}, red.id(), GL_TEXTURE_2D), 0);
    // Rectangle textures take texel coordinates, so 0.5 samples the middle of the single texel.
    EXPECT_EQ(p.add_quad({3, 0}, {6, 4}, {0, 0}, {0.5f, 0.5f}, rect, GL_TEXTURE_RECTANGLE), 1);
    // A coloured, untextured strip of its own vertices.
    const int first = static_cast<int>(p.vertices().size());
    for (auto [x, y] : {std::pair{6.0f, 0.0f}, {9.0f, 0.0f}, {6.0f, 4.0f}, {9.0f, 4.0f}}) {
        p.add_vertex({x, y}, {0, 0}, {0, 1, 0, 1});
    }
    primitive_batch strip;
    strip.first = first;
    strip.count = 4;
    p.add_batch(strip);

    target.bind();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // The 9 by 4 orthographic projection maps quad x coordinates straight to pixel columns: 0 to 3
    // red, 3 to 6 blue, 6 to 9 green.
    p.render_ortho(9, 4);
    target.unbind();
    // After rendering, the active unit is back at 0, the buffer holds every vertex, and the
    // array's attributes are disabled.
    EXPECT_EQ(get_int(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    ASSERT_NE(p.buffer(), nullptr);
    EXPECT_EQ(p.buffer()->size(), p.vertices().size() * sizeof(float));
    EXPECT_TRUE(p.array()->enabled().empty());

    std::vector<std::uint8_t> px(9 * 4 * 4);
    ASSERT_TRUE(target.color_texture().download(px.data(), GL_UNSIGNED_BYTE));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 9; ++x) {
            const std::uint8_t* c = &px[static_cast<std::size_t>((y * 9 + x) * 4)];
            const std::vector<std::uint8_t> got(c, c + 4);
            const std::vector<std::uint8_t> want = x < 3 ? std::vector<std::uint8_t>{255, 0, 0, 255}
                                                   : x < 6 ? std::vector<std::uint8_t>{0, 0, 255, 255}
                                                           : std::vector<std::uint8_t>{0, 255, 0, 255};
            EXPECT_EQ(got, want) << x << "," << y;
        }
    }
    glDeleteTextures(1, &rect);
}

TEST_F(Vertex, UploadModesRefreshInPlaceOrInFull) {
    auto program = make_pipeline_program(false);
    ASSERT_TRUE(program);
    primitive_renderer_pipeline p(program, "p", false);
    p.upload(primitive_renderer::upload_full);  // empty list: nothing made
    EXPECT_EQ(p.buffer(), nullptr);
    p.add_quad({0, 0}, {1, 1}, {0, 0}, {1, 1}, 0, GL_TEXTURE_2D);
    p.upload(primitive_renderer::upload_refresh);  // first upload makes the buffer either way
    ASSERT_NE(p.buffer(), nullptr);
    EXPECT_STREQ(p.buffer()->name(), "primitive_renderer_pipeline");
    EXPECT_STREQ(p.array()->name(), "primitive_renderer_pipeline");
    const GLuint name = p.buffer()->id();

    // A refresh at the same size rewrites the contents under the same buffer name.
    p.vertices()[0] = 0.5f;
    p.upload(primitive_renderer::upload_refresh);
    EXPECT_EQ(buffer_contents(*p.buffer()), p.vertices());
    EXPECT_EQ(p.buffer()->id(), name);

    p.vertices()[1] = 0.25f;
    p.upload(primitive_renderer::upload_none);  // nothing
    EXPECT_NE(buffer_contents(*p.buffer()), p.vertices());

    p.add_quad({0, 0}, {2, 2}, {0, 0}, {1, 1}, 0, GL_TEXTURE_2D);
    p.upload(primitive_renderer::upload_refresh);  // outgrown: uploaded in full
    EXPECT_EQ(p.buffer()->size(), p.vertices().size() * sizeof(float));
    EXPECT_EQ(buffer_contents(*p.buffer()), p.vertices());

    // The pending mode stays set after a render.
    framebuffer fb("fb");
    ASSERT_TRUE(fb.create(2, 2, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    fb.bind();
    p.render_ortho(2, 2);
    fb.unbind();
    EXPECT_EQ(p.pending_upload(), primitive_renderer::upload_full);
}

TEST_F(Vertex, LineWidthIsClampedAndStippleNeedsALegacyContext) {
    auto program = make_pipeline_program(false);
    ASSERT_TRUE(program);
    primitive_renderer_pipeline p(program, "p", false);
    EXPECT_FALSE(p.legacy());
    EXPECT_GE(p.line_width_max(), p.line_width_min());
    p.add_vertex({0, 0}, {0, 0}, {1, 1, 1, 1});
    p.add_vertex({4, 4}, {0, 0}, {1, 1, 1, 1});
    primitive_batch lines;
    lines.mode = GL_LINES;
    lines.count = 2;
    // A width far above the supported range is expected to be clamped to line_width_max.
    lines.size = 100000.0f;
    // Stipple is expected to apply only with a legacy context; this one is not, so the pattern and
    // enable state stay at their defaults.
    lines.stipple = 2;
    p.add_batch(lines);
    framebuffer fb("fb");
    ASSERT_TRUE(fb.create(4, 4, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    fb.bind();
    p.render_ortho(4, 4);
    fb.unbind();
    float width = 0.0f;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, p.line_width_max());
    EXPECT_EQ(get_int(GL_LINE_STIPPLE_PATTERN), 0xFFFF);  // untouched
    EXPECT_EQ(glIsEnabled(GL_LINE_STIPPLE), GL_FALSE);

    p.batches()[0].size = 0.0f;  // below the range: the minimum
    fb.bind();
    p.render_ortho(4, 4);
    fb.unbind();
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, p.line_width_min());

    // Switching the batch to points makes its size set the GL point size instead of the line
    // width.
    p.batches()[0].mode = GL_POINTS;
    p.batches()[0].size = 3.0f;
    fb.bind();
    p.render_ortho(4, 4);
    fb.unbind();
    float point = 0.0f;
    glGetFloatv(GL_POINT_SIZE, &point);
    EXPECT_EQ(point, 3.0f);
}

TEST_F(Vertex, ReleaseDropsProgramAndBuffers) {
    auto program = make_pipeline_program(false);
    ASSERT_TRUE(program);
    const GLuint name = program->program();
    primitive_renderer_pipeline p(program, "p", false);
    p.add_quad({0, 0}, {1, 1}, {0, 0}, {1, 1}, 0, GL_TEXTURE_2D);
    p.upload(primitive_renderer::upload_full);
    // release drops the pipeline's shader pointer and buffer and deletes the shader's program,
    // even though the test still holds a shared pointer to the shader.
    p.release();
    EXPECT_EQ(p.program(), nullptr);
    EXPECT_EQ(p.buffer(), nullptr);
    EXPECT_EQ(program->program(), 0u);  // the shared shader's program went with it
    EXPECT_EQ(glIsProgram(name), GL_FALSE);
    p.render_ortho(1, 1);  // nothing left to draw with
    // Calling release again after everything is gone is allowed.
    p.release();
}

TEST_F(Vertex, ProgramWithoutSomeAttributesStillDraws) {
    auto s = std::make_shared<shader>();
    // The shader declares only a position input and the MVP uniform, so the texture coordinate and
    // colour attributes have no location in this program.
    ASSERT_TRUE(s->load_shader_string(
        "#version 330\nlayout(location = 0) in vec2 vertexPosition_modelspace;\nuniform mat4 MVP;\n"
        "void main() { gl_Position = MVP * vec4(vertexPosition_modelspace, 0.0, 1.0); }\n",
        "#version 330\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n", "position_only"));
    primitive_renderer_pipeline p(s, "p", false);
    p.add_quad({0, 0}, {2, 2}, {0, 0}, {1, 1}, 0, GL_TEXTURE_2D);
    framebuffer fb("fb");
    ASSERT_TRUE(fb.create(2, 2, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    fb.bind();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    p.render_ortho(2, 2);
    fb.unbind();
    std::vector<std::uint8_t> px(16);
    ASSERT_TRUE(fb.color_texture().download(px.data(), GL_UNSIGNED_BYTE));
    // White in all four pixels shows the quad covered the 2 by 2 target despite the missing
    // inputs.
    EXPECT_EQ(px, std::vector<std::uint8_t>(16, 255));
}
