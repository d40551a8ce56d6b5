/*
 * Checks texture_utils::download and the identity look-up image helpers against a live GL context.
 * download reads a texture back through a framebuffer it attaches it to, either a temporary one or
 * one the caller passes in. A caller's framebuffer is kept across reads of the same size and
 * remade when the size changes. Afterwards the framebuffer binding is 0, and the viewport and pack
 * pixel-store settings are as they were before the call. identity_lut_image_size maps a requested
 * point count to a lattice size n and a 2-D image whose area is n cubed, and
 * make_identity_lut_texture fills that image with coordinates decoded from each texel's index.
 */
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "gl/framebuffer.h"
#include "gl/texture_utils.h"
#include "tests/gl/common/gl_test.h"

using namespace fenk::gl;
using huevane::test::gl_test;
using huevane::test::log_capture;

class Download : public gl_test {};

TEST_F(Download, OneAndTwoChannelsReadTheRedAndGreenPlanes) {
    // RGB data without alpha: a GL_ALPHA read would give all ones.
    const std::vector<std::uint8_t> rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90};
    texture_2d_gl tex("t", GL_NEAREST, GL_NEAREST);
    tex.upload_u8(3, 1, rgb, GL_RGB);
    std::vector<std::uint8_t> red(3);
    // One channel reads the red plane, which is every third byte of the RGB row: 10, 40, 70.
    ASSERT_TRUE(texture_utils::download(tex.id(), 3, 1, 1, red.data(), GL_UNSIGNED_BYTE, true));
    EXPECT_EQ(red, (std::vector<std::uint8_t>{10, 40, 70}));
    std::vector<std::uint8_t> rg(6);
    // Two channels give red and green interleaved for each texel.
    ASSERT_TRUE(texture_utils::download(tex.id(), 3, 1, 2, rg.data(), GL_UNSIGNED_BYTE, true));
    EXPECT_EQ(rg, (std::vector<std::uint8_t>{10, 20, 40, 50, 70, 80}));
}

TEST_F(Download, RefusesChannelCountsItCannotSizeAndEmptyAreas) {
    texture_2d_gl tex("t", GL_NEAREST, GL_NEAREST);
    tex.upload_u8(2, 2, std::vector<std::uint8_t>(16, 1), GL_RGBA);
    std::vector<std::uint8_t> out(64, 0xEE);
    // Channel counts 0 and 5 and a zero width are all refused before anything is written, as the
    // untouched 0xEE fill shows.
    EXPECT_FALSE(texture_utils::download(tex.id(), 2, 2, 0, out.data(), GL_UNSIGNED_BYTE, true));
    EXPECT_FALSE(texture_utils::download(tex.id(), 2, 2, 5, out.data(), GL_UNSIGNED_BYTE, true));
    EXPECT_FALSE(texture_utils::download(tex.id(), 0, 2, 4, out.data(), GL_UNSIGNED_BYTE, true));
    EXPECT_EQ(out, std::vector<std::uint8_t>(64, 0xEE));
}

TEST_F(Download, IncompleteFramebufferReturnsFalseAndWritesNothing) {
    log_capture log;
    // A shared-exponent format cannot be rendered to, so it cannot be attached for reading.
    texture_2d_gl shared_exponent("t", GL_NEAREST, GL_NEAREST);
    shared_exponent.upload_float(2, 2, std::vector<float>(12, 0.5f), GL_RGB, GL_RGB9_E5);
    ASSERT_FALSE(shared_exponent.empty());
    std::vector<float> out(12, -7.0f);
    EXPECT_FALSE(shared_exponent.download(out.data(), GL_FLOAT));
    EXPECT_EQ(out, std::vector<float>(12, -7.0f));
    // With no caller framebuffer, download logs that it made a temporary one.
    EXPECT_TRUE(log.contains("texture_utils::download using temporary FBO"));

    // A name that is no texture at all.
    framebuffer fb("keep");
    // Texture name 0 with a caller's framebuffer fails, writes nothing, leaves no texture attached
    // and rebinds framebuffer 0.
    EXPECT_FALSE(texture_utils::download(0, 2, 2, 3, out.data(), fb, GL_FLOAT, true));
    EXPECT_EQ(out, std::vector<float>(12, -7.0f));
    EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(fb.attached_texture(), 0u);
}

TEST_F(Download, PackStateIsTightDuringTheReadAndRestoredAfter) {
    // Pack settings that would misplace bytes if they stayed in force during the read.
    glPixelStorei(GL_PACK_ALIGNMENT, 8);
    glPixelStorei(GL_PACK_ROW_LENGTH, 64);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 2);
    const std::vector<std::uint8_t> rgb(5 * 3 * 3, 77);
    texture_2d_gl tex("t", GL_NEAREST, GL_NEAREST);
    tex.upload_u8(5, 3, rgb, GL_RGB);
    std::vector<std::uint8_t> back(rgb.size());  // 15-byte rows, tightly packed
    ASSERT_TRUE(tex.download(back.data(), GL_UNSIGNED_BYTE));
    EXPECT_EQ(back, rgb);
    // The caller's pack settings are back once the read is done.
    EXPECT_EQ(get_int(GL_PACK_ALIGNMENT), 8);
    EXPECT_EQ(get_int(GL_PACK_ROW_LENGTH), 64);
    EXPECT_EQ(get_int(GL_PACK_SKIP_PIXELS), 2);
}

TEST_F(Download, CallersFramebufferIsKeptAndRemadeOnNewSize) {
    // A distinct viewport, so that its restoration can be checked at the end.
    glViewport(3, 4, 50, 60);
    framebuffer fb("keep");
    texture_2d_gl a("a", GL_NEAREST, GL_NEAREST);
    a.upload_float(3, 2, std::vector<float>(24, 0.25f), GL_RGBA);
    std::vector<float> out(24);
    ASSERT_TRUE(texture_utils::download(a.id(), 3, 2, 4, out.data(), fb, GL_FLOAT, true));
    EXPECT_EQ(out, std::vector<float>(24, 0.25f));
    // The object and colour texture ids are recorded to check reuse on the next read.
    const GLuint object = fb.id();
    const GLuint colour = fb.color_texture().id();
    ASSERT_NE(object, 0u);

    a.upload_float(3, 2, std::vector<float>(24, 0.5f), GL_RGBA);
    ASSERT_TRUE(texture_utils::download(a.id(), 3, 2, 4, out.data(), fb, GL_FLOAT, true));
    EXPECT_EQ(out, std::vector<float>(24, 0.5f));
    EXPECT_EQ(fb.id(), object);  // same size: kept
    EXPECT_EQ(fb.color_texture().id(), colour);

    texture_2d_gl b("b", GL_NEAREST, GL_NEAREST);
    b.upload_float(5, 1, std::vector<float>(20, 0.75f), GL_RGBA);
    std::vector<float> out_b(20);
    // A 5 by 1 texture differs in size, so the framebuffer is resized to match.
    ASSERT_TRUE(texture_utils::download(b.id(), 5, 1, 4, out_b.data(), fb, GL_FLOAT, true));
    EXPECT_EQ(out_b, std::vector<float>(20, 0.75f));
    EXPECT_EQ(fb.width(), 5);
    EXPECT_EQ(fb.height(), 1);

    EXPECT_EQ(get_int(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(viewport(), (std::array<GLint, 4>{3, 4, 50, 60}));
}

// --- identity look-up image -------------------------------------------------------------

TEST(IdentityLutSize, Table) {
    struct row {
        int n_in, n, width, height;
    };
    // Requests below 4 give 4, and requests above 256 or negative give 256. The image holds n
    // cubed texels: 64 gives 512 by 512 = 262144 = 64³, and 17 gives 17² by 17.
    const row rows[] = {
        {64, 64, 512, 512}, {65, 65, 845, 325}, {33, 33, 297, 121}, {17, 17, 289, 17},
        {2, 4, 8, 8},       {4, 4, 8, 8},       {5, 5, 25, 5},      {0, 4, 8, 8},
        {256, 256, 4096, 4096}, {300, 256, 4096, 4096}, {-3, 256, 4096, 4096},
    };
    for (const auto& r : rows) {
        const auto s = texture_utils::identity_lut_image_size(r.n_in);
        EXPECT_EQ(s.n, r.n) << r.n_in;
        EXPECT_EQ(s.width, r.width) << r.n_in;
        EXPECT_EQ(s.height, r.height) << r.n_in;
    }
    // Every size fits its lattice exactly.
    for (int n = 4; n <= 256; ++n) {
        const auto s = texture_utils::identity_lut_image_size(n);
        ASSERT_EQ(static_cast<long long>(s.width) * s.height, static_cast<long long>(n) * n * n) << n;
        // Every image is at least as wide as it is tall.
        ASSERT_GE(s.width, s.height) << n;
    }
}

class IdentityLut : public gl_test {};

TEST_F(IdentityLut, ContentsByReadBack) {
    struct row {
        int n, channels_in, channels, format;
    };
    // Input channel counts 1 and 7 show the fallback: 1 gives an RGB texture and 7 gives an RGBA
    // one.
    const row rows[] = {{17, 4, 4, GL_RGBA}, {5, 3, 3, GL_RGB}, {2, 1, 3, GL_RGB}, {9, 7, 4, GL_RGBA}};
    for (const auto& r : rows) {
        texture_2d_gl tex("lut", GL_NEAREST, GL_NEAREST);
        ASSERT_TRUE(texture_utils::make_identity_lut_texture(r.n, tex, r.channels_in));
        const auto size = texture_utils::identity_lut_image_size(r.n);
        ASSERT_EQ(tex.width(), size.width);
        ASSERT_EQ(tex.height(), size.height);
        EXPECT_EQ(tex.format(), r.format);
        // 32-bit float storage lets the read-back compare exact quotients.
        EXPECT_EQ(tex.internal_format(), r.format == GL_RGBA ? GL_RGBA32F : GL_RGB32F);

        const std::size_t texels = static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height);
        std::vector<float> back(texels * static_cast<std::size_t>(r.channels));
        ASSERT_TRUE(tex.download(back.data(), GL_FLOAT));
        // size.n, not r.n, is the lattice size: a request for 2 points gives 4.
        const auto n = static_cast<std::size_t>(size.n);
        const float d = static_cast<float>(size.n - 1);
        // Texel k decodes as red = k mod n, green = (k / n) mod n and blue = k / n², each divided
        // by n - 1. With n = 5, texel 7 is (2, 1, 0) / 4 = (0.5, 0.25, 0).
        for (std::size_t k = 0; k < texels; ++k) {
            const float* p = back.data() + k * static_cast<std::size_t>(r.channels);
            ASSERT_EQ(p[0], static_cast<float>(k % n) / d) << "n " << r.n << " texel " << k;
            ASSERT_EQ(p[1], static_cast<float>((k / n) % n) / d) << "n " << r.n << " texel " << k;
            ASSERT_EQ(p[2], static_cast<float>(k / (n * n)) / d) << "n " << r.n << " texel " << k;
            if (r.channels == 4) {
                ASSERT_EQ(p[3], 1.0f);
            }
        }
        // The last texel is white, the first black.
        EXPECT_EQ(back[back.size() - static_cast<std::size_t>(r.channels)], 1.0f);
        EXPECT_EQ(back[0], 0.0f);
    }
}

TEST_F(IdentityLut, SixtyFivePointsMakeTheWideImage) {
    log_capture log;
    texture_2d_gl tex("lut", GL_LINEAR, GL_LINEAR);
    ASSERT_TRUE(texture_utils::make_identity_lut_texture(65, tex, 3));
    // 65 points give 13 × 65 by 5 × 65 texels, which holds 65³ = 274625 lattice points.
    EXPECT_EQ(tex.width(), 845);
    EXPECT_EQ(tex.height(), 325);
    EXPECT_TRUE(log.contains("Generating LUT texture for LUT: 65, w: 845, h: 325, channels: 3"));
}
