// ICC look-up textures: baking a transform into a 3D texture and drawing through it.
// Built twice: on the default context (GLSL 3.30 program) and under a Mesa override that
// offers only GL 2.1 / GLSL 1.20 (the fall-back program).
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "color/icc_profile.h"
#include "color/icc_transform.h"
#include "gl/icc_utils.h"
#include "gl/texture.h"
#include "tests/gl/common/gl_test.h"

using namespace fenk;
using fenk::color::icc_format;
using fenk::color::icc_profile_id;

namespace {

// True only when the override is exactly "120", the run offering only GLSL 1.20; the tests use it
// to expect the fall-back program's name and log line.
bool legacy_glsl() {
    const char* v = std::getenv("MESA_GLSL_VERSION_OVERRIDE");
    return v != nullptr && std::string(v) == "120";
}

// Reads back all n³ texels as three floats each, red fastest; pack alignment 1 keeps rows tight so
// the vector size matches exactly. The texture is left bound to GL_TEXTURE_3D.
std::vector<float> read_3d(GLuint texture, int n) {
    std::vector<float> v(3 * std::size_t(n) * n * n);
    glBindTexture(GL_TEXTURE_3D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGB, GL_FLOAT, v.data());
    return v;
}

template <typename T>
std::vector<T> read_2d(GLuint texture, int width, int height, GLenum type) {
    // Same for a 2D texture, four components per pixel of the requested type.
    std::vector<T> v(4 * std::size_t(width) * height);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, type, v.data());
    return v;
}

// Builds a transform from sRGB to the given profile in the given pixel layout.
color::icc_transform srgb_to(icc_profile_id id, icc_format f) {
    return color::create_icc_transform(color::get_icc_profile(icc_profile_id::srgb), color::get_icc_profile(id), f);
}

// Colours on the 65-point lattice (every fourth point) followed by random colours; alpha
// is a marker the draw must carry through.
std::vector<float> test_colours(int& on_lattice) {
    std::vector<float> v;
    // Steps of 4 over 0..64 give 17 values per channel, so 17³ = 4913 lattice colours, red varying
    // fastest.
    for (int b = 0; b <= 64; b += 4)
        for (int g = 0; g <= 64; g += 4)
            for (int r = 0; r <= 64; r += 4)
                v.insert(v.end(), {r / 64.0f, g / 64.0f, b / 64.0f, 0.25f});
    on_lattice = int(v.size() / 4);
    // A fixed seed keeps the random colours the same on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // At least 8192 random colours, filling whole rows of 128.
    while (v.size() / 4 < std::size_t(on_lattice) + 8192 || v.size() / 4 % 128 != 0)
        v.insert(v.end(), {u(rng), u(rng), u(rng), 0.75f});
    return v;
}

class IccUtils : public huevane::test::gl_test {};

} // namespace

TEST_F(IccUtils, FillVisitsTheLatticeRedFastest) {
    gl::texture_3d lut;
    std::vector<std::array<float, 4>> seen;
    // With size 2 the callback sees the 8 corners with red fastest and alpha 1; it writes 0.25 +
    // 0.5 × input, so each channel becomes 0.25 or 0.75.
    ASSERT_TRUE(gl::icc_utils::fill_lut_texture(
        lut,
        [&](const float* in, float* out) {
            seen.push_back({in[0], in[1], in[2], in[3]});
            for (int c = 0; c < 3; ++c)
                out[c] = 0.25f + 0.5f * in[c];
        },
        2));
    const std::vector<std::array<float, 4>> want = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
                                                    {0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};
    EXPECT_EQ(seen, want);
    ASSERT_FALSE(lut.empty());
    EXPECT_EQ(lut.size(), 2);
    const auto texels = read_3d(lut.id(), 2);
    // Texel t holds what the callback wrote on its t-th call, since the visiting order matches the
    // texel order.
    for (std::size_t t = 0; t < 8; ++t)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(texels[3 * t + c], 0.25f + 0.5f * want[t][c]) << t;
}

TEST_F(IccUtils, FourValueWritesLeaveThreePerTexel) {
    gl::texture_3d lut;
    int calls = 0;
    // The callback also writes a fourth value of -99 that must not reach the three-channel
    // texture; size 3 means 27 calls, and texel t holds t, t + 0.1 and t + 0.2.
    ASSERT_TRUE(gl::icc_utils::fill_lut_texture(
        lut,
        [&](const float*, float* out) {
            const float v = float(calls++);
            out[0] = v, out[1] = v + 0.1f, out[2] = v + 0.2f, out[3] = -99.0f;
        },
        3));
    EXPECT_EQ(calls, 27);
    const auto texels = read_3d(lut.id(), 3);
    for (int t = 0; t < 27; ++t) {
        EXPECT_EQ(texels[3 * t], float(t));
        EXPECT_EQ(texels[3 * t + 1], float(t) + 0.1f);
        EXPECT_EQ(texels[3 * t + 2], float(t) + 0.2f);
    }
}

TEST_F(IccUtils, BadArgumentsLeaveTheTextureAlone) {
    gl::texture_3d lut;
    // An empty function throws bad_function_call and the texture stays unallocated.
    EXPECT_THROW(gl::icc_utils::fill_lut_texture(lut, gl::icc_utils::lut_function{}, 4), std::bad_function_call);
    EXPECT_TRUE(lut.empty());
    // Sizes below 2 are refused with false.
    for (int n : {1, 0, -3})
        EXPECT_FALSE(gl::icc_utils::fill_lut_texture(lut, [](const float*, float*) {}, n)) << n;
    EXPECT_TRUE(lut.empty());

    // A transform whose creation failed (an unusable document or screen profile): the
    // texture keeps what it held instead of turning every colour black.
    huevane::test::log_capture log;
    // Fills an identity texture of size 2 so the failed rebuilds below can be shown to keep it.
    ASSERT_TRUE(gl::icc_utils::fill_lut_texture(
        lut, [](const float* in, float* out) { std::memcpy(out, in, 3 * sizeof(float)); }, 2));
    const auto before = read_3d(lut.id(), 2);
    // A default-constructed profile cannot make a transform, so the result is empty.
    const auto failed = color::create_icc_transform(color::icc_profile{}, color::get_icc_profile(0),
                                                    icc_format::rgb_float);
    ASSERT_TRUE(failed.empty());
    // Three refusals: the failed transform, a default one, and a valid one with size 1; each
    // returns false and leaves size and contents as they were.
    EXPECT_FALSE(gl::icc_utils::make_lut_texture(lut, failed, 65));
    EXPECT_FALSE(gl::icc_utils::make_lut_texture(lut, color::icc_transform{}, 65));
    EXPECT_FALSE(gl::icc_utils::make_lut_texture(lut, srgb_to(icc_profile_id::rec2020, icc_format::rgb_float), 1));
    EXPECT_EQ(lut.size(), 2);
    EXPECT_EQ(read_3d(lut.id(), 2), before);
    // The empty-transform case logs this message.
    EXPECT_TRUE(log.contains("icc_utils::make_lut_texture: no colour transform"));
}

// The baked texture holds the transform's own values at the lattice points, for float and
// 8-bit transforms alike.
TEST_F(IccUtils, BakedTextureHoldsTheTransform) {
    // Samples every eighth lattice point, 0, 8, … 64, i.e. 9 per axis and 729 texels per layout,
    // for each of the four formats.
    constexpr int n = 65;
    for (auto f : {icc_format::rgb_float, icc_format::rgba_float, icc_format::rgb_8, icc_format::rgba_8}) {
        SCOPED_TRACE("layout " + std::to_string(int(f)));
        const auto t = srgb_to(icc_profile_id::rec2020, f);
        gl::texture_3d lut;
        ASSERT_TRUE(gl::icc_utils::make_lut_texture(lut, t, n));
        ASSERT_EQ(lut.size(), n);
        const auto texels = read_3d(lut.id(), n);
        const bool bytes = f == icc_format::rgb_8 || f == icc_format::rgba_8;
        std::size_t i = 0;
        for (int k = 0; k < n; k += 8)
            for (int j = 0; j < n; j += 8)
                for (int r = 0; r < n; r += 8, ++i) {
                    // Texel index with red fastest, r + n·(j + n·k), the order fill_lut_texture
                    // visits.
                    const std::size_t texel = (std::size_t(k) * n + j) * n + r;
                    float want[3];
                    if (bytes) {
                        // For byte layouts lattice index i maps to round(i × 255 / 64), e.g. 8 →
                        // 31.875 → 32, and the expected texel is the 8-bit output over 255; the
                        // comparison is exact.
                        std::uint8_t in[4] = {std::uint8_t(std::lround(r * 255.0 / 64)),
                                              std::uint8_t(std::lround(j * 255.0 / 64)),
                                              std::uint8_t(std::lround(k * 255.0 / 64)), 255};
                        std::uint8_t out[4] = {};
                        ASSERT_TRUE(t.apply(in, out, 1));
                        for (int c = 0; c < 3; ++c)
                            want[c] = out[c] / 255.0f;
                    } else {
                        // Float layouts use i / 64 directly.
                        const float in[4] = {r * (1.0f / 64), j * (1.0f / 64), k * (1.0f / 64), 1.0f};
                        float out[4] = {};
                        ASSERT_TRUE(t.apply(in, out, 1));
                        std::memcpy(want, out, sizeof(want));
                    }
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(texels[3 * texel + c], want[c]) << "texel " << texel;
                }
    }
}

// The 65-point texture applied on the GPU against the CPU transform. Float source and
// destination: on lattice points the result is the transform's value (1e-4); between them
// trilinear interpolation of the sRGB-to-Rec.2020 curves stays within 0.006 (the steep
// start of the 1/2.4 power near black is the worst place), 2e-4 on average. (llvmpipe
// measures 6e-8, 0.0035 and 2e-5.)
TEST_F(IccUtils, GpuMatchesCpuOnFloatTextures) {
    const auto transform = srgb_to(icc_profile_id::rec2020, icc_format::rgb_float);
    gl::texture_3d lut;
    ASSERT_TRUE(gl::icc_utils::make_lut_texture(lut, transform, 65));

    int on_lattice = 0;
    const auto colours = test_colours(on_lattice);
    // 13184 colours in rows of 128 give 103 rows.
    const int width = 128, height = int(colours.size() / 4 / width);
    ASSERT_EQ(std::size_t(width) * height * 4, colours.size());
    auto source = gl::texture_2d_gl::create("source", GL_NEAREST);
    auto destination = gl::texture_2d_gl::create("destination", GL_NEAREST);
    source->upload_float(width, height, colours, GL_RGBA);
    // A null upload only allocates the destination.
    destination->upload_float(width, height, nullptr, GL_RGBA);

    gl::icc_utils utils;
    // Loaded explicitly here; the byte test relies on apply_lut loading on first use.
    ASSERT_TRUE(utils.init());
    ASSERT_TRUE(utils.apply_lut(width, height, source->id(), destination->id(), lut.id()));
    const auto gpu = read_2d<float>(destination->id(), width, height, GL_FLOAT);

    std::vector<float> cpu(colours.size(), 0.0f);
    // The reference uses the rgba_float layout so it reads the four-float colours directly; its
    // alpha is not compared.
    ASSERT_TRUE(color::create_icc_transform(color::get_icc_profile(icc_profile_id::srgb),
                                            color::get_icc_profile(icc_profile_id::rec2020), icc_format::rgba_float)
                    .apply(colours.data(), cpu.data(), colours.size() / 4));
    double worst_on = 0.0, worst_off = 0.0, sum_off = 0.0;
    for (std::size_t p = 0; p < colours.size() / 4; ++p) {
        for (int c = 0; c < 3; ++c) {
            const double e = std::fabs(double(gpu[4 * p + c]) - cpu[4 * p + c]);
            // The first on_lattice colours are the lattice points, held to the tighter bound.
            if (p < std::size_t(on_lattice)) {
                worst_on = std::max(worst_on, e);
            } else {
                worst_off = std::max(worst_off, e);
                sum_off += e;
            }
        }
        // The alpha markers 0.25 and 0.75 must come through the draw unchanged.
        ASSERT_EQ(gpu[4 * p + 3], colours[4 * p + 3]) << "alpha of pixel " << p;
    }
    // Mean over three channels of the 13184 − 4913 = 8271 random colours.
    const double mean_off = sum_off / (3.0 * (colours.size() / 4 - on_lattice));
    EXPECT_LE(worst_on, 1e-4);
    EXPECT_LE(worst_off, 0.006);
    EXPECT_LE(mean_off, 2e-4);
    std::printf("lattice max %.2g, between max %.2g mean %.2g\n", worst_on, worst_off, mean_off);
}

// 8-bit source and destination, as the editor shows its images: within 2 levels of the
// CPU's own 8-bit transform, except near black where the 8-bit transform and the lattice
// both approximate the steep curve (within 4 levels). (llvmpipe measures 1 and 3.)
TEST_F(IccUtils, GpuMatchesCpuOnByteTextures) {
    const auto transform = srgb_to(icc_profile_id::rec2020, icc_format::rgb_float);
    gl::texture_3d lut;
    ASSERT_TRUE(gl::icc_utils::make_lut_texture(lut, transform, 65));

    std::vector<std::uint8_t> pixels;
    // Steps of 5 over 0..255 give 52 values per channel, so 52³ = 140608 pixels laid out as 2704
    // by 52.
    for (int b = 0; b < 256; b += 5)
        for (int g = 0; g < 256; g += 5)
            for (int r = 0; r < 256; r += 5)
                pixels.insert(pixels.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b), 200});
    const int width = 52 * 52, height = 52;
    ASSERT_EQ(pixels.size(), std::size_t(width) * height * 4);
    auto source = gl::texture_2d_gl::create("source", GL_NEAREST);
    auto destination = gl::texture_2d_gl::create("destination", GL_NEAREST);
    source->upload_u8(width, height, pixels, GL_RGBA);
    destination->upload_u8(width, height, nullptr, GL_RGBA);

    gl::icc_utils utils;
    ASSERT_TRUE(utils.apply_lut(width, height, source->id(), destination->id(), lut.id()));
    const auto gpu = read_2d<std::uint8_t>(destination->id(), width, height, GL_UNSIGNED_BYTE);

    std::vector<std::uint8_t> cpu(pixels.size(), 0);
    ASSERT_TRUE(srgb_to(icc_profile_id::rec2020, icc_format::rgba_8).apply(pixels.data(), cpu.data(), pixels.size() / 4));
    int worst = 0, worst_dark = 0;
    for (std::size_t p = 0; p < pixels.size() / 4; ++p) {
        // A pixel counts as dark when any channel is below 20; such pixels get the looser limit.
        const bool dark = std::min({pixels[4 * p], pixels[4 * p + 1], pixels[4 * p + 2]}) < 20;
        for (int c = 0; c < 3; ++c) {
            const int e = std::abs(int(gpu[4 * p + c]) - int(cpu[4 * p + c]));
            (dark ? worst_dark : worst) = std::max(dark ? worst_dark : worst, e);
        }
        // The alpha of 200 must pass through the draw.
        ASSERT_EQ(gpu[4 * p + 3], 200) << "alpha of pixel " << p;
    }
    EXPECT_LE(worst, 2);
    EXPECT_LE(worst_dark, 4);
    std::printf("8-bit max %d levels, near black %d\n", worst, worst_dark);
}

TEST_F(IccUtils, ApplyLoadsOnFirstUseAndKeepsTheTarget) {
    huevane::test::log_capture log;
    gl::texture_3d lut;
    // sRGB to sRGB at size 17 is an identity look-up.
    ASSERT_TRUE(gl::icc_utils::make_lut_texture(lut, srgb_to(icc_profile_id::srgb, icc_format::rgb_float), 17));
    auto source = gl::texture_2d_gl::create("source", GL_NEAREST);
    auto destination = gl::texture_2d_gl::create("destination", GL_NEAREST);
    const std::vector<std::uint8_t> grey(16 * 8 * 4, 128);
    source->upload_u8(16, 8, grey, GL_RGBA);
    destination->upload_u8(16, 8, nullptr, GL_RGBA);

    gl::icc_utils utils;
    // Nothing is loaded or allocated before the first apply.
    EXPECT_EQ(utils.program(), nullptr);
    EXPECT_EQ(utils.target(), nullptr);

    // The caller's framebuffer binding and viewport come back after the draw.
    gl::framebuffer own("caller");
    ASSERT_TRUE(own.create(40, 30, GL_UNSIGNED_BYTE, GL_RGBA, -1, gl::framebuffer::flag_default, false));
    own.bind();
    glViewport(3, 4, 20, 10);
    ASSERT_TRUE(utils.apply_lut(16, 8, source->id(), destination->id(), lut.id()));
    // The draw restores the caller's framebuffer binding and viewport rather than leaving its own
    // target bound.
    EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), GLint(own.id()));
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{3, 4, 20, 10}));
    own.unbind();

    ASSERT_NE(utils.program(), nullptr);
    // The program name and log line depend on which GLSL the context offers.
    EXPECT_STREQ(utils.program()->name(), legacy_glsl() ? "icc_utils.120" : "icc_utils.330");
    EXPECT_TRUE(log.contains(std::string("icc_utils: Shaders loaded in version ") + (legacy_glsl() ? "120" : "330")));
    const gl::framebuffer* target = utils.target();
    ASSERT_NE(target, nullptr);
    // Keeps the target's ids so the second apply can be checked to reuse them.
    const GLuint fbo = target->id(), colour = target->color_texture().id();
    EXPECT_EQ(target->width(), 16);
    EXPECT_EQ(target->attached_texture(), 0u);  // its own colour texture is back

    ASSERT_TRUE(utils.apply_lut(16, 8, source->id(), destination->id(), lut.id()));
    // Same size again: the same target object, framebuffer and colour texture are reused.
    EXPECT_EQ(utils.target(), target);
    EXPECT_EQ(target->id(), fbo);
    EXPECT_EQ(target->color_texture().id(), colour);

    // Identity look-up: grey stays grey (within the 8-bit rounding of sRGB to sRGB).
    for (std::uint8_t v : read_2d<std::uint8_t>(destination->id(), 16, 8, GL_UNSIGNED_BYTE))
        ASSERT_NEAR(int(v), 128, 1);

    // A new size remakes the target's attachments.
    auto small = gl::texture_2d_gl::create("small", GL_NEAREST);
    small->upload_u8(4, 2, nullptr, GL_RGBA);
    // A 4 by 2 draw resizes the target to match.
    ASSERT_TRUE(utils.apply_lut(4, 2, source->id(), small->id(), lut.id()));
    EXPECT_EQ(utils.target()->width(), 4);
    EXPECT_EQ(utils.target()->height(), 2);
}

TEST_F(IccUtils, InitAndRelease) {
    huevane::test::log_capture log;
    gl::icc_utils utils;
    ASSERT_TRUE(utils.init());
    // init logs its name; the quad drawer shares the loaded program, and both uniforms lut and
    // use_lut are present.
    EXPECT_TRUE(log.contains("icc_utils::init"));
    ASSERT_NE(utils.quad_drawer(), nullptr);
    EXPECT_EQ(utils.quad_drawer()->program(), utils.program());
    const GLuint program = utils.program()->program();
    EXPECT_TRUE(glIsProgram(program));
    EXPECT_GE(utils.program()->uniform_location("lut"), 0);
    EXPECT_GE(utils.program()->uniform_location("use_lut"), 0);

    // Loading again replaces program, drawer and target.
    ASSERT_TRUE(utils.load_shaders());
    // The previous program object no longer exists after reloading.
    EXPECT_FALSE(glIsProgram(program));

    utils.release();
    // release clears program, drawer and target.
    EXPECT_EQ(utils.program(), nullptr);
    EXPECT_EQ(utils.quad_drawer(), nullptr);
    EXPECT_EQ(utils.target(), nullptr);
    utils.release();  // nothing left to free
    EXPECT_EQ(utils.program(), nullptr);
}

// A context whose GLSL builds neither variant: the failure is logged once, apply_lut
// draws nothing and reports false, and nothing stops.
TEST(IccUtilsNoShaders, ApplyReportsFailure) {
    // Runs this same executable as a child with only the child test selected, forcing GL 2.0 and
    // GLSL 1.10 so neither shader variant builds.
    const auto r = huevane::test::run_child(
        {huevane::test::self_exe(), "--gtest_filter=IccUtilsNoShadersChild.*"},
        {"HUEVANE_ICC_CHILD=1", "MESA_GL_VERSION_OVERRIDE=2.0", "MESA_GLSL_VERSION_OVERRIDE=110"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The count line shows the child test ran rather than skipped, since it skips without
    // HUEVANE_ICC_CHILD.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

class IccUtilsNoShadersChild : public huevane::test::gl_test {};

TEST_F(IccUtilsNoShadersChild, Run) {
    if (!std::getenv("HUEVANE_ICC_CHILD"))
        GTEST_SKIP() << "runs as a child of IccUtilsNoShaders.ApplyReportsFailure";
    huevane::test::log_capture log;
    gl::icc_utils utils;
    // Without shaders init fails and no drawer or target is created.
    EXPECT_FALSE(utils.init());
    EXPECT_EQ(utils.quad_drawer(), nullptr);
    EXPECT_EQ(utils.target(), nullptr);
    auto texture = gl::texture_2d_gl::create("t", GL_NEAREST);
    texture->upload_u8(2, 2, std::vector<std::uint8_t>(16, 9), GL_RGBA);
    // Called twice; the log check below shows the failure is reported only once.
    EXPECT_FALSE(utils.apply_lut(2, 2, texture->id(), texture->id(), 0));
    EXPECT_FALSE(utils.apply_lut(2, 2, texture->id(), texture->id(), 0));
    const auto text = log.text();
    const auto first = text.find("icc_utils: Cannot init shaders!");
    EXPECT_NE(first, std::string::npos);
    // Searching again past the first hit finds nothing.
    EXPECT_EQ(text.find("icc_utils: Cannot init shaders!", first + 1), std::string::npos);
    // The texture was both source and destination and still holds its 9s, so nothing was drawn.
    for (std::uint8_t v : read_2d<std::uint8_t>(texture->id(), 2, 2, GL_UNSIGNED_BYTE))
        EXPECT_EQ(v, 9);
    // Compile errors may be left in the GL error state; the fixture checks it.
    while (glGetError() != GL_NO_ERROR) {
    }
}
