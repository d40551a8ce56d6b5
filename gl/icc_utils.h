#pragma once
// ICC colour transforms as 3D look-up textures: baking a transform into a texture on the
// CPU, and drawing a 2D texture through such a texture on the GPU.
//
// Every call needs the OpenGL context that was current when the shaders were loaded; the
// destructor releases the GL objects, so it must run with that context current as well.
#include <GL/glew.h>

#include <functional>
#include <memory>

#include "color/icc_transform.h"
#include "gl/framebuffer.h"
#include "gl/shader.h"
#include "gl/texture.h"
#include "gl/vertex.h"

namespace fenk::gl {

class icc_utils {
public:
    // Called once per lattice point with (r, g, b, 1) and the place of that texel's three
    // output floats. It may write a fourth float: that lands on the next texel's first
    // value, which the next call overwrites (the last texel has a spare float).
    using lut_function = std::function<void(const float* input, float* output)>;

    icc_utils() = default;
    ~icc_utils();
    icc_utils(const icc_utils&) = delete;
    icc_utils& operator=(const icc_utils&) = delete;

    // Logs and loads the shaders.
    bool init();
    // Builds the program (GLSL 3.30, else 1.20) and, when it builds, makes the quad drawer
    // and the target framebuffer anew. On failure the error is logged and the drawer and
    // target stay as they were.
    bool load_shaders();

    // Bakes `transform` into `texture` with n points per edge (n >= 2): texel (i, j, k), i
    // fastest, holds the transformed (i, j, k) / (n - 1). Returns false without touching
    // the texture when the transform is empty (its creation failed) or n < 2.
    static bool make_lut_texture(texture_3d& texture, const color::icc_transform& transform, int n);
    // Fills and uploads `texture` (GL_RGB32F) from `function` over the n^3 lattice. False
    // for n < 2; an empty function throws std::bad_function_call before any upload.
    static bool fill_lut_texture(texture_3d& texture, const lut_function& function, int n);

    // Draws the 2D texture `source` through the 3D look-up texture `lut` into the 2D texture
    // `destination` (both width x height). Loads the shaders on first use. Returns false,
    // drawing nothing, when the shaders could not be built.
    bool apply_lut(int width, int height, GLuint source, GLuint destination, GLuint lut);

    // Frees the GL objects; a second call does nothing.
    void release();

    const std::shared_ptr<shader>& program() const { return m_program; }
    const primitive_renderer_pipeline* quad_drawer() const { return m_quad.get(); }
    const framebuffer* target() const { return m_target.get(); }

    // The fragment main text given to the template builder (GLSL 1.20 style).
    static const char* fragment_main();

private:
    std::shared_ptr<shader> m_program;
    std::unique_ptr<primitive_renderer_pipeline> m_quad;
    std::unique_ptr<framebuffer> m_target;
};

} // namespace fenk::gl
