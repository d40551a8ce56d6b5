// Test main shared by every test binary: each process gets its own XDG_DATA_HOME below a
// fresh temporary folder, so no test touches a real home or another test's files.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

int main(int argc, char** argv) {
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
