#pragma once
// Render passes: one full-target quad, or a grid of points, drawn with one program into
// one texture of the resource system, at once on the calling thread's current context.
#include <array>
#include <cstdint>

#include "system/handle.h"

namespace fenk::system {

class render_system;
class resource_system;

enum primitive : std::int32_t {
    primitive_triangle_strip = 0,
    primitive_triangles = 1,
    primitive_line_strip = 2,
    primitive_points = 3,
};

inline constexpr int max_pass_textures = 16;

struct texture_binding {
    std::int32_t slot = -1;  // image slot of the program; below 0 ends the list
    resource_handle texture = 0;
};

struct uniform_block_data {
    const void* data = nullptr;
    std::uint64_t size = 0;
};

struct render_pass_desc {
    resource_handle target = 0;
    resource_handle shader = 0;
    std::int32_t width = 0;   // below 1: the target's size
    std::int32_t height = 0;
    std::int32_t grid_columns = 0;  // below 1: width / height
    std::int32_t grid_rows = 0;
    std::array<float, 4> viewport{};  // x, y, w, h; all 0: the whole draw size
    std::int32_t load_action = 0;     // 0 clears the target first; anything else keeps it
    std::array<float, 4> clear_color{};
    bool depth_test = false;
    bool stencil_test = false;
    std::uint8_t stencil_ref = 0;
    std::array<texture_binding, max_pass_textures> textures{};
    std::array<uniform_block_data, 8> uniforms{};
    std::int32_t grid_mode = 0;  // non-zero: grid_columns x grid_rows vertices, no quad
    std::int32_t primitive = primitive_triangle_strip;
    bool blend = false;
    std::int32_t additive = 0;   // with blend: GL_ONE as destination factor
    bool grid_vertices = false;  // grid mode: feed "position" from a vertex buffer
    const char* label = nullptr;
};

// Runs the pass now (render_pass_backend). Returns whether it was drawn; a pass that is
// refused is logged. The target and every bound texture must belong to the current context.
bool submit_render_pass(render_system& rs, const render_pass_desc& pass);
bool render_pass_backend(resource_system& resources, const render_pass_desc& pass);

// Sets up the current context for passes: direct-state-access detection and its pools of
// 256 framebuffers, vertex arrays and vertex buffers. Other contexts get theirs on their
// first pass.
void init_backend();
// Process-wide: the initialising context offers direct state access.
bool backend_dsa_enabled();

// Names a pass used, for tests: which framebuffer, vertex array and vertex buffer index.
struct pass_names {
    std::uint32_t framebuffer_index = 0;
    std::uint32_t buffer_index = 0;
    std::uint32_t framebuffer = 0;
    std::uint32_t vertex_array = 0;
    std::uint32_t vertex_buffer = 0;
};
// The names of the calling thread's last pass that got as far as drawing.
pass_names last_pass_names();

} // namespace fenk::system
