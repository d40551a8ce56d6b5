/*
 * Keeps OpenGL textures and shader programs in handle pools and hands out handles that stay valid
 * across contexts. Each texture record owns two GL names, picked by `current` so updates can
 * alternate between them, plus an optional depth-stencil name, all tied to the context that
 * created them. `new_shader` dedupes programs through a byte key, compiles outside the cache lock,
 * and records the linked program in the creating context. `program_in_context` links the same
 * shader again the first time another context uses it. Deferred releases queue callbacks that
 * become due at the render system's frame count plus a delay, and `run_deferred_releases` runs the
 * due ones.
 */
#include "system/resource_system.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/log.h"
#include "system/gl_context_state.h"
#include "system/render_system.h"
#include "system/system.h"
#include "system/task_manager.h"
#include "system/texture_cache.h"

namespace fenk::system {

namespace {

// Counter starting at 1. Each resource_system takes one value in its constructor, and that value
// fills the upper half of `program_key`, so two systems sharing a context's program map never
// clash.
std::atomic<std::uint32_t> g_next_instance{1};

// Channel count of a GL pixel format. Depth and depth-stencil count as one, and any format not
// listed counts as four.
std::uint32_t components_of(std::uint32_t format) {
    switch (format) {
    case GL_RED: case GL_RED_INTEGER: case GL_DEPTH_COMPONENT: case GL_DEPTH_STENCIL: return 1;
    case GL_RG: case GL_RG_INTEGER: return 2;
    case GL_RGB: case GL_RGB_INTEGER: return 3;
    default: return 4;
    }
}

// Bytes of one texel as the caller hands it over (format and type of the pixel format).
std::uint64_t texel_bytes(const gl_pixel_format& f) {
    // Example: GL_RGB with GL_FLOAT gives 4 * 3 = 12 bytes. Packed types fall to the default and
    // count as 4 bytes whatever the format.
    switch (f.type) {
    case GL_UNSIGNED_BYTE: case GL_BYTE: return components_of(f.format);
    case GL_UNSIGNED_SHORT: case GL_SHORT: case GL_HALF_FLOAT: return 2u * components_of(f.format);
    case GL_UNSIGNED_INT: case GL_INT: case GL_FLOAT: return 4u * components_of(f.format);
    default: return 4;  // packed types
    }
}

// Depth counts only for 3D textures, and is raised to at least 1. The product is taken in 64 bits,
// so a 64x64x64 RGBA8 volume gives 64*64*64*4 = 1,048,576 bytes without int overflow.
std::uint64_t image_bytes(const texture_desc& d) {
    const auto depth = static_cast<std::uint64_t>(d.type == texture_type_3d ? std::max(d.depth, 1) : 1);
    return static_cast<std::uint64_t>(d.width) * static_cast<std::uint64_t>(d.height) * depth *
           texel_bytes(gl_format_of(d.pixel_format));
}

// Requires positive width and height, positive depth only for 3D, a format with a known internal
// format, and a type within the enum up to texture_type_rectangle.
bool valid_desc(const texture_desc& d) {
    return d.width > 0 && d.height > 0 && (d.type != texture_type_3d || d.depth > 0) &&
           gl_format_of(d.pixel_format).internal_format != 0 && d.type >= 0 && d.type <= texture_type_rectangle;
}

// Compares size, format, type, filters and wraps. When these match, update_texture can upload into
// the existing storage instead of recreating the names.
bool same_shape(const texture_desc& a, const texture_desc& b) {
    return a.width == b.width && a.height == b.height && a.pixel_format == b.pixel_format && a.type == b.type &&
           a.min_filter == b.min_filter && a.mag_filter == b.mag_filter && a.wrap_s == b.wrap_s &&
           a.wrap_t == b.wrap_t && a.wrap_r == b.wrap_r;
}

// Maps a null label to "", so logging and std::string assignment never see null.
const char* label_of(const char* label) { return label != nullptr ? label : ""; }

// The texels to upload, or null when there are none or too few (which is logged).
const void* upload_source(const texture_desc& d, const void* data, std::uint64_t size, const char* label) {
    // Without data, null is returned and create_storage allocates storage without contents.
    if (data == nullptr || size == 0) {
        return nullptr;
    }
    const std::uint64_t needed = image_bytes(d);
    // Short buffers are logged and skipped. Longer ones are accepted, and only the first `needed`
    // bytes are read.
    if (size < needed) {
        core::utils::get_logger()->error(
            "resource_system: texel data too small for '{}' ({} bytes given, {} needed); not uploaded", label,
            size, needed);
        return nullptr;
    }
    return data;
}

// Caller data is tightly packed; GL's default row alignment of 4 would misread it.
class unpack_alignment_scope {
public:
    // Saves the current unpack alignment and sets it to 1. Example: an RGB8 image 3 texels wide
    // has 9-byte rows, and alignment 4 would make GL expect 12-byte rows.
    unpack_alignment_scope() {
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_saved);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    // Restores the saved alignment when the scope ends, so later uploads elsewhere see the earlier
    // setting.
    ~unpack_alignment_scope() { glPixelStorei(GL_UNPACK_ALIGNMENT, m_saved); }
    unpack_alignment_scope(const unpack_alignment_scope&) = delete;
    unpack_alignment_scope& operator=(const unpack_alignment_scope&) = delete;

private:
    GLint m_saved = 4;
};

// Copies the description into the record. The label is copied into r.label, and the data pointer
// is cleared because it points at the caller's buffer.
void store_desc(texture_record& r, const texture_desc& d) {
    r.desc = d;
    r.label = label_of(d.label);
    r.desc.label = nullptr;  // the label lives in r.label; the caller's pointer may not
    r.desc.data = nullptr;
}

// Appends the value byte by byte, least significant byte first, so the key does not depend on host
// byte order.
void append_u32(std::string& key, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        key.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
    }
}

void append_u64(std::string& key, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        key.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
    }
}

// A null string is written as length 0xFFFFFFFF, so it differs from "" (length 0). The length
// prefix keeps "ab"+"c" apart from "a"+"bc".
void append_text(std::string& key, const char* text) {
    if (text == nullptr) {
        append_u32(key, 0xFFFF'FFFFu);
        return;
    }
    const auto len = static_cast<std::uint32_t>(std::strlen(text));
    append_u32(key, len);
    key.append(text, len);
}

// Each stage adds its source, its entry name, its bytecode size and then the bytecode bytes when
// there are any.
void append_stage(std::string& key, const shader_stage_desc& s) {
    append_text(key, s.source);
    append_text(key, s.entry);
    append_u64(key, s.bytecode_size);
    if (s.bytecode != nullptr && s.bytecode_size != 0) {
        key.append(static_cast<const char*>(s.bytecode), s.bytecode_size);
    }
}

// Counts defines up to the first null entry or max_shader_defines, whichever comes first.
int define_count(const shader_request& r) {
    int n = 0;
    while (n < max_shader_defines && r.defines[static_cast<std::size_t>(n)] != nullptr) {
        ++n;
    }
    return n;
}

// Example: instance 2 with a shader of index 5 gives 0x0000000200000005.
std::uint64_t program_key(std::uint32_t instance, resource_handle shader) {
    return (static_cast<std::uint64_t>(instance) << 32) | handle_index(shader);
}

// Puts the define block after a leading #version line (GLSL wants that line first).
std::string with_defines(const char* source, const std::string& block) {
    // Example: "#version 410\nvoid main(){}" becomes "#version 410\n#define A 1\n\n\nvoid
    // main(){}". A #version line with no newline gets one appended first. Without #version, the
    // block is prepended.
    std::string text = source;
    if (block.empty()) {
        return text;
    }
    // Leading whitespace is skipped before looking for #version.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && text.compare(first, 8, "#version") == 0) {
        std::size_t eol = text.find('\n', first);
        if (eol == std::string::npos) {
            text.push_back('\n');
            eol = text.size() - 1;
        }
        text.insert(eol + 1, block);
        return text;
    }
    return block + text;
}

// Compiles one stage and logs any info log at debug level. On a failed compile it logs an error
// with that log and returns false.
bool compile_stage(GLuint shader, const std::string& text, const char* label, const char* stage_name) {
    const char* src = text.c_str();
    glShaderSource(shader, 1, &src, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    GLint log_length = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &log_length);
    std::string info;
    // The reported length counts the terminator, so 1 means an empty log.
    if (log_length > 1) {
        info.resize(static_cast<std::size_t>(log_length));
        glGetShaderInfoLog(shader, log_length, nullptr, info.data());
        // Trims the buffer at its terminator so the logged text has no trailing null.
        info.resize(std::strlen(info.c_str()));
        core::utils::get_logger()->debug("{}", info);
    }
    if (status != GL_TRUE) {
        core::utils::get_logger()->error("shader::load_shader_string {}: {} shader failed to compile: {}", label,
                                         stage_name, info);
        return false;
    }
    return true;
}

} // namespace

// --- programs ------------------------------------------------------------------------------

std::uint32_t load_shader_string(const char* label, const char* vertex_source, const char* fragment_source,
                                 const std::vector<std::string>& defines) {
    // Returns the linked program name, or 0 after logging when a source is missing, a stage fails
    // to compile or linking fails.
    auto log = core::utils::get_logger();
    label = label_of(label);
    log->trace("shader::load_shader_string {}...", label);
    log->trace("shader::load_shader_string {}: Compiling Shader...", label);
    int elapsed = 0;
    profile_scope timer(&elapsed);
    if (vertex_source == nullptr || fragment_source == nullptr) {
        log->error("shader::load_shader_string {}: missing vertex or fragment source", label);
        return 0;
    }
    std::string block;
    // Defines come as name/value pairs. Example: {"A","1","B","2"} gives "#define A 1\n#define B
    // 2\n" followed by two blank lines. A trailing name without a value is ignored.
    for (std::size_t i = 0; i + 1 < defines.size(); i += 2) {
        block += "#define " + defines[i] + " " + defines[i + 1] + "\n";
    }
    if (!block.empty()) {
        block += "\n\n";
    }
    const GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    const GLuint fs = glCreateShader(GL_FRAGMENT_SHADER);
    const bool vs_ok = compile_stage(vs, with_defines(vertex_source, block), label, "vertex");
    log->trace("shader::load_shader_string {}: Compiling Fragment...", label);
    const bool fs_ok = compile_stage(fs, with_defines(fragment_source, block), label, "fragment");

    log->trace("shader::load_shader_string {}: Linking program", label);
    // Linking is tried even after a failed compile, so both stage logs and the link log are
    // collected before the single failure check.
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint status = GL_FALSE;
    GLint log_length = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &log_length);
    std::string info;
    if (log_length > 1) {
        info.resize(static_cast<std::size_t>(log_length));
        glGetProgramInfoLog(program, log_length, nullptr, info.data());
        info.resize(std::strlen(info.c_str()));
        log->debug("{}", info);
    }
    // Shaders are detached and deleted once linking is done. The program keeps what it linked, and
    // the shader objects are not held on to.
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (!vs_ok || !fs_ok || status != GL_TRUE) {
        // The link error is logged only when both stages compiled, because a compile failure was
        // already reported.
        if (vs_ok && fs_ok) {
            log->error("shader::load_shader_string {}: program failed to link: {}", label, info);
        }
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// --- construction --------------------------------------------------------------------------

resource_system::resource_system(std::size_t texture_capacity, std::size_t shader_capacity)
    : m_textures(texture_capacity), m_shaders(shader_capacity), m_instance(g_next_instance.fetch_add(1)) {}

resource_system::~resource_system() = default;

// The pool lock is held while counting.
std::size_t resource_system::live_texture_count() const {
    std::lock_guard lock(m_textures.mutex());
    return m_textures.live_count_locked();
}

// --- textures ------------------------------------------------------------------------------

void resource_system::create_storage(gl_context_state& ctx, texture_record& r, const void* data,
                                     std::uint64_t data_size) {
    // Creates both GL names of the record in the context `ctx` and resets `current` to 0 and the
    // owner to that context's serial. Only 2D and 3D types get storage and sampler parameters.
    // With DSA the storage is immutable with a single level and texels go in through SubImage.
    // Otherwise glTexImage is called with the texels, or with null.
    const texture_desc& d = r.desc;
    const GLenum target = gl_texture_target(d.type);
    const gl_pixel_format fmt = gl_format_of(d.pixel_format);
    const bool is_2d = d.type == texture_type_2d;
    const bool is_3d = d.type == texture_type_3d;
    const void* texels = upload_source(d, data, data_size, r.label.c_str());
    const auto min_filter = static_cast<GLint>(gl_filter(d.min_filter));
    const auto mag_filter = static_cast<GLint>(gl_filter(d.mag_filter));
    const auto wrap_s = static_cast<GLint>(gl_wrap(d.wrap_s));
    const auto wrap_t = static_cast<GLint>(gl_wrap(d.wrap_t));
    const auto wrap_r = static_cast<GLint>(gl_wrap(d.wrap_r));
    // Covers the uploads on both paths.
    unpack_alignment_scope alignment;
    r.current = 0;
    r.owner_context = ctx.serial;

    if (ctx.use_dsa()) {
        // Both entries of gl_ids receive the same storage, parameters and, when given, the same
        // texels.
        glCreateTextures(target, 2, r.gl_ids.data());
        for (GLuint id : r.gl_ids) {
            if (is_2d) {
                glTextureStorage2D(id, 1, fmt.internal_format, d.width, d.height);
                if (texels != nullptr) {
                    glTextureSubImage2D(id, 0, 0, 0, d.width, d.height, fmt.format, fmt.type, texels);
                }
            } else if (is_3d) {
                glTextureStorage3D(id, 1, fmt.internal_format, d.width, d.height, d.depth);
                if (texels != nullptr) {
                    glTextureSubImage3D(id, 0, 0, 0, 0, d.width, d.height, d.depth, fmt.format, fmt.type, texels);
                }
            }
            if (is_2d || is_3d) {
                glTextureParameteri(id, GL_TEXTURE_MAG_FILTER, mag_filter);
                glTextureParameteri(id, GL_TEXTURE_MIN_FILTER, min_filter);
                glTextureParameteri(id, GL_TEXTURE_WRAP_S, wrap_s);
                glTextureParameteri(id, GL_TEXTURE_WRAP_T, wrap_t);
                if (is_3d) {
                    glTextureParameteri(id, GL_TEXTURE_WRAP_R, wrap_r);
                }
            }
        }
        // The depth-stencil attachment is a separate 2D texture of the same size, using
        // GL_DEPTH24_STENCIL8 and nearest filtering.
        if (d.depth_stencil) {
            glCreateTextures(GL_TEXTURE_2D, 1, &r.depth_stencil);
            glTextureParameteri(r.depth_stencil, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTextureParameteri(r.depth_stencil, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glTextureStorage2D(r.depth_stencil, 1, GL_DEPTH24_STENCIL8, d.width, d.height);
        }
        return;
    }

    // The non-DSA path changes texture bindings. The 2D and target bindings are set to 0 at the
    // end rather than restored.
    glGenTextures(2, r.gl_ids.data());
    for (GLuint id : r.gl_ids) {
        glBindTexture(target, id);
        if (is_2d) {
            glTexImage2D(target, 0, static_cast<GLint>(fmt.internal_format), d.width, d.height, 0, fmt.format,
                         fmt.type, texels);
        } else if (is_3d) {
            glTexImage3D(target, 0, static_cast<GLint>(fmt.internal_format), d.width, d.height, d.depth, 0,
                         fmt.format, fmt.type, texels);
        }
        if (is_2d || is_3d) {
            glTexParameteri(target, GL_TEXTURE_MAG_FILTER, mag_filter);
            glTexParameteri(target, GL_TEXTURE_MIN_FILTER, min_filter);
            glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap_s);
            glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap_t);
            if (is_3d) {
                glTexParameteri(target, GL_TEXTURE_WRAP_R, wrap_r);
            }
        }
    }
    if (d.depth_stencil) {
        glGenTextures(1, &r.depth_stencil);
        glBindTexture(GL_TEXTURE_2D, r.depth_stencil);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Unsized GL_DEPTH_STENCIL with GL_UNSIGNED_INT_24_8 and no data only allocates the
        // depth-stencil storage.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_STENCIL, d.width, d.height, 0, GL_DEPTH_STENCIL,
                     GL_UNSIGNED_INT_24_8, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glBindTexture(target, 0);
}

// Replaces the whole image of the name selected by `current`. It does nothing when upload_source
// finds no usable texels. The non-DSA path leaves that texture bound.
void resource_system::upload(gl_context_state& ctx, texture_record& r, const texture_desc& d) {
    const void* texels = upload_source(d, d.data, d.data_size, r.label.c_str());
    if (texels == nullptr) {
        return;
    }
    const gl_pixel_format fmt = gl_format_of(d.pixel_format);
    const GLuint id = r.current_gl_id();
    unpack_alignment_scope alignment;
    if (ctx.use_dsa()) {
        if (d.type == texture_type_2d) {
            glTextureSubImage2D(id, 0, 0, 0, d.width, d.height, fmt.format, fmt.type, texels);
        } else if (d.type == texture_type_3d) {
            glTextureSubImage3D(id, 0, 0, 0, 0, d.width, d.height, d.depth, fmt.format, fmt.type, texels);
        }
        return;
    }
    const GLenum target = gl_texture_target(d.type);
    if (d.type == texture_type_2d) {
        glBindTexture(target, id);
        glTexSubImage2D(target, 0, 0, 0, d.width, d.height, fmt.format, fmt.type, texels);
    } else if (d.type == texture_type_3d) {
        glBindTexture(target, id);
        glTexSubImage3D(target, 0, 0, 0, 0, d.width, d.height, d.depth, fmt.format, fmt.type, texels);
    }
}

// GL names are valid only in the context that created them. They are deleted right away when that
// context is current; otherwise they are queued for deletion under the owner's serial. Afterwards
// the record holds no names.
void resource_system::drop_gl_names(texture_record& r, std::uint64_t current_serial) {
    const std::uint32_t names[3] = {r.gl_ids[0], r.gl_ids[1], r.depth_stencil};
    if (r.owner_context != 0 && r.owner_context == current_serial) {
        for (GLuint n : names) {
            if (n != 0) {
                glDeleteTextures(1, &n);
            }
        }
    } else {
        queue_texture_deletion(r.owner_context, names, 3);
    }
    r.gl_ids = {0, 0};
    r.depth_stencil = 0;
    r.current = 0;
}

// Returns 0 after logging for an invalid description, when no context is current, or when the pool
// is full. Otherwise the new record starts with one reference and its GL storage is built while
// the pool lock is held.
resource_handle resource_system::new_texture(const texture_desc& desc) {
    auto log = core::utils::get_logger();
    if (!valid_desc(desc)) {
        log->error("resource_system::new_texture: invalid description ({}x{}x{}, type={}, format={}, label='{}')",
                   desc.width, desc.height, desc.depth, desc.type, static_cast<int>(desc.pixel_format),
                   label_of(desc.label));
        return 0;
    }
    auto ctx = current_gl_context();
    if (!ctx) {
        log->error("resource_system::new_texture: no current OpenGL context (label='{}')", label_of(desc.label));
        return 0;
    }
    std::lock_guard lock(m_textures.mutex());
    const resource_handle h = m_textures.allocate_locked();
    if (h == 0) {
        log->error("resource_system::new_texture: failed to allocate texture slot (max_textures={}, size={}x{}, "
                   "format={}, render_target={}, label='{}')",
                   m_textures.capacity(), desc.width, desc.height, static_cast<int>(desc.pixel_format),
                   desc.render_target, label_of(desc.label));
        return 0;
    }
    texture_record& r = *m_textures.lookup_locked(h);
    r.ref_count = 1;
    store_desc(r, desc);
    create_storage(*ctx, r, desc.data, desc.data_size);
    return h;
}

// A zero handle acts as new_texture. An unknown handle returns 0. When no context is current or
// the description is invalid, the error is logged and the same handle is returned unchanged.
resource_handle resource_system::update_texture(resource_handle handle, const texture_desc& desc) {
    if (handle == 0) {
        return new_texture(desc);
    }
    auto log = core::utils::get_logger();
    auto ctx = current_gl_context();
    std::lock_guard lock(m_textures.mutex());
    texture_record* r = m_textures.lookup_locked(handle);
    if (r == nullptr) {
        log->error("resource_system::update_texture: invalid texture handle {} (label='{}')", handle,
                   label_of(desc.label));
        return 0;
    }
    if (!ctx) {
        log->error("resource_system::update_texture: no current OpenGL context (label='{}')", label_of(desc.label));
        return handle;
    }
    if (!valid_desc(desc)) {
        log->error("resource_system::update_texture: invalid description ({}x{}x{}, type={}, format={}, "
                   "label='{}')",
                   desc.width, desc.height, desc.depth, desc.type, static_cast<int>(desc.pixel_format),
                   label_of(desc.label));
        return handle;
    }
    // The stored description's swap flag decides this step. Flipping `current` before the upload
    // puts new data in the other name, leaving the previously current one as it was.
    if (r->desc.swap_on_update) {
        r->current ^= 1u;
    }
    // Fast path: same shape, a live current name, and created in this context. An update with
    // data_size 0 then changes nothing.
    if (same_shape(r->desc, desc) && r->current_gl_id() != 0 && r->owner_context == ctx->serial) {
        if (desc.data_size != 0) {
            upload(*ctx, *r, desc);
        }
        return handle;
    }
    // Otherwise the old names are dropped, or queued if another context owns them, and fresh
    // storage is built. That storage resets `current` to 0.
    drop_gl_names(*r, ctx->serial);
    store_desc(*r, desc);
    create_storage(*ctx, *r, desc.data, desc.data_size);
    return handle;
}

// The caller must hold the texture pool mutex. Unknown handles are ignored.
void resource_system::free_texture_locked(resource_handle handle, std::uint64_t current_serial) {
    texture_record* r = m_textures.lookup_locked(handle);
    if (r == nullptr) {
        return;
    }
    drop_gl_names(*r, current_serial);
    m_textures.free_locked(handle);
}

// Example: references 3 go to 2. With 1 reference the count drops to 0, and the texture is either
// handed to the cache when shared or freed. A record already at 0 is freed unless it is shared.
void resource_system::release_texture(resource_handle handle) {
    if (handle == 0) {
        return;
    }
    // The context serial is read before taking the pool lock, and it decides whether GL names are
    // deleted now or queued.
    const std::uint64_t serial = current_gl_context_serial();
    bool to_cache = false;
    {
        std::lock_guard lock(m_textures.mutex());
        texture_record* r = m_textures.lookup_locked(handle);
        if (r == nullptr) {
            return;
        }
        const bool shared = (r->desc.flags & texture_flag_shared) != 0 && m_cache != nullptr;
        if (r->ref_count <= 0) {
            if (!shared) {
                free_texture_locked(handle, serial);
            }
        } else if (r->ref_count == 1) {
            r->ref_count = 0;
            if (shared) {
                to_cache = true;
            } else {
                free_texture_locked(handle, serial);
            }
        } else {
            --r->ref_count;
        }
    }
    // The cache is called after the pool lock is released.
    if (to_cache) {
        m_cache->put(handle);
    }
}

bool resource_system::texture_exists(resource_handle handle) const {
    std::lock_guard lock(m_textures.mutex());
    return m_textures.lookup_locked(handle) != nullptr;
}

bool resource_system::is_texture_ready(resource_handle handle) const { return gl_texture_id(handle) != 0; }

// Returns 0 for handle 0, an unknown handle, no current context (serial 0), or a texture owned by
// another context, where its names mean nothing.
std::uint32_t resource_system::gl_texture_id(resource_handle handle) const {
    if (handle == 0) {
        return 0;
    }
    const std::uint64_t serial = current_gl_context_serial();
    std::lock_guard lock(m_textures.mutex());
    const texture_record* r = m_textures.lookup_locked(handle);
    if (r == nullptr || serial == 0 || r->owner_context != serial) {
        return 0;
    }
    return r->current_gl_id();
}

// Returns a copy taken under the lock, so it can be read after the lock is gone.
std::optional<texture_record> resource_system::texture_slot(resource_handle handle) const {
    std::lock_guard lock(m_textures.mutex());
    const texture_record* r = m_textures.lookup_locked(handle);
    if (r == nullptr) {
        return std::nullopt;
    }
    return *r;
}

// Snapshot of the current name, the depth-stencil name, the size and the sampling state. It can
// become stale once the lock is released.
std::optional<texture_view> resource_system::view_texture(resource_handle handle) const {
    std::lock_guard lock(m_textures.mutex());
    const texture_record* r = m_textures.lookup_locked(handle);
    if (r == nullptr) {
        return std::nullopt;
    }
    texture_view v;
    v.type = r->desc.type;
    v.width = r->desc.width;
    v.height = r->desc.height;
    v.gl_id = r->current_gl_id();
    v.depth_stencil = r->depth_stencil;
    v.owner_context = r->owner_context;
    v.min_filter = r->desc.min_filter;
    v.mag_filter = r->desc.mag_filter;
    v.wrap_s = r->desc.wrap_s;
    v.wrap_t = r->desc.wrap_t;
    v.wrap_r = r->desc.wrap_r;
    return v;
}

// Clears the shared flag so the next final release frees the texture instead of caching it.
// Returns the record's byte estimate.
std::optional<std::uint64_t> resource_system::unshare_texture(resource_handle handle) {
    std::lock_guard lock(m_textures.mutex());
    texture_record* r = m_textures.lookup_locked(handle);
    if (r == nullptr) {
        return std::nullopt;
    }
    r->desc.flags &= ~texture_flag_shared;
    return texture_byte_estimate(r->desc);
}

// --- shaders -------------------------------------------------------------------------------

std::string resource_system::shader_cache_key(const shader_request& request) {
    // Starts with a length-prefixed tag and fixed fields, then adds the defines and both stages.
    // The desc pointer's address comes last, so two desc objects with identical text still produce
    // different keys.
    std::string key;
    key.reserve(256);
    append_u32(key, 19);
    key.append("shared_shader_cache");
    append_u32(key, 1);
    append_u32(key, 2);
    key.append("gl");
    const int n = define_count(request);
    append_u32(key, static_cast<std::uint32_t>(n));
    for (int i = 0; i < n; ++i) {
        append_text(key, request.defines[static_cast<std::size_t>(i)]);
    }
    static const shader_stage_desc no_stage{nullptr, nullptr, 0, nullptr};
    // A null desc encodes as empty stages, so the key can still be built.
    append_stage(key, request.desc != nullptr ? request.desc->vertex : no_stage);
    append_stage(key, request.desc != nullptr ? request.desc->fragment : no_stage);
    append_u64(key, reinterpret_cast<std::uintptr_t>(request.desc));
    return key;
}

// Concurrent requests with equal keys compile only once. Later requests take another reference to
// the cached handle. Returns 0 when desc is null, no context is current, compiling or linking
// fails, or the shader pool is full.
resource_handle resource_system::new_shader(const shader_request& request) {
    auto log = core::utils::get_logger();
    const char* label = label_of(request.label);
    if (request.desc == nullptr) {
        log->error("resource_system::new_shader: missing sokol shader desc for '{}'", label);
        return 0;
    }
    const std::string key = shader_cache_key(request);
    std::vector<std::string> defines;
    for (int i = 0, n = define_count(request); i < n; ++i) {
        defines.emplace_back(request.defines[static_cast<std::size_t>(i)]);
    }

    {
        std::unique_lock lock(m_shader_cache_mutex);
        for (;;) {
            // A cache hit with a live record gets one more reference. An entry pointing at 0 or at
            // a freed record is erased and the search starts again.
            if (auto it = m_shader_cache.find(key); it != m_shader_cache.end()) {
                const resource_handle h = it->second;
                if (h != 0) {
                    std::unique_lock pool_lock(m_shaders.mutex());
                    if (shader_record* r = m_shaders.lookup_locked(h)) {
                        const int refs = ++r->ref_count;
                        pool_lock.unlock();
                        log->debug("shared shader cache hit '{}' refs={}", label, refs);
                        return h;
                    }
                }
                m_shader_cache.erase(it);
                continue;
            }
            if (m_shaders_compiling.contains(key)) {
                // Another thread is compiling this key. The wait releases the cache lock, and the
                // loop re-checks the cache after any wakeup, spurious ones included.
                m_shader_cache_cv.wait(lock);
                continue;
            }
            // Marks the key as being compiled, so equal requests wait instead of compiling it
            // again.
            m_shaders_compiling.insert(key);
            break;
        }
    }

    // Compiled outside the cache lock: other keys go on, equal keys wait for this one.
    resource_handle h = 0;
    // The program is linked in the current context and recorded there under program_key, so
    // program_in_context finds it without linking again.
    auto ctx = current_gl_context();
    GLuint program = 0;
    if (!ctx) {
        log->error("resource_system::new_shader: no current OpenGL context for '{}'", label);
    } else {
        program = load_shader_string(label, request.desc->vertex.source, request.desc->fragment.source, defines);
    }
    if (program != 0) {
        {
            std::lock_guard pool_lock(m_shaders.mutex());
            h = m_shaders.allocate_locked();
            if (h != 0) {
                shader_record& r = *m_shaders.lookup_locked(h);
                r.label = label;
                r.desc = request.desc;
                r.key = key;
                r.defines = defines;
                r.ref_count = 1;
            }
        }
        if (h == 0) {
            log->error("resource_system::new_shader: failed to allocate shader slot (max_shaders={}, label='{}')",
                       m_shaders.capacity(), label);
            // Without a slot to record it, the program is deleted so it does not leak.
            glDeleteProgram(program);
        } else {
            std::lock_guard ctx_lock(ctx->mutex);
            context_program entry;
            entry.program = program;
            ctx->programs.insert_or_assign(program_key(m_instance, h), entry);
        }
    }
    {
        // The compiling mark is removed on failure too. Waiters woken by notify_all then find no
        // cache entry and compile the shader themselves.
        std::lock_guard lock(m_shader_cache_mutex);
        if (h != 0) {
            m_shader_cache.insert_or_assign(key, h);
            log->debug("shared shader cache store '{}'", label);
        }
        m_shaders_compiling.erase(key);
    }
    m_shader_cache_cv.notify_all();
    return h;
}

// Returns a copy of the shader record taken under the pool lock.
std::optional<shader_record> resource_system::shader_slot(resource_handle handle) const {
    std::lock_guard lock(m_shaders.mutex());
    const shader_record* r = m_shaders.lookup_locked(handle);
    if (r == nullptr) {
        return std::nullopt;
    }
    return *r;
}

const shader_desc* resource_system::shader_description(resource_handle handle) const {
    std::lock_guard lock(m_shaders.mutex());
    const shader_record* r = m_shaders.lookup_locked(handle);
    return r != nullptr ? r->desc : nullptr;
}

// Label, defines and desc pointer are copied under the pool lock, which is released before any
// linking. A failed link is stored as program 0, so later calls in the same context return null
// without retrying.
context_program* resource_system::program_in_context(gl_context_state& ctx, resource_handle shader) {
    const shader_desc* desc = nullptr;
    std::string label;
    std::vector<std::string> defines;
    {
        std::lock_guard lock(m_shaders.mutex());
        const shader_record* r = m_shaders.lookup_locked(shader);
        if (r == nullptr) {
            return nullptr;
        }
        desc = r->desc;
        label = r->label;
        defines = r->defines;
    }
    const std::uint64_t key = program_key(m_instance, shader);
    auto it = ctx.programs.find(key);
    if (it == ctx.programs.end()) {
        // First use of the program in this context: link it here.
        context_program entry;
        entry.program = load_shader_string(label.c_str(), desc->vertex.source, desc->fragment.source, defines);
        it = ctx.programs.insert({key, entry}).first;
    }
    return it->second.program != 0 ? &it.value() : nullptr;
}

// The per-program cache is filled front to back, and the first entry with location -1 marks its
// end. Only names GL found that fit the fixed name buffer with their terminator are stored, and
// nothing is stored once every entry is taken. Null names give -1, and misses return GL's answer.
int resource_system::attribute_location(context_program& program, const char* name) {
    if (name == nullptr) {
        return -1;
    }
    for (auto& e : program.attributes) {
        if (e.location == -1) {
            break;
        }
        if (std::strcmp(e.name, name) == 0) {
            return e.location;
        }
    }
    const GLint location = glGetAttribLocation(program.program, name);
    if (location >= 0 && std::strlen(name) < sizeof(attribute_cache_entry::name)) {
        for (auto& e : program.attributes) {
            if (e.location == -1) {
                std::strcpy(e.name, name);
                e.location = location;
                break;
            }
        }
    }
    return location;
}

// --- deferred releases -----------------------------------------------------------------------

bool resource_system::deferred_release(std::function<void()> fn, std::uint64_t frames) {
    task_manager* tasks = get_task_manager();
    if (tasks == nullptr || !tasks->has_context() || tasks->is_stopping()) {
        return false;
    }
    const render_system* rs = get_render_system();
    // Example: at render frame 100 with frames 2, the entry becomes due at 102. Without a render
    // system, counting starts from 0.
    const std::uint64_t due = (rs != nullptr ? rs->frame.load() : 0) + frames;
    std::lock_guard lock(m_deferred_mutex);
    if (m_deferred.size() >= max_deferred_releases) {
        core::utils::get_logger()->error("resource_system::deferred_release: list is full ({} entries), refused",
                                         m_deferred.size());
        return false;
    }
    m_deferred.push_back({std::move(fn), due});
    return true;
}

// Entries with due_frame at or below `frame` are moved out under the lock and run after it is
// released. A callback may therefore queue a new release without deadlocking. stable_partition
// keeps the waiting entries in their original order.
std::size_t resource_system::run_deferred_releases(std::uint64_t frame) {
    std::vector<deferred_entry> due;
    {
        std::lock_guard lock(m_deferred_mutex);
        auto split = std::stable_partition(m_deferred.begin(), m_deferred.end(),
                                           [frame](const deferred_entry& e) { return e.due_frame > frame; });
        due.assign(std::make_move_iterator(split), std::make_move_iterator(m_deferred.end()));
        m_deferred.erase(split, m_deferred.end());
    }
    for (auto& e : due) {
        if (e.fn) {
            e.fn();
        }
    }
    // The count includes entries whose callback was empty.
    return due.size();
}

std::size_t resource_system::deferred_release_count() const {
    std::lock_guard lock(m_deferred_mutex);
    return m_deferred.size();
}

} // namespace fenk::system
