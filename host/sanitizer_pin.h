#pragma once
// Sanitizer builds keep the GL driver loaded for the whole process. Mesa unloads its driver
// when the last display using it goes (the editor's window, the filter's context, a test's
// context) and loads it again for the next one; the leak check at exit could then no longer
// name the module of what the driver keeps, and its suppressions match the driver by module.
// The driver is loaded once, before anything draws, from the folder Mesa itself searches:
// LIBGL_DRIVERS_PATH, else "dri" beside the GL library the process links. Nothing is
// initialised here: a display made this early would keep its rasterizer threads to the end.

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(leak_sanitizer)
#define HUEVANE_SANITIZER_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HUEVANE_SANITIZER_BUILD 1
#endif

#ifdef HUEVANE_SANITIZER_BUILD
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <sstream>
#include <string>
#endif

namespace huevane {

enum class gl_pin { when_linked, always };

#ifdef HUEVANE_SANITIZER_BUILD

namespace detail {

// Folders to look for the driver in, in Mesa's order.
inline std::string driver_folders(void* gl_library) {
    std::string folders;
    if (const char* env = std::getenv("LIBGL_DRIVERS_PATH"); env != nullptr && env[0] != '\0') folders = env;
    // Beside the GL library, or, before one is loaded, beside the C library: loading a GL
    // library only to ask where it lies would add its thread-local blocks to every thread.
    void* beside = gl_library != nullptr ? gl_library : dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    char origin[PATH_MAX] = {};
    if (beside != nullptr && dlinfo(beside, RTLD_DI_ORIGIN, origin) == 0) {
        if (!folders.empty()) folders += ':';
        folders += std::string(origin) + "/dri";
    }
    return folders;
}

} // namespace detail

// With gl_pin::when_linked a process that links no GL library (most test binaries) is left
// alone; the host pins always, since the plug-in it loads later brings GL in.
inline void pin_gl_driver(gl_pin when) {
    void* gl = nullptr;
    for (const char* name : {"libEGL.so.1", "libGL.so.1", "libOpenGL.so.0"}) {
        if ((gl = dlopen(name, RTLD_NOW | RTLD_NOLOAD)) != nullptr) break;
    }
    if (gl == nullptr && when == gl_pin::when_linked) return;
    std::istringstream folders(detail::driver_folders(gl));
    for (std::string folder; std::getline(folders, folder, ':');) {
        // llvmpipe's driver; Mesa's other names for it are links to the same file.
        if (!folder.empty() && dlopen((folder + "/swrast_dri.so").c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) != nullptr)
            return;
    }
}

#else

inline void pin_gl_driver(gl_pin) {}

#endif

} // namespace huevane
