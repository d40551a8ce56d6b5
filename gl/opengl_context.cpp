/*
 * Makes hidden desktop OpenGL contexts with EGL on Mesa's surfaceless platform, switches threads
 * between them and whatever context they had, and reports facts about the running GL. One display
 * per process is made lazily and shared by every context; create binds desktop OpenGL, makes the
 * context, makes it current and loads GLEW through it. push_current saves the thread's EGL or GLX
 * context on a per-object stack and pop_current restores it, so calls must come in pairs. EGL
 * queries run inside gl_api_scope because EGL's current context depends on the thread's bound API.
 * Tables map GL_VERSION text to glsl_version and format values to token names.
 */
#include "gl/opengl_context.h"

#include <cstring>
#include <mutex>

#include <GL/glew.h>
// After glew.h: glx.h pulls in gl.h, which glew.h replaces.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glx.h>

#include "core/log.h"
#include "core/utils.h"

namespace fenk::gl {

namespace {

// Matches whole names only: the hit must start the list or follow a space and end at a space or
// the terminator, so "EGL_KHR_foo" does not match inside "EGL_KHR_foo_bar"; a partial hit makes
// the scan go on past it.
bool has_extension(const char* list, const char* name) {
    if (list == nullptr) {
        return false;
    }
    const std::size_t len = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += len) {
        const bool starts = p == list || p[-1] == ' ';
        const bool ends = p[len] == '\0' || p[len] == ' ';
        if (starts && ends) {
            return true;
        }
    }
    return false;
}

// The surfaceless display is made and initialised once per process and never terminated:
// other contexts (and other code using the same display) may still need it.
EGLDisplay surfaceless_display() {
    // The mutex covers the whole setup, and display is set only after eglInitialize succeeds, so a
    // failure leaves EGL_NO_DISPLAY and the next call tries again.
    static std::mutex mutex;
    static EGLDisplay display = EGL_NO_DISPLAY;
    std::lock_guard lock(mutex);
    if (display != EGL_NO_DISPLAY) {
        return display;
    }
    // Client extensions are queried with EGL_NO_DISPLAY, before any display exists.
    const char* client_ext = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!has_extension(client_ext, "EGL_MESA_platform_surfaceless")) {
        core::utils::get_logger()->error("EGL: the surfaceless platform is not available");
        return EGL_NO_DISPLAY;
    }
    // The entry point is fetched with eglGetProcAddress rather than linked directly.
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display == nullptr) {
        core::utils::get_logger()->error("EGL: eglGetPlatformDisplayEXT is missing");
        return EGL_NO_DISPLAY;
    }
    EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY) {
        core::utils::get_logger()->error("EGL: no surfaceless display (0x{:x})", eglGetError());
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (eglInitialize(d, &major, &minor) != EGL_TRUE) {
        core::utils::get_logger()->error("EGL: eglInitialize failed (0x{:x})", eglGetError());
        return EGL_NO_DISPLAY;
    }
    core::utils::get_logger()->debug("EGL {}.{} surfaceless display ready", major, minor);
    display = d;
    return display;
}

// eglGetCurrentContext and eglMakeCurrent act for the thread's bound API, which starts as
// OpenGL ES and may be the host's choice: desktop OpenGL is bound for the length of a scope
// and the thread's own API put back afterwards.
class gl_api_scope {
public:
    // When OpenGL is already bound nothing is changed and the destructor rebinds nothing; m_bound
    // is false only when binding OpenGL fails.
    gl_api_scope() : m_previous(eglQueryAPI()) {
        m_bound = m_previous == EGL_OPENGL_API || eglBindAPI(EGL_OPENGL_API) == EGL_TRUE;
    }
    ~gl_api_scope() {
        if (m_previous != EGL_OPENGL_API && m_previous != EGL_NONE) {
            eglBindAPI(m_previous);
        }
    }
    gl_api_scope(const gl_api_scope&) = delete;
    gl_api_scope& operator=(const gl_api_scope&) = delete;

    bool bound() const { return m_bound; }

private:
    EGLenum m_previous;
    bool m_bound = false;
};

// EGL is checked first, under the OpenGL API, then GLX; with neither current the result has kind
// none and null fields. Surfaces and drawables both fit the uintptr_t fields.
opengl_context_egl::saved_current current_of_thread() {
    opengl_context_egl::saved_current s;
    const gl_api_scope api;
    if (EGLContext ctx = eglGetCurrentContext(); ctx != EGL_NO_CONTEXT) {
        s.kind = opengl_context_egl::saved_current::api::egl;
        s.display = eglGetCurrentDisplay();
        s.context = ctx;
        s.draw = reinterpret_cast<std::uintptr_t>(eglGetCurrentSurface(EGL_DRAW));
        s.read = reinterpret_cast<std::uintptr_t>(eglGetCurrentSurface(EGL_READ));
        return s;
    }
    if (GLXContext ctx = glXGetCurrentContext(); ctx != nullptr) {
        s.kind = opengl_context_egl::saved_current::api::glx;
        s.display = glXGetCurrentDisplay();
        s.context = ctx;
        s.draw = glXGetCurrentDrawable();
        s.read = glXGetCurrentReadDrawable();
    }
    return s;
}

// All five fields must match, so the same context on other surfaces counts as different and gets
// rebound.
bool same_as_current(const opengl_context_egl::saved_current& s) {
    const auto now = current_of_thread();
    return now.kind == s.kind && now.context == s.context && now.display == s.display &&
           now.draw == s.draw && now.read == s.read;
}

// A thread has one current context across window APIs; a GLX one must be released before
// an EGL context can be made current.
void release_glx_if_current() {
    // Passing None and a null context releases the current GLX context.
    if (glXGetCurrentContext() != nullptr) {
        glXMakeCurrent(glXGetCurrentDisplay(), None, nullptr);
    }
}

bool glew_init_ok() {
    // glewInit loads entry points through the current context, so it must follow eglMakeCurrent.
    const GLenum err = glewInit();
    // Debian's GLEW is built for GLX: under EGL it loads the GL entry points and then
    // reports that there is no GLX display, which does not concern us.
    if (err == GLEW_OK || err == GLEW_ERROR_NO_GLX_DISPLAY) {
        return true;
    }
    core::utils::get_logger()->error("glewInit failed: {}",
                                     reinterpret_cast<const char*>(glewGetErrorString(err)));
    return false;
}

} // namespace

// The display is left alone here; only the context is destroyed.
opengl_context_egl::~opengl_context_egl() {
    if (m_context != nullptr) {
        const gl_api_scope api;
        // Only this context is released from the thread; another one that is current stays so.
        if (is_current()) {
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglDestroyContext(m_display, m_context);
        m_context = nullptr;
    }
}

// Steps run in order: display, surfaceless support, desktop API, config, context, then the old
// context is dropped and the new one made current before GLEW loads. Failures up to eglMakeCurrent
// throw; a GLEW failure only returns false. The new context is made before the old one goes, so a
// failed eglCreateContext keeps the previous context. share's native_handle is taken as an
// EGLContext.
bool opengl_context_egl::create(opengl_context* share) {
    EGLDisplay display = surfaceless_display();
    if (display == EGL_NO_DISPLAY) {
        throw AESDK_OpenGL_Fault{1};
    }
    const char* ext = eglQueryString(display, EGL_EXTENSIONS);
    if (!has_extension(ext, "EGL_KHR_surfaceless_context")) {
        core::utils::get_logger()->error("EGL: EGL_KHR_surfaceless_context is missing");
        throw AESDK_OpenGL_Fault{1};
    }
    const gl_api_scope api;
    if (!api.bound()) {
        core::utils::get_logger()->error("EGL: desktop OpenGL is not available (0x{:x})", eglGetError());
        throw AESDK_OpenGL_Fault{1};
    }

    // With EGL_KHR_no_config_context no config is needed; otherwise the first config that can
    // render desktop OpenGL is used.
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!has_extension(ext, "EGL_KHR_no_config_context")) {
        const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint count = 0;
        if (eglChooseConfig(display, config_attribs, &config, 1, &count) != EGL_TRUE || count < 1) {
            core::utils::get_logger()->error("EGL: no configuration for desktop OpenGL");
            throw AESDK_OpenGL_Fault{1};
        }
    }

    EGLContext share_ctx = EGL_NO_CONTEXT;
    if (share != nullptr) {
        share_ctx = static_cast<EGLContext>(share->native_handle());
    }
    // A shared context asks for GL 4.1 like the share path always did; a plain one is a
    // compatibility context of the highest version the driver offers.
    const EGLint plain_attribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK_KHR,
                                    EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT_KHR, EGL_NONE};
    const EGLint shared_attribs[] = {EGL_CONTEXT_MAJOR_VERSION_KHR, 4, EGL_CONTEXT_MINOR_VERSION_KHR, 1,
                                     EGL_NONE};
    EGLContext ctx = eglCreateContext(display, config, share_ctx,
                                      share_ctx == EGL_NO_CONTEXT ? plain_attribs : shared_attribs);
    if (ctx == EGL_NO_CONTEXT) {
        core::utils::get_logger()->error("EGL: eglCreateContext failed (0x{:x})", eglGetError());
        throw AESDK_OpenGL_Fault{1};
    }
    // Re-creating releases the old context from the thread if current and destroys it, so a second
    // create does not leak it.
    if (m_context != nullptr) {
        if (is_current()) {
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglDestroyContext(m_display, m_context);
    }
    m_display = display;
    m_context = ctx;
    // Cleared before making the context current, so a throw from eglMakeCurrent leaves is_valid
    // false while m_context holds the new context.
    m_valid = false;

    // A thread has one current context, so a current GLX context must go before EGL can take over.
    release_glx_if_current();
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx) != EGL_TRUE) {
        core::utils::get_logger()->error("EGL: eglMakeCurrent failed (0x{:x})", eglGetError());
        throw AESDK_OpenGL_Fault{1};
    }
    m_valid = glew_init_ok();
    if (m_valid) {
        core::utils::get_logger()->debug("OpenGL context: {} on {}",
                                         reinterpret_cast<const char*>(glGetString(GL_VERSION)),
                                         reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    }
    return m_valid;
}

// The thread's state is saved even when no context exists or the switch fails, so every
// push_current, whatever it returns, needs its pop_current to keep the stack balanced.
bool opengl_context_egl::push_current() {
    m_stack.push_back(current_of_thread());
    if (m_context == nullptr) {
        return false;
    }
    if (m_stack.back().kind == saved_current::api::glx) {
        release_glx_if_current();
    }
    const gl_api_scope api;
    return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) == EGL_TRUE;
}

bool opengl_context_egl::pop_current() {
    if (m_stack.empty()) {
        core::utils::get_logger()->error("pop_current without push_current");
        return false;
    }
    // Copied before pop_back, since the back element is destroyed by it.
    const saved_current s = m_stack.back();
    m_stack.pop_back();
    // Skips all calls when the saved context is still current, e.g. when nothing changed between
    // push and pop.
    if (same_as_current(s)) {
        return true;
    }
    switch (s.kind) {
    case saved_current::api::egl: {
        const gl_api_scope api;
        return eglMakeCurrent(static_cast<EGLDisplay>(s.display), reinterpret_cast<EGLSurface>(s.draw),
                              reinterpret_cast<EGLSurface>(s.read),
                              static_cast<EGLContext>(s.context)) == EGL_TRUE;
    }
    case saved_current::api::glx: {
        // The EGL context is released first because a GLX context cannot be made current while an
        // EGL one is.
        done_current();
        return glXMakeContextCurrent(static_cast<Display*>(s.display), static_cast<GLXDrawable>(s.draw),
                                     static_cast<GLXDrawable>(s.read),
                                     static_cast<GLXContext>(s.context)) == True;
    }
    // Nothing was current before the push, so both an EGL and a GLX context are released.
    case saved_current::api::none:
        done_current();
        release_glx_if_current();
        return true;
    }
    return false;
}

// Releases whatever EGL context is current on the thread, not only this one; falls back to this
// object's display, and before create with nothing current no call is made.
void opengl_context_egl::done_current() {
    const gl_api_scope api;
    EGLDisplay d = eglGetCurrentDisplay();
    if (d == EGL_NO_DISPLAY) {
        d = static_cast<EGLDisplay>(m_display);
    }
    if (d != EGL_NO_DISPLAY) {
        eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

bool opengl_context_egl::is_current() const {
    if (m_context == nullptr) {
        return false;
    }
    const gl_api_scope api;
    return eglGetCurrentContext() == m_context;
}

std::unique_ptr<opengl_context> make_opengl_context() { return std::make_unique<opengl_context_egl>(); }

// --- facts about the running OpenGL ------------------------------------------------------

namespace {

struct version_entry {
    const char* prefix;
    glsl_version value;
};

// The first entry whose prefix starts GL_VERSION wins, e.g. "4.6 (Compatibility Profile) Mesa"
// gives GLSL_4_60; versions below 2.0 and texts starting otherwise, such as "OpenGL ES 3.2", give
// GLSL_UNKNOWN.
constexpr version_entry k_versions[] = {
    {"2.0", GLSL_1_10}, {"2.1", GLSL_1_20}, {"3.0", GLSL_1_30}, {"3.1", GLSL_1_40}, {"3.2", GLSL_1_50},
    {"3.3", GLSL_3_30}, {"4.0", GLSL_4_00}, {"4.1", GLSL_4_10}, {"4.2", GLSL_4_20}, {"4.3", GLSL_4_30},
    {"4.4", GLSL_4_40}, {"4.5", GLSL_4_50}, {"4.6", GLSL_4_60},
};

// Indexed by glsl_version value, so this order must follow the enumeration from GLSL_UNKNOWN (0)
// to GLSL_4_60 (13).
constexpr const char* k_version_names[] = {
    "GLSL_UNKNOWN", "GLSL_1_10", "GLSL_1_20", "GLSL_1_30", "GLSL_1_40", "GLSL_1_50", "GLSL_3_30",
    "GLSL_4_00",    "GLSL_4_10", "GLSL_4_20", "GLSL_4_30", "GLSL_4_40", "GLSL_4_50", "GLSL_4_60",
};

struct format_entry {
    unsigned int value;
    const char* name;
};

#define FENK_FORMAT(x) {x, #x}
// Each entry pairs a token's value with its spelled name, made by the macro's stringising;
// gl_format_name returns the first entry whose value matches.
constexpr format_entry k_formats[] = {
    FENK_FORMAT(GL_DEPTH_COMPONENT),
    FENK_FORMAT(GL_RED),
    FENK_FORMAT(GL_RGB),
    FENK_FORMAT(GL_RGBA),
    FENK_FORMAT(GL_R3_G3_B2),
    FENK_FORMAT(GL_RGB4),
    FENK_FORMAT(GL_RGB5),
    FENK_FORMAT(GL_RGB8),
    FENK_FORMAT(GL_RGB10),
    FENK_FORMAT(GL_RGB12),
    FENK_FORMAT(GL_RGBA2),
    FENK_FORMAT(GL_RGBA4),
    FENK_FORMAT(GL_RGB5_A1),
    FENK_FORMAT(GL_RGBA8),
    FENK_FORMAT(GL_RGB10_A2),
    FENK_FORMAT(GL_RGBA12),
    FENK_FORMAT(GL_RGBA16),
    FENK_FORMAT(GL_COMPRESSED_RED),
    FENK_FORMAT(GL_COMPRESSED_RG),
    FENK_FORMAT(GL_RG),
    FENK_FORMAT(GL_R8),
    FENK_FORMAT(GL_R16),
    FENK_FORMAT(GL_RG8),
    FENK_FORMAT(GL_RG16),
    FENK_FORMAT(GL_R16F),
    FENK_FORMAT(GL_R32F),
    FENK_FORMAT(GL_RG16F),
    FENK_FORMAT(GL_RG32F),
    FENK_FORMAT(GL_R8I),
    FENK_FORMAT(GL_R8UI),
    FENK_FORMAT(GL_R16I),
    FENK_FORMAT(GL_R16UI),
    FENK_FORMAT(GL_R32I),
    FENK_FORMAT(GL_R32UI),
    FENK_FORMAT(GL_RG8I),
    FENK_FORMAT(GL_RG8UI),
    FENK_FORMAT(GL_RG16I),
    FENK_FORMAT(GL_RG16UI),
    FENK_FORMAT(GL_RG32I),
    FENK_FORMAT(GL_RG32UI),
    FENK_FORMAT(GL_COMPRESSED_RGB),
    FENK_FORMAT(GL_COMPRESSED_RGBA),
    FENK_FORMAT(GL_DEPTH_STENCIL),
    FENK_FORMAT(GL_RGBA32F),
    FENK_FORMAT(GL_RGB32F),
    FENK_FORMAT(GL_RGBA16F),
    FENK_FORMAT(GL_RGB16F),
    FENK_FORMAT(GL_R11F_G11F_B10F),
    FENK_FORMAT(GL_RGB9_E5),
    FENK_FORMAT(GL_SRGB8),
    FENK_FORMAT(GL_SRGB8_ALPHA8),
    FENK_FORMAT(GL_COMPRESSED_SRGB),
    FENK_FORMAT(GL_COMPRESSED_SRGB_ALPHA),
    FENK_FORMAT(GL_RGBA32UI),
    FENK_FORMAT(GL_RGB32UI),
    FENK_FORMAT(GL_RGBA16UI),
    FENK_FORMAT(GL_RGB16UI),
    FENK_FORMAT(GL_RGBA8UI),
    FENK_FORMAT(GL_RGB8UI),
    FENK_FORMAT(GL_RGBA32I),
    FENK_FORMAT(GL_RGB32I),
    FENK_FORMAT(GL_RGBA16I),
    FENK_FORMAT(GL_RGB16I),
    FENK_FORMAT(GL_RGBA8I),
    FENK_FORMAT(GL_RGB8I),
    FENK_FORMAT(GL_COMPRESSED_RED_RGTC1),
    FENK_FORMAT(GL_COMPRESSED_SIGNED_RED_RGTC1),
    FENK_FORMAT(GL_COMPRESSED_RG_RGTC2),
    FENK_FORMAT(GL_COMPRESSED_SIGNED_RG_RGTC2),
    FENK_FORMAT(GL_COMPRESSED_RGBA_BPTC_UNORM),
    FENK_FORMAT(GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM),
    FENK_FORMAT(GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT),
    FENK_FORMAT(GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT),
    FENK_FORMAT(GL_R8_SNORM),
    FENK_FORMAT(GL_RG8_SNORM),
    FENK_FORMAT(GL_RGB8_SNORM),
    FENK_FORMAT(GL_RGBA8_SNORM),
    FENK_FORMAT(GL_R16_SNORM),
    FENK_FORMAT(GL_RG16_SNORM),
    FENK_FORMAT(GL_RGB16_SNORM),
    FENK_FORMAT(GL_RGB10_A2UI),
};
#undef FENK_FORMAT
// Guards the table size: adding or removing a format means updating this count.
static_assert(std::size(k_formats) == 81);

} // namespace

glsl_version glsl_version_from_text(const char* version_text) {
    if (version_text == nullptr) {
        return GLSL_UNKNOWN;
    }
    const std::string text(version_text);
    for (const auto& e : k_versions) {
        if (core::utils::starts_with(text, e.prefix)) {
            return e.value;
        }
    }
    return GLSL_UNKNOWN;
}

// EGL is asked under the OpenGL API in its own scope, which rebinds the thread's API before GLX is
// asked.
glsl_version detect_glsl_version() {
    // Without a current context there is nothing to ask (and glGetString may not be loaded).
    bool none = false;
    {
        const gl_api_scope api;
        none = eglGetCurrentContext() == EGL_NO_CONTEXT;
    }
    if (none && glXGetCurrentContext() == nullptr) {
        return GLSL_UNKNOWN;
    }
    return glsl_version_from_text(reinterpret_cast<const char*>(glGetString(GL_VERSION)));
}

// No caching: each call reads GL_VERSION again from whatever context is current.
glsl_version get_glsl_version() { return detect_glsl_version(); }

// Bounds-checked so any int, including negative ones, maps to a name or "".
const char* glsl_version_name(int value) {
    if (value < 0 || value >= static_cast<int>(std::size(k_version_names))) {
        return "";
    }
    return k_version_names[value];
}

const char* shader_version_name(int variant) {
    switch (variant) {
    case 1:
        return "120";
    case 2:
        return "330";
    default:
        return "none";
    }
}

// Linear search over the table; values not listed give "Unknown".
const char* gl_format_name(unsigned int value) {
    for (const auto& e : k_formats) {
        if (e.value == value) {
            return e.name;
        }
    }
    return "Unknown";
}

} // namespace fenk::gl
