// Render passes drawn and read back, on both GL paths (with and without direct state access).
#include <GL/glew.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "system/gl_context_state.h"
#include "system/render_pass.h"
#include "system/resource_system.h"
#include "tests/system/common/gl_readback.h"
#include "tests/system/common/pass_programs.h"
#include "tests/system/common/system_test_util.h"

namespace fs = fenk::system;
using huevane::test::read_rgba8;

namespace {

// Byte offset of (x, y) in a tightly packed RGBA8 image of width w: for example, (1, 1) in a
// 3-wide image starts at (1·3 + 1)·4 = 16.
std::array<int, 4> pixel(const std::vector<std::uint8_t>& img, int w, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4;
    return {img[i], img[i + 1], img[i + 2], img[i + 3]};
}

// The default allows one step per channel, because fractions converted to 8 bits may round either
// way (0.75·255 = 191.25).
bool near(const std::array<int, 4>& a, const std::array<int, 4>& b, int tolerance = 1) {
    for (int i = 0; i < 4; ++i) {
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    }
    return true;
}

std::string str(const std::array<int, 4>& p) {
    // Appended piece by piece: g++ 12 takes a literal followed by a temporary for an overlap.
    std::string s("(");
    // Gives, for example, "(64,128,191,255)".
    for (std::size_t i = 0; i < p.size(); ++i) s.append(i == 0 ? "" : ",").append(std::to_string(p[i]));
    return s.append(")");
}

class SystemPasses : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the GL path before the context and resources exist, so both are made on
    // that path. Each test runs once per path.
    void SetUp() override {
        fs::set_direct_state_access_enabled(GetParam());
        context = huevane::test::make_current_context();
        ASSERT_TRUE(context);
        resources = std::make_unique<fs::resource_system>();
        fill = shader(huevane::test::fill_desc(), "fill");
        copy = shader(huevane::test::copy_desc(), "copy");
        ASSERT_NE(fill, 0u);
        ASSERT_NE(copy, 0u);
    }

    fs::resource_handle shader(const fs::shader_desc& d, const char* label) {
        fs::shader_request r;
        r.label = label;
        r.desc = &d;
        return resources->new_shader(r);
    }

    fs::resource_handle target(int w, int h) {
        fs::texture_desc d;
        d.width = w;
        d.height = h;
        d.render_target = true;
        d.min_filter = d.mag_filter = fs::filter_nearest;
        d.label = "target";
        return resources->new_texture(d);
    }

    fs::resource_handle image(int w, int h, const std::vector<std::uint8_t>& texels) {
        fs::texture_desc d;
        d.width = w;
        d.height = h;
        d.min_filter = d.mag_filter = fs::filter_nearest;
        // The description only points at texels, which the caller keeps alive through new_texture.
        d.data = texels.data();
        d.data_size = texels.size();
        d.label = "image";
        return resources->new_texture(d);
    }

    // The defaults draw over a cleared target without blending. load_action 1 with blend keeps the
    // content and blends onto it, and additive 1 makes that blend additive.
    bool fill_pass(fs::resource_handle t, const std::array<float, 4>& colour, int load_action = 0, bool blend = false,
                   int additive = 0) {
        fs::render_pass_desc p;
        p.target = t;
        p.shader = fill;
        p.load_action = load_action;
        p.blend = blend;
        p.additive = additive;
        p.uniforms[0] = {colour.data(), sizeof(float) * 4};
        p.label = "fill pass";
        return fs::render_pass_backend(*resources, p);
    }

    std::vector<std::uint8_t> read(fs::resource_handle t, int w, int h) {
        return read_rgba8(resources->gl_texture_id(t), w, h);
    }

    // Constructed with the fixture, before SetUp runs, so lines logged while making the context
    // and shaders are captured too.
    huevane::test::log_capture log;
    std::unique_ptr<fenk::gl::opengl_context> context;
    std::unique_ptr<fs::resource_system> resources;
    fs::resource_handle fill = 0;
    fs::resource_handle copy = 0;
};

// Names the two instances dsa and no_dsa after the parameter.
INSTANTIATE_TEST_SUITE_P(Paths, SystemPasses, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "dsa" : "no_dsa"; });

} // namespace

TEST_P(SystemPasses, FillCoversTheWholeTargetAndAViewportOnlyItsPart) {
    const auto t = target(3, 2);
    // Expected bytes: 0.25·255 = 63.75 gives 64, 0.5 gives 127.5 and so 128, and 0.75 gives 191.25
    // and so 191.
    ASSERT_TRUE(fill_pass(t, {0.25f, 0.5f, 0.75f, 1.0f}));
    const auto img = read(t, 3, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_TRUE(near(pixel(img, 3, x, y), {64, 128, 191, 255})) << x << "," << y << " " << str(pixel(img, 3, x, y));
        }
    }

    fs::render_pass_desc p;
    p.target = t;
    p.shader = fill;
    const std::array<float, 4> red = {1, 0, 0, 1};
    p.uniforms[0] = {red.data(), 16};
    // Only texel (1, 1) of the 3×2 target lies inside this viewport.
    p.viewport = {1, 1, 1, 1};
    p.clear_color = {0, 0, 1, 1};  // the clear covers everything, the draw only the viewport
    ASSERT_TRUE(fs::render_pass_backend(*resources, p));
    const auto part = read(t, 3, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const std::array<int, 4> want = x == 1 && y == 1 ? std::array<int, 4>{255, 0, 0, 255}
                                                              : std::array<int, 4>{0, 0, 255, 255};
            // An exact comparison, since every channel here is 0 or 1.
            EXPECT_EQ(pixel(part, 3, x, y), want) << x << "," << y;
        }
    }
}

TEST_P(SystemPasses, TexturedQuadCopiesTheImage) {
    // A 2×2 image whose last texel has alpha 40, so an exact match shows the copy neither blends
    // nor filters.
    const std::vector<std::uint8_t> texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 40};
    const auto src = image(2, 2, texels);
    const auto t = target(2, 2);
    fs::render_pass_desc p;
    p.target = t;
    p.shader = copy;
    p.textures[0] = {0, src};
    p.label = "copy pass";
    ASSERT_TRUE(fs::render_pass_backend(*resources, p));
    EXPECT_EQ(read(t, 2, 2), texels);
    // No line names render_pass_backend, so the pass logged no complaint.
    EXPECT_EQ(log.count("render_pass_backend"), 0u);
}

TEST_P(SystemPasses, KeptContentAccumulatesWithAdditiveBlendingAndMixesWithAlphaBlending) {
    const auto t = target(1, 1);
    // A plain fill first leaves 0.25 (64). The additive pass then adds 0.25, 0.125 and 0: red 0.5
    // gives 128, green 0.375 (95.6) gives 96, and blue stays 64. A second add reaches 0.75, 0.5
    // and 0.25, which gives 191, 128 and 64, with tolerance 2 for the rounding.
    ASSERT_TRUE(fill_pass(t, {0.25f, 0.25f, 0.25f, 1.0f}));
    ASSERT_TRUE(fill_pass(t, {0.25f, 0.125f, 0.0f, 1.0f}, 1, true, 1));
    EXPECT_TRUE(near(pixel(read(t, 1, 1), 1, 0, 0), {128, 96, 64, 255})) << str(pixel(read(t, 1, 1), 1, 0, 0));
    ASSERT_TRUE(fill_pass(t, {0.25f, 0.125f, 0.0f, 1.0f}, 1, true, 1));
    EXPECT_TRUE(near(pixel(read(t, 1, 1), 1, 0, 0), {191, 128, 64, 255}, 2)) << str(pixel(read(t, 1, 1), 1, 0, 0));

    // Not additive: source alpha over the kept content.
    ASSERT_TRUE(fill_pass(t, {0, 0, 0, 1}));
    // White at alpha 0.5 over black: each colour becomes 1·0.5 + 0·0.5 = 0.5, which is 128.
    ASSERT_TRUE(fill_pass(t, {1, 1, 1, 0.5f}, 1, true, 0));
    // Alpha blends the same way: 0.5 * 0.5 + 1 * 0.5.
    EXPECT_TRUE(near(pixel(read(t, 1, 1), 1, 0, 0), {128, 128, 128, 191}, 1)) << str(pixel(read(t, 1, 1), 1, 0, 0));
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE) << "blending must be switched off after the pass";
}

TEST_P(SystemPasses, GridModeDrawsOnePointPerCellInSerpentineOrder) {
    // Points are placed from the vertex buffer's grid position, or from the vertex index.
    const char* from_buffer = R"(#version 410
uniform vec2 grid_size;
layout(location = 0) in vec2 position;
out vec4 v_color;
void main() {
    gl_Position = vec4((position + 0.5) / grid_size * 2.0 - 1.0, 0.0, 1.0);
    v_color = vec4(float(gl_VertexID + 1) / 255.0, 0.0, 0.0, 1.0);
}
)";
    const char* from_index = R"(#version 410
uniform vec2 grid_size;
out vec4 v_color;
void main() {
    int cols = int(grid_size.x);
    int row = gl_VertexID / cols;
    int col = gl_VertexID % cols;
    if (row % 2 == 1) col = cols - 1 - col;
    gl_Position = vec4((vec2(col, row) + 0.5) / grid_size * 2.0 - 1.0, 0.0, 1.0);
    v_color = vec4(float(gl_VertexID + 1) / 255.0, 0.0, 0.0, 1.0);
}
)";
    const char* fragment = R"(#version 410
in vec4 v_color;
layout(location = 0) out vec4 frag_color;
void main() { frag_color = v_color; }
)";
    // The same check runs twice: once with the grid placed from the vertex buffer, and once from
    // gl_VertexID alone.
    for (bool vertices : {true, false}) {
        fs::shader_desc d;
        d.vertex.source = vertices ? from_buffer : from_index;
        d.fragment.source = fragment;
        d.uniform_blocks[0].stage = fs::shader_stage_vertex;
        d.uniform_blocks[0].size = 8;
        d.uniform_blocks[0].layout = fs::uniform_layout_std140;
        d.uniform_blocks[0].uniforms[0] = {fs::uniform_type_float2, 1, "grid_size"};
        const auto prog = shader(d, vertices ? "grid from buffer" : "grid from index");
        ASSERT_NE(prog, 0u);
        constexpr int cols = 5;
        constexpr int rows = 3;
        const auto t = target(cols, rows);
        const float size[2] = {cols, rows};
        fs::render_pass_desc p;
        p.target = t;
        p.shader = prog;
        p.grid_mode = 1;
        p.grid_vertices = vertices;
        p.primitive = fs::primitive_points;
        p.uniforms[0] = {size, sizeof size};
        p.label = "grid pass";
        ASSERT_TRUE(fs::render_pass_backend(*resources, p));  // grid size below 1: the draw size
        const auto img = read(t, cols, rows);
        for (int r = 0; r < rows; ++r) {
            for (int x = 0; x < cols; ++x) {
                // Serpentine index of the point that lands on (x, r): even rows run left to right
                // and odd rows right to left. For example, (0, 1) holds index 1·5 + 4 = 9, so its
                // red byte is 10.
                const int id = r * cols + (r % 2 == 0 ? x : cols - 1 - x);
                EXPECT_EQ(pixel(img, cols, x, r)[0], id + 1) << (vertices ? "buffer " : "index ") << x << "," << r;
            }
        }
    }
}

TEST_P(SystemPasses, UniformBlocksFollowTheirLayout) {
    const char* fragment = R"(#version 410
uniform float a;
uniform vec2 b;
uniform vec4 arr[2];
layout(location = 0) out vec4 frag_color;
void main() { frag_color = vec4(a, b.x, b.y, arr[1].w); }
)";
    struct row {
        std::int32_t layout;
        std::vector<float> data;
    };
    // std140: a at 0, b at 8, the array at 16 with a 16-byte stride; native: tightly packed.
    const row rows[] = {
        {fs::uniform_layout_std140, {0.25f, 99, 0.5f, 0.75f, 0, 0, 0, 0, 0, 0, 0, 1.0f}},
        {fs::uniform_layout_native, {0.25f, 0.5f, 0.75f, 0, 0, 0, 0, 0, 0, 0, 1.0f}},
    };
    // In the std140 row, the 99 sits in the padding after a and must be ignored. In both rows the
    // last float is arr[1].w: float 11 for std140 (byte 32 + 12 = 44) and float 10 when packed (4
    // + 8 + 16 + 12 = 40).
    for (const auto& r : rows) {
        fs::shader_desc d;
        d.vertex.source = huevane::test::quad_vs;
        d.fragment.source = fragment;
        auto& b = d.uniform_blocks[0];
        b.stage = fs::shader_stage_fragment;
        // 48 bytes is the std140 size; the packed row hands over 44.
        b.size = 48;
        b.layout = r.layout;
        b.uniforms[0] = {fs::uniform_type_float, 1, "a"};
        b.uniforms[1] = {fs::uniform_type_float2, 1, "b"};
        b.uniforms[2] = {fs::uniform_type_float4, 2, "arr"};
        const auto prog = shader(d, "layout");
        const auto t = target(1, 1);
        fs::render_pass_desc p;
        p.target = t;
        p.shader = prog;
        p.uniforms[0] = {r.data.data(), r.data.size() * sizeof(float)};
        ASSERT_TRUE(fs::render_pass_backend(*resources, p));
        // Expected: a = 0.25 gives 64, b = (0.5, 0.75) gives 128 and 191, and arr[1].w = 1 gives
        // 255.
        EXPECT_TRUE(near(pixel(read(t, 1, 1), 1, 0, 0), {64, 128, 191, 255})) << "layout " << r.layout;
    }
}

TEST_P(SystemPasses, PairsListedOutOfImageOrderStillRouteEachTextureToItsSampler) {
    fs::shader_desc d;
    d.vertex.source = huevane::test::quad_vs;
    d.fragment.source = R"(#version 410
uniform sampler2D a_smp;
uniform sampler2D b_smp;
in vec2 tex_coords;
layout(location = 0) out vec4 frag_color;
void main() { frag_color = vec4(texture(a_smp, tex_coords).r, texture(b_smp, tex_coords).g, 0.0, 1.0); }
)";
    d.images[0] = {fs::shader_stage_fragment, fs::image_type_2d, fs::sample_type_float, false};
    d.images[1] = {fs::shader_stage_fragment, fs::image_type_2d, fs::sample_type_float, false};
    d.images[2] = {fs::shader_stage_fragment, fs::image_type_2d, fs::sample_type_float, false};
    d.samplers[0] = {fs::shader_stage_fragment, fs::sampler_type_filtering};
    // The pairs are listed as image 1, image 2, image 0. Routing must follow each pair's image
    // slot, not its place in the list, so a_smp samples red and b_smp samples green.
    d.image_sampler_pairs[0] = {fs::shader_stage_fragment, 1, 0, "b_smp"};
    d.image_sampler_pairs[1] = {fs::shader_stage_fragment, 2, 0, "unused_smp"};  // not in the program
    d.image_sampler_pairs[2] = {fs::shader_stage_fragment, 0, 0, "a_smp"};
    const auto prog = shader(d, "routing");
    const auto red = image(1, 1, {255, 0, 0, 255});
    const auto green = image(1, 1, {0, 255, 0, 255});
    const auto blue = image(1, 1, {0, 0, 255, 255});
    const auto t = target(1, 1);
    fs::render_pass_desc p;
    p.target = t;
    p.shader = prog;
    p.textures[0] = {0, red};
    p.textures[1] = {1, green};
    p.textures[2] = {2, blue};  // its sampler is not active: it takes no unit
    ASSERT_TRUE(fs::render_pass_backend(*resources, p));
    // Red comes from a_smp and green from b_smp; blue never reaches the output.
    EXPECT_EQ(pixel(read(t, 1, 1), 1, 0, 0), (std::array<int, 4>{255, 255, 0, 255}));
    GLint bound = -1;
    // Unit 1 held a texture during the pass and should hold none now. Unit 0 is made active again
    // so later checks start from it.
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(bound, 0) << "textures are unbound after the pass";
}

TEST_P(SystemPasses, Pass257ReusesTheNamesOfPass1AndTheBufferStillHoldsTheQuad) {
    // Pass 1 draws a grid of two points from a vertex buffer; pass 257 draws the quad
    // from the same buffer, which must still be large enough for it.
    fs::shader_desc grid;
    grid.vertex.source = R"(#version 410
layout(location = 0) in vec2 position;
void main() { gl_Position = vec4(position * 0.5, 0.0, 1.0); }
)";
    grid.fragment.source = R"(#version 410
layout(location = 0) out vec4 frag_color;
void main() { frag_color = vec4(1.0); }
)";
    const auto grid_prog = shader(grid, "tiny grid");
    const auto t = target(2, 2);
    fs::render_pass_desc g;
    g.target = t;
    g.shader = grid_prog;
    g.grid_mode = 1;
    g.grid_vertices = true;
    // A 2×1 grid taken from the vertex buffer: two points, so this first pass's buffer holds only
    // the grid.
    g.grid_columns = 2;
    g.grid_rows = 1;
    g.primitive = fs::primitive_points;
    ASSERT_TRUE(fs::render_pass_backend(*resources, g));
    const fs::pass_names first = fs::last_pass_names();
    ASSERT_TRUE(fill_pass(t, {0, 0, 0, 1}));
    const fs::pass_names second = fs::last_pass_names();
    // Consecutive passes use different names. The loop brings the count to 256, so the next pass,
    // 257, is expected to reuse pass 1's names.
    EXPECT_NE(second.framebuffer, first.framebuffer);
    EXPECT_NE(second.vertex_buffer, first.vertex_buffer);
    for (int i = 3; i < 257; ++i) {
        ASSERT_TRUE(fill_pass(t, {0, 0, 0, 1}));
    }
    ASSERT_TRUE(fill_pass(t, {0, 1, 0, 1}));
    const fs::pass_names last = fs::last_pass_names();
    EXPECT_EQ(last.framebuffer, first.framebuffer);
    EXPECT_EQ(last.vertex_array, first.vertex_array);
    EXPECT_EQ(last.vertex_buffer, first.vertex_buffer);
    // All four texels green shows that the reused buffer still held a full quad after the grid
    // pass.
    const auto img = read(t, 2, 2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pixel(img, 2, i % 2, i / 2), (std::array<int, 4>{0, 255, 0, 255})) << i;
    }
}

TEST_P(SystemPasses, RefusedPassesLogAndLeaveStateAndTargetAlone) {
    const auto t = target(1, 1);
    ASSERT_TRUE(fill_pass(t, {0, 0, 1, 1}));
    GLuint fb = 0;
    // The test's own framebuffer and program are bound first, so the refused passes can be checked
    // for leaving them untouched.
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glUseProgram(0);
    GLint before_program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &before_program);

    fs::render_pass_desc p;
    p.target = t;
    p.shader = copy;
    // A texture handle made up by the test; the pass must refuse it.
    p.textures[0] = {0, 0x0500'0007u};
    p.label = "bad binding";
    EXPECT_FALSE(fs::render_pass_backend(*resources, p));
    EXPECT_EQ(log.count("render_pass_backend: invalid texture binding, pass='bad binding' shd=" +
                        std::to_string(copy) + " slot=0 tex=" + std::to_string(0x0500'0007u)),
              1u);
    p.textures[0] = {};
    // A made-up shader handle, with the texture binding cleared so the shader lookup is what
    // fails.
    p.shader = 0x0100'0033u;
    EXPECT_FALSE(fs::render_pass_backend(*resources, p));
    EXPECT_EQ(log.count("render_pass_backend: missing shader data, pass='bad binding' shd=" +
                        std::to_string(0x0100'0033u)),
              1u);
    // Target 0 fails on the destination lookup.
    p.target = 0;
    EXPECT_FALSE(fs::render_pass_backend(*resources, p));
    EXPECT_EQ(log.count("render_pass_backend: missing destination texture desc for id=0"), 1u);

    GLint fb_now = 0;
    GLint program_now = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb_now);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_now);
    EXPECT_EQ(static_cast<GLuint>(fb_now), fb);
    EXPECT_EQ(program_now, before_program);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fb);
    // The blue from the first fill is still there.
    EXPECT_EQ(pixel(read(t, 1, 1), 1, 0, 0), (std::array<int, 4>{0, 0, 255, 255}));

    // An unknown primitive draws nothing (the clear still happens).
    fs::render_pass_desc bad = {};
    bad.target = t;
    bad.shader = fill;
    const std::array<float, 4> white = {1, 1, 1, 1};
    bad.uniforms[0] = {white.data(), 16};
    // 9 is outside the known primitives. The clear to green still happens, as the read-back shows.
    bad.primitive = 9;
    bad.clear_color = {0, 1, 0, 1};
    EXPECT_FALSE(fs::render_pass_backend(*resources, bad));
    EXPECT_EQ(log.count("render_pass_backend: invalid primitive 9"), 1u);
    EXPECT_EQ(pixel(read(t, 1, 1), 1, 0, 0), (std::array<int, 4>{0, 255, 0, 255}));
}

TEST_P(SystemPasses, ShortUniformDataIsNotReadPastItsEnd) {
    const auto t = target(1, 1);
    const float two[2] = {1.0f, 1.0f};
    fs::render_pass_desc p;
    p.target = t;
    p.shader = fill;
    // 8 bytes for a block declared as 16. Only the log line is checked, not the return value.
    p.uniforms[0] = {two, sizeof two};
    p.label = "short data";
    fs::render_pass_backend(*resources, p);
    EXPECT_EQ(log.count("render_pass_backend: uniform block 0 data is 8 bytes, layout needs more, pass='short data'"),
              1u);
}
