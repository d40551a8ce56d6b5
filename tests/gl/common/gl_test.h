#pragma once
// Shared pieces of the OpenGL tests: a fixture with a hidden context current, and a log
// capture through the process logger.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <array>
#include <memory>
#include <string>

#include "core/log.h"
#include "gl/opengl_context.h"
#include "tests/support/test_support.h"

namespace huevane::test {

class gl_test : public ::testing::Test {
protected:
    void SetUp() override {
        m_context = fenk::gl::make_opengl_context();
        ASSERT_TRUE(m_context->create(nullptr));
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        m_context.reset();
    }

    static GLint get_int(GLenum what) {
        GLint v = 0;
        glGetIntegerv(what, &v);
        return v;
    }
    static std::array<GLint, 4> viewport() {
        std::array<GLint, 4> v{};
        glGetIntegerv(GL_VIEWPORT, v.data());
        return v;
    }

    std::unique_ptr<fenk::gl::opengl_context> m_context;
};

// Installs the process logger at trace level into a file (once per process) and reads
// back what was written so far.
class log_capture {
public:
    log_capture() : m_path((temp_root() / "gl_test.log").string()) {
        fenk::core::utils::setup_logger(m_path, 2, false);
    }
    std::string text() const {
        fenk::core::utils::get_logger()->flush();
        return read_text(m_path);
    }
    bool contains(const std::string& line) const { return text().find(line) != std::string::npos; }

private:
    std::string m_path;
};

} // namespace huevane::test
