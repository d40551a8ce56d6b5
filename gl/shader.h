#pragma once
// OpenGL programs from vertex and fragment source texts, in a GLSL 3.30 variant with a
// GLSL 1.20 fall-back, and the template builder that writes all four texts.
#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "gl/resource.h"

namespace fenk::gl {

// Variant codes returned by the loaders (their texts: shader_version_name).
class shader_source_builder;

inline constexpr int shader_variant_none = 0;
inline constexpr int shader_variant_120 = 1;
inline constexpr int shader_variant_330 = 2;

class shader final : public resource<5> {
public:
    shader();
    ~shader() override;

    // The name of the variant that loaded ("not initialized" before).
    const char* name() const override { return m_variant_name.c_str(); }
    // Bytes of vertex plus fragment text of the last build.
    std::uint64_t memory_size() const override { return m_source_size; }

    // Compiles both stages and links them into a new program (the previous one is deleted
    // and the location cache cleared). True only when both compiles and the link succeeded.
    bool load_shader_string(const std::string& vertex, const std::string& fragment, const std::string& name);
    // The 3.30 pair when the context offers GLSL 3.30 or higher, else (or when it fails) the
    // 1.20 pair. Returns the variant code.
    int load_shader_versions(const std::string& vertex_330, const std::string& fragment_330,
                             const std::string& name_330, const std::string& vertex_120,
                             const std::string& fragment_120, const std::string& name_120);
    // Builds the four texts with the builder; the variants are named name.330 and name.120.
    int load_from_template(const shader_source_builder& builder, const std::string& name);

    // One cache serves both look-ups; -1 is cached as well.
    int attribute_location(const std::string& name);
    int uniform_location(const std::string& name);

    // Act on the program current in OpenGL; a negative location does nothing.
    void set_uniform(int location, int value);
    void set_uniform(int location, float value);
    void set_uniform(int location, const float* matrix4);

    // Deletes the program and clears the location cache.
    void release();

    GLuint program() const { return m_program; }
    const std::string& last_name() const { return m_last_name; }
    const std::string& variant_name() const { return m_variant_name; }
    std::string vertex_log() const { return log_text(m_vertex_log); }
    std::string fragment_log() const { return log_text(m_fragment_log); }
    std::string program_log() const { return log_text(m_program_log); }

private:
    static std::string log_text(const std::vector<char>& log);
    int cached_location(const std::string& name, bool attribute);

    std::unordered_map<std::string, int> m_locations;
    GLuint m_program = 0;
    std::string m_last_name;
    std::vector<char> m_vertex_log;
    std::vector<char> m_fragment_log;
    std::vector<char> m_program_log;
    std::string m_variant_name = "not initialized";
    std::uint64_t m_source_size = 0;
};

// Makes a shader's program current for a scope. The previous program is restored at the
// end only when it is still a program; a previous 0 leaves the shader's program bound.
class scoped_program {
public:
    explicit scoped_program(const shader& s);
    ~scoped_program();
    scoped_program(const scoped_program&) = delete;
    scoped_program& operator=(const scoped_program&) = delete;

private:
    const shader& m_shader;
    GLint m_previous = 0;
};

// --- template builder ------------------------------------------------------------------

enum uniform_type : int {
    UNIFORM_INT = 0,
    UNIFORM_FLOAT = 1,
    UNIFORM_VEC2 = 2,
    UNIFORM_VEC3 = 3,
    UNIFORM_VEC4 = 4,
    UNIFORM_MAT2 = 5,
    UNIFORM_MAT3 = 6,
    UNIFORM_MAT4 = 7,
};

enum sampler_type : int {
    SAMPLER_1D = 0,
    SAMPLER_2D = 1,
    SAMPLER_2D_RECT = 2,
    SAMPLER_3D = 3,
};

enum constant_type : int {
    CONSTANT_FLOAT = 0,
    CONSTANT_INT = 1,
    CONSTANT_VEC2 = 2,
    CONSTANT_VEC3 = 3,
    CONSTANT_MAT3 = 4,
    CONSTANT_MAT3_ARRAY3 = 5,    // mat3 name[3]
    CONSTANT_CHROMATICITIES = 6,  // the user declares struct Chromaticities in the structs text
};

// Bit 0 of the flags of uniforms and samplers: declare it; of functions: include it.
inline constexpr int shader_flag_declare = 1;

struct shader_uniform {
    uniform_type type = UNIFORM_FLOAT;
    std::string name;
    int flags = shader_flag_declare;
};

struct shader_sampler {
    sampler_type type = SAMPLER_2D;
    std::string name;
    int texture_unit = 0;
    int flags = shader_flag_declare;
};

struct shader_constant {
    // Floats in order; an int constant keeps its value in the first four bytes.
    std::array<float, 27> value{};
    std::string name;
    constant_type kind = CONSTANT_FLOAT;

    static shader_constant make_int(const std::string& name, int v);
    static shader_constant make_float(const std::string& name, float v);
    static shader_constant make(const std::string& name, constant_type kind, const std::vector<float>& values);
    int int_value() const;
};

struct shader_function {
    std::string text;
    int flags = shader_flag_declare;
};

struct shader_stage_sources {
    std::vector<shader_uniform> uniforms;
    std::vector<shader_sampler> samplers;
    std::vector<shader_constant> constants;
    std::vector<shader_function> functions;
    std::string structs;
    std::string attributes;
    std::string extensions;
    std::string main;
    std::set<int> library_ids;  // entries of glsl_library()
};

// Writes the four program texts from built-in templates. User texts are written in GLSL
// 1.20 style (texture2D, texture3D); the 3.30 outputs rename the calls.
//
// Interface the templates give the user's texts:
//   vertex:   uniform mat4 MVP; attributes as declared in vertex.attributes (GLSL 3.30
//             form, "layout(location = N) in <type> <name>;" one a line); outputs
//             v_texcoord (vec2) and v_rgb (vec4); fenk_position(p) turns a vec2, vec3
//             or vec4 position into a vec4.
//   fragment: inputs v_texcoord and v_rgb; the pixel colour is written to frag_color.
// The default mains pass texcoord and rgb through (with the position through MVP) and
// write v_rgb as the colour.
class shader_source_builder {
public:
    // The stage that add_uniform/add_sampler/add_constant/add_function append to.
    bool fragment_current = true;
    shader_stage_sources fragment;
    shader_stage_sources vertex;

    shader_stage_sources& current() { return fragment_current ? fragment : vertex; }
    void add_uniform(uniform_type type, const std::string& name, int flags = shader_flag_declare);
    void add_sampler(sampler_type type, const std::string& name, int texture_unit, int flags = shader_flag_declare);
    void add_constant(const shader_constant& constant);
    void add_function(const std::string& text, int flags = shader_flag_declare);

    // Always the fragment stage: "\t" + text with every ";" followed by "\n\t" + "\n\n".
    void add_fragment_main(const std::string& text);

    // Overwrites the four outputs with the filled templates. Returns true.
    bool build(std::string& vertex_120, std::string& fragment_120, std::string& vertex_330,
               std::string& fragment_330) const;
};

// Texts the builder writes, exposed for their own sake.
const char* uniform_type_text(int type);
const char* sampler_type_text(int type);
std::string constant_value(const shader_constant& constant);
std::string constant_declaration(const shader_constant& constant);
// Shortest text that reads back as the same float ("1", "0.5", "1E-7", "Infinity").
std::string float_text(float value);
// The text up to its first "{", then ";".
std::string function_prototype(const std::string& text);
// Collapses blanks, drops new lines and tabs, then lays the text out one statement a line.
std::string format_glsl(const std::string& text);
std::string indent(int depth);

// Process-wide library of GLSL functions by id; empty unless someone registers entries.
std::map<int, std::string>& glsl_library();

// The built-in templates and default mains.
enum class shader_template { vertex_120, fragment_120, vertex_330, fragment_330 };
const char* template_text(shader_template which);
const char* default_vertex_main();
const char* default_fragment_main();

} // namespace fenk::gl
