// Test main shared by every test binary: each process gets its own XDG_DATA_HOME below a
// fresh temporary folder, so no test touches a real home or another test's files.
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

// Mesa unloads its driver when the last display using it is terminated; LeakSanitizer's exit
// scan then walks thread-local blocks of the unloaded module (its tracer crashes), and leaks
// the driver keeps lose the module name the suppressions match. Binaries that link a GL
// library keep the driver loaded for the whole process.
void keep_gl_driver_loaded() {
    const bool links_gl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr ||
                          dlopen("libGL.so.1", RTLD_NOW | RTLD_NOLOAD) != nullptr ||
                          dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_NOLOAD) != nullptr;
    if (!links_gl) {
        return;
    }
    if (dlopen("swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE) == nullptr) {
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    }
}

} // namespace

int main(int argc, char** argv) {
    keep_gl_driver_loaded();
    const auto& root = huevane::test::temp_root();
    ::setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
    std::filesystem::create_directories(root / "xdg");
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (!std::getenv("HUEVANE_KEEP_TEST_TMP")) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}
