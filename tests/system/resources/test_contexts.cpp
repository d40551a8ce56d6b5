// GL names belong to the context that made them: other contexts never use or delete them.
#include <GL/glew.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "system/gl_context_state.h"
#include "system/render_pass.h"
#include "system/resource_system.h"
#include "tests/system/common/gl_readback.h"
#include "tests/system/common/system_test_util.h"

namespace fs = fenk::system;
using huevane::test::make_current_context;
using huevane::test::read_rgba8;

namespace {

// Builds a 2x2 nearest-filtered texture description with optional texels, labelled so log lines
// can be matched.
fs::texture_desc small_desc(const void* data = nullptr, std::uint64_t size = 0) {
    fs::texture_desc d;
    d.width = 2;
    d.height = 2;
    d.min_filter = d.mag_filter = fs::filter_nearest;
    d.data = data;
    d.data_size = size;
    d.label = "ctx texture";
    return d;
}

// Makes textures in the current context until one has the given name (names count up
// from 1 in a fresh context), so a wrong delete of that number would be visible.
std::vector<GLuint> occupy_name(GLuint name) {
    std::vector<GLuint> made;
    // The cap of 64 ends the loop even if the context hands out names that are not consecutive.
    for (int i = 0; i < 64; ++i) {
        GLuint n = 0;
        glGenTextures(1, &n);
        // Binding turns the generated name into a real texture object, so glIsTexture reports it.
        glBindTexture(GL_TEXTURE_2D, n);
        made.push_back(n);
        if (n >= name) {
            break;
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return made;
}

} // namespace

// With no context current, both creation calls return 0 and each writes exactly one log line
// naming the label.
TEST(SystemContexts, NoCurrentContextIsRefusedWithALogLine) {
    huevane::test::log_capture log;
    fs::resource_system resources;
    EXPECT_EQ(fs::current_gl_context(), nullptr);
    EXPECT_EQ(resources.new_texture(small_desc()), 0u);
    EXPECT_EQ(log.count("resource_system::new_texture: no current OpenGL context (label='ctx texture')"), 1u);
    fs::shader_desc desc;
    fs::shader_request request;
    request.label = "nothing current";
    request.desc = &desc;
    EXPECT_EQ(resources.new_shader(request), 0u);
    EXPECT_EQ(log.count("no current OpenGL context for 'nothing current'"), 1u);
}

TEST(SystemContexts, EachContextReportsItsDirectStateAccess) {
    huevane::test::log_capture log;
    auto a = make_current_context();
    ASSERT_TRUE(a);
    const auto state = fs::current_gl_context();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->dsa_supported);
    EXPECT_EQ(log.count("OpenGL 4.5 detected - DSA optimizations enabled (core)"), 1u);
    // A second look-up in the same context returns the same state object.
    EXPECT_EQ(fs::current_gl_context(), state) << "one state per context";
    auto b = make_current_context();
    // The second context gets its own state with a different serial, and the DSA line is logged
    // again for it.
    EXPECT_NE(fs::current_gl_context()->serial, state->serial);
    EXPECT_EQ(log.count("DSA optimizations enabled"), 2u);
}

TEST(SystemContexts, TexturesOfAnotherContextAreNotReadyAndTheirReleaseWaitsForTheirOwner) {
    fs::resource_system resources;
    auto a = make_current_context();
    ASSERT_TRUE(a);
    const fs::resource_handle h = resources.new_texture(small_desc());
    const GLuint a_name = resources.gl_texture_id(h);
    ASSERT_NE(a_name, 0u);

    auto b = make_current_context();  // now current
    ASSERT_TRUE(b);
    // Seen from B, the slot still exists, but it is not ready and has no GL name there, because
    // its storage belongs to A.
    EXPECT_TRUE(resources.texture_exists(h));
    EXPECT_FALSE(resources.is_texture_ready(h));
    EXPECT_EQ(resources.gl_texture_id(h), 0u);
    // Makes B own a texture with the same number as A's, so a delete sent to the wrong context
    // would show.
    const auto b_names = occupy_name(a_name);
    ASSERT_NE(std::find(b_names.begin(), b_names.end(), a_name), b_names.end());

    // The slot is freed at once, but deleting A's GL name waits until A is current.
    resources.release_texture(h);
    EXPECT_FALSE(resources.texture_exists(h));
    EXPECT_EQ(glIsTexture(a_name), GL_TRUE) << "B's texture of the same number must survive";

    ASSERT_TRUE(a->push_current());
    // Looking up the state while A is current runs the deletes queued for A.
    fs::current_gl_context();  // A's next use deletes what was queued for it
    EXPECT_EQ(glIsTexture(a_name), GL_FALSE);
    a->pop_current();
    // Back in B, its same-numbered texture is still alive.
    EXPECT_EQ(glIsTexture(a_name), GL_TRUE);
}

TEST(SystemContexts, UpdatingFromAnotherContextMakesNewStorageThere) {
    fs::resource_system resources;
    auto a = make_current_context();
    const std::vector<std::uint8_t> first(16, 0x11);
    const fs::resource_handle h = resources.new_texture(small_desc(first.data(), first.size()));
    const auto old_names = resources.texture_slot(h)->gl_ids;

    auto b = make_current_context();
    const std::vector<std::uint8_t> second(16, 0x77);
    // The update from B cannot reuse A's names, so it makes new storage in B, uploads the texels
    // there and moves ownership to B's serial.
    ASSERT_EQ(resources.update_texture(h, small_desc(second.data(), second.size())), h);
    EXPECT_TRUE(resources.is_texture_ready(h));
    EXPECT_EQ(read_rgba8(resources.gl_texture_id(h), 2, 2), second);
    EXPECT_EQ(resources.texture_slot(h)->owner_context, fs::current_gl_context_serial());

    ASSERT_TRUE(a->push_current());
    // Once A is current again the slot belongs to B, so it is not ready here, and A's old names
    // have been deleted.
    EXPECT_FALSE(resources.is_texture_ready(h));
    EXPECT_EQ(glIsTexture(old_names[0]), GL_FALSE);
    EXPECT_EQ(glIsTexture(old_names[1]), GL_FALSE);
    a->pop_current();
}

TEST(SystemContexts, ANewContextWithARecycledHandleGetsAFreshState) {
    huevane::test::log_capture log;
    fs::resource_system resources;
    auto a = make_current_context();
    void* a_native = a->native_handle();
    const std::uint64_t a_serial = fs::current_gl_context_serial();
    fs::init_backend();
    const fs::resource_handle h = resources.new_texture(small_desc());
    const GLuint a_name = resources.gl_texture_id(h);
    // A is destroyed without the render system being told, so its state stays known.
    a.reset();  // destroyed without telling the render system

    auto b = make_current_context();
    ASSERT_TRUE(b);
    // Records whether the new context happened to get the dead one's native handle. The checks
    // below must hold either way.
    RecordProperty("native_handle_reused", b->native_handle() == a_native ? "yes" : "no");
    const auto state = fs::current_gl_context();
    EXPECT_NE(state->serial, a_serial);
    EXPECT_FALSE(state->pools_made) << "the dead context's pools must not be reused";
    EXPECT_FALSE(resources.is_texture_ready(h));
    const auto b_names = occupy_name(a_name);
    // The slot's owner is the dead context, so releasing it from B must not delete B's texture of
    // that number.
    resources.release_texture(h);
    EXPECT_EQ(glIsTexture(a_name), GL_TRUE);
    EXPECT_EQ(log.count("DSA optimizations enabled"), 2u);
}

TEST(SystemContexts, ReleasingAContextsObjectsForgetsIt) {
    auto a = make_current_context();
    fs::init_backend();
    const auto state = fs::current_gl_context();
    ASSERT_TRUE(state->pools_made);
    const GLuint vbo = state->vertex_buffers[0];
    EXPECT_EQ(glIsBuffer(vbo), GL_TRUE);
    const std::size_t known = fs::known_gl_context_count();
    // Deletes the current context's pooled objects and drops its state, so the count of known
    // contexts falls by one.
    fs::release_context_objects();
    EXPECT_EQ(fs::known_gl_context_count(), known - 1);
    EXPECT_EQ(glIsBuffer(vbo), GL_FALSE);
    // The next look-up makes a new state with a new serial.
    EXPECT_NE(fs::current_gl_context()->serial, state->serial);
}

// What a new context behind a recycled native handle looks like to the look-up: the old
// state's marker sampler is missing, or the number belongs to a sampler of someone else.
TEST(SystemContexts, AStateWhoseMarkerDoesNotMatchIsReplaced) {
    struct row {
        const char* what;
        void (*tamper)(GLuint marker);
    };
    const row rows[] = {
        {"marker deleted", [](GLuint m) { glDeleteSamplers(1, &m); }},
        {"other sampler parameters",
         [](GLuint m) {
             const float zero[4] = {0, 0, 0, 0};
             glSamplerParameterfv(m, GL_TEXTURE_BORDER_COLOR, zero);
         }},
        {"other minimum level of detail", [](GLuint m) { glSamplerParameterf(m, GL_TEXTURE_MIN_LOD, -1000.0f); }},
    };
    auto ctx = make_current_context();
    // Each row first re-initialises the backend, so the current state has its pools and a marker
    // sampler before tampering.
    for (const auto& r : rows) {
        fs::init_backend();
        const auto old_state = fs::current_gl_context();
        ASSERT_NE(old_state->marker_sampler, 0u) << r.what;
        const GLuint vbo = old_state->vertex_buffers[0];
        r.tamper(old_state->marker_sampler);
        // The look-up sees the tampered marker, replaces the state, and leaves the old state's
        // objects undeleted.
        const auto fresh = fs::current_gl_context();
        EXPECT_NE(fresh->serial, old_state->serial) << r.what;
        EXPECT_FALSE(fresh->pools_made) << r.what;
        EXPECT_EQ(glIsBuffer(vbo), GL_TRUE) << r.what << ": nothing of the old state may be deleted";
        EXPECT_EQ(fs::current_gl_context(), fresh) << r.what << ": the fresh state is kept";
    }
}
