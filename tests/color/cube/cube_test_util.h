#pragma once
// Shared helpers of the .cube tests: a debug-level file logger whose text tests can read.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/log.h"
#include "tests/support/test_support.h"

namespace cube_test {

inline std::filesystem::path log_path() {
    return huevane::test::temp_root() / "cube-test.log";
}

inline std::string log_text() {
    fenk::core::utils::get_logger()->flush();
    return huevane::test::read_text(log_path());
}

class CubeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fenk::core::utils::setup_logger(log_path().string(), 1, false);
        m_dir = huevane::test::make_temp_dir("cube");
    }

    std::string file(const std::string& name, const std::string& text) const {
        const auto p = m_dir / name;
        huevane::test::write_text(p, text);
        return p.string();
    }

    std::filesystem::path m_dir;
};

} // namespace cube_test
