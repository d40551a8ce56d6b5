#pragma once
// OpenGL contexts and facts about the running OpenGL.
//
// Hidden contexts are EGL contexts on Mesa's surfaceless platform: desktop OpenGL,
// compatibility profile, no window and no X server. Once a context is current, GLEW has
// loaded the entry points every other GL call of the system goes through.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fenk::gl {

// Thrown by value when a context cannot be set up. Every throw uses code 1.
struct AESDK_OpenGL_Fault {
    int code = 1;
};

// GLSL level, derived from the GL_VERSION text of the current context.
enum glsl_version : int {
    GLSL_UNKNOWN = 0,
    GLSL_1_10 = 1,
    GLSL_1_20 = 2,
    GLSL_1_30 = 3,
    GLSL_1_40 = 4,
    GLSL_1_50 = 5,
    GLSL_3_30 = 6,
    GLSL_4_00 = 7,
    GLSL_4_10 = 8,
    GLSL_4_20 = 9,
    GLSL_4_30 = 10,
    GLSL_4_40 = 11,
    GLSL_4_50 = 12,
    GLSL_4_60 = 13,
};

class opengl_context_base {
public:
    virtual ~opengl_context_base() = default;
};

class opengl_context : public opengl_context_base {
public:
    ~opengl_context() override = default;

    // Saves the thread's current context (EGL or GLX) and makes this one current. Before
    // create() it only saves (and returns false), so the matching pop_current brings the
    // thread's previous context back after create() made this one current.
    virtual bool push_current() = 0;
    // Makes the context saved by the matching push_current current again (nothing is
    // called when it still is) and drops it from the stack.
    virtual bool pop_current() = 0;
    virtual void* native_handle() const = 0;
    // Makes no context current on the calling thread.
    virtual void done_current() = 0;
    // Makes the context, makes it current on the calling thread and initialises GLEW.
    // Returns is_valid(). Throws AESDK_OpenGL_Fault when no context can be made.
    virtual bool create(opengl_context* share) = 0;
    // True when GLEW could load the entry points for this context.
    virtual bool is_valid() const = 0;
    virtual bool is_current() const = 0;
};

// Hidden context: EGL on Mesa's surfaceless platform, no surface (EGL_KHR_surfaceless_context).
class opengl_context_egl final : public opengl_context {
public:
    opengl_context_egl() = default;
    ~opengl_context_egl() override;
    opengl_context_egl(const opengl_context_egl&) = delete;
    opengl_context_egl& operator=(const opengl_context_egl&) = delete;

    bool push_current() override;
    bool pop_current() override;
    void* native_handle() const override { return m_context; }
    void done_current() override;
    bool create(opengl_context* share) override;
    bool is_valid() const override { return m_valid; }
    bool is_current() const override;

    // The EGLDisplay the context lives on (null before create).
    void* display() const { return m_display; }
    std::size_t saved_depth() const { return m_stack.size(); }

    // What was current on the thread before a push_current.
    struct saved_current {
        enum class api : std::uint8_t { none, egl, glx };
        api kind = api::none;
        void* display = nullptr;
        void* context = nullptr;
        std::uintptr_t draw = 0;  // EGLSurface or GLXDrawable
        std::uintptr_t read = 0;
    };

private:
    std::vector<saved_current> m_stack;
    void* m_display = nullptr;  // EGLDisplay, shared by every hidden context; never terminated
    void* m_context = nullptr;  // EGLContext
    bool m_valid = false;
};

// Window context: GLX on an X11 window (the dialog host's), double-buffered RGBA with 8 depth
// bits, legacy (compatibility) profile: 4.5 compatibility on Mesa. create() makes a context
// on a small pbuffer of an X connection of its own instead. push_current and pop_current
// keep whatever EGL or GLX context the thread had.
class opengl_context_glx final : public opengl_context {
public:
    opengl_context_glx() = default;
    ~opengl_context_glx() override;
    opengl_context_glx(const opengl_context_glx&) = delete;
    opengl_context_glx& operator=(const opengl_context_glx&) = delete;

    bool push_current() override;
    bool pop_current() override;
    void* native_handle() const override { return m_context; }
    void done_current() override;
    bool create(opengl_context* share) override;
    bool is_valid() const override { return m_valid; }
    bool is_current() const override;

    // The visual a window must be made with for create_for_window (double-buffered RGBA,
    // 8 depth bits); 0 when the screen offers none. `display` is a Display*.
    static unsigned long choose_window_visual(void* display, int screen);
    // Makes the context on `window` (made with choose_window_visual's visual), makes it
    // current and initialises GLEW. Returns is_valid(); throws AESDK_OpenGL_Fault when no
    // context can be made. The window and the connection stay the caller's.
    bool create_for_window(void* display, std::uintptr_t window);
    void swap_buffers();
    // Makes this context current on the calling thread without saving anything.
    bool make_current();

    void* display() const { return m_display; }
    std::uintptr_t drawable() const { return m_drawable; }
    std::size_t saved_depth() const { return m_stack.size(); }

private:
    void destroy();

    std::vector<opengl_context_egl::saved_current> m_stack;
    void* m_display = nullptr;       // Display*
    bool m_owns_display = false;     // create() opened it
    std::uintptr_t m_drawable = 0;   // the window, or create()'s pbuffer
    std::uintptr_t m_pbuffer = 0;
    void* m_context = nullptr;       // GLXContext
    bool m_valid = false;
};

// A new, empty hidden context; nothing is made on the GPU before create().
std::unique_ptr<opengl_context> make_opengl_context();

// Reads GL_VERSION of the current context on every call; GLSL_UNKNOWN without one.
glsl_version detect_glsl_version();
glsl_version get_glsl_version();
// The value's name ("GLSL_4_50"), or "" outside the enumeration.
const char* glsl_version_name(int value);
// "120" for variant 1, "330" for variant 2, "none" otherwise.
const char* shader_version_name(int variant);
// The OpenGL token name of a texture format value, or "Unknown".
const char* gl_format_name(unsigned int value);

// Maps a GL_VERSION text to its GLSL level (no GL call).
glsl_version glsl_version_from_text(const char* version_text);

} // namespace fenk::gl
