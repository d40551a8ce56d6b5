// The GUI's OpenGL renderer for Dear ImGui 1.86: loads the fonts and the theme, uploads the
// font atlas once, and draws each frame's draw data with the GLSL 3.30 or 1.20 program (or
// the fixed-function pipeline where allowed), leaving the caller's GL state as it found it.
//
// Indices are 16-bit, so a window with more than 65,535 vertices is drawn in pieces that
// each start at a vertex offset: glDrawElementsBaseVertex where the driver has it, otherwise
// the attribute pointers are moved to the piece's first vertex.
#include <GL/glew.h>

#include <imgui.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "core/log.h"
#include "gl/imgui_context.h"
#include "gl/opengl_context.h"
#include "gl/shader.h"
#include "resources/fonts/fonts.h"
#include "resources/fonts/icons.h"

namespace fenk::gl {

namespace {

using core::utils::get_logger;

// The four program texts. Attributes Position (vec2), UV (vec2) and Color (normalised
// bytes); uniforms ProjMtx and Texture (unit 0). Each pixel is the vertex colour times the
// texture sample.
constexpr const char* vertex_330 = R"(#version 330 core
uniform mat4 ProjMtx;
in vec2 Position;
in vec2 UV;
in vec4 Color;
out vec2 frag_uv;
out vec4 frag_colour;
void main() {
    frag_uv = UV;
    frag_colour = Color;
    gl_Position = ProjMtx * vec4(Position.xy, 0.0, 1.0);
}
)";

constexpr const char* fragment_330 = R"(#version 330 core
uniform sampler2D Texture;
in vec2 frag_uv;
in vec4 frag_colour;
out vec4 out_colour;
void main() {
    out_colour = frag_colour * texture(Texture, frag_uv);
}
)";

// The 1.20 pair does the same as the 3.30 pair, using attribute, varying and gl_FragColor.
constexpr const char* vertex_120 = R"(#version 120
uniform mat4 ProjMtx;
attribute vec2 Position;
attribute vec2 UV;
attribute vec4 Color;
varying vec2 frag_uv;
varying vec4 frag_colour;
void main() {
    frag_uv = UV;
    frag_colour = Color;
    gl_Position = ProjMtx * vec4(Position.xy, 0.0, 1.0);
}
)";

constexpr const char* fragment_120 = R"(#version 120
uniform sampler2D Texture;
varying vec2 frag_uv;
varying vec4 frag_colour;
void main() {
    gl_FragColor = frag_colour * texture2D(Texture, frag_uv);
}
)";

// What the renderer keeps for one GUI context.
struct backend_data {
    // For example, 3.3 gives 3003 and 4.6 gives 4006. The value 2000 keeps every `>= 3001` check
    // false, so primitive restart is never touched below GLSL 3.30.
    int gl_version = 0;  // major * 1000 + minor, or 2000 below GLSL 3.30
    // Read again at each new_frame and render, since it depends on the OpenGL context current at
    // that moment.
    glsl_version level = GLSL_UNKNOWN;
    // Copied from the renderer at init. When set, a driver below GLSL 3.30 gets the fixed-function
    // route instead of the 1.20 program.
    bool allow_legacy = false;
    shader program;
    bool program_ready = false;  // the program linked; its object stays after a failed link
    // Found after the link. A value of -1 means the program has no such name; the attribute is
    // then skipped when enabling and pointing.
    int texture_location = -1;
    int projection_location = -1;
    int position_location = -1;
    int uv_location = -1;
    int colour_location = -1;
    // Both buffers are made at the first successful build and kept across later failed builds.
    // Zero means not made.
    GLuint vertex_buffer = 0;
    GLuint index_buffer = 0;
    // Zero until new_frame uploads the atlas. destroy_device_objects sets it back to zero, so a
    // later frame uploads again.
    GLuint font_texture = 0;
    ImFont* large_font = nullptr;
    ImFont* small_font = nullptr;
    // Filled by add_fonts for the first extra font.
    ImVector<ImWchar> extra_font1_ranges;  // must live as long as the atlas may be rebuilt
    // Set through force_attribute_offsets. Only the programmable route reads it.
    bool force_attribute_offsets = false;
};

// Records are keyed by GUI context, so several contexts in one process keep separate objects. The
// map holds unique_ptr, so a record's address stays fixed while other contexts are added or
// erased.
std::mutex g_backends_mutex;
std::map<ImGuiContext*, std::unique_ptr<backend_data>> g_backends;

// The record of the current GUI context; made on first use when `create`.
backend_data* current_backend(bool create) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) {
        return nullptr;
    }
    // The lock covers only the lookup and the insert. The pointer returned is used after it is
    // released.
    const std::lock_guard lock(g_backends_mutex);
    auto it = g_backends.find(context);
    if (it == g_backends.end()) {
        if (!create) {
            return nullptr;
        }
        it = g_backends.emplace(context, std::make_unique<backend_data>()).first;
    }
    return it->second.get();
}

// Destroys the record of the current GUI context together with everything it holds.
void erase_current_backend() {
    const std::lock_guard lock(g_backends_mutex);
    g_backends.erase(ImGui::GetCurrentContext());
}

// GLEW leaves an entry point null when the driver lacks it, so these three tests choose the
// drawing route at run time.
bool has_base_vertex() { return glDrawElementsBaseVertex != nullptr; }
bool has_vertex_arrays() { return glGenVertexArrays != nullptr && glBindVertexArray != nullptr; }
bool has_samplers() { return glBindSampler != nullptr; }

GLint get_int(GLenum what) {
    GLint v = 0;
    glGetIntegerv(what, &v);
    return v;
}

// A copy of font bytes the atlas owns and frees, so the caller's buffer may go away.
void* atlas_copy(const void* data, int size) {
    // The atlas frees font data it owns, so it gets its own copy made with ImGui's allocator. The
    // caller's buffer may then go away.
    void* copy = IM_ALLOC(static_cast<std::size_t>(size));
    std::memcpy(copy, data, static_cast<std::size_t>(size));
    return copy;
}

// Order matters: the first font added becomes the default, and each MergeMode font merges into the
// last font added without it. Fonts 1 and 2 and the icons therefore all join the 28 px text face.
void add_fonts(backend_data& bd, const void* font1_data, int font1_size, const void* font2_data, int font2_size) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    const auto text = zem::resources::text_face();
    const auto icons = zem::resources::icon_face();

    // Built-in faces are read in place; the atlas must not free them.
    ImFontConfig text_cfg;
    text_cfg.FontDataOwnedByAtlas = false;
    void* text_data = const_cast<unsigned char*>(text.data());
    const int text_size = static_cast<int>(text.size());
    atlas->AddFontFromMemoryTTF(text_data, text_size, 28.0f, &text_cfg);

    if (font1_data != nullptr && font1_size > 0) {
        // Only the letters in the string are taken from font 1, so it adds just those glyphs to
        // the text face.
        ImFontGlyphRangesBuilder builder;
        builder.AddText("ąĄćĆęĘńŃśŚźŹżŻóÓłŁ");
        bd.extra_font1_ranges.clear();
        // The atlas keeps a pointer to these ranges and reads them when it builds, which is why
        // they live in the record rather than on the stack.
        builder.BuildRanges(&bd.extra_font1_ranges);
        ImFontConfig cfg;
        cfg.MergeMode = true;
        atlas->AddFontFromMemoryTTF(atlas_copy(font1_data, font1_size), font1_size, 35.0f, &cfg,
                                    bd.extra_font1_ranges.Data);
    }
    if (font2_data != nullptr && font2_size > 0) {
        ImFontConfig cfg;
        cfg.MergeMode = true;
        atlas->AddFontFromMemoryTTF(atlas_copy(font2_data, font2_size), font2_size, 35.0f, &cfg,
                                    atlas->GetGlyphRangesChineseFull());
    }

    // Static for the same reason: the atlas reads the ranges later. The 0 ends the list.
    static const ImWchar icon_ranges[] = {ICON_MIN_FA, ICON_MAX_FA, 0};
    ImFontConfig icon_cfg;
    icon_cfg.MergeMode = true;
    icon_cfg.FontDataOwnedByAtlas = false;
    // Narrow icons are widened to 18 px so that icons line up.
    icon_cfg.GlyphMinAdvanceX = 18.0f;
    atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(icons.data()), static_cast<int>(icons.size()), 31.5f,
                                &icon_cfg, icon_ranges);

    // Two more separate fonts from the same unowned data. Being added after all merges, they hold
    // only the text face's own glyphs.
    bd.large_font = atlas->AddFontFromMemoryTTF(text_data, text_size, 38.5f, &text_cfg);
    bd.small_font = atlas->AddFontFromMemoryTTF(text_data, text_size, 17.5f, &text_cfg);
}

void create_fonts_texture(backend_data& bd) {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // This builds the atlas if it is not built yet, so every font must be added before the first
    // new_frame.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

    // Only the 2D binding, the unpack settings and the unpack buffer change here, and all four are
    // put back after the upload.
    const GLint last_texture = get_int(GL_TEXTURE_BINDING_2D);
    const GLint last_row_length = get_int(GL_UNPACK_ROW_LENGTH);
    const GLint last_alignment = get_int(GL_UNPACK_ALIGNMENT);
    const GLint last_unpack_buffer = get_int(GL_PIXEL_UNPACK_BUFFER_BINDING);
    glGenTextures(1, &bd.font_texture);
    glBindTexture(GL_TEXTURE_2D, bd.font_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Row length 0 with alignment 4 reads the RGBA rows tightly packed. Unbinding the pixel unpack
    // buffer makes `pixels` a client pointer rather than an offset into a buffer.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    // The GL texture name serves as the texture id. Draw commands turn it back into a name when
    // they bind it.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(bd.font_texture)));

    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(last_unpack_buffer));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, last_row_length);
    glPixelStorei(GL_UNPACK_ALIGNMENT, last_alignment);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
}

// On a failed build this returns before any buffer is made, and program_ready stays false.
// new_frame therefore calls it again on the next frame.
bool create_device_objects(backend_data& bd) {
    bd.level = detect_glsl_version();
    const GLint last_texture = get_int(GL_TEXTURE_BINDING_2D);
    const GLint last_array_buffer = get_int(GL_ARRAY_BUFFER_BINDING);
    const GLint last_vertex_array = has_vertex_arrays() ? get_int(GL_VERTEX_ARRAY_BINDING) : 0;

    // Both the 3.30 pair and the 1.20 pair are passed. shader_variant_none means neither one was
    // built.
    const int variant =
        bd.program.load_shader_versions(vertex_330, fragment_330, "ImGui.330", vertex_120, fragment_120, "ImGui.120");
    if (variant == shader_variant_none) {
        get_logger()->error("Could not build ImGui shaders!");
        return false;
    }
    bd.program_ready = true;
    bd.texture_location = bd.program.uniform_location("Texture");
    bd.projection_location = bd.program.uniform_location("ProjMtx");
    bd.position_location = bd.program.attribute_location("Position");
    bd.uv_location = bd.program.attribute_location("UV");
    bd.colour_location = bd.program.attribute_location("Color");
    // Generated only when missing, so a repeat call after a rebuild reuses the buffers.
    if (bd.vertex_buffer == 0) {
        glGenBuffers(1, &bd.vertex_buffer);
    }
    if (bd.index_buffer == 0) {
        glGenBuffers(1, &bd.index_buffer);
    }

    // The bindings read before the build are put back.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(last_array_buffer));
    if (has_vertex_arrays()) {
        glBindVertexArray(static_cast<GLuint>(last_vertex_array));
    }
    return true;
}

// Each GL name is zeroed after deletion, so a second call deletes nothing and new_frame makes
// everything anew.
void destroy_device_objects(backend_data& bd) {
    if (bd.vertex_buffer != 0) {
        glDeleteBuffers(1, &bd.vertex_buffer);
        bd.vertex_buffer = 0;
    }
    if (bd.index_buffer != 0) {
        glDeleteBuffers(1, &bd.index_buffer);
        bd.index_buffer = 0;
    }
    bd.program.release();
    bd.program_ready = false;
    if (bd.font_texture != 0) {
        glDeleteTextures(1, &bd.font_texture);
        bd.font_texture = 0;
        // The id is cleared so no later draw command binds the deleted name.
        ImGui::GetIO().Fonts->SetTexID(nullptr);
    }
}

// Follows the size of ImDrawIdx, which is 16 bits unless ImGui is configured otherwise.
constexpr GLenum index_type = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;

// Offsets are bytes into the bound GL_ARRAY_BUFFER. For example, first_vertex 65536 with a 20-byte
// ImDrawVert starts the pointers 1,310,720 bytes in.
void set_attribute_pointers(const backend_data& bd, std::size_t first_vertex) {
    const auto offset = [&](std::size_t member) {
        return reinterpret_cast<const void*>(first_vertex * sizeof(ImDrawVert) + member);
    };
    const auto stride = static_cast<GLsizei>(sizeof(ImDrawVert));
    if (bd.position_location >= 0) {
        glVertexAttribPointer(static_cast<GLuint>(bd.position_location), 2, GL_FLOAT, GL_FALSE, stride,
                              offset(offsetof(ImDrawVert, pos)));
    }
    if (bd.uv_location >= 0) {
        glVertexAttribPointer(static_cast<GLuint>(bd.uv_location), 2, GL_FLOAT, GL_FALSE, stride,
                              offset(offsetof(ImDrawVert, uv)));
    }
    // Colour is four bytes normalised to 0..1, so 255 reads as 1.0.
    if (bd.colour_location >= 0) {
        glVertexAttribPointer(static_cast<GLuint>(bd.colour_location), 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                              offset(offsetof(ImDrawVert, col)));
    }
}

// Orthographic projection over the display rectangle; y runs down the screen.
std::array<float, 16> projection(const ImDrawData* dd, bool clip_origin_lower_left) {
    const float l = dd->DisplayPos.x;
    const float r = dd->DisplayPos.x + dd->DisplaySize.x;
    float t = dd->DisplayPos.y;
    float b = dd->DisplayPos.y + dd->DisplaySize.y;
    if (!clip_origin_lower_left) {
        std::swap(t, b);
    }
    // Worked case with DisplayPos (0, 0), size 800 x 600, lower-left origin: the x scale is
    // 0.0025, the y scale is -1/300 and the offset is (-1, 1). Pixel (0, 0) maps to (-1, 1) at the
    // top left and (800, 600) to (1, -1). With an upper-left origin t and b swap, and the y scale
    // turns positive.
    return {2.0f / (r - l), 0.0f, 0.0f, 0.0f, 0.0f, 2.0f / (t - b), 0.0f, 0.0f,
            0.0f, 0.0f, -1.0f, 0.0f, (r + l) / (l - r), (t + b) / (b - t), 0.0f, 1.0f};
}

bool clip_origin_is_lower_left() {
    // Only with clip control (4.5 or the extension) can the origin be upper-left. Without it,
    // lower-left is the only origin.
    if (GLEW_VERSION_4_5 || GLEW_ARB_clip_control) {
        return get_int(GL_CLIP_ORIGIN) != GL_UPPER_LEFT;
    }
    return true;
}

// Sets all the state that drawing needs. It is called once before the lists and again for each
// ResetRenderState callback.
void setup_render_state(const backend_data& bd, const ImDrawData* dd, int fb_width, int fb_height,
                        GLuint vertex_array, bool lower_left) {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Colour blends by source alpha. Alpha uses ONE as its source factor, so the target's alpha
    // gathers coverage instead of being scaled by the source alpha.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_SCISSOR_TEST);
    // Primitive restart exists from 3.1 on, hence the threshold 3001.
    if (bd.gl_version >= 3001) {
        glDisable(GL_PRIMITIVE_RESTART);
    }
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glViewport(0, 0, fb_width, fb_height);

    const auto ortho = projection(dd, lower_left);
    glUseProgram(bd.program.program());
    // Unit 0 matches the glActiveTexture(GL_TEXTURE0) done in saved_gl_state::save.
    glUniform1i(bd.texture_location, 0);
    glUniformMatrix4fv(bd.projection_location, 1, GL_FALSE, ortho.data());
    if (has_samplers()) {
        // Sampler 0 lets the bound texture's own filtering and wrapping apply.
        glBindSampler(0, 0);
    }
    if (vertex_array != 0) {
        glBindVertexArray(vertex_array);
    }
    glBindBuffer(GL_ARRAY_BUFFER, bd.vertex_buffer);
    // The element buffer binding is part of the vertex array bound just above, so it must come
    // after that bind.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, bd.index_buffer);
    for (const int location : {bd.position_location, bd.uv_location, bd.colour_location}) {
        if (location >= 0) {
            glEnableVertexAttribArray(static_cast<GLuint>(location));
        }
    }
    set_attribute_pointers(bd, 0);
}

// The caller's state that drawing changes, put back on every way out.
struct saved_gl_state {
    GLint active_texture = 0;
    GLint program = 0;
    GLint texture = 0;
    GLint sampler = 0;
    GLint array_buffer = 0;
    GLint element_buffer = 0;
    GLint vertex_array = 0;
    std::array<GLint, 2> polygon_mode{0, -1};  // a core profile answers with one value
    std::array<GLint, 4> viewport{};
    std::array<GLint, 4> scissor_box{};
    GLint blend_src_rgb = 0;
    GLint blend_dst_rgb = 0;
    GLint blend_src_alpha = 0;
    GLint blend_dst_alpha = 0;
    GLint blend_equation_rgb = 0;
    GLint blend_equation_alpha = 0;
    GLboolean blend = GL_FALSE;
    GLboolean cull_face = GL_FALSE;
    GLboolean depth_test = GL_FALSE;
    GLboolean stencil_test = GL_FALSE;
    GLboolean scissor_test = GL_FALSE;
    GLboolean primitive_restart = GL_FALSE;
    std::array<GLint, 3> attribute_enabled{};  // without a vertex array of our own

    // With a vertex array of our own, the element buffer and attribute enables belong to that
    // array, and restoring the caller's array binding brings them back. Only without one are they
    // read here.
    void save(const backend_data& bd, bool own_vertex_array) {
        active_texture = get_int(GL_ACTIVE_TEXTURE);
        // Switching to unit 0 first means the saved 2D binding is the one drawing replaces.
        glActiveTexture(GL_TEXTURE0);
        program = get_int(GL_CURRENT_PROGRAM);
        texture = get_int(GL_TEXTURE_BINDING_2D);
        if (has_samplers()) {
            sampler = get_int(GL_SAMPLER_BINDING);
        }
        array_buffer = get_int(GL_ARRAY_BUFFER_BINDING);
        if (has_vertex_arrays()) {
            vertex_array = get_int(GL_VERTEX_ARRAY_BINDING);
        }
        if (!own_vertex_array) {
            element_buffer = get_int(GL_ELEMENT_ARRAY_BUFFER_BINDING);
            const int locations[] = {bd.position_location, bd.uv_location, bd.colour_location};
            for (int i = 0; i < 3; ++i) {
                if (locations[i] >= 0) {
                    glGetVertexAttribiv(static_cast<GLuint>(locations[i]), GL_VERTEX_ATTRIB_ARRAY_ENABLED,
                                        &attribute_enabled[static_cast<std::size_t>(i)]);
                }
            }
        }
        // A core profile writes one value and leaves the -1 in place.
        glGetIntegerv(GL_POLYGON_MODE, polygon_mode.data());
        glGetIntegerv(GL_VIEWPORT, viewport.data());
        glGetIntegerv(GL_SCISSOR_BOX, scissor_box.data());
        blend_src_rgb = get_int(GL_BLEND_SRC_RGB);
        blend_dst_rgb = get_int(GL_BLEND_DST_RGB);
        blend_src_alpha = get_int(GL_BLEND_SRC_ALPHA);
        blend_dst_alpha = get_int(GL_BLEND_DST_ALPHA);
        blend_equation_rgb = get_int(GL_BLEND_EQUATION_RGB);
        blend_equation_alpha = get_int(GL_BLEND_EQUATION_ALPHA);
        blend = glIsEnabled(GL_BLEND);
        cull_face = glIsEnabled(GL_CULL_FACE);
        depth_test = glIsEnabled(GL_DEPTH_TEST);
        stencil_test = glIsEnabled(GL_STENCIL_TEST);
        scissor_test = glIsEnabled(GL_SCISSOR_TEST);
        if (bd.gl_version >= 3001) {
            primitive_restart = glIsEnabled(GL_PRIMITIVE_RESTART);
        }
    }

    void restore(const backend_data& bd, bool own_vertex_array) const {
        // The texture is rebound while unit 0 is still active, and only then is the caller's
        // active unit restored.
        glUseProgram(static_cast<GLuint>(program));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
        if (has_samplers()) {
            glBindSampler(0, static_cast<GLuint>(sampler));
        }
        glActiveTexture(static_cast<GLenum>(active_texture));
        if (has_vertex_arrays()) {
            glBindVertexArray(static_cast<GLuint>(vertex_array));
        }
        if (!own_vertex_array) {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(element_buffer));
            const int locations[] = {bd.position_location, bd.uv_location, bd.colour_location};
            for (int i = 0; i < 3; ++i) {
                // Only attributes that were off before are disabled. Attributes that were already
                // on stay on.
                if (locations[i] >= 0 && attribute_enabled[static_cast<std::size_t>(i)] == 0) {
                    glDisableVertexAttribArray(static_cast<GLuint>(locations[i]));
                }
            }
        }
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(array_buffer));
        glBlendEquationSeparate(static_cast<GLenum>(blend_equation_rgb), static_cast<GLenum>(blend_equation_alpha));
        glBlendFuncSeparate(static_cast<GLenum>(blend_src_rgb), static_cast<GLenum>(blend_dst_rgb),
                            static_cast<GLenum>(blend_src_alpha), static_cast<GLenum>(blend_dst_alpha));
        const auto set = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
        set(GL_BLEND, blend);
        set(GL_CULL_FACE, cull_face);
        set(GL_DEPTH_TEST, depth_test);
        set(GL_STENCIL_TEST, stencil_test);
        set(GL_SCISSOR_TEST, scissor_test);
        if (bd.gl_version >= 3001) {
            set(GL_PRIMITIVE_RESTART, primitive_restart);
        }
        // Front and back apart where they differ (a compatibility context allows that).
        if (polygon_mode[1] == -1 || polygon_mode[0] == polygon_mode[1]) {
            glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(polygon_mode[0]));
        } else {
            glPolygonMode(GL_FRONT, static_cast<GLenum>(polygon_mode[0]));
            glPolygonMode(GL_BACK, static_cast<GLenum>(polygon_mode[1]));
        }
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glScissor(scissor_box[0], scissor_box[1], scissor_box[2], scissor_box[3]);
    }
};

// The command's clip rectangle in framebuffer pixels; false when nothing of it is visible.
bool clip_rectangle(const ImDrawCmd& cmd, const ImDrawData* dd, int fb_width, int fb_height, ImVec2& min,
                    ImVec2& max) {
    const ImVec2 off = dd->DisplayPos;
    const ImVec2 scale = dd->FramebufferScale;
    // Worked case: DisplayPos (0, 0), scale 2, ClipRect (10, 20, 110, 70) gives min (20, 40) and
    // max (220, 140) before clamping to the framebuffer.
    min = ImVec2((cmd.ClipRect.x - off.x) * scale.x, (cmd.ClipRect.y - off.y) * scale.y);
    max = ImVec2((cmd.ClipRect.z - off.x) * scale.x, (cmd.ClipRect.w - off.y) * scale.y);
    min.x = std::max(min.x, 0.0f);
    min.y = std::max(min.y, 0.0f);
    max.x = std::min(max.x, static_cast<float>(fb_width));
    max.y = std::min(max.y, static_cast<float>(fb_height));
    // A rectangle that is empty or inverted after clamping is skipped as invisible.
    return max.x > min.x && max.y > min.y;
}

void set_scissor(const ImVec2& min, const ImVec2& max, int fb_height, bool lower_left) {
    const auto x = static_cast<GLint>(min.x);
    const auto w = static_cast<GLsizei>(max.x - min.x);
    const auto h = static_cast<GLsizei>(max.y - min.y);
    // A lower-left origin measures y from the bottom. With fb_height 600, min.y 100 and max.y 200,
    // the box starts at y 400 with height 100.
    const auto y = lower_left ? static_cast<GLint>(static_cast<float>(fb_height) - max.y) : static_cast<GLint>(min.y);
    glScissor(x, y, w, h);
}

void render_programmable(backend_data& bd, ImDrawData* dd, int fb_width, int fb_height) {
    // When vertex arrays exist, a temporary one is made for this call and deleted at its end, so
    // the caller's vertex array state is never changed.
    const bool own_vertex_array = has_vertex_arrays();
    saved_gl_state saved;
    saved.save(bd, own_vertex_array);
    const bool lower_left = clip_origin_is_lower_left();

    GLuint vertex_array = 0;
    if (own_vertex_array) {
        glGenVertexArrays(1, &vertex_array);
    }
    setup_render_state(bd, dd, fb_width, fb_height, vertex_array, lower_left);
    // Chosen once per call. Forcing attribute offsets takes the pointer-moving route even where
    // base vertex exists.
    const bool base_vertex = has_base_vertex() && !bd.force_attribute_offsets;

    for (int n = 0; n < dd->CmdListsCount; ++n) {
        const ImDrawList* list = dd->CmdLists[n];
        // Each list's vertices and indices are uploaded anew before its commands draw.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->VtxBuffer.Size) * sizeof(ImDrawVert),
                     list->VtxBuffer.Data, GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(list->IdxBuffer.Size) * sizeof(ImDrawIdx),
                     list->IdxBuffer.Data, GL_STREAM_DRAW);
        // Pointers are moved only when a command's VtxOffset differs from the last one, so runs of
        // commands sharing an offset share one set of pointers.
        unsigned int pointed_vertex = 0;  // where the attribute pointers start
        set_attribute_pointers(bd, 0);
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback != nullptr) {
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                    // The setup points the attributes back at vertex 0, so pointed_vertex must
                    // follow.
                    setup_render_state(bd, dd, fb_width, fb_height, vertex_array, lower_left);
                    pointed_vertex = 0;
                } else {
                    // Other callbacks run with the GUI's state bound, and whatever they change
                    // stays for the commands after them.
                    cmd.UserCallback(list, &cmd);
                }
                continue;
            }
            ImVec2 min;
            ImVec2 max;
            if (!clip_rectangle(cmd, dd, fb_width, fb_height, min, max)) {
                continue;
            }
            set_scissor(min, max, fb_height, lower_left);
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(cmd.GetTexID())));
            const auto count = static_cast<GLsizei>(cmd.ElemCount);
            // IdxOffset counts indices, not bytes: 300 with 2-byte indices starts 600 bytes into
            // the index buffer.
            const auto* first_index = reinterpret_cast<const void*>(cmd.IdxOffset * sizeof(ImDrawIdx));
            if (base_vertex) {
                // Base vertex adds VtxOffset to every index, so 16-bit indices can reach vertices
                // beyond 65,535.
                glDrawElementsBaseVertex(GL_TRIANGLES, count, index_type, first_index,
                                         static_cast<GLint>(cmd.VtxOffset));
            } else {
                if (cmd.VtxOffset != pointed_vertex) {
                    set_attribute_pointers(bd, cmd.VtxOffset);
                    pointed_vertex = cmd.VtxOffset;
                }
                // Here indices count from the moved pointers, which gives the same vertices as the
                // base-vertex call.
                glDrawElements(GL_TRIANGLES, count, index_type, first_index);
            }
        }
    }

    if (vertex_array != 0) {
        glDeleteVertexArrays(1, &vertex_array);
    }
    // Put back after the temporary vertex array is gone, so the caller's array binding is the last
    // one made.
    saved.restore(bd, own_vertex_array);
}

// The fixed-function route for old drivers when the legacy pipeline is allowed: client-side
// arrays, the texture environment's modulation, matrices pushed and popped.
void render_fixed_function(ImDrawData* dd, int fb_width, int fb_height) {
    // The bindings that glPushAttrib does not cover (program, buffers, vertex array, sampler,
    // active unit and texture) are read by hand and put back at the end.
    const GLint last_program = get_int(GL_CURRENT_PROGRAM);
    const GLint last_array_buffer = get_int(GL_ARRAY_BUFFER_BINDING);
    const GLint last_element_buffer = get_int(GL_ELEMENT_ARRAY_BUFFER_BINDING);
    const GLint last_vertex_array = has_vertex_arrays() ? get_int(GL_VERTEX_ARRAY_BINDING) : 0;
    const GLint last_active_texture = get_int(GL_ACTIVE_TEXTURE);
    glActiveTexture(GL_TEXTURE0);
    const GLint last_sampler = has_samplers() ? get_int(GL_SAMPLER_BINDING) : 0;
    const GLint last_texture = get_int(GL_TEXTURE_BINDING_2D);
    // Enables, blending, polygon mode, viewport, scissor box, texture environment.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_POLYGON_BIT | GL_VIEWPORT_BIT | GL_SCISSOR_BIT |
                 GL_TRANSFORM_BIT | GL_TEXTURE_BIT | GL_LIGHTING_BIT | GL_CURRENT_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);

    if (has_vertex_arrays()) {
        glBindVertexArray(0);
    }
    glUseProgram(0);
    if (has_samplers()) {
        glBindSampler(0, 0);
    }
    // With both buffers unbound, the array and index pointers below are client memory addresses.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);
    glEnable(GL_SCISSOR_TEST);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glEnable(GL_TEXTURE_2D);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glShadeModel(GL_SMOOTH);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glViewport(0, 0, fb_width, fb_height);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Bottom and top are passed in this order so that y runs down the screen.
    glOrtho(dd->DisplayPos.x, dd->DisplayPos.x + dd->DisplaySize.x, dd->DisplayPos.y + dd->DisplaySize.y,
            dd->DisplayPos.y, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    for (int n = 0; n < dd->CmdListsCount; ++n) {
        const ImDrawList* list = dd->CmdLists[n];
        const ImDrawVert* vertices = list->VtxBuffer.Data;
        const ImDrawIdx* indices = list->IdxBuffer.Data;
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd& cmd = list->CmdBuffer[c];
            if (cmd.UserCallback != nullptr) {
                // A ResetRenderState callback is skipped here: the draws below change no state
                // that would need setting again.
                if (cmd.UserCallback != ImDrawCallback_ResetRenderState) {
                    cmd.UserCallback(list, &cmd);
                }
                continue;
            }
            ImVec2 min;
            ImVec2 max;
            if (!clip_rectangle(cmd, dd, fb_width, fb_height, min, max)) {
                continue;
            }
            // This route never queries clip control, so it always assumes the lower-left origin.
            set_scissor(min, max, fb_height, true);
            // VtxOffset is applied by pointing the client arrays at the command's first vertex, so
            // indices count from there.
            const ImDrawVert* first = vertices + cmd.VtxOffset;
            const auto stride = static_cast<GLsizei>(sizeof(ImDrawVert));
            glVertexPointer(2, GL_FLOAT, stride, reinterpret_cast<const char*>(first) + offsetof(ImDrawVert, pos));
            glTexCoordPointer(2, GL_FLOAT, stride, reinterpret_cast<const char*>(first) + offsetof(ImDrawVert, uv));
            glColorPointer(4, GL_UNSIGNED_BYTE, stride,
                           reinterpret_cast<const char*>(first) + offsetof(ImDrawVert, col));
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(cmd.GetTexID())));
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), index_type, indices + cmd.IdxOffset);
        }
    }

    // Matrices pop in reverse order of their pushes, then the attribute stacks, then the
    // hand-saved bindings.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
    if (has_samplers()) {
        glBindSampler(0, static_cast<GLuint>(last_sampler));
    }
    glActiveTexture(static_cast<GLenum>(last_active_texture));
    glUseProgram(static_cast<GLuint>(last_program));
    if (has_vertex_arrays()) {
        glBindVertexArray(static_cast<GLuint>(last_vertex_array));
    }
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(last_array_buffer));
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(last_element_buffer));
}

} // namespace

imgui_renderer_gl3::imgui_renderer_gl3(bool allow_legacy_pipeline) : m_allow_legacy_pipeline(allow_legacy_pipeline) {}

imgui_renderer_gl3::~imgui_renderer_gl3() = default;

// Only sets up the record, the io fields and the fonts. No GL object is made here: new_frame
// uploads the atlas and builds the program.
bool imgui_renderer_gl3::init(void* /*ignored*/, const std::string& settings_path, const std::string& log_path,
                              bool /*docking*/, const void* font1_data, int font1_size, const void* font2_data,
                              int font2_size) {
    backend_data* bd = current_backend(true);
    if (bd == nullptr) {
        return false;
    }
    bd->allow_legacy = m_allow_legacy_pipeline;
    bd->level = detect_glsl_version();
    if (bd->level >= GLSL_3_30) {
        // GL_MAJOR_VERSION and GL_MINOR_VERSION can only be queried from 3.0 on, so they are asked
        // only at GLSL 3.30 and above.
        bd->gl_version = get_int(GL_MAJOR_VERSION) * 1000 + get_int(GL_MINOR_VERSION);
    } else {
        bd->gl_version = 2000;
        if (bd->allow_legacy) {
            get_logger()->info("ImGui OpenGL renderer using fixed legacy pipeline");
        }
    }

    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = "imgui_impl_opengl3";
    // Vertex offsets are drawn on every path: with glDrawElementsBaseVertex, by moving the
    // attribute pointers, or with client arrays on the fixed-function route.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;

    // The settings file is read and written by imgui_context, never by the GUI library. The
    // log path must outlive the GUI context (imgui_context passes its own copy); an empty path
    // turns the file off.
    io.IniFilename = nullptr;
    // The settings path is only logged.
    get_logger()->debug("ImGui config: {}", settings_path);
    io.LogFilename = log_path.empty() ? nullptr : log_path.c_str();

    get_logger()->debug("Loading Helvetica font 12pt...");
    add_fonts(*bd, font1_data, font1_size, font2_data, font2_size);

    const float accent[3] = {0.0f, 0.8f, 1.0f};
    apply_imgui_theme(true, 1.0f, accent, false, false);
    // Dear ImGui 1.86 has no docking; the request has nothing to turn on.

    m_initialised = true;
    return true;
}

// Acts on the current GUI context's record only, so the context that init ran on, and its OpenGL
// context, must be current.
void imgui_renderer_gl3::shutdown() {
    if (!m_initialised) {
        return;
    }
    // Without a record there is nothing to free, but the renderer still counts as shut down.
    if (backend_data* bd = current_backend(false); bd != nullptr) {
        destroy_device_objects(*bd);
        ImGuiIO& io = ImGui::GetIO();
        io.BackendRendererName = nullptr;
        io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
        erase_current_backend();
    }
    m_initialised = false;
}

bool imgui_renderer_gl3::new_frame() {
    backend_data* bd = current_backend(false);
    if (!m_initialised || bd == nullptr) {
        return false;
    }
    bd->level = detect_glsl_version();
    if (bd->level == GLSL_UNKNOWN) {
        return false;  // no (known) OpenGL context is current
    }
    // The atlas goes to the GPU once, whichever route draws it.
    if (bd->font_texture == 0) {
        // Uploaded before the route is chosen, so the fixed-function route has the atlas as well.
        create_fonts_texture(*bd);
    }
    if (bd->allow_legacy && bd->level < GLSL_3_30) {
        // The fixed-function route needs no program.
        return true;
    }
    if (bd->program_ready) {
        // A built program is kept. A failed build is tried again on every frame.
        return true;
    }
    return create_device_objects(*bd);
}

void imgui_renderer_gl3::render_draw_data(ImDrawData* draw_data) {
    backend_data* bd = current_backend(false);
    if (!m_initialised || bd == nullptr) {
        return;
    }
    // A null argument draws the current context's own draw data.
    ImDrawData* dd = draw_data != nullptr ? draw_data : ImGui::GetDrawData();
    if (dd == nullptr || !dd->Valid) {
        return;
    }
    bd->level = detect_glsl_version();
    if (bd->level == GLSL_UNKNOWN) {
        return;
    }
    // For example, 800 x 600 at scale 1 gives 800 x 600. A size of 0, as for a minimised window,
    // draws nothing.
    const int fb_width = static_cast<int>(dd->DisplaySize.x * dd->FramebufferScale.x);
    const int fb_height = static_cast<int>(dd->DisplaySize.y * dd->FramebufferScale.y);
    if (fb_width <= 0 || fb_height <= 0) {
        return;
    }
    // The fixed-function route needs both conditions. A driver below 3.30 without the legacy
    // permission still takes the programmable route, using the 1.20 program.
    if (bd->allow_legacy && bd->level < GLSL_3_30) {
        render_fixed_function(dd, fb_width, fb_height);
        return;
    }
    // Until new_frame has built the program, nothing is drawn.
    if (!bd->program_ready) {
        return;
    }
    render_programmable(*bd, dd, fb_width, fb_height);
}

void imgui_renderer_gl3::force_attribute_offsets(bool on) {
    // Does nothing until init has made the current context's record.
    if (backend_data* bd = current_backend(false); bd != nullptr) {
        bd->force_attribute_offsets = on;
    }
}

const shader* imgui_renderer_gl3::program() const {
    const backend_data* bd = current_backend(false);
    // The pointer stays valid until shutdown erases the record.
    return bd != nullptr && bd->program_ready ? &bd->program : nullptr;
}

ImFont* imgui_large_font() {
    // Null before init and after shutdown, when the current context has no record.
    const backend_data* bd = current_backend(false);
    return bd != nullptr ? bd->large_font : nullptr;
}

ImFont* imgui_small_font() {
    const backend_data* bd = current_backend(false);
    return bd != nullptr ? bd->small_font : nullptr;
}

} // namespace fenk::gl
