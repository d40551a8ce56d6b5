// The template builder's text rules; no OpenGL involved.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "gl/shader.h"

using namespace fenk::gl;

namespace {

// Counts non-overlapping matches, because each search resumes past the previous match: "aa" in
// "aaa" counts once.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) {
        ++n;
    }
    return n;
}

struct outputs {
    std::string v120, f120, v330, f330;
};

// Every output starts as "stale", so the tests can show that build overwrites all four strings
// instead of appending to them or leaving them.
outputs build(const shader_source_builder& b) {
    outputs o{"stale", "stale", "stale", "stale"};
    EXPECT_TRUE(b.build(o.v120, o.f120, o.v330, o.f330));
    return o;
}

// Three layout lines, each longer than 24 characters, then a blank line.
constexpr const char* k_attributes =
    "layout(location = 0) in vec3 vertexPosition_modelspace;\nlayout(location = 1) in vec2 texcoord;\n"
    "layout(location = 2) in vec4 rgb;\n\n";

} // namespace

// Each value prints as the shortest text that reads back as the same float: 0.1f gives 0.1, not
// its double expansion. Exponent form starts at 1e-7 and at 1e21 with a capital E, and infinity
// and NaN get words.
TEST(ShaderText, FloatTextIsShortestSinglePrecision) {
    struct row {
        float value;
        const char* text;
    };
    const row rows[] = {
        {1.0f, "1"},          {0.5f, "0.5"},      {-2.25f, "-2.25"},   {0.1f, "0.1"},
        {1e-6f, "0.000001"},  {1e-7f, "1E-7"},    {1e20f, "100000000000000000000"},
        {1e21f, "1E21"},      {0.0f, "0"},        {16777216.0f, "16777216"},
        {std::numeric_limits<float>::infinity(), "Infinity"},
        {std::nanf(""), "NaN"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(float_text(r.value), r.text);
    }
}

TEST(ShaderText, ConstantDeclarations) {
    // Each declaration reads "const type name = value;" followed by a new line.
    EXPECT_EQ(constant_declaration(shader_constant::make_float("a", 1.5f)), "const float a = 1.5;\n");
    EXPECT_EQ(constant_declaration(shader_constant::make_int("n", -5)), "const int n = -5;\n");
    EXPECT_EQ(shader_constant::make_int("n", 65).int_value(), 65);
    EXPECT_EQ(constant_declaration(shader_constant::make("v", CONSTANT_VEC2, {1, 0.5f})),
              "const vec2 v = vec2(1, 0.5);\n");
    EXPECT_EQ(constant_declaration(shader_constant::make("w", CONSTANT_VEC3, {0.25f, 2, -1})),
              "const vec3 w = vec3(0.25, 2, -1);\n");
    EXPECT_EQ(constant_declaration(shader_constant::make("m", CONSTANT_MAT3, {1, 2, 3, 4, 5, 6, 7, 8, 9})),
              "const mat3 m = mat3(1, 2, 3, 4, 5, 6, 7, 8, 9);\n");
    std::vector<float> v27(27);
    for (int i = 0; i < 27; ++i) {
        v27[static_cast<std::size_t>(i)] = static_cast<float>(i);
    }
    // The 27 floats are taken nine at a time, in order, into three mat3 constructors.
    EXPECT_EQ(constant_declaration(shader_constant::make("ms", CONSTANT_MAT3_ARRAY3, v27)),
              "const mat3 ms[3] = mat3[3](mat3(0, 1, 2, 3, 4, 5, 6, 7, 8), mat3(9, 10, 11, 12, 13, 14, 15, 16, 17), "
              "mat3(18, 19, 20, 21, 22, 23, 24, 25, 26));\n");
    // The struct constructor ends with a space before its closing parenthesis.
    EXPECT_EQ(constant_declaration(
                  shader_constant::make("c", CONSTANT_CHROMATICITIES, {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f,
                                                                       0.3127f, 0.329f})),
              "const Chromaticities c = Chromaticities(vec2(0.64, 0.33), vec2(0.3, 0.6), vec2(0.15, 0.06), "
              "vec2(0.3127, 0.329) );\n");
    // A type value outside the enumeration gives empty value text.
    EXPECT_EQ(constant_value(shader_constant::make("x", static_cast<constant_type>(42), {1})), "");
}

TEST(ShaderText, TypeTexts) {
    const char* uniforms[] = {"int", "float", "vec2", "vec3", "vec4", "mat2", "mat3", "mat4"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(uniform_type_text(i), uniforms[i]);
    }
    // Index 8, one past the table, falls back to float.
    EXPECT_STREQ(uniform_type_text(8), "float");
    const char* samplers[] = {"sampler1D", "sampler2D", "sampler2DRect", "sampler3D"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(sampler_type_text(i), samplers[i]);
    }
    // A negative sampler index falls back to sampler2D.
    EXPECT_STREQ(sampler_type_text(-1), "sampler2D");
}

TEST(ShaderText, FormatGlslLaysOutStatements) {
    // Braces go on their own lines, a break follows each ';', each level indents four spaces, and
    // a blank indented line comes before each closing brace.
    EXPECT_EQ(format_glsl("float f(){return 1.0;}"), "float f()\n{\n    return 1.0;\n    \n}\n");
    // Blanks collapse (repeatedly), new lines and tabs vanish, nesting indents.
    EXPECT_EQ(format_glsl("void g()\n{\tif (a)    {b;}\n}"),
              "void g()\n{\n    if (a) \n    {\n        b;\n        \n    }\n    \n}\n");
    // Four spaces per level: two levels give eight.
    EXPECT_EQ(indent(0), "");
    EXPECT_EQ(indent(2), "        ");
    // The prototype is the text before the body plus ';', and text with no body is kept whole with
    // ';' added.
    EXPECT_EQ(function_prototype("float f(float x){return x;}"), "float f(float x);");
    EXPECT_EQ(function_prototype("no body"), "no body;");
}

TEST(ShaderText, FragmentMainIsSplitAtStatements) {
    shader_source_builder b;
    b.fragment_current = false;  // the main always goes to the fragment stage
    b.add_fragment_main("vec4 c = v_rgb;frag_color = c;");
    // Each statement gets its own tab-indented line, and each call ends with a lone tab line and
    // an empty line.
    EXPECT_EQ(b.fragment.main, "\tvec4 c = v_rgb;\n\tfrag_color = c;\n\t\n\n");
    EXPECT_TRUE(b.vertex.main.empty());
    // A second call appends to the main instead of replacing it.
    b.add_fragment_main("x;");
    EXPECT_EQ(b.fragment.main, "\tvec4 c = v_rgb;\n\tfrag_color = c;\n\t\n\n\tx;\n\t\n\n");
}

TEST(ShaderText, EveryPlaceholderIsFilledAndOutputsOverwritten) {
    shader_source_builder b;
    const auto o = build(b);
    for (const auto* text : {&o.v120, &o.f120, &o.v330, &o.f330}) {
        // "__" would mark a placeholder that was not filled.
        EXPECT_EQ(text->find("__"), std::string::npos) << *text;
        EXPECT_EQ(text->find("stale"), std::string::npos);
    }
    // rfind with position 0 can only match at the start, so these are prefix checks.
    EXPECT_EQ(o.v120.rfind("#version 120\n", 0), 0u);
    EXPECT_EQ(o.f120.rfind("#version 120\n", 0), 0u);
    EXPECT_EQ(o.v330.rfind("#version 330\n", 0), 0u);
    EXPECT_EQ(o.f330.rfind("#version 330\n", 0), 0u);
    // Empty mains give the defaults.
    EXPECT_NE(o.v120.find(default_vertex_main()), std::string::npos);
    EXPECT_NE(o.f120.find(default_fragment_main()), std::string::npos);
    EXPECT_NE(o.f330.find(default_fragment_main()), std::string::npos);
}

TEST(ShaderText, DeclarationsByStageAndFlags) {
    shader_source_builder b;
    b.add_sampler(SAMPLER_2D, "image", 0, 3);
    b.add_sampler(SAMPLER_3D, "lut", 1, 3);
    b.add_sampler(SAMPLER_2D, "hidden", 2, 2);  // bit 0 clear: not declared
    b.add_uniform(UNIFORM_INT, "use_lut", 3);
    // Flags 0 means no declaration in any output.
    b.add_uniform(UNIFORM_VEC4, "skipped", 0);
    // Clearing fragment_current sends the following add_uniform calls to the vertex stage.
    b.fragment_current = false;
    // The templates already declare MVP, so this addition must not duplicate it, as the counts
    // below show.
    b.add_uniform(UNIFORM_MAT4, "MVP");
    b.add_uniform(UNIFORM_FLOAT, "scale");
    const auto o = build(b);
    const std::string frag_decl = "uniform sampler2D image;\nuniform sampler3D lut;\nuniform int use_lut;\n";
    EXPECT_NE(o.f120.find(frag_decl), std::string::npos);
    EXPECT_NE(o.f330.find(frag_decl), std::string::npos);
    for (const auto* text : {&o.f120, &o.f330, &o.v120, &o.v330}) {
        EXPECT_EQ(text->find("hidden"), std::string::npos);
        EXPECT_EQ(text->find("skipped"), std::string::npos);
    }
    // MVP is the templates' own: exactly one declaration in each vertex output.
    EXPECT_EQ(count(o.v120, "uniform mat4 MVP;"), 1u);
    EXPECT_EQ(count(o.v330, "uniform mat4 MVP;"), 1u);
    EXPECT_NE(o.v330.find("uniform float scale;\n"), std::string::npos);
    // scale went to the vertex stage only.
    EXPECT_EQ(o.f330.find("scale"), std::string::npos);
}

TEST(ShaderText, AttributesBecomeGlsl120Declarations) {
    shader_source_builder b;
    // The extra line is 19 characters plus its newline, which puts it under the length the 120
    // conversion keeps.
    b.vertex.attributes = std::string(k_attributes) + "in vec2 short_line;\n";
    const auto o = build(b);
    // Each layout line loses its qualifier, and "in" becomes "attribute".
    EXPECT_NE(o.v120.find("attribute vec3 vertexPosition_modelspace;\nattribute vec2 texcoord;\n"
                          "attribute vec4 rgb;\n"),
              std::string::npos);
    EXPECT_EQ(o.v120.find("layout("), std::string::npos);
    EXPECT_EQ(o.v120.find("short_line"), std::string::npos);  // 24 characters or fewer: dropped
    EXPECT_NE(o.v330.find(k_attributes), std::string::npos);  // as written
}

TEST(ShaderText, ExtensionsOnlyInGlsl120) {
    shader_source_builder b;
    b.vertex.extensions = "#extension GL_EXT_vertex_thing : enable\n";
    b.fragment.extensions = "#extension GL_ARB_texture_rectangle : enable\n";
    const auto o = build(b);
    // Extensions appear only in the 120 outputs, and each stage keeps its own.
    EXPECT_NE(o.v120.find("GL_EXT_vertex_thing"), std::string::npos);
    EXPECT_NE(o.f120.find("GL_ARB_texture_rectangle"), std::string::npos);
    EXPECT_EQ(o.v330.find("#extension"), std::string::npos);
    EXPECT_EQ(o.f330.find("#extension"), std::string::npos);
    EXPECT_EQ(o.f120.find("GL_EXT_vertex_thing"), std::string::npos);
}

TEST(ShaderText, TextureCallsRenamedOnlyForGlsl330) {
    shader_source_builder b;
    b.add_fragment_main(
        "vec4 a = texture2D(image, v_texcoord);vec4 b = texture3D(lut, a.rgb);"
        "vec4 c = texture2DRect(rect, v_texcoord);vec4 d = texelFetch2D(image, ivec2(0), 0);"
        "frag_color = a + b + c + d;");
    // The vertex main is assigned directly, so the renaming is checked on the vertex stage as
    // well.
    b.vertex.main = "gl_Position = texture2D(image, texcoord);";
    const auto o = build(b);
    // The 120 fragment keeps the old names.
    for (const auto* text : {&o.f120}) {
        EXPECT_NE(text->find("texture2D(image"), std::string::npos);
        EXPECT_NE(text->find("texture3D(lut"), std::string::npos);
        EXPECT_NE(text->find("texture2DRect(rect"), std::string::npos);
        EXPECT_NE(text->find("texelFetch2D("), std::string::npos);
    }
    EXPECT_NE(o.v120.find("texture2D(image, texcoord)"), std::string::npos);
    // In 330, texture2D, texture3D and texture2DRect all become texture, and texelFetch2D becomes
    // texelFetch.
    EXPECT_NE(o.f330.find("texture(image, v_texcoord)"), std::string::npos);
    EXPECT_NE(o.f330.find("texture(lut, a.rgb)"), std::string::npos);
    EXPECT_NE(o.f330.find("texture(rect, v_texcoord)"), std::string::npos);
    EXPECT_NE(o.f330.find("texelFetch(image"), std::string::npos);
    EXPECT_NE(o.v330.find("texture(image, texcoord)"), std::string::npos);
    for (const auto* text : {&o.f330, &o.v330}) {
        EXPECT_EQ(text->find("texture2D"), std::string::npos);
        EXPECT_EQ(text->find("texture3D"), std::string::npos);
        EXPECT_EQ(text->find("Rect("), std::string::npos);
    }
}

TEST(ShaderText, StructsConstantsAndFunctions) {
    // Registers a library entry whose id the fragment stage lists below.
    glsl_library()[9001] = "float lib_one(){return 1.0;}";
    shader_source_builder b;
    b.fragment.structs = "struct Chromaticities { vec2 r; vec2 g; vec2 b; vec2 w; };\n";
    b.add_constant(shader_constant::make_float("half_value", 0.5f));
    b.add_function("float twice(float x) { return 2.0 * x; }");
    // Flags 0: this function is never emitted.
    b.add_function("float unused() { return 0.0; }", 0);
    b.fragment.library_ids = {9001, 9002};  // 9002 is absent: an empty entry
    const auto o = build(b);
    for (const auto* text : {&o.f120, &o.f330}) {
        EXPECT_NE(text->find("struct Chromaticities"), std::string::npos);
        EXPECT_NE(text->find("const float half_value = 0.5;\n"), std::string::npos);
        // The library function's prototype comes before its body.
        EXPECT_NE(text->find("float lib_one();\n;\n\n\n"), std::string::npos);
        // The library body is laid out as format_glsl lays it out.
        EXPECT_NE(text->find("float lib_one()\n{\n    return 1.0;\n    \n}\n\n"), std::string::npos);
        // Functions added with add_function are copied as written, not reformatted.
        EXPECT_NE(text->find("float twice(float x) { return 2.0 * x; }\n\n"), std::string::npos);
        EXPECT_EQ(text->find("unused"), std::string::npos);
        // Types are declared before the constants that use them.
        EXPECT_LT(text->find("struct Chromaticities"), text->find("half_value"));
    }
    // add_function without any stage change went to the fragment stage only.
    EXPECT_EQ(o.v120.find("twice"), std::string::npos);
    EXPECT_EQ(glsl_library().count(9002), 0u);  // looked up, not added
}
