/*
 * Runs one render pass description against the calling thread's current OpenGL context, and
 * defines the uniform layout rules its uploads follow. render_pass_backend checks target, shader
 * and texture bindings before touching GL state. Then, under the context's mutex, it takes a
 * framebuffer and a vertex buffer/array pair from the context's rings, binds the program, builds
 * vertices, sets viewport, tests, clearing and blending, uploads uniforms, assigns texture units,
 * draws, and undoes what it enabled. Pools are made lazily in whichever context first needs them;
 * init_backend makes them early and records whether direct state access is present. Thread-local
 * storage keeps each thread's last pass names and its grid scratch buffer.
 */
#include "system/render_pass.h"

#include <GL/glew.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/log.h"
#include "system/gl_context_state.h"
#include "system/render_system.h"
#include "system/resource_system.h"
#include "system/shader_desc.h"

namespace fenk::system {

namespace {

// The quad in clip space with its texture coordinates: the orthographic projection of the
// draw size's corners gives these values for every size.
constexpr float quad_vertices[16] = {
    -1.0f, -1.0f, 0.0f, 0.0f,  //
    1.0f,  -1.0f, 1.0f, 0.0f,  //
    -1.0f, 1.0f,  0.0f, 1.0f,  //
    1.0f,  1.0f,  1.0f, 1.0f,
};
// Bytes of each pooled vertex buffer at creation: the 16 floats of quad_vertices.
constexpr GLsizeiptr vertex_buffer_bytes = 64;
// 2^28 points of two floats each is 2 GiB of vertex data, and the count still fits a GLsizei for
// glDrawArrays.
constexpr std::int64_t max_grid_vertices = std::int64_t{1} << 28;

// Copy of dsa_supported from the context current at the last init_backend; each pass decides by
// use_dsa, not by this flag.
std::atomic<bool> g_backend_dsa{false};
// Per thread, so last_pass_names reports the calling thread's own most recent pass.
thread_local pass_names t_last_pass;
// Reused scratch for grid vertices, so repeated grid passes on one thread do not reallocate.
thread_local std::vector<float> t_grid_points;

// Caller holds ctx.mutex. Gives every buffer a 64-byte store so a later glBufferSubData of the
// quad fits, and restores the GL_ARRAY_BUFFER binding it found so code outside the render system
// sees no change. Filling the rings marks all 256 indices free.
void make_pools(gl_context_state& ctx) {
    if (ctx.pools_made) {
        return;
    }
    glGenFramebuffers(gl_ring_size, ctx.framebuffers.data());
    glGenVertexArrays(gl_ring_size, ctx.vertex_arrays.data());
    glGenBuffers(gl_ring_size, ctx.vertex_buffers.data());
    const unsigned char zeros[vertex_buffer_bytes] = {};
    GLint previous = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &previous);
    for (GLuint b : ctx.vertex_buffers) {
        glBindBuffer(GL_ARRAY_BUFFER, b);
        glBufferData(GL_ARRAY_BUFFER, vertex_buffer_bytes, zeros, GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(previous));
    ctx.framebuffer_ring.fill();
    ctx.buffer_ring.fill();
    ctx.pools_made = true;
}

// Packs the sampler settings into one key: the mag filter's low bit, the min filter times 2, then
// wrap s, t and r two bits each. Mag 1, min 2 and wraps 0, 1, 2 give ((5*4+0)*4+1)*4+2 = 326.
std::uint32_t sampler_key(const texture_view& t) {
    const auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    return ((((u(t.mag_filter) & 1u) | u(t.min_filter) * 2u) * 4u + u(t.wrap_s)) * 4u + u(t.wrap_t)) * 4u +
           u(t.wrap_r);
}

// Per-context cache; caller holds ctx.mutex. It uses glCreateSamplers, a direct-state-access call,
// and is reached only when use_dsa holds. Samplers live until release_context_objects.
GLuint sampler_for(gl_context_state& ctx, const texture_view& t) {
    const std::uint32_t key = sampler_key(t);
    if (auto it = ctx.samplers.find(key); it != ctx.samplers.end()) {
        return it->second;
    }
    GLuint sampler = 0;
    glCreateSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(gl_filter(t.min_filter)));
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(gl_filter(t.mag_filter)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(gl_wrap(t.wrap_s)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(gl_wrap(t.wrap_t)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, static_cast<GLint>(gl_wrap(t.wrap_r)));
    ctx.samplers.insert({key, sampler});
    return sampler;
}

// An unknown primitive leaves mode untouched and returns false.
bool primitive_mode(std::int32_t p, GLenum& mode) {
    switch (p) {
    case primitive_triangle_strip: mode = GL_TRIANGLE_STRIP; return true;
    case primitive_triangles: mode = GL_TRIANGLES; return true;
    case primitive_line_strip: mode = GL_LINE_STRIP; return true;
    case primitive_points: mode = GL_POINTS; return true;
    default: return false;
    }
}

// p points at packed data; count is array elements, 1 for a plain uniform. Types not listed upload
// nothing.
void upload_uniform(GLint location, std::int32_t type, GLsizei count, const unsigned char* p) {
    const auto* f = reinterpret_cast<const GLfloat*>(p);
    const auto* i = reinterpret_cast<const GLint*>(p);
    switch (type) {
    case uniform_type_float: glUniform1fv(location, count, f); break;
    case uniform_type_float2: glUniform2fv(location, count, f); break;
    case uniform_type_float3: glUniform3fv(location, count, f); break;
    case uniform_type_float4: glUniform4fv(location, count, f); break;
    case uniform_type_int: glUniform1iv(location, count, i); break;
    case uniform_type_int2: glUniform2iv(location, count, i); break;
    case uniform_type_int3: glUniform3iv(location, count, i); break;
    case uniform_type_int4: glUniform4iv(location, count, i); break;
    case uniform_type_mat4: glUniformMatrix4fv(location, count, GL_FALSE, f); break;
    default: break;
    }
}

// Uploads each block the pass gives data for, walking the description's layout. A block
// whose given size is too small for its layout stops where the data ends.
void upload_uniforms(GLuint program, const shader_desc& desc, const render_pass_desc& pass, const char* label) {
    for (int b = 0; b < max_uniform_blocks; ++b) {
        const auto& block = desc.uniform_blocks[static_cast<std::size_t>(b)];
        // A zero-sized block ends the list of blocks; later blocks are not looked at.
        if (block.size == 0) {
            break;
        }
        const auto& given = pass.uniforms[static_cast<std::size_t>(b)];
        if (given.data == nullptr) {
            core::utils::get_logger()->error("render_pass_backend: no data for uniform block {}, pass='{}'", b, label);
            // Only this block is skipped; the following blocks are still uploaded.
            continue;
        }
        const auto* data = static_cast<const unsigned char*>(given.data);
        std::uint32_t offset = 0;
        for (int u = 0; u < max_block_uniforms; ++u) {
            const auto& uniform = block.uniforms[static_cast<std::size_t>(u)];
            if (uniform.type == uniform_type_invalid) {
                break;
            }
            const uniform_span span = uniform_layout_span(block.layout, uniform.type, uniform.array_count);
            // Rounds offset up to span.align: offset 4 with alignment 16 becomes 16, while with
            // alignment 1 it stays 4.
            offset = (offset + span.align - 1) / span.align * span.align;
            // A given size of 0 turns the bound check off.
            if (given.size != 0 && offset + span.size > given.size) {
                core::utils::get_logger()->error(
                    "render_pass_backend: uniform block {} data is {} bytes, layout needs more, pass='{}'", b,
                    given.size, label);
                break;
            }
            // A uniform without a name is uploaded at location u, its index in the block.
            const GLint location = uniform.name != nullptr ? glGetUniformLocation(program, uniform.name) : u;
            if (location != -1 && span.size != 0) {
                upload_uniform(location, uniform.type, uniform.array_count == 0 ? 1 : uniform.array_count,
                               data + offset);
            }
            offset += span.size;
        }
    }
}

} // namespace

// Size and alignment of one uniform in a block. Layouts other than std140 pack tightly: alignment
// 1, element size times count. In std140 a single value aligns to its size, except three- and
// four-component values and mat4, which align to 16; arrays take 16 bytes per element, 64 per
// mat4. float[3] gives {1, 12} packed and {16, 48} in std140; a lone vec3 gives {16, 12}. An
// unknown type gives size 0, which upload_uniforms skips.
uniform_span uniform_layout_span(std::int32_t layout, std::int32_t type, std::uint16_t array_count) {
    const std::uint32_t n = array_count == 0 ? 1 : array_count;
    std::uint32_t element = 0;  // native size of one element
    std::uint32_t std140_align = 16;
    switch (type) {
    case uniform_type_float: case uniform_type_int: element = 4; std140_align = 4; break;
    case uniform_type_float2: case uniform_type_int2: element = 8; std140_align = 8; break;
    case uniform_type_float3: case uniform_type_int3: element = 12; break;
    case uniform_type_float4: case uniform_type_int4: element = 16; break;
    case uniform_type_mat4: element = 64; break;
    default: return {1, 0};
    }
    if (layout != uniform_layout_std140) {
        return {1, element * n};
    }
    if (n == 1) {
        return {std140_align, element};
    }
    return {16, (type == uniform_type_mat4 ? 64u : 16u) * n};
}

bool backend_dsa_enabled() { return g_backend_dsa.load(); }

// Must run with a context current; otherwise it logs and does nothing. Other contexts get their
// pools on first use in a pass.
void init_backend() {
    auto ctx = current_gl_context();
    if (!ctx) {
        core::utils::get_logger()->error("render_pass_backend: init_backend without a current OpenGL context");
        return;
    }
    g_backend_dsa.store(ctx->dsa_supported);
    std::lock_guard lock(ctx->mutex);
    make_pools(*ctx);
}

pass_names last_pass_names() { return t_last_pass; }

bool submit_render_pass(render_system& rs, const render_pass_desc& pass) {
    return render_pass_backend(*rs.resources, pass);
}

bool render_pass_backend(resource_system& resources, const render_pass_desc& pass) {
    auto log = core::utils::get_logger();
    const char* label = pass.label != nullptr ? pass.label : "";
    auto ctx = current_gl_context();
    if (!ctx) {
        log->error("render_pass_backend: no current OpenGL context, pass='{}'", label);
        return false;
    }

    // 1-3: target, program and bindings must all be usable before any GL state changes.
    const auto target = resources.view_texture(pass.target);
    if (!target) {
        log->error("render_pass_backend: missing destination texture desc for id={}", pass.target);
        return false;
    }
    // GL names only mean something in their own context, so a target made under another serial is
    // refused; gl_id 0 means no GL texture.
    if (target->owner_context != ctx->serial || target->gl_id == 0) {
        log->error("render_pass_backend: destination texture id={} was made in another OpenGL context, pass='{}'",
                   pass.target, label);
        return false;
    }
    const shader_desc* desc = resources.shader_description(pass.shader);
    if (desc == nullptr) {
        log->error("render_pass_backend: missing shader data, pass='{}' shd={}", label, pass.shader);
        return false;
    }
    std::array<texture_view, max_pass_textures> bound{};
    int binding_count = 0;
    // Bindings end at the first negative slot or after max_pass_textures, and each must be a
    // texture of this context. Views are copied into bound so later steps need not look them up
    // again.
    for (; binding_count < max_pass_textures; ++binding_count) {
        const auto& b = pass.textures[static_cast<std::size_t>(binding_count)];
        if (b.slot < 0) {
            break;
        }
        const auto view = resources.view_texture(b.texture);
        if (!view || view->owner_context != ctx->serial || view->gl_id == 0) {
            log->error("render_pass_backend: invalid texture binding, pass='{}' shd={} slot={} tex={}", label,
                       pass.shader, b.slot, b.texture);
            return false;
        }
        bound[static_cast<std::size_t>(binding_count)] = *view;
    }

    // 4: sizes.
    const int width = pass.width >= 1 ? pass.width : target->width;
    const int height = pass.height >= 1 ? pass.height : target->height;
    const bool grid = pass.grid_mode != 0;
    const int columns = pass.grid_columns >= 1 ? pass.grid_columns : width;
    const int rows = pass.grid_rows >= 1 ? pass.grid_rows : height;
    const std::int64_t grid_count = static_cast<std::int64_t>(columns) * rows;
    if (grid && (grid_count <= 0 || grid_count > max_grid_vertices)) {
        log->error("render_pass_backend: grid of {}x{} points is out of range, pass='{}'", columns, rows, label);
        return false;
    }
    GLenum mode = GL_TRIANGLE_STRIP;
    const bool mode_valid = primitive_mode(pass.primitive, mode);
    // Only logged: the pass still binds, sets and undoes its state and takes and gives back ring
    // entries, skips just the draw, and returns false.
    if (!mode_valid) {
        log->error("render_pass_backend: invalid primitive {}, pass='{}'", pass.primitive, label);
    }

    // Held to the end of the pass, because the rings, pools, sampler cache and program stack are
    // shared by every thread that renders into this context.
    std::lock_guard ctx_lock(ctx->mutex);
    make_pools(*ctx);
    // Null means the shader cannot be used here, and the pass ends before any GL state changes.
    context_program* program = resources.program_in_context(*ctx, pass.shader);
    if (program == nullptr) {
        log->error("render_pass_backend: program of shd={} is not usable in this context, pass='{}'", pass.shader,
                   label);
        return false;
    }

    // 5: framebuffer.
    const std::uint32_t fb_index = ctx->framebuffer_ring.take();
    const GLuint fb = ctx->framebuffers[fb_index];
    const bool depth_stencil = pass.depth_test || pass.stencil_test;
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    // Framebuffers are reused by later passes, so the depth-stencil attachment is always set, to 0
    // when neither test is on, which drops one a previous pass attached.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->gl_id, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D,
                           depth_stencil ? target->depth_stencil : 0, 0);
    glCheckFramebufferStatus(GL_FRAMEBUFFER);

    // 6-7: program and its attributes.
    if (ctx->program_depth < static_cast<int>(ctx->program_stack.size())) {
        ctx->program_stack[static_cast<std::size_t>(ctx->program_depth++)] = pass.shader;
    }
    glUseProgram(program->program);
    const int position = resource_system::attribute_location(*program, "position");
    // Grid passes feed only position, so uv is never looked up and stays -1.
    const int uv = grid ? -1 : resource_system::attribute_location(*program, "uv");

    // 8-10: vertex buffer and vertex array of the same index.
    const std::uint32_t buffer_index = ctx->buffer_ring.take();
    const GLuint vbo = ctx->vertex_buffers[buffer_index];
    const GLuint vao = ctx->vertex_arrays[buffer_index];
    if (!grid) {
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof quad_vertices, quad_vertices);
    } else if (pass.grid_vertices) {
        // Serpentine order: even rows left to right, odd rows right to left. Never smaller
        // than the quad, which later passes write into the same buffer.
        auto& points = t_grid_points;
        // Three columns and two rows give (0,0), (1,0), (2,0), (2,1), (1,1), (0,1), in point
        // units; a 2x2 grid still gets 16 floats. glBufferData replaces the buffer's store at this
        // size.
        points.assign(std::max<std::size_t>(static_cast<std::size_t>(grid_count) * 2, 16), 0.0f);
        std::size_t k = 0;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                points[k++] = static_cast<float>(r % 2 == 0 ? c : columns - 1 - c);
                points[k++] = static_cast<float>(r);
            }
        }
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(points.size() * sizeof(float)), points.data(),
                     GL_STATIC_DRAW);
    }
    // Attribute pointers set below record the buffer bound to GL_ARRAY_BUFFER at that moment,
    // which is why vbo is bound first; a grid pass without grid_vertices leaves position disabled.
    glBindVertexArray(vao);
    if (!grid) {
        if (position >= 0) {
            glEnableVertexAttribArray(static_cast<GLuint>(position));
            // Interleaved x, y, u, v: a 16-byte stride, with uv 8 bytes in.
            glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        }
        if (uv >= 0) {
            glEnableVertexAttribArray(static_cast<GLuint>(uv));
            glVertexAttribPointer(static_cast<GLuint>(uv), 2, GL_FLOAT, GL_FALSE, 16,
                                  reinterpret_cast<const void*>(std::uintptr_t{8}));
        }
    } else if (pass.grid_vertices && position >= 0) {
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    }

    // 11-15: viewport, tests, clear, blending.
    const auto& vp = pass.viewport;
    // An all-zero viewport means the whole draw size.
    if (vp[0] == 0.0f && vp[1] == 0.0f && vp[2] == 0.0f && vp[3] == 0.0f) {
        glViewport(0, 0, width, height);
    } else {
        glViewport(static_cast<GLint>(vp[0]), static_cast<GLint>(vp[1]), static_cast<GLsizei>(vp[2]),
                   static_cast<GLsizei>(vp[3]));
    }
    if (pass.stencil_test) {
        glEnable(GL_STENCIL_TEST);
    }
    if (pass.depth_test) {
        glEnable(GL_DEPTH_TEST);
    }
    // Load action 0 clears, any other value keeps the target's contents; the depth and stencil
    // bits are cleared only when a test uses them.
    if (pass.load_action == 0) {
        glClearColor(pass.clear_color[0], pass.clear_color[1], pass.clear_color[2], pass.clear_color[3]);
        glClear(GL_COLOR_BUFFER_BIT | (depth_stencil ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : 0u));
    }
    if (pass.stencil_test) {
        glStencilMask(0xFF);
        // A fragment passes where stencil_ref is greater than the stored value, and both a depth
        // failure and a pass write stencil_ref.
        glStencilFunc(GL_GREATER, pass.stencil_ref, 0xFF);
        glStencilOp(GL_KEEP, GL_REPLACE, GL_REPLACE);
    }
    if (pass.blend) {
        glEnable(GL_BLEND);
        // Source-alpha weighting, blended over the destination or added to it.
        glBlendFunc(GL_SRC_ALPHA, pass.additive != 0 ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    }

    // 16: uniforms, and a texture unit for each sampler the program really uses.
    std::array<int, max_shader_images> unit_of_image;
    unit_of_image.fill(-1);
    int next_unit = 0;
    // Units go only to samplers the linked program kept, numbered in order: for pairs A, B, C
    // where B's location is -1, A gets unit 0 and C unit 1. The list ends at the first pair whose
    // image entry has type none.
    for (int i = 0; i < max_image_sampler_pairs; ++i) {
        const auto& pair = desc->image_sampler_pairs[static_cast<std::size_t>(i)];
        if (desc->images[static_cast<std::size_t>(i)].image_type == image_type_none) {
            break;
        }
        if (pair.glsl_name == nullptr) {
            continue;
        }
        const GLint location = glGetUniformLocation(program->program, pair.glsl_name);
        if (location != -1) {
            glUniform1i(location, next_unit);
            // unit_of_image maps an image slot to its unit; a binding whose slot has no unit is
            // skipped below.
            if (pair.image_slot < max_shader_images) {
                unit_of_image[pair.image_slot] = next_unit;
            }
            ++next_unit;
        }
    }
    upload_uniforms(program->program, *desc, pass, label);

    // 17: textures. A binding whose image no active sampler reads gets no unit.
    const bool dsa = ctx->use_dsa();
    std::array<int, max_pass_textures> used_unit;
    used_unit.fill(-1);
    for (int i = 0; i < binding_count; ++i) {
        const int slot = pass.textures[static_cast<std::size_t>(i)].slot;
        const int unit = slot < max_shader_images ? unit_of_image[static_cast<std::size_t>(slot)] : -1;
        if (unit < 0) {
            continue;
        }
        const texture_view& t = bound[static_cast<std::size_t>(i)];
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(gl_texture_target(t.type), t.gl_id);
        if (dsa) {
            glBindSampler(static_cast<GLuint>(unit), sampler_for(*ctx, t));
        }
        used_unit[static_cast<std::size_t>(i)] = unit;
    }

    // 18: draw.
    if (mode_valid) {
        // A grid draws one vertex per point; the quad is four strip vertices.
        glDrawArrays(mode, 0, grid ? static_cast<GLsizei>(grid_count) : 4);
    }

    // 19-20: undo what the pass enabled or bound, so later GL users of this context
    // (the GUI, the OpenGL library) find their own texture parameters and state.
    if (pass.stencil_test) {
        glDisable(GL_STENCIL_TEST);
    }
    if (pass.depth_test) {
        glDisable(GL_DEPTH_TEST);
    }
    if (pass.blend) {
        glDisable(GL_BLEND);
    }
    if (uv >= 0) {
        glDisableVertexAttribArray(static_cast<GLuint>(uv));
    }
    // position was enabled only in these cases, so only they disable it.
    if (position >= 0 && (!grid || pass.grid_vertices)) {
        glDisableVertexAttribArray(static_cast<GLuint>(position));
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (int i = 0; i < binding_count; ++i) {
        const int unit = used_unit[static_cast<std::size_t>(i)];
        if (unit < 0) {
            continue;
        }
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glBindTexture(gl_texture_target(bound[static_cast<std::size_t>(i)].type), 0);
        if (dsa) {
            glBindSampler(static_cast<GLuint>(unit), 0);
        }
    }
    glActiveTexture(GL_TEXTURE0);
    // Pops this pass's shader and binds the enclosing pass's program, or 0 when there is none.
    if (ctx->program_depth > 0) {
        --ctx->program_depth;
    }
    GLuint restore = 0;
    if (ctx->program_depth > 0) {
        const resource_handle top = ctx->program_stack[static_cast<std::size_t>(ctx->program_depth - 1)];
        if (context_program* previous = resources.program_in_context(*ctx, top)) {
            restore = previous->program;
        }
    }
    glUseProgram(restore);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // 21: the names are free again in GL order; the next pass of this context takes the
    // next ring entry, so every 256th pass reuses them.
    ctx->framebuffer_ring.give_back(fb_index);
    ctx->buffer_ring.give_back(buffer_index);
    // Names used by this pass, for last_pass_names.
    t_last_pass = {fb_index, buffer_index, fb, vao, vbo};
    // True only when a draw was issued.
    return mode_valid;
}

} // namespace fenk::system
