/*
 * Reads the base level of a GL texture on the current context back into a tightly packed vector of
 * RGBA bytes or RGBA floats. The texture binding of that target is restored afterwards.
 */
#pragma once
// Reads a GL texture of the current context back as tightly packed RGBA8 or RGBA32F.
#include <GL/glew.h>

#include <cstdint>
#include <vector>

namespace huevane::test {

inline std::vector<std::uint8_t> read_rgba8(GLuint texture, int width, int height, GLenum target = GL_TEXTURE_2D,
                                            int depth = 1) {
    // The size is width × height × depth × 4, so a 3×2 2D texture gives 24 bytes. Pack alignment 1
    // keeps rows of odd widths from being padded past that size.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * depth * 4);
    GLint previous = 0;
    glGetIntegerv(target == GL_TEXTURE_3D ? GL_TEXTURE_BINDING_3D : GL_TEXTURE_BINDING_2D, &previous);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(target, texture);
    glGetTexImage(target, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(target, static_cast<GLuint>(previous));
    return out;
}

inline std::vector<float> read_rgba32f(GLuint texture, int width, int height) {
    std::vector<float> out(static_cast<std::size_t>(width) * height * 4);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return out;
}

} // namespace huevane::test
