// The window-system side of "which context is current": kept apart so that the X11
// headers GLX pulls in stay out of the rest of the render system.
#include <EGL/egl.h>
#include <GL/glx.h>

#include "system/gl_context_state.h"

namespace fenk::system {

void* current_native_gl_context() {
    // eglGetCurrentContext answers for the thread's bound client API, which starts as
    // OpenGL ES; ask for desktop GL and put the thread's choice back afterwards.
    const EGLenum api = eglQueryAPI();
    if (api != EGL_OPENGL_API) {
        eglBindAPI(EGL_OPENGL_API);
    }
    EGLContext egl = eglGetCurrentContext();
    if (api != EGL_OPENGL_API && api != EGL_NONE) {
        eglBindAPI(api);
    }
    if (egl != EGL_NO_CONTEXT) {
        return egl;
    }
    return glXGetCurrentContext();
}

} // namespace fenk::system
