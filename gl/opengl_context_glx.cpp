/*
 * Creates and drives a GLX rendering context, either on a caller's X window or hidden on an 8x8
 * pbuffer over a display connection it opens itself. Both create paths first call destroy, pick a
 * framebuffer configuration, release any EGL context on the thread, make the new context current
 * and then load GL entry points through GLEW, whose result becomes m_valid. Making current,
 * push/pop and swapping need a successful create first. push_current records the thread's previous
 * context in m_stack, and pop_current brings it back through the detail helpers that the EGL class
 * shares.
 */
#include "gl/opengl_context.h"

#include <GL/glew.h>
// After glew.h: glx.h pulls in gl.h, which glew.h replaces.
#include <GL/glx.h>

#include "core/log.h"
#include "gl/opengl_context_detail.h"

namespace fenk::gl {

namespace {

// Casts the untyped display handle used by the public calls back to Xlib's type.
Display* as_display(void* d) { return static_cast<Display*>(d); }

// Double-buffered RGBA, 8 depth bits, no alpha or stencil asked for.
constexpr int k_window_attribs[] = {
    GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
    GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR, GLX_DOUBLEBUFFER, True, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
    GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 8, None,
};

// A pbuffer is never shown on screen, so unlike the window list this asks for no double buffering
// and no X visual.
constexpr int k_pbuffer_attribs[] = {
    GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8,
    GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 8, None,
};

// glewInit needs a current context, so both create paths call this only after
// glXMakeContextCurrent has succeeded; its result becomes m_valid.
bool load_entry_points() {
    const GLenum err = glewInit();
    if (err != GLEW_OK) {
        core::utils::get_logger()->error("glewInit failed under GLX: {}",
                                         reinterpret_cast<const char*>(glewGetErrorString(err)));
        return false;
    }
    core::utils::get_logger()->debug("GLX context: {} on {}", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
                                     reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    return true;
}

} // namespace

// Releases the context, the pbuffer and an owned display through the same path that re-creation
// uses.
opengl_context_glx::~opengl_context_glx() { destroy(); }

// Each handle is checked and then cleared, so a second call, or a call on an object that threw
// halfway through creation, only frees what is still held.
void opengl_context_glx::destroy() {
    Display* d = as_display(m_display);
    if (m_context != nullptr) {
        // Only this context is released from the thread; another one that is current stays so.
        if (is_current()) {
            glXMakeContextCurrent(d, None, None, nullptr);
        }
        glXDestroyContext(d, static_cast<GLXContext>(m_context));
        m_context = nullptr;
    }
    // The pbuffer is destroyed after the context that may have been drawing to it.
    if (m_pbuffer != 0) {
        glXDestroyPbuffer(d, static_cast<GLXPbuffer>(m_pbuffer));
        m_pbuffer = 0;
    }
    // Only the display opened by create() is closed; a display passed to create_for_window stays
    // open for its caller.
    if (m_owns_display && d != nullptr) {
        XCloseDisplay(d);
    }
    m_display = nullptr;
    m_owns_display = false;
    m_drawable = 0;
    m_valid = false;
}

// Returns the X visual ID a caller should create its window with, so that create_for_window can
// later find a matching configuration; 0 when the server offers none.
unsigned long opengl_context_glx::choose_window_visual(void* display, int screen) {
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(as_display(display), screen, k_window_attribs, &count);
    if (configs == nullptr) {
        return 0;
    }
    unsigned long visual = 0;
    for (int i = 0; i < count && visual == 0; ++i) {
        int id = 0;
        // A 24-bit visual first: the window then matches the root's depth on every server.
        if (glXGetFBConfigAttrib(as_display(display), configs[i], GLX_VISUAL_ID, &id) == Success && id != 0) {
            XVisualInfo* vi = glXGetVisualFromFBConfig(as_display(display), configs[i]);
            if (vi != nullptr) {
                if (vi->depth == 24) {
                    visual = static_cast<unsigned long>(id);
                }
                XFree(vi);
            }
        }
    }
    // When no configuration has a 24-bit visual, the first one is taken; its ID may still be 0 if
    // the attribute query fails.
    if (visual == 0 && count > 0) {
        int id = 0;
        glXGetFBConfigAttrib(as_display(display), configs[0], GLX_VISUAL_ID, &id);
        visual = static_cast<unsigned long>(id);
    }
    XFree(configs);
    return visual;
}

// GLX needs the context's configuration to match the window's drawable, so the window's own visual
// ID is looked up among the configurations for the window's screen rather than choosing a new one.
bool opengl_context_glx::create_for_window(void* display, std::uintptr_t window) {
    auto log = core::utils::get_logger();
    Display* d = as_display(display);
    if (d == nullptr || window == 0) {
        log->error("GLX: no window to make a context on");
        throw AESDK_OpenGL_Fault{1};
    }
    // Any earlier context is dropped before the window is checked, so a failing call still leaves
    // this object empty.
    destroy();
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(d, static_cast<Window>(window), &attrs) == 0) {
        log->error("GLX: the window cannot be queried");
        throw AESDK_OpenGL_Fault{1};
    }
    const unsigned long visual = XVisualIDFromVisual(attrs.visual);
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(d, XScreenNumberOfScreen(attrs.screen), k_window_attribs, &count);
    GLXFBConfig chosen = nullptr;
    for (int i = 0; configs != nullptr && i < count; ++i) {
        int id = 0;
        if (glXGetFBConfigAttrib(d, configs[i], GLX_VISUAL_ID, &id) == Success &&
            static_cast<unsigned long>(id) == visual) {
            chosen = configs[i];
            break;
        }
    }
    if (configs != nullptr) {
        XFree(configs);
    }
    if (chosen == nullptr) {
        log->error("GLX: no double-buffered RGBA configuration for the window's visual 0x{:x}", visual);
        throw AESDK_OpenGL_Fault{1};
    }
    // A legacy context: the driver's highest compatibility version.
    GLXContext ctx = glXCreateNewContext(d, chosen, GLX_RGBA_TYPE, nullptr, True);
    if (ctx == nullptr) {
        log->error("GLX: glXCreateNewContext failed");
        throw AESDK_OpenGL_Fault{1};
    }
    // The handles are stored before the make-current attempt, so if that throws, the destructor's
    // destroy still frees the new context.
    m_display = d;
    m_context = ctx;
    m_drawable = window;
    // Per the one-current-context rule, the thread's EGL context is released before GLX takes
    // over.
    detail::release_egl_if_current();
    if (glXMakeContextCurrent(d, static_cast<GLXDrawable>(window), static_cast<GLXDrawable>(window), ctx) != True) {
        log->error("GLX: glXMakeContextCurrent failed");
        throw AESDK_OpenGL_Fault{1};
    }
    m_valid = load_entry_points();
    return m_valid;
}

// Opens its own display and draws to an 8x8 pbuffer that is never shown. Objects are shared only
// when share is another GLX context; any other kind of context, or null, gives an unshared
// context.
bool opengl_context_glx::create(opengl_context* share) {
    auto log = core::utils::get_logger();
    destroy();
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        log->error("GLX: no X display");
        throw AESDK_OpenGL_Fault{1};
    }
    m_display = d;
    // Marks the display as ours, so destroy closes it.
    m_owns_display = true;
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(d, DefaultScreen(d), k_pbuffer_attribs, &count);
    if (configs == nullptr || count < 1) {
        log->error("GLX: no pbuffer configuration");
        throw AESDK_OpenGL_Fault{1};
    }
    const int size[] = {GLX_PBUFFER_WIDTH, 8, GLX_PBUFFER_HEIGHT, 8, None};
    const GLXPbuffer pbuffer = glXCreatePbuffer(d, configs[0], size);
    GLXContext shared = nullptr;
    if (auto* other = dynamic_cast<opengl_context_glx*>(share); other != nullptr) {
        shared = static_cast<GLXContext>(other->native_handle());
    }
    GLXContext ctx = glXCreateNewContext(d, configs[0], GLX_RGBA_TYPE, shared, True);
    XFree(configs);
    // The pbuffer is stored before the check, so destroy still frees it when only the context
    // failed.
    m_pbuffer = pbuffer;
    m_drawable = pbuffer;
    if (pbuffer == 0 || ctx == nullptr) {
        log->error("GLX: the hidden context cannot be made");
        throw AESDK_OpenGL_Fault{1};
    }
    m_context = ctx;
    detail::release_egl_if_current();
    if (glXMakeContextCurrent(d, pbuffer, pbuffer, ctx) != True) {
        log->error("GLX: glXMakeContextCurrent failed");
        throw AESDK_OpenGL_Fault{1};
    }
    m_valid = load_entry_points();
    return m_valid;
}

// The thread's current context is saved even when there is nothing to make current, so every push
// still pairs with exactly one pop.
bool opengl_context_glx::push_current() {
    m_stack.push_back(detail::current_of_thread());
    if (m_context == nullptr) {
        return false;
    }
    detail::release_egl_if_current();
    return glXMakeContextCurrent(as_display(m_display), static_cast<GLXDrawable>(m_drawable),
                                 static_cast<GLXDrawable>(m_drawable), static_cast<GLXContext>(m_context)) == True;
}

// Restores the context saved by the latest push, which may be an EGL context or none at all.
bool opengl_context_glx::pop_current() {
    if (m_stack.empty()) {
        core::utils::get_logger()->error("pop_current without push_current");
        return false;
    }
    const auto s = m_stack.back();
    m_stack.pop_back();
    return detail::restore_current(s);
}

// Releases whatever GLX context the thread has, whichever object made it.
void opengl_context_glx::done_current() {
    if (Display* d = glXGetCurrentDisplay(); d != nullptr) {
        glXMakeContextCurrent(d, None, None, nullptr);
    }
}

bool opengl_context_glx::is_current() const {
    return m_context != nullptr && glXGetCurrentContext() == static_cast<GLXContext>(m_context);
}

// Returns at once if this context is already current, so EGL is not released and GLX is not called
// again.
bool opengl_context_glx::make_current() {
    if (m_context == nullptr) {
        return false;
    }
    if (is_current()) {
        return true;
    }
    detail::release_egl_if_current();
    return glXMakeContextCurrent(as_display(m_display), static_cast<GLXDrawable>(m_drawable),
                                 static_cast<GLXDrawable>(m_drawable), static_cast<GLXContext>(m_context)) == True;
}

// Does nothing before a successful create, when there is no display or drawable yet.
void opengl_context_glx::swap_buffers() {
    if (m_display != nullptr && m_drawable != 0) {
        glXSwapBuffers(as_display(m_display), static_cast<GLXDrawable>(m_drawable));
    }
}

} // namespace fenk::gl
