// Test main shared by every test binary: each process gets its own XDG_DATA_HOME below a
// fresh temporary folder, so no test touches a real home or another test's files, and the
// sanitizers' options the tests are meant to run with.
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>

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

// The sanitizers' options of every test, whoever runs it: the test command, ctest by hand, or
// the binary alone. The runtimes read these at start; the same texts go into the environment
// for the programs a test starts (the host, the plug-in's helpers, the probes), ahead of what
// the environment held, so a person's own setting of an option still wins.
//   intercept_tls_get_addr=0: this runtime takes a dynamic TLS block that lands 16 bytes past
//   a page for an old glibc's, reads its own chunk header before it as that block's range, and
//   the leak check at exit crashes scanning it ("Tracer caught signal 11") after a passing
//   test. The blocks are heap chunks reachable from the thread's descriptor, so the check
//   still sees them.
//   suppressions: what the libraries keep for the life of the process (tests/lsan.supp).
constexpr const char* k_asan_options = "detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0";
constexpr const char* k_lsan_options = "suppressions=" HUEVANE_LSAN_SUPPRESSIONS ":print_suppressions=0";
constexpr const char* k_ubsan_options = "print_stacktrace=1:halt_on_error=1";
constexpr const char* k_tsan_options = "suppressions=" HUEVANE_TSAN_SUPPRESSIONS;

void pass_sanitizer_options() {
    const std::pair<const char*, const char*> options[] = {
        {"ASAN_OPTIONS", k_asan_options},
        {"LSAN_OPTIONS", k_lsan_options},
        {"UBSAN_OPTIONS", k_ubsan_options},
        {"TSAN_OPTIONS", k_tsan_options},
    };
    for (const auto& [name, ours] : options) {
        std::string value = ours;
        if (const char* theirs = std::getenv(name); theirs != nullptr && *theirs != '\0') {
            value.append(":").append(theirs);
        }
        ::setenv(name, value.c_str(), 1);
    }
    // GTK's accessibility bridge (in the file dialog's helper) keeps two strings to the end of
    // the process, made by g_malloc under frames the leak check's fast unwinder cannot walk:
    // their stack is g_malloc alone, which no suppression can name without hiding every leak
    // of ours made through g_malloc. The tests need no accessibility bus.
    ::setenv("NO_AT_BRIDGE", "1", 0);
}

} // namespace

// Read by the sanitizer runtimes before main; the executable exports them for the runtime's
// weak references.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() { return k_asan_options; }
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() { return k_lsan_options; }
extern "C" __attribute__((visibility("default"))) const char* __ubsan_default_options() { return k_ubsan_options; }
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() { return k_tsan_options; }

int main(int argc, char** argv) {
    pass_sanitizer_options();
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
