/*
 * Runs the shader wrapper against the live GL context that gl_test provides. It checks four
 * things: how a program is built from vertex and fragment text, how load_shader_versions falls
 * back from the GLSL 330 pair to the 120 pair, which log lines each build writes, and that a
 * reload deletes the previous program. Attribute and uniform look-ups answer from one shared
 * location table, so a name already answered by either call gives the same value to the other.
 * scoped_program and set_uniform are checked through the current-program query and uniform
 * read-back. The template builder's output is then compiled as a last end-to-end step.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <string>

#include "gl/shader.h"
#include "tests/gl/common/gl_test.h"

using namespace fenk::gl;
using huevane::test::gl_test;
using huevane::test::log_capture;

namespace {

// Every declared input and uniform (extra, MVP, gain, mode) feeds an output, so the linker keeps
// them active and their locations can be queried.
const std::string k_vertex_330 =
    "#version 330\nlayout(location = 0) in vec2 pos;\nin vec2 extra;\nuniform mat4 MVP;\n"
    "out vec2 v;\nvoid main() { v = extra; gl_Position = MVP * vec4(pos, 0.0, 1.0); }\n";
const std::string k_fragment_330 =
    "#version 330\nin vec2 v;\nuniform float gain;\nuniform int mode;\nout vec4 c;\n"
    "void main() { c = vec4(v * gain, float(mode), 1.0); }\n";
// The 120 pair declares the same names with attribute, varying and gl_FragColor, so either variant
// answers the same location queries.
const std::string k_vertex_120 =
    "#version 120\nattribute vec2 pos;\nattribute vec2 extra;\nuniform mat4 MVP;\nvarying vec2 v;\n"
    "void main() { v = extra; gl_Position = MVP * vec4(pos, 0.0, 1.0); }\n";
const std::string k_fragment_120 =
    "#version 120\nvarying vec2 v;\nuniform float gain;\nuniform int mode;\n"
    "void main() { gl_FragColor = vec4(v * gain, float(mode), 1.0); }\n";
// Fails to compile in any stage, which forces the fallback and failure paths.
const std::string k_broken = "#version 330\nvoid main() { this is not GLSL }\n";

} // namespace

class Shader : public gl_test {};

TEST_F(Shader, GoodPairLoadsTheGlsl330Variant) {
    log_capture log;
    shader s;
    // A shader that has never built reports this placeholder name.
    EXPECT_STREQ(s.name(), "not initialized");
    // The 330 pair builds, so 330 is the variant returned and its label becomes the name.
    EXPECT_EQ(s.load_shader_versions(k_vertex_330, k_fragment_330, "x.330", k_vertex_120, k_fragment_120, "x.120"),
              shader_variant_330);
    EXPECT_STREQ(s.name(), "x.330");
    EXPECT_NE(s.program(), 0u);
    // The kept source size is the byte length of the two 330 strings added together.
    EXPECT_EQ(s.memory_size(), k_vertex_330.size() + k_fragment_330.size());
    // Each build logs start, vertex compile, fragment compile, link and build time under its
    // label.
    EXPECT_TRUE(log.contains("shader::load_shader_string x.330..."));
    EXPECT_TRUE(log.contains("shader::load_shader_string x.330: Compiling Shader..."));
    EXPECT_TRUE(log.contains("shader::load_shader_string x.330: Compiling Fragment..."));
    EXPECT_TRUE(log.contains("shader::load_shader_string x.330: Linking program"));
    EXPECT_TRUE(log.contains("shader::load_shader_string x.330: Built in "));
    EXPECT_FALSE(log.contains("Cannot init shaders"));
}

TEST_F(Shader, BrokenGlsl330FallsBackTo120) {
    log_capture log;
    shader s;
    EXPECT_EQ(s.load_shader_versions(k_vertex_330, k_broken, "x.330", k_vertex_120, k_fragment_120, "x.120"),
              shader_variant_120);
    EXPECT_STREQ(s.name(), "x.120");
    // last_name agrees with name after the fallback.
    EXPECT_EQ(s.last_name(), "x.120");
    // Only the failed 330 attempt is reported, and the successful 120 pair adds no line of its
    // own.
    EXPECT_TRUE(log.contains("shader: Cannot init shaders in version 330: x.330!, supported GLSL: GLSL_4_50"));
    EXPECT_FALSE(log.contains("version 120"));
    EXPECT_EQ(glIsProgram(s.program()), GL_TRUE);
}

TEST_F(Shader, BothBrokenFailsWithTheErrorLine) {
    log_capture log;
    shader s;
    EXPECT_EQ(s.load_shader_versions(k_broken, k_fragment_330, "x.330", k_vertex_120, k_broken, "x.120"),
              shader_variant_none);
    // A pair that fails leaves the placeholder name in place.
    EXPECT_STREQ(s.name(), "not initialized");
    EXPECT_TRUE(log.contains("shader: Cannot init shaders in version 330: x.330!, supported GLSL: GLSL_4_50"));
    EXPECT_TRUE(log.contains("shader: Cannot init shaders in version 120: x.120!, supported GLSL: GLSL_4_50"));
    // In the 120 pair only the fragment source is broken, so a non-empty fragment log shows that
    // failure's output survives.
    EXPECT_FALSE(s.fragment_log().empty());  // the compiler's complaint is kept
}

TEST_F(Shader, BuiltOnlyWhenEveryStepSucceeds) {
    struct row {
        const std::string* vertex;
        const std::string* fragment;
        bool ok;
    };
    // Compiles, but a program without main() does not link.
    const std::string fragment_without_main = "#version 330\nout vec4 c;\nvoid helper() { c = vec4(1.0); }\n";
    // One row per way to fail: vertex compile, fragment compile, and link.
    const row rows[] = {
        {&k_vertex_330, &k_fragment_330, true},
        {&k_broken, &k_fragment_330, false},
        {&k_vertex_330, &k_broken, false},
        {&k_vertex_330, &fragment_without_main, false},  // both compile, the link fails
    };
    for (const auto& r : rows) {
        shader s;
        EXPECT_EQ(s.load_shader_string(*r.vertex, *r.fragment, "t"), r.ok);
    }
}

TEST_F(Shader, LoadingAgainReplacesProgramAndLocations) {
    shader s;
    ASSERT_TRUE(s.load_shader_string(k_vertex_330, k_fragment_330, "a"));
    const GLuint first = s.program();
    const int gain = s.uniform_location("gain");
    ASSERT_GE(gain, 0);
    // The second program lacks "gain": a stale cache would still answer the old location.
    const std::string fragment_without_gain =
        "#version 330\nin vec2 v;\nout vec4 c;\nvoid main() { c = vec4(v, 0.0, 1.0); }\n";
    // Reloading the same object builds a new program and deletes the first one, as glIsProgram on
    // the old name shows.
    ASSERT_TRUE(s.load_shader_string(k_vertex_330, fragment_without_gain, "b"));
    EXPECT_NE(s.program(), first);
    EXPECT_EQ(glIsProgram(first), GL_FALSE);
    // The cache was emptied by the reload: gain is missing from the new program and answers -1,
    // not the old location.
    EXPECT_EQ(s.uniform_location("gain"), -1);

    // release zeroes the program name, and a second release on an emptied shader is allowed.
    s.release();
    EXPECT_EQ(s.program(), 0u);
    s.release();
}

TEST_F(Shader, LocationCacheIsSharedByAttributesAndUniforms) {
    shader s;
    ASSERT_TRUE(s.load_shader_string(k_vertex_330, k_fragment_330, "t"));
    // pos carries layout(location = 0), so its location is fixed.
    EXPECT_EQ(s.attribute_location("pos"), 0);
    const int extra = s.attribute_location("extra");
    EXPECT_GE(extra, 0);
    // A miss gives -1 and asking again gives the same.
    EXPECT_EQ(s.uniform_location("missing"), -1);
    EXPECT_EQ(s.uniform_location("missing"), -1);
    EXPECT_EQ(s.uniform_location("extra"), extra);  // the attribute's cached answer
    // mode is a uniform, not an attribute, so this query answers -1, and that -1 is what the
    // uniform query below receives.
    EXPECT_EQ(s.attribute_location("mode"), -1);
    EXPECT_EQ(s.uniform_location("mode"), -1);  // cached from the attribute look-up
}

TEST_F(Shader, SetUniformAndScopedProgram) {
    shader a;
    shader b;
    ASSERT_TRUE(a.load_shader_string(k_vertex_330, k_fragment_330, "a"));
    ASSERT_TRUE(b.load_shader_string(k_vertex_330, k_fragment_330, "b"));

    // Nothing is current before the first scope, which sets up the case checked after it.
    glUseProgram(0);
    {
        scoped_program use(a);
        EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), static_cast<GLint>(a.program()));
        // Uniforms are written while a is current, because set_uniform addresses the bound
        // program.
        a.set_uniform(a.uniform_location("gain"), 2.5f);
        a.set_uniform(a.uniform_location("mode"), 3);
        const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        a.set_uniform(a.uniform_location("MVP"), m);
        a.set_uniform(-1, 1);  // negative locations do nothing
        a.set_uniform(-1, 1.0f);
        a.set_uniform(-1, m);
    }
    // Nothing was current before: the shader's program stays.
    EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), static_cast<GLint>(a.program()));
    // The values written in the scope are read back from the program object after it ends.
    float gain = 0.0f;
    glGetUniformfv(a.program(), a.uniform_location("gain"), &gain);
    EXPECT_EQ(gain, 2.5f);
    GLint mode = 0;
    glGetUniformiv(a.program(), a.uniform_location("mode"), &mode);
    EXPECT_EQ(mode, 3);

    {
        scoped_program use(b);
        EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), static_cast<GLint>(b.program()));
    }
    // Leaving b's scope restores a, which was current when that scope began.
    EXPECT_EQ(get_int(GL_CURRENT_PROGRAM), static_cast<GLint>(a.program()));
    // Leaves no program current after the test.
    glUseProgram(0);
}

TEST_F(Shader, TemplateVariantsBothBuildOnTheDriver) {
    shader_source_builder b;
    b.vertex.attributes =
        "layout(location = 0) in vec3 vertexPosition_modelspace;\nlayout(location = 1) in vec2 texcoord;\n"
        "layout(location = 2) in vec4 rgb;\n\n";
    // Both samplers and use_lut get flags 3, which has bit 0 set, so they are declared in the
    // fragment stage.
    b.add_sampler(SAMPLER_2D, "image", 0, 3);
    b.add_sampler(SAMPLER_3D, "lut", 1, 3);
    b.add_uniform(UNIFORM_INT, "use_lut", 3);
    b.fragment.structs = "struct Chromaticities { vec2 r; vec2 g; vec2 b; vec2 w; };\n";
    // Eight floats make the four vec2 fields r, g, b and w, in that order.
    b.add_constant(shader_constant::make("srgb", CONSTANT_CHROMATICITIES, {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f,
                                                                          0.3127f, 0.329f}));
    // 27 floats fill the three mat3 of the array, and main reads ms[count - 1], here ms[2].
    b.add_constant(shader_constant::make("ms", CONSTANT_MAT3_ARRAY3, std::vector<float>(27, 0.5f)));
    b.add_constant(shader_constant::make_int("count", 3));
    b.add_function("vec3 pick(vec3 c) { return use_lut == 1 ? texture3D(lut, c).rgb : c; }");
    b.add_fragment_main("vec4 c = texture2D(image, v_texcoord);frag_color = vec4(pick(c.rgb) * ms[count - 1][0][0] + "
                        "vec3(srgb.w, 0.0), c.a) * v_rgb;");
    std::string v120, f120, v330, f330;
    b.build(v120, f120, v330, f330);
    shader s;
    // On failure, the three compile and link logs are printed.
    EXPECT_TRUE(s.load_shader_string(v330, f330, "t.330")) << s.vertex_log() << s.fragment_log() << s.program_log();
    EXPECT_EQ(s.attribute_location("vertexPosition_modelspace"), 0);
    EXPECT_EQ(s.attribute_location("rgb"), 2);
    // The same object is rebuilt from the 120 pair, and MVP comes from the templates themselves.
    EXPECT_TRUE(s.load_shader_string(v120, f120, "t.120")) << s.vertex_log() << s.fragment_log() << s.program_log();
    EXPECT_GE(s.uniform_location("MVP"), 0);

    // The defaults alone build as well.
    shader_source_builder plain;
    plain.vertex.attributes = b.vertex.attributes;
    shader d;
    EXPECT_EQ(d.load_from_template(plain, "plain"), shader_variant_330);
    EXPECT_STREQ(d.name(), "plain.330");
}
