#pragma once
// A framebuffer that renders into its own colour texture or into a texture it is given.
#include <GL/glew.h>

#include <array>
#include <memory>
#include <vector>

#include "gl/resource.h"
#include "gl/texture.h"

namespace fenk::gl {

class framebuffer final : public resource<1> {
public:
    // Flag bits for create: 2 attaches the depth texture, 4 makes it depth-and-stencil.
    // Callers pass 1 as well, which has no effect of its own.
    static constexpr int flag_default = 1;
    static constexpr int flag_depth = 2;
    static constexpr int flag_stencil = 4;
    // A width of this value makes the framebuffer object without any attachment.
    static constexpr int no_attachments = 2147483647;

    explicit framebuffer(const char* name);
    ~framebuffer() override;

    // Builds the attachments; internal_format -1 lets the colour texture choose. Returns
    // whether the framebuffer is complete. keep_fbo reuses the existing object name.
    bool create(int width, int height, int type, int format, int internal_format, int flags, bool keep_fbo);

    // Saves the viewport and the framebuffer binding, binds this one, sets the viewport to
    // its size. Calls nest; each unbind restores the binding of its bind and the viewport
    // saved by the most recent bind.
    void bind();
    void unbind();

    // Attaches `texture` as colour attachment 0 in place of the colour texture; returns the
    // colour texture's GL name.
    GLuint attach_texture(GLuint texture);
    // Attaches the colour texture again (taking its size) and returns the name that was
    // attached in its place.
    GLuint attach_color_texture();

    // just_set only records the size; otherwise a new size rebuilds the attachments.
    void resize(int width, int height, bool just_set = false);
    // Frees the attachments once (and the object unless keep_fbo).
    void release(bool keep_fbo = false);

    int width() const { return m_width; }
    int height() const { return m_height; }
    GLuint id() const { return m_fbo; }
    GLuint depth_texture() const { return m_depth_texture; }
    GLuint attached_texture() const { return m_attached_texture; }
    int flags() const { return m_flags; }
    bool released() const { return m_released; }
    texture_2d_gl& color_texture() { return *m_color_texture; }
    const texture_2d_gl& color_texture() const { return *m_color_texture; }
    std::size_t binding_depth() const { return m_binding_stack.size(); }

private:
    int m_flags = 0;
    std::vector<int> m_binding_stack;
    std::array<int, 4> m_saved_viewport{};
    int m_width = 0;
    int m_height = 0;
    GLuint m_fbo = 0;
    std::unique_ptr<texture_2d_gl> m_color_texture;
    GLuint m_depth_texture = 0;
    bool m_released = false;
    int m_color_format = 0;
    int m_color_internal_format = 0;
    bool m_use_draw_buffers = false;
    GLuint m_attached_texture = 0;
};

} // namespace fenk::gl
