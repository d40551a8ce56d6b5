/*
 * Manages one GL framebuffer object with its own colour texture and a depth (or depth-and-stencil)
 * texture, which create builds and resize rebuilds. bind and unbind share a stack of earlier
 * framebuffer bindings, so nested binds restore in reverse order. create pushes and pops on the
 * same stack, so it leaves the caller's binding as it found it. attach_texture and
 * attach_color_texture swap colour attachment 0 and act on whatever framebuffer is bound.
 * m_released makes release free the attachments only once, and create clears it.
 */
#include "gl/framebuffer.h"

#include "core/log.h"
#include "gl/opengl_context.h"

namespace fenk::gl {

// The colour texture is made here with linear filters, so m_color_texture is never null; create
// only gives it storage.
framebuffer::framebuffer(const char* name)
    : resource<1>(name), m_color_texture(std::make_unique<texture_2d_gl>("fbo_color", GL_LINEAR, GL_LINEAR)) {}

framebuffer::~framebuffer() {
    release(false);
    // A release that kept the object name still leaves it to delete here.
    if (m_fbo != 0) {
        glDeleteFramebuffers(1, &m_fbo);
    }
}

bool framebuffer::create(int width, int height, int type, int format, int internal_format, int flags,
                         bool keep_fbo) {
    // The draw-buffer choice is recorded before the size check, so it is updated even when create
    // then returns false.
    m_use_draw_buffers = detect_glsl_version() >= GLSL_3_30;
    if (width < 1 || height < 1) {
        return false;
    }
    GLint previous = 0;
    // Saving the current binding lets create leave the context bound to whatever framebuffer was
    // bound before, even inside a bind of this object.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    m_binding_stack.push_back(previous);
    if (!keep_fbo) {
        // A second create without release must not leak the earlier object.
        if (m_fbo != 0) {
            glDeleteFramebuffers(1, &m_fbo);
        }
        // With keep_fbo, as resize passes, the existing name in m_fbo is bound again instead.
        glGenFramebuffers(1, &m_fbo);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);

    // With no_attachments nothing is attached, yet the size is still stored below, so m_width
    // becomes 2147483647.
    if (width != no_attachments) {
        m_color_format = format;
        // With format 0 no storage is allocated, yet the colour texture is still named as
        // attachment 0 below.
        if (format != 0) {
            m_color_texture->allocate(width, height, type, format, internal_format);
        }
        m_color_internal_format = internal_format;

        if (m_depth_texture != 0) {
            glDeleteTextures(1, &m_depth_texture);
        }
        // The depth texture is remade on every create, even without flag_depth; it is only
        // attached when flag_depth is set.
        glGenTextures(1, &m_depth_texture);
        glBindTexture(GL_TEXTURE_2D, m_depth_texture);
        if ((flags & flag_stencil) != 0) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_STENCIL, width, height, 0, GL_DEPTH_STENCIL,
                         GL_UNSIGNED_INT_24_8, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                         nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        }
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_color_texture->id(), 0);
        // For example, flags 2 give GL_DEPTH_ATTACHMENT and flags 6 give
        // GL_DEPTH_STENCIL_ATTACHMENT. Flags 4 alone attach no depth at all.
        if ((flags & flag_depth) != 0) {
            glFramebufferTexture2D(GL_FRAMEBUFFER,
                                   (flags & flag_stencil) != 0 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                   GL_TEXTURE_2D, m_depth_texture, 0);
        }
    }
    // Draw buffers are state of the framebuffer object, so a reused name keeps the setting made
    // when it was first created.
    if (!keep_fbo && m_use_draw_buffers) {
        const GLenum buffers[] = {GL_COLOR_ATTACHMENT0};
        glDrawBuffers(1, buffers);
    }
    // The status is read while this object is still bound, before the saved binding is restored.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_binding_stack.back()));
    m_binding_stack.pop_back();

    // These are stored even when the framebuffer is incomplete; the return value is the only sign
    // of failure.
    m_flags = flags;
    m_width = width;
    m_height = height;
    m_released = false;
    return status == GL_FRAMEBUFFER_COMPLETE;
}

void framebuffer::bind() {
    glGetIntegerv(GL_VIEWPORT, m_saved_viewport.data());
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    m_binding_stack.push_back(previous);
    glBindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glViewport(0, 0, m_width, m_height);
}

void framebuffer::unbind() {
    // An unbalanced unbind logs and leaves the binding and the viewport untouched.
    if (m_binding_stack.empty()) {
        core::utils::get_logger()->error("framebuffer::unbind {} without bind", name());
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_binding_stack.back()));
    m_binding_stack.pop_back();
    glViewport(m_saved_viewport[0], m_saved_viewport[1], m_saved_viewport[2], m_saved_viewport[3]);
}

GLuint framebuffer::attach_texture(GLuint texture) {
    // This acts on the framebuffer currently bound to GL_FRAMEBUFFER, so call it between bind and
    // unbind. m_width and m_height are not changed.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    m_attached_texture = texture;
    return m_color_texture->id();
}

GLuint framebuffer::attach_color_texture() {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_color_texture->id(), 0);
    // The size is taken back from the colour texture, so later binds set the viewport to it.
    m_width = m_color_texture->width();
    m_height = m_color_texture->height();
    const GLuint was = m_attached_texture;
    m_attached_texture = 0;
    return was;
}

void framebuffer::resize(int width, int height, bool just_set) {
    if (just_set) {
        m_width = width;
        m_height = height;
        return;
    }
    if (width == m_width && height == m_height) {
        return;
    }
    // For example, going from 640x480 to 800x600 frees both textures if they are not already
    // freed. It then calls create with keep_fbo true, so the object name is kept. The type comes
    // from the colour texture, and the formats and flags are the saved ones.
    if (!m_released) {
        m_color_texture->release();
        if (m_depth_texture != 0) {
            glDeleteTextures(1, &m_depth_texture);
            m_depth_texture = 0;
        }
        m_released = true;
    }
    create(width, height, m_color_texture->type(), m_color_format, m_color_internal_format, m_flags, true);
}

void framebuffer::release(bool keep_fbo) {
    // The early return makes repeated calls do nothing. After a release with keep_fbo, m_fbo is
    // left for create to reuse or for the destructor to delete.
    if (m_released) {
        return;
    }
    if (!keep_fbo && m_fbo != 0) {
        glDeleteFramebuffers(1, &m_fbo);
        m_fbo = 0;
    }
    m_color_texture->release();
    if (m_depth_texture != 0) {
        glDeleteTextures(1, &m_depth_texture);
        m_depth_texture = 0;
    }
    m_released = true;
}

} // namespace fenk::gl
