// Test main shared by every test binary: each process gets its own XDG_DATA_HOME below a
// fresh temporary folder, so no test touches a real home or another test's files.
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>

#include "host/sanitizer_pin.h"
#include "tests/support/test_support.h"

namespace {

// The driver's threads (llvmpipe's rasterizer and compute workers, the shader cache's writers)
// live as long as the EGL display they serve, which the process otherwise keeps to its end.
// Terminating the display once the tests are done joins them, so LeakSanitizer's exit check
// finds the main thread alone; the driver itself stays loaded (huevane::pin_gl_driver).
// Reached through dlsym: most test binaries do not link EGL, and a process that never loaded
// the vendor library has nothing to end.
void end_gl_work() {
    void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
    void* vendor = dlopen("libEGL_mesa.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (egl == nullptr || vendor == nullptr) {
        return;
    }
    using get_proc_fn = void* (*)(const char*);
    using get_display_fn = void* (*)(unsigned, void*, const intptr_t*);
    using display_fn = unsigned (*)(void*);
    using release_fn = unsigned (*)();
    auto get_proc = reinterpret_cast<get_proc_fn>(dlsym(egl, "eglGetProcAddress"));
    auto terminate = reinterpret_cast<display_fn>(dlsym(egl, "eglTerminate"));
    auto release_thread = reinterpret_cast<release_fn>(dlsym(egl, "eglReleaseThread"));
    if (get_proc == nullptr || terminate == nullptr || release_thread == nullptr) {
        return;
    }
    auto get_display = reinterpret_cast<get_display_fn>(get_proc("eglGetPlatformDisplayEXT"));
    if (get_display == nullptr) {
        return;
    }
    constexpr unsigned k_platform_surfaceless = 0x31DD;  // EGL_PLATFORM_SURFACELESS_MESA
    // The display gl/opengl_context.cpp made: EGL hands out one per platform and native display.
    void* display = get_display(k_platform_surfaceless, nullptr, nullptr);
    release_thread();  // the main thread's current context, of every API
    if (display != nullptr) {
        terminate(display);
    }
    release_thread();
}

} // namespace

int main(int argc, char** argv) {
    huevane::pin_gl_driver(huevane::gl_pin::when_linked);
    const auto& root = huevane::test::temp_root();
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    std::filesystem::create_directories(root / "xdg");
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    end_gl_work();
    if (!std::getenv("HUEVANE_KEEP_TEST_TMP")) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}
