/*
 * Exercises the EGL-backed OpenGL context on a software renderer. Creating a context makes it
 * current, and push_current and pop_current save and restore whatever was current before: another
 * context, none, or a context on another thread. Destroying a context releases only what it held,
 * and a shared context sees the other's objects. A failed create throws and logs, and every call
 * leaves the thread's EGL API as it found it. The GLSL version and format-name helpers are checked
 * at the end.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>
#include <EGL/egl.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "gl/opengl_context.h"
#include "tests/gl/common/gl_test.h"
#include "tests/support/test_support.h"

using namespace fenk::gl;

namespace {

// eglGetCurrentContext answers only for the bound API, so desktop OpenGL is bound first; otherwise
// a thread bound to OpenGL ES would report no context.
EGLContext current_egl() {
    eglBindAPI(EGL_OPENGL_API);
    return eglGetCurrentContext();
}

// Creates a context with no share partner; create also makes it current, so the last one made is
// the current one.
std::unique_ptr<opengl_context> made_context() {
    auto ctx = make_opengl_context();
    EXPECT_TRUE(ctx->create(nullptr));
    return ctx;
}

} // namespace

TEST(OpenGLContext, EmptyBeforeCreate) {
    auto ctx = make_opengl_context();
    EXPECT_FALSE(ctx->is_valid());
    EXPECT_FALSE(ctx->is_current());
    EXPECT_EQ(ctx->native_handle(), nullptr);
    // Nothing has been made current on this thread yet, so detection gives GLSL_UNKNOWN.
    EXPECT_EQ(detect_glsl_version(), GLSL_UNKNOWN);  // nothing current on this thread
}

TEST(OpenGLContext, CreateMakesCurrentCompatibilityContextOnLlvmpipe) {
    auto ctx = made_context();
    ASSERT_TRUE(ctx->is_valid());
    EXPECT_TRUE(ctx->is_current());
    EXPECT_EQ(current_egl(), ctx->native_handle());

    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ASSERT_NE(renderer, nullptr);
    EXPECT_NE(std::strstr(renderer, "llvmpipe"), nullptr) << renderer;
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    EXPECT_NE(std::strstr(version, "Compatibility"), nullptr) << version;
    // The software renderer's 4.5 compatibility profile maps to GLSL 4.50, both when detected
    // directly and through get_glsl_version.
    EXPECT_EQ(detect_glsl_version(), GLSL_4_50);
    EXPECT_EQ(get_glsl_version(), GLSL_4_50);

    // Entry points beyond GL 1.1 come from GLEW and work on this context.
    ASSERT_NE(glGenBuffers, nullptr);
    GLuint buf = 0;
    glGenBuffers(1, &buf);
    EXPECT_NE(buf, 0u);
    glDeleteBuffers(1, &buf);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    ctx->done_current();
    EXPECT_FALSE(ctx->is_current());
    // After done_current the thread has no context, so detection falls back to GLSL_UNKNOWN.
    EXPECT_EQ(detect_glsl_version(), GLSL_UNKNOWN);
}

// Pushes a, b and a onto one thread. Each pop restores what was current just before its matching
// push, so the pops leave b, a and b current in turn, and both saved depths return to zero.
TEST(OpenGLContext, PushPopNestsAcrossTwoContexts) {
    auto a = made_context();
    auto b = made_context();  // b is current now
    ASSERT_TRUE(b->is_current());

    EXPECT_TRUE(a->push_current());
    EXPECT_TRUE(a->is_current());
    EXPECT_TRUE(b->push_current());
    EXPECT_TRUE(b->is_current());
    EXPECT_TRUE(a->push_current());  // a again, above b
    EXPECT_TRUE(a->is_current());

    a->pop_current();
    EXPECT_TRUE(b->is_current());
    b->pop_current();
    EXPECT_TRUE(a->is_current());
    a->pop_current();
    EXPECT_TRUE(b->is_current());
    // saved_depth belongs to the EGL implementation; the cast relies on make_opengl_context
    // returning an opengl_context_egl.
    EXPECT_EQ(static_cast<opengl_context_egl&>(*a).saved_depth(), 0u);
    EXPECT_EQ(static_cast<opengl_context_egl&>(*b).saved_depth(), 0u);
}

TEST(OpenGLContext, PushPopFromNoContextLeavesNoneCurrent) {
    auto a = made_context();
    a->done_current();
    ASSERT_EQ(current_egl(), EGL_NO_CONTEXT);
    EXPECT_TRUE(a->push_current());
    EXPECT_TRUE(a->is_current());
    a->pop_current();
    EXPECT_EQ(current_egl(), EGL_NO_CONTEXT);
}

// Pushing a context that is already current still records one entry, so the depth is 1. The pop
// removes that entry and leaves a current, and a second pop with nothing saved returns false.
TEST(OpenGLContext, PopOfStillCurrentPairOnlyDropsIt) {
    auto a = made_context();
    auto& egl = static_cast<opengl_context_egl&>(*a);
    EXPECT_TRUE(a->push_current());  // a was current already
    EXPECT_EQ(egl.saved_depth(), 1u);
    EXPECT_TRUE(a->pop_current());
    EXPECT_EQ(egl.saved_depth(), 0u);
    EXPECT_TRUE(a->is_current());
    EXPECT_FALSE(a->pop_current());  // nothing saved: refused, not undefined
}

TEST(OpenGLContext, DestroyingOneLeavesAnotherUsable) {
    auto a = made_context();
    auto b = made_context();
    ASSERT_TRUE(b->is_current());
    // a was not current when destroyed, so b stays current and texture calls still work on it.
    a.reset();  // not current: b stays current
    EXPECT_TRUE(b->is_current());
    GLuint tex = 0;
    glGenTextures(1, &tex);
    EXPECT_NE(tex, 0u);
    glDeleteTextures(1, &tex);

    auto c = made_context();  // current; destroying it releases it but leaves b intact
    // Destroying the current context c leaves the thread with no context, so b has to be pushed
    // again before use.
    c.reset();
    EXPECT_EQ(current_egl(), EGL_NO_CONTEXT);
    EXPECT_TRUE(b->push_current());
    EXPECT_EQ(detect_glsl_version(), GLSL_4_50);
    b->pop_current();
}

// b is created sharing with a, so the texture made on a is a texture on b as well. The texture is
// deleted back on a after b is gone.
TEST(OpenGLContext, SharedContextSeesObjectsOfTheOther) {
    auto a = made_context();
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glFinish();

    auto b = make_opengl_context();
    ASSERT_TRUE(b->create(a.get()));
    EXPECT_TRUE(b->is_current());
    EXPECT_EQ(glIsTexture(tex), GL_TRUE);
    // The comparison relies on the glsl_version values rising with the version.
    EXPECT_GE(detect_glsl_version(), GLSL_4_10);  // at least the 4.1 asked for
    b.reset();
    ASSERT_TRUE(a->push_current());
    glDeleteTextures(1, &tex);
    a->pop_current();
}

// a is released on the main thread first, since an EGL context can be current on only one thread
// at a time. The worker pushes it, reads the version and pops back to no context.
TEST(OpenGLContext, UsableOnAnotherThreadThroughPushPop) {
    auto a = made_context();
    a->done_current();
    glsl_version seen = GLSL_UNKNOWN;
    bool was_current = false;
    std::thread t([&] {
        a->push_current();
        was_current = a->is_current();
        seen = detect_glsl_version();
        a->pop_current();
    });
    t.join();
    EXPECT_TRUE(was_current);
    EXPECT_EQ(seen, GLSL_4_50);
    // is_current answers for the calling thread, and the main thread released a.
    EXPECT_FALSE(a->is_current());
}

TEST(OpenGLContext, ManyContextsOneAfterTheOther) {
    // The display stays initialised between contexts; nothing tears it down under the others.
    auto keep = made_context();
    for (int i = 0; i < 8; ++i) {
        auto c = made_context();
        EXPECT_TRUE(c->is_valid());
    }
    EXPECT_TRUE(keep->push_current());
    EXPECT_EQ(detect_glsl_version(), GLSL_4_50);
    keep->pop_current();
}

namespace {

// A context whose native handle EGL does not know: sharing with it cannot succeed.
class foreign_context final : public opengl_context {
public:
    bool push_current() override { return false; }
    bool pop_current() override { return false; }
    // A non-null handle that EGL never issued, so a create that shares with it reaches
    // eglCreateContext and fails there.
    void* native_handle() const override { return reinterpret_cast<void*>(std::uintptr_t{0x5151}); }
    void done_current() override {}
    bool create(opengl_context*) override { return false; }
    bool is_valid() const override { return false; }
    bool is_current() const override { return false; }
};

} // namespace

// A context that cannot be made is reported by the fault, with code 1 and a log line; the
// thread keeps the context it had and the half-made object holds nothing.
TEST(OpenGLContext, AContextThatCannotBeMadeThrowsTheFaultWithCodeOne) {
    // The capture comes first, so the trace-level logger exists before create writes its failure
    // line.
    huevane::test::log_capture log;
    auto keep = made_context();
    foreign_context foreign;
    auto ctx = make_opengl_context();
    int code = 0;
    try {
        // create must throw rather than return, so reaching the next line is itself a failure.
        ctx->create(&foreign);
        ADD_FAILURE() << "create returned instead of throwing";
    } catch (const AESDK_OpenGL_Fault& f) {
        code = f.code;
    }
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(log.contains("EGL: eglCreateContext failed"));
    EXPECT_EQ(ctx->native_handle(), nullptr);
    EXPECT_FALSE(ctx->is_valid());
    // The failed create must not change the thread's current context, so keep is still current.
    EXPECT_EQ(current_egl(), keep->native_handle());
}

// The thread's EGL client API belongs to whoever else uses EGL on it (the host, say): every
// call of the library binds desktop OpenGL only for its own length.
TEST(OpenGLContext, TheThreadsEglApiIsPutBack) {
    // A fresh thread starts with OpenGL ES as its EGL API, so any call that leaves desktop OpenGL
    // bound shows up as a changed eglQueryAPI result.
    std::thread([] {
        ASSERT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API));  // the default of a new thread
        auto ctx = make_opengl_context();
        EXPECT_FALSE(ctx->push_current());
        EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API)) << "push_current before create";
        ASSERT_TRUE(ctx->create(nullptr));
        EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API)) << "create";
        EXPECT_TRUE(ctx->is_current());
        EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API)) << "is_current";
        EXPECT_NE(detect_glsl_version(), GLSL_UNKNOWN);
        EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API)) << "detect_glsl_version";
        auto other = made_context();
        EXPECT_TRUE(ctx->push_current());
        EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API)) << "push_current";
        EXPECT_TRUE(ctx->pop_current());
        EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API)) << "pop_current";
        EXPECT_EQ(current_egl(), other->native_handle());
        // current_egl binds desktop OpenGL itself, so the ES API is bound again before the next
        // call is checked.
        eglBindAPI(EGL_OPENGL_ES_API);
        other->done_current();
        EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API)) << "done_current";
        EXPECT_EQ(current_egl(), EGL_NO_CONTEXT);
        eglBindAPI(EGL_OPENGL_ES_API);
        ctx.reset();
        EXPECT_EQ(eglQueryAPI(), static_cast<EGLenum>(EGL_OPENGL_ES_API)) << "destruction";
    }).join();
}

// Desktop versions map to their GLSL version, with 3.2 giving 1.50, 2.1 giving 1.20 and 2.0 giving
// 1.10. Anything below 2.0, empty text, OpenGL ES text or a null pointer gives GLSL_UNKNOWN.
TEST(GlslVersion, FromVersionText) {
    struct row {
        const char* text;
        glsl_version want;
    };
    const row rows[] = {
        {"4.6.0 NVIDIA 535.00", GLSL_4_60},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", GLSL_4_50},
        {"3.3.0", GLSL_3_30},
        {"3.2 (Compatibility Profile) Mesa", GLSL_1_50},
        {"2.1 anything", GLSL_1_20},
        {"2.0", GLSL_1_10},
        {"1.4", GLSL_UNKNOWN},
        {"", GLSL_UNKNOWN},
        {"OpenGL ES 3.2 Mesa", GLSL_UNKNOWN},
        {nullptr, GLSL_UNKNOWN},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(glsl_version_from_text(r.text), r.want) << (r.text ? r.text : "(null)");
    }
}

// Values outside the enum give an empty name. shader_version_name knows only 1 and 2, and every
// other value reads "none".
TEST(GlslVersion, Names) {
    EXPECT_STREQ(glsl_version_name(GLSL_UNKNOWN), "GLSL_UNKNOWN");
    EXPECT_STREQ(glsl_version_name(GLSL_1_50), "GLSL_1_50");
    EXPECT_STREQ(glsl_version_name(GLSL_4_60), "GLSL_4_60");
    EXPECT_STREQ(glsl_version_name(14), "");
    EXPECT_STREQ(glsl_version_name(-1), "");
    EXPECT_STREQ(shader_version_name(0), "none");
    EXPECT_STREQ(shader_version_name(1), "120");
    EXPECT_STREQ(shader_version_name(2), "330");
    EXPECT_STREQ(shader_version_name(3), "none");
}

// Formats with no name entry, including GL_BGRA and zero, read "Unknown".
TEST(GlFormatName, KnownAndUnknown) {
    EXPECT_STREQ(gl_format_name(GL_RGB16_SNORM), "GL_RGB16_SNORM");
    EXPECT_STREQ(gl_format_name(GL_RGBA32F), "GL_RGBA32F");
    EXPECT_STREQ(gl_format_name(GL_RGB10_A2UI), "GL_RGB10_A2UI");
    EXPECT_STREQ(gl_format_name(GL_DEPTH_COMPONENT), "GL_DEPTH_COMPONENT");
    EXPECT_STREQ(gl_format_name(GL_BGRA), "Unknown");
    EXPECT_STREQ(gl_format_name(0), "Unknown");
}
