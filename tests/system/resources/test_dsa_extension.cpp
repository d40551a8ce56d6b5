// Below OpenGL 4.5 direct state access is taken from GL_ARB_direct_state_access.
#include <GL/glew.h>

#include <vector>

#include <gtest/gtest.h>

#include "system/gl_context_state.h"
#include "system/resource_system.h"
#include "tests/system/common/gl_readback.h"
#include "tests/system/common/system_test_util.h"

namespace fs = fenk::system;

// This context reports OpenGL 4.3, so direct state access is enabled through the extension. The
// 2x2 upload and read-back then check that the extension path stores the texels.
TEST(SystemDsaExtension, DetectedFromTheExtensionList) {
    huevane::test::log_capture log;
    auto ctx = huevane::test::make_current_context();
    ASSERT_TRUE(ctx);
    const auto state = fs::current_gl_context();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->gl_major, 4);
    EXPECT_EQ(state->gl_minor, 3);
    EXPECT_TRUE(state->dsa_supported);
    EXPECT_EQ(log.count("OpenGL 4.3 detected - DSA optimizations enabled (GL_ARB_direct_state_access)"), 1u);

    fs::resource_system resources;
    const std::vector<std::uint8_t> texels(16, 0x5A);
    fs::texture_desc d;
    d.width = d.height = 2;
    d.data = texels.data();
    d.data_size = texels.size();
    const auto h = resources.new_texture(d);
    EXPECT_EQ(huevane::test::read_rgba8(resources.gl_texture_id(h), 2, 2), texels);
}
