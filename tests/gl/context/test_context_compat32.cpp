/*
 * Checks that a context made while the driver reports OpenGL 3.2 compatibility gives version text
 * starting with "3.2", and that detection maps it to GLSL 1.50.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstring>

#include "gl/opengl_context.h"

using namespace fenk::gl;

// Runs with MESA_GL_VERSION_OVERRIDE=3.2COMPAT.
TEST(OpenGLContextCompat32, DetectsGlsl150) {
    auto ctx = make_opengl_context();
    ASSERT_TRUE(ctx->create(nullptr));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::strncmp(version, "3.2", 3), 0) << version;
    EXPECT_EQ(detect_glsl_version(), GLSL_1_50);
}
