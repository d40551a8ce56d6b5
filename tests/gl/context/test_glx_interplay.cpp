// A thread whose current context is a GLX one (a window's) gets it back after a hidden
// context was pushed and popped. Needs an X display; skipped without one.
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <EGL/egl.h>
#include <GL/glx.h>

#include <cstdlib>

#include "gl/opengl_context.h"

using namespace fenk::gl;

namespace {

// Owns a GLX context made current on a 4x4 pbuffer. The destructor first releases the thread's
// current context, then destroys the context and the pbuffer, skipping any that make never set,
// and finally closes the display.
struct glx_setup {
    Display* display = nullptr;
    GLXContext context = nullptr;
    GLXPbuffer pbuffer = 0;

    // Fails without a display, without a pbuffer-capable RGBA config, or when the context cannot
    // be made or made current. The pbuffer and the context both come from the first config, and
    // the list is freed once both exist.
    bool make() {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return false;
        }
        const int attribs[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attribs, &count);
        if (configs == nullptr || count < 1) {
            return false;
        }
        const int pbuffer_attribs[] = {GLX_PBUFFER_WIDTH, 4, GLX_PBUFFER_HEIGHT, 4, None};
        pbuffer = glXCreatePbuffer(display, configs[0], pbuffer_attribs);
        context = glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
        XFree(configs);
        return context != nullptr && glXMakeContextCurrent(display, pbuffer, pbuffer, context) == True;
    }
    ~glx_setup() {
        if (display != nullptr) {
            glXMakeContextCurrent(display, None, None, nullptr);
            if (context != nullptr) {
                glXDestroyContext(display, context);
            }
            if (pbuffer != 0) {
                glXDestroyPbuffer(display, pbuffer);
            }
            XCloseDisplay(display);
        }
    }
};

// Binds desktop OpenGL first, because eglGetCurrentContext answers only for the thread's bound
// API.
EGLContext current_egl() {
    eglBindAPI(EGL_OPENGL_API);
    return eglGetCurrentContext();
}

} // namespace

TEST(GlxInterplay, PushPopRestoresTheGlxContext) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    auto hidden = make_opengl_context();
    ASSERT_TRUE(hidden->create(nullptr));
    // The hidden context is released, so the GLX context made next is the one the push must save
    // and restore.
    hidden->done_current();

    glx_setup glx;
    ASSERT_TRUE(glx.make());
    ASSERT_EQ(glXGetCurrentContext(), glx.context);

    EXPECT_TRUE(hidden->push_current());
    EXPECT_TRUE(hidden->is_current());
    // While the hidden EGL context is pushed, GLX reports no current context.
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    EXPECT_EQ(detect_glsl_version(), GLSL_4_50);
    hidden->pop_current();
    // After the pop no EGL context is current, and GLX has its context and its drawable back.
    EXPECT_EQ(current_egl(), EGL_NO_CONTEXT);
    EXPECT_EQ(glXGetCurrentContext(), glx.context);
    EXPECT_EQ(glXGetCurrentDrawable(), glx.pbuffer);
    EXPECT_NE(detect_glsl_version(), GLSL_UNKNOWN);

    // Nested: GLX, then the hidden context twice, back to GLX.
    hidden->push_current();
    // Only the outer push saves GLX. The inner pop must leave the hidden context current, and only
    // the outer pop returns to GLX.
    hidden->push_current();
    hidden->pop_current();
    EXPECT_TRUE(hidden->is_current());
    hidden->pop_current();
    EXPECT_EQ(glXGetCurrentContext(), glx.context);
}
