// Runs with MESA_GL_VERSION_OVERRIDE=3.2COMPAT: the GLSL level is 1.50.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include "gl/shader.h"
#include "tests/gl/common/gl_test.h"

using namespace fenk::gl;
using huevane::test::gl_test;
using huevane::test::log_capture;

class ShaderCompat32 : public gl_test {};

TEST_F(ShaderCompat32, OnlyTheGlsl120PairIsTried) {
    log_capture log;
    // The detected level is 1.50, below 330.
    ASSERT_EQ(detect_glsl_version(), GLSL_1_50);
    shader_source_builder b;
    b.vertex.attributes =
        "layout(location = 0) in vec3 vertexPosition_modelspace;\nlayout(location = 1) in vec2 texcoord;\n"
        "layout(location = 2) in vec4 rgb;\n\n";
    b.add_sampler(SAMPLER_2D, "image", 0, 3);
    b.add_fragment_main("frag_color = texture2D(image, v_texcoord) * v_rgb;");
    shader s;
    // Below 330 only the 120 pair is built, so no log line names the .330 label.
    EXPECT_EQ(s.load_from_template(b, "compat"), shader_variant_120);
    EXPECT_STREQ(s.name(), "compat.120");
    EXPECT_FALSE(log.contains("compat.330"));
    EXPECT_FALSE(log.contains("Cannot init shaders"));
    EXPECT_TRUE(log.contains("shader::load_shader_string compat.120: Built in "));
}

TEST_F(ShaderCompat32, BothBrokenNamesTheDetectedLevel) {
    log_capture log;
    shader s;
    // With "x" as every source both pairs are invalid, and only the 120 attempt is logged, naming
    // the detected GLSL_1_50.
    EXPECT_EQ(s.load_shader_versions("x", "x", "b.330", "x", "x", "b.120"), shader_variant_none);
    EXPECT_TRUE(log.contains("shader: Cannot init shaders in version 120: b.120!, supported GLSL: GLSL_1_50"));
    EXPECT_FALSE(log.contains("version 330"));
}
