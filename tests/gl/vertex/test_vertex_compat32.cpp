// Runs with MESA_GL_VERSION_OVERRIDE=3.2COMPAT: a legacy context, where stippled lines draw.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include "gl/framebuffer.h"
#include "gl/vertex.h"
#include "tests/gl/common/gl_test.h"
#include "tests/gl/vertex/vertex_test_support.h"

using namespace fenk::gl;
using huevane::test::gl_test;

class VertexCompat32 : public gl_test {};

TEST_F(VertexCompat32, StippledLinesUseTheAlternatingPattern) {
    // Built without the rectangle sampler. The expected name shows which variant of the "pipeline"
    // template the loader picked in this context.
    auto program = huevane::test::make_pipeline_program(false);
    ASSERT_TRUE(program);
    EXPECT_STREQ(program->name(), "pipeline.120");
    primitive_renderer_pipeline p(program, "p", false);
    // false is passed to the constructor, yet legacy() is expected true in this context.
    EXPECT_TRUE(p.legacy());
    // Both vertices sit at y 0.5, the centre of the one pixel row, and span the full 16 pixels, so
    // an unstippled line would light every pixel.
    p.add_vertex({0, 0.5f}, {0, 0}, {1, 1, 1, 1});
    p.add_vertex({16, 0.5f}, {0, 0}, {1, 1, 1, 1});
    primitive_batch lines;
    lines.mode = GL_LINE_STRIP;
    lines.count = 2;
    lines.size = 1.0f;
    lines.stipple = 2;
    p.add_batch(lines);
    framebuffer fb("fb");
    ASSERT_TRUE(fb.create(16, 1, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    fb.bind();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    p.render_ortho(16, 1);
    fb.unbind();
    // After rendering, the pattern and repeat stay as the stippled batch set them, but stippling
    // itself must be switched off again.
    EXPECT_EQ(get_int(GL_LINE_STIPPLE_PATTERN), 0xAAAA);
    EXPECT_EQ(get_int(GL_LINE_STIPPLE_REPEAT), 2);
    EXPECT_EQ(glIsEnabled(GL_LINE_STIPPLE), GL_FALSE);  // only for that batch

    std::vector<std::uint8_t> px(16 * 4);
    ASSERT_TRUE(fb.color_texture().download(px.data(), GL_UNSIGNED_BYTE));
    int lit = 0;
    for (int x = 0; x < 16; ++x) {
        // Only the red byte of each RGBA pixel is read; the vertices are white, so any lit pixel
        // shows a non-zero red byte.
        lit += px[static_cast<std::size_t>(x * 4)] != 0 ? 1 : 0;
    }
    EXPECT_GT(lit, 0);
    EXPECT_LT(lit, 16);  // gaps from the pattern
}
