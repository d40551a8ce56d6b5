/*
 * Builds, links and queries GLSL programs, and assembles their sources from templates.
 * shader_source_builder gathers each stage's uniforms, samplers, constants, library function ids
 * and main body; build fills the placeholders of GLSL 1.20 and 3.30 templates, and
 * load_from_template hands both variants to load_shader_versions, which prefers 3.30 when the
 * context supports it and falls back to 1.20. Uniform and attribute locations of the built program
 * are cached per name until the next build or release. Constants become GLSL text through the
 * shortest single-precision decimal form, and library functions come from one process-wide map
 * from id to text.
 */
#include "gl/shader.h"

#include <cstring>

#include <double-conversion/double-conversion.h>

#include "core/log.h"
#include "core/utils.h"
#include "gl/opengl_context.h"

namespace fenk::gl {

namespace {

using core::utils::get_logger;
using core::utils::replace_all;

// Reads a shader's or program's info log into `buffer` when it has one and logs it.
// Returns whether there was a log.
template <typename GetIv, typename GetLog>
bool read_info_log(GLuint object, GetIv get_iv, GetLog get_log, std::vector<char>& buffer) {
    GLint length = 0;
    get_iv(object, GL_INFO_LOG_LENGTH, &length);
    if (length < 1) {
        return false;
    }
    // One extra zero byte keeps the text terminated whatever the driver writes.
    buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
    get_log(object, length, nullptr, buffer.data());
    get_logger()->debug("{}", buffer.data());
    return true;
}

} // namespace

// --- shader --------------------------------------------------------------------------------

shader::shader() : resource<5>("") {}

// Only the program is held past a build; the stage shaders are deleted inside load_shader_string.
shader::~shader() {
    if (m_program != 0) {
        glDeleteProgram(m_program);
    }
}

// An empty vector means no log was read, so the empty string is returned instead of reading
// data().
std::string shader::log_text(const std::vector<char>& log) { return log.empty() ? std::string() : log.data(); }

bool shader::load_shader_string(const std::string& vertex, const std::string& fragment, const std::string& name) {
    m_source_size = vertex.size() + fragment.size();
    m_last_name = name;
    get_logger()->debug("shader::load_shader_string {}...", name);
    int elapsed_ms = 0;
    bool ok = true;
    {
        core::utils::scoped_timer_ms timer(elapsed_ms);
        // A new build replaces the old program; its locations no longer apply.
        if (m_program != 0) {
            glDeleteProgram(m_program);
            m_program = 0;
        }
        // Cached locations belong to the old program and would be wrong for the new one.
        m_locations.clear();

        const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
        const GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);

        const auto compile = [&](GLuint object, const std::string& source, std::vector<char>& log) {
            const char* text = source.c_str();
            glShaderSource(object, 1, &text, nullptr);
            glCompileShader(object);
            GLint status = GL_FALSE;
            glGetShaderiv(object, GL_COMPILE_STATUS, &status);
            read_info_log(object, glGetShaderiv, glGetShaderInfoLog, log);
            // Every step must succeed, whether or not the driver wrote a log.
            return status == GL_TRUE;
        };
        get_logger()->debug("shader::load_shader_string {}: Compiling Shader...", name);
        m_vertex_log.clear();
        // The compile call sits left of && so that it always runs: after a vertex failure the
        // fragment shader is still compiled and its log kept.
        ok = compile(vs, vertex, m_vertex_log) && ok;
        get_logger()->debug("shader::load_shader_string {}: Compiling Fragment...", name);
        m_fragment_log.clear();
        ok = compile(fs, fragment, m_fragment_log) && ok;

        get_logger()->debug("shader::load_shader_string {}: Linking program", name);
        // Linking runs even after a failed compile, so the program log is always filled; the
        // result stays false through ok.
        m_program = glCreateProgram();
        glAttachShader(m_program, vs);
        glAttachShader(m_program, fs);
        glLinkProgram(m_program);
        GLint link_status = GL_FALSE;
        glGetProgramiv(m_program, GL_LINK_STATUS, &link_status);
        m_program_log.clear();
        read_info_log(m_program, glGetProgramiv, glGetProgramInfoLog, m_program_log);
        ok = link_status == GL_TRUE && ok;

        // Once linked, the program no longer needs its stages, so they are detached and deleted
        // and only m_program remains.
        glDetachShader(m_program, vs);
        glDetachShader(m_program, fs);
        glDeleteShader(vs);
        glDeleteShader(fs);
    }
    get_logger()->debug("shader::load_shader_string {}: Built in {}ms", name, elapsed_ms);
    return ok;
}

// Returns shader_variant_330, shader_variant_120 or shader_variant_none. On a 3.30-capable context
// a failed 3.30 build is logged at debug level only, because the 1.20 build that follows may still
// succeed.
int shader::load_shader_versions(const std::string& vertex_330, const std::string& fragment_330,
                                 const std::string& name_330, const std::string& vertex_120,
                                 const std::string& fragment_120, const std::string& name_120) {
    const glsl_version level = detect_glsl_version();
    if (level >= GLSL_3_30) {
        if (load_shader_string(vertex_330, fragment_330, name_330)) {
            m_variant_name = name_330;
            return shader_variant_330;
        }
        get_logger()->debug("shader: Cannot init shaders in version 330: {}!, supported GLSL: {}", name_330,
                            glsl_version_name(level));
    }
    if (load_shader_string(vertex_120, fragment_120, name_120)) {
        m_variant_name = name_120;
        return shader_variant_120;
    }
    get_logger()->error("shader: Cannot init shaders in version 120: {}!, supported GLSL: {}", name_120,
                        glsl_version_name(level));
    return shader_variant_none;
}

// The template is expanded once into both variants; the names get ".330" and ".120" added so logs
// show which one was built.
int shader::load_from_template(const shader_source_builder& builder, const std::string& name) {
    const std::string name_120 = name + ".120";
    const std::string name_330 = name + ".330";
    std::string v120;
    std::string f120;
    std::string v330;
    std::string f330;
    builder.build(v120, f120, v330, f330);
    return load_shader_versions(v330, f330, name_330, v120, f120, name_120);
}

// Lookups are cached per name, including -1 for names the program lacks, so a missing name costs
// one GL query until the next build or release.
int shader::cached_location(const std::string& name, bool attribute) {
    if (auto it = m_locations.find(name); it != m_locations.end()) {
        return it->second;
    }
    const int location = attribute ? glGetAttribLocation(m_program, name.c_str())
                                   : glGetUniformLocation(m_program, name.c_str());
    m_locations.emplace(name, location);
    return location;
}

int shader::attribute_location(const std::string& name) { return cached_location(name, true); }

int shader::uniform_location(const std::string& name) { return cached_location(name, false); }

// Negative locations are skipped, so a name the program lacks is a harmless no-op. Like all three
// setters, this acts on the program in use, for example through scoped_program.
void shader::set_uniform(int location, int value) {
    if (location >= 0) {
        glUniform1i(location, value);
    }
}

void shader::set_uniform(int location, float value) {
    if (location >= 0) {
        glUniform1f(location, value);
    }
}

void shader::set_uniform(int location, const float* matrix4) {
    if (location >= 0) {
        glUniformMatrix4fv(location, 1, GL_FALSE, matrix4);
    }
}

void shader::release() {
    if (m_program != 0) {
        glDeleteProgram(m_program);
        m_program = 0;
    }
    m_locations.clear();
}

// Remembers the program in use and binds this one for the lifetime of the object.
scoped_program::scoped_program(const shader& s) : m_shader(s) {
    glGetIntegerv(GL_CURRENT_PROGRAM, &m_previous);
    glUseProgram(m_shader.program());
}

scoped_program::~scoped_program() {
    // The saved program is bound again only if it still names a program object when the scope
    // ends.
    if (glIsProgram(static_cast<GLuint>(m_previous)) == GL_TRUE) {
        glUseProgram(static_cast<GLuint>(m_previous));
    }
}

// --- texts ---------------------------------------------------------------------------------

const char* uniform_type_text(int type) {
    switch (type) {
    case UNIFORM_INT:
        return "int";
    case UNIFORM_FLOAT:
        return "float";
    case UNIFORM_VEC2:
        return "vec2";
    case UNIFORM_VEC3:
        return "vec3";
    case UNIFORM_VEC4:
        return "vec4";
    case UNIFORM_MAT2:
        return "mat2";
    case UNIFORM_MAT3:
        return "mat3";
    case UNIFORM_MAT4:
        return "mat4";
    default:
        // Unknown types fall back to float, so a declaration is always written.
        return "float";
    }
}

const char* sampler_type_text(int type) {
    switch (type) {
    case SAMPLER_1D:
        return "sampler1D";
    case SAMPLER_2D:
        return "sampler2D";
    case SAMPLER_2D_RECT:
        return "sampler2DRect";
    case SAMPLER_3D:
        return "sampler3D";
    default:
        return "sampler2D";
    }
}

namespace {

// CONSTANT_MAT3_ARRAY3 has no single type word; constant_declaration writes it on its own path.
const char* constant_type_text(int kind) {
    switch (kind) {
    case CONSTANT_FLOAT:
        return "float";
    case CONSTANT_INT:
        return "int";
    case CONSTANT_VEC2:
        return "vec2";
    case CONSTANT_VEC3:
        return "vec3";
    case CONSTANT_MAT3:
        return "mat3";
    case CONSTANT_CHROMATICITIES:
        return "Chromaticities";
    default:
        return "";
    }
}

// Joins count values starting at first; the chromaticities case reads the eight values as four
// pairs, at 0, 2, 4 and 6.
std::string float_list(const shader_constant& c, std::size_t first, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            out += ", ";
        }
        out += float_text(c.value[first + i]);
    }
    return out;
}

} // namespace

// Prints the shortest decimal that reads back as the same float, with E notation below 1e-6 or
// from 1e21 up; with no flags, 1.0f prints as 1 and 0.5f as 0.5.
std::string float_text(float value) {
    using double_conversion::DoubleToStringConverter;
    static const DoubleToStringConverter converter(DoubleToStringConverter::NO_FLAGS, "Infinity", "NaN", 'E',
                                                   -6, 21, 6, 1);
    char buffer[64];
    double_conversion::StringBuilder builder(buffer, sizeof buffer);
    converter.ToShortestSingle(value, &builder);
    return std::string(builder.Finalize());
}

shader_constant shader_constant::make_int(const std::string& name, int v) {
    shader_constant c;
    c.name = name;
    c.kind = CONSTANT_INT;
    // The int's bits are copied into the float array unchanged, and int_value copies them back;
    // reading the slot as a float would give a different number.
    std::memcpy(c.value.data(), &v, sizeof v);
    return c;
}

shader_constant shader_constant::make_float(const std::string& name, float v) {
    return make(name, CONSTANT_FLOAT, {v});
}

shader_constant shader_constant::make(const std::string& name, constant_type kind, const std::vector<float>& values) {
    shader_constant c;
    c.name = name;
    c.kind = kind;
    // Extra values beyond the array are dropped, and slots that are not given keep the value a
    // default shader_constant has.
    for (std::size_t i = 0; i < values.size() && i < c.value.size(); ++i) {
        c.value[i] = values[i];
    }
    return c;
}

int shader_constant::int_value() const {
    int v = 0;
    std::memcpy(&v, value.data(), sizeof v);
    return v;
}

std::string constant_value(const shader_constant& c) {
    switch (c.kind) {
    case CONSTANT_FLOAT:
        return float_text(c.value[0]);
    case CONSTANT_INT:
        return std::to_string(c.int_value());
    case CONSTANT_VEC2:
        return "vec2(" + float_list(c, 0, 2) + ")";
    case CONSTANT_VEC3:
        return "vec3(" + float_list(c, 0, 3) + ")";
    case CONSTANT_MAT3:
        return "mat3(" + float_list(c, 0, 9) + ")";
    case CONSTANT_CHROMATICITIES:
        return "Chromaticities(vec2(" + float_list(c, 0, 2) + "), vec2(" + float_list(c, 2, 2) + "), vec2(" +
               float_list(c, 4, 2) + "), vec2(" + float_list(c, 6, 2) + ") )";
    default:
        return "";
    }
}

// A mat3 array takes 27 values as three mat3s of nine, from 0, 9 and 18; every other kind is
// written as const type name = value;.
std::string constant_declaration(const shader_constant& c) {
    if (c.kind == CONSTANT_MAT3_ARRAY3) {
        return "const mat3 " + c.name + "[3] = mat3[3](mat3(" + float_list(c, 0, 9) + "), mat3(" +
               float_list(c, 9, 9) + "), mat3(" + float_list(c, 18, 9) + "));\n";
    }
    return std::string("const ") + constant_type_text(c.kind) + " " + c.name + " = " + constant_value(c) + ";\n";
}

// Cuts at the first brace: "float f(float x) { return x; }" becomes "float f(float x) ;". Text
// without a brace gets only the semicolon.
std::string function_prototype(const std::string& text) {
    const auto brace = text.find('{');
    return (brace == std::string::npos ? text : text.substr(0, brace)) + ";";
}

// Four spaces per level; a negative depth from a stray closing brace gives no indent.
std::string indent(int depth) { return std::string(static_cast<std::size_t>(depth > 0 ? depth : 0) * 4, ' '); }

std::string format_glsl(const std::string& text) {
    std::string flat = text;
    // Repeats until a pass changes nothing, so the text ends up on one line, with runs of spaces
    // reduced to one and tabs gone.
    for (;;) {
        const std::string before = flat;
        replace_all(flat, "  ", " ");
        replace_all(flat, "\n", "");
        replace_all(flat, "\t", "");
        if (flat == before) {
            break;
        }
    }
    std::string out;
    int depth = 0;
    // Rebuilds the layout from punctuation alone: "void f(){x=1;}" becomes "void f()", a brace
    // line, "    x=1;" and a closing brace line, each nested level indented four more spaces.
    for (char ch : flat) {
        switch (ch) {
        case ';':
            out += ";\n" + indent(depth);
            break;
        case '{':
            out += "\n" + indent(depth) + "{\n" + indent(depth + 1);
            ++depth;
            break;
        case '}':
            --depth;
            out += "\n" + indent(depth) + "}\n" + indent(depth);
            break;
        default:
            out += ch;
            break;
        }
    }
    return out;
}

// One map for the whole process, filled by other code; functions_text looks ids up in it.
std::map<int, std::string>& glsl_library() {
    static std::map<int, std::string> library;
    return library;
}

// --- builder -------------------------------------------------------------------------------

namespace {

// Overloads let vertexPosition_modelspace be a vec2, vec3 or vec4 while the default vertex main
// stays the same.
constexpr const char* k_position_helpers =
    "vec4 fenk_position(vec2 p) { return vec4(p, 0.0, 1.0); }\n"
    "vec4 fenk_position(vec3 p) { return vec4(p, 1.0); }\n"
    "vec4 fenk_position(vec4 p) { return p; }\n";

const std::string k_vertex_120 = std::string(
    "#version 120\n"
    "__EXTENSIONS__\n"
    "__STRUCTS__\n"
    "uniform mat4 MVP;\n"
    "__UNIFORMS__\n"
    "__ATTRIBUTES__\n"
    "varying vec2 v_texcoord;\n"
    "varying vec4 v_rgb;\n"
    "__CONSTANTS__\n") + k_position_helpers + std::string(
    "__FUNCTIONS__\n"
    "void main()\n"
    "{\n"
    "__VERT_MAIN__\n"
    "}\n");

const std::string k_vertex_330 = std::string(
    "#version 330\n"
    "__STRUCTS__\n"
    "uniform mat4 MVP;\n"
    "__UNIFORMS__\n"
    "__ATTRIBUTES__\n"
    "out vec2 v_texcoord;\n"
    "out vec4 v_rgb;\n"
    "__CONSTANTS__\n") + k_position_helpers + std::string(
    "__FUNCTIONS__\n"
    "void main()\n"
    "{\n"
    "__VERT_MAIN__\n"
    "}\n");

// GLSL 1.20 writes the colour to gl_FragColor; the name keeps user texts identical.
constexpr const char* k_fragment_120 =
    "#version 120\n"
    "__EXTENSIONS__\n"
    "__STRUCTS__\n"
    "__UNIFORMS__\n"
    "__ATTRIBUTES__\n"
    "varying vec2 v_texcoord;\n"
    "varying vec4 v_rgb;\n"
    "#define frag_color gl_FragColor\n"
    "__CONSTANTS__\n"
    "__FUNCTIONS__\n"
    "void main()\n"
    "{\n"
    "__FRAG_MAIN__\n"
    "}\n";

constexpr const char* k_fragment_330 =
    "#version 330\n"
    "__STRUCTS__\n"
    "__UNIFORMS__\n"
    "__ATTRIBUTES__\n"
    "in vec2 v_texcoord;\n"
    "in vec4 v_rgb;\n"
    "layout(location = 0) out vec4 frag_color;\n"
    "__CONSTANTS__\n"
    "__FUNCTIONS__\n"
    "void main()\n"
    "{\n"
    "__FRAG_MAIN__\n"
    "}\n";

// Passes texture coordinate and colour through and projects the position with MVP; used when the
// builder has no vertex main.
constexpr const char* k_default_vertex_main =
    "\tv_texcoord = texcoord;\n\tv_rgb = rgb;\n\tgl_Position = MVP * fenk_position(vertexPosition_modelspace);\n";
constexpr const char* k_default_fragment_main = "\tfrag_color = v_rgb;\n";

std::string samplers_text(const shader_stage_sources& s) {
    std::string out;
    for (const auto& smp : s.samplers) {
        if ((smp.flags & shader_flag_declare) != 0) {
            out += std::string("uniform ") + sampler_type_text(smp.type) + " " + smp.name + ";\n";
        }
    }
    return out;
}

std::string uniforms_text(const shader_stage_sources& s) {
    std::string out;
    for (const auto& u : s.uniforms) {
        if ((u.flags & shader_flag_declare) != 0) {
            out += std::string("uniform ") + uniform_type_text(u.type) + " " + u.name + ";\n";
        }
    }
    return out;
}

std::string constants_text(const shader_stage_sources& s) {
    std::string out;
    for (const auto& c : s.constants) {
        out += constant_declaration(c);
    }
    return out;
}

// All library prototypes come before any body, so library functions may call each other in any
// order. An id absent from the library gives an empty entry, which adds a lone ";" prototype and
// an empty body.
std::string functions_text(const shader_stage_sources& s) {
    std::string prototypes;
    std::string bodies;
    const auto& library = glsl_library();
    static const std::string none;
    for (int id : s.library_ids) {
        const auto it = library.find(id);
        const std::string& entry = it != library.end() ? it->second : none;
        prototypes += function_prototype(entry) + "\n";
        bodies += format_glsl(entry) + "\n";
    }
    for (const auto& f : s.functions) {
        if ((f.flags & shader_flag_declare) != 0) {
            bodies += f.text + "\n\n";
        }
    }
    return prototypes + "\n\n" + bodies;
}

std::string attributes_120(const std::string& attributes) {
    // "layout(location = N) in " is 24 characters for a one-digit location.
    constexpr std::size_t prefix = 24;
    std::string out;
    // With a one-digit location, "layout(location = 0) in vec2 texcoord;" loses its first 24
    // characters and becomes "attribute vec2 texcoord;". Lines of 24 characters or fewer are
    // dropped.
    for (const auto& line : core::utils::split(attributes, "\n")) {
        if (line.size() > prefix) {
            out += "attribute " + line.substr(prefix) + "\n";
        }
    }
    return out;
}

// texture2DRect must be renamed before texture2D, or it would become textureRect. Renaming is
// textual, so any identifier containing these words changes too.
void rename_texture_calls(std::string& text) {
    replace_all(text, "texture2DRect", "texture");
    replace_all(text, "texture2D", "texture");
    replace_all(text, "texelFetch2D", "texelFetch");
    replace_all(text, "texture3D", "texture");
}

} // namespace

// Points into strings that live as long as the program, so the pointers stay valid.
const char* template_text(shader_template which) {
    switch (which) {
    case shader_template::vertex_120:
        return k_vertex_120.c_str();
    case shader_template::fragment_120:
        return k_fragment_120;
    case shader_template::vertex_330:
        return k_vertex_330.c_str();
    case shader_template::fragment_330:
        return k_fragment_330;
    }
    return "";
}

const char* default_vertex_main() { return k_default_vertex_main; }
const char* default_fragment_main() { return k_default_fragment_main; }

void shader_source_builder::add_uniform(uniform_type type, const std::string& name, int flags) {
    current().uniforms.push_back({type, name, flags});
}

void shader_source_builder::add_sampler(sampler_type type, const std::string& name, int texture_unit, int flags) {
    current().samplers.push_back({type, name, texture_unit, flags});
}

void shader_source_builder::add_constant(const shader_constant& constant) { current().constants.push_back(constant); }

void shader_source_builder::add_function(const std::string& text, int flags) {
    current().functions.push_back({text, flags});
}

// Each statement gets a line of its own: "a=1;b=2;" adds "\ta=1;\n\tb=2;\n\t" and then a blank
// line.
void shader_source_builder::add_fragment_main(const std::string& text) {
    fragment.main += "\t" + core::utils::replace_all_copy(text, ";", ";\n\t") + "\n\n";
}

bool shader_source_builder::build(std::string& vertex_120, std::string& fragment_120, std::string& vertex_330,
                                  std::string& fragment_330) const {
    std::string vertex_uniforms = samplers_text(vertex) + uniforms_text(vertex);
    // The templates declare MVP themselves.
    replace_all(vertex_uniforms, "uniform mat4 MVP;", "");
    const std::string vertex_constants = constants_text(vertex);
    const std::string vertex_functions = functions_text(vertex);
    // Stages with no main of their own fall back to the defaults, which rely on the texcoord, rgb
    // and vertexPosition_modelspace attributes.
    const std::string vertex_main = vertex.main.empty() ? std::string(k_default_vertex_main) : vertex.main;

    const std::string fragment_uniforms = samplers_text(fragment) + uniforms_text(fragment);
    const std::string fragment_constants = constants_text(fragment);
    const std::string fragment_functions = functions_text(fragment);
    const std::string fragment_main =
        fragment.main.empty() ? std::string(k_default_fragment_main) : fragment.main;

    vertex_120 = k_vertex_120;
    replace_all(vertex_120, "__EXTENSIONS__", vertex.extensions);
    replace_all(vertex_120, "__UNIFORMS__", vertex_uniforms);
    replace_all(vertex_120, "__ATTRIBUTES__", attributes_120(vertex.attributes));
    replace_all(vertex_120, "__CONSTANTS__", vertex_constants);
    replace_all(vertex_120, "__STRUCTS__", vertex.structs);
    replace_all(vertex_120, "__FUNCTIONS__", vertex_functions);
    replace_all(vertex_120, "__VERT_MAIN__", vertex_main);

    vertex_330 = k_vertex_330;
    replace_all(vertex_330, "__UNIFORMS__", vertex_uniforms);
    replace_all(vertex_330, "__ATTRIBUTES__", vertex.attributes);
    replace_all(vertex_330, "__CONSTANTS__", vertex_constants);
    replace_all(vertex_330, "__FUNCTIONS__", vertex_functions);
    replace_all(vertex_330, "__STRUCTS__", vertex.structs);
    replace_all(vertex_330, "__VERT_MAIN__", vertex_main);
    rename_texture_calls(vertex_330);

    fragment_120 = k_fragment_120;
    replace_all(fragment_120, "__EXTENSIONS__", fragment.extensions);
    replace_all(fragment_120, "__UNIFORMS__", fragment_uniforms);
    replace_all(fragment_120, "__ATTRIBUTES__", fragment.attributes);
    replace_all(fragment_120, "__CONSTANTS__", fragment_constants);
    replace_all(fragment_120, "__STRUCTS__", fragment.structs);
    replace_all(fragment_120, "__FUNCTIONS__", fragment_functions);
    replace_all(fragment_120, "__FRAG_MAIN__", fragment_main);

    fragment_330 = k_fragment_330;
    replace_all(fragment_330, "__UNIFORMS__", fragment_uniforms);
    replace_all(fragment_330, "__ATTRIBUTES__", fragment.attributes);
    replace_all(fragment_330, "__CONSTANTS__", fragment_constants);
    replace_all(fragment_330, "__FUNCTIONS__", fragment_functions);
    replace_all(fragment_330, "__STRUCTS__", fragment.structs);
    replace_all(fragment_330, "__FRAG_MAIN__", fragment_main);
    rename_texture_calls(fragment_330);
    return true;
}

} // namespace fenk::gl
