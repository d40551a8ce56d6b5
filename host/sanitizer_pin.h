#pragma once
// Sanitizer builds keep the GL driver loaded for the whole process. Mesa unloads its driver
// when the last display using it goes (the editor's window, the filter's context, a test's
// context) and loads it again for the next one; the leak check at exit then walks the
// thread-local blocks of the unloaded module, and its tracer crashes. The driver is found by
// bringing up EGL's surfaceless display once, so Mesa itself picks the file by its own search
// rules, and every module that brought in is marked never to unload; the display is then
// ended again, joining the driver's threads.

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
#include <link.h>

#include <cstdint>
#include <set>
#include <string>
#endif

namespace huevane {

enum class gl_pin { when_linked, always };

#ifdef HUEVANE_SANITIZER_BUILD

namespace detail {

inline std::set<std::string> loaded_modules() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
                static_cast<std::set<std::string>*>(out)->insert(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

} // namespace detail

// With gl_pin::when_linked a process that links no GL library (most test binaries) is left
// alone; the host loads EGL itself, since the plug-in it loads later brings it in.
inline void pin_gl_driver(gl_pin when) {
    const bool linked = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr ||
                        dlopen("libGL.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr ||
                        dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr;
    if (!linked && when == gl_pin::when_linked) return;
    const auto before = detail::loaded_modules();
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (egl == nullptr) return;
    using get_proc_fn = void* (*)(const char*);
    using get_display_fn = void* (*)(unsigned, void*, const std::intptr_t*);
    using initialize_fn = unsigned (*)(void*, int*, int*);
    using display_fn = unsigned (*)(void*);
    using release_fn = unsigned (*)();
    auto get_proc = reinterpret_cast<get_proc_fn>(dlsym(egl, "eglGetProcAddress"));
    auto initialize = reinterpret_cast<initialize_fn>(dlsym(egl, "eglInitialize"));
    auto terminate = reinterpret_cast<display_fn>(dlsym(egl, "eglTerminate"));
    auto release_thread = reinterpret_cast<release_fn>(dlsym(egl, "eglReleaseThread"));
    if (get_proc == nullptr || initialize == nullptr || terminate == nullptr || release_thread == nullptr) return;
    auto get_display = reinterpret_cast<get_display_fn>(get_proc("eglGetPlatformDisplayEXT"));
    if (get_display == nullptr) return;
    constexpr unsigned k_platform_surfaceless = 0x31DD;  // EGL_PLATFORM_SURFACELESS_MESA
    void* display = get_display(k_platform_surfaceless, nullptr, nullptr);
    if (display == nullptr) return;
    int major = 0, minor = 0;
    if (initialize(display, &major, &minor) != 0) {
        for (const auto& name : detail::loaded_modules())
            if (before.count(name) == 0) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        terminate(display);
    }
    release_thread();
}

#else

inline void pin_gl_driver(gl_pin) {}

#endif

} // namespace huevane
