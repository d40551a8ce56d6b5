#pragma once
// What the EGL and GLX context classes share: the thread's current context across both APIs,
// saved and brought back. Internal to the gl library.
#include "gl/opengl_context.h"

namespace fenk::gl::detail {

using saved_current = opengl_context_egl::saved_current;

// The EGL or GLX context current on the calling thread, or none.
saved_current current_of_thread();
bool same_as_current(const saved_current& s);
// A thread has one current context across window APIs: the other API's one is released
// before a context is made current.
void release_glx_if_current();
void release_egl_if_current();
// Makes `s` current again (nothing is called when it still is); none releases both APIs.
bool restore_current(const saved_current& s);
// glewInit on the current context; GLX's "no GLX display" under EGL counts as success.
bool glew_init_ok();

} // namespace fenk::gl::detail
