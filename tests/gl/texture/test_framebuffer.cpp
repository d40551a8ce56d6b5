/*
 * Exercises the framebuffer wrapper in a live OpenGL context supplied by the gl_test fixture. It
 * covers creation with colour and depth textures, rejected sizes, the binding and viewport state
 * kept by bind and unbind, swapping the colour attachment, resizing, release and drawing. Most
 * tests create a target, bind it through bind or directly with glBindFramebuffer, query GL state,
 * and unbind to framebuffer 0 so later tests start from the default binding. Attachment checks go
 * through attachment_name, which reads whichever framebuffer is bound at that moment.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <array>
#include <cstdint>
#include <vector>

#include "gl/framebuffer.h"
#include "gl/texture_utils.h"
#include "tests/gl/common/gl_test.h"

using namespace fenk::gl;
using huevane::test::gl_test;

namespace {

// Returns the object name attached at the given point of the framebuffer bound to GL_FRAMEBUFFER,
// or 0 when nothing is attached there. The caller must bind the framebuffer first.
GLint attachment_name(GLenum attachment) {
    GLint v = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &v);
    return v;
}

} // namespace

class Framebuffer : public gl_test {};

TEST_F(Framebuffer, CreateBuildsCompleteTargetAndRestoresBinding) {
    framebuffer outer("outer");
    // A second target is bound first, so the test can tell whether create restores the previous
    // binding rather than resetting it to 0.
    ASSERT_TRUE(outer.create(4, 4, GL_UNSIGNED_BYTE, GL_RGBA, -1, framebuffer::flag_default, false));
    glBindFramebuffer(GL_FRAMEBUFFER, outer.id());

    framebuffer fb("fb");
    EXPECT_STREQ(fb.name(), "fb");
    // Before create no storage exists, so the reported memory size is zero.
    EXPECT_EQ(fb.memory_size(), 0u);
    ASSERT_TRUE(fb.create(7, 5, GL_UNSIGNED_BYTE, GL_RGB, -1, framebuffer::flag_default, false));
    EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(outer.id()));
    EXPECT_EQ(fb.binding_depth(), 0u);
    EXPECT_EQ(fb.width(), 7);
    EXPECT_EQ(fb.height(), 5);
    EXPECT_FALSE(fb.released());
    EXPECT_EQ(fb.color_texture().width(), 7);
    // GL_RGB with GL_UNSIGNED_BYTE and internal format -1 is expected to choose GL_RGB8 storage.
    EXPECT_EQ(fb.color_texture().internal_format(), GL_RGB8);
    EXPECT_STREQ(fb.color_texture().name(), "fbo_color");
    EXPECT_NE(fb.depth_texture(), 0u);  // made even when not attached
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(Framebuffer, DepthAttachmentFollowsFlags) {
    struct row {
        int flags;
        GLenum attachment;  // where the depth texture should be, or 0 for nowhere
    };
    // Each row pairs a flag set with the attachment point the depth texture must occupy. With
    // depth and stencil both set it goes to the combined point, which GL then also reports under
    // GL_STENCIL_ATTACHMENT.
    const row rows[] = {
        {framebuffer::flag_default, 0},
        {framebuffer::flag_default | framebuffer::flag_depth, GL_DEPTH_ATTACHMENT},
        {framebuffer::flag_default | framebuffer::flag_depth | framebuffer::flag_stencil, GL_DEPTH_STENCIL_ATTACHMENT},
    };
    for (const auto& r : rows) {
        framebuffer fb("fb");
        ASSERT_TRUE(fb.create(8, 8, GL_UNSIGNED_BYTE, GL_RGBA, -1, r.flags, false)) << r.flags;
        EXPECT_EQ(fb.flags(), r.flags);
        glBindFramebuffer(GL_FRAMEBUFFER, fb.id());
        EXPECT_EQ(attachment_name(GL_COLOR_ATTACHMENT0), static_cast<GLint>(fb.color_texture().id()));
        if (r.attachment == 0) {
            EXPECT_EQ(attachment_name(GL_DEPTH_ATTACHMENT), 0) << r.flags;
        } else {
            EXPECT_EQ(attachment_name(r.attachment), static_cast<GLint>(fb.depth_texture())) << r.flags;
        }
        if (r.attachment == GL_DEPTH_STENCIL_ATTACHMENT) {
            EXPECT_EQ(attachment_name(GL_STENCIL_ATTACHMENT), static_cast<GLint>(fb.depth_texture()));
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

TEST_F(Framebuffer, SizesBelowOneAndTheEmptyObject) {
    framebuffer fb("fb");
    // Width 0 and height -1 are rejected before any GL object is made, so id stays 0.
    EXPECT_FALSE(fb.create(0, 4, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    EXPECT_FALSE(fb.create(4, -1, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    EXPECT_EQ(fb.id(), 0u);

    // The largest width makes the object alone, which is incomplete without attachments.
    EXPECT_FALSE(fb.create(framebuffer::no_attachments, 4, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    // Unlike the rejected sizes, this path creates the framebuffer object itself and returns false
    // only because the completeness check fails. No colour or depth texture is made and the
    // binding is still 0.
    EXPECT_NE(fb.id(), 0u);
    EXPECT_TRUE(fb.color_texture().empty());
    EXPECT_EQ(fb.depth_texture(), 0u);
    EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), 0);
}

TEST_F(Framebuffer, NestedBindsOfTwoTargetsRestoreBindingsAndViewports) {
    framebuffer a("a");
    framebuffer b("b");
    ASSERT_TRUE(a.create(8, 4, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    ASSERT_TRUE(b.create(16, 2, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    // A distinctive outer viewport lets the last step check that the outermost unbind restores it
    // exactly.
    glViewport(1, 2, 30, 40);

    a.bind();
    EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(a.id()));
    // Binding sets the viewport to the target's own size, 8 by 4 here.
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 8, 4}));
    b.bind();
    EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(b.id()));
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 16, 2}));
    b.unbind();
    EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(a.id()));
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 8, 4}));
    a.unbind();
    EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{1, 2, 30, 40}));
}

TEST_F(Framebuffer, SameTargetBoundTwiceKeepsOnlyTheLaterViewport) {
    framebuffer fb("fb");
    ASSERT_TRUE(fb.create(8, 4, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    glViewport(1, 2, 30, 40);
    fb.bind();
    fb.bind();  // saves the framebuffer's own viewport over the outer one
    // Bindings stack per bind, so the first unbind returns to fb itself and the second to 0. The
    // saved viewport is one slot: after the second bind it holds 0,0,8,4, so the outer 1,2,30,40
    // is lost, as the check below shows.
    fb.unbind();
    EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(fb.id()));
    fb.unbind();
    EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{0, 0, 8, 4}));
    EXPECT_EQ(fb.binding_depth(), 0u);

    fb.unbind();  // without a bind: refused, nothing changes
    EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), 0);
}

TEST_F(Framebuffer, AttachTextureAndBack) {
    framebuffer fb("fb");
    ASSERT_TRUE(fb.create(6, 6, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    texture_2d_gl other("other", GL_NEAREST, GL_NEAREST);
    other.allocate(3, 2, GL_UNSIGNED_BYTE, GL_RGBA);

    fb.bind();
    // attach_texture returns the texture attached before it, here the framebuffer's own colour
    // texture.
    EXPECT_EQ(fb.attach_texture(other.id()), fb.color_texture().id());
    EXPECT_EQ(fb.attached_texture(), other.id());
    EXPECT_EQ(attachment_name(GL_COLOR_ATTACHMENT0), static_cast<GLint>(other.id()));
    fb.resize(3, 2, true);  // record the attached size without touching GL
    EXPECT_EQ(fb.width(), 3);
    // attach_color_texture puts the own colour texture back and returns the one it replaces. The
    // size is then read from the colour texture, so the recorded 3 by 2 reverts to 6 by 6.
    EXPECT_EQ(fb.attach_color_texture(), other.id());
    EXPECT_EQ(fb.attached_texture(), 0u);
    EXPECT_EQ(attachment_name(GL_COLOR_ATTACHMENT0), static_cast<GLint>(fb.color_texture().id()));
    EXPECT_EQ(fb.width(), 6);  // from the colour texture again
    EXPECT_EQ(fb.height(), 6);
    fb.unbind();
}

TEST_F(Framebuffer, ResizeRebuildsUnderTheSameObject) {
    framebuffer fb("fb");
    // Flags 1 | 2 include depth, as the depth attachment check at the end shows. GL_FLOAT with
    // internal -1 gives GL_RGBA32F.
    ASSERT_TRUE(fb.create(4, 4, GL_FLOAT, GL_RGBA, -1, 1 | 2, false));
    const GLuint object = fb.id();
    fb.resize(4, 4);  // same size: nothing
    EXPECT_FALSE(fb.released());
    // A new size rebuilds the textures but keeps the framebuffer object name, the internal format
    // and the flags, and the result must still be complete.
    fb.resize(9, 3);
    EXPECT_EQ(fb.id(), object);
    EXPECT_EQ(fb.width(), 9);
    EXPECT_EQ(fb.color_texture().width(), 9);
    EXPECT_EQ(fb.color_texture().height(), 3);
    EXPECT_EQ(fb.color_texture().internal_format(), GL_RGBA32F);
    EXPECT_EQ(fb.flags(), 3);
    EXPECT_FALSE(fb.released());
    glBindFramebuffer(GL_FRAMEBUFFER, fb.id());
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    EXPECT_EQ(attachment_name(GL_DEPTH_ATTACHMENT), static_cast<GLint>(fb.depth_texture()));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(Framebuffer, ReleaseOnceAndCreateAgain) {
    framebuffer fb("fb");
    ASSERT_TRUE(fb.create(4, 4, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    const GLuint object = fb.id();
    const GLuint colour = fb.color_texture().id();
    const GLuint depth = fb.depth_texture();
    // release deletes the framebuffer object and both textures; glIsFramebuffer and glIsTexture
    // return false for the old names.
    fb.release();
    EXPECT_TRUE(fb.released());
    EXPECT_EQ(fb.id(), 0u);
    EXPECT_EQ(glIsFramebuffer(object), GL_FALSE);
    EXPECT_EQ(glIsTexture(colour), GL_FALSE);
    EXPECT_EQ(glIsTexture(depth), GL_FALSE);
    fb.release();  // once only
    EXPECT_TRUE(fb.color_texture().empty());

    // A released target can be created again.
    ASSERT_TRUE(fb.create(2, 2, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    EXPECT_FALSE(fb.released());
}

TEST_F(Framebuffer, CreateTwiceLeavesNoOrphans) {
    framebuffer fb("fb");
    ASSERT_TRUE(fb.create(4, 4, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    const GLuint object = fb.id();
    const GLuint depth = fb.depth_texture();
    ASSERT_TRUE(fb.create(4, 4, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    // GL may hand out a deleted name again, so each old name must either be the current one or no
    // longer exist; anything else would be an orphan.
    EXPECT_EQ(glIsFramebuffer(object), object == fb.id() ? GL_TRUE : GL_FALSE);
    EXPECT_EQ(glIsTexture(depth), depth == fb.depth_texture() ? GL_TRUE : GL_FALSE);
}

TEST_F(Framebuffer, DrawsIntoItsColourTexture) {
    framebuffer fb("fb");
    ASSERT_TRUE(fb.create(5, 3, GL_UNSIGNED_BYTE, GL_RGBA, -1, 1, false));
    fb.bind();
    // Blue 0.5 maps to 127.5 in an 8-bit channel, which may round to 127 or 128, hence the
    // tolerance of 1 below.
    glClearColor(1.0f, 0.0f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    fb.unbind();
    // Five by three pixels at four bytes each: 60 bytes.
    std::vector<std::uint8_t> back(5 * 3 * 4);
    ASSERT_TRUE(fb.color_texture().download(back.data(), GL_UNSIGNED_BYTE));
    for (std::size_t i = 0; i < back.size(); i += 4) {
        EXPECT_EQ(back[i], 255);
        EXPECT_EQ(back[i + 1], 0);
        EXPECT_NEAR(back[i + 2], 128, 1);
        EXPECT_EQ(back[i + 3], 255);
    }
}
